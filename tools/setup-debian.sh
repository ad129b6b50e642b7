#!/usr/bin/env bash
# Installs what building and testing pimtif32 needs on Debian 12, from Debian's own
# archive only. Usage: tools/setup-debian.sh [native|all]
#   native  compilers, CMake, GoogleTest, libtiff, libjpeg-turbo, zlib (enough for pimhost)
#   all     also the MinGW-w64 cross compilers, nasm, Wine, a virtual display (Xvfb) for
#           Wine's windows, and the Debian sources; Wine's own fonts and fonts for Chinese,
#           Japanese and Korean, ImageMagick and the locales of the module's 14 resource
#           languages, so that the save-option dialog shows (and is pictured) in each of them
set -euo pipefail
what=${1:-all}

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive

native=(build-essential cmake ninja-build pkg-config googletest libgtest-dev libgmock-dev
        libbenchmark-dev libtiff-dev libtiff-tools libjpeg62-turbo-dev zlib1g-dev python3 python3-pil clang)
cross=(g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686 nasm dpkg-dev
       wine wine32:i386 xvfb xauth fonts-wine fonts-wqy-zenhei fonts-nanum imagemagick locales)
# Wine takes a process's ANSI code page from its locale: the dialog's languages need theirs.
locales=(da_DK de_DE en_US es_ES fi_FI fr_FR it_IT ja_JP ko_KR nl_NL pt_BR sv_SE zh_CN zh_TW)

missing() {
    local out=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || out+=("$p")
    done
    echo "${out[@]:-}"
}

pkgs=("${native[@]}")
if [ "$what" = all ]; then
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        $SUDO dpkg --add-architecture i386
        need_update=1
    fi
    pkgs+=("${cross[@]}")
fi
todo=$(missing "${pkgs[@]}")
if [ -n "$todo" ] || [ -n "${need_update:-}" ]; then
    $SUDO apt-get update -qq
    # shellcheck disable=SC2086
    [ -z "$todo" ] || $SUDO apt-get install -y -qq --no-install-recommends $todo
fi
if [ "$what" = all ]; then
    regenerate=
    for l in "${locales[@]}"; do
        if ! grep -q "^$l.UTF-8 UTF-8" /etc/locale.gen 2>/dev/null; then
            echo "$l.UTF-8 UTF-8" | $SUDO tee -a /etc/locale.gen >/dev/null
            regenerate=1
        fi
    done
    if [ -n "$regenerate" ] || ! locale -a 2>/dev/null | grep -qi '^ja_JP.utf8$'; then
        $SUDO locale-gen >/dev/null
    fi
fi
echo "setup-debian: $what ready"
