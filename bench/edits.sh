#!/usr/bin/env bash
# lutlook-batch on a 24 MP JPEG with each kind of edit against the look alone: time in pairs
# taken in turns (the look, then the edit, again and again; each pair's ratio, the median of
# them, so that the machine's drift from minute to minute cancels) and the most memory each
# holds (one run each).
#   bench/edits.sh BUILD_DIR [PAIRS]
set -euo pipefail
build="$1"
pairs="${2:-11}"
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
for name in "${order[@]}"; do
    run ${edits[$name]} >"$work/$name.cmd"
    /usr/bin/time -f "%M" -o "$work/$name.kb" $(run ${edits[$name]}) 2>/dev/null
done
python3 - "$work" "$pairs" "${order[@]}" <<'PY'
import statistics, subprocess, sys, time
work, pairs, names = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
cmd = {n: open(f"{work}/{n}.cmd").read().split() for n in names}
def timed(n):
    start = time.perf_counter()
    subprocess.run(cmd[n], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start
kb = {n: int(open(f"{work}/{n}.kb").read().split()[-1]) for n in names}
looks, times, ratios = [], {}, {}
for n in names[1:]:
    timed("look"), timed(n)  # warm-up
    mine = []
    for _ in range(pairs):
        a = timed("look")
        b = timed(n)
        looks.append(a)
        mine.append(b)
        ratios.setdefault(n, []).append(b / a)
    times[n] = statistics.median(mine)
times["look"] = statistics.median(looks)
for n in names:
    print(f"{n}: {times[n]*1000:.0f} ms, {kb[n]/1024:.0f} MB")
for n in names[1:]:
    r = sorted(ratios[n])
    print(f"{n}_vs_look: {statistics.median(r):.2f}  ({r[0]:.2f} to {r[-1]:.2f})")
    print(f"{n}_memory_vs_look: {kb[n] / kb['look']:.2f}")
PY
