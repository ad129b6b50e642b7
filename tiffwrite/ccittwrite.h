// CCITT coding of a bilevel image as one strip (Compression 2, 3 and 4) through the CCITT
// codec library: every row of the strip gathered, then drained through one 64,000-byte
// output buffer.
#pragma once

#include <cstdint>

#include "frame/filewriter.h"
#include "tiffwrite/rowsource.h"

// Codes every row `rows` gives at the writer's position, then stores the byte count at
// countSlot (+ base) and advances countSlot by 4. 1 when ErrorCode is 0 at the end; 0
// otherwise (ErrorCode 3 memory, 16387 the coder refused to open, 8 abort, 1 short read,
// 2 short write).
int CcittEncodeStrip(FileWriter& out, RowSource& rows, uint32_t base);
