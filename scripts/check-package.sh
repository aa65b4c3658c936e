#!/usr/bin/env bash
# Checks a built Debian package as a user would meet it: what it holds, every program's --version
# and --help from an extracted root (dpkg -x) with nothing from the source or build tree, the
# desktop entry, the AppStream metadata, the manual pages, the bash completion, lintian, and a
# whole upload: the installed fwloader (offscreen, scripted) writes an update to a camera served
# by the installed vcam, and the card ends with the four files.
# Usage: scripts/check-package.sh [DEB]     (default: the newest build/package/qvupdate_*.deb)
set -euo pipefail
cd "$(dirname "$0")/.."
deb="${1:-$(ls -t build/package/qvupdate_*.deb 2>/dev/null | head -n1)}"
[ -n "$deb" ] && [ -f "$deb" ] || { echo "check-package: no package; run scripts/package.sh" >&2; exit 1; }
deb=$(realpath "$deb")
src=$(pwd)
passed=0
failed=0
ok() { passed=$((passed + 1)); echo "  ok    $*"; }
bad() { failed=$((failed + 1)); echo "  FAIL  $*"; }
check() { local what=$1; shift; if "$@" >/dev/null 2>&1; then ok "$what"; else bad "$what"; fi; }

work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
id=org.qvupdate.fwloader
pictures_id=org.qvupdate.qvpictures
programs=(fwloader camctl vcam fwpkg mkcrs qvpictures)

echo "check-package: $deb"
contents=$(dpkg-deb --contents "$deb" | awk '{print $NF}')
for path in ./usr/share/applications/$id.desktop ./usr/share/metainfo/$id.metainfo.xml \
            ./usr/share/icons/hicolor/48x48/apps/$id.png ./usr/share/icons/hicolor/256x256/apps/$id.png \
            ./usr/share/icons/hicolor/scalable/apps/$id.svg ./usr/share/doc/qvupdate/copyright \
            ./usr/share/doc/qvupdate/docs/update-readme.md ./usr/share/doc/qvupdate/docs/update-readme/panel4.png \
            ./usr/share/applications/$pictures_id.desktop ./usr/share/metainfo/$pictures_id.metainfo.xml \
            ./usr/share/icons/hicolor/48x48/apps/$pictures_id.png ./usr/share/icons/hicolor/scalable/apps/$pictures_id.svg \
            ./usr/share/doc/qvupdate/docs/qvpictures.md ./usr/share/doc/qvupdate/docs/qvpictures/qvpictures-grid.png; do
  if grep -qxF "$path" <<<"$contents"; then ok "holds $path"; else bad "holds $path"; fi
done
for p in "${programs[@]}"; do
  for path in ./usr/bin/$p ./usr/share/man/man1/$p.1.gz ./usr/share/bash-completion/completions/$p \
              ./usr/share/zsh/vendor-completions/_$p ./usr/share/fish/vendor_completions.d/$p.fish; do
    if grep -qxF "$path" <<<"$contents"; then ok "holds $path"; else bad "holds $path"; fi
  done
done

root="$work/root"
dpkg -x "$deb" "$root"
bin="$root/usr/bin"
# Nothing installed may point into the trees it was built from.
if grep -rlaF -e "$src" "$root" >/dev/null 2>&1; then
  bad "no installed file names $src"
else
  ok "no installed file names the source or build tree"
fi
cd "$work"
for p in "${programs[@]}"; do
  check "$p --version" "$bin/$p" --version
  help=$("$bin/$p" --help 2>&1 || true)
  if [ -n "$help" ]; then ok "$p --help"; else bad "$p --help"; fi
done

for app in "$id" "$pictures_id"; do
  check "desktop-file-validate $app" desktop-file-validate "$root/usr/share/applications/$app.desktop"
  check "appstreamcli validate $app" appstreamcli validate --no-net --explain \
    "$root/usr/share/metainfo/$app.metainfo.xml"
done
for p in "${programs[@]}"; do
  page="$root/usr/share/man/man1/$p.1.gz"
  lint=$(mandoc -Tlint -W warning "$page" 2>&1 || true)
  if [ -z "$lint" ]; then ok "mandoc -Tlint $p.1"; else bad "mandoc -Tlint $p.1: $lint"; fi
  # Every option --help names is in the manual page.
  missing=
  text=$(zcat "$page" | sed 's/\\-/-/g')
  for option in $("$bin/$p" --help 2>&1 | grep -oE -- '--[a-z][a-z-]*' | sort -u); do
    grep -qF -- "$option" <<<"$text" || missing+=" $option"
  done
  if [ -z "$missing" ]; then ok "$p.1 has every option of --help"; else bad "$p.1 lacks$missing"; fi
done

# The completion: camctl --port offers the port names; vcam's subcommands.
complete_words() {  # PROGRAM WORDS...: what bash offers for the last word of "PROGRAM WORDS..."
  bash -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
    "_qv_${1}"; printf "%s\n" "${COMPREPLY[@]}"' _ "$root/usr/share/bash-completion/completions/$1" "$@"
}
if [ "$(complete_words camctl --port COM | tr '\n' ' ')" = "COM1 COM2 COM3 COM4 COM5 COM6 COM7 COM8 COM9 " ]; then
  ok "bash completion: camctl --port COM"
else
  bad "bash completion: camctl --port COM gave: $(complete_words camctl --port COM | tr '\n' ' ')"
fi
if complete_words vcam se | grep -qx serve; then ok "bash completion: vcam se"; else bad "bash completion: vcam se"; fi
if complete_words vcam create cam --model "" | grep -qx qv460; then
  ok "bash completion: vcam create --model"
else
  bad "bash completion: vcam create --model"
fi

if command -v lintian >/dev/null; then
  lintian_out=$(lintian --no-tag-display-limit "$deb" 2>&1 || true)
  if grep -q '^E:' <<<"$lintian_out"; then
    bad "lintian: no errors"
    grep '^E:' <<<"$lintian_out" | sed 's/^/        /'
  else
    ok "lintian: no errors"
  fi
  grep '^W:' <<<"$lintian_out" | sed 's/^/        lintian /' || true
else
  bad "lintian is not installed (scripts/setup.sh installs it)"
fi

# A whole upload with the installed programs only.
"$bin/fwpkg" --help >/dev/null
mkdir -p raw run
head -c 393216 < <(yes "QV410 firmware 1.0.5 ") > raw/firmware.raw
head -c 131072 < <(yes "QV410 resources 1.0.5 ") > raw/resources.raw
"$bin/fwpkg" build --model qv410 --version 105 --firmware raw/firmware.raw \
  --resources raw/resources.raw package >/dev/null
"$bin/vcam" create camera --model qv410 >/dev/null
export QVCAM_RUNTIME_DIR="$work/run"
chmod 700 run
coproc SERVER { exec "$bin/vcam" serve camera --serial; }
server_pid=$SERVER_PID
while read -r -t 10 line <&"${SERVER[0]}"; do [ "$line" = ready ] && break; done
printf 'port: Device Auto Search\nfile: %s\nbutton: OK\n' "$work/package/qv410105.bin" > answers.txt
status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$bin/fwloader" --answers answers.txt \
  --transcript transcript.txt >fwloader.out 2>&1 || status=$?
kill "$server_pid" 2>/dev/null || true
wait "$server_pid" 2>/dev/null || true
server_pid=
on_card=$(cd camera/card/SYSTEM 2>/dev/null && ls | sort | tr '\n' ' ')
if [ "$status" = 0 ] && [ "$on_card" = "QV410105.BIN RS410105.BIN UPDATE.CAM UPDATE.CRS " ] &&
   cmp -s package/qv410105.bin camera/card/SYSTEM/QV410105.BIN; then
  ok "installed fwloader wrote the four files to the installed vcam's card"
else
  bad "installed fwloader (exit $status) left on the card: $on_card"
  sed 's/^/        /' fwloader.out
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
