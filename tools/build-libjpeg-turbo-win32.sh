#!/bin/sh
# Builds the static libjpeg-turbo that vuziro32.dll links in the win32 build.
#
# The source is Debian's own package (apt-get source libjpeg-turbo), unpacked under
# build/deps/src/ and never committed; the library is cross-compiled with the
# project's MinGW toolchain file, SIMD through nasm when that builds, and only the
# static jpeg library is built (no tools, no tests, no TurboJPEG API).
#
# Result: build/deps/libjpeg-turbo-win32/{include,lib/libjpeg.a} under the repo
# (or $PIM_LIBJPEG_WIN32_ROOT). Running it again does nothing once that is in place.
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
PREFIX=${PIM_LIBJPEG_WIN32_ROOT:-$ROOT/build/deps/libjpeg-turbo-win32}
SRCDIR=$ROOT/build/deps/src
BUILDDIR=$ROOT/build/deps/libjpeg-turbo-win32-build
TOOLCHAIN=$ROOT/cmake/toolchain-mingw32.cmake
STAMP=$PREFIX/.built

if [ -f "$STAMP" ] && [ -f "$PREFIX/lib/libjpeg.a" ] && [ -f "$PREFIX/include/jpeglib.h" ]; then
  echo "libjpeg-turbo (win32) already built: $(cat "$STAMP")"
  exit 0
fi

SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo

have_deb_src() {
  grep -Eqs '^[[:space:]]*(deb-src[[:space:]]|Types:.*deb-src)' \
    /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources
}

# A deb-src entry for the same archive the machine installs from: each enabled
# deb822 file that names a Debian archive is copied with its Types set to deb-src;
# one-line "deb ..." entries are repeated as "deb-src ...".
add_deb_src() {
  out=/etc/apt/sources.list.d/pim-deb-src.sources
  tmp=$(mktemp)
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    grep -qi 'debian' "$f" || continue
    sed -e 's/^Types:[[:space:]]*deb[[:space:]]*$/Types: deb-src/' "$f" >>"$tmp"
    echo >>"$tmp"
  done
  if [ -s "$tmp" ]; then
    $SUDO cp "$tmp" "$out"
  else
    lists=$(ls /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null || true)
    [ -n "$lists" ] && grep -h '^deb[[:space:]].*debian' $lists | sed 's/^deb /deb-src /' >"$tmp" || true
    [ -s "$tmp" ] || { rm -f "$tmp"; echo "no Debian archive found in the apt sources" >&2; exit 1; }
    $SUDO cp "$tmp" /etc/apt/sources.list.d/pim-deb-src.list
  fi
  rm -f "$tmp"
}

src=$(ls -d "$SRCDIR"/libjpeg-turbo-*/ 2>/dev/null | head -n 1 || true)
if [ -z "$src" ]; then
  have_deb_src || add_deb_src
  $SUDO apt-get update -q
  missing=
  command -v dpkg-source >/dev/null || missing="$missing dpkg-dev"
  command -v nasm >/dev/null || missing="$missing nasm"
  [ -z "$missing" ] || $SUDO apt-get install -y -q --no-install-recommends $missing
  # Fetch and unpack aside, then move into place, so an interrupted run leaves no
  # half-unpacked tree that a later run would take for the source.
  fetch=$SRCDIR/.fetch
  rm -rf "$fetch"
  mkdir -p "$fetch"
  (cd "$fetch" && apt-get source -q libjpeg-turbo)
  unpacked=$(ls -d "$fetch"/libjpeg-turbo-*/ | head -n 1)
  mv "$unpacked" "$SRCDIR/"
  rm -rf "$fetch"
  src=$(ls -d "$SRCDIR"/libjpeg-turbo-*/ | head -n 1)
fi
src=${src%/}

configure_and_build() {
  rm -rf "$BUILDDIR"
  cmake -S "$src" -B "$BUILDDIR" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF \
    -DWITH_SIMD="$1" -DREQUIRE_SIMD="$1" -DCMAKE_ASM_NASM_COMPILER=nasm \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" >"$BUILDDIR.log" 2>&1 &&
  cmake --build "$BUILDDIR" --target jpeg-static >>"$BUILDDIR.log" 2>&1
}

simd=ON
if ! command -v nasm >/dev/null || ! configure_and_build ON; then
  echo "SIMD build failed (see $BUILDDIR.log); building without SIMD" >&2
  simd=OFF
  configure_and_build OFF || { cat "$BUILDDIR.log" >&2; exit 1; }
fi

# Only what a client of the static library needs.
rm -rf "$PREFIX"
mkdir -p "$PREFIX/include" "$PREFIX/lib"
cp "$BUILDDIR/libjpeg.a" "$PREFIX/lib/"
cp "$BUILDDIR/jconfig.h" "$src/jpeglib.h" "$src/jmorecfg.h" "$src/jerror.h" "$PREFIX/include/"
echo "$(basename "$src") simd=$simd" >"$STAMP"
echo "libjpeg-turbo (win32) built: $(cat "$STAMP") -> $PREFIX"
