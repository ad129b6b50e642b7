// CCITT strip path of the writer: all rows of the image (one strip) are gathered into one
// block, top row first, packed at (width + 7) / 8 bytes, and handed to the CCITT codec
// library, whose output is drained through one 64,000-byte window.
#include "tiffwrite/ccittwrite.h"

#include <cstdint>
#include <cstring>

#include "codecs/ccitt_contract.h"
#include "frame/descriptor.h"
#include "frame/globalblock.h"
#include "frame/startup.h"
#include "frame/state.h"
#include "tiffwrite/dirwriter.h"

namespace {

constexpr uint16_t kOutputBytes = 64000;
constexpr int32_t kPollEveryRows = 3;
// The block's row count is 16 bits wide: taller images go to the coder in batches.
constexpr uint32_t kMaxBatchRows = 0xFFFF;

// Copies every row of `rows` into dest, rowBytes bytes each, top row first. Counts them
// for the progress report and polls every third. false when the rows cannot all be had:
// ErrorCode 8 (abort), 1 (short read) or 3 (a view of a mapped store failed).
bool FetchStripRows(RowSource& rows, uint8_t* dest, uint32_t count, size_t rowBytes) {
    for (uint32_t i = 0; i < count; ++i, dest += rowBytes) {
        const uint8_t* row = rows.Next();
        if (!row) {
            if (ErrorCode == 0) ErrorCode = PIM_ERR_MEMORY;
            return false;
        }
        std::memcpy(dest, row, rowBytes);
        if (ErrorCode != 0) return false;  // a short read: the row is incomplete
        ++ProgressRowCount;
        if (ProgressEnabled && ProgressRowCount % kPollEveryRows == 0 && !ProgressPoll(ProgressRowCount)) {
            ErrorCode = PIM_ERR_ABORT;
            return false;
        }
    }
    return true;
}

// Writes n bytes of the coder's window and counts what reached the writer.
void Emit(FileWriter& out, const uint8_t* data, uint32_t n, uint32_t& total) {
    if (n == 0) return;
    if (n > kOutputBytes) n = kOutputBytes;  // never past the window
    const uint32_t written = out.Write(data, n);
    total += written;
    if (written != n) ErrorCode = PIM_ERR_WRITE;
}

void StoreByteCount(FileWriter& out, uint32_t base, uint32_t count) {
    const uint8_t le[4] = {static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8),
                           static_cast<uint8_t>(count >> 16), static_cast<uint8_t>(count >> 24)};
    if (out.Seek(static_cast<int64_t>(countSlot) + base, 0) < 0 || out.Write(le, 4) != 4) ErrorCode = PIM_ERR_WRITE;
    countSlot += 4;
}

// Runs the data calls over every batch of rows while nothing failed; the total coded.
uint32_t CodeRows(FileWriter& out, CcittParams& p, uint8_t* output, uint8_t* strip, uint32_t height,
                  size_t rowBytes) {
    const CodecEntryPoints& lib = CodecEntryTable;
    uint32_t total = 0;
    uint32_t done = 0;
    while (ErrorCode == 0) {
        const uint32_t batch = height - done < kMaxBatchRows ? height - done : kMaxBatchRows;
        p.rowData = strip + static_cast<size_t>(done) * rowBytes;
        p.rows = static_cast<uint16_t>(batch);
        done += batch;
        uint16_t r;
        for (;;) {
            r = lib.ccittCompressData(&p);
            if (r == kCcittOutputFull || r == kCcittRowsCoded) {
                Emit(out, output, p.codedBytes, total);
                p.codedData = output;
                p.codedBytes = kOutputBytes;
            }
            if (r != kCcittOutputFull || ErrorCode != 0) break;
        }
        // Anything but "rows coded" or "rows taken": the coder gave up; what it made is
        // kept and counted.
        if (r != kCcittRowsCoded && r != kCcittRowsTaken) break;
        if (done >= height) break;
    }
    return total;
}

}  // namespace

// The family's flag words: Modified Huffman, T.4 one-dimensional without fill bits, T.6;
// each MSB first, and with 0 = white rows unless the save header asked for inversion.
uint16_t CcittCompressFlags(int16_t compression, int32_t invertOnWrite) {
    uint16_t flags = compression == kCompressionCcittRle ? 0x2A00 : compression == kCompressionCcittG3 ? 0x2B00 : 0x6200;
    flags |= kCcittMsbFirst;
    if (!invertOnWrite) flags |= kCcittZeroIsWhite;
    return flags;
}

int CcittEncodeStrip(FileWriter& out, RowSource& rows, uint32_t base) {
    if (!CcittCompressBound()) {
        ErrorCode = PIM_ERR_COMPRESSION;
        return 0;
    }
    const CodecEntryPoints& lib = CodecEntryTable;
    const ImageDescriptor& d = Descriptor;
    const uint32_t height = rows.height() > 0 ? static_cast<uint32_t>(rows.height()) : 0;
    const uint32_t width = d.width > 0 ? static_cast<uint32_t>(d.width) : 0;
    const size_t rowBytes = (static_cast<size_t>(width) + 7) / 8;

    CcittParams p{};
    lib.ccittInitTable(&p);
    LockedGlobalBlock table(p.tableBytes);
    if (p.tableBytes) {
        if (!table.ok()) {
            ErrorCode = PIM_ERR_MEMORY;
            return 0;
        }
        p.table = table.address;
        lib.ccittInitTable(&p);
    }

    // The block's width field is 16 bits wide: a wider row cannot be coded at all, which
    // is what a refused open reports.
    if (width == 0 || width > 0xFFFF) {
        ErrorCode = PIM_ERR_CCITTOPEN;
        StoreByteCount(out, base, 0);
        return 0;
    }
    p.mode = d.compression == kCompressionCcittG4 ? 2 : 1;
    p.flags = CcittCompressFlags(d.compression, d.invertOnWrite);
    p.rowBytes = static_cast<uint16_t>(rowBytes);
    p.width = static_cast<uint16_t>(width);
    p.rows = static_cast<uint16_t>(height < kMaxBatchRows ? height : kMaxBatchRows);
    lib.ccittCompressBuffer(&p);

    // All rows in one block: height x rowBytes, checked before it is sized.
    const uint64_t stripBytes = static_cast<uint64_t>(height) * rowBytes;
    if (stripBytes > static_cast<uint64_t>(SIZE_MAX) - 1 || stripBytes > 0x7FFFFFFFu) {
        ErrorCode = PIM_ERR_MEMORY;
        return 0;
    }
    LockedGlobalBlock strip(static_cast<size_t>(stripBytes ? stripBytes : 1));
    LockedGlobalBlock output(kOutputBytes);
    LockedGlobalBlock work(p.workBytes);
    if (!strip.ok() || !output.ok() || (p.workBytes && !work.ok())) {
        ErrorCode = PIM_ERR_MEMORY;
        return 0;
    }
    p.work = work.address;

    if (!FetchStripRows(rows, strip.bytes(), height, rowBytes)) return 0;

    p.codedData = output.bytes();
    p.codedBytes = kOutputBytes;
    p.rowData = strip.bytes();
    uint32_t total = 0;
    if (lib.ccittCompressOpen(&p) != kCcittOk) {
        ErrorCode = PIM_ERR_CCITTOPEN;
    } else {
        total = CodeRows(out, p, output.bytes(), strip.bytes(), height, rowBytes);
        lib.ccittCompressClose(&p);
        Emit(out, output.bytes(), p.codedBytes, total);
    }
    StoreByteCount(out, base, total);
    return ErrorCode == 0 ? 1 : 0;
}
