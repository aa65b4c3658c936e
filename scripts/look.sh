#!/usr/bin/env bash
# Screenshots of fwloader in real windows: an X server of its own (Xvfb, 1024 x 768), a virtual
# QV410 served on a pseudo-terminal, and two moments of an update taken from the X server
# itself: the port dialog over the main window, and the progress window during a transfer
# paced to the line's rate. Needs a build (scripts/test.sh or scripts/main.sh makes one).
# Usage: scripts/look.sh [OUTDIR]     (default out/look)
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-out/look}"
bin=build/default
for program in "$bin/fwloader/fwloader" "$bin/vcam/vcam" "$bin/tools/fwpkg/fwpkg"; do
  [ -x "$program" ] || { echo "look: $program is not built" >&2; exit 1; }
done
rm -rf "$out"
mkdir -p "$out/run"
out=$(cd "$out" && pwd)
source scripts/road.sh
make_road "$bin" "$out"

pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT

# An X server of our own; it tells its display number on a descriptor.
exec {displayfd}<> <(:)
Xvfb -displayfd "$displayfd" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
read -r -t 10 number <&"$displayfd"
export DISPLAY=":$number"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY

export QVCAM_RUNTIME_DIR="$out/run"
chmod 700 "$QVCAM_RUNTIME_DIR"
coproc SERVER { exec "$bin/vcam/vcam" serve "$out/camera" --serial --throttle; }
pids+=("$SERVER_PID")
while read -r -t 10 line <&"${SERVER[0]}"; do
  [ "$line" = ready ] && break
done

# Waits until the program has saved a snapshot named like $2 in $out/shots (the transcript is
# put in place only when the program ends), then takes the X server's picture $3.
shoot() {
  local pid=$1 pattern=$2 picture=$3
  for _ in $(seq 1 200); do
    if compgen -G "$out/shots/$pattern" >/dev/null; then
      sleep 0.5
      import -display "$DISPLAY" -window root "$out/$picture"
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
      echo "look: $out/$picture"
      return 0
    fi
    sleep 0.1
  done
  kill "$pid" 2>/dev/null || true
  echo "look: no snapshot $pattern came; see $out/shots" >&2
  return 1
}

# The port dialog as the owner first sees it: no answers, so it waits for a click.
"$bin/fwloader/fwloader" --snapshots "$out/shots" 2>/dev/null &
shoot $! '*-CPortDlg-107.png' port-dialog.png

# The progress window while the firmware image crosses the paced line: after its first block.
printf 'port: Device Auto Search\nfile: %s\nbutton: OK\n' "$out/package/qv410105.bin" > "$out/answers.txt"
rm -rf "$out/shots"
"$bin/fwloader/fwloader" --answers "$out/answers.txt" --snapshots "$out/shots" 2>/dev/null &
shoot $! '*-CProgressDlg-108-file1-running.png' progress.png
