// The main window's export of many photos (Export…, Ctrl+Shift+E) and the paste of an edit
// onto the photos selected in the strip.

#include "app/Unit1.h"

#include "app/exportdialog.h"
#include "app/photostrip.h"
#include "develop/recipestore.h"
#include "ui/placement.h"

#include <QFileInfo>

void TForm1::BuildExport()
{
    btnExport = new TButton(this);
    m_owned.emplace_back(btnExport);
    btnExport->Name = QStringLiteral("btnExport");
    btnExport->SetParent(this);
    btnExport->Text = QStringLiteral("Export…");
    btnExport->Hint = QStringLiteral("Export the photos selected in the strip, or this one: "
                                     "smaller, named as you choose (Ctrl+Shift+E)");
    // Over the window it is called from: the strip when it is there.
    btnExport->OnClick = [this](TObject *) {
        OpenExport(m_strip && m_strip->isActiveWindow() ? static_cast<QWidget *>(m_strip.get())
                                                        : Widget());
    };
    AddShortcut(QStringLiteral("Ctrl+Shift+E"), [this] { btnExport->Click(); });
    m_export = std::make_unique<TExportDialog>(Widget());
    m_strip->OnExport = [this] { OpenExport(m_strip.get()); };
    m_strip->OnPaste = [this] { Guarded([this] { PasteEdit(); }); };
}

QList<TExportItem> TForm1::ExportItems() const
{
    if (m_photoFile.isEmpty())
        return {};
    const QStringList photos =
        m_strip && m_strip->isVisible() ? m_strip->ForExport() : QStringList{m_photoFile};
    const TRecipe shown = Recipe();
    QList<TExportItem> items;
    for (const QString &photo : photos) {
        if (photo == m_photoFile) {
            items.append({photo, shown});
            continue;
        }
        // A photo left with a recipe is exported with it, its own look (or none) included; one
        // never edited takes the look shown.
        const std::optional<TRecipe> left = RecipeStore::Recall(photo);
        items.append({photo, left ? *left : TRecipe().With(shown, {true, false, false})});
    }
    return items;
}

void TForm1::OpenExport(QWidget *from)
{
    if (m_export->isVisible()) {
        m_export->raise();
        m_export->activateWindow();
        return;
    }
    KeepEditNow(); // the shown photo's edit kept as it is exported
    const QList<TExportItem> items = ExportItems();
    if (items.isEmpty())
        return;
    m_export->SetItems(items);
    m_export->setWindowModality(Qt::WindowModal);
    Placement::ShowOver(m_export.get(), from ? from : Widget(), QStringLiteral("exportSize"),
                        m_export->sizeHint());
    m_export->raise();
    m_export->activateWindow();
}

TExportDialog *TForm1::ExportDialog() const
{
    return m_export.get();
}

void TForm1::PasteOnto(const QString &photo, TRecipe::Parts parts)
{
    const TRecipe edit = RecipeStore::Recall(photo).value_or(TRecipe()).With(*m_copiedEdit, parts);
    if (QString why; !RecipeStore::Remember(photo, edit, &why))
        NoteKeptAside(photo, why);
    m_strip->Edited(photo);
}
