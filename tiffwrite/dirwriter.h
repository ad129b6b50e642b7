// The file header and the image file directory of every file the module writes: Intel
// byte order, one directory right behind the 8-byte header, its out-of-line values right
// behind it, then the one strip. The directory is built from a fixed entry template and the
// current ImageDescriptor; the strip's offset and byte count are left for the image call,
// which finds their value fields at offsetSlot and countSlot.
#pragma once

#include <cstdint>

#include "frame/filewriter.h"
#include "win32api.h"

// File positions of the StripOffsets and StripByteCounts value fields of the directory
// written last (90 and 126 for a directory at offset 8). The image call writes the strip
// offset and byte count there and advances each by 4.
extern uint32_t offsetSlot;
extern uint32_t countSlot;

// Writes header, directory and out-of-line values for Descriptor; sets
// Descriptor.stripOffsetsField (where the strip data starts), offsetSlot and countSlot and
// leaves the file at the start of the strip data. 1 on success; 0 with ErrorCode 2 (short
// write), 3 (colour-map memory, LastError 1), 0 (palette too small, or file -1 with
// LastError 3) or 16385 (JPEG tables).
int WriteDirectory(FileWriter& out);

// Writes the colour map of `entries` (16 or 256) palette entries of Descriptor.palette at
// the current position: all reds, then greens, then blues, each component × 257 as SHORT.
int WriteColorMap(FileWriter& out, UINT entries);
// Fills buffer with `entries` PALETTEENTRYs of palette; fails unless the palette gives
// exactly that many (entries 0: as many as the palette has).
int ColorMapFromPalette(HPALETTE palette, UINT entries, PALETTEENTRY* buffer);
