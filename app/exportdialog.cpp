/*
 * Lets the user choose how a set of photos is exported, then runs the export and reports on it
 * while staying open. SetItems comes first: it fills the fields from the remembered choices, and
 * Start does nothing without items. The widgets themselves hold the choices: SetChoices writes
 * them, Choices reads them back, and both the example name and the export are planned from that
 * reading. Start settles taken names, hands the plan to m_run and starts a timer that polls its
 * progress, until finished() shows the summary. During a run, closing only asks it to stop.
 */
#include "app/exportdialog.h"

#include "core/formats.h"
#include "develop/photoexport.h"
#include "ui/dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

namespace
{
// The types an export may be, from the table of formats: JPEG first (what photos are shared
// as), then the others the save dialog offers.
QList<const TFormat *> exportTypes()
{
    // The entries are pointed to, not copied, so the table of formats has to outlive the list.
    // JPEG is put in by hand and left out of the loop, or it would be offered twice.
    QList<const TFormat *> types{&Formats::Of(TFormatId::Jpeg)};
    for (const TFormat &f : Formats::All())
        if (f.InSaveDialog && f.Id != TFormatId::Jpeg)
            types << &f;
    return types;
}
} // namespace

TExportDialog::TExportDialog(QWidget *parent) : QDialog(parent)
{
    // The top-level window is watched rather than the parent itself, since eventFilter waits for a
    // window's activation to bring this dialog back to the front.
    if (parent)
        parent->window()->installEventFilter(this);
    setWindowTitle(QStringLiteral("Export"));
    setObjectName(QStringLiteral("exportDialog"));
    auto *layout = new QVBoxLayout(this);
    m_what = new QLabel(this);
    m_what->setWordWrap(true);
    layout->addWidget(m_what);

    auto *form = new QFormLayout;
    layout->addLayout(form);
    auto *folderRow = new QHBoxLayout;
    m_folder = new QLineEdit(this);
    m_folder->setObjectName(QStringLiteral("exportFolder"));
    m_folder->setMinimumWidth(280);
    auto *choose = new QPushButton(QStringLiteral("Choose…"), this);
    choose->setObjectName(QStringLiteral("exportChooseFolder"));
    folderRow->addWidget(m_folder, 1);
    folderRow->addWidget(choose);
    // A row of a layout gets no buddy by itself: its label's & would show.
    auto *folderLabel = new QLabel(QStringLiteral("&Folder"), this);
    folderLabel->setBuddy(m_folder);
    form->addRow(folderLabel, folderRow);
    connect(choose, &QPushButton::clicked, this, [this] {
        const QString folder = ChooseFolder(QStringLiteral("Export to"), m_folder->text());
        // An empty answer leaves the folder as it was.
        if (!folder.isEmpty())
            m_folder->setText(QDir::toNativeSeparators(folder));
    });

    m_type = new QComboBox(this);
    m_type->setObjectName(QStringLiteral("exportType"));
    // The first suffix is the entry's data: it becomes the Type of the choices and, in
    // Export::Plan, the ending of each file name.
    for (const TFormat *f : exportTypes())
        m_type->addItem(f->Name, f->Suffixes[0]);
    form->addRow(QStringLiteral("&Type"), m_type);

    m_quality = new QSpinBox(this);
    m_quality->setObjectName(QStringLiteral("exportQuality"));
    // The same range that TExportChoices::Remembered accepts for a stored quality.
    m_quality->setRange(1, 100);
    m_quality->setToolTip(QStringLiteral("JPEG's and WebP's quality (WebP: lossless at 100)"));
    form->addRow(QStringLiteral("&Quality"), m_quality);

    m_chroma = new QComboBox(this);
    m_chroma->setObjectName(QStringLiteral("exportChroma"));
    // The enum value travels as the entry's data, so Choices and SetChoices do not depend on the
    // order of the list. The first entry is also what SetChoices falls back to.
    m_chroma->addItem(QStringLiteral("By quality (full from 90)"),
                      int(BitmapCodecs::TChroma::ByQuality));
    m_chroma->addItem(QStringLiteral("Full, every pixel's (4:4:4)"),
                      int(BitmapCodecs::TChroma::Full));
    m_chroma->addItem(QStringLiteral("Half, smaller files (4:2:0)"),
                      int(BitmapCodecs::TChroma::Half));
    m_chroma->setToolTip(QStringLiteral("A JPEG's colour detail: fine coloured lines and edges "
                                        "stay sharp at full"));
    form->addRow(QStringLiteral("&Colour detail"), m_chroma);

    auto *sizeRow = new QHBoxLayout;
    m_resize = new QCheckBox(QStringLiteral("&Long edge"), this);
    m_resize->setObjectName(QStringLiteral("exportResize"));
    m_edge = new QSpinBox(this);
    m_edge->setObjectName(QStringLiteral("exportLongEdge"));
    // The spin box clamps to this range, which is narrower than what Remembered lets through: a
    // stored long edge of 5 shows as 16, one of 100000 as 65535.
    m_edge->setRange(16, 65535);
    m_edge->setSuffix(QStringLiteral(" px"));
    m_edge->setValue(2048);
    sizeRow->addWidget(m_resize);
    sizeRow->addWidget(m_edge, 1);
    form->addRow(QStringLiteral("Size"), sizeRow);
    m_resize->setToolTip(QStringLiteral("Off: each photo at its full size"));

    m_sharpen = new QComboBox(this);
    m_sharpen->setObjectName(QStringLiteral("exportSharpen"));
    m_sharpen->addItem(QStringLiteral("None"), int(OutputSharpen::TLevel::None));
    m_sharpen->addItem(QStringLiteral("Low"), int(OutputSharpen::TLevel::Low));
    m_sharpen->addItem(QStringLiteral("Standard"), int(OutputSharpen::TLevel::Standard));
    m_sharpen->addItem(QStringLiteral("High"), int(OutputSharpen::TLevel::High));
    m_sharpen->setToolTip(QStringLiteral("What making a photo smaller softens, brought back"));
    form->addRow(QStringLiteral("Sharpen for &screen"), m_sharpen);

    m_pattern = new QLineEdit(this);
    m_pattern->setObjectName(QStringLiteral("exportPattern"));
    m_pattern->setToolTip(QStringLiteral("{name}: the photo's name, {look}: its look's, {n}: "
                                         "its number (01, 02, …)"));
    form->addRow(QStringLiteral("&Names"), m_pattern);
    m_example = new QLabel(this);
    m_example->setObjectName(QStringLiteral("exportExample"));
    // A long name does not widen the dialog.
    m_example->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    form->addRow(QString(), m_example);

    m_srgb = new QCheckBox(QStringLiteral("Convert to &sRGB"), this);
    m_srgb->setObjectName(QStringLiteral("exportSrgb"));
    m_srgb->setToolTip(QStringLiteral("Colours as every browser and phone shows them"));
    m_metadata = new QCheckBox(QStringLiteral("Keep &metadata (EXIF, profile, …)"), this);
    m_metadata->setObjectName(QStringLiteral("exportMetadata"));
    form->addRow(QString(), m_srgb);
    form->addRow(QString(), m_metadata);

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("exportProgress"));
    // Qt puts the value for %v and the maximum for %m, so 3 photos done out of 12 read "3 of 12".
    m_progress->setFormat(QStringLiteral("%v of %m"));
    m_progress->hide();
    // Room kept for the bar and the summary while they are hidden: the dialog does not move
    // its fields when an export starts or ends.
    QSizePolicy kept = m_progress->sizePolicy();
    kept.setRetainSizeWhenHidden(true);
    m_progress->setSizePolicy(kept);
    layout->addWidget(m_progress);
    m_summary = new QLabel(this);
    m_summary->setObjectName(QStringLiteral("exportSummary"));
    m_summary->setWordWrap(true);
    m_summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // An empty label would keep room for hardly anything, so space for two lines is reserved
    // before there is a text.
    m_summary->setMinimumHeight(2 * m_summary->fontMetrics().lineSpacing());
    kept = m_summary->sizePolicy();
    kept.setRetainSizeWhenHidden(true);
    m_summary->setSizePolicy(kept);
    m_summary->hide();
    layout->addWidget(m_summary);

    auto *buttons = new QDialogButtonBox(this);
    // The roles only place the buttons: the box's accepted and rejected signals are not connected,
    // so Export starts a run and leaves the dialog open.
    m_start = buttons->addButton(QStringLiteral("Export"), QDialogButtonBox::AcceptRole);
    m_start->setObjectName(QStringLiteral("exportStart"));
    m_start->setDefault(true);
    m_cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    m_cancel->setObjectName(QStringLiteral("exportCancel"));
    layout->addWidget(buttons);
    connect(m_start, &QPushButton::clicked, this, [this] { Start(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { reject(); });

    // Keeps the enabled states and the example in line with the type, the resize box and the
    // pattern. The format is looked up by a file name, hence the made-up "photo.jpg". Sharpening
    // goes with the resize box, as it makes up for what shrinking softens.
    auto update = [this] {
        const QString type = m_type->currentData().toString();
        const TFormat *format = Formats::BySuffix(QStringLiteral("photo.") + type);
        m_quality->setEnabled(format && format->HasQuality);
        m_chroma->setEnabled(type == QLatin1String("jpg"));
        m_edge->setEnabled(m_resize->isChecked());
        m_sharpen->setEnabled(m_resize->isChecked());
        showExample();
    };
    connect(m_type, &QComboBox::currentIndexChanged, this, update);
    connect(m_resize, &QCheckBox::toggled, this, update);
    connect(m_pattern, &QLineEdit::textChanged, this, update);

    m_tick = new QTimer(this);
    m_tick->setInterval(100);
    connect(m_tick, &QTimer::timeout, this, [this] { showProgress(); });
}

TExportDialog::~TExportDialog()
{
    // Photos not yet begun are dropped; one already being written is not interrupted.
    m_run.Cancel();
}

// Readies the dialog for a new set of photos, also after an earlier run: whatever finished()
// changed about the buttons and the summary is put back here.
void TExportDialog::SetItems(const QList<TExportItem> &items)
{
    // Stored before SetChoices, which ends in showExample and names the first of these items.
    m_items = items;
    TExportChoices choices = TExportChoices::Remembered();
    // With no folder remembered, "export" beside the first photo is proposed: /a/b/x.raw gives
    // /a/b/export. The run makes the folder if it is not there.
    if (choices.Folder.isEmpty() && !items.isEmpty())
        choices.Folder = QFileInfo(items.first().Photo).dir().filePath(QStringLiteral("export"));
    SetChoices(choices);
    m_what->setText(
        items.size() == 1
            ? QString("%1, with its edit and look.").arg(QFileInfo(items.first().Photo).fileName())
            : QString("%1 photos, each with its own edit and look.").arg(items.size()));
    m_summary->clear();
    m_summary->hide();
    m_progress->hide();
    m_start->show();
    m_cancel->setText(QStringLiteral("Cancel"));
    // Enter exports, also after a run that left the focus on Close.
    m_start->setDefault(true);
    m_start->setFocus();
}

// The inverse of SetChoices. A long edge of 0 means full size, whatever number the disabled box
// still shows; sharpening is read even while its box is disabled.
TExportChoices TExportDialog::Choices() const
{
    TExportChoices c;
    c.Folder = QDir::fromNativeSeparators(m_folder->text().trimmed());
    c.Type = m_type->currentData().toString();
    c.Quality = m_quality->value();
    c.Chroma = BitmapCodecs::TChroma(m_chroma->currentData().toInt());
    c.LongEdge = m_resize->isChecked() ? m_edge->value() : 0;
    c.Sharpen = OutputSharpen::TLevel(m_sharpen->currentData().toInt());
    c.Pattern = m_pattern->text();
    c.ToSrgb = m_srgb->isChecked();
    c.KeepMetadata = m_metadata->isChecked();
    return c;
}

// Setting the widgets sends their change signals, so the example may be worked out several times
// from half-set fields. The showExample at the end is the one that counts.
void TExportDialog::SetChoices(const TExportChoices &c)
{
    m_folder->setText(QDir::toNativeSeparators(c.Folder));
    // findData gives -1 for a type that is not listed; the first entry, JPEG, is then selected
    // instead of none.
    m_type->setCurrentIndex(std::max(0, m_type->findData(c.Type)));
    m_quality->setValue(c.Quality);
    m_chroma->setCurrentIndex(std::max(0, m_chroma->findData(int(c.Chroma))));
    m_resize->setChecked(c.LongEdge > 0);
    // A 0 leaves the number alone, so ticking the box later offers the last one, at first 2048.
    if (c.LongEdge > 0)
        m_edge->setValue(c.LongEdge);
    m_pattern->setText(c.Pattern);
    m_srgb->setChecked(c.ToSrgb);
    m_metadata->setChecked(c.KeepMetadata);
    // Set outright, as the constructor's handler runs only when a value really changes: choosing
    // the type that is already selected sends no signal.
    m_quality->setEnabled(c.Type == QLatin1String("jpg") || c.Type == QLatin1String("webp"));
    m_chroma->setEnabled(c.Type == QLatin1String("jpg"));
    m_edge->setEnabled(c.LongEdge > 0);
    m_sharpen->setCurrentIndex(std::max(0, m_sharpen->findData(int(c.Sharpen))));
    m_sharpen->setEnabled(c.LongEdge > 0);
    showExample();
}

// Plans the first photo alone, through the same code as the real export. It is the name before any
// clash is settled: a "-2" from Keep both does not show.
void TExportDialog::showExample()
{
    if (m_items.isEmpty()) {
        m_example->clear();
        return;
    }
    // One item gives one output, so first() has something to return.
    const TExportPlan plan = Export::Plan(m_items.mid(0, 1), Choices());
    m_example->setText(QStringLiteral("e.g. ") + QFileInfo(plan.Outputs.first()).fileName());
}

// Nothing is remembered or started until the folder is given and taken names are settled, so each
// early return leaves the stored choices as they were.
void TExportDialog::Start()
{
    if (m_run.Running() || m_items.isEmpty())
        return;
    const TExportChoices choices = Choices();
    if (choices.Folder.isEmpty()) {
        ShowMessage(QStringLiteral("Choose the folder to export to."));
        return;
    }
    // The plan already keeps its own names apart; Taken adds the check against what is in the
    // folder now.
    TExportPlan plan = Export::Plan(m_items, choices);
    // Names taken: asked once for all of them.
    bool replace = false;
    m_skipped.clear();
    if (const QList<int> taken = plan.Taken(); !taken.isEmpty()) {
        QStringList names;
        // Five names at most go into the question: with 7 taken, five are listed and then "…".
        for (int i : taken.mid(0, 5))
            names << QFileInfo(plan.Outputs[i]).fileName();
        if (taken.size() > 5)
            names << QStringLiteral("…");
        const QString where = QDir::toNativeSeparators(choices.Folder);
        const QString text =
            taken.size() == 1
                ? QString("%1 exists in %2.").arg(names.first(), where)
                : QString("%1 of the names are taken in %2: %3.")
                      .arg(QString::number(taken.size()), where, names.join(QStringLiteral(", ")));
        const int answer = Ask(text, {QStringLiteral("Keep both"), QStringLiteral("Skip"),
                                      QStringLiteral("Replace"), QStringLiteral("Cancel")});
        // The answer is the index of the button in the list above, so the order there and the
        // numbers here must change together. A negative answer counts as Cancel.
        if (answer == 3 || answer < 0)
            return;
        // Holds for the whole run, not just for the names found taken. When it is false, a file
        // that turns up after this check is reported as a failure rather than replaced.
        replace = answer == 2;
        plan = Export::Settle(std::move(plan),
                              answer == 0   ? TClash::KeepBoth
                              : answer == 1 ? TClash::Skip
                                            : TClash::Replace,
                              &m_skipped);
    }
    choices.Remember();
    // Kept for the summary, since the folder field can still be edited during the run.
    m_folderOfRun = choices.Folder;
    m_summary->hide();
    // Read from the settled plan, without the skipped photos, and before the plan is moved into
    // the run.
    m_progress->setRange(0, int(plan.Items.size()));
    m_progress->setValue(0);
    m_progress->show();
    m_start->setEnabled(false);
    m_cancel->setText(QStringLiteral("Cancel"));
    m_run.Start(std::move(plan), choices, replace,
                [this](const TExportRun::TSummary &summary) { finished(summary); });
    m_tick->start();
}

void TExportDialog::showProgress()
{
    m_progress->setValue(m_run.Done());
}

// Receives the run's summary, whether it went through, failed or was cancelled.
void TExportDialog::finished(const TExportRun::TSummary &summary)
{
    m_tick->stop();
    // The last tick may lie up to 100 ms back, so the final count is fetched once more.
    m_progress->setValue(m_run.Done());
    m_summary->setText(TExportRun::Describe(summary, m_folderOfRun, m_skipped));
    m_summary->show();
    // Enabled again although it is hidden next: SetItems only shows it.
    m_start->setEnabled(true);
    m_start->hide(); // exported: what is left is to close
    m_cancel->setText(QStringLiteral("Close"));
    m_cancel->setFocus();
}

QString TExportDialog::Summary() const
{
    return m_summary->text();
}

// When the parent's window is activated while this dialog is open and modal, the dialog takes the
// activation back. The event itself is passed on as usual.
bool TExportDialog::eventFilter(QObject *watched, QEvent *event)
{
    // Put off to the event loop, so that the window's own activation is over first. By then the
    // dialog may be closed, hence the second check; if it is destroyed, the timer's context drops
    // the call.
    if (event->type() == QEvent::WindowActivate && isVisible() && isModal())
        QTimer::singleShot(0, this, [this] {
            if (isVisible())
                activateWindow();
        });
    return QDialog::eventFilter(watched, event);
}

// The Cancel button, Escape and the window's close button all end up here. During a run the dialog
// stays open until finished() has shown what was exported; the next call then closes it. Asking
// again while it is stopping merely sets the same flag.
void TExportDialog::reject()
{
    if (m_run.Running()) {
        m_run.Cancel();
        m_cancel->setText(QStringLiteral("Stopping…"));
        return;
    }
    QDialog::reject();
}
