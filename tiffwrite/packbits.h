// PackBits coding of one row (Compression 32773). Each row is coded on its own, as the
// format asks, and the segmentation is the family's: a run starts only where three equal
// bytes follow each other, except at the very start of a row, where two already do; two
// equal bytes inside a literal stay in it; no segment holds more than 128 bytes. Other
// writers of the family produce the same bytes for the same row, so the rule is kept
// exactly, not improved.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/filewriter.h"

// Most bytes PackBitsEncode can make of an n-byte row: every segment that costs more than
// its data is a literal of up to 128 bytes (one header byte each), and every short
// literal inside a row is followed by a run that saves at least as much.
constexpr size_t PackBitsWorstBytes(size_t n) { return n + (n + 127) / 128; }

// Codes the n bytes of `row` into `out`, which holds PackBitsWorstBytes(n) bytes. The
// number of bytes coded (0 for n = 0).
size_t PackBitsEncode(const uint8_t* row, size_t n, uint8_t* out);

// Codes the row into `scratch` (PackBitsWorstBytes(n) bytes) and hands it to the writer
// in one Write: the file gets the bytes a write per segment header and segment data would
// have given. The bytes written, or -1 when the writer did not take them (the writer has
// failed; FileWrite has set LastError 3).
int64_t PackBitsRow(FileWriter& out, const uint8_t* row, size_t n, uint8_t* scratch);
