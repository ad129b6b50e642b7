#!/usr/bin/env bash
# Screenshots of the save-option dialog in every resource language, as the Win32
# pimhost.exe shows it under Wine in a virtual display (build artifacts, not committed).
#
#   tools/dialog-screenshots.sh [BUILD_DIR] [OUT_DIR]
#       BUILD_DIR  a Win32 build (default build/win32; pimhost.exe and pimtif32.dll in out/)
#       OUT_DIR    where the PNGs go (default BUILD_DIR/screenshots): dialog-<id>-<locale>.png
#
# Each language runs under its own locale, because Wine takes the ANSI code page, in which
# the module's ANSI dialog shows its texts, from the Unix locale (tools/setup-debian.sh
# generates the locales). The templates' fonts are mapped to fonts installed for every
# script (WenQuanYi Zen Hei for Chinese and Japanese, Nanum Gothic for Korean) under
# Wine's FontSubstitutes key; without that, Latin letters in a CJK dialog show as boxes.
# Without a window manager Wine draws the caption itself; the picture is the virtual
# screen cropped to the dialog.
#
# The prefix is one of the script's own (WINEPREFIX, default build/screenshots-wineprefix,
# a copy of build/wineprefix when that exists), so that neither its font settings nor its
# wineserver meet the test suites'.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/win32}
out=${2:-$build/screenshots}
host=$build/out/pimhost.exe
[ -f "$host" ] || { echo "dialog-screenshots: no $host (build the win32 target first)" >&2; exit 2; }
for tool in xvfb-run wine import convert; do
    command -v $tool >/dev/null || { echo "dialog-screenshots: $tool missing (tools/setup-debian.sh all)" >&2; exit 2; }
done
mkdir -p "$out"
out=$(cd "$out" && pwd)

export WINEDEBUG=-all WINEARCH=win32
export WINEPREFIX=${WINEPREFIX:-$PWD/build/screenshots-wineprefix}
if [ ! -d "$WINEPREFIX" ]; then
    if [ -d build/wineprefix ]; then cp -a build/wineprefix "$WINEPREFIX"; else wineboot -i >/dev/null 2>&1 || true; fi
fi

languages="1033:en_US 1028:zh_TW 1030:da_DK 1031:de_DE 1035:fi_FI 1036:fr_FR 1040:it_IT 1041:ja_JP
           1042:ko_KR 1043:nl_NL 1046:pt_BR 1053:sv_SE 2052:zh_CN 3082:es_ES"
settings=$(mktemp -d)
trap 'rm -rf "$settings"' EXIT
cp "$host" "$build/out/pimtif32.dll" "$settings/"

wineserver -k 2>/dev/null || true  # this prefix only: a server started without our display would keep none
xvfb-run -a -s "-screen 0 800x600x24" bash -s "$settings" "$out" "$languages" <<'SCRIPT'
set -u
dir=$1 out=$2 languages=$3
fonts='HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes'
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
for face in "MS UI Gothic" "MS Gothic" "MS PGothic" "SimSun" "NSimSun" "PMingLiU" "MingLiU"; do
    wine reg add "$fonts" /v "$face" /d "WenQuanYi Zen Hei" /f >/dev/null 2>&1
done
for face in "Gulim" "GulimChe" "Batang" "Dotum"; do
    wine reg add "$fonts" /v "$face" /d "NanumGothic" /f >/dev/null 2>&1
done
status=0
for entry in $languages; do
    id=${entry%%:*} locale=${entry#*:}.UTF-8
    printf '[TIFF]\r\nCompressType=1\r\n' > "$dir/ZOZEDO.INI"
    (cd "$dir" && LANG=$locale LC_ALL=$locale exec wine pimhost.exe options --settings "$(winepath -w "$dir/ZOZEDO.INI" 2>/dev/null)" --lang "$id" >/dev/null 2>&1) &
    pid=$!
    shot=$out/dialog-$id-${locale%%.*}.png
    for _ in $(seq 40); do  # up to 8 s for Wine to show the dialog
        sleep 0.2
        import -window root "$shot.full.png" 2>/dev/null || continue
        # The dialog is the only thing on the black screen: crop to it.
        if [ "$(convert "$shot.full.png" -format '%[fx:mean>0.01]' info:)" = 1 ]; then
            sleep 0.5
            import -window root "$shot.full.png"
            convert "$shot.full.png" -bordercolor black -border 1 -trim +repage "$shot"
            break
        fi
    done
    rm -f "$shot.full.png"
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
    if [ -f "$shot" ]; then echo "dialog-screenshots: $shot"; else echo "dialog-screenshots: no dialog for $id" >&2; status=1; fi
done
wineserver -k 2>/dev/null
exit $status
SCRIPT
