/*
 * Runs a look over a picture in place, on the task pool or on the calling thread, then mixes the
 * earlier pixels back in when the strength is below full.
 */
#include "engine/pipeline.h"

#include "engine/strength.h"

TApplyOutcome ApplyLookAt(TBitmap &picture, const TLookData &look, int strength, TRows rows)
{
    if (!look.IsLook())
        return TApplyOutcome::MissingBitmap;
    // Stays empty at full strength, where ApplyStrength returns before it maps either picture.
    TBitmap original;
    if (strength < FullStrength)
        original.Assign(&picture); // shared until the look writes the picture
    TApplyOutcome outcome = TApplyOutcome::Applied;
    if (rows == TRows::Pool) {
        TScopedMap pixels(picture, TMapAccess::ReadWrite);
        if (!pixels)
            return TApplyOutcome::NotMapped;
        ApplyLookParallel(pixels.Data(), look);
    } else {
        outcome = ApplyLook(picture, look);
    }
    if (outcome == TApplyOutcome::Applied)
        ApplyStrength(original, picture, strength);
    return outcome;
}
