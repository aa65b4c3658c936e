#!/usr/bin/env bash
# The main job: builds the programs, creates a virtual QV410 with the installer on its card,
# boots it, runs a key script and leaves the camera's screens as PNG files.
# Usage: scripts/main.sh [OUTDIR] [KEYSCRIPT]     (default out/, examples/tour.keys)
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-out}"
keys="${2:-examples/tour.keys}"
./scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target vcam >/dev/null
vcam=build/default/vcam/vcam

mkdir -p "$out"
rm -rf "$out/camera" "$out/screens"
"$vcam" create "$out/camera" --model qv410 --installer
status=0
"$vcam" run "$out/camera" --keys "$keys" --screens "$out/screens" || status=$?
echo
echo "Screens of the camera's display: $(cd "$out/screens" && pwd)"
exit "$status"
