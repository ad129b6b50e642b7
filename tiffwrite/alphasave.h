// Images with an alpha sample, described by a Windows BITMAPINFOHEADER: written as
// uncompressed RGB with a fourth, unassociated alpha sample (ExtraSamples 2), from a
// 32-bit DIB or from a 24-bit DIB beside an 8-bit plane of 255 - A.
#pragma once

#include "pimtif32.h"

// The ImageHeader a host would pass for the DIB `info` describes: type from the bit
// count (1: 0, 4: 2, 8: 3, 24: 1, else the bit count itself), size, bit count, the DIB
// stride, dots per inch from pixels per metre (1/39.37 inch a metre, rounded half up),
// and the family's fixed fields (formatId 6, reserved -1, -1, 1). `spare` is left alone.
void BitmapInfoToHeader(ImageHeader* header, const BITMAPINFOHEADER* info);
