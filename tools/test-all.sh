#!/usr/bin/env bash
# Installs what is needed, builds both targets from scratch-safe build folders and runs
# every suite: natively, and the Win32 build under Wine. This is what CI runs.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS

tools/setup-debian.sh all

# The suites expect the English resources (the string table and dialog follow the locale,
# and under Wine so does the ANSI code page); the suites that check another language set
# their own locale.
export LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8
export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-$PWD/build/wineprefix}
export WINEARCH=win32

cmake --preset native
cmake --build --preset native

tools/build-libjpeg-turbo-win32.sh
tools/build-zlib-win32.sh
cmake --preset win32
cmake --build --preset win32
tools/check-exports.sh build/win32/out/pimtif32.dll pimtif32.def

if [ ! -d "$WINEPREFIX" ]; then
    wineboot -i >/dev/null 2>&1 || true
fi

status=0
echo "=== builds: $((SECONDS - started)) s ==="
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
echo "=== suites, win32 suites and build comparison: $((SECONDS - started)) s ==="

# The native suites again under AddressSanitizer and UBSan, then every fuzz seed and every
# kept regression input once through its target built with the sanitizers: a replay, a
# few seconds a target, not a fuzzing run.
step=$SECONDS
echo "=== sanitizer suites ==="
{ cmake --preset asan >/dev/null && cmake --build --preset asan &&
  ASAN_OPTIONS=detect_leaks=1 ctest --preset asan -j"$(nproc)"; } || status=1
echo "=== sanitizer suites: $((SECONDS - step)) s ==="
step=$SECONDS
echo "=== fuzz seeds and regression inputs ==="
if cmake -S . -B build/fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
         -DPIM_SANITIZE=ON -DPIM_BUILD_TESTS=OFF -DPIM_BUILD_BENCH=OFF >/dev/null &&
   cmake --build build/fuzz; then
    for target in build/fuzz/out/fuzz_*; do
        name=${target##*/fuzz_}
        inputs=()
        for dir in fuzz/seeds/"$name" tests/regressions/inputs/"$name"; do
            [ -d "$dir" ] && inputs+=("$dir")
        done
        [ ${#inputs[@]} -gt 0 ] || continue
        "$target" -runs=0 -malloc_limit_mb=512 -timeout=30 "${inputs[@]}" >build/fuzz/replay-"$name".log 2>&1 \
            && echo "fuzz_$name: $(grep -c . <(ls "${inputs[@]}")) inputs replayed" \
            || { echo "fuzz_$name: FAILED (build/fuzz/replay-$name.log)"; status=1; }
    done
else
    status=1
fi
echo "=== fuzz replays: $((SECONDS - step)) s; whole run: $((SECONDS - started)) s ==="
exit $status
