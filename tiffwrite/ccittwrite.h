// CCITT coding of a bilevel image as one strip (Compression 2, 3 and 4) through the CCITT
// codec library: every row of the strip gathered, then drained through one 64,000-byte
// output buffer.
#pragma once

#include <cstdint>

#include "frame/filewriter.h"
#include "tiffwrite/rowsource.h"

// Codes every row `rows` gives at the writer's position, then stores the byte count at
// countSlot (+ base) and advances countSlot by 4. 1 when ErrorCode is 0 at the end; 0
// otherwise (ErrorCode 3 memory or a row that cannot be had, 16387 the coder refused to
// open or the row is wider than the block's 16-bit width, with a byte count of 0; 8
// abort, 1 short read, both without a byte count; 2 short write; 5 when the CCITT library
// is not bound). Images of more than 65,535 rows go to the coder in batches.
int CcittEncodeStrip(FileWriter& out, RowSource& rows, uint32_t base);

// The codec's flags for coding Compression 2, 3 or 4 as this writer does (Modified
// Huffman, T.4 one-dimensional without fill bits, T.6; MSB first). invertOnWrite clear:
// rows hold 0 as white; set: rows hold 0 as black (a BlackIsZero DIB written WhiteIsZero).
uint16_t CcittCompressFlags(int16_t compression, int32_t invertOnWrite);
