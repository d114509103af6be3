// The main window's files: opening a photo and saving it with its look.

#include "app/Unit1.h"

#include "core/colourtransform.h"
#include "core/settings.h"
#include "ui/dialogs.h"

#include <QDir>
#include <QFileInfo>

// ---- files --------------------------------------------------------------------------------

void TForm1::btnChooseClick(TObject *)
{
    ++FJobToken;
    TOpenDialog dialog;
    dialog.Filter = QStringLiteral("Image Files|*.jpg;*.png");
    dialog.InitialDir = Settings::Value(QStringLiteral("photoFolder"));
    if (!dialog.Execute()) {
        DiscardPreviews();
        return;
    }
    OpenPicture(dialog.FileName);
}

void TForm1::OpenPicture(const QString &fileName)
{
    // Decoded before anything is replaced: a file that cannot be read leaves the picture,
    // its view and its looks as they were.
    auto fresh = std::make_unique<TBitmap>();
    QStringList metadataWarnings;
    fresh->LoadFromFile(fileName, &metadataWarnings);
    Settings::SetValue(QStringLiteral("photoFolder"), QFileInfo(fileName).absolutePath());
    ++FJobToken;
    DiscardPreviews();
    m_photo.SetPicture(std::move(fresh));
    m_photoFile = QFileInfo(fileName).absoluteFilePath();
    // Shown through its own profile (or unconverted, with a word, when that cannot be used).
    const TBitmap &img = *m_photo.Picture();
    const QString colourProblem = m_view->Colours().SetPhoto(
        img.Metadata() ? img.Metadata()->IccProfile() : QByteArray(), fileName);
    m_view->Reset();
    ResetStrength();
    scaleAndShow();
    m_view->FInitialWidth = Image1->Width;
    m_view->FInitialHeight = Image1->Height;
    if (!colourProblem.isEmpty())
        ShowMessage(colourProblem);
    if (!metadataWarnings.isEmpty())
        ShowMessage(BitmapCodecs::MetadataWarning(fileName, metadataWarnings));
}

QString TForm1::SaveName(bool *toSrgb)
{
    TSaveDialog dialog;
    dialog.Title = QStringLiteral("Save Image As");
    dialog.Filter = QStringLiteral("PNG Image|*.png|JPEG Image|*.jpg");
    dialog.Choices = {ConvertToSrgbChoice}; // off unless chosen
    dialog.DefaultExt = QStringLiteral("png");
    dialog.FilterIndex = 1;
    if (!m_photoFile.isEmpty()) {
        // Beside the photo, named after it and the look, of its type: one Enter never
        // replaces the photo itself.
        const QFileInfo photo(m_photoFile);
        const bool jpeg = photo.suffix().compare(QLatin1String("png"), Qt::CaseInsensitive) != 0;
        const TLookId look = CurrentLook();
        const QString lookName =
            look == TLookId::Own ? m_ownLook.Name : QString::fromLatin1(LookOf(look).Name);
        dialog.FilterIndex = jpeg ? 2 : 1;
        dialog.InitialDir = photo.absolutePath();
        dialog.FileName = QStringLiteral("%1-%2.%3")
                              .arg(photo.completeBaseName(), lookName,
                                   jpeg ? QStringLiteral("jpg") : QStringLiteral("png"));
    }
    if (!dialog.Execute())
        return {};
    *toSrgb = dialog.Chosen.value(0);
    return dialog.FileName;
}

void TForm1::btnSaveClick(TObject *)
{
    m_state.Saving = true;
    UpdateControls();
    // The indicator stops on every way out, a failure included.
    struct Stop {
        TForm1 *form;
        ~Stop()
        {
            form->m_state.Saving = false;
            form->UpdateControls();
        }
    } stop{this};
    TThread::Synchronize([&] {
        bool toSrgb = false;
        const QString fileName = SaveName(&toSrgb);
        if (fileName.isEmpty())
            return;
        // Refused before the full-resolution work, with the types the program writes.
        if (!BitmapCodecs::CanEncode(fileName))
            throw Exception(
                QStringLiteral("Cannot save %1: the name must end in .png, .jpg or .jpeg")
                    .arg(QDir::toNativeSeparators(fileName)));
        // One pass on this thread (ApplyHaldCLUT for a lookup image), then the strength.
        TApplyOutcome outcome = TApplyOutcome::Applied;
        std::unique_ptr<TBitmap> tmp =
            m_photo.Render(LookDataOf(CurrentLook()), m_strength, &outcome);
        if (outcome == TApplyOutcome::MissingBitmap)
            ShowMessage(MissingBitmapsMessage);
        if (toSrgb)
            ConvertSavedToSrgb(*tmp, fileName);
        QStringList warnings;
        tmp->SaveToFile(fileName, &warnings);
        if (!warnings.isEmpty())
            ShowMessage(
                QStringLiteral("%1 is saved without part of its metadata: %2.")
                    .arg(QDir::toNativeSeparators(fileName), warnings.join(QStringLiteral("; "))));
    });
}

const QString TForm1::ConvertToSrgbChoice =
    QStringLiteral("Convert to sRGB (for the web, where many viewers ignore profiles)");

void TForm1::ConvertSavedToSrgb(TBitmap &picture, const QString &fileName)
{
    TPhotoMetadata metadata = picture.Metadata() ? *picture.Metadata() : TPhotoMetadata();
    QImage pixels = picture.Image();
    picture.SetImage(QImage()); // the only reference: converted in place
    QString problem;
    if (!ConvertToSrgb(pixels, metadata, &problem))
        ShowMessage(QStringLiteral("%1 is saved unconverted, with the photo's own profile: %2.")
                        .arg(QDir::toNativeSeparators(fileName), problem));
    picture.SetImage(std::move(pixels));
    picture.SetMetadata(std::make_shared<const TPhotoMetadata>(std::move(metadata)));
}
