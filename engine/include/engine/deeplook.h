#pragma once
// Looks on pictures of 16 bits per channel (QImage's RGBA64, straight colours), for saves that
// keep them. Each pixel's 16-bit colour is taken to its place in the lattice, the corners are
// blended in double precision, and the result is rounded once, to 16 bits: a .cube look
// through the file's own table (as TCubeFile::Evaluate), a Hald image through its 8-bit
// lattice values (v × 257). Translucent pixels are looked up by their colour and keep their
// alpha; fully transparent ones stay as they are. Then the strength, per channel
// round(original + (look − original) × percent / 100).

#include "engine/lookfile.h"

#include <QImage>

// picture := look(picture) at strength percent, rows over the task pool. MissingBitmap when
// there is no look (the picture is left as it was).
TApplyOutcome ApplyLookDeep(QImage &picture, const TLookData &look, int strength);
