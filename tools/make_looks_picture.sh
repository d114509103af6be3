#!/usr/bin/env bash
# Makes docs/looks.png: the sample chart through each look, side by side, with lutlook-batch.
# Needs ImageMagick (convert).   tools/make_looks_picture.sh BUILD_DIR
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
batch="${1:-$root/build}/tools/lutlook-batch"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
tiles=()
for look in original chrome warm cool landscape; do
    "$batch" --look "$look" -o "$tmp/$look.png" "$root/resources/color_checker.png"
    convert "$tmp/$look.png" -resize 360x -gravity south -background white -splice 0x28 \
        -font DejaVu-Sans -pointsize 20 -annotate +0+4 "$look" "$tmp/$look-tile.png"
    tiles+=("$tmp/$look-tile.png")
done
convert "${tiles[@]}" -bordercolor white -border 6 +append "$root/docs/looks.png"
