// The main window's files: opening a photo and saving it with its look.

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
    img = std::move(fresh);
    // Shown through its own profile (or unconverted, with a word, when that cannot be used).
    const QString colourProblem = m_viewColours.SetPhoto(
        img->Metadata() ? img->Metadata()->IccProfile() : QByteArray(), fileName);
    FLastTouch = TPointF(0, 0);
    FLastDistance = 0;
    FCurrentScale = 1;
    FCurrentOffsetX = 0;
    FCurrentOffsetY = 0;
    FRotationAngle = 0;
    ResetStrength();
    scaleAndShow();
    FInitialWidth = Image1->Width;
    FInitialHeight = Image1->Height;
    if (!colourProblem.isEmpty())
        ShowMessage(colourProblem);
    if (!metadataWarnings.isEmpty())
        ShowMessage(BitmapCodecs::MetadataWarning(fileName, metadataWarnings));
}

void TForm1::btnSaveClick(TObject *)
{
    hald_clut = GetCurrentLUT();
    auto tmp = std::make_unique<TBitmap>();
    tmp->Assign(img.get());
    m_saving = true;
    UpdateControls();
    // The indicator stops on every way out, a failure included.
    struct Stop {
        TForm1 *form;
        ~Stop()
        {
            form->m_saving = false;
            form->UpdateControls();
        }
    } stop{this};
    TThread::Synchronize([&] {
        TSaveDialog dialog;
        dialog.Title = QStringLiteral("Save Image As");
        dialog.Filter = QStringLiteral("PNG Image|*.png|JPEG Image|*.jpg");
        dialog.Choices = {ConvertToSrgbChoice}; // off unless chosen
        dialog.DefaultExt = QStringLiteral("png");
        dialog.FilterIndex = 1;
        if (dialog.Execute()) {
            // Refused before the full-resolution work, with the types this dialog offers.
            if (!BitmapCodecs::CanEncode(dialog.FileName))
                throw Exception(QStringLiteral("Cannot save %1: the name must end in .png or .jpg")
                                    .arg(QDir::toNativeSeparators(dialog.FileName)));
            // One pass on this thread: ApplyHaldCLUT with hald_clut for a lookup image.
            if (ApplyLook(*tmp, LookDataOf(CurrentLook())) == TApplyOutcome::MissingBitmap)
                ShowMessage(MissingBitmapsMessage);
            ApplyStrength(*img, *tmp, m_strength);
            if (dialog.Chosen.value(0))
                ConvertSavedToSrgb(*tmp, dialog.FileName);
            QStringList warnings;
            tmp->SaveToFile(dialog.FileName, &warnings);
            if (!warnings.isEmpty())
                ShowMessage(QStringLiteral("%1 is saved without part of its metadata: %2.")
                                .arg(QDir::toNativeSeparators(dialog.FileName),
                                     warnings.join(QStringLiteral("; "))));
        }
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
