// The phone photo-library service, driven through a fake platform service on the desktop.

#include "core/threading.h"
#include "mobile/mobile.h"
#include "ui/dialogs.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <thread>

namespace
{
// Holds a request rather than answering it, so save returns first and the test then picks the
// moment and the result. It keeps one request at a time: a second would replace the first.
class FakePhotoLibrary : public IFMXPhotoLibrary
{
public:
    void AddImageToSavedPhotosAlbum(const TBitmap *bitmap,
                                    TWriteImageCompletionEvent onWritten) override
    {
        received = bitmap;
        pending = std::move(onWritten);
    }
    // Reports the result from another thread, as a phone platform may.
    void reportFromAnotherThread(bool saved, const QString &message)
    {
        // The platform thread waits for the UI thread: keep the event loop turning meanwhile.
        std::atomic<bool> done{false};
        std::thread platform([&] {
            // Runs on the platform thread, so getting the dialog and the completion onto the UI
            // thread is left to the service under test.
            pending(saved, message);
            // Set only after the callback has returned, so true means the whole report was
            // handled, not merely started.
            done = true;
        });
        QTRY_VERIFY(done.load());
        platform.join();
    }
    // Borrowed, and only compared by address; the bitmap lives on the test's stack.
    const TBitmap *received = nullptr;
    TWriteImageCompletionEvent pending;
};

struct Call {
    bool saved;
    QString message;
    // Sampled inside the completion, since the thread it ran on cannot be told afterwards.
    bool onUiThread;
};
} // namespace

class tst_Mobile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void construction();
    void permissions();
    void saveWithoutService_data();
    void saveWithoutService();
    void saveWithService_data();
    void saveWithService();
    void chooseKeepsLatestCallback();
    void pickerWithoutPicture();
    void desktopPickerDoesNothing();

private:
    std::shared_ptr<ScriptedDialogs> m_dialogs;
};

void tst_Mobile::init()
{
    // Made anew for every data row, so Messages starts empty and holds just that row's boxes.
    m_dialogs = std::make_shared<ScriptedDialogs>();
    Dialogs::Install(m_dialogs);
}

void tst_Mobile::cleanup()
{
    // The registry outlives each test. Without this, a fake left by saveWithService would be found
    // by later tests that expect no service. It also runs after tests that registered nothing.
    TPlatformServices::Current().RemovePlatformService(IFMXPhotoLibrary::IID());
    Dialogs::Install(nullptr);
}

void tst_Mobile::construction()
{
    TMobileService service(nullptr);
    QVERIFY(service.ActionList1 && service.TakePhotoFromLibraryAction1);
    QCOMPARE(service.TakePhotoFromLibraryAction1->MaxWidth, 5000u);
    QCOMPARE(service.TakePhotoFromLibraryAction1->MaxHeight, 5000u);
    QCOMPARE(service.TakePhotoFromLibraryAction1->ActionList(), service.ActionList1);
    // QUuid prints lower-case digits, hence toUpper before comparing with the literal.
    QCOMPARE(IFMXPhotoLibrary::IID().toString(QUuid::WithBraces).toUpper(),
             QStringLiteral("{D10DE62A-7398-4BC6-AA4C-AF5F4382BC46}"));
}

void tst_Mobile::permissions()
{
    TMobileService service(nullptr);
    QList<bool> write, read;
    service.RequestWritePermission([&](bool granted) { write << granted; });
    // No events are processed before this check, so a callback that was merely queued would fail
    // it.
    QCOMPARE(write, QList<bool>{true}); // before returning
    service.RequestReadPermission([&](bool granted) { read << granted; });
    // Gives a queued callback its chance to run, so an empty list means that the read request was
    // not answered at all.
    QCoreApplication::processEvents();
    QVERIFY(read.isEmpty());
    service.RequestWritePermission({}); // an empty callback is allowed
}

void tst_Mobile::saveWithoutService_data()
{
    QTest::addColumn<bool>("fromWorker");
    QTest::addColumn<bool>("withCompletion");
    QTest::addRow("UI thread") << false << true;
    QTest::addRow("worker thread") << true << true;
    QTest::addRow("empty completion") << false << false;
}

void tst_Mobile::saveWithoutService()
{
    QFETCH(bool, fromWorker);
    QFETCH(bool, withCompletion);
    TMobileService service(nullptr);
    TBitmap picture(4, 4);
    QList<Call> calls;
    TSaveImageCompletionEvent completion;
    if (withCompletion)
        completion = [&](bool saved, const QString &message) {
            calls << Call{saved, message, TThread::IsMainThread()};
        };
    // -1 means save has not returned yet; 0 and 1 are its false and true. The wait below therefore
    // ends on either answer.
    std::atomic<int> result{-1};
    if (fromWorker) {
        std::thread worker([&] { result = service.save(&picture, completion) ? 1 : 0; });
        // Turns the event loop while the worker is inside save, so work handed to the UI thread
        // can run. Joining at once would block that thread.
        QTRY_VERIFY(result.load() >= 0);
        worker.join();
    } else {
        result = service.save(&picture, completion) ? 1 : 0;
    }
    QCOMPARE(result.load(), 0);
    QCOMPARE(calls.size(), withCompletion ? 1 : 0);
    if (withCompletion) {
        QCOMPARE(calls[0].saved, false);
        QCOMPARE(calls[0].message, QStringLiteral("PhotoLibraryService not supported."));
        QVERIFY(calls[0].onUiThread);
    }
    // A missing service is told through the completion alone; the error box is for a failure the
    // service itself reports.
    QVERIFY(m_dialogs->Messages.isEmpty());
}

void tst_Mobile::saveWithService_data()
{
    QTest::addColumn<bool>("saved");
    QTest::addColumn<bool>("withCompletion");
    QTest::addRow("success") << true << true;
    QTest::addRow("failure") << false << true;
    QTest::addRow("failure, empty completion") << false << false;
    QTest::addRow("success, empty completion") << true << false;
}

void tst_Mobile::saveWithService()
{
    QFETCH(bool, saved);
    QFETCH(bool, withCompletion);
    auto library = std::make_shared<FakePhotoLibrary>();
    TPlatformServices::Current().AddPlatformService(IFMXPhotoLibrary::IID(), library);
    TMobileService service(nullptr);
    TBitmap picture(4, 4);
    QStringList order;
    QList<Call> calls;
    TSaveImageCompletionEvent completion;
    if (withCompletion)
        completion = [&](bool ok, const QString &message) {
            // Records which boxes had been shown when the completion ran. For a failed save this
            // gives "completion: SaveImageCompletion Error: disk says 0"; had the completion come
            // first, the part after "completion: " would be empty.
            order << QStringLiteral("completion: ") + m_dialogs->Messages.join('|');
            calls << Call{ok, message, TThread::IsMainThread()};
        };
    // True means the request was handed over, not that the picture was saved: the failure rows
    // expect it too.
    QVERIFY(service.save(&picture, completion));
    QCOMPARE(library->received, &picture);
    QVERIFY(calls.isEmpty()); // reported later
    library->reportFromAnotherThread(saved, QStringLiteral("disk says %1").arg(saved));
    const QString text = QStringLiteral("disk says %1").arg(saved);
    if (saved)
        QVERIFY(m_dialogs->Messages.isEmpty());
    else
        QCOMPARE(m_dialogs->Messages, QStringList{"SaveImageCompletion Error: " + text});
    // The platform thread has been joined by now, so the list is complete and no longer being
    // written.
    QCOMPARE(calls.size(), withCompletion ? 1 : 0);
    if (withCompletion) {
        QCOMPARE(calls[0].saved, saved);
        QCOMPARE(calls[0].message, text);
        QVERIFY(calls[0].onUiThread);
        // The message box comes before the completion.
        QCOMPARE(order, QStringList{"completion: " + m_dialogs->Messages.join('|')});
    }
}

void tst_Mobile::chooseKeepsLatestCallback()
{
    TMobileService service(nullptr);
    int first = 0, second = 0;
    service.choose([&](TBitmap *) { ++first; });
    service.choose([&](TBitmap *) { ++second; });
    TBitmap picked(8, 8);
    // Fires the action's event directly, standing in for a user's pick. The second choose replaced
    // the first callback, so the counts are 0 and 1, not 1 and 1.
    service.TakePhotoFromLibraryAction1->DidFinishTaking(&picked);
    QCOMPARE(first, 0);
    QCOMPARE(second, 1);
}

void tst_Mobile::pickerWithoutPicture()
{
    TMobileService service(nullptr);
    TBitmap picked(8, 8);
    // With no callback stored yet, the handler must simply return.
    service.TakePhotoFromLibraryAction1->DidFinishTaking(&picked); // before any choose
    int calls = 0;
    service.choose([&](TBitmap *) { ++calls; });
    // A callback is stored this time, so the count staying 0 shows that a null picture is what
    // holds it back.
    service.TakePhotoFromLibraryAction1->DidFinishTaking(nullptr);
    QCOMPARE(calls, 0);
}

void tst_Mobile::desktopPickerDoesNothing()
{
    TMobileService service(nullptr);
    int calls = 0;
    service.choose([&](TBitmap *) { ++calls; });
    QCoreApplication::processEvents();
    QCOMPARE(calls, 0);
    // The callback is still stored, so the silence above comes from no picture arriving, not from
    // a lost callback.
    QVERIFY(service.clbk);
}

QTEST_MAIN(tst_Mobile)
#include "tst_mobile.moc"
