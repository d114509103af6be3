#pragma once
// A photo's rows read a band at a time, for work that never holds the whole picture: opened
// by its format's entry in the registry (Formats), where the file allows it.

#include "core/metadata.h"

#include <QStringList>

#include <functional>

// A photo's rows, a band at a time. Read throws Codecs::Failure.
class TRowSource
{
public:
    virtual ~TRowSource() = default;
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
// besides the bands; throws to refuse it.
using TRowAdmit = std::function<void(int w, int h, qint64 held)>;
