#!/usr/bin/env python3
"""Writes the small sample TIFFs bundled in samples/ (run from the repository root).

Each sample is a few KB with a pattern that is easy to recognise in a viewer, written
directly from the TIFF 6.0 layout. The fax and JPEG samples are then coded from those
with libtiff's tiffcp (libtiff-tools), as a fax or scanning program would write them.
"""
import shutil
import struct
import subprocess
import sys
from pathlib import Path

SHORT, LONG, RATIONAL = 3, 4, 5
SIZES = {SHORT: 2, LONG: 4, RATIONAL: 8}


def tiff(pages, order="<"):
    """pages: list of (entries, strip bytes); entries: {tag: (type, [values])}.
    StripOffsets/StripByteCounts are filled in; one strip per page."""
    mark = b"II" if order == "<" else b"MM"
    out = bytearray(mark + struct.pack(order + "HI", 42, 0))
    ifd_link = 4
    for entries, strip in pages:
        entries = dict(entries)
        strip_at = len(out)
        out += strip
        if len(out) % 2:
            out += b"\0"
        entries[273] = (LONG, [strip_at])
        entries[279] = (LONG, [len(strip)])
        # out-of-line values first, then the directory
        blobs = {}
        for tag, (typ, vals) in sorted(entries.items()):
            if typ == RATIONAL:
                data = b"".join(struct.pack(order + "II", n, d) for n, d in vals)
            else:
                data = b"".join(struct.pack(order + ("H" if typ == SHORT else "I"), v) for v in vals)
            if len(data) > 4:
                blobs[tag] = len(out)
                out += data
                if len(out) % 2:
                    out += b"\0"
            else:
                blobs[tag] = data.ljust(4, b"\0")
        ifd_at = len(out)
        struct.pack_into(order + "I", out, ifd_link, ifd_at)
        out += struct.pack(order + "H", len(entries))
        for tag, (typ, vals) in sorted(entries.items()):
            field = blobs[tag]
            field = struct.pack(order + "I", field) if isinstance(field, int) else field
            out += struct.pack(order + "HHI", tag, typ, len(vals)) + field
        ifd_link = len(out)
        out += struct.pack(order + "I", 0)
    return bytes(out)


def base_entries(w, h, bps, spp, photometric):
    e = {256: (SHORT, [w]), 257: (SHORT, [h]), 258: (SHORT, [bps] * spp), 259: (SHORT, [1]),
         262: (SHORT, [photometric]), 277: (SHORT, [spp]), 278: (SHORT, [h]),
         282: (RATIONAL, [(300, 1)]), 283: (RATIONAL, [(300, 1)]), 296: (SHORT, [2])}
    return e


def bilevel(w=96, h=64):
    rows = bytearray()
    for y in range(h):
        row = 0
        bits = []
        for x in range(w):
            on = ((x // 8) + (y // 8)) % 2 == 0 or (x - w // 2) ** 2 + (y - h // 2) ** 2 < 400
            bits.append(1 if on else 0)
        for i in range(0, w, 8):
            b = 0
            for k in range(8):
                b = (b << 1) | (bits[i + k] if i + k < w else 0)
            rows.append(b)
    return base_entries(w, h, 1, 1, 0), bytes(rows)


def grey8(w=128, h=96):
    rows = bytes((x * 2 + y) & 0xFF for y in range(h) for x in range(w))
    return base_entries(w, h, 8, 1, 1), rows


def rgb24(w=128, h=96):
    rows = bytearray()
    for y in range(h):
        for x in range(w):
            rows += bytes((x * 2 & 0xFF, y * 255 // (h - 1), 255 - x * 2 & 0xFF))
    return base_entries(w, h, 8, 3, 2), bytes(rows)


def rgba32(w=64, h=64):
    rows = bytearray()
    for y in range(h):
        for x in range(w):
            rows += bytes((255, x * 4 & 0xFF, y * 4 & 0xFF, (x + y) * 2 & 0xFF))
    e = base_entries(w, h, 8, 4, 2)
    e[338] = (SHORT, [2])  # ExtraSamples: unassociated alpha
    return e, bytes(rows)


def palette8(w=64, h=64):
    rows = bytes(((x // 4) + (y // 4) * 16) & 0xFF for y in range(h) for x in range(w))
    e = base_entries(w, h, 8, 1, 3)
    reds = [(i & 0xE0) * 257 for i in range(256)]
    greens = [((i << 3) & 0xE0) * 257 for i in range(256)]
    blues = [((i << 6) & 0xC0) * 257 for i in range(256)]
    e[320] = (SHORT, reds + greens + blues)
    return e, rows


def fax_page(w=1728, h=240):
    """A fax-width page of text-like strokes: lines of short bars with gaps."""
    rows = bytearray()
    for y in range(h):
        bits = [0] * w
        line, inner = divmod(y, 24)
        if 4 <= inner < 18:
            for x in range(96, w - 96):
                word = (x * 7 + line * 131) // 53 % 9
                stroke = (x + line * 5) % 11
                if word < 7 and (stroke < 2 or (inner in (4, 5, 16, 17) and stroke < 8)):
                    bits[x] = 1
        for i in range(0, w, 8):
            b = 0
            for k in range(8):
                b = (b << 1) | bits[i + k]
            rows.append(b)
    e = base_entries(w, h, 1, 1, 0)
    e[282] = e[283] = (RATIONAL, [(204, 1)])
    return e, bytes(rows)


def photo(w=320, h=240):
    rows = bytearray()
    for y in range(h):
        for x in range(w):
            d = ((x - w / 2) ** 2 + (y - h / 2) ** 2) ** 0.5
            rows += bytes((int(127 + 127 * (x / w)) & 0xFF, int(255 - d) & 0xFF if d < 255 else 0,
                           int(60 + 190 * y / h) & 0xFF))
    return base_entries(w, h, 8, 3, 2), bytes(rows)


def tiffcp(options, src, dst):
    subprocess.run(["tiffcp", *options, str(src), str(dst)], check=True)


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else "samples")
    out.mkdir(exist_ok=True)
    (out / "bilevel.tif").write_bytes(tiff([bilevel()]))
    (out / "grey8-motorola.tif").write_bytes(tiff([grey8()], ">"))
    (out / "rgb24.tif").write_bytes(tiff([rgb24()]))
    (out / "rgba32.tif").write_bytes(tiff([rgba32()]))
    (out / "palette8.tif").write_bytes(tiff([palette8()]))
    (out / "multipage.tif").write_bytes(tiff([bilevel(), palette8(), rgb24()], ">"))
    if shutil.which("tiffcp"):
        page = out / "fax-page.tmp.tif"
        page.write_bytes(tiff([fax_page()]))
        tiffcp(["-c", "g3:2d", "-r", "64"], page, out / "fax-g3.tif")
        tiffcp(["-c", "g4"], page, out / "fax-g4.tif")
        page.unlink()
        raw = out / "photo.tmp.tif"
        raw.write_bytes(tiff([photo()]))
        tiffcp(["-c", "jpeg:90", "-r", "16"], raw, out / "photo-jpeg.tif")
        raw.unlink()
    else:
        print("tiffcp not found: the fax and JPEG samples are left as they are")
    print("wrote", ", ".join(sorted(p.name for p in out.glob("*.tif"))))


if __name__ == "__main__":
    main()
