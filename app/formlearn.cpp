// The main window's side of learning a look from an example: the photo open and the same
// photo edited elsewhere; the look is learned in the background, made the own look at once
// and offered to be kept as a .cube file in a look folder.

#include "app/Unit1.h"

#include "core/bitmap.h"
#include "core/formats.h"
#include "core/settings.h"
#include "engine/lookexport.h"
#include "engine/strength.h"
#include "ui/dialogs.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

void TForm1::BuildLearning()
{
    btnLearn = new TButton(this);
    m_owned.emplace_back(btnLearn);
    btnLearn->Name = QStringLiteral("btnLearn");
    btnLearn->SetParent(this);
    btnLearn->Text = QStringLiteral("Learn…");
    btnLearn->SetBounds(double(btnOwnLook->Position.X) + 36, double(btnOwnLook->Position.Y), 64,
                        26);
    btnLearn->Hint = QStringLiteral("Learn look from an example (Ctrl+Shift+L): choose this "
                                    "photo as edited elsewhere, and that look becomes your look");
    btnLearn->OnClick = [this](TObject *) { LearnLook(); };
    AddShortcut(QStringLiteral("Ctrl+Shift+L"), [this] {
        if (btnLearn->Enabled)
            LearnLook();
    });
}

void TForm1::LearnLook()
{
    const TBitmap *picture = m_photo.Picture();
    if (!picture)
        return;
    const QString before = m_photoFile.isEmpty() ? QStringLiteral("the sample photo") : m_photoFile;
    TOpenDialog dialog;
    dialog.Title = QStringLiteral("Learn look from an example: %1 as edited elsewhere")
                       .arg(QFileInfo(before).fileName());
    dialog.Filter = Formats::OpenFilter();
    dialog.InitialDir = m_photoFile.isEmpty() ? QString() : QFileInfo(m_photoFile).absolutePath();
    if (!dialog.Execute())
        return;
    const QString after = dialog.FileName;
    const QImage photo = picture->Image();
    m_state.Busy = true;
    UpdateControls();
    m_jobs.Run<LookLearn::TLearned>(
        [photo, before, after] {
            BitmapCodecs::Photo edited = BitmapCodecs::DecodePhoto(after);
            return LookLearn::Learn(photo, edited.Deep.isNull() ? edited.Image : edited.Deep,
                                    before, after);
        },
        [this](TJobResult<LookLearn::TLearned> result) {
            m_state.Busy = false;
            UpdateControls();
            if (result.Failed) {
                ShowMessage(result.Error);
                return;
            }
            Guarded([&] { AdoptLearnedLook(result.Value); });
        });
}

void TForm1::AdoptLearnedLook(const LookLearn::TLearned &learned)
{
    AdoptOwnLook(LookOfCube(learned.Cube, learned.Cube.Title), QString());
    KeepHeldLook(QStringLiteral("Keep the learned look (ΔE %1 from its example)")
                     .arg(learned.MeanDeltaE, 0, 'f', 1));
}

bool TForm1::KeepHeldLook(const QString &title)
{
    if (!m_ownHeld)
        return true;
    // Kept, it is an own look like any other: in the library, and back at the next start.
    const QStringList folders = Settings::Value(QStringLiteral("lookLibraryFolders"))
                                    .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    TSaveDialog dialog;
    dialog.Title = title.isEmpty() ? QStringLiteral("Keep the look as a file first") : title;
    dialog.Filter = QStringLiteral(".cube look|*.cube");
    dialog.DefaultExt = QStringLiteral("cube");
    dialog.InitialDir =
        folders.isEmpty() ? Settings::Value(QStringLiteral("lookFolder")) : folders.first();
    dialog.FileName = (m_ownLook.Name.isEmpty() ? QStringLiteral("look") : m_ownLook.Name) +
                      QStringLiteral(".cube");
    if (!dialog.Execute())
        return false;
    const int size =
        m_ownLook.Cube && m_ownLook.Cube->N > 1
            ? std::clamp(m_ownLook.Cube->N, LookExport::MinCubeSize, LookExport::MaxCubeSize)
            : LookExport::DefaultCubeSize;
    LookExport::Write(dialog.FileName, m_ownLook, FullStrength, m_ownLook.Name, size);
    // The look in use is the file's now (not read back): the photo's recipe names the file.
    RememberOwnLook(dialog.FileName);
    m_ownLookFile = QFileInfo(dialog.FileName).absoluteFilePath();
    m_ownHeld.reset();
    KeepLook();
    return true;
}
