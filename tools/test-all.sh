#!/usr/bin/env bash
# Installs what is needed, builds both targets from scratch-safe build folders and runs
# every suite: natively, and the Win32 build under Wine. This is what CI runs.
#   tools/test-all.sh --sanitizers   only the sanitizer suites and the fuzz replays (the
#                                    last two steps), in $PIM_ASAN_DIR (build/asan) and
#                                    $PIM_FUZZ_DIR (build/fuzz), with the ThreadSanitizer run of the
#                                    threaded reads in $PIM_TSAN_DIR (build/tsan)
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS
only_sanitizers=0
[ "${1:-}" = "--sanitizers" ] && only_sanitizers=1
asan_dir=${PIM_ASAN_DIR:-build/asan}
fuzz_dir=${PIM_FUZZ_DIR:-build/fuzz}
tsan_dir=${PIM_TSAN_DIR:-build/tsan}
status=0

[ $only_sanitizers = 1 ] || tools/setup-debian.sh all

# The suites expect the English resources (the string table and dialog follow the locale,
# and under Wine so does the ANSI code page); the suites that check another language set
# their own locale.
export LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8
export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-$PWD/build/wineprefix}
export WINEARCH=win32

if [ $only_sanitizers = 0 ]; then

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
fi

# The native suites again under AddressSanitizer and UBSan (the fault walks and the
# replay of kept inputs among them), then every fuzz seed and every kept regression input
# once through its libFuzzer target built with the sanitizers: a replay, a few seconds a
# target, not a fuzzing run.
step=$SECONDS
echo "=== sanitizer suites ==="
{ cmake -S . -B "$asan_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPIM_SANITIZE=ON >/dev/null &&
  cmake --build "$asan_dir" &&
  ASAN_OPTIONS=detect_leaks=1 ctest --test-dir "$asan_dir" --output-on-failure -j"$(nproc)"; } || status=1
echo "=== sanitizer suites: $((SECONDS - step)) s ==="
step=$SECONDS
# The reads that share strips out to worker threads, once more under ThreadSanitizer:
# every suite's tests named *Threaded*.
echo "=== thread sanitizer: threaded reads ==="
if cmake -S . -B "$tsan_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIM_SANITIZE_THREAD=ON \
         -DPIM_BUILD_BENCH=OFF >/dev/null && cmake --build "$tsan_dir"; then
    for suite in "$tsan_dir"/out/test_*; do
        [ -x "$suite" ] || continue
        TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$suite" --gtest_filter='*Threaded*' \
            >"$tsan_dir/${suite##*/}.log" 2>&1 \
            && { grep -q '^\[==========\] 0 tests' "$tsan_dir/${suite##*/}.log" ||
                 echo "${suite##*/}: $(grep -o '[0-9]* tests\? from [0-9]* test suites\? ran' "$tsan_dir/${suite##*/}.log" | head -1), clean"; } \
            || { echo "${suite##*/}: FAILED ($tsan_dir/${suite##*/}.log)"; tail -40 "$tsan_dir/${suite##*/}.log"; status=1; }
    done
else
    status=1
fi
echo "=== thread sanitizer: $((SECONDS - step)) s ==="
step=$SECONDS
echo "=== fuzz seeds and regression inputs ==="
if cmake -S . -B "$fuzz_dir" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
         -DPIM_SANITIZE=ON -DPIM_BUILD_TESTS=OFF -DPIM_BUILD_BENCH=OFF >/dev/null &&
   cmake --build "$fuzz_dir"; then
    for target in "$fuzz_dir"/out/fuzz_*; do
        name=${target##*/fuzz_}
        inputs=()
        for dir in fuzz/seeds/"$name" tests/regressions/inputs/"$name"; do
            [ -d "$dir" ] && inputs+=("$dir")
        done
        [ ${#inputs[@]} -gt 0 ] || continue
        "$target" -runs=0 -malloc_limit_mb=512 -timeout=30 "${inputs[@]}" >"$fuzz_dir"/replay-"$name".log 2>&1 \
            && echo "fuzz_$name: $(find "${inputs[@]}" -type f | wc -l) inputs replayed" \
            || { echo "fuzz_$name: FAILED ($fuzz_dir/replay-$name.log)"; status=1; }
    done
else
    status=1
fi
echo "=== fuzz replays: $((SECONDS - step)) s; whole run: $((SECONDS - started)) s ==="
exit $status
