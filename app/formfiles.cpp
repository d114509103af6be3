// The main window's files: opening a photo and saving it with its look.

#include "app/Unit1.h"

#include "app/cropframe.h"

#include "core/colourtransform.h"
#include "core/formats.h"
#include "core/photofolder.h"
#include "core/settings.h"
#include "ui/dialogs.h"

#include <QDir>
#include <QFileInfo>

// ---- files --------------------------------------------------------------------------------

void TForm1::btnChooseClick(TObject *)
{
    ++FJobToken;
    TOpenDialog dialog;
    dialog.Filter = Formats::OpenFilter();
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
    QStringList loadWarnings;
    bool reduced = false;
    std::unique_ptr<TBitmap> fresh;
    {
        // The indicator shows while the file is read (a failure included).
        m_state.Loading = true;
        UpdateControls();
        RepaintNow();
        struct Done {
            TForm1 *form;
            ~Done()
            {
                form->m_state.Loading = false;
                form->UpdateControls();
            }
        } done{this};
        fresh = TPhoto::Load(fileName, &loadWarnings, &reduced);
    }
    ShowPicture(fileName, std::move(fresh), loadWarnings, reduced);
    ReadAhead(PhotoFolder::Photos(QFileInfo(m_photoFile).absolutePath()), 1);
}

void TForm1::ShowPicture(const QString &fileName, std::unique_ptr<TBitmap> fresh,
                         const QStringList &loadWarnings, bool reduced)
{
    Settings::SetValue(QStringLiteral("photoFolder"), QFileInfo(fileName).absolutePath());
    ++FJobToken;
    DiscardPreviews();
    if (Cropping())
        m_cropFrame->hide(); // a crop of the photo before
    KeepEditNow();
    // Until its own recipe is given, the new photo's look is not a choice to remember.
    m_opening = true;
    struct Opened {
        bool &opening;
        ~Opened() { opening = false; }
    } opened{m_opening};
    m_photo.SetPicture(std::move(fresh));
    m_photoFile = QFileInfo(fileName).absoluteFilePath();
    // A RAW is shown from its half-size decode while the full one is made, the indicator
    // turning meanwhile.
    m_state.Loading = reduced;
    if (reduced)
        m_photo.CompletePicture(fileName, [this](const QString &error) {
            m_state.Loading = false;
            UpdateControls();
            if (!error.isEmpty())
                ShowMessage(error);
            else
                m_view->RequestDetail();
        });
    // Shown through its own profile (or unconverted, with a word, when that cannot be used).
    const TBitmap &img = *m_photo.Picture();
    const QString colourProblem = m_view->Colours().SetPhoto(
        img.Metadata() ? img.Metadata()->IccProfile() : QByteArray(), fileName);
    m_view->Reset();
    ResetStrength();
    scaleAndShow();
    m_view->FInitialWidth = Image1->Width;
    m_view->FInitialHeight = Image1->Height;
    RecallEdit();
    RecallVerdict();
    UpdateStrip();
    if (!colourProblem.isEmpty())
        ShowMessage(colourProblem);
    UpdateControls();
    if (!loadWarnings.isEmpty())
        ShowMessage(loadWarnings.join(QLatin1Char(' ')));
}

QString TForm1::SaveName(bool *toSrgb)
{
    TSaveDialog dialog;
    dialog.Title = QStringLiteral("Save Image As");
    dialog.Filter = Formats::SaveFilter();
    dialog.Choices = {ConvertToSrgbChoice}; // off unless chosen
    dialog.DefaultExt = QStringLiteral("png");
    dialog.FilterIndex = 1;
    if (!m_photoFile.isEmpty()) {
        // Beside the photo, named after it and the look, of its type where it is one the
        // program writes (else JPEG): one Enter never replaces the photo itself.
        const QFileInfo photo(m_photoFile);
        const QStringList types = Formats::SaveSuffixes();
        const TFormat *own = Formats::BySuffix(photo.fileName());
        qsizetype type = own && own->InSaveDialog ? types.indexOf(own->Suffixes[0]) : -1;
        if (type < 0)
            type = types.indexOf(QStringLiteral("jpg"));
        const TLookId look = CurrentLook();
        const QString lookName =
            look == TLookId::Own ? m_ownLook.Name : QString::fromLatin1(LookOf(look).Name);
        dialog.FilterIndex = int(type) + 1;
        dialog.InitialDir = photo.absolutePath();
        dialog.FileName =
            QStringLiteral("%1-%2.%3").arg(photo.completeBaseName(), lookName, types[type]);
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
                QStringLiteral("Cannot save %1: the name must end in %2")
                    .arg(QDir::toNativeSeparators(fileName), BitmapCodecs::WritableNames));
        // The dialog is gone and the indicator shows before the pass holds this thread.
        RepaintNow();
        // One pass on this thread (ApplyHaldCLUT for a lookup image), then the strength; at
        // 16 bits where the photo has them and the type keeps them.
        TApplyOutcome outcome = TApplyOutcome::Applied;
        std::unique_ptr<TBitmap> tmp = m_photo.Render(LookDataOf(CurrentLook()), m_strength,
                                                      &outcome, BitmapCodecs::KeepsDeep(fileName));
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
    const bool deep = picture.Image().isNull(); // a 16-bit render (see TPhoto::Render)
    QImage pixels = deep ? picture.Deep() : picture.Image();
    picture.SetImage(QImage()); // the only reference: converted in place
    QString problem;
    if (!ConvertToSrgb(pixels, metadata, &problem))
        ShowMessage(QStringLiteral("%1 is saved unconverted, with the photo's own profile: %2.")
                        .arg(QDir::toNativeSeparators(fileName), problem));
    if (deep)
        picture.SetDeep(std::move(pixels));
    else
        picture.SetImage(std::move(pixels));
    picture.SetMetadata(std::make_shared<const TPhotoMetadata>(std::move(metadata)));
}
