// LZW coding of a whole image as one strip (Compression 5): MSB-first codes of 9 to 12
// bits, a Clear first, a Clear after code 4,094 is assigned, EndOfInformation last, no
// reset at row boundaries.
#pragma once

#include <cstdint>

#include "frame/filewriter.h"
#include "tiffwrite/rowsource.h"

// Codes every row `rows` gives (rowBytes() bytes each) at the writer's position, then
// stores the strip's byte count at countSlot (+ base) and advances countSlot by 4.
// Polls the host every fifth row. 1 when ErrorCode is 0 at the end; 0 otherwise (the
// tables cannot be had: the "Insufficient memory!" box; an abort: ErrorCode 8 and no
// byte count; a short read: ErrorCode 1, the coding runs to the end).
int LzwEncodeStrip(FileWriter& out, RowSource& rows, uint32_t base);
