#!/usr/bin/env python3
"""Opens a TIFF with Pillow and dumps every page for the pages interop suite.

usage: pil_pages.py IN.tif OUT.bin

Prints one line "MODE WIDTH HEIGHT" per page and writes the pages one after another to
OUT.bin, each pixel as Pillow's RGBA (4 bytes R, G, B, A; an image without alpha has A 255).
"""
import sys

from PIL import Image, ImageSequence

with Image.open(sys.argv[1]) as im, open(sys.argv[2], "wb") as out:
    for page in ImageSequence.Iterator(im):
        page.load()
        # Pillow 9 keeps the palette of an earlier palette page on a later grey or
        # bilevel one while it walks the pages, and convert() would use it: grey and
        # bilevel pixels are taken as they are.
        if page.mode in ("L", "1"):
            page = Image.frombytes(page.mode, page.size, page.tobytes())
        out.write(page.convert("RGBA").tobytes())
        print(page.mode, page.width, page.height)
