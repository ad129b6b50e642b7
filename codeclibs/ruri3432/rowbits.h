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

// A row on its way to pixels: one bit per pixel (first pixel in the most significant
// bit of word 0) set where the colour changes. The decoder flips the bit of each
// changing element as it reads it, off the path that waits on the code words, so a
// row needs no pass over its elements to be drawn. Flipping makes two elements on
// the same place cancel, as two changes there are no change. x < 64 * the words.
inline void FlipMark(uint64_t *marks, int32_t x) {
  marks[uint32_t(x) >> 6] ^= 0x8000000000000000ull >> (x & 63);
}

// Writes rowBytes bytes at out: width pixels from the marks ((width + 63) / 64 words,
// white at the row's start), pad bits and bytes white; leaves the marks zeroed.
void RenderMarks(uint64_t *marks, uint32_t width, uint32_t rowBytes, uint64_t polarity,
                 uint8_t *out);

// Stores the changing elements of the row at row ((width + 7) / 8 bytes are read) in
// t (room for width entries) and returns their count.
uint32_t RowTransitions(const uint8_t *row, uint32_t width, uint64_t polarity, int32_t *t);

}  // namespace ruri
