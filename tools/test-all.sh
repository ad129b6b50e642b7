#!/usr/bin/env bash
# Installs what is needed, builds both targets from scratch-safe build folders and runs
# every suite: natively, and the Win32 build under Wine. This is what CI runs.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/setup-debian.sh all

export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-$PWD/build/wineprefix}
export WINEARCH=win32

cmake --preset native
cmake --build --preset native

tools/build-libjpeg-turbo-win32.sh
cmake --preset win32
cmake --build --preset win32
tools/check-exports.sh build/win32/out/pimtif32.dll pimtif32.def

if [ ! -d "$WINEPREFIX" ]; then
    wineboot -i >/dev/null 2>&1 || true
fi

status=0
echo "=== native suites ==="
ctest --preset native -j"$(nproc)" || status=1
echo "=== win32 suites (Wine) ==="
ctest --preset win32 -j"$(nproc)" || status=1
exit $status
