// The contract between the module and the JPEG codec library (vuziro32.dll /
// libvuziro32.so): the two parameter blocks, the two callbacks the module supplies,
// the entry-point types and their export names.
//
// Each entry point takes one pointer to a parameter block and returns a 16-bit
// result, 0 for success (JpegResult lists the other values). A libjpeg error never
// leaves the library as a longjmp or an exit: it becomes a non-zero result, and the
// block stays safe to close. Warnings (for instance a stream without its end-of-image
// marker) are not errors.
//
// In the 32-bit Windows build the blocks have exactly the family's sizes and offsets
// (checked below). In a 64-bit build the pointer fields are pointer-sized and the
// other fields keep their widths, with natural alignment.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/codec_abi.h"

struct JpegExpandParams;
struct JpegCompressParams;

// ---------------------------------------------------------------------------------
// Callbacks (supplied by the module, called by the library on the thread that made the
// entry-point call). The library keeps no state outside a block and its work memory:
// blocks with work of their own may be decoded on several threads at once.
//
// JpegReadCallback(dataOut, notRead, block) -> number of bytes at *dataOut
//   The library pulls the compressed strip through this call whenever it has used
//   up everything it was handed before (notRead, the bytes of the previous hand-over
//   still unused, is therefore always 0 from this library).
//   - While block->stripBytes > 0 the callback hands over the strip: it points
//     *dataOut at the strip's first byte, returns block->stripBytes and sets
//     block->stripBytes to 0.
//   - Every later call points *dataOut at the two bytes FF D9 (end of image) and
//     returns 2, so that a stream cut short still ends.
//   The caller owns the bytes; they must stay valid and unchanged until
//   OxaJPEGExpandClose (or a failed OxaJPEGExpandOpen) returns. The library never
//   writes through *dataOut. A return of 0 or a null *dataOut is taken as the end of
//   the data (as if FF D9 had been handed over, and the stream counts as cut short).
//   OxaJPEGExpandReadHeader without keepDecoder puts block->stripBytes back to the
//   value it found, so that OxaJPEGExpandOpen is handed the whole strip again from its
//   first byte. With keepDecoder the strip stays handed over (stripBytes as the
//   callback left it) and its bytes must stay as they are until Close.
//
// JpegWriteCallback(data, count, block) -> 1 to go on, 0 to stop
//   The library hands over count (> 0) bytes of compressed stream at data, in stream
//   order. data points into the library's staging buffer (the block's outBuffer, or
//   for the tables call whatever buffer it uses) and is valid only during the call.
//   The callback writes them out and keeps block->bytesWritten; the library never
//   reads or changes bytesWritten. A return of 0 stops the stream: the current call
//   fails with kJpegStopped and writes nothing more.
typedef uint32_t(PIM_CODEC_CALL *JpegReadCallback)(const uint8_t **dataOut, uint32_t notRead,
                                                   JpegExpandParams *block);
typedef int32_t(PIM_CODEC_CALL *JpegWriteCallback)(const uint8_t *data, uint32_t count,
                                                  JpegCompressParams *block);

// ---------------------------------------------------------------------------------
// Decoding one strip: JpegExpandParams, zeroed by the caller once per image.
//
//  1. Before OxaJPEGExpandReadHeader: readCallback and stripBytes (the strip's
//     length, handed over by the callback); tables and tablesBytes when the image has
//     a tables-only stream (JPEGTables), else tablesBytes 0. ReadHeader reads the
//     tables, then the strip's header (a strip may carry its own tables, which then
//     win), and sets the fields marked L below.
//     keepDecoder 0: ReadHeader keeps no state of its own; Open parses it all again.
//     keepDecoder 1: one parse a strip. The caller passes work (workBytes, its size)
//     to ReadHeader, which leaves the parsed decoder in it for Open. workBytes is the
//     same for every stream: ReadHeader with work missing or too small reads nothing,
//     sets workBytes to what it needs and fails with kJpegBadBlock, so a caller can
//     ask once and use one work block for every strip of an image. After a successful
//     ReadHeader the decoder must be ended by Open (which fails or goes on to Close)
//     or by Close; a failed ReadHeader has released everything itself. Another
//     ReadHeader on the same work releases the decoder kept before.
//     Close with keepDecoder 1 keeps the decoder in work for the next strip of the
//     image, with the tables stream already read: the next ReadHeader on that work,
//     with the same tables stream (the same bytes), reads only the strip's header
//     (tables a strip brought of its own do not carry over to the next). A different
//     tables stream, or keepDecoder 0, starts afresh. The caller ends the image with
//     one more Close with keepDecoder 0, which releases the kept decoder (and does
//     nothing when there is none); until then work must stay in place.
//  2. The caller allocates outBuffer (at least one row: outBytes as ReadHeader set
//     it, usually a multiple) and work (workBytes as ReadHeader set it; with
//     keepDecoder the work ReadHeader had), then sets outBytes to the size of
//     outBuffer and rowsPerCall to the rows it wants per call. The caller owns both
//     buffers; the library keeps its decoder inside work, so work must stay in place
//     (locked) from Open (with keepDecoder: from ReadHeader) to Close.
//  3. OxaJPEGExpandOpen starts decoding: it goes on from the decoder ReadHeader kept
//     in work, or when there is none (or stripBytes was set again since, handing the
//     strip over anew) reads tables and header again through the callback. When it
//     fails it has released everything itself (a kept decoder too); do not call Close.
//  4. OxaJPEGExpandData decodes min(rowsPerCall, outBytes / rowBytes, rows left)
//     rows, top first, packed at rowBytes into outBuffer, and sets rowsPerCall to the
//     rows made (rowsPerCall 0 asks for as many rows as fit). It makes at least one
//     row on success; called with no rows left it fails with kJpegOutOfOrder.
//  5. OxaJPEGExpandClose ends the strip and releases the decoder (with keepDecoder
//     keeps it for the next strip, see 1.); it is safe after any Data result. It
//     returns kJpegDamaged when the entropy-coded data was cut
//     short or corrupt (the rows were still delivered, the missing parts filled in
//     by the decoder), the failure again when a Data call failed, 0 when the strip
//     decoded cleanly (a missing end-of-image marker alone is fine). Close without a
//     successful Open ends a decoder ReadHeader kept (kept on or released as
//     keepDecoder says) and returns 0; with none it does nothing and returns 0.
//
// Rows: grey one byte per pixel; three-component streams B, G, R (ready for a DIB);
// four-component streams C, M, Y, K. Chroma subsampling is whatever the stream says.
//
// Limits, so that a hostile strip cannot take unbounded memory or time: a stream of
// more than one scan (progressive) whose coefficients would need more than 256 MB
// is refused by ReadHeader with kJpegNoMemory; more than 1000 scans, or a stream
// that keeps asking for data long after the strip ended, fails with kJpegCodecError.
// A tables-only stream must end at a segment boundary (a missing EOI is fine); one
// cut inside a segment is refused rather than decoded with made-up tables.
enum JpegColourSpace : uint16_t {
  kJpegGrey = 1,      // one component
  kJpegRgb = 2,       // three components stored as R, G, B (no colour transform)
  kJpegThreeOther = 3,// three components of another kind (not produced by this library)
  kJpegCmyk = 4,      // four components, C, M, Y, K
  kJpegYcck = 5,      // four components, YCCK (delivered converted to C, M, Y, K)
  kJpegYCbCr = 6,     // three components, YCbCr
};

struct JpegExpandParams {
  uint32_t outBytes;        // L: bytes of one output row; then the caller: size of outBuffer
  uint8_t *outBuffer;       // caller's buffer for decoded rows
  uint32_t workBytes;       // L: bytes of work memory the library needs
  void *work;               // caller's work memory, holds the decoder from Open to Close
  uint32_t tablesBytes;     // length of the tables-only stream, 0 if none
  const uint8_t *tables;    // the tables-only stream (JPEGTables)
  JpegReadCallback readCallback;
  uint32_t stripBytes;      // strip bytes not yet handed over (kept by the callback)
  uint32_t rowBytes;        // L: bytes of one decoded row as packed in outBuffer
  uint16_t rowsPerCall;     // rows wanted from Data; after Data: rows made
  uint16_t width;           // L: pixels per row
  uint16_t rows;            // L: rows in the stream
  uint16_t reserved42;      // unused, keep 0
  uint16_t reserved44;      // unused, keep 0
  uint16_t colourSpace;     // L: a JpegColourSpace value
  uint16_t keepDecoder;     // 1: ReadHeader leaves the decoder in work for Open (see 1.)
  // The family's callers set 0, 0x0400, 1, 0. This library gives them no meaning and
  // ignores them.
  uint16_t optionA;
  uint16_t optionB;
  uint16_t optionC;
  uint16_t optionD;
  uint16_t reserved58;      // unused, keep 0
};

// ---------------------------------------------------------------------------------
// Coding: JpegCompressParams, zeroed by the caller before use.
//
// Strip stream (outputKind 1):
//  1. Set width, height (rows in the stream), colourSpace (1 grey, 6 YCbCr; input
//     rows B, G, R), subsampling (YCbCr only: 0 is 1x1, 1 is 2x1, 2 is 2x2; ignored for
//     grey), quality, writeCallback, rowBytes (stride of the rows in inBuffer, 0 for
//     packed). OxaJPEGCompressBuffer then sets inBytes (bytes of one packed input
//     row), outBytes (the staging buffer it wants, at least 1024) and workBytes.
//  2. The caller allocates inBuffer, outBuffer (any size >= 1024 will do; outBytes is
//     the size it holds) and work (workBytes), and sets inBytes to the size of
//     inBuffer. It owns all three; work holds the encoder from Open to Close.
//  3. OxaJPEGCompressOpen starts an abbreviated stream: SOI, SOF, SOS, no
//     quantisation or Huffman tables (they go into JPEGTables, see below). On failure
//     it has released everything; do not call Close.
//  4. OxaJPEGCompressData codes `rows` rows from inBuffer, top first, at rowBytes
//     apart (rows * stride must fit in inBytes). Full staging buffers go out through
//     writeCallback as they fill.
//  5. OxaJPEGCompressClose finishes the stream (the rest of the staging buffer and
//     EOI go out through the callback) and releases the encoder. When fewer than
//     height rows were given, it writes nothing more and returns kJpegOutOfOrder.
//
// Tables stream: OxaJPEGCompressTables writes SOI, DQT, DHT, EOI through
// writeCallback in one call, for the components of colourSpace (1 grey, 6 YCbCr), or
// when colourSpace is neither, of outputKind (0x30 grey, 0x70 YCbCr). It needs
// writeCallback and quality; it stages the bytes in outBuffer (outBytes) when given,
// else in work (workBytes) when given, else in a buffer of its own.
//
// quality runs 0 to 99, higher gives less data: the stream is coded at libjpeg
// quality 100 - quality (values above 99 count as 99). Strips and tables coded with
// the same quality and colourSpace match: the tables are libjpeg's standard ones
// scaled to that quality, the Huffman tables the standard ones of the JPEG norm.
struct JpegCompressParams {
  uint32_t inBytes;         // L: bytes of one packed input row; then the caller: size of inBuffer
  const uint8_t *inBuffer;  // caller's rows for Data
  uint32_t outBytes;        // L: staging buffer wanted (>= 1024); then the caller: its size
  uint8_t *outBuffer;       // caller's staging buffer
  uint32_t workBytes;       // L: bytes of work memory the library needs
  void *work;               // caller's work memory, holds the encoder from Open to Close
  uint32_t reserved24;      // unused, keep 0
  uint32_t reserved28;      // unused, keep 0
  JpegWriteCallback writeCallback;
  uint32_t bytesWritten;    // kept by the callback; the library leaves it alone
  uint32_t rowBytes;        // stride of the rows in inBuffer; 0 means packed (inBytes per row)
  uint16_t rows;            // rows in inBuffer for one Data call
  uint16_t optionA;         // no meaning, ignored (callers set 0)
  uint16_t width;
  uint16_t height;          // rows in the stream
  uint16_t xResolution;     // not coded (TIFF carries the resolution), ignored
  uint16_t yResolution;     // not coded, ignored
  uint16_t colourSpace;     // 1 grey, 6 YCbCr
  uint16_t subsampling;     // YCbCr: 0 is 1x1, 1 is 2x1, 2 is 2x2
  uint16_t optionB;         // no meaning, ignored (callers set 0)
  uint16_t outputKind;      // 1 strip; tables 0x30 grey, 0x70 YCbCr
  uint16_t quality;         // 0-99, higher gives less data
  uint16_t optionC;         // no meaning, ignored (callers set 0)
  uint16_t optionD;         // no meaning, ignored (callers set 0)
  uint16_t optionE;         // no meaning, ignored (callers set 0)
};

// Results (16-bit; 0 is success).
enum JpegResult : uint16_t {
  kJpegOk = 0,
  kJpegBadBlock = 1,     // null block, missing callback or buffer, buffer sizes too small
  kJpegUnsupported = 2,  // component count, colour space, subsampling or size not handled
  kJpegCodecError = 3,   // the stream is unreadable (corrupt or truncated header, bad data)
  kJpegNoMemory = 4,     // the decoder's memory limit or the heap ran out
  kJpegStopped = 5,      // the write callback returned 0
  kJpegDamaged = 6,      // Close: the data was cut short or corrupt; rows were filled in
  kJpegOutOfOrder = 7,   // a call out of order: no Open, no rows left, too few rows
};

// Entry points, in the order the module looks them up.
typedef uint16_t(PIM_CODEC_CALL *JpegCompressEntry)(JpegCompressParams *block);
typedef uint16_t(PIM_CODEC_CALL *JpegExpandEntry)(JpegExpandParams *block);

inline constexpr int kJpegEntryCount = 9;
inline constexpr const char *kJpegEntryNames[kJpegEntryCount] = {
    "OxaJPEGCompressBuffer",   "OxaJPEGCompressOpen",     "OxaJPEGCompressData",
    "OxaJPEGCompressClose",    "OxaJPEGCompressTables",   "OxaJPEGExpandReadHeader",
    "OxaJPEGExpandOpen",       "OxaJPEGExpandData",       "OxaJPEGExpandClose",
};

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(JpegExpandParams) == 60);
static_assert(offsetof(JpegExpandParams, outBytes) == 0);
static_assert(offsetof(JpegExpandParams, outBuffer) == 4);
static_assert(offsetof(JpegExpandParams, workBytes) == 8);
static_assert(offsetof(JpegExpandParams, work) == 12);
static_assert(offsetof(JpegExpandParams, tablesBytes) == 16);
static_assert(offsetof(JpegExpandParams, tables) == 20);
static_assert(offsetof(JpegExpandParams, readCallback) == 24);
static_assert(offsetof(JpegExpandParams, stripBytes) == 28);
static_assert(offsetof(JpegExpandParams, rowBytes) == 32);
static_assert(offsetof(JpegExpandParams, rowsPerCall) == 36);
static_assert(offsetof(JpegExpandParams, width) == 38);
static_assert(offsetof(JpegExpandParams, rows) == 40);
static_assert(offsetof(JpegExpandParams, colourSpace) == 46);
static_assert(offsetof(JpegExpandParams, keepDecoder) == 48);
static_assert(offsetof(JpegExpandParams, optionA) == 50);
static_assert(offsetof(JpegExpandParams, optionD) == 56);

static_assert(sizeof(JpegCompressParams) == 72);
static_assert(offsetof(JpegCompressParams, inBytes) == 0);
static_assert(offsetof(JpegCompressParams, inBuffer) == 4);
static_assert(offsetof(JpegCompressParams, outBytes) == 8);
static_assert(offsetof(JpegCompressParams, outBuffer) == 12);
static_assert(offsetof(JpegCompressParams, workBytes) == 16);
static_assert(offsetof(JpegCompressParams, work) == 20);
static_assert(offsetof(JpegCompressParams, writeCallback) == 32);
static_assert(offsetof(JpegCompressParams, bytesWritten) == 36);
static_assert(offsetof(JpegCompressParams, rowBytes) == 40);
static_assert(offsetof(JpegCompressParams, rows) == 44);
static_assert(offsetof(JpegCompressParams, optionA) == 46);
static_assert(offsetof(JpegCompressParams, width) == 48);
static_assert(offsetof(JpegCompressParams, height) == 50);
static_assert(offsetof(JpegCompressParams, xResolution) == 52);
static_assert(offsetof(JpegCompressParams, yResolution) == 54);
static_assert(offsetof(JpegCompressParams, colourSpace) == 56);
static_assert(offsetof(JpegCompressParams, subsampling) == 58);
static_assert(offsetof(JpegCompressParams, optionB) == 60);
static_assert(offsetof(JpegCompressParams, outputKind) == 62);
static_assert(offsetof(JpegCompressParams, quality) == 64);
static_assert(offsetof(JpegCompressParams, optionC) == 66);
static_assert(offsetof(JpegCompressParams, optionE) == 70);
#endif
