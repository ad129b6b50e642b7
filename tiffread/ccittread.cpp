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

// A block the strips of one image are read into: kept from strip to strip and grown to
// the largest (every count is held to the file's data, so no more than the file holds).
struct HeldBlock {
    uint8_t* bytes = nullptr;
    uint32_t capacity = 0;
    HeldBlock() = default;
    ~HeldBlock() {
        if (bytes) HeapFree(GetProcessHeap(), 0, bytes);
    }
    HeldBlock(const HeldBlock&) = delete;
    HeldBlock& operator=(const HeldBlock&) = delete;
    bool Reserve(uint32_t n) {
        if (n <= capacity) return true;
        if (bytes) HeapFree(GetProcessHeap(), 0, bytes);
        bytes = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), 0, n));
        capacity = bytes ? n : 0;
        return bytes != nullptr;
    }
};

// One strip's coded bytes as reading them left them. The short read they amount to is
// noted when the strip's turn comes (NoteStripRead), so a strip read ahead of its turn
// sets the error state exactly where reading it in turn would have.
struct StripBytes {
    uint32_t count = 0;   // bytes held; 0: an empty strip, nothing to decode
    bool cut = false;     // the directory gave more bytes than the file holds
    bool failed = false;  // the read came up short; the bytes are zeros
};

void NoteStripRead(const StripBytes& s) {
    if (s.cut || s.failed) ErrorCode = PIM_ERR_SHORTREAD;
}

// Reads strip n, located by the table, into `block` in one seek and one read. A read
// that fails leaves zeros for the codec rather than whatever the memory held. false:
// no block could be had for it.
bool ReadTableStrip(const ReadState& st, const StripOffsetTable& table, uint32_t n, HeldBlock& block,
                    StripBytes& out) {
    out = StripBytes{};
    out.count = table.Count(n, out.cut);
    if (out.count == 0) return true;
    if (!block.Reserve(out.count)) return false;
    const int64_t at = static_cast<int64_t>(st.embedded ? st.base : 0) + table.At(n);
    if (FileSeek(st.file, at, 0) != at ||
        FileRead(st.file, block.bytes, out.count) != static_cast<int32_t>(out.count)) {
        out.failed = true;
        std::memset(block.bytes, 0, out.count);
    }
    return true;
}

// One strip's coded bytes going to the codec a piece at a time, straight from the block
// they were read into (the codec only reads them, and takes at most 65,535 at a time).
struct CodedFeed {
    uint8_t* next;  // first strip byte not yet given to the codec
    int64_t left;   // strip bytes not yet given

    // Points the block at the next piece; false when the strip has no bytes left.
    bool Refill(CcittParams& p) {
        if (left <= 0) return false;
        const uint32_t piece = static_cast<uint32_t>(std::min<int64_t>(left, kCcittWindowBytes));
        p.codedData = next;
        p.codedBytes = static_cast<uint16_t>(piece);
        next += piece;
        left -= piece;
        return true;
    }
};

// The rows of one image on their way to the store: held to the image's height, placed
// by the driver.
struct RowSink {
    ReadState& st;
    uint32_t capacity;       // whole rows the codec's row-output window holds
    uint32_t rowBytes;
    bool invert;             // WhiteIsZero: rows are complemented before they are placed
    uint32_t rowsLeft;       // slots not yet filled

    // Complements the `made` rows at `rows` when the image asks it.
    void Complement(uint8_t* rows, uint32_t made) const {
        if (invert) InvertBytes(rows, static_cast<int64_t>(std::min(made, capacity)) * rowBytes);
    }

    // Places the `made` rows at `rows`, complemented already. false: the read ends.
    bool Place(const uint8_t* rows, uint32_t made) {
        const uint32_t k = std::min({made, capacity, rowsLeft});
        if (k == 0) return true;
        if (!PlaceDecodedRows(st, rows, k)) return false;
        rowsLeft -= k;
        return true;
    }
};

enum class StripOutcome { Done, ReadEnds };

// Runs one opened strip through the codec until it ends, every window of rows handed
// to `take(made)` as it fills (false from take: the read ends). The codec is closed on
// every path (Close releases what it holds); its last rows are handed over only when
// the read still goes on. The window is the block's rowData, which `take` may move.
template <class Take>
StripOutcome ExpandOpenedStrip(const CodecEntryPoints& codec, CcittParams& p, CodedFeed& feed, uint32_t capacity,
                               Take&& take) {
    for (;;) {
        const int16_t r = static_cast<int16_t>(codec.ccittExpandData(&p));
        if (r <= 0 || r > kCcittOutputFull) break;
        if (r == kCcittNeedInput) {
            if (!feed.Refill(p)) break;  // the strip's data ends here
            continue;
        }
        // kCcittStripDone or kCcittOutputFull: the window holds rows to take.
        if (!take(p.rows)) {
            codec.ccittExpandClose(&p);
            return StripOutcome::ReadEnds;
        }
        p.rows = static_cast<uint16_t>(capacity);
        if (r == kCcittStripDone) break;
    }
    codec.ccittExpandClose(&p);
    return take(p.rows) ? StripOutcome::Done : StripOutcome::ReadEnds;
}

// Decodes one strip's `count` coded bytes (at least one) on the caller's thread, its
// rows through the window `window` into the sink. A strip the codec refuses to open
// holds no rows.
StripOutcome DecodeStrip(CcittParams& p, uint8_t* coded, uint32_t count, uint8_t* window, RowSink& sink) {
    const CodecEntryPoints& codec = CodecEntryTable;
    CodedFeed feed{coded, count};
    feed.Refill(p);
    p.rowData = window;
    p.rows = static_cast<uint16_t>(sink.capacity);
    if (codec.ccittExpandOpen(&p) != kCcittOk) return StripOutcome::Done;
    return ExpandOpenedStrip(codec, p, feed, sink.capacity, [&](uint32_t made) {
        sink.Complement(window, made);
        if (!sink.Place(window, made)) return false;
        p.rowData = window;
        return true;
    });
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
    if (!work.ok() || !rowOutput.ok()) return FailMemory();
    p.work = work.address;

    RowSink sink{st, capacity, rowBytes, d.photometric == 0, d.height > 0 ? static_cast<uint32_t>(d.height) : 0};
    StripBufferGuard stripGuard;
    // Strips the file cannot locate hold nothing: when rows are still missing there, the
    // directory promised more than the file has, a short read.
    const uint32_t strips = StripsInFile(d, st.file, st.embedded, st.base);
    // The strip arrays once for the image, and one block for all its strips; a strip the
    // table does not hold is located on its own.
    StripOffsetTable offsets;
    const bool tabled = offsets.Load(d, st.file, st.embedded, st.base, strips) &&
                        offsets.LoadCounts(d, st.file, st.embedded, st.base, st.end);
    HeldBlock held;
    for (uint32_t n = 0; n < strips && sink.rowsLeft > 0; ++n) {
        uint8_t* coded = nullptr;
        uint32_t count = 0;
        if (tabled && offsets.HasCount(n)) {
            StripBytes s;
            if (!ReadTableStrip(st, offsets, n, held, s)) return FailMemory();
            NoteStripRead(s);
            if (s.count == 0) continue;  // an empty strip holds no rows
            coded = held.bytes;
            count = s.count;
        } else {
            const int64_t got = AllocStripBuffer(st.file, n, st.embedded, st.base, st.end);
            if (got < 0) {
                if (StripBuffer.bytes == 0) continue;  // an empty strip holds no rows
                return FailMemory();
            }
            // A strip cut short by the end of the file was clipped (and noted) by the byte
            // count. A read that still fails is a short read; the codec then gets zeros
            // rather than whatever the memory held.
            count = static_cast<uint32_t>(got);
            if (ReadStrip(d, st.file, n, StripBuffer.address, count, st.embedded, st.base) != got) {
                ErrorCode = PIM_ERR_SHORTREAD;
                std::memset(StripBuffer.address, 0, count);
            }
            coded = StripBuffer.address;
        }
        if (DecodeStrip(p, coded, count, rowOutput.bytes(), sink) == StripOutcome::ReadEnds) return false;
        FreeStripBuffer();
    }
    if (strips < d.stripCount && sink.rowsLeft > 0) ErrorCode = PIM_ERR_SHORTREAD;
    return true;
}
