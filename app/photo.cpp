#include "app/photo.h"

#include "engine/pipeline.h"
#include "engine/strength.h"
#include "library/looktiles.h"
#include "view/viewgeometry.h"

void TPhoto::SetPicture(std::unique_ptr<TBitmap> picture)
{
    ForgetPreviews();
    img = std::move(picture);
}

void TPhoto::MakeWorkingCopy(float scale)
{
    smimg = std::make_unique<TBitmap>();
    smimg->SetSize(RoundPixels(double(img->Width()) * double(scale)),
                   RoundPixels(double(img->Height()) * double(scale)));
    TScopedScene scene(*smimg->Canvas());
    smimg->Canvas()->DrawBitmap(*img, TRectF{0, 0, float(img->Width()), float(img->Height())},
                                TRectF{0, 0, float(smimg->Width()), float(smimg->Height())}, 1,
                                false);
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
    copy->Assign(smimg.get());
    if (!TScopedMap(*copy, TMapAccess::ReadWrite))
        return false;
    // The job holds its copy and the look: another own look may replace this one meanwhile.
    m_jobs.Run<QImage>(
        [copy, look] {
            ApplyLookAt(*copy, look, FullStrength, TRows::Pool);
            return copy->Image();
        },
        std::move(done));
    return true;
}

void TPhoto::MakeThumbnails(const std::array<TLookData, LookCount> &looks, QSize size,
                            const TViewColours::Conversion &colours,
                            std::function<void(const Thumbnails &)> done)
{
    const std::int32_t token = ++m_thumbToken;
    if (!smimg || smimg->IsEmpty())
        return;
    const QImage small = LookTiles::SmallCopy(smimg->Image(), size);
    m_jobs.Run<Thumbnails>(
        [small, looks, colours] {
            Thumbnails out;
            for (std::size_t i = 0; i < out.size(); ++i) {
                if (i != 0 && !looks[i].IsLook())
                    continue; // an own row without a look shows nothing
                try {
                    out[i] = LookTiles::Tile(small, looks[i]); // original: the copy as it is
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

std::unique_ptr<TBitmap> TPhoto::Render(const TLookData &look, int strength,
                                        TApplyOutcome *outcome) const
{
    auto out = std::make_unique<TBitmap>();
    out->Assign(img.get());
    *outcome = ApplyLookAt(*out, look, strength, TRows::Caller);
    return out;
}
