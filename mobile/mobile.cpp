/*
 * Connects the app to the phone's photo library through stored callbacks. choose keeps its
 * callback and runs the picker action, whose picture comes back through
 * TakePhotoFromLibraryAction1DidFinishTaking. save hands the picture to the registered service,
 * whose report reaches the caller through SaveImageCompletion. One callback of each kind is held,
 * so a new call replaces the one before it.
 */
#include "mobile/mobile.h"

#include "core/threading.h"
#include "ui/dialogs.h"

TMobileService::TMobileService(TComponent *AOwner)
{
    // The destructor does not run for an object whose constructor throws, so the parts made so far
    // are deleted here. Both pointers start as null, and deleting null does nothing.
    try {
        ActionList1 = new TActionList(AOwner);
        TakePhotoFromLibraryAction1 = new TTakePhotoFromLibraryAction(AOwner);
        TakePhotoFromLibraryAction1->MaxHeight = 5000;
        TakePhotoFromLibraryAction1->MaxWidth = 5000;
        TakePhotoFromLibraryAction1->SetActionList(ActionList1);
        TakePhotoFromLibraryAction1->OnDidFinishTaking = [this](TBitmap *image) {
            TakePhotoFromLibraryAction1DidFinishTaking(image);
        };
        WaitingForPermissionToOpenGallery = false;
    } catch (...) {
        delete TakePhotoFromLibraryAction1;
        delete ActionList1;
        throw;
    }
}

TMobileService::~TMobileService()
{
    // The action goes first: its destructor takes it out of the list, which must still exist then.
    delete TakePhotoFromLibraryAction1;
    delete ActionList1;
}

void TMobileService::RequestWritePermission(const TPermissionRequestResult &Callback)
{
    // Answers yes before returning, without asking the platform.
    if (Callback)
        Callback(true);
}

void TMobileService::RequestReadPermission(const TPermissionRequestResult &Callback)
{
    Q_UNUSED(Callback);
}

void TMobileService::choose(const TImageProcessedCallback &Callback)
{
    clbk = Callback;
    TakePhotoFromLibraryAction1->Execute();
}

void TMobileService::TakePhotoFromLibraryAction1DidFinishTaking(TBitmap *Image)
{
    // Without a picture the callback is not called, so the caller of choose hears nothing.
    if (Image && clbk)
        clbk(Image);
}

bool TMobileService::save(TBitmap *tmp, const TSaveImageCompletionEvent &Completion)
{
    std::shared_ptr<IFMXPhotoLibrary> service;
    if (TPlatformServices::Current().SupportsPlatformService(service)) {
        // Stored before the service is called, because the report may arrive on another thread at
        // once.
        FSaveCompletion = Completion;
        service->AddImageToSavedPhotosAlbum(tmp, [this](bool saved, const QString &message) {
            SaveImageCompletion(saved, message);
        });
        return true;
    }
    FCompletion = Completion;
    TThread::Synchronize([this] {
        if (FCompletion)
            FCompletion(false, QStringLiteral("PhotoLibraryService not supported."));
    });
    return false;
}

void TMobileService::SaveImageCompletion(bool saved, const QString &message)
{
    FASaved = saved;
    FAResultMessage = message;
    TThread::Synchronize([this] {
        if (!FASaved)
            TDialogService::ShowMessage(QStringLiteral("SaveImageCompletion Error: ") +
                                        FAResultMessage);
        if (FSaveCompletion)
            FSaveCompletion(FASaved, FAResultMessage);
    });
}
