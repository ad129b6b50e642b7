// JPEG writing (Compression 7): the tables stream of an image (JPEGTables) and its strip
// streams, both coded by the JPEG codec library at the quality of the settings file.
//
// Only chunky 8-bit grey (photometric 1, an 8-bit DIB) and YCbCr (photometric 6, a 24-bit
// DIB) are coded. The strips are abbreviated streams: they carry no tables and decode with
// those of JPEGTables. Colour is coded with 2 × 2 chroma subsampling, centred (libjpeg's
// downsampling), which the directory states as YCbCrSubSampling 2, 2 and the default
// YCbCrPositioning. Rows go to the library as the DIB holds them (grey one byte per pixel,
// colour blue, green, red), top row first, at most 8 rows and 10,240 bytes a call (one row
// when a row alone is longer).
//
// One JPEG operation runs at a time; the abort flag and the row counter are those of the
// JPEG reader (codecs/jpegread.h).
#pragma once

#include <cstdint>

#include "codecs/jpeg_contract.h"
#include "frame/filewriter.h"
#include "pimtif32.h"

// The widest and tallest image a JPEG stream can describe.
constexpr int32_t kJpegMaxDimension = 65500;

// Writes the tables-only stream (SOI, quantisation and Huffman tables, EOI) of the image in
// Descriptor at the current position of `out` and sets the descriptor's subsampling fields
// (1, 1 grey; 2, 2 YCbCr). The number of bytes written; 0 on failure, with ErrorCode
//   7   a layout JPEG does not code (planar, not 8-bit samples, not grey or YCbCr, not an
//       8- or 24-bit DIB, wider or taller than kJpegMaxDimension)
//   3   memory
//   2   a short write (the library's result aside)
//   0   the library failed or is not bound
int WriteJpegTables(FileWriter& out);

// Codes the rows of `obj` (dibMode, bitsOffset as for the image calls) into one stream per
// strip, appended at the current position of `out`, and stores each strip's offset and
// byte count at the slots (file positions relative to `base`, the start of the TIFF in the
// file; each advances by 4 per value written). The values stored are positions relative to
// `base` too. The file is left behind the last count slot. Non-zero on success; 0 with
// ErrorCode
//   7, 3      as for WriteJpegTables (3 also: a store that cannot be locked or does not
//             hold every row, LastError 1)
//   2         a slot or strip byte written short
//   8         the host aborted (the strip is closed and its byte count still stored)
//   1         a row could not be read from a file or file-backed store
//   0         the library refused the block or the stream, or is not bound (the write
//             driver says 16385)
int JpegWriteImage(FileWriter& out, ImgObject* obj, int dibMode, int32_t bitsOffset, uint32_t base,
                   uint32_t& offsetsSlot, uint32_t& countsSlot);

// The library's sink for coded bytes: writes them at the current position of the file being
// written and adds them to block->bytesWritten. 1 to go on; 0 (nothing written) after an
// abort (ErrorCode 8) or when the file took fewer bytes (ErrorCode 2). Nothing to write, or
// no file being written: 1.
int32_t PIM_CODEC_CALL JpegStripWriteCallback(const uint8_t* data, uint32_t count, JpegCompressParams* block);

// Rows the writer hands the library per call for packed rows of rowLength bytes.
uint32_t JpegInputRowsPerCall(uint32_t rowLength);
