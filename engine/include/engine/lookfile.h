#pragma once
// A look from a file: a Hald image of any level (8- or 16-bit PNG, ...) or a .cube file (3D
// or 1D). One loader for the window and lutlook-batch.

#include "core/bitmap.h"
#include "cubekernel.h"
#include "haldclut.h"

#include <QSize>

#include <memory>

struct TLookData {
    QString Name;                  // the .cube TITLE, or the file's name without extension
    QString Warning;               // said to the user, the look is applied all the same
    std::shared_ptr<TBitmap> Hald; // a Hald image, or
    std::shared_ptr<CubeKernel::Lattice> Cube; // a .cube look
    // The Hald image's lattice, made once (MakeLattice) where the look is put on many
    // pictures or bands; else each application makes its own.
    std::shared_ptr<const HaldKernel::Lattice> Lattice;
    bool IsLook() const { return Hald || Cube; }
};

// By content (a picture's signature means a Hald image) and extension (.cube). Throws
// Exception "Cannot load <file>: <reason>" (with the line for a malformed .cube).
TLookData LoadLookFile(const QString &fileName);
// A .cube table as a look, named by its title, else by `name`.
TLookData LookOfCube(TCubeFile table, const QString &name);
// Whether a name is a .cube file's.
bool IsCubeName(const QString &fileName);
// Whether a name may be a look's: a .cube, or a picture of a type that may hold a Hald image
// (the table of formats says which).
bool IsLookName(const QString &fileName);
// Whether a file is a look: a regular file that is a .cube, or a picture of a Hald image's
// size whose pixels are a lattice (a photo of that size is a photo). Reads the picture.
bool IsLookFile(const QString &fileName);
// Whether a picture of this size may be a Hald image: a square of level³ pixels a side, level
// 2 to 16 (its content decides, see IsLatticePicture).
bool IsHaldSize(QSize size);
// Whether a picture's pixels are a lookup lattice (a Hald image), not a photo that happens to
// have a Hald image's size: decided by content (see the definition).
bool IsLatticePicture(const QImage &image);

// The look over pixel data mapped for reading and writing, rows over the task pool.
void ApplyLookParallel(const TBitmapData &picture, const TLookData &look);
// The look over a whole picture in one pass on the calling thread (a Hald image through
// ApplyHaldCLUT); MissingBitmap when there is no look.
TApplyOutcome ApplyLook(TBitmap &picture, const TLookData &look);
