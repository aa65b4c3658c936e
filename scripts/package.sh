#!/usr/bin/env bash
# Builds the Debian package and the .tar.gz of the five programs in one command: an optimised,
# hardened build installed under /usr (preset "package"), packed by CPack. Prints where they are.
# Usage: scripts/package.sh [PRESET]     (default: package)
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-package}"
./scripts/setup.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
build="build/$preset"
(cd "$build" && cpack -G "DEB;TGZ" >/dev/null)
deb=$(ls -t "$build"/qvupdate_*.deb | head -n1)
tgz=$(ls -t "$build"/qvupdate-*.tar.gz | head -n1)
echo "Debian package: $(realpath "$deb") ($(du -h "$deb" | cut -f1))"
echo "tar archive:    $(realpath "$tgz") ($(du -h "$tgz" | cut -f1))"
echo "Depends: $(dpkg-deb -f "$deb" Depends)"
echo "Install it with: sudo apt install $(realpath "$deb")"
