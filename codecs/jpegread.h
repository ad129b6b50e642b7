// JPEG strip reading: an image of Compression 7 decoded strip by strip through the JPEG
// codec library into the host's store, each row at its bottom-up DIB slot.
//
// Only chunky 8-bit grey (photometric 1) and 8-bit YCbCr (photometric 6) images are
// decoded. The tables of JPEGTables are read once per image; each strip is one stream,
// held whole in memory while it decodes, handed to the library by
// JpegStripReadCallback, and parsed once (the library keeps its decoder from ReadHeader
// to Open in work allocated once per image). Rows go into the DIB as the library
// delivers them (grey one byte per pixel; colour blue, green, red).
//
// An image of four strips or more whose strips decode to at most kJpegMaxThreadedStripBytes
// each has them decoded on worker threads (tiffread/readthreads.h says how many): the
// caller's thread reads each strip into a task of its own, a worker decodes the task's
// rows, and the caller's thread places them strip by strip in order, with every check,
// progress call, abort and error code of a read on one thread.
#pragma once

#include <cstdint>

#include "codecs/jpeg_contract.h"
#include "tiffread/readstate.h"

// Rows of one output buffer: at most 8 rows and 10,240 bytes, but always one row.
constexpr uint32_t kJpegOutputBytes = 10240;
constexpr uint32_t kJpegMaxRowsPerCall = 8;
// Rows per library call for decoded rows of rowLength bytes (rowLength > 0).
uint32_t JpegRowsPerCall(uint32_t rowLength);

// One strip's decoded rows at most, for an image to be read on workers; its coded bytes
// are held to the same bound (a larger strip is decoded by the caller's thread in its
// turn). A worker has at most two strips in flight, each holding both: a threaded read
// holds at most 16 MiB a worker beyond what a read on one thread holds.
constexpr uint32_t kJpegMaxThreadedStripBytes = 4u << 20;

// Shared with the JPEG writer: one JPEG operation runs at a time. The abort flag is set
// when the host aborted through the progress callback and cleared when an operation
// starts; the row counter counts the rows exchanged with the store so far.
extern int32_t JpegAbortFlag;
extern uint32_t JpegRowCounter;

// Decodes every strip of the current image into st.store. The driver has locked the
// store (not a file-kind store), set st.pixelBase, checked that the DIB fits the store,
// cleared ErrorCode and started progress. 1 when every strip decoded, else 0:
//   no file or store                           0, no code
//   planar, not 8 bits, photometric not 1/6    ErrorCode 7
//   JPEG library not bound                     ErrorCode 5, LastError 4
//   memory for tables, strip, output or work   ErrorCode 3 (at once)
//   tables or strip short, header unreadable   ErrorCode 1 (at once)
//   stream's width, rows or components differ  no code (at once)
//   library open failure                       no code (at once)
//   library data or close failure              no code; later strips still decode
//   host abort                                 ErrorCode 8, Escape posted to the active
//                                              window; later strips place nothing
//   short write to a file-kind store           ErrorCode 2, Escape posted
// The driver turns a 0 without a code into ErrorCode 16384.
int JpegReadImage(ReadState& st);

// The library's source of strip bytes: the whole strip on the first call after its
// stripBytes was set, then the two bytes FF D9 (end of image) on every later call, so a
// stream cut short still ends. The strip is found through the block, which must be the
// first member of the reader's strip source (each thread's block hands over its own).
uint32_t PIM_CODEC_CALL JpegStripReadCallback(const uint8_t** dataOut, uint32_t notRead, JpegExpandParams* block);
