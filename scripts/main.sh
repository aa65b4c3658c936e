#!/usr/bin/env bash
# The main job: builds the programs, creates a virtual QV410, puts an update package on its
# card as the desktop program would (the installer, its resources and both images in SYSTEM/),
# boots the camera, runs a key script and leaves the camera's screens as PNG files.
# Usage: scripts/main.sh [OUTDIR] [KEYSCRIPT]     (default out/, examples/update.keys)
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-out}"
keys="${2:-examples/update.keys}"
./scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target vcam fwpkg >/dev/null
bin=build/default

rm -rf "$out/camera" "$out/package" "$out/screens" "$out/raw"
mkdir -p "$out/raw"
# Stand-in firmware and resource images: any bytes will do for the installer's checks.
head -c 393216 < <(yes "QV410 firmware 1.0.5 ") > "$out/raw/firmware.raw"
head -c 131072 < <(yes "QV410 resources 1.0.5 ") > "$out/raw/resources.raw"

"$bin/vcam/vcam" create "$out/camera" --model qv410
"$bin/tools/fwpkg/fwpkg" build --model qv410 --version 105 \
  --firmware "$out/raw/firmware.raw" --resources "$out/raw/resources.raw" "$out/package" >/dev/null
# The desktop program writes the four files to the card's SYSTEM folder in upper case.
mkdir -p "$out/camera/card/SYSTEM"
for f in "$out/package"/*; do
  cp "$f" "$out/camera/card/SYSTEM/$(basename "$f" | tr '[:lower:]' '[:upper:]')"
done

status=0
"$bin/vcam/vcam" run "$out/camera" --keys "$keys" --screens "$out/screens" || status=$?
echo
"$bin/vcam/vcam" status "$out/camera" --against "$out/package" | sed -n '/^flash/,$p'
echo
echo "Screens of the camera's display: $(cd "$out/screens" && pwd)"
exit "$status"
