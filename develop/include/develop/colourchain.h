#pragma once
// A recipe's colour (its adjustments, the look, the strength) as one function, made once per
// change and then applied at the cost of one lookup a pixel, however many adjustments are set.
//
// With no adjustment the look goes through the engine as it always has (the same bytes).
// Otherwise the per-channel part of the adjustments becomes each channel's place in a lattice
// (the lookup tables that say, for each 8-bit value, between which lattice points it falls and
// how far), and the lattice holds the rest: the look at those places, moved back towards the
// adjusted colour by the strength, and vibrance and saturation before it where they are set.
// The lattice is the look's own where it can be (a Hald image's, a .cube file's), so a recipe
// of per-channel adjustments and a look is applied as exactly as the look alone.
//
// Vibrance and saturation (in linear light far too steep near black to be held by a lattice)
// are worked in float, between the curves and the look's lattice. Either way each 8-bit colour
// is worked out once, the first time a picture holds it, and then read back (TColourTable): a
// photo's pixel is a lookup in the colours met so far.
//
// Pictures of 16 bits are adjusted in double precision and then given the look at 16 bits.

#include "develop/adjustments.h"
#include "develop/recipe.h"

#include "core/bitmap.h"
#include "engine/cubekernel.h"
#include "engine/lookfile.h"
#include "engine/pipeline.h"

#include <QImage>

#include <atomic>
#include <functional>
#include <future>
#include <memory>

class TColourChain
{
public:
    TColourChain(const TRecipe &recipe, TLookData look);
    // The same with a look still to be loaded: `load` runs on a thread of its own from now on,
    // and the first use of the chain waits for it (so that a photo is opened meanwhile). What
    // `load` throws, that use throws.
    TColourChain(const TRecipe &recipe, std::function<TLookData()> load);

    // picture := the colour of the recipe, rows over the pool or on the calling thread.
    // MissingBitmap when there is nothing to do (no look and no adjustment).
    TApplyOutcome Apply(TBitmap &picture, TRows rows) const;
    // Parts of a picture of this many pixels are to come, each applied apart (a photo written
    // in bands): the colours met are kept for all of them from the first.
    void Expect(std::size_t pixels) const { m_expected.fetch_add(pixels); }
    // The same on a 16-bit picture (RGBA64, straight colours).
    TApplyOutcome ApplyDeep(QImage &picture) const;
    // The same on an 8-bit QImage (RGB32 / ARGB32, premultiplied or not).
    TApplyOutcome Apply(QImage &picture, TRows rows) const;
    // The same on one part of a photo in bands: with adjustments on this thread whatever `rows`
    // says (the band writer's other stages keep the processors busy, and the colours met stay
    // in one processor's cache; split over the pool, each processor held them all, and a
    // photo's colour edit took a twentieth longer).
    TApplyOutcome ApplyPart(QImage &part, TRows rows) const
    {
        return Apply(part, m_adjusts ? TRows::Caller : rows);
    }

    // The colour of an encoded colour (0…1 a channel) in double precision: the reference.
    Adjust::TColour Evaluate(const Adjust::TColour &colour) const;

private:
    TRecipe m_recipe;
    bool m_adjusts = false;
    Adjust::TCurves m_curves;
    // What the look and the recipe make together: the look (with its lattice made), and with
    // per-channel adjustments the one lattice for 8 bits, or with vibrance or saturation the
    // curves, the look's lattice and what they need; with adjustments, the colours met.
    struct Made;
    static std::shared_ptr<const Made> Make(const TRecipe &recipe, TLookData look);
    std::shared_future<std::shared_ptr<const Made>> m_made;
    mutable std::atomic<std::size_t> m_expected{0}; // told by Expect, not yet passed on
    const Made &made() const { return *m_made.get(); }
    // The results of a run of opaque colours, in place.
    static void Work(const Made &made, TAlphaColor *colours, std::size_t count);
};
