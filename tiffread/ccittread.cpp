#include "tiffread/ccittread.h"

#include <algorithm>
#include <cstring>

#include "frame/startup.h"
#include "frame/state.h"
#include "tiffread/convert.h"
#include "frame/globalblock.h"
#include "tiffread/strips.h"

uint16_t CcittExpandFlags(const ImageDescriptor& d, uint16_t initFlags) {
    uint16_t flags = initFlags;
    if (d.compression == kCompressionCcittG3)
        flags = (d.t4Options & 4) ? 0x0900 : 0x0B00;  // T.4 with EOLs; with or without fill bits
    else if (d.compression == kCompressionCcittG4)
        flags = 0x4200;  // T.6
    if (d.fillOrder != 2) flags |= kCcittMsbFirst;
    flags |= kCcittZeroIsWhite | kCcittIgnored2000;
    return flags;
}

namespace {

// The codec's buffers or the strip block could not be had: the read ends.
bool FailMemory() {
    ErrorCode = PIM_ERR_MEMORY;
    LastError = PIM_LASTERROR_MEMORY;
    return false;
}

// One strip's coded bytes going to the codec a window at a time.
struct CodedFeed {
    const uint8_t* next;  // first strip byte not yet copied
    int64_t left;         // strip bytes not yet copied
    uint8_t* window;

    // Copies the next piece into the window and points the block at it; false when the
    // strip has no bytes left.
    bool Refill(CcittParams& p) {
        if (left <= 0) return false;
        const uint32_t piece = static_cast<uint32_t>(std::min<int64_t>(left, kCcittWindowBytes));
        std::memcpy(window, next, piece);
        next += piece;
        left -= piece;
        p.codedData = window;
        p.codedBytes = static_cast<uint16_t>(piece);
        return true;
    }
};

// The rows of one image on their way to the store: complemented when the image is
// WhiteIsZero, held to the image's height, placed by the driver.
struct RowSink {
    ReadState& st;
    uint8_t* rows;           // the codec's row-output window
    uint32_t capacity;       // whole rows it holds
    uint32_t rowBytes;
    bool invert;
    uint32_t rowsLeft;       // slots not yet filled

    // Hands over the `made` rows at the start of the window. false: the read ends.
    bool HandOver(uint32_t made) {
        uint32_t k = std::min({made, capacity, rowsLeft});
        if (k == 0) return true;
        if (invert) InvertBytes(rows, static_cast<int64_t>(k) * rowBytes);
        if (!PlaceDecodedRows(st, rows, k)) return false;
        rowsLeft -= k;
        return true;
    }
};

enum class StripOutcome { Done, ReadEnds };

// Runs one opened strip through the codec until it ends. The codec is closed on every
// path (Close releases what it holds); its last rows are handed over only when the read
// still goes on.
StripOutcome ExpandOpenedStrip(CcittParams& p, CodedFeed& feed, RowSink& sink) {
    const CodecEntryPoints& codec = CodecEntryTable;
    for (;;) {
        const int16_t r = static_cast<int16_t>(codec.ccittExpandData(&p));
        if (r <= 0 || r > kCcittOutputFull) break;
        if (r == kCcittNeedInput) {
            if (!feed.Refill(p)) break;  // the strip's data ends here
            continue;
        }
        // kCcittStripDone or kCcittOutputFull: the window holds rows to take.
        if (!sink.HandOver(p.rows)) {
            codec.ccittExpandClose(&p);
            return StripOutcome::ReadEnds;
        }
        p.rowData = sink.rows;
        p.rows = static_cast<uint16_t>(sink.capacity);
        if (r == kCcittStripDone) break;
    }
    codec.ccittExpandClose(&p);
    return sink.HandOver(p.rows) ? StripOutcome::Done : StripOutcome::ReadEnds;
}

}  // namespace

bool ExpandCcittStrips(ReadState& st) {
    const ImageDescriptor& d = Descriptor;
    const CodecEntryPoints& codec = CodecEntryTable;
    if (!CcittExpandBound()) {
        ErrorCode = PIM_ERR_COMPRESSION;
        LastError = PIM_LASTERROR_NOTTIFF;
        return false;
    }
    // The codec's width, row size and counts are 16-bit: a wider image cannot be coded.
    if (d.width < 1 || d.width > 0xFFFF || st.rowBytes < 1 || st.rowBytes > 0xFFFF) {
        ErrorCode = PIM_ERR_COMPRESSION;
        LastError = PIM_LASTERROR_NOTTIFF;
        return false;
    }
    const uint32_t rowBytes = static_cast<uint32_t>(st.rowBytes);
    const uint32_t capacity = kCcittWindowBytes / rowBytes;

    CcittParams p;
    std::memset(&p, 0, sizeof p);
    codec.ccittInitTable(&p);
    LockedGlobalBlock table(p.tableBytes ? p.tableBytes : 1);
    if (p.tableBytes) {
        if (!table.ok()) return FailMemory();
        p.table = table.address;
        codec.ccittInitTable(&p);
    }

    p.mode = d.compression == kCompressionCcittG4 ? 2
             : d.compression == kCompressionCcittG3 && (d.t4Options & 1) ? 2
                                                                         : 1;
    p.flags = CcittExpandFlags(d, p.flags);
    p.width = static_cast<uint16_t>(d.width);
    p.rowBytes = static_cast<uint16_t>(rowBytes);
    // Rows per strip, which ends a strip that has no end code; 0 tells the codec there is
    // no such limit (a strip of more rows than the 16-bit field holds ends with its data).
    const uint64_t stripRows = std::min<uint64_t>(d.height > 0 ? static_cast<uint64_t>(d.height) : 0, d.rowsPerStrip);
    p.rows = stripRows <= 0xFFFF ? static_cast<uint16_t>(stripRows) : 0;
    codec.ccittExpandBuffer(&p);
    LockedGlobalBlock work(p.workBytes ? p.workBytes : 1);
    LockedGlobalBlock rowOutput(kCcittWindowBytes);
    LockedGlobalBlock codedInput(kCcittWindowBytes);
    if (!work.ok() || !rowOutput.ok() || !codedInput.ok()) return FailMemory();
    p.work = work.address;

    RowSink sink{st, rowOutput.bytes(), capacity, rowBytes, d.photometric == 0,
                 d.height > 0 ? static_cast<uint32_t>(d.height) : 0};
    StripBufferGuard stripGuard;
    // Strips the file cannot locate hold nothing: when rows are still missing there, the
    // directory promised more than the file has, a short read.
    const uint32_t strips = StripsInFile(d, st.file, st.embedded, st.base);
    uint32_t n = 0;
    for (; n < strips && sink.rowsLeft > 0; ++n) {
        const int64_t count = AllocStripBuffer(st.file, n, st.embedded, st.base, st.end);
        if (count < 0) {
            if (StripBuffer.bytes == 0) continue;  // an empty strip holds no rows
            return FailMemory();
        }
        // A strip cut short by the end of the file was clipped (and noted) by the byte
        // count. A read that still fails is a short read; the codec then gets zeros
        // rather than whatever the memory held.
        if (ReadStrip(d, st.file, n, StripBuffer.address, static_cast<uint32_t>(count), st.embedded, st.base) !=
            count) {
            ErrorCode = PIM_ERR_SHORTREAD;
            std::memset(StripBuffer.address, 0, static_cast<size_t>(count));
        }

        CodedFeed feed{StripBuffer.address, count, codedInput.bytes()};
        feed.Refill(p);
        p.rowData = rowOutput.bytes();
        p.rows = static_cast<uint16_t>(capacity);
        if (codec.ccittExpandOpen(&p) == kCcittOk) {
            if (ExpandOpenedStrip(p, feed, sink) == StripOutcome::ReadEnds) return false;
        }
        FreeStripBuffer();
    }
    if (n < d.stripCount && sink.rowsLeft > 0) ErrorCode = PIM_ERR_SHORTREAD;
    return true;
}
