// The strip coder: Modified Huffman, T.4 (EOL before every row, RTC at the end; two-
// dimensional with a tag bit when asked) and T.6 (EOFB at the end), drained through
// a caller's output window of any size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "expand.h"

namespace ruri {

struct CompressConfig {
  Coding coding;
  bool twoDimensional;  // T.4 only: every kT4Period-th row one-dimensional, the others 2-D
  bool fillBits;        // T.4 only: fill bits before each EOL so that it ends on a byte boundary
  bool lsbFirst;        // coded bytes hold their first bit in the low bit
  bool zeroIsWhite;     // rows: 0 white, 1 black (else the reverse)
  uint32_t width;       // 1 .. 65535
  uint32_t rowBytes;    // >= (width + 7) / 8
  uint32_t windowBytes; // capacity of the output window, >= 16 (room for Finish)
};

// The K factor of two-dimensional T.4: one row in this many is coded one-dimensionally.
inline constexpr uint32_t kT4Period = 4;

enum class CompressResult : uint8_t { kRowsCoded = 1, kRowsTaken = 2, kOutputFull = 3 };

struct Compressor;

// nullptr when memory runs out.
Compressor *CompressorCreate(const CompressConfig &config);
void CompressorDestroy(Compressor *c);

// Codes a batch of rows (rowBytes apart, top first) into the window. A batch is taken
// at the first call after kRowsCoded / kRowsTaken (or the first call of all); after
// kOutputFull the same batch goes on and rows/count are not read. bytesMade: the
// bytes put into the window by this call.
CompressResult CompressorRun(Compressor *c, uint8_t *window, const uint8_t *rows, uint32_t count,
                             uint32_t &bytesMade);

// Ends the data (RTC, EOFB, padding) and puts what is left into the window; returns
// the byte count (bytes beyond the window's capacity are lost).
uint32_t CompressorFinish(Compressor *c, uint8_t *window);

}  // namespace ruri
