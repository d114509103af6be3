#pragma once
// Where a photo's rows come from when it is written in bands: its file read a band at a time
// (JPEG, PPM, TIFF), or a picture a library decodes whole (camera RAW, HEIF) made into our rows
// a band at a time.

#include "core/formats.h"
#include "core/metadata.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace PhotoExport
{
// A photo's rows, a band at a time. Read throws Codecs::Failure.
class TSource
{
public:
    virtual ~TSource() = default;
    // The next `count` rows as opaque premultiplied pixels (RGBA64 when Deep), `stride` bytes
    // apart; after the last, the file's end is checked.
    virtual void Read(uchar *rows, qsizetype stride, int count) = 0;
    int Width = 0, Height = 0;
    bool Deep = false;      // rows of RGBA64
    bool FallsBack = false; // a failure is told by the whole picture's way, which reads again
    bool Upright = false;   // turned as the camera was held, whatever the metadata says
    TPhotoMetadata Metadata;
    QStringList MetadataWarnings;
};

// Called with a picture's size before its pixels are read, with what its reader holds whole
// besides the bands.
using TAdmit = std::function<void(int w, int h, qint64 held)>;

// The photo's rows from its file for an output of that type, or null where the whole
// picture's way must read it (another type or pairing, an odd PPM or TIFF, a JPEG that needs
// the whole picture, a HEIF with alpha). A RAW or HEIF is decoded here. Throws Codecs::Failure.
std::unique_ptr<TSource> OpenSource(const QString &input, TFormatId output, const TAdmit &admit);
} // namespace PhotoExport
