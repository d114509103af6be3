#!/usr/bin/env bash
# lutlook-batch and RawTherapee's rawtherapee-cli each sharpening (deconvolution), reducing
# noise and correcting the lens (lensfun, from the EXIF) of the same 24 MP JPEG, in turns
# (hyperfine), and the most memory each holds. Needs rawtherapee, hyperfine and exiv2.
#   bench/detail_vs_rawtherapee.sh BUILD_DIR
set -euo pipefail
build="$1"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$build/bench/make_photo" "$work/in.jpg" 6000 4000
# Taken, says its EXIF, with a kit lens at its widest.
exiv2 -M"set Exif.Image.Make Canon" -M"set Exif.Image.Model Canon EOS 550D" \
    -M"set Exif.Photo.LensModel Canon EF-S 18-55mm f/3.5-5.6 IS" \
    -M"set Exif.Photo.FocalLength 18/1" -M"set Exif.Photo.FNumber 35/10" "$work/in.jpg"
ours="$build/tools/lutlook-batch --look original --lens --denoise 40,40 --sharpen 50 --force -o $work/ours.jpg $work/in.jpg"
theirs="rawtherapee-cli -o $work/theirs.jpg -p $here/rawtherapee-detail.pp3 -j92 -Y -c $work/in.jpg"
hyperfine -N --warmup 1 --runs 3 --export-json "$work/times.json" -n lutlook "$ours" \
    -n rawtherapee "$theirs" >/dev/null
/usr/bin/time -f "%M" -o "$work/ours.kb" $ours 2>/dev/null
/usr/bin/time -f "%M" -o "$work/theirs.kb" $theirs >/dev/null 2>&1
python3 - "$work" <<'PY'
import json, statistics, sys
work = sys.argv[1]
t = {r["command"]: statistics.median(r["times"]) for r in json.load(open(f"{work}/times.json"))["results"]}
kb = {n: int(open(f"{work}/{n}.kb").read().split()[-1]) for n in ("ours", "theirs")}
print(f"lutlook: {t['lutlook']:.2f} s, {kb['ours'] / 1024:.0f} MB")
print(f"rawtherapee: {t['rawtherapee']:.2f} s, {kb['theirs'] / 1024:.0f} MB")
print(f"detail_vs_rawtherapee: {t['lutlook'] / t['rawtherapee']:.2f}")
print(f"detail_memory_vs_rawtherapee: {kb['ours'] / kb['theirs']:.2f}")
PY
