#pragma once
// The phone photo library: pick a picture from it, add one to it, and the permission requests
// that go with them. Completions of a save always run on the UI thread.

#include "services.h"

#include <functional>

using TImageProcessedCallback = std::function<void(TBitmap *image)>;
using TSaveImageCompletionEvent = std::function<void(bool saved, const QString &message)>;
using TPermissionRequestResult = std::function<void(bool granted)>;

class TMobileService : public TObject
{
    bool WaitingForPermissionToOpenGallery = false;
    TSaveImageCompletionEvent FSaveCompletion;
    bool FASaved = false;
    QString FAResultMessage;
    TPermissionRequestResult FPermissionCallback;
    TSaveImageCompletionEvent FCompletion;

public:
    TActionList *ActionList1 = nullptr;
    TTakePhotoFromLibraryAction *TakePhotoFromLibraryAction1 = nullptr;
    QString namePath;
    TImageProcessedCallback clbk;

    explicit TMobileService(TComponent *AOwner);
    ~TMobileService() override;
    TMobileService(const TMobileService &) = delete;
    TMobileService &operator=(const TMobileService &) = delete;

    void RequestWritePermission(const TPermissionRequestResult &Callback);
    void RequestReadPermission(const TPermissionRequestResult &Callback);
    void choose(const TImageProcessedCallback &Callback);
    void TakePhotoFromLibraryAction1DidFinishTaking(TBitmap *Image);
    // True when the photo-library service took the picture (its result follows later
    // through Completion); false when this platform has none.
    bool save(TBitmap *tmp, const TSaveImageCompletionEvent &Completion);

private:
    void SaveImageCompletion(bool saved, const QString &message);
};
