// Conversion between packed 1-bit rows and their changing elements.
//
// A row's changing elements are the positions, strictly increasing and below width,
// where the colour changes, starting from white: black runs from t[0] to t[1], from
// t[2] to t[3] ..., the last run reaching the end of the row when the count is odd.
// Rows are packed with the first pixel in the most significant bit of the first
// byte. `polarity` is 0 when a 0 bit is white, all ones when a 1 bit is white.
#pragma once

#include <cstdint>

namespace ruri {

// Writes rowBytes bytes at out: width pixels from the n changing elements at t, pad
// bits and bytes white. scratch holds (width + 63) / 64 zeroed words and is left zeroed.
void RenderRow(const int32_t *t, uint32_t n, uint32_t width, uint32_t rowBytes,
               uint64_t polarity, uint64_t *scratch, uint8_t *out);

// Stores the changing elements of the row at row ((width + 7) / 8 bytes are read) in
// t (room for width entries) and returns their count.
uint32_t RowTransitions(const uint8_t *row, uint32_t width, uint64_t polarity, int32_t *t);

}  // namespace ruri
