#pragma once
// The photo being worked on: the full-resolution picture with its metadata (img), the working
// copy the view, the previews and the thumbnails are made from (smimg, twice the view's
// fitting size), a preview per look, and the background jobs that make them. It knows
// nothing of the window: what a job makes goes to the continuation its caller gives.

#include "app/jobs.h"
#include "app/viewcolours.h"

#include "core/bitmap.h"
#include "develop/lens.h"
#include "develop/recipe.h"
#include "engine/lookfile.h"
#include "engine/looks.h"

#include <array>
#include <functional>
#include <memory>

class TPhoto
{
public:
    static constexpr std::size_t LookCount = 6; // original, the four looks, the own look

    // Reads a photo file into a new picture with its metadata; a RAW at half size, for a
    // quick first view (*reduced is then true: see CompletePicture). Throws Exception.
    static std::unique_ptr<TBitmap> Load(const QString &fileName, QStringList *warnings,
                                         bool *reduced);
    // The picture from now on (the sample at start, then each photo opened); the previews of
    // the one before are forgotten.
    void SetPicture(std::unique_ptr<TBitmap> picture);
    // For a picture loaded reduced: the file decoded in full on the pool, replacing the
    // picture when done (the working copy and previews stay); then `ready` runs on the UI
    // thread, with the failure's message if there was one. Render waits for it.
    void CompletePicture(const QString &fileName, std::function<void(const QString &)> ready);
    // Whether the full picture of a reduced one is still being decoded.
    bool Completing() const { return m_full != nullptr; }
    TBitmap *Picture() const { return img.get(); }
    // Makes the working copy at `scale` of the picture's size, with the edit. Throws on
    // failure.
    void MakeWorkingCopy(float scale);
    // The working copy with the edit (turned, cropped, its colours adjusted; not the look).
    TBitmap *WorkingCopy() const { return smimg.get(); }

    // The photo's whole recipe: its edit (geometry and colour adjustments) and its look with
    // the look's strength. A new picture starts as shot, with no look. What is saved, exported,
    // copied and remembered for the photo is this.
    TRecipe Recipe() const;
    // The edit alone (the look and strength at their defaults: the working copy and previews
    // are made from it, the look put on by the view). Setting it makes the working copy again
    // and forgets the previews; the look is kept.
    const TRecipe &Edit() const { return m_edit; }
    void SetEdit(const TRecipe &edit);
    // The recipe's look and strength (those parts of `look`); the edit is kept.
    void SetLook(const TRecipe &look);
    // Whether anything of the edit differs from as shot.
    bool Edited() const { return m_edit.Edits(); }
    // While a crop is chosen the working copy is the whole turned and straightened picture,
    // uncropped, its colours adjusted.
    void SetWhole(bool whole);
    bool Whole() const { return m_whole; }
    // The working copy turned, straightened and cropped, its colours as shot (what a neutral
    // colour is picked from).
    const TBitmap *Shaped() const { return m_shaped.get(); }
    // The look's preview made at once on the calling thread (rows over the pool), as
    // MakePreview makes it.
    std::unique_ptr<TBitmap> PreviewNow(const TLookData &look) const;
    // Replaces the working copy as it is (tests make situations with it).
    std::unique_ptr<TBitmap> &WorkingCopySlot() { return smimg; }
    std::unique_ptr<TBitmap> &PictureSlot() { return img; }

    // The look's preview (the working copy through it), or null.
    TBitmap *Preview(TLookId look) const { return m_previews[std::size_t(look)].get(); }
    void SetPreview(TLookId look, std::unique_ptr<TBitmap> preview);
    void ForgetPreview(TLookId look) { m_previews[std::size_t(look)].reset(); }
    void ForgetPreviews();

    // Starts the look's preview on the pool from a copy of the working copy (the edit's colour
    // and the look as one function on the shaped copy); done hears the
    // picture or the failure on the UI thread. False, with nothing started, when the copy
    // cannot be mapped (there is no working copy with pixels).
    bool MakePreview(const TLookData &look, std::function<void(TJobResult<QImage>)> done);

    // Small pictures of the working copy through each look (none where a look is empty), at
    // most `size` device pixels, in the screen's colours; the latest request only is answered.
    using Thumbnails = std::array<QImage, LookCount>;
    void MakeThumbnails(const std::array<TLookData, LookCount> &looks, QSize size,
                        const TViewColours::Conversion &colours,
                        std::function<void(const Thumbnails &)> done);

    // The full-resolution picture with the edit, through the look at the strength, with the
    // picture's metadata, made on the calling thread (lookup images through ApplyHaldCLUT;
    // an edit through the one render path, Develop::Render, its rows over the pool). With deep,
    // a picture that has 16 bits is rendered at 16 (the result's Deep, without 8-bit pixels).
    // Waits for a picture being completed first; throws if that failed.
    std::unique_ptr<TBitmap> Render(const TLookData &look, int strength, TApplyOutcome *outcome,
                                    bool deep = false);

    // The lens the picture's EXIF names (or `lensModel`), found in lensfun's database; null
    // where it is not, with the reason in *why. Kept for the photo.
    std::shared_ptr<const Lens::TProfile> LensOf(const QString &lensModel,
                                                 QString *why = nullptr) const;

    TJobs &Jobs() { return m_jobs; }

private:
    struct FullDecode;
    // Waits for the full decode and takes its picture; its failure's message, if any.
    QString AdoptFull();
    // The working copy made again from the one as shot, with the edit.
    void Develop();
    // What a look's preview is made from: the shaped copy of an edited photo (the edit's
    // colour comes with the look), else the working copy as it is.
    const TBitmap *LookSource() const;
    std::unique_ptr<TBitmap> img;
    std::shared_ptr<FullDecode> m_full;
    std::unique_ptr<TBitmap> m_base;   // the working copy as shot
    std::unique_ptr<TBitmap> m_shaped; // turned, straightened, cropped
    std::unique_ptr<TBitmap> smimg;    // and its colours adjusted
    TRecipe m_edit;
    TRecipe m_look; // its look and strength are the photo's
    bool m_whole = false;
    double m_scale = 1; // the working copy's pixels per pixel of the photo
    // The lens found, for the lens model it was asked for; the working copy as shot, corrected.
    mutable struct {
        bool Asked = false;
        QString Model, Why;
        std::shared_ptr<const Lens::TProfile> Found;
    } m_lens;
    QImage m_correctedBase;
    const Lens::TProfile *m_correctedFor = nullptr;
    std::array<std::unique_ptr<TBitmap>, LookCount> m_previews;
    std::int32_t m_thumbToken = 0;
    TJobs m_jobs; // last: gone first, after the jobs using the pictures above have ended
};
