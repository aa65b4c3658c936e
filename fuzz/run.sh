#!/usr/bin/env bash
# Builds the fuzz targets, then fuzzes image-file verification for SECONDS (default 60) from the
# committed seed corpus. The time is shared between the two targets: the whole start-up first,
# then the direct checks. Any finding (crash, sanitizer report, leak, verdict that differs from
# the reference reading, time-out) ends the run with a non-zero status and leaves the input in
# build/fuzz/findings/.
#   fuzz/run.sh [SECONDS]
set -euo pipefail

seconds="${1:-60}"
[[ "$seconds" =~ ^[0-9]+$ && "$seconds" -ge 2 ]] || { echo "usage: fuzz/run.sh [SECONDS>=2]" >&2; exit 2; }

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$root/build/fuzz"
"$root/fuzz/build.sh"

# The fuzzer adds inputs to its corpus folder: it works on a copy, never on the committed seeds.
work="$out/work"
findings="$out/findings"
rm -rf "$work"
mkdir -p "$work" "$findings"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

boot_seconds=$(( seconds / 2 ))
direct_seconds=$(( seconds - boot_seconds ))
status=0
for pass in "boot $boot_seconds" "direct $direct_seconds"; do
  read -r mode secs <<<"$pass"
  corpus="$work/$mode"
  mkdir -p "$corpus"
  cp "$root/fuzz/corpus/verify/"* "$corpus/"
  echo "== verify_${mode}_fuzz for ${secs}s"
  if ! "$out/verify_${mode}_fuzz" "$corpus" \
      -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
      -print_final_stats=1 -artifact_prefix="$findings/${mode}-" 2>"$out/verify_${mode}_fuzz.log"; then
    status=1
    tail -n 60 "$out/verify_${mode}_fuzz.log" >&2
    echo "verify_${mode}_fuzz: finding saved in $findings/" >&2
  else
    grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units|stat::average_exec_per_sec|stat::new_units_added)' \
      "$out/verify_${mode}_fuzz.log" || true
  fi
done
exit "$status"
