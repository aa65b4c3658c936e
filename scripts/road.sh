# Shared by main.sh and look.sh (sourced, not run): the stand-in update package and the virtual
# QV410 it goes to.

# make_road BIN OUT: OUT/raw the stand-in images (any bytes will do for the installer's checks),
# OUT/package the update set built from them, OUT/camera a fresh virtual QV410.
make_road() {
  local bin=$1 out=$2
  mkdir -p "$out/raw"
  head -c 393216 < <(yes "QV410 firmware 1.0.5 ") > "$out/raw/firmware.raw"
  head -c 131072 < <(yes "QV410 resources 1.0.5 ") > "$out/raw/resources.raw"
  "$bin/tools/fwpkg/fwpkg" build --model qv410 --version 105 \
    --firmware "$out/raw/firmware.raw" --resources "$out/raw/resources.raw" "$out/package" >/dev/null
  "$bin/vcam/vcam" create "$out/camera" --model qv410 >/dev/null
}
