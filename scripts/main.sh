#!/usr/bin/env bash
# The main job, the whole road of one update: builds the programs and an update package,
# creates a virtual QV410 and serves it on a pseudo-terminal, runs the desktop program fwloader
# (Device Auto Search, the package's firmware image; scripted, in real windows when there is a
# display and offscreen otherwise) so that it writes the four files to the camera's card, stops
# the server, boots the camera with a key script so that the installer programs its flash, and
# prints a short report.
# Usage: scripts/main.sh [OUTDIR] [KEYSCRIPT]     (default out/, examples/update.keys)
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-out}"
keys="${2:-examples/update.keys}"
./scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target vcam fwpkg fwloader >/dev/null
bin=build/default
started=$(date +%s.%N)

rm -rf "$out/camera" "$out/package" "$out/screens" "$out/raw" "$out/snapshots" "$out/run" \
  "$out/fwloader"
mkdir -p "$out/run" "$out/fwloader"
out=$(cd "$out" && pwd)
source scripts/road.sh
make_road "$bin" "$out"

# The camera on its link. The runtime folder is where fwloader's automatic search finds it.
export QVCAM_RUNTIME_DIR="$out/run"
chmod 700 "$QVCAM_RUNTIME_DIR"
coproc SERVER { exec "$bin/vcam/vcam" serve "$out/camera" --serial --trace "$out/fwloader/wire.trace"; }
server_pid=$SERVER_PID
trap 'kill "$server_pid" 2>/dev/null || true' EXIT
while read -r -t 10 line <&"${SERVER[0]}"; do
  [ "$line" = ready ] && break
done

# The owner's answers: Device Auto Search, the firmware image, OK on the final message.
cat > "$out/fwloader/answers.txt" <<ANSWERS
port: Device Auto Search
file: $out/package/qv410105.bin
button: OK
ANSWERS
fwloader_status=0
"$bin/fwloader/fwloader" --answers "$out/fwloader/answers.txt" \
  --transcript "$out/fwloader/transcript.txt" --snapshots "$out/snapshots" || fwloader_status=$?
kill "$server_pid" 2>/dev/null || true
wait "$server_pid" 2>/dev/null || true
trap - EXIT

echo "PC side (fwloader, exit status $fwloader_status):"
grep -E ' (file [1-4] bytes|dialog C(Done|Fail)Dlg)' "$out/fwloader/transcript.txt" | sed 's/^/  /' || true
echo "  on the card: $(cd "$out/camera/card/SYSTEM" 2>/dev/null && ls | tr '\n' ' ')"
echo

status=0
echo "Camera side (vcam run with $keys):"
"$bin/vcam/vcam" run "$out/camera" --keys "$keys" --screens "$out/screens" > "$out/vcam-run.txt" \
  || status=$?
grep -v '^  ' "$out/vcam-run.txt" | sed 's/^/  /'
echo
"$bin/vcam/vcam" status "$out/camera" --against "$out/package" | sed -n '/^flash/,$p'
echo
finished=$(date +%s.%N)
# What the real line would have taken: every frame on the wire at 115200 baud, 10 bits a byte.
wire_bytes=$(awk '{for (i = 1; i < NF; i++) if ($i == "bytes") { sub(":", "", $(i+1)); n += $(i+1) }} END {print n + 0}' \
  "$out/fwloader/wire.trace")
awk -v b="$wire_bytes" 'BEGIN { printf "A 115200-baud line would carry the %d bytes of frames in about %.1f s.\n", b, b * 10 / 115200 }'
awk -v s="$started" -v f="$finished" 'BEGIN { printf "Whole road: %.1f s wall time.\n", f - s }'
echo "Camera screens:        $out/screens"
echo "fwloader's windows:    $out/snapshots"
echo "fwloader's transcript: $out/fwloader/transcript.txt"
[ "$fwloader_status" -eq 0 ] || exit "$fwloader_status"
exit "$status"
