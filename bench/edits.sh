#!/usr/bin/env bash
# lutlook-batch on a 24 MP JPEG with each kind of edit against the look alone: time (hyperfine,
# the commands in turns in one run) and the most memory each holds (one run each).
#   bench/edits.sh BUILD_DIR
set -euo pipefail
build="$1"
batch="$build/tools/lutlook-batch"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$build/bench/make_photo" "$work/in.jpg" 6000 4000
run() { echo "$batch --look chrome $* --force -o $work/out.jpg $work/in.jpg"; }
declare -A edits=(
    [look]=""
    [colour_edit]="--exposure 0.3 --temperature 10 --tint -5 --contrast 15 --highlights -10 --shadows 10 --saturation 20 --vibrance 10"
    [crop]="--crop 300,200,5200,3500"
    [turn]="--turn 90"
    [straighten]="--straighten 3"
    [vignette]="--vignette -40"
    [sharpen]="--sharpen 50"
    [denoise]="--denoise 50,50"
    [grain]="--grain 40"
)
order=(look colour_edit crop turn straighten vignette sharpen denoise grain)
args=()
for name in "${order[@]}"; do args+=(-n "$name" "$(run ${edits[$name]})"); done
hyperfine --warmup 1 --runs 6 --export-json "$work/times.json" "${args[@]}" >/dev/null
for name in "${order[@]}"; do
    /usr/bin/time -f "%M" -o "$work/$name.kb" $(run ${edits[$name]}) 2>/dev/null
done
python3 - "$work" "${order[@]}" <<'PY'
import json, statistics, sys
work, names = sys.argv[1], sys.argv[2:]
times = {r["command"]: statistics.median(r["times"]) for r in json.load(open(f"{work}/times.json"))["results"]}
kb = {n: int(open(f"{work}/{n}.kb").read().split()[-1]) for n in names}
for n in names:
    print(f"{n}: {times[n]*1000:.0f} ms, {kb[n]/1024:.0f} MB")
for n in names[1:]:
    print(f"{n}_vs_look: {times[n] / times['look']:.2f}")
    print(f"{n}_memory_vs_look: {kb[n] / kb['look']:.2f}")
PY
