#!/bin/sh
# Builds the static zlib that pimtif32.dll links in the win32 build (Deflate strips).
#
# The source is Debian's own package (apt-get source zlib), unpacked under
# build/deps/src/ and never committed. Only the library's C files are compiled, with the
# project's MinGW cross compiler and the same floating-point flags as the module; no
# tools, no tests, no shared library.
#
# Result: build/deps/zlib-win32/{include/zlib.h,include/zconf.h,lib/libz.a} under the
# repo (or $PIM_ZLIB_WIN32_ROOT). Running it again does nothing once that is in place.
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
PREFIX=${PIM_ZLIB_WIN32_ROOT:-$ROOT/build/deps/zlib-win32}
SRCDIR=$ROOT/build/deps/src
BUILDDIR=$ROOT/build/deps/zlib-win32-build
CC=${PIM_MINGW_CC:-i686-w64-mingw32-gcc-posix}
AR=${PIM_MINGW_AR:-i686-w64-mingw32-ar}
STAMP=$PREFIX/.built

if [ -f "$STAMP" ] && [ -f "$PREFIX/lib/libz.a" ] && [ -f "$PREFIX/include/zlib.h" ]; then
  echo "zlib (win32) already built: $(cat "$STAMP")"
  exit 0
fi

SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo

have_deb_src() {
  grep -Eqs '^[[:space:]]*(deb-src[[:space:]]|Types:.*deb-src)' \
    /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources
}

src=$(ls -d "$SRCDIR"/zlib-*/ 2>/dev/null | head -n 1 || true)
if [ -z "$src" ]; then
  if ! have_deb_src; then
    # The libjpeg-turbo script knows how to add the deb-src entries; it is run first by
    # tools/test-all.sh, so they are normally there.
    echo "no deb-src entry in the apt sources: run tools/build-libjpeg-turbo-win32.sh first" >&2
    exit 1
  fi
  command -v dpkg-source >/dev/null || { $SUDO apt-get update -q; $SUDO apt-get install -y -q --no-install-recommends dpkg-dev; }
  # Fetch and unpack aside, then move into place, so an interrupted run leaves no
  # half-unpacked tree that a later run would take for the source.
  fetch=$SRCDIR/.fetch-zlib
  rm -rf "$fetch"
  mkdir -p "$fetch"
  # The newest version first; a mirror that lacks it (a security update not mirrored)
  # gets the older versions the archive lists.
  if ! (cd "$fetch" && apt-get source -q zlib >/dev/null 2>&1); then
    fetched=
    for v in $(apt-cache showsrc zlib | sed -n 's/^Version: //p' | sort -u -r); do
      rm -rf "$fetch"/*
      if (cd "$fetch" && apt-get source -q "zlib=$v" >/dev/null 2>&1); then fetched=1; break; fi
    done
    [ -n "$fetched" ] || { echo "apt-get source zlib failed" >&2; exit 1; }
  fi
  unpacked=$(ls -d "$fetch"/zlib-*/ | head -n 1)
  mv "$unpacked" "$SRCDIR/"
  rm -rf "$fetch"
  src=$(ls -d "$SRCDIR"/zlib-*/ | head -n 1)
fi
src=${src%/}

rm -rf "$BUILDDIR"
mkdir -p "$BUILDDIR"
objs=
for c in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate inftrees \
         trees uncompr zutil; do
  "$CC" -O2 -msse2 -mfpmath=sse -DNO_VIZ -I"$src" -c "$src/$c.c" -o "$BUILDDIR/$c.o"
  objs="$objs $BUILDDIR/$c.o"
done
rm -f "$BUILDDIR/libz.a"
# shellcheck disable=SC2086
"$AR" rcs "$BUILDDIR/libz.a" $objs

# Only what a client of the static library needs.
rm -rf "$PREFIX"
mkdir -p "$PREFIX/include" "$PREFIX/lib"
cp "$BUILDDIR/libz.a" "$PREFIX/lib/"
cp "$src/zlib.h" "$src/zconf.h" "$PREFIX/include/"
echo "$(basename "$src")" >"$STAMP"
echo "zlib (win32) built: $(cat "$STAMP") -> $PREFIX"
