// Choosing a look: the busy state for every outcome, the per-look cache, results overtaken by
// newer requests, and a randomized run of interleaved actions.

#include "engine/haldclut.h"
#include "fixture.h"

#include <QApplication>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

namespace
{
constexpr QRgb Source = 0xFF3A7AB5;

TAlphaColor centre(const TBitmap &b)
{
    const QImage &image = b.Image();
    return image.pixel(image.width() / 2, image.height() / 2);
}

bool near(TAlphaColor a, TAlphaColor b)
{
    for (int shift = 0; shift < 32; shift += 8)
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 1)
            return false;
    return true;
}

TAlphaColor lookOf(TBitmap *lut, TAlphaColor colour)
{
    TBitmap one;
    one.SetImage(solidImage(1, 1, colour));
    ApplyHaldCLUT(&one, lut);
    return one.Image().pixel(0, 0);
}

struct LooksFixture : FormFixture {
    LooksFixture() { open(solidImage(400, 300, Source)); }
    // Every row of the look table, the own look's included.
    bool radiosAre(bool enabled) const
    {
        for (int i = 0; i < int(TPhoto::LookCount); ++i)
            if (form->LookRadio(i)->Enabled != enabled)
                return false;
        return true;
    }
    bool radiosEnabled() const { return radiosAre(true); }
    bool radiosDisabled() const { return radiosAre(false); }
};
} // namespace

class tst_Looks : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { EngineHooks::BeforeRows = nullptr; }
    void outcomes_data();
    void outcomes();
    void oneResultFiledPerChange();
    void cachedLookStartsNoJob();
    void resultOvertakenByOpeningIsDropped();
    void rotatingWhileJobRuns();
    void executeInBackground();
    void controlsFollowState_data();
    void controlsFollowState();
    void ownLookWaitsWhileBusy();
    void closingWhileJobRuns();
    void stress();
};

void tst_Looks::outcomes_data()
{
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<bool>("busy"); // indicator shown and turning, radios and open disabled
    QTest::addColumn<bool>("saveVisible");
    QTest::addColumn<bool>("saveEnabled");
    QTest::addColumn<QString>("display"); // "source", "look" or "unchanged"
    QTest::addColumn<QStringList>("messages");

    const QString failed = "Error processing image: broken"; // the rows' own message
    QTest::addRow("no source picture")
        << "none" << false << false << true << "unchanged" << QStringList{};
    QTest::addRow("original") << "original" << false << false << false << "source" << QStringList{};
    QTest::addRow("cached") << "cached" << false << true << true << "look" << QStringList{};
    QTest::addRow("mapping failed")
        << "mapfail" << false << false << true << "unchanged"
        << QStringList{"Failed to map the working copy of the picture."};
    QTest::addRow("job done, current")
        << "done" << false << true << true << "look" << QStringList{};
    QTest::addRow("job done, stale")
        << "stale" << true << false << false << "unchanged" << QStringList{};
    QTest::addRow("job failed, current")
        << "fail" << false << false << true << "unchanged" << QStringList{failed};
    QTest::addRow("job failed, stale")
        << "failstale" << true << false << false << "unchanged" << QStringList{failed};
}

void tst_Looks::outcomes()
{
    QFETCH(QString, outcome);
    QFETCH(bool, busy);
    QFETCH(bool, saveVisible);
    QFETCH(bool, saveEnabled);
    QFETCH(QString, display);
    QFETCH(QStringList, messages);

    LooksFixture f;
    const TAlphaColor chromeColour = lookOf(f->LookupImage(1), Source);
    std::unique_ptr<TBitmap> keptSource;
    if (outcome == "none") {
        keptSource = std::move(f.access().img());
    } else if (outcome == "mapfail") {
        f.access().smimg() = std::make_unique<TBitmap>(); // no pixels: its copy cannot be mapped
    } else if (outcome == "fail" || outcome == "failstale") {
        EngineHooks::BeforeRows = [](int) { throw Exception("broken"); };
    }
    if (outcome == "original" || outcome == "cached") {
        f->chrome->SetIsChecked(true);
        f.settle();
        QVERIFY(f->CacheSlot(1));
    }
    const std::int32_t tokenBefore = f->State().JobToken;

    if (outcome == "original")
        f->original->SetIsChecked(true);
    else
        f->chrome->SetIsChecked(true);
    if (outcome == "stale" || outcome == "failstale")
        f->ExecuteInBackground({}, {});
    f.settle();

    QCOMPARE(f->AniIndicator1->Visible.Value(), busy);
    QCOMPARE(f->AniIndicator1->IsAnimating(), busy);
    QVERIFY(busy ? f.radiosDisabled() : f.radiosEnabled());
    QCOMPARE(f->btnChoose->Enabled.Value(), !busy);
    QCOMPARE(f->btnSave->Visible.Value(), saveVisible);
    QCOMPARE(f->btnSave->Enabled.Value(), saveEnabled);
    QCOMPARE(f.dialogs->Messages, messages);

    const TAlphaColor shown = centre(f->Image1->Bitmap);
    if (display == "look")
        QVERIFY(near(shown, chromeColour));
    else
        QVERIFY(near(shown, Source));
    if (outcome == "none") {
        QCOMPARE(f->State().JobToken, tokenBefore);
        f.access().img() = std::move(keptSource);
    }
    if (outcome != "done" && outcome != "cached" && outcome != "original")
        QVERIFY(!f->CacheSlot(1));
}

// The radio group notifies once per change (only the newly checked button): one job, one
// result filed, made from the working copy.
void tst_Looks::oneResultFiledPerChange()
{
    LooksFixture f;
    int notified = 0;
    for (TRadioButton *r : {f->original, f->chrome, f->warm, f->cool, f->landscape})
        r->OnChange = [&](TObject *sender) {
            ++notified;
            f->RadioButtonChange(sender);
        };
    const std::int32_t before = f->State().JobToken;
    f->warm->SetIsChecked(true);
    QCOMPARE(notified, 1);
    QCOMPARE(f->State().JobToken, before + 1);
    QVERIFY(f->AniIndicator1->Visible);
    QVERIFY(f.radiosDisabled());
    QVERIFY(!f->btnChoose->Enabled && !f->btnSave->Enabled);
    f.settle();
    TBitmap *preview = f->CacheSlot(2);
    QVERIFY(preview);
    QCOMPARE(preview->Width(), f->WorkingCopy()->Width());
    QCOMPARE(preview->MapCount(), 0);
    TBitmap expected;
    expected.Assign(f->WorkingCopy());
    ApplyHaldCLUT(&expected, f->LookupImage(2));
    QVERIFY(preview->Image() == expected.Image());
    for (int look : {1, 3, 4})
        QVERIFY(!f->CacheSlot(look));
}

void tst_Looks::cachedLookStartsNoJob()
{
    LooksFixture f;
    f->cool->SetIsChecked(true);
    f.settle();
    TBitmap *preview = f->CacheSlot(3);
    f->original->SetIsChecked(true);
    QVERIFY(!f->btnSave->Visible);
    f->cool->SetIsChecked(true);
    // No job: the state is final before any event is processed.
    QVERIFY(!f->AniIndicator1->Visible);
    QVERIFY(f.radiosEnabled());
    QVERIFY(f->btnSave->Visible && f->btnSave->Enabled);
    QCOMPARE(f->CacheSlot(3), preview);
    f.settle();
    QVERIFY(!f->AniIndicator1->Visible);
    QCOMPARE(f->CacheSlot(3), preview);
}

void tst_Looks::resultOvertakenByOpeningIsDropped()
{
    LooksFixture f;
    QTemporaryDir dir;
    const QString file = dir.filePath("next.png");
    QVERIFY(solidImage(120, 80, 0xFFC04020).save(file));
    f->landscape->SetIsChecked(true); // jobs under way
    f.dialogs->Answer(file);
    f->btnChooseClick(nullptr);
    f.settle();
    QVERIFY(!f->CacheSlot(4));
    QVERIFY(f->original->IsChecked());
    QVERIFY(!f->AniIndicator1->Visible);
    QVERIFY(f.radiosEnabled());
    QVERIFY(near(centre(f->Image1->Bitmap), 0xFFC04020));
}

void tst_Looks::rotatingWhileJobRuns()
{
    FormFixture f; // the sample chart
    f->chrome->SetIsChecked(true);
    f->btnRotateClick(nullptr);
    QCOMPARE(f->Image1->Width.Value(), 264.0f); // the source, turned, until the job lands
    QVERIFY(f->Image1->Bitmap.Image() != QImage());
    const QImage sourceTurned = f->Image1->Bitmap.Image();
    f.settle();
    QVERIFY(f->CacheSlot(1));
    // The preview is the working copy's size (1230 × 770), turned: 264 × 423 in float
    // arithmetic (422.5 / 1230 × 1230 lands just above the half).
    QCOMPARE(f->Image1->Width.Value(), 264.0f);
    QCOMPARE(f->Image1->Height.Value(), 423.0f);
    QVERIFY(f->Image1->Bitmap.Image() != sourceTurned); // now the preview, turned
    QCOMPARE(f->CacheSlot(1)->Width(), 1230);           // cached unturned
}

void tst_Looks::executeInBackground()
{
    FormFixture f;
    std::atomic<int> ran{0};
    int completed = 0;
    f->ExecuteInBackground([&] { ++ran; }, [&] { ++completed; });
    f->ExecuteInBackground([&] { ++ran; }, [&] { ++completed; }); // drops the first completion
    f.settle();
    QCOMPARE(ran.load(), 2);
    QCOMPARE(completed, 1);

    f->ExecuteInBackground([&] { ++ran; }, {});
    f->ExecuteInBackground({}, {});
    f.settle();
    QCOMPARE(ran.load(), 3);

    f->ExecuteInBackground([] { throw Exception("stale"); }, {});
    f->ExecuteInBackground([] { throw Exception("current"); }, {});
    f.settle();
    QCOMPARE(f.dialogs->Messages, QStringList{"Error during background execution: current"});
}

// What each control shows, for each state of the window, over all six rows.
void tst_Looks::controlsFollowState_data()
{
    QTest::addColumn<bool>("busy");
    QTest::addColumn<bool>("saving");
    QTest::addColumn<bool>("saveOffered");
    QTest::addColumn<bool>("saveEnabled");
    QTest::addColumn<bool>("lookChosen");
    // indicator, looks, open, own look's "…", save shown, save enabled, strength
    QTest::addColumn<QString>("shown");

    QTest::addRow("at rest, original") << false << false << false << true << false << "-LOO-E-";
    QTest::addRow("at rest, a look shown") << false << false << true << true << true << "-LOOSES";
    QTest::addRow("original after a look") << false << false << true << false << false << "-LOOS--";
    QTest::addRow("making a preview") << true << false << true << true << true << "I---S--";
    QTest::addRow("making the first preview")
        << true << false << false << true << true << "I------";
    QTest::addRow("saving") << false << true << true << true << true << "ILOOSES";
}

void tst_Looks::controlsFollowState()
{
    QFETCH(bool, busy);
    QFETCH(bool, saving);
    QFETCH(bool, saveOffered);
    QFETCH(bool, saveEnabled);
    QFETCH(bool, lookChosen);
    QFETCH(QString, shown);
    LooksFixture f;
    if (lookChosen) {
        f->chrome->SetIsChecked(true);
        f.settle();
    }
    f.access().state() = {busy, saving, saveOffered, saveEnabled};
    f.access().updateControls();

    QString got;
    got += f->AniIndicator1->Visible && f->AniIndicator1->IsAnimating() ? 'I' : '-';
    got += f.radiosEnabled() ? 'L' : f.radiosDisabled() ? '-' : '?';
    got += f->btnChoose->Enabled ? 'O' : '-';
    got += f->btnOwnLook->Enabled ? 'O' : '-';
    got += f->btnSave->Visible ? 'S' : '-';
    got += f->btnSave->Enabled ? 'E' : '-';
    got += f->trkStrength->Enabled && f->lblStrength->Enabled ? 'S' : '-';
    QCOMPARE(got, shown);
}

// While a preview is being made, "your look…" waits like the other rows: neither a click nor
// key 6 opens its file dialog or changes the look.
void tst_Looks::ownLookWaitsWhileBusy()
{
    LooksFixture f;
    f->chrome->SetIsChecked(true); // a job under way
    QVERIFY(f->AniIndicator1->Visible);
    QVERIFY(!f->ownLook->Enabled);
    QKeyEvent six(QEvent::KeyPress, Qt::Key_6, Qt::NoModifier, QStringLiteral("6"));
    QApplication::sendEvent(f->Window(), &six);
    QTest::mouseClick(f->ownLook->Button(), Qt::LeftButton);
    QVERIFY(f.dialogs->Requests.isEmpty());
    QVERIFY(f->chrome->IsChecked());
    f.settle();
    QVERIFY(f->CacheSlot(1));
    QVERIFY(f->ownLook->Enabled);
}

// A job still running when the window goes: the window waits for it (it reads the window's
// lookup images and the photo's pictures), its continuation never reaches the destroyed
// form, and its copy is freed (the sanitizer run would report a leak or a use after free).
void tst_Looks::closingWhileJobRuns()
{
    auto f = std::make_unique<LooksFixture>();
    std::atomic<bool> started{false};
    std::atomic<int> sleeping{0};
    EngineHooks::BeforeRows = [&](int) {
        started = true;
        ++sleeping;
        QThread::msleep(150);
        --sleeping;
    };
    (*f)->chrome->SetIsChecked(true);
    QTRY_VERIFY(started.load());
    f.reset();
    QCOMPARE(sleeping.load(), 0); // nothing of the window's work runs once it is gone
    EngineHooks::BeforeRows = nullptr;
    TThreadPool::WaitForDone();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

void tst_Looks::stress()
{
#if defined(__SANITIZE_THREAD__)
    const int steps = 250;
#elif defined(__SANITIZE_ADDRESS__)
    const int steps = 800;
#else
    const int steps = 3000;
#endif
    FormFixture f;
    QRandomGenerator rng(20261215);
    TRadioButton *radios[] = {f->original, f->chrome, f->warm, f->cool, f->landscape};
    int settles = 0;

    auto check = [&] {
        const bool busy = f->AniIndicator1->Visible;
        QCOMPARE(f->AniIndicator1->IsAnimating(), busy);
        QCOMPARE(f->btnChoose->Enabled.Value(), !busy);
        for (TRadioButton *r : radios)
            QCOMPARE(r->Enabled.Value(), !busy);
        int checked = -1;
        for (int i = 0; i < 5; ++i)
            if (radios[i]->IsChecked())
                checked = i;
        QVERIFY(checked >= 0);
        // Every cached preview is its look applied to the current working copy.
        for (int look = 1; look <= 4; ++look) {
            TBitmap *slot = f->CacheSlot(look);
            if (!slot)
                continue;
            QCOMPARE(slot->MapCount(), 0);
            TBitmap expected;
            expected.Assign(f->WorkingCopy());
            ApplyHaldCLUT(&expected, f->LookupImage(look));
            QVERIFY(slot->Image() == expected.Image());
        }
        const TAlphaColor shown = centre(f->Image1->Bitmap);
        if (checked == 0) {
            QVERIFY(!busy);
            QVERIFY(!f->btnSave->Visible);
            QVERIFY(near(shown, centre(*f->Source())));
        } else if (!busy) {
            // A look is shown only from its slot (a request overtaken by a background call
            // leaves the window busy until the next picture: that is the busy branch).
            QVERIFY(f->CacheSlot(checked));
            QVERIFY(f->btnSave->Visible && f->btnSave->Enabled);
            QVERIFY(near(shown, centre(*f->CacheSlot(checked))));
        } else {
            QVERIFY(!f->CacheSlot(checked));
        }
    };

    for (int step = 0; step < steps; ++step) {
        switch (rng.bounded(10)) {
        case 0:
        case 1:
        case 2: {
            TRadioButton *r = radios[rng.bounded(5)];
            if (r->Enabled) // a user clicks only what is enabled
                r->SetIsChecked(true);
            break;
        }
        case 3:
            f->btnRotateClick(nullptr);
            break;
        case 4: {
            f.open(solidImage(int(rng.bounded(20, 300)), int(rng.bounded(20, 300)),
                              0xFF000000u | rng.generate()));
            break;
        }
        case 5:
            f->ExecuteInBackground({}, {});
            break;
        case 6:
        case 7:
            QCoreApplication::processEvents();
            break;
        default:
            f.settle();
            ++settles;
            check();
            if (QTest::currentTestFailed())
                QFAIL(qPrintable(QString("after step %1").arg(step)));
        }
    }
    f.settle();
    check();
    QVERIFY(settles > steps / 10);
}

QTEST_MAIN(tst_Looks)
#include "tst_looks.moc"
