#!/usr/bin/env bash
# Makes docs/detail.png: before and after each operation on the finished picture, on
# scikit-image's sample photos: a blurred one sharpened, a noisy one denoised, one given a
# vignette and one film grain (the blurred and the noisy larger, to see the pixels); and
# docs/lens.png: a grid as a kit lens photographs it (make_lens_sample, from lensfun's model of
# the lens) and lens-corrected; docs/highlights.png: a RAW whose green clipped, read each of the
# three ways (make_raw_sample). Needs Debian's python3-skimage and ImageMagick (convert).
#   tools/make_detail_picture.sh BUILD_DIR
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
batch="$build/tools/lutlook-batch"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
/usr/bin/python3 - "$tmp" <<'PY'
import sys
import numpy as np
from skimage import data, io
from skimage.filters import gaussian
tmp = sys.argv[1]
rng = np.random.default_rng(7)
coffee = data.coffee()[..., :3] / 255
io.imsave(f"{tmp}/blurred.png", np.round(np.clip(gaussian(coffee, sigma=1, channel_axis=-1), 0, 1) * 255).astype(np.uint8)[80:230, 150:350], check_contrast=False)
chelsea = data.chelsea()[..., :3] / 255
noisy = np.clip(chelsea + rng.normal(0, 10 / 255, chelsea.shape), 0, 1)
io.imsave(f"{tmp}/noisy.png", np.round(noisy * 255).astype(np.uint8)[40:190, 120:320], check_contrast=False)
io.imsave(f"{tmp}/astronaut.png", data.astronaut(), check_contrast=False)
PY
"$batch" --look original --sharpen 100 -o "$tmp/sharpened.png" "$tmp/blurred.png"
"$batch" --look original --denoise 40,40 -o "$tmp/denoised.png" "$tmp/noisy.png"
"$batch" --look original --vignette -70 -o "$tmp/vignetted.png" "$tmp/astronaut.png"
"$batch" --look original --grain 80,40 -o "$tmp/grained.png" "$tmp/astronaut.png"
tile() { # picture, caption, out, scale
    convert "$1" -filter point -resize "$4" -gravity south -background white -splice 0x28 \
        -font DejaVu-Sans -pointsize 18 -annotate +0+4 "$2" "$3"
}
tile "$tmp/blurred.png" "blurred" "$tmp/1.png" 150%
tile "$tmp/sharpened.png" "--sharpen 100" "$tmp/2.png" 150%
tile "$tmp/noisy.png" "noisy" "$tmp/3.png" 150%
tile "$tmp/denoised.png" "--denoise 40,40" "$tmp/4.png" 150%
tile "$tmp/astronaut.png" "as it is" "$tmp/5.png" x225
tile "$tmp/vignetted.png" "--vignette -70" "$tmp/6.png" x225
convert "$tmp/astronaut.png" -crop 128x128+200+60 +repage "$tmp/a.png"
convert "$tmp/grained.png" -crop 128x128+200+60 +repage "$tmp/g.png"
tile "$tmp/a.png" "as it is" "$tmp/7.png" 175%
tile "$tmp/g.png" "--grain 80,40" "$tmp/8.png" 175%
convert "$tmp/1.png" "$tmp/2.png" "$tmp/3.png" "$tmp/4.png" -bordercolor white -border 6 \
    +append "$tmp/top.png"
convert "$tmp/5.png" "$tmp/6.png" "$tmp/7.png" "$tmp/8.png" -bordercolor white -border 6 \
    +append "$tmp/bottom.png"
convert "$tmp/top.png" "$tmp/bottom.png" -background white -gravity center -append \
    "$root/docs/detail.png"
# The lens: as photographed, and corrected from its EXIF.
"$build/tools/make_lens_sample" "$tmp/lens.jpg"
"$batch" --look original --lens -o "$tmp/lens-fixed.png" "$tmp/lens.jpg"
smooth() { # picture, caption, out: made smaller with ImageMagick's own filter
    convert "$1" -resize 40% -gravity south -background white -splice 0x28 \
        -font DejaVu-Sans -pointsize 18 -annotate +0+4 "$2" "$3"
}
smooth "$tmp/lens.jpg" "through the lens at 18 mm, f/3.5" "$tmp/l1.png"
smooth "$tmp/lens-fixed.png" "--lens" "$tmp/l2.png"
convert "$tmp/l1.png" "$tmp/l2.png" -bordercolor white -border 6 +append "$root/docs/lens.png"
# RAW highlights: a photo as a camera's RAW holds it shown brighter than the sensor takes (the
# green clipped where red and blue, weaker on the sensor, were not), read each way.
"$build/tools/make_raw_sample" "$tmp/astronaut.png" "$tmp/bright.dng" 3.5
for way in clip blend rebuild; do
    "$batch" --look original --raw-highlights "$way" -o "$tmp/raw-$way.png" "$tmp/bright.dng"
    convert "$tmp/raw-$way.png" -crop 300x240+90+0 +repage "$tmp/raw-$way-part.png"
done
tile "$tmp/raw-clip-part.png" "--raw-highlights clip" "$tmp/h1.png" 100%
tile "$tmp/raw-blend-part.png" "blend (as it opens)" "$tmp/h2.png" 100%
tile "$tmp/raw-rebuild-part.png" "rebuild" "$tmp/h3.png" 100%
convert "$tmp/h1.png" "$tmp/h2.png" "$tmp/h3.png" -bordercolor white -border 6 +append -depth 8 \
    "$root/docs/highlights.png"
