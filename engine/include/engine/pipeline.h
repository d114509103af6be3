#pragma once
// The one way a look is put on a picture, for every caller (the window's save, preview,
// detail and thumbnails; the batch tool): the look, then its strength blended against the
// picture as it was.

#include "engine/lookfile.h"

// Where the rows are worked: spread over the task pool, or in one pass on the calling thread
// (a Hald image through ApplyHaldCLUT).
enum class TRows { Pool, Caller };

// picture := look(picture) at strength percent (0 to 100). MissingBitmap when there is no
// look (the picture is left as it was), NotMapped when the picture has no pixels. With
// TRows::Pool the rows' failures arrive as one EAggregateException.
TApplyOutcome ApplyLookAt(TBitmap &picture, const TLookData &look, int strength, TRows rows);
