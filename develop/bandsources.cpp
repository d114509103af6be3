#include "bandsources.h"

#include "core/codecs.h"

#include <QFile>

namespace PhotoExport
{
std::unique_ptr<TSource> OpenSource(const QString &input, TFormatId output, const TAdmit &admit)
{
    QByteArray head;
    {
        QFile file(input);
        if (!file.open(QIODevice::ReadOnly))
            return nullptr; // the whole picture's way says why
        head = file.peek(65536);
    }
    const TFormat *format = Formats::ByContent(head.left(64), input);
    // A camera RAW (many are TIFF-structured) as the whole picture's way tells one: by its
    // name and container, or a DNG version in its first directory. A PPM of 8 bits, which
    // the table does not open, is read here too.
    if (format && format->Id == TFormatId::Tiff && Codecs::IsRaw(head, input))
        format = &Formats::Of(TFormatId::Raw);
    if (!format && Codecs::IsPpm8(head))
        format = &Formats::Of(TFormatId::Ppm);
    if (!format || !format->OpenRows)
        return nullptr;
    // Each at the depth it is written: a TIFF (8 or 16 bits) to a TIFF; the others' rows (of 8
    // bits: a RAW developed to them, a HEIF of more made so) to a JPEG or PPM. Told before
    // anything more of the file is read.
    if ((format->Id == TFormatId::Tiff) != (output == TFormatId::Tiff))
        return nullptr;
    return format->OpenRows(input, admit);
}
} // namespace PhotoExport
