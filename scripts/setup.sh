#!/usr/bin/env bash
# Installs, from Debian's packages and only when missing, everything the build, the tests and the
# programs need. Safe to run again: it does nothing when all packages are present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev libgl-dev
  libfreetype-dev fonts-dejavu-core fonts-ipafont-gothic
  libpng-dev zlib1g-dev libjpeg62-turbo-dev sox
  libtomlplusplus-dev libcli11-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev
  libserialport-dev lrzsz python3
  fonts-liberation xvfb xauth x11-apps imagemagick
  dpkg-dev file desktop-file-utils appstream mandoc lintian
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}" >&2
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
