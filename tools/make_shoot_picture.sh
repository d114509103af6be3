#!/usr/bin/env bash
# Makes docs/shoot.png: the window with the strip of a folder's photos beside it, three of them
# selected, and the export dialog for them. Runs lutlook under its own X server (Xvfb, with
# openbox for the frames) and needs xdotool and ImageMagick (convert, import).
#   tools/make_shoot_picture.sh BUILD_DIR
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
tmp="$(mktemp -d)"
export HOME="$tmp" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" DISPLAY=:79
Xvfb :79 -screen 0 1400x900x24 >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$tmp"' EXIT
sleep 1
openbox >/dev/null 2>&1 &
# A shoot: photo-like pictures, named as a camera names them (IMG_10 after IMG_9).
mkdir -p "$tmp/shoot"
for i in 1 2 3 4 5 6 7 8 9 10; do
    convert -size 900x600 -seed "$i" plasma:fractal -blur 0x4 "$tmp/shoot/IMG_$i.jpg"
done
"$build/app/lutlook" "$tmp/shoot/IMG_1.jpg" &
app=$!
sleep 4
window=$(xdotool search --name "Form1" | head -1)
xdotool windowactivate --sync "$window"
sleep 0.5
xdotool key 2 # chrome
sleep 1
xdotool key ctrl+shift+f
sleep 3
strip=$(xdotool search --name "^Photos$" | head -1)
xdotool windowactivate --sync "$strip"
sleep 0.5
# Ctrl+click three photos of the strip (the pointer rests before each press).
eval "$(xdotool getwindowgeometry --shell "$strip")"
pick() {
    xdotool mousemove "$((X + $1))" "$((Y + $2))"
    sleep 0.3
    xdotool keydown Control_L
    sleep 0.1
    xdotool mousedown 1
    sleep 0.1
    xdotool mouseup 1
    sleep 0.1
    xdotool keyup Control_L
    sleep 0.3
}
pick 60 140
pick 180 140
pick 180 260
xdotool key ctrl+shift+e
sleep 1
xdotool key alt+l # for the web: a long edge of 2048 pixels
sleep 1
import -window root "$tmp/screen.png"
# The window and the strip, with their frames, and the dialog over the window.
eval "$(xdotool getwindowgeometry --shell "$window")"
left=$((X - 4)) top=0 bottom=$((Y + HEIGHT + 4))
eval "$(xdotool getwindowgeometry --shell "$strip")"
right=$((X + WIDTH + 4))
convert "$tmp/screen.png" -crop "$((right - left))x$((bottom - top))+$left+$top" +repage \
    -resize 75% "$root/docs/shoot.png"
kill $app
