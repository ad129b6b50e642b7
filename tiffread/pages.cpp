#include "tiffread/pages.h"

#include <set>

#include "frame/descriptor.h"
#include "frame/state.h"
#include "tiffread/palettes.h"
#include "tiffread/lzwread.h"
#include "tiffread/parser.h"

namespace {

// Walks the directory chain from the header on, visiting each directory once: a next
// offset that leads back to a directory already seen ends the walk as a 0 would. Stops
// at directory `stopAt` (its offset in *found) or at the end of the chain, so a page is
// found exactly when the count includes it. A directory counts once its entry count and
// next offset have been read; one that cannot be read (say, beyond the end of the file)
// ends the walk. Returns the number counted; -1 when the header itself cannot be read
// (error states set by ReadTiffHeader). *last (optional) gets the offset of the last
// directory counted, 0 when none.
int32_t WalkChain(HFILE file, uint32_t stopAt, uint32_t* found, uint32_t* last = nullptr) {
    if (last) *last = 0;
    uint32_t offset = 0;
    if (!ReadTiffHeader(file, 0, &offset)) return -1;
    std::set<uint32_t> visited;
    int32_t count = 0;
    while (offset != 0 && visited.size() < kMaxDirectories && visited.insert(offset).second) {
        uint8_t bytes[4];
        if (FileSeek(file, offset, 0) < 0 || FileRead(file, bytes, 2) != 2) return count;
        const int64_t entries = TiffGet16(bytes);
        // The true distance, also past 2,730 entries.
        if (FileSeek(file, 12 * entries, 1) < 0 || FileRead(file, bytes, 4) != 4) return count;
        if (static_cast<uint32_t>(count) == stopAt) {
            *found = offset;
            return count;
        }
        ++count;
        if (last) *last = offset;
        offset = TiffGet32(bytes);
    }
    return count;
}

}  // namespace

uint32_t FindDirectory(HFILE file, int32_t n) {
    if (n < 0) return 0;
    uint32_t found = 0;
    WalkChain(file, static_cast<uint32_t>(n), &found);
    return found;
}

uint32_t LastDirectory(HFILE file, int32_t* count) {
    uint32_t unused = 0, last = 0;
    const int32_t n = WalkChain(file, UINT32_MAX, &unused, &last);
    *count = n < 0 ? 0 : n;
    return last;
}

extern "C" {

PIM_EXPORT int32_t PIMAPI pimGetImgCount(HFILE file) {
    uint32_t unused = 0;
    const int32_t count = WalkChain(file, UINT32_MAX, &unused);
    return count < 0 ? 0 : count;
}

PIM_EXPORT int32_t PIMAPI pimReadHeaderM(HFILE file, ImageHeader* header, int32_t wantPalette, int32_t page) {
    const int32_t count = pimGetImgCount(file);
    if (page < 0 || page >= count) return 0;
    const uint32_t offset = FindDirectory(file, page);
    if (!ParseDirectoryAt(file, wantPalette, offset)) return 0;
    if (Descriptor.compression == kCompressionLzw && CodedStripsRefused) {
        DropDescriptorPalette();
        return 0;
    }
    int32_t alpha = 0;
    FillImageHeader(header, Descriptor, &alpha);
    if (IsCmyk(Descriptor)) alpha = 0;  // its fourth sample is black, shown in the RGB
    if (wantPalette && !(header->palette = PaletteForHost(header->imageType))) return 0;
    return alpha ? 3 : 1;
}

}  // extern "C"
