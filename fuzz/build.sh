#!/usr/bin/env bash
# Builds the fuzz targets with clang++-14 (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# into build/fuzz/, in a configure of its own that leaves the gcc presets untouched.
#   fuzz/build.sh                     every target
#   FUZZ_TARGETS="frame_fuzz" fuzz/build.sh   only those named
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$root/build/fuzz"

for tool in clang++-14 clang-14 cmake ninja pkg-config; do
  command -v "$tool" >/dev/null || { echo "fuzz/build.sh: $tool not found" >&2; exit 1; }
done
pkg-config --exists freetype2 libpng || { echo "fuzz/build.sh: FreeType and libpng are needed" >&2; exit 1; }

# Configured once; afterwards the build re-globs the source folders by itself.
if [[ ! -f "$out/build.ninja" ]]; then
  cmake -S "$root/fuzz" -B "$out" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
fi
# shellcheck disable=SC2086  # the target names are words
cmake --build "$out" -j"${FUZZ_JOBS:-2}" ${FUZZ_TARGETS:+--target $FUZZ_TARGETS}
