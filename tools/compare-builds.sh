#!/usr/bin/env bash
# Holds the native pimhost against the Win32 pimhost.exe (under Wine), output for output:
#   read   every bundled sample (samples/*.tif, page 0) into a BMP, and the many-strip
#          files of fuzz/seeds/read_threads with ReadThreads=4 and =0;
#   write  a set of BMP, PGM and PPM pictures (the BMPs read from the samples, and 4-bit,
#          white-on-black, 16-bit grey and 48-bit colour pictures made here) with every
#          --compress value.
#   append the same pictures as a new page of a fresh file and of two samples (none,
#          PackBits and G4).
#   alpha  24-bit pictures (a PPM and a BMP) with an alpha plane (write --alpha), and the
#          file so written read back into a BMP and the plane (read --alpha).
# Each case passes when both builds end with the same exit status and, when they wrote a
# file, the same bytes. One line per case, then "N passed, N failed"; exit status 1 on
# any difference.
#
# usage: tools/compare-builds.sh [NATIVE_OUT [WIN32_OUT]]
#        (default build/native/out and build/win32/out)
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
native_out=$(cd "${1:-build/native/out}" && pwd) || exit 2
win32_out=$(cd "${2:-build/win32/out}" && pwd) || exit 2
for f in "$native_out/pimhost" "$win32_out/pimhost.exe"; do
    [ -x "$f" ] || [ -f "$f" ] || { echo "compare-builds: $f is missing; build both targets first" >&2; exit 2; }
done

export WINEDEBUG=${WINEDEBUG:--all}
export WINEPREFIX=${WINEPREFIX:-$root/build/wineprefix}
export WINEARCH=win32
# No display: a message box the module shows for a refused option cannot wait for a click.
unset DISPLAY WAYLAND_DISPLAY

work=$(mktemp -d "${TMPDIR:-/tmp}/pim-compare-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/native" "$work/win32" "$work/in"
cp samples/*.tif "$work/in/"

passed=0
failed=0

# run_both NAME OUTPUT ARGS...: runs pimhost in each build's folder with ARGS (file names
# relative to in/, OUTPUT the file written), then compares status and bytes.
run_both() {
    local name=$1 output=$2
    shift 2
    local ns ws
    # An append adds to a copy of $seed (when set) in each run.
    [ -n "${seed:-}" ] && cp "$seed" "$work/in/$output"
    (cd "$work/in" && "$native_out/pimhost" "$@" >/dev/null 2>"$work/native/stderr") && ns=0 || ns=$?
    [ -f "$work/in/$output" ] && mv "$work/in/$output" "$work/native/$output"
    [ -n "${seed:-}" ] && cp "$seed" "$work/in/$output"
    (cd "$work/in" && timeout 120 wine "$win32_out/pimhost.exe" "$@" >/dev/null 2>"$work/win32/stderr") && ws=0 || ws=$?
    [ -f "$work/in/$output" ] && mv "$work/in/$output" "$work/win32/$output"
    local verdict
    if [ "$ns" != "$ws" ]; then
        verdict="FAIL $name: status native $ns, win32 $ws ($(head -c 200 "$work/native/stderr" | tr '\n' ' ') | $(head -c 200 "$work/win32/stderr" | tr '\n' ' '))"
    elif [ "$ns" = 0 ] && ! cmp -s "$work/native/$output" "$work/win32/$output"; then
        verdict="FAIL $name: the files differ ($(cmp "$work/native/$output" "$work/win32/$output" 2>&1 | head -1))"
    elif [ "$ns" = 0 ]; then
        verdict="PASS $name ($(stat -c %s "$work/native/$output") bytes alike)"
    else
        verdict="PASS $name (both status $ns)"
    fi
    echo "$verdict"
    case $verdict in PASS*) passed=$((passed + 1)) ;; *) failed=$((failed + 1)) ;; esac
    rm -f "$work/native/$output" "$work/win32/$output"
}

# ---- read: every sample ----------------------------------------------------------------
for tif in samples/*.tif; do
    base=$(basename "$tif" .tif)
    run_both "read $base.tif" "$base.bmp" read "$base.tif" "$base.bmp" --quiet
done

# ---- read: many-strip files libtiff wrote (JPEG, G3, G4, LZW, Deflate, PackBits, some cut),
# their strips shared out to four workers and read on the caller's thread alone -------------
printf '[TIFF]\nReadThreads=4\n' >"$work/in/threads4.ini"
printf '[TIFF]\nReadThreads=0\n' >"$work/in/threads0.ini"
for tif in fuzz/seeds/read_threads/*.tif; do
    base=$(basename "$tif" .tif)
    cp "$tif" "$work/in/strips-$base.tif"
    for n in 4 0; do
        run_both "read strips-$base.tif, ReadThreads=$n" "strips-$base.bmp" \
            read "strips-$base.tif" "strips-$base.bmp" --settings "threads$n.ini" --quiet
    done
done

# ---- write inputs: the samples as BMPs, and pictures made here ---------------------------------
for tif in samples/*.tif; do
    base=$(basename "$tif" .tif)
    (cd "$work/in" && "$native_out/pimhost" read "$base.tif" "$base.bmp" --quiet) >/dev/null 2>&1 || true
done
python3 - "$work/in" <<'EOF'
import struct, sys, os
out = sys.argv[1]

def bmp(name, bits, w, h, table, pixel, top_down=False):
    stride = (bits * w + 31) // 32 * 4
    rows = []
    for s in range(h):
        y = s if top_down else h - 1 - s
        row = bytearray(stride)
        for x in range(w):
            v = pixel(x, y)
            if bits < 8:
                row[x * bits // 8] |= v << (8 - bits - (x * bits) % 8)
            else:
                row[x] = v
        rows.append(bytes(row))
    off = 54 + 4 * len(table)
    head = b"BM" + struct.pack("<IHHI", off + stride * h, 0, 0, off)
    head += struct.pack("<IiiHHIIiiII", 40, w, -h if top_down else h, 1, bits, 0, stride * h, 11811, 11811, len(table), 0)
    head += b"".join(struct.pack("<I", c) for c in table)
    open(os.path.join(out, name), "wb").write(head + b"".join(rows))

def pnm(name, channels, maxval, w, h, sample):
    data = bytearray()
    for y in range(h):
        for x in range(w):
            for c in range(channels):
                v = sample(x, y, c)
                data += struct.pack(">H", v) if maxval > 255 else bytes([v])
    head = ("P5" if channels == 1 else "P6") + "\n%d %d\n%d\n" % (w, h, maxval)
    open(os.path.join(out, name), "wb").write(head.encode() + bytes(data))

h = lambda x, y, c=0: ((x * 73856093) ^ (y * 19349663) ^ ((c + 1) * 83492791)) & 0xFFFFFFFF
bmp("palette4.bmp", 4, 37, 23, [h(i, 1) & 0xFFFFFF for i in range(16)], lambda x, y: (x + y) % 16 if x < 18 else h(x, y) % 16)
bmp("bilevel-wb.bmp", 1, 213, 61, [0xFFFFFF, 0], lambda x, y: int(((x // (3 + y % 7)) + y // 5) % 3 == 0), top_down=True)
pnm("grey8.pgm", 1, 255, 45, 19, lambda x, y, c: (x * 3 + y) % 256 if x < 22 else h(x, y) % 256)
pnm("grey16.pgm", 1, 65535, 33, 14, lambda x, y, c: h(x, y) % 65536)
pnm("rgb24.ppm", 3, 255, 301, 17, lambda x, y, c: (x // 2 * 3 + y * 5 + c * 70) % 256)
pnm("rgb48.ppm", 3, 65535, 33, 17, lambda x, y, c: h(x, y, c) % 65536)
# Alpha planes (0 and 255 among them) and a 24-bit BMP, kept apart from the write inputs.
alpha = os.path.join("..", "alpha")
os.makedirs(os.path.join(out, alpha), exist_ok=True)
bmp(os.path.join(alpha, "bgr24.bmp"), 24, 37, 11, [], lambda x, y: 0)
with open(os.path.join(out, alpha, "bgr24.bmp"), "r+b") as f:  # 3 bytes a pixel
    f.seek(54)
    f.write(bytes(h(i, 7) & 0xFF for i in range(((24 * 37 + 31) // 32 * 4) * 11)))
for name, w, hh in (("rgb24", 301, 17), ("bgr24", 37, 11)):
    pnm(os.path.join(alpha, name + "-alpha.pgm"), 1, 255, w, hh,
        lambda x, y, c: 0 if (x, y) == (0, 0) else 255 if (x, y) == (1, 0) else h(x, y, 5) % 256)
EOF
mkdir -p "$work/seeds"
cp samples/multipage.tif samples/bilevel.tif "$work/seeds/"
rm -f "$work/in"/*.tif

# ---- write: every input with every option ------------------------------------------------------
for input in "$work/in"/*; do
    name=$(basename "$input")
    for option in none packbits lzw g3 g4 ycbcr jpeg; do
        run_both "write $name --compress $option" out.tif write "$name" out.tif --compress "$option" --quiet
    done
    for quality in 0 99; do
        run_both "write $name --compress jpeg --quality $quality" out.tif \
            write "$name" out.tif --compress jpeg --quality "$quality" --quiet
    done
done

# ---- append: every input as a new page of a fresh file and of two samples ----------------------
for input in "$work/in"/*; do
    name=$(basename "$input")
    for option in none packbits g4; do
        seed="" run_both "append $name --compress $option (new file)" out.tif append "$name" out.tif --compress "$option" --quiet
        for s in "$work/seeds"/*.tif; do
            seed=$s run_both "append $name --compress $option to $(basename "$s")" out.tif \
                append "$name" out.tif --compress "$option" --quiet
        done
    done
done

# ---- alpha: 24-bit pictures beside an alpha plane, written and read back -------------------
cp "$work/alpha/bgr24.bmp" "$work/in/"
for name in rgb24.ppm bgr24.bmp; do
    plane=${name%.*}-alpha.pgm
    cp "$work/alpha/$plane" "$work/in/"
    run_both "write $name --alpha $plane" out.tif write "$name" out.tif --alpha "$plane" --quiet
    (cd "$work/in" && "$native_out/pimhost" write "$name" alpha.tif --alpha "$plane" --quiet) >/dev/null 2>&1
    for output in back.bmp back.pgm; do
        run_both "read alpha.tif (from $name) --alpha: $output" "$output" read alpha.tif back.bmp --alpha back.pgm --quiet
        rm -f "$work/in/back.bmp" "$work/in/back.pgm"
    done
    rm -f "$work/in/alpha.tif" "$work/in/$plane"
done

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
