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

// A file written a band of rows at a time, to the parts it is handed on in (a file never whole
// in memory, or a type whose encoder holds only its own output).
class TRowSink
{
public:
    virtual ~TRowSink() = default;
    // The next `count` rows (opaque premultiplied ARGB32, or RGBA64 for a Deep file),
    // `stride` bytes apart. Throws Codecs::Failure.
    virtual void Write(const uchar *rows, qsizetype stride, int count) = 0;
    // After the last row: the rest of the file, with its metadata. Throws Codecs::Failure.
    virtual void Finish() = 0;
    // A picture held whole may be handed over in parts instead, side by side: the rows of each
    // part but the last, or 0 where rows go only in order. Asked once, before any part.
    virtual int PartRows() { return 0; }
    // Part `part` (its first row at `rows`), from any thread, each part once; then Finish.
    // Throws Codecs::Failure.
    virtual void WritePart(int part, const uchar *rows, qsizetype stride)
    {
        (void)part, (void)rows, (void)stride;
    }
};

// What a file written in bands is to be.
struct TRowSinkOptions {
    int Width = 0, Height = 0;
    bool Deep = false; // rows of RGBA64, written at 16 bits
    int Quality = 90;
    bool FullChroma = false;
    QByteArray IccProfile;
    const TPhotoMetadata *Metadata = nullptr; // written in (null: none)
    QStringList *Warnings = nullptr;          // what of it could not be
};
