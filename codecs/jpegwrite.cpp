#include "codecs/jpegwrite.h"

#include <algorithm>
#include <cstring>

#include "codecs/jpegread.h"
#include "frame/descriptor.h"
#include "frame/globalblock.h"
#include "frame/imgobject.h"
#include "frame/startup.h"
#include "frame/state.h"
#include "options/settings.h"

namespace {

constexpr uint32_t kTablesWorkBytes = 1024;
constexpr uint32_t kMinOutputBytes = 1024;
constexpr uint16_t kStripStream = 1;
constexpr uint16_t kGreyTables = 0x30;
constexpr uint16_t kYCbCrTables = 0x70;
constexpr uint16_t kSubsampling2x2 = 2;

// What the write callback and the row source need (one JPEG operation at a time).
struct JpegWriteContext {
    JpegCompressParams block;
    FileWriter* out;     // the file being written; null: the callback writes nothing
    ImgObject* store;
    uint8_t* pixelBase;  // memory stores: the first byte of the bits
    int64_t bitsOffset;  // offset of the bits in the store (its file or mapping)
    uint32_t height;
    int64_t stride;      // DIB slot pitch
    uint32_t rowLength;  // bytes of a packed row handed to the library
};

JpegWriteContext Context;

bool IsGrey(const ImageDescriptor& d) { return d.photometric == 1; }

// The layouts the library codes: one 8-bit sample from an 8-bit DIB, or YCbCr from a
// 24-bit DIB, in a size a JPEG frame can state.
bool LayoutCoded(const ImageDescriptor& d) {
    if (d.planarConfig == 2 || d.bitsPerSample != 8) return false;
    if (d.width <= 0 || d.height <= 0 || d.width > kJpegMaxDimension || d.height > kJpegMaxDimension) return false;
    const int bits = d.bitsPerSample * d.samplesPerPixel;
    if (d.photometric == 1) return d.samplesPerPixel == 1 && bits == 8;
    if (d.photometric == 6) return d.samplesPerPixel == 3 && bits == 24;
    return false;
}

// Both steps begin alike: the layout, the bound library, the file, a cleared abort flag,
// a zeroed block and the quality read afresh. false with ErrorCode set.
bool BeginStep(FileWriter& out, bool tables) {
    const ImageDescriptor& d = Descriptor;
    if (!LayoutCoded(d)) {
        ErrorCode = PIM_ERR_JPEGLAYOUT;
        return false;
    }
    // Without the library nothing can be coded: no code of its own, the caller's 16385.
    if (!JpegCompressBound() || (tables && !CodecEntryTable.jpegCompressTables)) return false;
    Context = JpegWriteContext{};
    Context.out = &out;
    JpegAbortFlag = 0;
    ReadSettings();
    return true;
}

// Forgets the file on every way out, so a stray callback writes nothing.
struct ContextRelease {
    ~ContextRelease() {
        Context.out = nullptr;
        Context.store = nullptr;
        Context.pixelBase = nullptr;
        Context.block.inBuffer = nullptr;
        Context.block.outBuffer = nullptr;
        Context.block.work = nullptr;
    }
};

// The host's store, locked (unless it is a file) for as long as the strips are coded.
struct StoreLock {
    ImgObject* obj = nullptr;
    ~StoreLock() {
        if (obj) ImgObjectUnlock(obj);
    }
};

bool RefuseStore() {
    ErrorCode = PIM_ERR_MEMORY;
    LastError = PIM_LASTERROR_MEMORY;
    return false;
}

// Locks the store and checks that every slot of a memory or mapped store lies inside it.
bool OpenStore(ImgObject* obj, int dibMode, int32_t bitsOffset, StoreLock& lock) {
    JpegWriteContext& c = Context;
    c.store = obj;
    c.height = static_cast<uint32_t>(Descriptor.height);
    c.stride = DibStride(Descriptor.bitsPerPixel, Descriptor.width);
    // The bits offset is a signed 16-bit value, as in every other image call.
    c.bitsOffset = dibMode ? static_cast<int16_t>(bitsOffset) : 0;
    if (c.bitsOffset < 0) return RefuseStore();
    if (obj->kind == PIM_KIND_FILE) return true;
    auto* address = static_cast<uint8_t*>(ImgObjectLock(obj));
    if (!address) return RefuseStore();
    lock.obj = obj;
    if (obj->storage == PIM_STORAGE_FILE) return true;
    const int64_t capacity = obj->storage == PIM_STORAGE_MAPPING ? std::max<int64_t>(obj->size, 0) : StoreCapacity(obj);
    if (!RowsFitStore(c.stride, c.height, c.bitsOffset, capacity)) return RefuseStore();
    if (obj->storage != PIM_STORAGE_MAPPING) c.pixelBase = address + c.bitsOffset;
    return true;
}

// Reads `count` bytes at `offset` of a Win32 file; false when fewer came.
bool ReadStorageFile(HANDLE file, int64_t offset, uint8_t* dest, uint32_t count) {
    LONG high = static_cast<LONG>(offset >> 32);
    SetLastError(NO_ERROR);
    const DWORD low = SetFilePointer(file, static_cast<LONG>(offset & 0xFFFFFFFF), &high, FILE_BEGIN);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return false;
    DWORD got = 0;
    return ReadFile(file, dest, count, &got, nullptr) && got == count;
}

// Image rows first to end - 1 (top first), packed at the row length into `buffer`. The
// host is polled every 8th row. 0 when the rows are in; 1 on abort (ErrorCode 8) or a row
// a file or file-backed store could not give (ErrorCode 1), or a view not mapped.
int JpegRowSource(uint8_t* buffer, uint32_t first, uint32_t end) {
    JpegWriteContext& c = Context;
    for (uint32_t i = first; i < end; ++i, buffer += c.rowLength) {
        if (JpegRowCounter >= c.height) return 0;
        if (ProgressEnabled && JpegRowCounter % 8 == 0 && !ProgressPoll(static_cast<int32_t>(JpegRowCounter))) {
            JpegAbortFlag = 1;
            ErrorCode = PIM_ERR_ABORT;
            return 1;
        }
        const int64_t d = c.stride * (c.height - 1 - JpegRowCounter);
        if (c.store->kind == PIM_KIND_FILE) {
            const HFILE file = HandleFile(c.store->handle);
            if (FileSeek(file, c.bitsOffset + d, 0) < 0 ||
                FileRead(file, buffer, c.rowLength) != static_cast<int32_t>(c.rowLength)) {
                ErrorCode = PIM_ERR_SHORTREAD;
                return 1;
            }
        } else if (c.store->storage == PIM_STORAGE_MAPPING) {
            const int64_t granularity = c.store->granularity ? c.store->granularity : 1;
            const int64_t at = c.bitsOffset + d;
            const int64_t viewStart = at / granularity * granularity;
            void* view = MapViewOfFile(c.store->storageHandle, FILE_MAP_ALL_ACCESS, static_cast<DWORD>(viewStart >> 32),
                                       static_cast<DWORD>(viewStart & 0xFFFFFFFF),
                                       static_cast<SIZE_T>(at - viewStart + c.rowLength));
            if (!view) {
                ErrorCode = PIM_ERR_SHORTREAD;
                return 1;
            }
            std::memcpy(buffer, static_cast<uint8_t*>(view) + (at - viewStart), c.rowLength);
            UnmapViewOfFile(view);
        } else if (c.store->storage == PIM_STORAGE_FILE) {
            if (!ReadStorageFile(c.store->storageHandle, c.bitsOffset + d, buffer, c.rowLength)) {
                ErrorCode = PIM_ERR_SHORTREAD;
                return 1;
            }
        } else {
            std::memcpy(buffer, c.pixelBase + d, c.rowLength);
        }
        ++JpegRowCounter;
    }
    return 0;
}

// One row per call (a row longer than 10,240 bytes) from a store in plain memory: the
// library reads the row where it lies in the DIB, sparing a copy of every row. Polled as
// the row source polls. false: the host aborted (flag and ErrorCode 8 set).
bool PointAtRow(JpegCompressParams& b) {
    JpegWriteContext& c = Context;
    if (ProgressEnabled && JpegRowCounter % 8 == 0 && !ProgressPoll(static_cast<int32_t>(JpegRowCounter))) {
        JpegAbortFlag = 1;
        ErrorCode = PIM_ERR_ABORT;
        return false;
    }
    b.inBuffer = c.pixelBase + c.stride * (c.height - 1 - JpegRowCounter);
    b.inBytes = c.rowLength;
    ++JpegRowCounter;
    return true;
}

// `value` as 4 Intel-order bytes at `position`; false (ErrorCode 2) when the seek or the
// write fell short.
bool StoreSlot(FileWriter& out, int64_t position, uint32_t value) {
    const uint8_t le[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                           static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    if (out.Seek(position, 0) == position && out.Write(le, 4) == 4) return true;
    ErrorCode = PIM_ERR_WRITE;
    return false;
}

}  // namespace

uint32_t JpegInputRowsPerCall(uint32_t rowLength) { return JpegRowsPerCall(rowLength); }

int32_t PIM_CODEC_CALL JpegStripWriteCallback(const uint8_t* data, uint32_t count, JpegCompressParams* block) {
    FileWriter* out = Context.out;
    if (!data || count == 0 || !out || out->file() == HFILE_ERROR) return 1;
    if (JpegAbortFlag) {
        ErrorCode = PIM_ERR_ABORT;
        return 0;
    }
    if (out->Write(data, count) != count) {
        ErrorCode = PIM_ERR_WRITE;
        return 0;
    }
    if (block) block->bytesWritten += count;
    return 1;
}

int WriteJpegTables(FileWriter& out) {
    if (!BeginStep(out, true)) return 0;
    ContextRelease release;
    ImageDescriptor& d = Descriptor;
    JpegCompressParams& b = Context.block;

    LockedGlobalBlock work(kTablesWorkBytes);
    if (!work.ok()) {
        ErrorCode = PIM_ERR_MEMORY;
        return 0;
    }
    b.work = work.address;
    b.workBytes = kTablesWorkBytes;
    b.colourSpace = IsGrey(d) ? kJpegGrey : kJpegYCbCr;
    b.writeCallback = JpegStripWriteCallback;
    b.quality = static_cast<uint16_t>(JpegQuality);
    b.optionB = 0;
    b.outputKind = IsGrey(d) ? kGreyTables : kYCbCrTables;
    if (IsGrey(d)) {
        d.ycbcrSubsamplingH = d.ycbcrSubsamplingV = 1;
        b.subsampling = 0;
    } else {
        d.ycbcrSubsamplingH = d.ycbcrSubsamplingV = 2;
        b.subsampling = kSubsampling2x2;
    }
    if (CodecEntryTable.jpegCompressTables(&b) != kJpegOk) return 0;
    return b.bytesWritten <= INT32_MAX ? static_cast<int>(b.bytesWritten) : 0;
}

int JpegWriteImage(FileWriter& out, ImgObject* obj, int dibMode, int32_t bitsOffset, uint32_t base,
                   uint32_t& offsetsSlot, uint32_t& countsSlot) {
    if (out.file() == HFILE_ERROR || !obj) return 0;
    if (!BeginStep(out, false)) return 0;
    ContextRelease release;
    const ImageDescriptor& d = Descriptor;
    JpegWriteContext& c = Context;
    JpegCompressParams& b = c.block;

    c.rowLength = static_cast<uint32_t>(d.bitsPerPixel / 8) * static_cast<uint32_t>(d.width);
    b.rowBytes = c.rowLength;
    b.rows = 1;
    b.optionA = 0;
    b.width = static_cast<uint16_t>(d.width);
    b.height = static_cast<uint16_t>(d.height);
    b.xResolution = static_cast<uint16_t>(d.xResolution);
    b.yResolution = static_cast<uint16_t>(d.yResolution);
    b.colourSpace = IsGrey(d) ? kJpegGrey : kJpegYCbCr;
    b.writeCallback = JpegStripWriteCallback;
    b.subsampling = IsGrey(d) ? 0 : kSubsampling2x2;
    b.quality = static_cast<uint16_t>(JpegQuality);
    b.optionB = 0;
    b.outputKind = kStripStream;
    const CodecEntryPoints& codec = CodecEntryTable;
    if (codec.jpegCompressBuffer(&b) != kJpegOk) return 0;
    // The library's packed row must be the row we hand it.
    if (b.inBytes != c.rowLength) return 0;

    if (b.outBytes < kMinOutputBytes) b.outBytes = kMinOutputBytes;
    const uint32_t k = JpegInputRowsPerCall(b.inBytes);
    const uint32_t inputBytes = b.inBytes * k;  // at most 8 rows of at most 65,500 × 3 bytes
    LockedGlobalBlock output(b.outBytes);
    LockedGlobalBlock input(inputBytes);
    LockedGlobalBlock work(b.workBytes ? b.workBytes : 1);
    if (!output.ok() || !input.ok() || !work.ok()) {
        ErrorCode = PIM_ERR_MEMORY;
        return 0;
    }
    b.outBuffer = output.bytes();
    b.inBuffer = input.bytes();
    b.inBytes = inputBytes;
    b.work = work.address;
    b.rows = static_cast<uint16_t>(k);

    StoreLock lock;
    if (!OpenStore(obj, dibMode, bitsOffset, lock)) return 0;
    JpegRowCounter = 0;

    // Positions in the file are absolute; what goes into the slots is relative to base.
    int64_t position = out.Seek(0, 1);
    if (position < base) {
        ErrorCode = PIM_ERR_WRITE;
        return 0;
    }
    if (d.stripCount == 0) return static_cast<int>(k);

    int result = 1;  // a strip that failed fails the image, whichever strip it was
    uint32_t first = 0;
    const uint32_t rowsPerStrip = d.rowsPerStrip > 0 ? d.rowsPerStrip : c.height;
    for (uint32_t s = 0; s < d.stripCount; ++s) {
        const uint32_t stripRows = std::min(rowsPerStrip, c.height - std::min(c.height, JpegRowCounter));
        if (position - base > 0xFFFFFFFF) {
            ErrorCode = PIM_ERR_WRITE;
            return 0;
        }
        if (!StoreSlot(out, int64_t{offsetsSlot} + base, static_cast<uint32_t>(position - base))) return 0;
        offsetsSlot += 4;
        if (out.Seek(position, 0) != position) {
            ErrorCode = PIM_ERR_WRITE;
            return 0;
        }
        // Each stream states the rows of its own strip.
        b.height = static_cast<uint16_t>(stripRows);
        if (codec.jpegCompressOpen(&b) != kJpegOk) return 0;
        for (uint32_t given = 0; given < stripRows && JpegRowCounter < c.height;) {
            const uint32_t end = std::min(first + k, std::min(first + (stripRows - given), c.height));
            const bool inPlace = k == 1 && c.pixelBase != nullptr;
            if (inPlace ? !PointAtRow(b) : JpegRowSource(input.bytes(), first, end) != 0) {
                result = 0;
                break;
            }
            b.rows = static_cast<uint16_t>(end - first);
            if (codec.jpegCompressData(&b) != kJpegOk) {
                result = 0;
                break;
            }
            given += end - first;
            first = end;
        }
        codec.jpegCompressClose(&b);
        position = out.Seek(0, 1);
        if (position < 0 || !StoreSlot(out, int64_t{countsSlot} + base, b.bytesWritten)) {
            ErrorCode = PIM_ERR_WRITE;
            return 0;
        }
        countsSlot += 4;
        b.bytesWritten = 0;  // each count is its own strip's
    }
    return result;
}
