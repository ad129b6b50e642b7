#!/usr/bin/env bash
# Installs what the native build needs, builds it and shows what the module reads from
# the bundled samples.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup-debian.sh native
cmake --preset native >/dev/null
cmake --build --preset native --target pimhost
build/native/out/pimhost info samples/*.tif
