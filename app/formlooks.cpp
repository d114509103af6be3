// The main window's looks: choosing one, its preview made in the background, the own
// look from a file, and the thumbnails of every look on the photo.

#include "app/Unit1.h"

#include "app/previewjobs.h"
#include "ui/displayprofile.h"
#include "app/viewdetail.h"
#include "view/viewgeometry.h"

#include "core/colourtransform.h"
#include "core/resources.h"
#include "core/settings.h"
#include "core/threading.h"
#include "engine/haldclut.h"
#include "engine/strength.h"
#include "ui/dialogs.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QKeySequence>
#include <QPointer>
#include <QWidget>

#include <algorithm>

// ---- looks and background jobs ------------------------------------------------------------

void TForm1::RadioButtonChange(TObject *)
{
    if (!img)
        return;
    if (CurrentLook() == TLookId::Own && !HasLook(TLookId::Own)) {
        // "your look…" chosen before there is one: the file first. Chosen, it comes back
        // here; cancelled, the look chosen before is chosen again.
        Guarded([this] { btnOwnLookClick(nullptr); });
        if (!HasLook(TLookId::Own))
            Parts(m_previousLook).Radio->SetIsChecked(true);
        return;
    }
    m_previousLook = CurrentLook();
    ++FJobToken;
    m_busy = true;
    UpdateControls();

    const TLookId look = CurrentLook();
    if (look == TLookId::Original || !HasLook(look)) {
        ResetStrength();
        m_busy = false;
        m_saveOffered = false;
        m_saveEnabled = false;
        UpdateControls();
        ReGenerateDisplay();
        return;
    }
    if (TBitmap *cached = GetProcessedBitmap()) {
        UpdateUI(cached);
        ReGenerateDisplay();
        return;
    }
    StartLookJob(look);
}

void TForm1::StartLookJob(TLookId look)
{
    auto job = std::make_shared<TPreviewJob>();
    job->Self = this;
    job->LocalToken = FJobToken;
    job->Look = look;
    job->SelectedLUT = LookDataOf(look); // held by the job: another own look may replace it
    job->Copy = std::make_unique<TBitmap>();
    job->Copy->Assign(smimg.get());
    job->Mapping.emplace(*job->Copy, TMapAccess::ReadWrite);
    if (!*job->Mapping) {
        job.reset();
        ShowMessage(QStringLiteral("Failed to map the working copy of the picture."));
        m_busy = false;
        m_saveEnabled = true;
        UpdateControls();
        return;
    }
    StartPreviewJob(std::move(job));
}

void FinishPreviewJob(const std::shared_ptr<TPreviewJob> &job)
{
    if (!job->Failed)
        job->Self->PreviewJobDone(*job);
    else
        job->Self->PreviewJobFailed(*job);
}

void TForm1::PreviewJobDone(TPreviewJob &job)
{
    job.Mapping.reset();
    if (job.LocalToken != FJobToken) {
        job.Copy.reset();
        return;
    }
    TBitmap *preview = job.Copy.get();
    CacheProcessedBitmap(job.Look, std::move(job.Copy));
    UpdateUI(preview);
    ReGenerateDisplay();
}

void TForm1::PreviewJobFailed(TPreviewJob &job)
{
    ShowMessage(QStringLiteral("Error processing image: ") + job.ErrorMessage);
    job.Mapping.reset();
    job.Copy.reset();
    if (job.LocalToken == FJobToken) {
        m_busy = false;
        m_saveEnabled = true;
        UpdateControls();
    }
}

void TForm1::ExecuteInBackground(TProc TaskProc, TProc OnCompletion)
{
    auto work = std::make_shared<TBackgroundWork>();
    work->TaskProc = std::move(TaskProc);
    work->OnCompletion = std::move(OnCompletion);
    work->Self = this;
    ++FJobToken;
    work->LocalToken = FJobToken;
    work->StillCurrent = [this, token = FJobToken] { return token == FJobToken; };
    StartBackgroundWork(std::move(work));
}

// ---- the own look and the thumbnails -------------------------------------------------------

bool TForm1::IsLookFile(const QString &fileName)
{
    if (IsCubeName(fileName))
        return true;
    // A Hald image is a square of level³ pixels a side (level 2 to 16), and its pixels are a
    // lattice: a photo of that size (1000 × 1000 is level 10) is still a photo.
    QImageReader reader(fileName);
    const QSize size = reader.size();
    for (int level = 2; level <= 16; ++level)
        if (size == QSize(level * level * level, level * level * level))
            return IsLatticePicture(reader.read());
    return false;
}

bool TForm1::DroppedOnLookRows() const
{
    const TPointF at = DropPosition;
    auto contains = [&](const TControl *c) {
        const TPointF corner = c->LocalToAbsolute(TPointF(0, 0));
        return at.X >= corner.X && at.Y >= corner.Y && at.X < corner.X + c->Width &&
               at.Y < corner.Y + c->Height;
    };
    // A row is its layout and what it holds (the look's name, thumbnail and buttons).
    for (const LookParts &parts : m_looks) {
        if (contains(parts.Row))
            return true;
        for (const TControl *child : parts.Row->Children())
            if (contains(child))
                return true;
    }
    return false;
}

void TForm1::btnOwnLookClick(TObject *)
{
    TOpenDialog dialog;
    dialog.Title = QStringLiteral("Choose a look");
    dialog.Filter = QStringLiteral("Looks (.cube, Hald images)|*.cube;*.png");
    dialog.InitialDir = Settings::Value(QStringLiteral("lookFolder"));
    if (dialog.Execute())
        OpenLook(dialog.FileName);
}

void TForm1::OpenLook(const QString &fileName, bool select)
{
    TLookData look = LoadLookFile(fileName); // a file in error changes nothing
    if (!look.Warning.isEmpty())
        ShowMessage(look.Warning);
    const bool current = CurrentLook() == TLookId::Own;
    ++FJobToken; // a preview of the previous own look on its way is dropped
    m_ownLook = std::move(look);
    prOwn.reset();
    ForgetRenditions();
    ownLook->Text = m_ownLook.Name;
    Settings::SetValue(QStringLiteral("ownLook"), QFileInfo(fileName).absoluteFilePath());
    Settings::SetValue(QStringLiteral("lookFolder"), QFileInfo(fileName).absolutePath());
    MakeThumbnails();
    if (current) {
        RadioButtonChange(ownLook); // the new look replaces the one shown
    } else if (select) {
        ownLook->SetIsChecked(true);
    }
}

void TForm1::MakeThumbnails()
{
    const std::int32_t token = ++m_thumbToken;
    if (!smimg || smimg->IsEmpty())
        return;
    const QWidget *frame = layImage->Widget();
    const double scale = frame ? frame->devicePixelRatioF() : 1.0;
    QImage small =
        smimg->Image().scaled(QSize(60, 40) * scale, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    small.convertTo(QImage::Format_ARGB32_Premultiplied);
    small.setDevicePixelRatio(1.0);
    // Held by the job; the original row has none, an own row without a look shows nothing.
    std::array<TLookData, 6> looks;
    for (std::size_t i = 1; i < looks.size(); ++i)
        looks[i] = LookDataOf(TLookId(i));
    TTask::Run([self = QPointer<TForm1>(this), token, small, looks, scale,
                colours = m_viewColours.Lattice()] {
        std::array<QImage, 6> out;
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (i != 0 && !looks[i].IsLook())
                continue;
            TBitmap b;
            b.SetImage(small);
            try {
                if (i != 0)
                    ApplyLook(b, looks[i]);
            } catch (const std::exception &) {
                continue; // that row shows no thumbnail; the look's own preview says why
            }
            out[i] = b.Image();
            TViewColours::Convert(out[i], colours);
        }
        TThread::Queue([self, token, out, scale] {
            if (!self || token != self->m_thumbToken)
                return;
            for (std::size_t i = 0; i < out.size(); ++i) {
                TBitmap thumb;
                thumb.SetImage(out[i]);
                thumb.SetBitmapScale(scale);
                self->m_thumbs[i]->Bitmap.Assign(&thumb);
                self->m_thumbs[i]->Repaint();
            }
        });
    });
}
