#!/usr/bin/env bash
# lutlook-batch on a 24 MP JPEG, in and out: the whole process with a look next to the same
# conversion without one (decode + encode alone), timed by hyperfine in one run.
#   bench/batch.sh BUILD_DIR
set -euo pipefail
build="$1"
batch="$build/tools/lutlook-batch"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$build/bench/make_photo" "$work/in.jpg" 6000 4000
hyperfine --warmup 1 --runs 8 --export-json "$work/times.json" \
    -n with_look "$batch --look chrome --force -o $work/out.jpg $work/in.jpg" \
    -n codec_only "$batch --look original --force -o $work/out.jpg $work/in.jpg"
python3 - "$work/times.json" <<'PY'
import json, statistics, sys
r = {x["command"]: x["times"] for x in json.load(open(sys.argv[1]))["results"]}
look, codec = statistics.median(r["with_look"]), statistics.median(r["codec_only"])
print(f"with look {look*1000:.0f} ms, decode + encode alone {codec*1000:.0f} ms (medians of 8)")
print(f"batch_vs_codec: {look / codec:.2f}")
PY
