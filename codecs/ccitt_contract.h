// The contract between the module and the CCITT codec library (ruri3432.dll /
// libruri3432.so): the parameter block, the flag bits, the results, the entry-point
// type and the export names in the order the module looks them up.
//
// Every entry point takes one pointer to a CcittParams block, zeroed by the caller
// before the first call, and returns a 16-bit result.
//
// Set-up (both directions):
//  1. OxaCCITTInitTable stores tableBytes. This library keeps its code tables in
//     its own constant data, so tableBytes is always 0 and no table is needed; a
//     caller that allocates one anyway loses nothing. flags is left as it was.
//  2. Set mode, flags, width, rows (rows per strip when expanding, rows per batch or
//     per strip when compressing) and rowBytes, then OxaCCITTExpandBuffer or
//     OxaCCITTCompressBuffer stores workBytes. The caller allocates that much zeroed
//     work memory, stores it in work and keeps it in place until Close. The
//     library's line buffers live on its own heap from Open to Close; work holds
//     the handle to them. ExpandBuffer also remembers rows (the rows of one strip)
//     in stripRows, so the block must not be cleared between Buffer and Open.
//
// Expanding one strip:
//  - OxaCCITTExpandOpen: codedData/codedBytes hold the first piece of the strip
//    (at most 65,535 bytes), rowData an output window of rows whole rows of rowBytes
//    bytes each. That capacity stays in force until Close, whatever rows holds later.
//    A non-zero result means the strip cannot be expanded (bad block, no memory);
//    nothing is held then and Close is not needed.
//  - OxaCCITTExpandData decodes into the window and sets rows to the rows made since
//    the window was last handed over. It consumes input by advancing codedData and
//    lowering codedBytes; a code word cut by the end of a piece is kept and finished
//    from the next piece. Results:
//      1 (kCcittStripDone)   the strip ended: stripRows rows decoded, or RTC/EOFB
//                            seen, or (T.6, MH) a coding error ended it;
//      2 (kCcittNeedInput)   the piece is used up (codedBytes is 0): supply the next
//                            piece in codedData/codedBytes and call again, or Close;
//      3 (kCcittOutputFull)  the window is full: take the rows, call again.
//    After 1 and 3 the window counts as handed over; the next call writes from
//    rowData again (the library never moves rowData). Other results: close.
//  - OxaCCITTExpandClose sets rows to the rows made and not yet handed over (a row
//    cut short by the end of the data is finished white and counted), and releases
//    everything the library holds.
//  Rows are written with the first pixel in the most significant bit of the first
//  byte whatever the bit order of the coded data; pad bits after width and bytes
//  after (width + 7) / 8 up to rowBytes are white.
//
// Compressing:
//  - OxaCCITTCompressOpen: codedData/codedBytes an output window (64,000 bytes at
//    the module's callers; at least 16 bytes); its capacity stays in force until
//    Close. Rows may be placed in rowData/rows after Open returns.
//  - OxaCCITTCompressData codes the rows rowData holds (rows rows, rowBytes apart,
//    top first). Results:
//      3 (kCcittOutputFull)  the window is full: write codedBytes bytes from the
//                            window, restore codedData and the capacity, call again
//                            (the same rows are continued, rowData/rows unread);
//      1 (kCcittRowsCoded)   the given rows are coded and codedBytes bytes wait in
//                            the window: write them, then supply rows or Close;
//      2 (kCcittRowsTaken)   the rows are taken, nothing to write yet (codedData and
//                            codedBytes untouched): supply rows or Close.
//  - OxaCCITTCompressClose ends the data (RTC for T.4, EOFB for T.6, the last partial
//    byte padded with 0 bits) and leaves those last bytes in the window with their
//    count in codedBytes; it releases everything the library holds.
//
// In the 32-bit Windows build the block is exactly 44 bytes with the family's
// offsets (checked below). In a 64-bit build the pointer fields are pointer-sized and
// the other fields keep their widths, with natural alignment.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/codec_abi.h"

struct CcittParams {
  uint16_t mode;        // 1 one-dimensional, 2 two-dimensional (T.4 with EOLs only)
  uint16_t reserved2;   // unused, keep 0
  uint8_t *codedData;   // coded bytes: input when expanding, output window when compressing
  uint16_t codedBytes;  // their count; compressing: capacity in, bytes made out
  uint16_t rowBytes;    // bytes from one row to the next in rowData, >= (width + 7) / 8
  uint16_t width;       // pixels per row, 1 to 65,535
  uint16_t reserved14;  // unused, keep 0
  uint8_t *rowData;     // rows: output window when expanding, input when compressing
  uint16_t rows;        // row count (see above for what it means at each call)
  uint16_t stripRows;   // kept by the library: the rows per strip ExpandBuffer was given
  uint16_t reserved24;  // unused, keep 0
  uint16_t flags;       // CcittFlags bits
  uint16_t workBytes;   // set by the Buffer calls: work memory wanted
  uint16_t reserved30;  // unused, keep 0
  void *work;           // caller-owned, zeroed, workBytes bytes, in place until Close
  uint32_t tableBytes;  // set by InitTable: table memory wanted (always 0 here)
  void *table;          // caller-owned table memory (not used by this library)
};

// flags bits.
enum CcittFlags : uint16_t {
  // T.6 (Group 4): rows coded two-dimensionally without EOL codes; EOFB at the end.
  kCcittT6 = 0x4000,
  // Without kCcittT6: T.4 (Group 3) with an EOL code before every row and RTC at the
  // end; two-dimensional (a tag bit after each EOL) when mode is 2. With neither bit:
  // Modified Huffman (TIFF Compression 2), every row starting on a byte boundary.
  kCcittEol = 0x0100,
  // Clear: each EOL is preceded by fill bits so that it ends on a byte boundary
  // (T4Options bit 2). Set: no fill bits. The decoder accepts both either way.
  kCcittNoFill = 0x0200,
  // The coded data holds the first bit in the most significant bit of a byte
  // (FillOrder 1); clear: in the least significant bit (FillOrder 2).
  kCcittMsbFirst = 0x1000,
  // Row bits follow the TIFF convention, 0 white and 1 black; clear: 1 is white.
  // Holds for both directions.
  kCcittZeroIsWhite = 0x8000,
  // Set by the family's callers; accepted, no effect.
  kCcittIgnored0800 = 0x0800,
  kCcittIgnored2000 = 0x2000,
};

// Results. The data calls return the positive codes above 0 described at the top;
// kCcittOk is the success of Init, Buffer, Open and Close.
enum CcittResult : uint16_t {
  kCcittOk = 0,
  kCcittStripDone = 1,   // ExpandData: the strip ended
  kCcittRowsCoded = 1,   // CompressData: rows coded, bytes wait in the window
  kCcittNeedInput = 2,   // ExpandData: the input piece is used up
  kCcittRowsTaken = 2,   // CompressData: rows taken, nothing to write
  kCcittOutputFull = 3,  // both: the window is full
  kCcittBadBlock = 16,   // null block or buffers, width 0, rowBytes too small, no work
                         // memory, an output window below 16 bytes
  kCcittNoMemory = 17,   // the library's line buffers could not be allocated
  kCcittNotOpen = 18,    // a data call without a successful Open
};

typedef uint16_t(PIM_CODEC_CALL *CcittEntry)(CcittParams *block);

// Entry points, in the order the module looks them up.
inline constexpr int kCcittEntryCount = 9;
inline constexpr const char *kCcittEntryNames[kCcittEntryCount] = {
    "OxaCCITTInitTable",    "OxaCCITTCompressBuffer", "OxaCCITTCompressOpen",
    "OxaCCITTCompressData", "OxaCCITTCompressClose",  "OxaCCITTExpandBuffer",
    "OxaCCITTExpandOpen",   "OxaCCITTExpandData",     "OxaCCITTExpandClose",
};

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(CcittParams) == 44);
static_assert(offsetof(CcittParams, mode) == 0);
static_assert(offsetof(CcittParams, codedData) == 4);
static_assert(offsetof(CcittParams, codedBytes) == 8);
static_assert(offsetof(CcittParams, rowBytes) == 10);
static_assert(offsetof(CcittParams, width) == 12);
static_assert(offsetof(CcittParams, rowData) == 16);
static_assert(offsetof(CcittParams, rows) == 20);
static_assert(offsetof(CcittParams, flags) == 26);
static_assert(offsetof(CcittParams, workBytes) == 28);
static_assert(offsetof(CcittParams, work) == 32);
static_assert(offsetof(CcittParams, tableBytes) == 36);
static_assert(offsetof(CcittParams, table) == 40);
#endif
