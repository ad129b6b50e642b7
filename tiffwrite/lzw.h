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
// table cannot be had: the "Insufficient memory!" box and ErrorCode 3; an abort:
// ErrorCode 8 and no byte count; a row that cannot be had (a view of a mapped store):
// ErrorCode 3 unless one is set, no byte count; a short read: ErrorCode 1, the coding runs
// to the end; a short write: ErrorCode 2). The constants of the code space are in
// codecs/lzw_codes.h.
int LzwEncodeStrip(FileWriter& out, RowSource& rows, uint32_t base);

// The same coding for rows that come from a function instead of a pixel store (the
// streaming encoder): next(user) gives the next row, top first, rowBytes bytes valid until
// the following call, or null when it has none. Polls the host only when ProgressEnabled.
// Results and error codes as for LzwEncodeStrip.
using LzwNextRow = const uint8_t* (*)(void* user);
int LzwEncodeRows(FileWriter& out, LzwNextRow next, void* user, size_t rowBytes, int32_t height, uint32_t base);
