// The CCITT strip loop of the read driver: strips of Compression 2 (modified Huffman),
// 3 (T.4, Group 3) and 4 (T.6, Group 4) through the CCITT codec library into the
// driver's block placement.
#pragma once

#include <cstdint>

#include "codecs/ccitt_contract.h"
#include "frame/descriptor.h"
#include "tiffread/readstate.h"

// Size of the codec's coded-input and row-output windows: the codec never sees more
// than this many coded bytes nor writes more than this many bytes of rows at a time.
constexpr uint32_t kCcittWindowBytes = 65535;

// The codec's flags for expanding the current image: the coding from Compression and
// T4Options, the bit order from FillOrder (1 or absent: most significant bit first), and
// always rows in the TIFF convention (0 white). `initFlags` is what the codec's table
// step left in the field (the Compression 2 coding takes it as it is).
uint16_t CcittExpandFlags(const ImageDescriptor& d, uint16_t initFlags);

// Decodes every strip of the current image and hands the rows to PlaceDecodedRows, in
// blocks of whole rows of at most kCcittWindowBytes bytes. The codec gives rows with 0
// as white; they are complemented for WhiteIsZero images (photometric 0) so that the DIB
// always holds 0 as black, as the uncompressed paths leave it. A strip the codec refuses
// to open is skipped (the next strip's rows take its slots); an empty strip holds no
// rows. Rows beyond the image's height are dropped.
//
// Strips are located through the strip table and read into a block kept for the image,
// those that follow each other in the file together (one seek and one read for up to
// 256 KiB of them). An image of four strips or more may be decoded on worker threads
// (tiffread/readthreads.h); what a host sees of the read is exactly what the caller's
// thread alone would give. Memory the read holds beside the codec's buffers: the strip
// table, that block (256 KiB, or the largest strip), and with workers two tasks a
// worker, each at most 4 MiB of decoded rows and 4 MiB of coded bytes (a strip beyond
// either is decoded on the caller's thread).
//
// true: the read goes on to the driver's common end (ErrorCode says how it went).
// false: the read ends with result 0:
//   codec library not bound           ErrorCode 5, LastError 4, the codec not called
//   width above 65,535 pixels         ErrorCode 5, LastError 4 (the codec's rows are 16-bit)
//   memory for the codec's buffers    ErrorCode 3, LastError 1 (the strip block, or the codec
//                                     that cannot open a strip for want of memory)
//   placement failed                  as PlaceDecodedRows left it (8 abort, 2 file store)
// Every way out releases the codec's buffers and the strip buffer.
bool ExpandCcittStrips(ReadState& st);
