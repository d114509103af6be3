#!/usr/bin/env bash
# Makes docs/edit.png: the window with an edited photo and the edit panel beside it, and the
# same photo while its crop is chosen. Runs lutlook under its own X server (Xvfb, with openbox
# for the frames) and needs xdotool and ImageMagick (convert, import).
#   tools/make_edit_picture.sh BUILD_DIR
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
tmp="$(mktemp -d)"
export HOME="$tmp" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" DISPLAY=:77
Xvfb :77 -screen 0 1400x900x24 >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$tmp"' EXIT
sleep 1
openbox >/dev/null 2>&1 &
# A photo-like picture, tilted and a little dark and cool, as if just off the camera.
convert -size 1500x1000 -seed 3 plasma:fractal -blur 0x6 -rotate 4 -gravity center \
    -crop 1250x830+0+0 +repage -modulate 80,110,100 "$tmp/photo.jpg"
# Its edit, kept where lutlook keeps the last edit of each photo, so that it opens edited.
"$build/tools/lutlook-batch" --save-recipe "$tmp/edit.json" --exposure 0.6 --temperature 25 \
    --contrast 20 --vibrance 30 --straighten 4
size=$(stat -c %s "$tmp/photo.jpg")
mtime=$(($(stat -c %.3Y "$tmp/photo.jpg" | tr -d .)))
key=$(printf '%s\0%s\0%s' "$tmp/photo.jpg" "$size" "$mtime" | sha256sum | cut -c1-40)
mkdir -p "$XDG_DATA_HOME/lutlook/recipes"
cp "$tmp/edit.json" "$XDG_DATA_HOME/lutlook/recipes/$key.json"
"$build/app/lutlook" "$tmp/photo.jpg" &
app=$!
sleep 4
window=$(xdotool search --name "Form1" | head -1)
xdotool windowactivate "$window"
sleep 0.5
xdotool key 2 # chrome
sleep 1
xdotool key ctrl+e
sleep 2
import -window root "$tmp/edited.png"
# Where the two windows are (their insides, without the frames).
panel=$(xdotool search --name "^Edit$" | head -1)
area() { # WxH+X+Y
    local X Y WIDTH HEIGHT WINDOW SCREEN
    eval "$(xdotool getwindowgeometry --shell "$1")"
    echo "${WIDTH}x${HEIGHT}+${X}+${Y}"
}
main=$(area "$window")
side=$(area "$panel")
xdotool windowactivate "$window"
sleep 0.5
xdotool key c
sleep 1.5
import -window root "$tmp/crop.png"
kill $app
# The window and the panel beside it; the view while cropping.
convert "$tmp/edited.png" -crop "$main" +repage "$tmp/main.png"
convert "$tmp/edited.png" -crop "$side" +repage "$tmp/panel.png"
convert "$tmp/crop.png" -crop "$main" +repage -gravity north -crop 100%x50%+0+0 +repage \
    "$tmp/view.png"
convert "$tmp/main.png" "$tmp/panel.png" "$tmp/view.png" -background white -gravity north \
    -bordercolor white -border 6 +append -resize 75% "$root/docs/edit.png"
