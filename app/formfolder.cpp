// The main window stepping through the photo's folder: Page Down / Page Up (and Space /
// Backspace) open the next / previous photo, the next one read ahead meanwhile; while the strip
// is open with a filter chosen, only the photos it shows.

#include "app/Unit1.h"

#include "app/photostrip.h"
#include "core/photofolder.h"
#include "develop/recipestore.h"
#include "ui/placement.h"

#include <QFileInfo>
#include <QListWidget>

void TForm1::StepPhoto(int direction)
{
    if (m_photoFile.isEmpty() || !btnChoose->Enabled)
        return;
    // Listed once: unreadable files passed over and the read ahead use the same list.
    const QStringList photos = PhotoFolder::Photos(QFileInfo(m_photoFile).absolutePath());
    QString candidate = m_photoFile;
    for (;;) {
        candidate = PhotoFolder::Beside(photos, candidate, direction);
        if (candidate.isEmpty())
            return; // the end of the folder: stepping stops
        if (m_strip && m_strip->isVisible() && !m_strip->Shows(candidate))
            continue; // left out by the strip's filter
        std::optional<TPhotoAhead::Loaded> photo = m_ahead.Take(candidate);
        if (!photo) {
            // Not read ahead (or changed since): read now, the indicator showing.
            photo.emplace();
            m_state.Loading = true;
            UpdateControls();
            RepaintNow();
            try {
                photo->Picture = TPhoto::Load(candidate, &photo->Warnings, &photo->Reduced);
            } catch (const Exception &e) {
                photo->Error = e.Message;
            }
            m_state.Loading = false;
            UpdateControls();
        }
        if (!photo->Error.isEmpty())
            continue; // a file that cannot be read is passed over
        ShowPicture(candidate, std::move(photo->Picture), photo->Warnings, photo->Reduced);
        break;
    }
    ReadAhead(photos, direction);
}

void TForm1::ReadAhead(const QStringList &photos, int direction)
{
    if (m_photoFile.isEmpty())
        return;
    if (const QString next = PhotoFolder::Beside(photos, m_photoFile, direction); !next.isEmpty())
        m_ahead.Start(next);
}

void TForm1::BuildStrip()
{
    btnStrip = new TButton(this);
    m_owned.emplace_back(btnStrip);
    btnStrip->Name = QStringLiteral("btnStrip");
    btnStrip->SetParent(this);
    btnStrip->Text = QStringLiteral("Photos…");
    btnStrip->Hint = QStringLiteral("The photos of this folder, small (Ctrl+Shift+F): click one "
                                    "to open it");
    btnStrip->OnClick = [this](TObject *) { OpenStrip(); };
    AddShortcut(QStringLiteral("Ctrl+Shift+F"), [this] { btnStrip->Click(); });
    m_strip = std::make_unique<TPhotoStrip>(Widget());
    // The shown photo's recipe as it is now, the others' as they were left.
    m_strip->RecipeOf = [this](const QString &photo) -> std::optional<TRecipe> {
        const TRecipe recipe = photo == m_photoFile
                                   ? m_photo.Recipe()
                                   : RecipeStore::Recall(photo).value_or(TRecipe());
        if (!recipe.Edits() && !recipe.HasLook())
            return std::nullopt;
        return recipe;
    };
    m_strip->DisplayProfile = [this] { return m_view->Colours().Display(); };
    m_strip->OnVerdict = [this](const QString &photo, const Culling::TVerdict &verdict) {
        SetVerdictOf(photo, verdict);
    };
    m_strip->OnOpen = [this](const QString &photo) {
        if (btnChoose->Enabled)
            OpenPicture(photo);
    };
}

void TForm1::OpenStrip()
{
    UpdateStrip(true);
    Placement::ShowBeside(m_strip.get(), Widget(), QStringLiteral("stripSize"), QSize(300, 440));
    m_strip->raise();
    m_strip->activateWindow();
    m_strip->List()->setFocus();
}

void TForm1::UpdateStrip(bool opening)
{
    if (!m_strip || (!opening && !m_strip->isVisible()))
        return;
    const QStringList photos = m_photoFile.isEmpty()
                                   ? QStringList()
                                   : PhotoFolder::Photos(QFileInfo(m_photoFile).absolutePath());
    m_strip->SetPhotos(photos, m_photoFile);
}

TPhotoStrip *TForm1::Strip() const
{
    return m_strip.get();
}
