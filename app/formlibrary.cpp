// The main window's side of the look library: its button and shortcut, the look under the
// pointer or the keys shown in the view, the look chosen there made the own look.

#include "app/Unit1.h"

#include "core/settings.h"
#include "ui/librarywindow.h"

#include <QFileInfo>

void TForm1::BuildLibrary()
{
    btnLooks = new TButton(this);
    m_owned.emplace_back(btnLooks);
    btnLooks->Name = QStringLiteral("btnLooks");
    btnLooks->SetParent(this);
    btnLooks->Text = QStringLiteral("Looks…");
    btnLooks->SetBounds(double(btnLearn->Position.X) + 68, double(btnOwnLook->Position.Y), 80, 26);
    btnLooks->Hint =
        QStringLiteral("Every look in your folders, on this photo (Ctrl+L): point at one to "
                       "see it, click to choose it");
    btnLooks->OnClick = [this](TObject *) { OpenLibrary(); };
    AddShortcut(QStringLiteral("Ctrl+L"), [this] { btnLooks->Click(); });
    AddShortcut(QStringLiteral("Ctrl+Shift+X"), [this] { ExportLook(); });

    TLibraryBrowser::Hooks hooks;
    hooks.Preview = [this](const TLookData &look) { PreviewLook(look); };
    hooks.EndPreview = [this] { EndLookPreview(); };
    hooks.Choose = [this](const QString &file) {
        ++m_lookPreviewToken;
        Guarded([&] { OpenLook(file); });
    };
    hooks.ExportLook = [this] { ExportLook(); };
    hooks.LearnLook = [this] { LearnLook(); };
    hooks.Chosen = [this] { return CurrentLook() == TLookId::Own ? m_ownLookFile : QString(); };
    m_library = std::make_unique<TLibraryBrowser>(Widget(), std::move(hooks));
}

void TForm1::OpenLibrary()
{
    if (const TBitmap *working = m_photo.WorkingCopy())
        m_library->SetPhoto(working->Image(), m_view->Colours().Lattice());
    m_library->Open();
}

void TForm1::PreviewLook(const TLookData &look)
{
    const std::int32_t token = ++m_lookPreviewToken;
    // From the working copy, the size the view is made from; shown as the view shows looks.
    m_photo.MakePreview(look, [this, token](TJobResult<QImage> result) {
        if (token != m_lookPreviewToken || result.Failed)
            return;
        TBitmap preview;
        preview.SetImage(std::move(result.Value));
        DisplayPreview(&preview);
    });
}

void TForm1::EndLookPreview()
{
    ReGenerateDisplay();
}
