#pragma once
// Platform services found by interface identifier, and the photo-library picker action.
// The desktop registers no photo-library service and its picker never opens.

#include "core/bitmap.h"
#include "core/types.h"

#include <QUuid>

#include <memory>
#include <vector>

class IInterface
{
public:
    virtual ~IInterface() = default;
};

// The phone's photo library: adds a picture and reports once, on a thread of its choosing.
class IFMXPhotoLibrary : public IInterface
{
public:
    static QUuid IID() { return QUuid(QStringLiteral("{D10DE62A-7398-4BC6-AA4C-AF5F4382BC46}")); }
    using TWriteImageCompletionEvent = std::function<void(bool saved, const QString &message)>;
    virtual void AddImageToSavedPhotosAlbum(const TBitmap *bitmap,
                                            TWriteImageCompletionEvent onWritten) = 0;
};

class TPlatformServices
{
public:
    static TPlatformServices &Current();
    void AddPlatformService(const QUuid &id, std::shared_ptr<IInterface> service);
    void RemovePlatformService(const QUuid &id);
    bool SupportsPlatformService(const QUuid &id, std::shared_ptr<IInterface> &service) const;
    template <typename I> bool SupportsPlatformService(std::shared_ptr<I> &service) const
    {
        std::shared_ptr<IInterface> found;
        if (!SupportsPlatformService(I::IID(), found))
            return false;
        service = std::dynamic_pointer_cast<I>(found);
        return service != nullptr;
    }

private:
    std::vector<std::pair<QUuid, std::shared_ptr<IInterface>>> m_services;
};

class TComponent : public TObject
{
};

class TAction;

class TActionList : public TComponent
{
public:
    explicit TActionList(TComponent *owner) { Q_UNUSED(owner); }
    std::vector<TAction *> Actions;
};

class TAction : public TComponent
{
public:
    ~TAction() override;
    void SetActionList(TActionList *list);
    TActionList *ActionList() const { return m_list; }
    virtual void Execute() = 0;

private:
    TActionList *m_list = nullptr;
};

using TOnDidFinishTaking = std::function<void(TBitmap *image)>;

class TTakePhotoFromLibraryAction : public TAction
{
public:
    explicit TTakePhotoFromLibraryAction(TComponent *owner) { Q_UNUSED(owner); }
    unsigned MaxWidth = 1024;
    unsigned MaxHeight = 1024;
    TOnDidFinishTaking OnDidFinishTaking;
    // Opens the photo-library picker; there is none on the desktop, so nothing happens.
    void Execute() override {}
    // What the picker calls when the user has picked (or not picked) a picture.
    void DidFinishTaking(TBitmap *image)
    {
        if (OnDidFinishTaking)
            OnDidFinishTaking(image);
    }
};
