#include "tiffwrite/append.h"

#include "frame/descriptor.h"
#include "frame/state.h"
#include "options/settings.h"
#include "tiffread/pages.h"
#include "tiffread/parser.h"
#include "tiffwrite/dirwriter.h"
#include "tiffwrite/saveheader.h"

namespace {

constexpr uint64_t kLastOffset = 0xFFFFFFFF;
// Value fields of StripOffsets and StripByteCounts from the start of a directory.
constexpr uint32_t kOffsetSlotAt = 2 + 12 * 6 + 8;
constexpr uint32_t kCountSlotAt = 2 + 12 * 9 + 8;

// Where the next page goes. A fresh file gets the header and its first directory at 8;
// otherwise the directory goes at `directory` (the old end, made even) and the last old
// directory's next-directory field at `linkAt` is pointed at it once the page is whole.
struct AppendPlace {
    bool fresh = false;
    uint64_t oldEnd = 0;
    uint32_t directory = 8;
    uint64_t linkAt = 0;
};

// The page AppendDirectory wrote last and has not linked yet.
struct PendingLink {
    bool armed = false;
    HFILE file = HFILE_ERROR;
    uint32_t directory = 0;
    uint64_t linkAt = 0;
    uint32_t stripAt = 0;
};
PendingLink Pending;

uint32_t Get16(const uint8_t* p) { return p[0] | static_cast<uint32_t>(p[1]) << 8; }
uint32_t Get32(const uint8_t* p) { return Get16(p) | Get16(p + 2) << 16; }

bool ReadAt(HFILE file, uint64_t at, uint8_t* bytes, uint32_t count) {
    const int64_t position = static_cast<int64_t>(at);
    return FileSeek(file, position, 0) == position && FileRead(file, bytes, count) == static_cast<int32_t>(count);
}

// 1: `place` says where the page goes; 0: the file holds pages whose end cannot be read;
// -1: refused (see AppendDirectory). Reads only.
int LocateAppend(HFILE file, AppendPlace& place) {
    const int64_t length = FileLength(file);
    if (length < 0) return 0;
    // One walk gives both the count and the last page's directory.
    int32_t pages = 0;
    const uint32_t last = LastDirectory(file, &pages);
    // The count's own error states (an empty file reads short) are not this call's.
    ErrorCode = PIM_ERR_NONE;
    place.oldEnd = static_cast<uint64_t>(length);
    if (pages == 0) {
        // Only an empty file starts afresh: anything else that holds no page would lose
        // its first bytes to the new header.
        if (length != 0) return -1;
        place.fresh = true;
        return 1;
    }
    // The writer speaks Intel order only: a link and a directory in the other order would
    // make the file unreadable.
    if (MotorolaOrder) return -1;
    // A page behind the walk's last directory would lie where no call can reach it (or
    // the walk stopped at its limit with pages behind): the file is full.
    if (static_cast<uint32_t>(pages) >= kMaxDirectories) return -1;
    uint8_t bytes[4];
    if (last == 0 || !ReadAt(file, last, bytes, 2)) return 0;
    place.linkAt = uint64_t{last} + 2 + 12 * uint64_t{Get16(bytes)};
    if (!ReadAt(file, place.linkAt, bytes, 4)) return 0;
    if (Get32(bytes) != 0) {
        // The chain goes on where the walk could not follow (past the end of the file,
        // back into itself): then the pages behind would be cut off, and the file is
        // refused. A walk cut short by a failing read would make a middle page look like
        // the last: a second walk must agree.
        if (pimGetImgCount(file) != pages) return 0;
        ErrorCode = PIM_ERR_NONE;
    }
    const uint64_t directory = place.oldEnd + (place.oldEnd & 1);
    if (directory > kLastOffset) return -1;
    place.directory = static_cast<uint32_t>(directory);
    return 1;
}

bool WriteAll(FileWriter& out, int64_t at, const void* bytes, uint32_t count) {
    if (out.Seek(at) == at && out.Write(bytes, count) == count) return true;
    ErrorCode = PIM_ERR_WRITE;
    return false;
}

int FailLink() {
    ErrorCode = PIM_ERR_WRITE;
    LastError = PIM_LASTERROR_WRITE;
    return 0;
}

bool IsSlot(uint32_t slot, uint32_t reserved) { return slot == reserved || slot == reserved + 4; }

}  // namespace

int AppendDirectory(FileWriter& out) {
    const HFILE file = out.file();
    if (file == HFILE_ERROR) {
        ErrorCode = PIM_ERR_NONE;
        LastError = PIM_LASTERROR_WRITE;
        return 0;
    }
    ErrorCode = PIM_ERR_NONE;
    Pending.armed = false;

    AppendPlace place;
    const int located = LocateAppend(file, place);
    if (located == 0) ErrorCode = PIM_ERR_WRITE;
    if (located <= 0) return located;
    ImageDescriptor& d = Descriptor;
    if (!StripFitsOffsets(d, StripDataOffsetFor(d, place.directory, false))) return -1;

    if (place.fresh) {
        const uint8_t header[8] = {'I', 'I', 42, 0, 8, 0, 0, 0};
        if (!WriteAll(out, 0, header, sizeof header)) return 0;
    } else if (place.directory != place.oldEnd) {
        const uint8_t filler = 0;
        if (!WriteAll(out, static_cast<int64_t>(place.oldEnd), &filler, 1)) return 0;
    }
    if (!WriteDirectoryAt(out, place.directory, false)) return 0;
    if (!out.Flush()) {
        ErrorCode = PIM_ERR_WRITE;
        return 0;
    }
    FlushFileBuffers(FileHandle(file));
    if (!place.fresh) Pending = {true, file, place.directory, place.linkAt, d.stripOffsetsField};
    return 1;
}

int FinishAppendedPage(FileWriter& out, int result) {
    if (!Pending.armed) return result;
    const PendingLink link = Pending;
    Pending.armed = false;
    // Another header call since (its directory elsewhere), or another file.
    if (out.file() != link.file || !IsSlot(offsetSlot, link.directory + kOffsetSlotAt) ||
        !IsSlot(countSlot, link.directory + kCountSlotAt) || Descriptor.stripOffsetsField != link.stripAt)
        return result;
    if (!result) return 0;

    // The page is whole only when its strip and the strip's place and size are in the
    // file, on the disk: then the one write that makes it part of the chain.
    if (!out.Flush() || !FlushFileBuffers(FileHandle(link.file))) return FailLink();
    uint8_t bytes[4];
    if (!ReadAt(link.file, uint64_t{link.directory} + kOffsetSlotAt, bytes, 4) || Get32(bytes) != link.stripAt ||
        !ReadAt(link.file, uint64_t{link.directory} + kCountSlotAt, bytes, 4) || Get32(bytes) == 0)
        return FailLink();
    const uint8_t le[4] = {static_cast<uint8_t>(link.directory), static_cast<uint8_t>(link.directory >> 8),
                           static_cast<uint8_t>(link.directory >> 16), static_cast<uint8_t>(link.directory >> 24)};
    if (!WriteAll(out, static_cast<int64_t>(link.linkAt), le, 4) || !out.Flush()) return FailLink();
    return result;
}

extern "C" {

PIM_EXPORT int32_t PIMAPI pimSaveHeaderM(HFILE file, const ImageHeader* header, int32_t, int32_t) {
    // The uncompressed YCbCr option is for single pages only.
    if (!PrepareSaveDescriptor(header, kOptionJpeg)) return 0;
    FileWriter out(file);
    const int appended = AppendDirectory(out);
    if (appended < 0) return RefuseSave(PIM_ERR_FORMAT);
    if (appended == 0 || !out.Flush()) {
        ErrorCode = PIM_ERR_WRITE;
        return 0;
    }
    return 1;
}

}  // extern "C"
