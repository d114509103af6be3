// The main window stepping through the photo's folder: Page Down / Page Up (and Space /
// Backspace) open the next / previous photo, the next one read ahead meanwhile.

#include "app/Unit1.h"

#include "core/photofolder.h"

#include <QFileInfo>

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
