// The main window's culling: the shown photo's verdict (its stars, a reject, a colour label)
// set by keys (Ctrl+0…5 the stars, Ctrl+6…9 a label, X rejects, U takes it back: the digits
// alone choose looks here), shown in the view's top left corner and kept in the photo's XMP
// sidecar. The strip sets the verdicts of the photos selected in it the same way.

#include "app/Unit1.h"

#include "app/cullkeys.h"
#include "app/photostrip.h"
#include "ui/dialogs.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>

void TForm1::BuildCulling()
{
    lblVerdict = new TLabel(this);
    m_owned.emplace_back(lblVerdict);
    lblVerdict->Name = QStringLiteral("lblVerdict");
    lblVerdict->SetParent(layImage);
    lblVerdict->SetBounds(8, 8, 180, 26);
    lblVerdict->Hint = QStringLiteral("This photo's stars (Ctrl+0 to Ctrl+5), reject (X, U takes "
                                      "it back) and label (Ctrl+6 to Ctrl+9), kept beside it");
    if (auto *label = qobject_cast<QLabel *>(lblVerdict->Widget())) {
        label->setTextFormat(Qt::RichText);
        label->setAutoFillBackground(false);
        label->setStyleSheet(QStringLiteral("QLabel { background: rgba(0, 0, 0, 150); color: "
                                            "white; border-radius: 4px; padding: 2px 6px; "
                                            "font-size: 15px; }"));
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    lblVerdict->Visible = false;
    for (int key = Qt::Key_0; key <= Qt::Key_9; ++key)
        AddShortcut(QStringLiteral("Ctrl+%1").arg(QChar(key)), [this, key] { CullKey(key); });
}

bool TForm1::CullKey(int key)
{
    if (m_photoFile.isEmpty())
        return false;
    const std::optional<Culling::TVerdict> verdict = CullKeys::Apply(m_verdict, key);
    if (!verdict)
        return false;
    SetVerdictOf(m_photoFile, *verdict);
    return true;
}

void TForm1::RecallVerdict()
{
    m_verdict = m_photoFile.isEmpty() ? Culling::TVerdict() : Culling::Of(m_photoFile);
    ShowVerdict();
}

void TForm1::SetVerdictOf(const QString &photo, const Culling::TVerdict &verdict)
{
    QString why;
    if (!Culling::Keep(photo, verdict, &why))
        NoteKeptAside(photo, why);
    if (photo == m_photoFile) {
        m_verdict = verdict;
        ShowVerdict();
    }
    if (Strip())
        Strip()->SetVerdict(photo, verdict);
}

void TForm1::ShowVerdict()
{
    QString text = CullKeys::Stars(m_verdict).toHtmlEscaped();
    if (!m_verdict.Label.isEmpty()) {
        const QColor colour = CullKeys::LabelColour(m_verdict.Label);
        text += QStringLiteral("%1<span style=\"color:%2\">●</span> %3")
                    .arg(text.isEmpty() ? QString() : QStringLiteral("&nbsp;&nbsp;"),
                         colour.isValid() ? colour.name() : QStringLiteral("#cccccc"),
                         m_verdict.Label.toHtmlEscaped());
    }
    lblVerdict->Text = text;
    lblVerdict->Visible = !text.isEmpty();
    if (QWidget *label = lblVerdict->Widget()) {
        label->adjustSize();
        label->raise();
    }
}

void TForm1::NoteKeptAside(const QString &photo, const QString &why)
{
    // Once for each folder: every photo of it is kept the same way (and not as the window
    // goes).
    const QString folder = QFileInfo(photo).absolutePath();
    if (m_keptAside.contains(folder) || !Widget()->isVisible())
        return;
    m_keptAside.insert(folder);
    ShowMessage(QStringLiteral("The edits and ratings of the photos in %1 are kept in this "
                               "program's own folder, not beside them: %2")
                    .arg(QDir::toNativeSeparators(folder), why));
}
