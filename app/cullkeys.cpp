/*
 * Maps keys to changes of a photo's verdict (stars, colour label, rejection) and gives the text
 * and colour that show it. The functions keep no state: Apply works on a copy and returns it.
 */
#include "app/cullkeys.h"

#include <Qt>

namespace CullKeys
{
// Returns nothing for a key that means no verdict, so the caller can use it otherwise.
std::optional<Culling::TVerdict> Apply(const Culling::TVerdict &verdict, int key)
{
    Culling::TVerdict out = verdict;
    if (key >= Qt::Key_0 && key <= Qt::Key_5) {
        out.Rating = key - Qt::Key_0;
    } else if (key >= Qt::Key_6 && key <= Qt::Key_9) {
        const QString label = Culling::Labels()[key - Qt::Key_6];
        // The same label again takes it off.
        out.Label = verdict.Label.compare(label, Qt::CaseInsensitive) == 0 ? QString() : label;
    } else if (key == Qt::Key_X) {
        out.Rating = -1;
    } else if (key == Qt::Key_U) {
        // Stars already given stay.
        if (verdict.Rejected())
            out.Rating = 0;
    } else {
        return std::nullopt;
    }
    return out;
}

QString Stars(const Culling::TVerdict &verdict)
{
    if (verdict.Rejected())
        return QStringLiteral("✕ Rejected");
    if (verdict.Rating <= 0)
        return {};
    // Rating 3 gives ★★★☆☆.
    return QString(verdict.Rating, QChar(0x2605)) + QString(5 - verdict.Rating, QChar(0x2606));
}

QColor LabelColour(const QString &label)
{
    // In the order of Culling::Labels().
    static const QColor colours[] = {QColor(0xe0, 0x3c, 0x31), QColor(0xf2, 0xc4, 0x0f),
                                     QColor(0x3c, 0xb0, 0x43), QColor(0x2f, 0x7b, 0xe0),
                                     QColor(0x9b, 0x4f, 0xd0)};
    for (qsizetype i = 0; i < Culling::Labels().size(); ++i)
        if (Culling::Labels()[i].compare(label, Qt::CaseInsensitive) == 0)
            return colours[i];
    return {};
}
} // namespace CullKeys
