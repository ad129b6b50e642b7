#!/usr/bin/env python3
"""Opens a TIFF with Pillow and dumps its pixels for the write interop suite.

usage: pil_pixels.py IN.tif OUT.bin

Prints "MODE WIDTH HEIGHT" and writes the pixels to OUT.bin:
  mode 1       the packed rows as Pillow holds them (1 = white)
  mode I;16*   each pixel as a 16-bit little-endian number
  other modes  each pixel converted to RGBA by Pillow, 4 bytes R, G, B, A
"""
import struct
import sys

from PIL import Image, TiffImagePlugin

Image.MAX_IMAGE_PIXELS = None  # the suite's tall fax pages are no decompression bombs

with Image.open(sys.argv[1]) as probe:
    photometric = probe.tag_v2.get(262)
# Pillow's own decoder takes uncompressed YCbCr as three samples a pixel, whatever the
# subsampling; its libtiff path converts subsampled YCbCr to RGB as libtiff does.
TiffImagePlugin.READ_LIBTIFF = photometric == 6

with Image.open(sys.argv[1]) as im:
    im.load()
    with open(sys.argv[2], "wb") as out:
        if im.mode == "1":
            out.write(im.tobytes())
        elif im.mode.startswith("I;16"):
            out.write(struct.pack("<%dH" % (im.width * im.height), *im.getdata()))
        else:
            out.write(im.convert("RGBA").tobytes())
    print(im.mode, im.width, im.height)
