#include "codecs/jpegread.h"

#include <algorithm>
#include <cstring>

#include "frame/descriptor.h"
#include "frame/startup.h"
#include "frame/state.h"
#include "frame/globalblock.h"
#include "frame/imgobject.h"
#include "tiffread/strips.h"

int32_t JpegAbortFlag = 0;
uint32_t JpegRowCounter = 0;

uint32_t JpegRowsPerCall(uint32_t rowLength) {
    if (rowLength > kJpegOutputBytes) return 1;
    return std::min(kJpegOutputBytes / rowLength, kJpegMaxRowsPerCall);
}

namespace {

// What the row sink needs to know about the image being read (one read at a time).
struct JpegReadContext {
    JpegExpandParams block;
    const uint8_t* stripData;  // the strip the callback hands over
    ImgObject* store;
    uint8_t* pixelBase;        // memory stores: the start of the DIB bits
    int64_t bitsOffset;        // offset of the bits in the store's file or mapping
    int64_t limit;             // memory and mapped stores: bytes from the bits on that may be written
    uint32_t height;
    uint32_t rowLength;        // bytes of a decoded row
    uint32_t slotStride;       // row length rounded up to 4
};

JpegReadContext Context;

constexpr uint8_t kZeroPad[4] = {0, 0, 0, 0};
constexpr uint8_t kEndOfImage[2] = {0xFF, 0xD9};

enum SinkResult { kSinkGoOn = 0, kSinkStop = 1, kSinkNoView = 2 };

bool WritesMemory(const ImgObject* store) {
    return store->kind != PIM_KIND_FILE &&
           (store->storage == PIM_STORAGE_MEMORY || store->storage == PIM_STORAGE_MAPPING);
}

// Polls the host every 8th row. false: the host aborted (flag and ErrorCode 8 set).
bool PollRow(uint32_t row) {
    if (!ProgressEnabled || row % 8 != 0 || ProgressPoll(static_cast<int32_t>(row))) return true;
    JpegAbortFlag = 1;
    ErrorCode = PIM_ERR_ABORT;
    return false;
}

// A row into a file-kind store: the slot's bytes at bitsOffset + d of the store's file.
bool WriteRowToFileStore(const uint8_t* row, int64_t d) {
    const JpegReadContext& c = Context;
    const HFILE file = HandleFile(c.store->handle);
    const uint32_t pad = c.slotStride - c.rowLength;
    if (FileSeek(file, c.bitsOffset + d, 0) < 0 || FileWrite(file, row, c.rowLength) != c.rowLength ||
        (pad && FileWrite(file, kZeroPad, pad) != pad)) {
        ErrorCode = PIM_ERR_WRITE;
        return false;
    }
    return true;
}

// A row into a store whose bits live in the file storageHandle. false: the row did not
// reach the file (ErrorCode 2), as for a file-kind store.
bool WriteRowToStorageFile(const uint8_t* row, int64_t d) {
    const JpegReadContext& c = Context;
    const int64_t at = c.bitsOffset + d;
    LONG high = static_cast<LONG>(at >> 32);
    SetLastError(NO_ERROR);
    const DWORD low = SetFilePointer(c.store->storageHandle, static_cast<LONG>(at & 0xFFFFFFFF), &high, FILE_BEGIN);
    DWORD written = 0, padWritten = 0;
    const uint32_t pad = c.slotStride - c.rowLength;
    if ((low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) ||
        !WriteFile(c.store->storageHandle, row, c.rowLength, &written, nullptr) || written != c.rowLength ||
        (pad && (!WriteFile(c.store->storageHandle, kZeroPad, pad, &padWritten, nullptr) || padWritten != pad))) {
        ErrorCode = PIM_ERR_WRITE;
        return false;
    }
    return true;
}

void CopyRow(uint8_t* slot, const uint8_t* row) {
    const JpegReadContext& c = Context;
    std::memcpy(slot, row, c.rowLength);
    std::memset(slot + c.rowLength, 0, c.slotStride - c.rowLength);
}

// Places `count` decoded rows (packed at the row length) at the next slots. Rows beyond
// the image's height are dropped. A mapped store gets one view for the rows of the call.
SinkResult JpegRowSink(const uint8_t* rows, uint32_t count) {
    JpegReadContext& c = Context;
    if (JpegAbortFlag) return kSinkGoOn;
    if (JpegRowCounter >= c.height) return kSinkGoOn;
    count = std::min(count, c.height - JpegRowCounter);
    if (count == 0) return kSinkGoOn;

    const int64_t stride = c.slotStride;
    // The first row has the highest slot; every slot of the call lies below its end.
    const int64_t firstSlot = stride * (c.height - 1 - JpegRowCounter);
    const int64_t lastSlot = firstSlot - stride * (count - 1);
    if (WritesMemory(c.store) && firstSlot + stride > c.limit) return kSinkNoView;

    uint8_t* view = nullptr;
    int64_t viewStart = 0;
    if (c.store->kind != PIM_KIND_FILE && c.store->storage == PIM_STORAGE_MAPPING) {
        const int64_t granularity = c.store->granularity ? c.store->granularity : 1;
        const int64_t low = c.bitsOffset + lastSlot;
        viewStart = low / granularity * granularity;
        const int64_t length = c.bitsOffset + firstSlot + stride - viewStart;
        view = static_cast<uint8_t*>(MapViewOfFile(c.store->storageHandle, FILE_MAP_ALL_ACCESS,
                                                   static_cast<DWORD>(viewStart >> 32),
                                                   static_cast<DWORD>(viewStart & 0xFFFFFFFF),
                                                   static_cast<SIZE_T>(length)));
        if (!view) return kSinkNoView;
    }

    SinkResult result = kSinkGoOn;
    for (uint32_t i = 0; i < count; ++i, rows += c.rowLength) {
        if (!PollRow(JpegRowCounter)) {
            result = kSinkStop;
            break;
        }
        const int64_t d = firstSlot - stride * i;
        if (c.store->kind == PIM_KIND_FILE) {
            if (!WriteRowToFileStore(rows, d)) {
                result = kSinkStop;
                break;
            }
        } else if (c.store->storage == PIM_STORAGE_MAPPING) {
            CopyRow(view + (c.bitsOffset + d - viewStart), rows);
        } else if (c.store->storage == PIM_STORAGE_FILE) {
            if (!WriteRowToStorageFile(rows, d)) {
                result = kSinkStop;
                break;
            }
        } else {
            CopyRow(c.pixelBase + d, rows);
        }
        ++JpegRowCounter;
    }
    if (view) UnmapViewOfFile(view);
    return result;
}

// One row per call (a row longer than the output buffer's usual size) into a store in
// plain memory: the library decodes the row straight into its slot, sparing a copy of
// every row. Polled before the row is decoded, so an abort leaves the slot as it was;
// the pad is zeroed after. false: the strip ends (the host aborted, with the Escape
// posted, or the slot lies beyond the store, or the library failed).
bool DecodeRowIntoSlot(JpegExpandParams& b) {
    JpegReadContext& c = Context;
    if (!PollRow(JpegRowCounter)) {
        PostMessageA(GetActiveWindow(), WM_CHAR, 27, 1);  // Escape
        return false;
    }
    const int64_t d = int64_t(c.slotStride) * (c.height - 1 - JpegRowCounter);
    if (d + c.slotStride > c.limit) return false;
    uint8_t* slot = c.pixelBase + d;
    b.outBuffer = slot;
    b.outBytes = c.rowLength;
    b.rowsPerCall = 1;
    if (CodecEntryTable.jpegExpandData(&b) != kJpegOk || b.rowsPerCall == 0) return false;
    std::memset(slot + c.rowLength, 0, c.slotStride - c.rowLength);
    ++JpegRowCounter;
    return true;
}

// Number of components a stream of this colour space carries; 0 for one we do not know.
int ComponentsOf(uint16_t colourSpace) {
    switch (colourSpace) {
    case kJpegGrey: return 1;
    case kJpegRgb:
    case kJpegThreeOther:
    case kJpegYCbCr: return 3;
    case kJpegCmyk:
    case kJpegYcck: return 4;
    default: return 0;
    }
}

enum class StripOutcome { Decoded, Failed, ReadEnds };

// The block the strips of one image are read into: kept from strip to strip and grown to
// the largest (every count is held to the file's data, so no more than the file holds).
struct HeldStrip {
    uint8_t* bytes = nullptr;
    uint32_t capacity = 0;
    bool Reserve(uint32_t n) {
        if (n <= capacity) return true;
        if (bytes) HeapFree(GetProcessHeap(), 0, bytes);
        bytes = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), 0, n));
        capacity = bytes ? n : 0;
        return bytes != nullptr;
    }
    ~HeldStrip() {
        if (bytes) HeapFree(GetProcessHeap(), 0, bytes);
    }
};

// Of the image being read: its strip arrays, read once (null: each strip is located on
// its own), and its strip block.
const StripOffsetTable* ImageStrips = nullptr;
HeldStrip* ImageStripBlock = nullptr;

// Reads strip s into the image's strip block from the table. The byte count, or -1 with
// ErrorCode set when the strip cannot be had.
int64_t ReadHeldStrip(const ReadState& st, uint32_t s) {
    bool cut = false;
    const uint32_t count = ImageStrips->Count(s, cut);
    if (cut) ErrorCode = PIM_ERR_SHORTREAD;  // the file is shorter than its directory says
    if (count == 0) {
        ErrorCode = PIM_ERR_SHORTREAD;  // an empty strip: its stream is unreadable
        return -1;
    }
    if (!ImageStripBlock->Reserve(count)) {
        ErrorCode = PIM_ERR_MEMORY;
        return -1;
    }
    const int64_t at = static_cast<int64_t>(st.embedded ? st.base : 0) + ImageStrips->At(s);
    if (FileSeek(st.file, at, 0) != at ||
        FileRead(st.file, ImageStripBlock->bytes, count) != static_cast<int32_t>(count)) {
        ErrorCode = PIM_ERR_SHORTREAD;
        return -1;
    }
    return count;
}

// Decodes strip s into the store. ReadEnds: the image read stops at once (error state
// set as the failure says); Failed: this strip did not decode, later strips still run.
StripOutcome DecodeStrip(const ImageDescriptor& d, ReadState& st, uint32_t s) {
    JpegReadContext& c = Context;
    const CodecEntryPoints& codec = CodecEntryTable;
    JpegExpandParams& b = c.block;

    StripBufferGuard stripGuard;
    int64_t size;
    if (ImageStrips && ImageStrips->HasCount(s) && ImageStripBlock) {
        size = ReadHeldStrip(st, s);
        if (size < 0) return StripOutcome::ReadEnds;
        c.stripData = ImageStripBlock->bytes;
    } else {
        size = AllocStripBuffer(st.file, s, st.embedded, st.base, st.end);
        if (size < 0) {
            // An empty strip has nothing to decode: its stream is unreadable.
            ErrorCode = StripBuffer.bytes == 0 ? PIM_ERR_SHORTREAD : PIM_ERR_MEMORY;
            return StripOutcome::ReadEnds;
        }
        if (ReadStrip(d, st.file, s, StripBuffer.address, static_cast<uint32_t>(size), st.embedded, st.base) != size) {
            ErrorCode = PIM_ERR_SHORTREAD;
            return StripOutcome::ReadEnds;
        }
        c.stripData = StripBuffer.address;
    }
    b.stripBytes = static_cast<uint32_t>(size);
    if (codec.jpegExpandReadHeader(&b) != kJpegOk) {
        ErrorCode = PIM_ERR_SHORTREAD;
        return StripOutcome::ReadEnds;
    }

    // The stream must be the strip the directory describes, and its rows the DIB's rows.
    const uint32_t expected = std::min<uint32_t>(d.rowsPerStrip, c.height - std::min(c.height, JpegRowCounter));
    if (b.width != static_cast<uint16_t>(d.width) || b.rows != expected ||
        ComponentsOf(b.colourSpace) != d.samplesPerPixel)
        return StripOutcome::ReadEnds;
    c.rowLength = b.rowBytes;
    c.slotStride = (c.rowLength + 3) / 4 * 4;
    if (c.rowLength == 0 || c.slotStride != st.stride || b.outBytes == 0) return StripOutcome::ReadEnds;

    const uint32_t rowsPerCall = JpegRowsPerCall(b.outBytes);
    const uint64_t outSize = static_cast<uint64_t>(b.outBytes) * rowsPerCall;
    if (outSize > UINT32_MAX) return StripOutcome::ReadEnds;
    LockedGlobalBlock output(static_cast<size_t>(outSize));
    LockedGlobalBlock work(b.workBytes ? b.workBytes : 1);
    if (!output.ok() || !work.ok()) {
        ErrorCode = PIM_ERR_MEMORY;
        return StripOutcome::ReadEnds;
    }
    b.outBuffer = output.bytes();
    b.outBytes = static_cast<uint32_t>(outSize);
    b.work = work.address;
    b.rowsPerCall = static_cast<uint16_t>(rowsPerCall);
    if (codec.jpegExpandOpen(&b) != kJpegOk) return StripOutcome::ReadEnds;

    // Rows the buffer holds at the library's row length, whatever a call reports.
    const uint32_t bufferRows = static_cast<uint32_t>(outSize / c.rowLength);
    const bool intoSlots = rowsPerCall == 1 && c.store->kind != PIM_KIND_FILE &&
                           c.store->storage == PIM_STORAGE_MEMORY && c.pixelBase != nullptr;
    StripOutcome outcome = StripOutcome::Decoded;
    for (uint32_t made = 0; made < b.rows && JpegRowCounter < c.height;) {
        if (intoSlots && !JpegAbortFlag) {
            if (!DecodeRowIntoSlot(b)) {
                outcome = StripOutcome::Failed;
                break;
            }
            ++made;
            continue;
        }
        // After an abort the rows are still decoded, into the buffer, and dropped.
        b.outBuffer = output.bytes();
        b.outBytes = static_cast<uint32_t>(outSize);
        b.rowsPerCall = static_cast<uint16_t>(rowsPerCall);
        if (codec.jpegExpandData(&b) != kJpegOk || b.rowsPerCall == 0) {
            outcome = StripOutcome::Failed;
            break;
        }
        const uint32_t got = std::min<uint32_t>(b.rowsPerCall, bufferRows);
        const SinkResult sink = JpegRowSink(b.outBuffer, got);
        if (sink == kSinkGoOn) {
            made += got;
            continue;
        }
        outcome = StripOutcome::Failed;
        if (sink == kSinkStop) PostMessageA(GetActiveWindow(), WM_CHAR, 27, 1);  // Escape
        break;
    }
    if (codec.jpegExpandClose(&b) != kJpegOk) outcome = StripOutcome::Failed;
    b.outBuffer = nullptr;
    b.work = nullptr;
    c.stripData = nullptr;
    return outcome;
}

}  // namespace

uint32_t PIM_CODEC_CALL JpegStripReadCallback(const uint8_t** dataOut, uint32_t notRead, JpegExpandParams* block) {
    if (block->stripBytes > 0 && Context.stripData) {
        *dataOut = Context.stripData;
        const uint32_t bytes = block->stripBytes;
        block->stripBytes = 0;
        return bytes;
    }
    *dataOut = kEndOfImage;
    return sizeof kEndOfImage;
}

int JpegReadImage(ReadState& st) {
    if (st.file == HFILE_ERROR || !st.store) return 0;
    const ImageDescriptor& d = Descriptor;
    if (d.planarConfig == 2 || d.bitsPerSample != 8 || (d.photometric != 1 && d.photometric != 6)) {
        ErrorCode = PIM_ERR_JPEGLAYOUT;
        return 0;
    }
    if (!JpegExpandBound()) {
        ErrorCode = PIM_ERR_COMPRESSION;
        LastError = PIM_LASTERROR_NOTTIFF;
        return 0;
    }
    JpegAbortFlag = 0;
    JpegReadContext& c = Context;
    c = JpegReadContext{};
    JpegExpandParams& b = c.block;

    // The tables stream, whole, for every strip. A count the file cannot back is a read
    // that comes up short, and no block is sized from it.
    const int64_t dataStart = st.embedded ? st.base : 0;
    const uint32_t tablesBytes = d.jpegTablesCount > 0 && d.jpegTablesOffset > 0 ? d.jpegTablesCount : 0;
    if (tablesBytes) {
        const int64_t length = FileLength(st.file);
        if (length < 0 || dataStart + d.jpegTablesOffset + static_cast<int64_t>(tablesBytes) > length) {
            ErrorCode = PIM_ERR_SHORTREAD;
            return 0;
        }
    }
    LockedGlobalBlock tables(tablesBytes ? tablesBytes : 1);
    if (tablesBytes) {
        if (!tables.ok()) {
            ErrorCode = PIM_ERR_MEMORY;
            return 0;
        }
        if (FileSeek(st.file, dataStart + d.jpegTablesOffset, 0) < 0 ||
            FileRead(st.file, tables.bytes(), tablesBytes) != static_cast<int32_t>(tablesBytes)) {
            ErrorCode = PIM_ERR_SHORTREAD;
            return 0;
        }
        b.tables = tables.bytes();
        b.tablesBytes = tablesBytes;
    }
    b.readCallback = JpegStripReadCallback;
    b.optionA = 0;
    b.optionB = 0x0400;
    b.optionC = 1;
    b.optionD = 0;

    c.store = st.store;
    c.pixelBase = st.pixelBase;
    c.bitsOffset = st.dibMode ? st.bitsOffset : 0;
    c.height = d.height > 0 ? static_cast<uint32_t>(d.height) : 0;
    if (WritesMemory(st.store)) {
        const int64_t capacity = st.store->storage == PIM_STORAGE_MEMORY ? StoreCapacity(st.store)
                                                                         : std::max<int64_t>(st.store->size, 0);
        c.limit = capacity - c.bitsOffset;
    }
    JpegRowCounter = 0;

    // The strip arrays once for the image, and one block for all its strips.
    StripOffsetTable table;
    HeldStrip held;
    struct ImageStripsGuard {
        ~ImageStripsGuard() {
            ImageStrips = nullptr;
            ImageStripBlock = nullptr;
        }
    } imageStripsGuard;
    if (table.Load(d, st.file, st.embedded, st.base, d.stripCount) &&
        table.LoadCounts(d, st.file, st.embedded, st.base, st.end))
        ImageStrips = &table;
    ImageStripBlock = &held;

    int result = 1;
    for (uint32_t s = 0; s < d.stripCount; ++s) {
        const StripOutcome outcome = DecodeStrip(d, st, s);
        if (outcome == StripOutcome::ReadEnds) return 0;
        if (outcome == StripOutcome::Failed) result = 0;
    }
    if (ProgressEnabled) ProgressPoll(static_cast<int32_t>(c.height) - 1);
    return result;
}
