// The TIFF file header and image file directory parser: one directory of an open file
// into the process-wide ImageDescriptor, and the byte order of that file.
#pragma once

#include <cstdint>
#include "frame/descriptor.h"
#include "pimtif32.h"

// Byte order of the file parsed last: 0 Intel ("II"), 1 Motorola ("MM"). Every later
// reader of that file (strips, rows, line reader) takes its numbers through it.
extern int32_t MotorolaOrder;

// Next row of the line-by-line reader; pimReadHeader starts it again at 0.
extern uint32_t currentLine;

// TIFF field types as the parser meets them.
enum : uint16_t {
    kTypeByte = 1, kTypeAscii = 2, kTypeShort = 3, kTypeLong = 4, kTypeRational = 5,
    kTypeSByte = 6, kTypeUndefined = 7, kTypeSShort = 8, kTypeSLong = 9, kTypeSRational = 10,
    kTypeFloat = 11, kTypeDouble = 12
};

// Bytes per value of a field type; 0 for type 0 and for every type above 12, so that an
// unknown type is taken from the entry's own value field and never indexes past a table.
int FieldTypeSize(uint32_t type);

// Reverse the byte order of n consecutive 16-bit / 32-bit values in place (n 0: nothing).
void SwapShorts(void* values, uint16_t n);
void SwapLongs(void* values, uint16_t n);

// Numbers of the file parsed last, from bytes in file order (MotorolaOrder decides).
uint16_t TiffGet16(const uint8_t* p);
uint32_t TiffGet32(const uint8_t* p);

// Reads the 8-byte file header at `base`, checks the byte-order mark and sets
// MotorolaOrder; *firstIfd gets the first directory's offset (relative to base).
// 0 on failure: handle -1 (ErrorCode 0, LastError 2), fewer than 8 bytes (ErrorCode 1),
// a mark other than "II" or "MM" (ErrorCode 1, LastError 4).
int ReadTiffHeader(HFILE file, uint32_t base, uint32_t* firstIfd);

// Reads the header at `base` (0 unless `embedded`) and the first directory into
// Descriptor; sets MotorolaOrder. 1 on success; 0 with LastError/ErrorCode set as the
// failure says. With wantPalette a ColorMap becomes Descriptor.palette (a palette
// image only; the caller hands it to the host). A failed parse keeps no palette.
int ParseDirectory(HFILE file, int32_t wantPalette, int32_t embedded, uint32_t base);

// The same parse for the directory at file offset `offset` (multi-page files, TIFF data
// at byte 0): the header is read only for its byte-order mark.
int ParseDirectoryAt(HFILE file, int32_t wantPalette, uint32_t offset);

// Releases a palette the descriptor still holds (one no host received).
void DropDescriptorPalette();

// PhotometricInterpretation 5: separated (CMYK) samples. The parser lets through only
// four 8-bit samples, which the readers show as RGB without alpha.
constexpr int16_t kPhotometricSeparated = 5;
inline bool IsCmyk(const ImageDescriptor& d) { return d.photometric == kPhotometricSeparated; }
