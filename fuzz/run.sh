#!/usr/bin/env bash
# Builds the fuzz targets, then fuzzes every one of them from its committed seed corpus, sharing
# SECONDS (default 60) between them by weight (a target whose every input boots a whole camera
# runs a hundred times slower than a parser and gets a larger share, so that each explores the
# neighbourhood of its seeds): the image-file checks (the installer's whole start-up, then
# the direct checks), the install step on the flash chip, the wire's frames, the PC's replies, the link server's methods and card
# store, the profile, key scripts, the resource file and UPDATE.CAM. Any finding (crash,
# sanitizer report, leak, a broken invariant, time-out) ends the run with a non-zero status once
# every target has had its turn, and leaves the input in build/fuzz/findings/.
#   fuzz/run.sh [SECONDS] [TARGET...]     TARGET: verify_boot, frame, replies, ... (default: all)
set -euo pipefail

seconds="${1:-60}"
[[ "$seconds" =~ ^[0-9]+$ ]] || { echo "usage: fuzz/run.sh [SECONDS] [TARGET...]" >&2; exit 2; }
shift || true

# target  corpus  longest input  weight
all_targets=(
  "verify_boot   verify     1049600  6"
  "verify_direct verify     1049600  1"
  "install       install    1049600  3"
  "frame         frame      16384    1"
  "replies       replies    65536    1"
  "service       service    65536    1"
  "cardstore     cardstore  32768    1"
  "profile       profile    4096     1"
  "keyscript     keyscript  4096     1"
  "crs           crs        8192     1"
  "updatecam     updatecam  8192     1"
)
targets=()
if [[ $# -eq 0 ]]; then
  targets=("${all_targets[@]}")
else
  for want in "$@"; do
    found=
    for t in "${all_targets[@]}"; do
      read -r name _ <<<"$t"
      [[ "$name" == "$want" ]] && { targets+=("$t"); found=1; }
    done
    [[ -n "$found" ]] || { echo "fuzz/run.sh: no target '$want'" >&2; exit 2; }
  done
fi
count=${#targets[@]}
[[ "$seconds" -ge "$count" ]] || { echo "fuzz/run.sh: at least one second per target ($count)" >&2; exit 2; }

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$root/build/fuzz"
names=()
for t in "${targets[@]}"; do read -r name _ <<<"$t"; names+=("${name}_fuzz"); done
FUZZ_TARGETS="${names[*]}" "$root/fuzz/build.sh"

# The fuzzer adds inputs to its corpus folder: it works on a copy, never on the committed seeds.
work="$out/work"
findings="$out/findings"
mkdir -p "$work" "$findings"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

# A share by weight, at least one second each; the seconds left over go to the first targets.
total_weight=0
for t in "${targets[@]}"; do read -r _ _ _ weight <<<"$t"; total_weight=$(( total_weight + weight )); done
given=0
shares=()
for t in "${targets[@]}"; do
  read -r _ _ _ weight <<<"$t"
  s=$(( seconds * weight / total_weight ))
  (( s >= 1 )) || s=1
  shares+=("$s")
  given=$(( given + s ))
done
extra=$(( seconds > given ? seconds - given : 0 ))
status=0
printf '%-22s %6s %10s %9s %8s  %s\n' target seconds inputs "inputs/s" corpus result
for i in "${!targets[@]}"; do
  read -r name corpus max_len _ <<<"${targets[$i]}"
  secs=$(( ${shares[$i]} + (i < extra ? 1 : 0) ))
  dir="$work/$name"
  rm -rf "$dir"
  mkdir -p "$dir"
  cp "$root/fuzz/corpus/$corpus/"* "$dir/"
  log="$out/${name}_fuzz.log"
  result=ok
  if ! "$out/${name}_fuzz" "$dir" \
      -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" \
      -print_final_stats=1 -artifact_prefix="$findings/${name}-" 2>"$log"; then
    status=1
    result="FINDING (see $log)"
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  printf '%-22s %6s %10s %9s %8s  %s\n' "${name}_fuzz" "$secs" "${runs:-?}" "${speed:-?}" \
    "$(ls "$dir" | wc -l)" "$result"
  if [[ "$result" != ok ]]; then
    grep -E '_fuzz: |ERROR: |SUMMARY: |^ +#[0-9]+ ' "$log" | head -n 30 >&2 || true
  fi
done
[[ "$status" -eq 0 ]] || echo "fuzz/run.sh: findings saved in $findings/" >&2
exit "$status"
