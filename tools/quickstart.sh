#!/usr/bin/env bash
# Installs what the native build needs, builds it, shows what the module reads from the
# bundled samples and reads each of them into a BMP under build/quickstart/.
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
