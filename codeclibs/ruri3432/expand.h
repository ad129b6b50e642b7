// The strip decoder: T.4 (one- and two-dimensional, with EOLs), T.6 and Modified
// Huffman, fed in pieces of any size and writing whole rows into a caller's window.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ruri {

enum class Coding : uint8_t {
  kModifiedHuffman,  // one-dimensional, every row byte-aligned, no EOL
  kT4,               // EOL before every row, RTC at the end
  kT6,               // two-dimensional without EOLs, EOFB at the end
};

struct ExpandConfig {
  Coding coding;
  bool twoDimensional;  // T.4 only: a tag bit after each EOL selects the row's coding
  bool lsbFirst;        // the coded bytes hold their first bit in the low bit
  bool zeroIsWhite;     // rows: 0 white, 1 black (else the reverse)
  uint32_t width;       // 1 .. 65535
  uint32_t rowBytes;    // >= (width + 7) / 8
  uint32_t stripRows;   // rows of the strip, 0 when unknown (then RTC/EOFB or the data end it)
  uint32_t windowRows;  // capacity of the output window in rows, >= 1
};

enum class ExpandResult : uint8_t { kStripDone = 1, kNeedInput = 2, kOutputFull = 3 };

struct Expander;

// nullptr when memory runs out.
Expander *ExpanderCreate(const ExpandConfig &config);
void ExpanderDestroy(Expander *e);

// Decodes from in[0 .. avail) into the window until the strip ends, the input is
// used up or the window is full. Advances in and lowers avail by the bytes taken
// (bits of a code word cut by the end of the piece are kept inside). rowsMade: rows
// in the window since it was last handed over; kStripDone and kOutputFull hand it over.
ExpandResult ExpanderRun(Expander *e, const uint8_t *&in, size_t &avail, uint8_t *window,
                         uint32_t &rowsMade);

// The end of the data: a code word cut by it is completed with zero bits, a row still
// cut short is finished white (make-up codes read for its last run still count) when
// the window has room for it; returns the rows made and not yet handed over.
uint32_t ExpanderFinish(Expander *e, uint8_t *window);

}  // namespace ruri
