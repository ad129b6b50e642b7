#include "tiffwrite/writedriver.h"

#include <cstring>

#include "codecs/jpegwrite.h"
#include "frame/descriptor.h"
#include "frame/state.h"
#include "tiffwrite/append.h"
#include "tiffwrite/ccittwrite.h"
#include "tiffwrite/dirwriter.h"
#include "tiffwrite/lzw.h"
#include "tiffwrite/packbits.h"
#include "tiffwrite/rowsource.h"

namespace {

// How the strip is made, decided once per image.
enum class Coding {
    Plain,     // the converted rows as they are
    PackBits,  // each row PackBits-coded
    YCbCr,     // 24-bit rows as Y0 Y1 Cb Cr data units
    Lzw,
    Ccitt,
    Jpeg,
};

// The row loop polls the host before every fifth row, row 0 included.
constexpr int32_t kPollEveryRows = 5;

struct WritePlan {
    Coding coding = Coding::Plain;
    int64_t unitBytes = 0;  // YCbCr: data-unit bytes of one row
};

// false: a Compression value this writer does not produce, or a combination it has no
// defined output for (an alpha plane with anything but uncompressed rows).
bool PlanWrite(const ImageDescriptor& d, bool withAlpha, WritePlan& plan) {
    switch (d.compression) {
    case kCompressionNone:
        plan.coding = d.photometric == 6 && d.bitsPerPixel == 24 ? Coding::YCbCr : Coding::Plain;
        break;
    case kCompressionPackBits: plan.coding = Coding::PackBits; break;
    case kCompressionLzw: plan.coding = Coding::Lzw; break;
    case kCompressionCcittRle:
    case kCompressionCcittG3:
    case kCompressionCcittG4: plan.coding = Coding::Ccitt; break;
    case kCompressionJpeg: plan.coding = Coding::Jpeg; break;
    default: return false;
    }
    if (withAlpha && d.compression != kCompressionNone) return false;
    if (plan.coding == Coding::YCbCr) plan.unitBytes = (static_cast<int64_t>(d.width) + 1) / 2 * 4;
    return true;
}

// ---- guards: every exit releases what the call took -------------------------------------

struct HeapBlock {
    uint8_t* bytes = nullptr;
    bool take(int64_t n) {
        if (n <= 0 || n > 0x7FFFFFFF) return false;
        bytes = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, static_cast<SIZE_T>(n)));
        return bytes != nullptr;
    }
    ~HeapBlock() {
        if (bytes) HeapFree(GetProcessHeap(), 0, bytes);
    }
};

// Finishes the progress report (and uninstalls the callback) on every way out.
struct ProgressReport {
    bool started = false;
    void start(int32_t height) {
        started = true;
        ProgressStart(0, height - 1);
    }
    ~ProgressReport() {
        if (started) {
            ProgressFinish();
            ProgressEnabled = 0;
        }
    }
};

int Fail(int32_t code) {
    ErrorCode = code;
    return 0;
}

// A failure the drivers report as memory: the result 0 and the error state agree.
int FailMemory() {
    LastError = PIM_LASTERROR_MEMORY;
    return Fail(PIM_ERR_MEMORY);
}

// Writes `value` as 4 Intel-order bytes at `position`. A seek or write that does not
// succeed is a short write.
bool StoreSlot(FileWriter& out, int64_t position, uint32_t value) {
    const uint8_t le[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                           static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    if (out.Seek(position, 0) == position && out.Write(le, 4) == 4) return true;
    ErrorCode = PIM_ERR_WRITE;
    return false;
}

struct LoopBuffers {
    uint8_t* packed = nullptr;  // PackBits: one coded row
    uint8_t* units = nullptr;   // YCbCr: one row of data units
};

// Uncompressed, PackBits and YCbCr rows, top row first, while nothing has failed; then
// the strip total at countSlot. A view of a mapped store that cannot be had ends the call
// at once (no byte count).
int RunRowLoop(FileWriter& out, RowSource& rows, const WritePlan& plan, const LoopBuffers& buf, int64_t base) {
    const int32_t height = rows.height();
    const size_t rowBytes = static_cast<size_t>(rows.rowBytes());
    const int32_t width = Descriptor.width;
    uint64_t total = 0;
    for (int32_t row = 0; row < height && ErrorCode == PIM_ERR_NONE; ++row) {
        if (ProgressEnabled && row % kPollEveryRows == 0 && !ProgressPoll(row)) {
            ErrorCode = PIM_ERR_ABORT;
            break;
        }
        // A short read from a file store has set ErrorCode 1: the row is still written,
        // then the loop ends.
        uint64_t written = 0;
        bool whole = true;
        // Plain rows are converted where they go: in the writer's buffer.
        if (plan.coding == Coding::Plain) {
            if (uint8_t* room = out.Reserve(static_cast<uint32_t>(rowBytes))) {
                if (!rows.NextInto(room)) return FailMemory();
                out.Commit(static_cast<uint32_t>(rowBytes));
                total += rowBytes;
                continue;
            }
        }
        const uint8_t* p = rows.Next();
        if (!p) return FailMemory();
        switch (plan.coding) {
        case Coding::PackBits: {
            const int64_t n = PackBitsRow(out, p, rowBytes, buf.packed);
            whole = n >= 0;
            written = whole ? static_cast<uint64_t>(n) : 0;
            break;
        }
        case Coding::YCbCr: {
            RgbRowToYCbCr(p, width, buf.units);
            const uint32_t n = static_cast<uint32_t>(plan.unitBytes);
            written = out.Write(buf.units, n);
            whole = written == n;
            break;
        }
        default:
            written = out.Write(p, static_cast<uint32_t>(rowBytes));
            whole = written == rowBytes;
            break;
        }
        total += written;
        if (!whole) {
            ErrorCode = PIM_ERR_WRITE;
            LastError = PIM_LASTERROR_WRITE;
        }
    }
    StoreSlot(out, static_cast<int64_t>(countSlot) + base, static_cast<uint32_t>(total));
    countSlot += 4;
    return ErrorCode == PIM_ERR_NONE ? 1 : 0;
}

}  // namespace

int SaveImgCore(FileWriter& out, ImgObject* obj, int dibMode, int32_t bitsOffset, ImgObject* alphaStore,
                int32_t alphaOffset, int embedded, uint32_t base) {
    ErrorCode = PIM_ERR_NONE;
    ImageDescriptor& d = Descriptor;
    d.bitsPerPixel = static_cast<int16_t>(d.bitsPerSample * d.samplesPerPixel);
    const int64_t at = embedded ? static_cast<int64_t>(base) : 0;
    const uint32_t coderBase = embedded ? base : 0;

    WritePlan plan;
    if (!PlanWrite(d, alphaStore != nullptr, plan)) return Fail(PIM_ERR_COMPRESSION);

    // The store, every slot of a memory or mapped one inside it, and the working rows:
    // all had before anything is written.
    RowSource rows;
    if (!rows.Open(obj, dibMode, bitsOffset, alphaStore, alphaOffset)) return 0;
    HeapBlock packed, units;
    LoopBuffers buf;
    if (rows.height() > 0 && plan.coding == Coding::PackBits) {
        if (!packed.take(static_cast<int64_t>(PackBitsWorstBytes(static_cast<size_t>(rows.rowBytes())))))
            return FailMemory();
        buf.packed = packed.bytes;
    }
    if (rows.height() > 0 && plan.coding == Coding::YCbCr) {
        if (!units.take(plan.unitBytes)) return FailMemory();
        buf.units = units.bytes;
    }

    ProgressReport progress;
    ProgressEnabled = obj->kind == PIM_KIND_FILE || obj->size > kProgressStoreThreshold ? 1 : 0;
    if (ProgressEnabled) progress.start(d.height);

    // The strip offset goes into its slot; the strip starts where the directory ended.
    StoreSlot(out, static_cast<int64_t>(offsetSlot) + at, d.stripOffsetsField);
    offsetSlot += 4;
    const int64_t stripStart = static_cast<int64_t>(d.stripOffsetsField) + at;
    if (out.Seek(stripStart, 0) != stripStart && ErrorCode == PIM_ERR_NONE) ErrorCode = PIM_ERR_WRITE;

    switch (plan.coding) {
    case Coding::Lzw: return LzwEncodeStrip(out, rows, coderBase);
    case Coding::Ccitt:
        // The offset slot written short: nothing is coded.
        if (ErrorCode != PIM_ERR_NONE) return 0;
        return CcittEncodeStrip(out, rows, coderBase);
    case Coding::Jpeg: {
        // The JPEG coder writes its strip offsets and counts itself.
        offsetSlot -= 4;
        if (ErrorCode != PIM_ERR_NONE) return 0;
        const int coded = JpegWriteImage(out, obj, dibMode, bitsOffset, coderBase, offsetSlot, countSlot);
        if (!coded && ErrorCode == PIM_ERR_NONE) ErrorCode = PIM_ERR_ENCODE;
        return coded && ErrorCode == PIM_ERR_NONE ? 1 : 0;
    }
    default: return RunRowLoop(out, rows, plan, buf, at);
    }
}

namespace {

// One writer per call, emptied before the call returns: bytes it could not deliver make
// the call a short write.
int32_t SaveThrough(HFILE file, ImgObject* obj, int dibMode, int32_t bitsOffset, int embedded, uint32_t base) {
    if (file == HFILE_ERROR) return 0;
    FileWriter out(file);
    int32_t result = SaveImgCore(out, obj, dibMode, bitsOffset, nullptr, 0, embedded, base);
    if (!out.Flush()) {
        if (ErrorCode == PIM_ERR_NONE) ErrorCode = PIM_ERR_WRITE;
        LastError = PIM_LASTERROR_WRITE;
        result = 0;
    }
    // An appended page joins the chain only now, with its strip in the file.
    return FinishAppendedPage(out, result);
}

}  // namespace

extern "C" {

PIM_EXPORT int32_t PIMAPI pimSaveImg(HFILE file, ImgObject* obj) { return SaveThrough(file, obj, 0, 0, 0, 0); }

PIM_EXPORT int32_t PIMAPI pimSaveDIBImg(HFILE file, ImgObject* obj, int32_t bitsOffset) {
    return SaveThrough(file, obj, 1, bitsOffset, 0, 0);
}

PIM_EXPORT int32_t PIMAPI pimSaveDIBImgExt(HFILE file, ImgObject* obj, int32_t bitsOffset, uint32_t base, int32_t) {
    return SaveThrough(file, obj, 1, bitsOffset, 1, base);
}

}  // extern "C"
