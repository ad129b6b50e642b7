// The streaming calls: a TIFF decoded row by row into a host callback (pimDecodeImg) and
// a one-strip TIFF written from rows a host callback supplies (pimEncodeImg), for hosts
// that handle rows themselves (a fax driver, a scanner pipeline) and hold no pixel store.
//
// Decoding walks the strips as the read driver does and gives the rows it would place
// (CCITT rows through the same strip loop). Encoding writes the directory of the save
// path, then the rows uncompressed, PackBits- or LZW-coded through the writer's coders,
// or CCITT-coded in batches of rows that fit a 64,000-byte block, so memory stays bounded
// by one row or one batch whatever the image's height.
#pragma once

#include <cstdint>

#include "pimtif32.h"

// The subformat numbers of the family as pimEncodeImg takes them, and what each becomes.
struct StreamSubformat {
    int32_t option;        // the compression option (0 none ... 4 Group 4)
    int16_t compression;   // TIFF Compression
};
// false for a subformat outside the table (0 ... 6).
bool SubformatForEncode(int32_t subformat, StreamSubformat& out);

// Dots per inch of a BITMAPINFOHEADER resolution in pixels per metre: × 0.0254000508,
// rounded half up; 0 stays 0.
int32_t DotsPerInch(LONG pixelsPerMetre);

// Number of rows a CCITT batch holds for rows of rowBytes bytes: as many as fit 64,000
// bytes, never more than the image's height, at least 1.
uint32_t CcittBatchRows(uint32_t rowBytes, uint32_t height);
