// Row conversions from TIFF sample order to the host's DIB order.
//
// TIFF rows carry red before blue, 16-bit samples in the file's byte order, WhiteIsZero
// values, YCbCr groups, bit planes side by side and RGBA pixels. The DIB wants B, G, R,
// 16-bit samples most significant byte first, 24-bit colour with a separate alpha plane
// (or 32-bit pixels with 255 - A) and packed 4-bit pixels. Every conversion works in
// place on one row, or from one row into its slot, and never touches a byte beyond the
// count it is given. The swaps are their own inverses, so the writer uses them too.
#pragma once

#include <cstddef>
#include <cstdint>
#include "win32api.h"

// Bytes of one packed row of `width` pixels: 24 bits 3 × width, 8 bits width, any other
// b (b × width + 7) / 8. Formed in 64 bits, so no width wraps it; 0 for a width or bit
// count that is not positive.
int64_t RowBytesFor(int32_t width, int32_t bitsPerPixel);

// Complements n bytes (WhiteIsZero rows, CCITT output). Nothing when n <= 0.
void InvertBytes(uint8_t* row, int64_t n);

// R, G, B <-> B, G, R for `count` 3-byte pixels.
void SwapRedBlue24(uint8_t* row, size_t count);
// The same for `count` 6-byte pixels of 16-bit samples (bytes 0-1 <-> 4-5).
void SwapRedBlue48(uint8_t* row, size_t count);
// Byte order of each of the three 16-bit samples of `count` 6-byte pixels.
void SwapBytes48(uint8_t* row, size_t count);
// Byte order of each of `count` 16-bit samples.
void SwapBytes16(uint8_t* row, size_t count);

// Bytes 0 and 2 of `count` 4-byte pixels. 1, or 0 without change for a null row or a
// count below 1.
int SwapRedBlue32(int64_t count, uint8_t* row);
// Complements byte 3 (alpha) of `count` 4-byte pixels; A <-> 255 - A. Result as above.
int InvertAlpha32(int64_t count, uint8_t* row);

// Splits n bytes of R, G, B, A pixels: destination (if given) gets B, G, R per pixel,
// 3 bytes each, packed; alpha (if given) gets A, one byte per pixel. Only whole pixels
// are taken (n / 4 of them); a ragged tail of n is left unread.
void SplitRgbaRow(uint8_t* destination, const uint8_t* source, int64_t n, uint8_t* alpha);

// Converts n bytes of C, M, Y, K pixels (n / 4 whole pixels) to B, G, R, 3 bytes each,
// packed, as libtiff's RGBA interface shows separated ink: R = (255 - C) × (255 - K) / 255,
// G and B from M and Y alike, rounded down. destination may not overlap source.
void CmykRowToBgr(uint8_t* destination, const uint8_t* source, int64_t n);

// Reads one YCbCr row (horizontal subsampling 2: groups Y0 Y1 Cb Cr, an odd width padded
// to a whole last group) from the file's current position and writes `width` B, G, R
// pixels to destination. The last group of an odd row covers one pixel: its second luma
// byte is padding, its chroma is the pixel's own. A short read sets ErrorCode 1 and the
// missing bytes convert as zeros. Works through a fixed stack buffer: 1 always (0 is kept
// for a row buffer that cannot be had; there is none to fail).
int YCbCrRowToBgr(HFILE file, uint8_t* destination, int64_t width);

// Builds `width` 4-bit pixels (two per byte, first in the high nibble) from four 1-bit
// plane rows, plane p starting p × planeRowBytes into `planes`; the pixel is
// plane3·8 + plane2·4 + plane1·2 + plane0. Writes (width + 1) / 2 bytes (an odd last
// pixel in the high nibble, the low one 0) and reads (width + 7) / 8 bytes per plane.
void MergeBitPlanes(uint8_t* destination, const uint8_t* planes, int64_t width, int64_t planeRowBytes);

// Exclusive-ors `count` 32-bit words from start with mask (0xFFFFFFFF complements a
// whole alpha plane: ((width + 3) / 4) × height words). start need not be aligned.
void InvertPlane(void* start, uint32_t mask, size_t count);
