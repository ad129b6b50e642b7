// Writing the DIB the module fills as a BMP file a viewer opens, and an alpha plane as a
// PGM.
//
// A BMP is a bottom-up DIB behind a 14-byte file header, so DIB rows go into it as they
// are. The module's DIB may hold depths a BMP has no room for; those are reduced row by
// row on the way out:
//   2 bits      -> 4 bits (the same palette indices)
//   16 bits     -> 8 bits (the most significant byte of each sample; DIB 16-bit samples
//                  are stored most significant byte first)
//   48 bits     -> 24 bits (likewise, per blue, green and red sample)
//   32 bits     -> 32 bits with the fourth byte turned back into the file's alpha A (the
//                  module delivers 255 - A there)
// 1, 4, 8 and 24 bits go unchanged. Other depths have no BMP form.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "pimtif32.h"

// BMP depth for a DIB of `dibBits`, or 0 when a BMP cannot show it.
int BmpBitsFor(int dibBits);
// True when rows of `dibBits` go into a BMP byte for byte.
inline bool BmpTakesRowsAsThey(int dibBits) { return BmpBitsFor(dibBits) == dibBits && dibBits != 32; }

// ((bits × width + 31) / 32) × 4: the row size of every DIB.
int64_t DibStride(int bits, int32_t width);

// Entries of the colour table of a DIB of `bits` (2^bits up to 8 bits, else 0).
int ColourTableEntries(int bits);

// The BITMAPINFOHEADER and colour table of a DIB, laid out as they are in memory and in a
// BMP file. The colour table comes from `palette` (the module's; entries it lacks are
// black); `dpiX`/`dpiY` 0 leave the resolution unstated.
std::string DibHeader(int32_t width, int32_t height, int bits, HPALETTE palette, int32_t dpiX, int32_t dpiY);

// The 14-byte BITMAPFILEHEADER for a BMP whose DIB header (with its colour table) is
// `headerBytes` long and whose bits take `bitsBytes`.
std::string BmpFileHeader(int64_t headerBytes, int64_t bitsBytes);

// Converts one DIB row of `dibBits` into a BMP row of BmpBitsFor(dibBits); `out` has room
// for the BMP stride and its pad bytes become zero.
void ConvertRowForBmp(const uint8_t* in, uint8_t* out, int32_t width, int dibBits);

// Writes an 8-bit alpha plane as a binary PGM. `plane` holds `height` rows of `stride`
// bytes bottom-up (row 0 of the image last) with 255 - A in each pixel's byte, as the
// module delivers alpha; the PGM gets A, top row first. false on a write failure.
bool WriteAlphaPgm(std::FILE* out, const uint8_t* plane, int32_t width, int32_t height, int64_t stride);
