#include "rowbits.h"

#include <cstring>

#include "bits.h"

namespace ruri {

namespace {

constexpr uint64_t kTopBit = 0x8000000000000000ull;

// Turns a word of colour-change marks into pixels: every pixel takes the parity of
// the marks at and before it (prefix XOR from the most significant bit).
inline uint64_t MarksToPixels(uint64_t x) {
  x ^= x >> 1;
  x ^= x >> 2;
  x ^= x >> 4;
  x ^= x >> 8;
  x ^= x >> 16;
  x ^= x >> 32;
  return x;
}

}  // namespace

void RenderMarks(uint64_t *marks, uint32_t width, uint32_t rowBytes, uint64_t polarity,
                 uint8_t *out) {
  const uint32_t pixelBytes = (width + 7) >> 3;
  const uint8_t white = uint8_t(polarity);
  const uint32_t words = (width + 63) >> 6;
  uint64_t carry = 0;  // all ones while the previous word ended black
  for (uint32_t w = 0; w + 1 < words; ++w) {
    uint64_t x = marks[w];
    marks[w] = 0;
    if (x) x = MarksToPixels(x);
    x ^= carry;
    carry = 0 - (x & 1);
    StoreBE64(out + 8 * w, x ^ polarity);
  }
  // The last word: pad bits after width are white, then only its own bytes.
  const uint32_t w = words - 1;
  uint64_t x = marks[w];
  marks[w] = 0;
  if (x) x = MarksToPixels(x);
  x ^= carry;
  const uint32_t valid = width - 64 * w;
  if (valid < 64) x &= ~0ull << (64 - valid);
  uint8_t last[8];
  StoreBE64(last, x ^ polarity);
  std::memcpy(out + 8 * w, last, pixelBytes - 8 * w);
  if (rowBytes > pixelBytes) std::memset(out + pixelBytes, white, rowBytes - pixelBytes);
}

uint32_t RowTransitions(const uint8_t *row, uint32_t width, uint64_t polarity, int32_t *t) {
  const uint32_t pixelBytes = (width + 7) >> 3;
  const uint32_t words = (width + 63) >> 6;
  uint32_t n = 0;
  uint64_t prev = 0;  // the last pixel of the previous word, in the low bit
  for (uint32_t w = 0; w < words; ++w) {
    uint64_t x;
    if (w + 1 < words) {
      x = LoadBE64(row + 8 * w);
    } else {
      uint8_t last[8] = {};
      std::memcpy(last, row + 8 * w, pixelBytes - 8 * w);
      x = LoadBE64(last);
    }
    x ^= polarity;
    uint64_t d = x ^ ((x >> 1) | (prev << 63));
    prev = x & 1;
    if (w + 1 == words) {
      const uint32_t valid = width - 64 * w;
      if (valid < 64) d &= ~0ull << (64 - valid);
    }
    const int32_t base = int32_t(64 * w);
    while (d) {
      const int lz = __builtin_clzll(d);
      t[n++] = base + lz;
      d ^= kTopBit >> lz;
    }
  }
  return n;
}

}  // namespace ruri
