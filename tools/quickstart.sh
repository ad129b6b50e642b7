#!/usr/bin/env bash
# Installs what the native build needs, builds it, shows what the module reads from the
# bundled samples, reads each of them into a BMP under build/quickstart/, and writes the
# bilevel and the RGB sample back as one TIFF per compression option (read back again,
# except LZW, which the module writes but does not read).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup-debian.sh native
cmake --preset native >/dev/null
cmake --build --preset native --target pimhost
build/native/out/pimhost info samples/*.tif
mkdir -p build/quickstart
for tif in samples/*.tif; do
    build/native/out/pimhost read "$tif" "build/quickstart/$(basename "$tif" .tif).bmp"
done
q=build/quickstart
for option in none packbits g3 g4; do
    build/native/out/pimhost write $q/bilevel.bmp $q/bilevel-$option.tif --compress $option
    build/native/out/pimhost read $q/bilevel-$option.tif $q/bilevel-$option.bmp --quiet
done
for option in none lzw ycbcr; do
    build/native/out/pimhost write $q/rgb24.bmp $q/rgb24-$option.tif --compress $option
    [ $option = lzw ] || build/native/out/pimhost read $q/rgb24-$option.tif $q/rgb24-$option.bmp --quiet
done
