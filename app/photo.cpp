/*
 * Carries one photo from its file to what is shown and saved. MakeWorkingCopy scales the picture
 * down into the copy as shot, and Develop derives from that, in order, the lens-corrected, the
 * shaped and the finished copy; a change of edit runs Develop again and drops the previews.
 * Previews and thumbnails start from LookSource on copies of their own, so pool jobs do not read
 * the members that the UI thread replaces. Render goes back to the full picture instead.
 * SetPicture comes first, then MakeWorkingCopy, which reads the picture's size.
 */
#include "app/photo.h"

#include "develop/colourchain.h"
#include "develop/geometry.h"
#include "develop/operation.h"
#include "develop/render.h"
#include "engine/deeplook.h"
#include "engine/pipeline.h"
#include "engine/strength.h"
#include "library/looktiles.h"
#include "view/viewgeometry.h"

#include <condition_variable>
#include <mutex>

namespace
{
// The operations on the finished picture (a vignette...), on a copy made at `scale` of the
// full-resolution photo's pixels; none while a crop is chosen (the whole picture shown is not
// the one they finish).
void finish(TBitmap &picture, const TRecipe &edit, double scale, bool whole)
{
    if (whole || !edit.HasSpatial() || picture.IsEmpty())
        return;
    QImage pixels = picture.Image();
    Operations::ApplySpatial(edit, pixels, scale);
    picture.SetImage(std::move(pixels));
}
} // namespace

// Shared by the decoding job and the photo, so it outlives a photo that has moved on to another
// picture. Mutex guards the other members; Finished is set last, with Picture null when Error
// tells of a failure.
struct TPhoto::FullDecode {
    std::mutex Mutex;
    std::condition_variable Done;
    bool Finished = false;
    std::unique_ptr<TBitmap> Picture;
    QString Error;
};

std::unique_ptr<TBitmap> TPhoto::Load(const QString &fileName, QStringList *warnings, bool *reduced)
{
    auto picture = std::make_unique<TBitmap>();
    *reduced = picture->LoadFromFile(fileName, warnings, BitmapCodecs::TDetail::Quick);
    return picture;
}

void TPhoto::SetPicture(std::unique_ptr<TBitmap> picture)
{
    // The working copies stay those of the picture before until MakeWorkingCopy runs.
    ForgetPreviews();
    m_full.reset(); // a decode still running for the picture before is not taken
    img = std::move(picture);
    // The lens is remembered by model name alone, so the answer for one photo would otherwise be
    // given for the next.
    m_lens = {};
    m_correctedBase = QImage();
    m_correctedFor = nullptr;
    m_edit = TRecipe();
    m_look = TRecipe();
    m_whole = false;
}

TRecipe TPhoto::Recipe() const
{
    return m_edit.With(m_look, {true, false, false});
}

void TPhoto::SetLook(const TRecipe &look)
{
    // Starts from a default recipe so that edit values in the given one are not stored with the
    // look.
    m_look = TRecipe().With(look, {true, false, false});
}

void TPhoto::SetEdit(const TRecipe &edit)
{
    // The look is put on by the view and the save, at its strength: not part of the edit.
    m_edit = edit.With(TRecipe(), {true, false, false});
    ForgetPreviews();
    // Before the first working copy the edit is only kept; MakeWorkingCopy ends in Develop, which
    // applies it.
    if (m_base)
        Develop();
}

void TPhoto::SetWhole(bool whole)
{
    if (whole == m_whole)
        return;
    m_whole = whole;
    ForgetPreviews();
    if (m_base)
        Develop();
}

std::shared_ptr<const Lens::TProfile> TPhoto::LensOf(const QString &lensModel, QString *why) const
{
    // One answer is kept, for the model last asked. Asked makes a failed search count as an answer
    // too, so it is not repeated at each Develop.
    if (!m_lens.Asked || m_lens.Model != lensModel) {
        m_lens.Asked = true;
        m_lens.Model = lensModel;
        m_lens.Why.clear();
        m_lens.Found =
            img && img->Metadata() ? Lens::Find(*img->Metadata(), lensModel, &m_lens.Why) : nullptr;
        if (!m_lens.Found && m_lens.Why.isEmpty())
            m_lens.Why = QStringLiteral("the photo has no EXIF");
    }
    if (why)
        *why = m_lens.Why;
    return m_lens.Found;
}

void TPhoto::Develop()
{
    // Taken from the actual widths, as the picture may have been replaced by its full decode since
    // the copy was made: a copy 1500 wide gives 0.5 against a reduced picture of 3000, and 0.25
    // against the full 6000.
    const double scale = img && img->Width() > 0 ? double(m_base->Width()) / img->Width() : 1;
    auto shaped = std::make_unique<TBitmap>();
    // The working copy corrected for its lens first (kept while the lens stays the same).
    QImage base = m_base->Image();
    if (const auto lens = m_edit.CorrectsLens() ? LensOf(m_edit.LensModel) : nullptr) {
        // Correction depends only on the copy as shot and the lens, so changes of colour or crop
        // reuse it.
        if (m_correctedFor != lens.get() || m_correctedBase.isNull()) {
            m_correctedBase = Lens::Correct(base, *lens);
            m_correctedFor = lens.get();
        }
        base = m_correctedBase;
    }
    if (m_edit.ChangesGeometry() || m_whole)
        shaped->SetImage(Geometry::Apply(base, m_edit, scale, m_whole));
    else
        shaped->Assign(m_base.get());
    auto developed = std::make_unique<TBitmap>();
    // A second copy, because the shaped one must keep its colours as shot for the neutral picker
    // and for LookSource.
    developed->Assign(shaped.get());
    if (m_edit.AdjustsColour())
        TColourChain(m_edit, TLookData()).Apply(*developed, TRows::Pool);
    finish(*developed, m_edit, scale, m_whole);
    // The members are replaced only here, after the steps that can throw, so a failure leaves the
    // earlier shaped and finished copies in place.
    m_scale = scale;
    m_shaped = std::move(shaped);
    smimg = std::move(developed);
}

const TBitmap *TPhoto::LookSource() const
{
    // The finished copy already holds the edit's colour. Callers apply edit and look together, so
    // giving them that copy for an edited photo would put the edit on twice.
    return Edited() && m_shaped ? m_shaped.get() : smimg.get();
}

std::unique_ptr<TBitmap> TPhoto::PreviewNow(const TLookData &look) const
{
    auto preview = std::make_unique<TBitmap>();
    preview->Assign(LookSource());
    TColourChain(m_edit, look).Apply(*preview, TRows::Pool);
    // The shaped copy has no spatial operations yet; they go on after the colour, as in Develop.
    finish(*preview, m_edit, m_scale, m_whole);
    return preview;
}

void TPhoto::CompletePicture(const QString &fileName, std::function<void(const QString &)> ready)
{
    auto state = std::make_shared<FullDecode>();
    // The pointer also identifies this decode: the continuation compares it with m_full to learn
    // whether its result is still wanted.
    m_full = state;
    m_jobs.Run<int>(
        [state, fileName] {
            auto picture = std::make_unique<TBitmap>();
            QString error;
            try {
                picture->LoadFromFile(fileName);
            } catch (const std::exception &e) {
                error = TJobs::Message(e);
                picture.reset(); // the reduced picture stays
            }
            std::lock_guard<std::mutex> lock(state->Mutex);
            state->Picture = std::move(picture);
            state->Error = error;
            // Set after a failed read as well, or AdoptFull would wait without end.
            state->Finished = true;
            state->Done.notify_all();
            return 0;
        },
        [this, state, ready = std::move(ready)](TJobResult<int>) {
            // SetPicture has let this decode go, or Render has already adopted it.
            if (state != m_full)
                return;
            const QString error = AdoptFull();
            if (ready)
                ready(error);
        });
}

QString TPhoto::AdoptFull()
{
    std::unique_lock<std::mutex> lock(m_full->Mutex);
    // Blocks the calling thread until the pool job has finished. It does not depend on the
    // continuation, which is queued to the UI thread and could not run while that thread waits
    // here.
    m_full->Done.wait(lock, [this] { return m_full->Finished; });
    std::unique_ptr<TBitmap> picture = std::move(m_full->Picture);
    const QString error = m_full->Error;
    // Unlocked before the reset, which may destroy the mutex with the state.
    lock.unlock();
    m_full.reset();
    // Null after a failed decode: the reduced picture is kept.
    if (picture)
        img = std::move(picture);
    return error;
}

void TPhoto::MakeWorkingCopy(float scale)
{
    // Emptied so that Develop corrects the new copy even when the lens is the same.
    m_correctedBase = QImage(); // of the copy before
    m_base = std::make_unique<TBitmap>();
    m_base->SetSize(RoundPixels(double(img->Width()) * double(scale)),
                    RoundPixels(double(img->Height()) * double(scale)));
    {
        TScopedScene scene(*m_base->Canvas());
        m_base->Canvas()->DrawBitmap(*img, TRectF{0, 0, float(img->Width()), float(img->Height())},
                                     TRectF{0, 0, float(m_base->Width()), float(m_base->Height())},
                                     1, false);
    }
    Develop();
}

void TPhoto::SetPreview(TLookId look, std::unique_ptr<TBitmap> preview)
{
    m_previews[std::size_t(look)] = std::move(preview);
}

void TPhoto::ForgetPreviews()
{
    for (auto &preview : m_previews)
        preview.reset();
}

bool TPhoto::MakePreview(const TLookData &look, std::function<void(TJobResult<QImage>)> done)
{
    auto copy = std::make_shared<TBitmap>();
    copy->Assign(LookSource());
    // Mapped only to test that it can be; the temporary releases the mapping before the job
    // starts.
    if (!TScopedMap(*copy, TMapAccess::ReadWrite))
        return false;
    // The job holds its copy, the edit and the look: another own look may replace this one
    // meanwhile.
    m_jobs.Run<QImage>(
        [copy, look, edit = m_edit, scale = m_scale, whole = m_whole] {
            TColourChain(edit, look).Apply(*copy, TRows::Pool);
            finish(*copy, edit, scale, whole);
            return copy->Image();
        },
        std::move(done));
    return true;
}

void TPhoto::MakeThumbnails(const std::array<TLookData, LookCount> &looks, QSize size,
                            const TViewColours::Conversion &colours,
                            std::function<void(const Thumbnails &)> done)
{
    // Raised before the check below, so an earlier request goes unanswered even when this one has
    // nothing to draw.
    const std::int32_t token = ++m_thumbToken;
    if (!smimg || smimg->IsEmpty())
        return;
    // An edited photo's: its shaped copy through the edit's colour and each look as one.
    const bool edited = Edited() && m_shaped;
    const QImage small = LookTiles::SmallCopy(LookSource()->Image(), size);
    // Spatial operations need the tile's own scale: a working copy at 0.25, 1500 wide, shrunk to
    // 150 gives 0.25 · 150 / 1500 = 0.025.
    const double scale =
        LookSource()->Width() > 0 ? m_scale * small.width() / LookSource()->Width() : m_scale;
    m_jobs.Run<Thumbnails>(
        [small, looks, colours, edited, edit = m_edit, scale, whole = m_whole] {
            Thumbnails out;
            for (std::size_t i = 0; i < out.size(); ++i) {
                if (i != 0 && !looks[i].IsLook())
                    continue; // an own row without a look shows nothing
                try {
                    if (edited) {
                        TBitmap tile;
                        tile.SetImage(small);
                        TColourChain(edit, looks[i]).Apply(tile, TRows::Caller);
                        finish(tile, edit, scale, whole);
                        out[i] = tile.Image();
                    } else {
                        out[i] = LookTiles::Tile(small, looks[i]); // original: the copy as it is
                    }
                } catch (const std::exception &) {
                    continue; // that row shows no thumbnail; the look's own preview says why
                }
                TViewColours::Convert(out[i], colours);
            }
            return out;
        },
        [this, token, done = std::move(done)](TJobResult<Thumbnails> result) {
            if (token == m_thumbToken && !result.Failed)
                done(result.Value);
        });
}

std::unique_ptr<TBitmap> TPhoto::Render(const TLookData &look, int strength, TApplyOutcome *outcome,
                                        bool deep)
{
    // A save must not be made from the reduced picture while the full one is on its way.
    if (m_full) {
        const QString error = AdoptFull();
        if (!error.isEmpty())
            throw Exception(error);
    }
    auto out = std::make_unique<TBitmap>();
    if (Edited()) {
        // The stored edit has its strength at the default, so the one asked for goes into a copy.
        TRecipe recipe = m_edit;
        recipe.Strength = strength;
        const TColourChain colour(recipe, look);
        // Without 16-bit pixels in the picture, a deep request falls back to the 8-bit path.
        const bool wide = deep && !img->Deep().isNull();
        TApplyOutcome applied = TApplyOutcome::Applied;
        // Beyond the look's own serial pass: the edit's render spreads its rows over the pool.
        const auto lens = recipe.CorrectsLens() ? LensOf(recipe.LensModel) : nullptr;
        // The scale is 1 because these are the photo's own pixels; the lens is null when the edit
        // corrects none or none was found.
        QImage pixels = Develop::Render(wide ? img->Deep() : img->Image(), recipe, colour,
                                        TRows::Pool, 1, &applied, lens.get());
        // The edit alone is a change worth saving: no look is not a missing one.
        *outcome = applied == TApplyOutcome::NotMapped ? applied : TApplyOutcome::Applied;
        if (wide)
            out->SetDeep(std::move(pixels));
        else
            out->SetImage(std::move(pixels));
        out->SetMetadata(img->Metadata());
        return out;
    }
    if (deep && !img->Deep().isNull()) {
        // QImage copies on write, so the picture keeps its own pixels when the look changes these.
        QImage pixels = img->Deep();
        *outcome = ApplyLookDeep(pixels, look, strength);
        out->SetDeep(std::move(pixels));
        out->SetMetadata(img->Metadata());
        return out;
    }
    // The look is applied to the copy, leaving the picture ready for the next render.
    out->Assign(img.get());
    *outcome = ApplyLookAt(*out, look, strength, TRows::Caller);
    return out;
}
