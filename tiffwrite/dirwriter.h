// The file header and the image file directory of every file the module writes: Intel
// byte order, one directory right behind the 8-byte header, its out-of-line values right
// behind it, then the one strip. The directory is built from a fixed entry template and the
// current ImageDescriptor; the strip's offset and byte count are left for the image call,
// which finds their value fields at offsetSlot and countSlot.
#pragma once

#include <cstdint>

#include "frame/descriptor.h"
#include "frame/filewriter.h"
#include "win32api.h"

// File positions of the StripOffsets and StripByteCounts value fields of the directory
// written last (90 and 126 for a directory at offset 8). The image call writes the strip
// offset and byte count there and advances each by 4.
extern uint32_t offsetSlot;
extern uint32_t countSlot;

// One 12-byte directory entry as it goes to the file. A SHORT value sits in the low half
// of `value`, which is the first two bytes of the field in Intel order; two SHORTs are
// `first | second << 16`.
struct DirectoryEntry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint32_t value;
};

// The entries every directory is made of, in three groups, patched in place by each
// WriteDirectory (an entry no step patches keeps its default). The base group's first 14
// entries are in every directory, ColorMap only in a palette image's; the JPEG group only
// with Compression 7 (ReferenceBlackWhite only for YCbCr); the YCbCr group only for
// uncompressed YCbCr.
struct DirectoryTemplateGroups {
    static constexpr int kBaseEntries = 15;
    static constexpr int kJpegEntries = 3;
    static constexpr int kYCbCrEntries = 2;
    DirectoryEntry base[kBaseEntries];
    DirectoryEntry jpeg[kJpegEntries];
    DirectoryEntry ycbcr[kYCbCrEntries];
};
extern DirectoryTemplateGroups DirectoryTemplate;
// ExtraSamples 2 (unassociated alpha), for images of four samples.
extern const DirectoryEntry extraSamplesEntry;

// Where the strip data of `d` starts when its directory is written at `directoryOffset`
// (8: behind the file header, as WriteDirectory puts it): the directory and the
// out-of-line values, JPEG tables not counted. ycbcrGroup as for WriteDirectoryAt.
uint64_t StripDataOffsetFor(const ImageDescriptor& d, uint32_t directoryOffset = 8, bool ycbcrGroup = true);

// Writes header, directory and out-of-line values for Descriptor; sets
// Descriptor.stripOffsetsField (where the strip data starts), offsetSlot and countSlot and
// leaves the file at the start of the strip data. 1 on success; 0 with ErrorCode 2 (short
// write), 3 (colour-map memory, LastError 1), 0 (palette too small, or file -1 with
// LastError 3) or 16385 (JPEG tables).
int WriteDirectory(FileWriter& out);

// The directory of Descriptor and its out-of-line values at `directoryOffset` of a file
// whose header (and any link to this directory) is the caller's; the YCbCr group only when
// `ycbcrGroup` (an appended page goes without it). Sets stripOffsetsField and the slots
// (directoryOffset + 82 and + 118) and leaves the file at the strip data. ErrorCode is
// the caller's to clear; failures as for WriteDirectory, and ErrorCode 2 when a value or
// the strip would start beyond 32-bit offsets.
int WriteDirectoryAt(FileWriter& out, uint32_t directoryOffset, bool ycbcrGroup);

// Writes the colour map of `entries` (16 or 256) palette entries of Descriptor.palette at
// the current position: all reds, then greens, then blues, each component × 257 as SHORT.
int WriteColorMap(FileWriter& out, UINT entries);
// Fills buffer with `entries` PALETTEENTRYs of palette; fails unless the palette gives
// exactly that many (entries 0: as many as the palette has). The buffer holds 256
// entries at least; a palette of more than 256 never fits a colour map and fails.
int ColorMapFromPalette(HPALETTE palette, UINT entries, PALETTEENTRY* buffer);
