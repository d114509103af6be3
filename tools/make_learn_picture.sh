#!/usr/bin/env bash
# Makes docs/learn.png: a photo, the same photo edited elsewhere (here: through the chrome look),
# and another photo through the look lutlook-batch --learn learned from the two, beside that
# photo through the chrome look itself. Needs ImageMagick (convert).
#   tools/make_learn_picture.sh BUILD_DIR
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
batch="${1:-$root/build}/tools/lutlook-batch"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
# The example: a colourful picture of its own; the other photo: the sample chart.
convert -size 900x600 -seed 7 plasma:fractal -blur 0x4 "$tmp/before.png"
"$batch" --look chrome -o "$tmp/after.jpg" "$tmp/before.png"
"$batch" --learn "$tmp/before.png" "$tmp/after.jpg" -o "$tmp/learned.cube"
"$batch" --lut "$tmp/learned.cube" -o "$tmp/other-learned.png" "$root/resources/color_checker.png"
"$batch" --look chrome -o "$tmp/other-warm.png" "$root/resources/color_checker.png"
tile() {
    convert "$1" -resize x200 -gravity south -background white -splice 0x28 \
        -font DejaVu-Sans -pointsize 18 -annotate +0+4 "$2" "$3"
}
tile "$tmp/before.png" "a photo" "$tmp/1.png"
tile "$tmp/after.jpg" "edited elsewhere" "$tmp/2.png"
tile "$tmp/other-learned.png" "another: the learned look" "$tmp/3.png"
tile "$tmp/other-warm.png" "the look itself" "$tmp/4.png"
convert "$tmp/1.png" "$tmp/2.png" "$tmp/3.png" "$tmp/4.png" -bordercolor white -border 6 \
    +append "$root/docs/learn.png"
