#!/usr/bin/env bash
# lutlook-batch on a 24 MP PPM, in and out: the whole process with a look next to the same
# conversion without one (decode + encode alone), timed by hyperfine in one run.
#   bench/batch.sh BUILD_DIR
set -euo pipefail
build="$1"
batch="$build/tools/lutlook-batch"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$build/bench/make_photo" "$work/in.ppm" 6000 4000
hyperfine --warmup 1 --runs 8 --export-json "$work/times.json" \
    -n with_look "$batch --look chrome --force -o $work/out.ppm $work/in.ppm" \
    -n codec_only "$batch --look original --force -o $work/out.ppm $work/in.ppm"
python3 - "$work/times.json" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
print(f"with look {r['with_look']*1000:.0f} ms, decode + encode alone {r['codec_only']*1000:.0f} ms")
print(f"batch_vs_codec: {r['with_look'] / r['codec_only']:.2f}")
PY
