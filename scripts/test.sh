#!/usr/bin/env bash
# Builds everything and runs all tests. Usage: scripts/test.sh [preset]   (default or asan)
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
./scripts/setup.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
ctest --preset "$preset"
