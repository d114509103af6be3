// The main window's side of the look library: its button and shortcut, the look under the
// pointer shown in the view, the look chosen there made the own look, and Esc going back.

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
    btnLooks->SetBounds(double(btnOwnLook->Position.X) + 40, double(btnOwnLook->Position.Y), 80,
                        26);
    btnLooks->Hint =
        QStringLiteral("Every look in your folders, on this photo (Ctrl+L): point at one to "
                       "see it, click to choose it");
    btnLooks->OnClick = [this](TObject *) { OpenLibrary(); };
    AddShortcut(QStringLiteral("Ctrl+L"), [this] { btnLooks->Click(); });

    TLibraryBrowser::Hooks hooks;
    hooks.Preview = [this](const TLookData &look) { PreviewLook(look); };
    hooks.EndPreview = [this] { EndLookPreview(); };
    hooks.Choose = [this](const QString &file) {
        ++m_lookPreviewToken;
        Guarded([&] { OpenLook(file); });
    };
    hooks.Restore = [this] { RestoreLookBeforeLibrary(); };
    m_library = std::make_unique<TLibraryBrowser>(Widget(), std::move(hooks));
}

void TForm1::OpenLibrary()
{
    m_beforeLibrary.Look = CurrentLook();
    m_beforeLibrary.OwnLookFile = Settings::Value(QStringLiteral("ownLook"));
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

void TForm1::RestoreLookBeforeLibrary()
{
    const QString file = m_beforeLibrary.OwnLookFile;
    if (!file.isEmpty() &&
        QFileInfo(file).absoluteFilePath() !=
            QFileInfo(Settings::Value(QStringLiteral("ownLook"))).absoluteFilePath())
        Guarded([&] { OpenLook(file, false); });
    Parts(m_beforeLibrary.Look).Radio->SetIsChecked(true);
    ReGenerateDisplay();
}
