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
# Message boxes and dialogs need a display: without one MessageBoxA fails at once and no
# hook sees the box, and a wineserver started without a display keeps that for the
# prefix. So the prefix's wineserver is stopped, and a new one starts inside a virtual
# display (Xvfb) together with the suites. With no window manager there, Wine's windows
# are left unmanaged: a managed one waits two seconds for the manager at every hide.
wineserver -k 2>/dev/null || true
xvfb-run -a sh -c '
    wine reg add "HKCU\Software\Wine\X11 Driver" /v Managed /d N /f >/dev/null 2>&1
    ctest --preset win32 -j"$(nproc)"; rc=$?
    wineserver -k 2>/dev/null
    exit $rc' || status=1
tools/compare-builds.sh build/native/out build/win32/out || status=1
exit $status
