#include "codecs/jpegread.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "frame/descriptor.h"
#include "frame/startup.h"
#include "frame/state.h"
#include "frame/globalblock.h"
#include "frame/heapblock.h"
#include "frame/imgobject.h"
#include "frame/workers.h"
#include "tiffread/readthreads.h"
#include "tiffread/rowcopy.h"
#include "tiffread/strips.h"

int32_t JpegAbortFlag = 0;
uint32_t JpegRowCounter = 0;

uint32_t JpegRowsPerCall(uint32_t rowLength) {
    if (rowLength > kJpegOutputBytes) return 1;
    return std::min(kJpegOutputBytes / rowLength, kJpegMaxRowsPerCall);
}

namespace {

// A strip's parameter block with the bytes its read callback hands over. The callback
// finds the strip through the block it is given, so blocks decoding on several threads
// each hand over their own strip.
struct JpegStripSource {
    JpegExpandParams block;              // first member: the callback casts the block back
    const uint8_t* stripData = nullptr;
};

// What the row sink needs to know about the image being read (one read at a time).
struct JpegReadContext {
    JpegStripSource source;    // the block of the strips decoded on the caller's thread
    uint32_t keptWorkBytes;    // work the library keeps its decoder in from ReadHeader to
                               // Open; 0 when it cannot (every strip is parsed twice)
    ImgObject* store;
    uint8_t* pixelBase;        // memory stores: the start of the DIB bits
    int64_t bitsOffset;        // offset of the bits in the store's file or mapping
    int64_t limit;             // memory and mapped stores: bytes from the bits on that may be written
    uint32_t height;
    bool bypassCache;          // rows copied into a store of kBypassCacheStoreBytes or more go
                               // past the caches (see rowcopy.h); rows the library makes
                               // straight in their slots stay so: measured, making them in a
                               // buffer to copy them costs more than the fetch it spares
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
    CopyRowToSlot(slot, row, c.rowLength, c.bypassCache);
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

void PostEscape() { PostMessageA(GetActiveWindow(), WM_CHAR, 27, 1); }

// The block the strips of one image are read into.
using HeldStrip = GrowingHeapBlock;

// A locked global block kept from strip to strip: the output rows and the library's work
// are the same size for every strip of an image (each strip's rows must be the image's
// rows), so they are allocated at the first strip that needs them, not at every strip.
struct HeldBlock {
    std::optional<LockedGlobalBlock> block;
    size_t size = 0;
    // At least `bytes`; null when they cannot be had.
    uint8_t* Reserve(size_t bytes) {
        if (block && block->ok() && size >= bytes) return block->bytes();
        block.reset();
        size = 0;
        block.emplace(bytes ? bytes : 1);
        if (!block->ok()) return nullptr;
        size = bytes;
        return block->bytes();
    }
};

struct ImageBlocks {
    HeldBlock output, work;
};

// Of the image being read: its strip arrays, read once (null: each strip is located on
// its own), and its strip block.
const StripOffsetTable* ImageStrips = nullptr;
HeldStrip* ImageStripBlock = nullptr;

// Strips read from the file in runs: a strip and the strips that follow it in the file
// (each starting at most kStripRunGap bytes after the one before), up to kStripRunBytes
// in all, in one seek and one read, so the strips of an image cost a few read calls, not
// two calls a strip. A strip outside every run (a large one, one out of file order, one
// after a run that could not be read) is read alone, as it always was.
constexpr uint32_t kStripRunBytes = 256 * 1024;
constexpr uint32_t kStripRunGap = 256;

class StripRuns {
public:
    // Where strip s (count bytes at file offset at) is held, reading its run first when
    // no run holds it; nullptr when it is to be read alone.
    const uint8_t* Strip(const ReadState& st, uint32_t s, int64_t at, uint32_t count) {
        if (held_ > 0 && at >= start_ && at - start_ + count <= held_) return block_.bytes + (at - start_);
        const int64_t base = st.embedded ? st.base : 0;
        int64_t end = at + count;
        for (uint32_t k = s + 1; ImageStrips->HasCount(k); ++k) {
            bool cut = false;
            const uint32_t n = ImageStrips->Count(k, cut);
            const int64_t next = base + ImageStrips->At(k);
            if (cut || n == 0 || next < end || next - end > kStripRunGap || next + n - at > kStripRunBytes) break;
            end = next + n;
        }
        held_ = 0;
        const uint32_t length = static_cast<uint32_t>(end - at);
        if (length == count || !block_.Reserve(length)) return nullptr;
        if (FileSeek(st.file, at, 0) != at || FileRead(st.file, block_.bytes, length) != static_cast<int32_t>(length))
            return nullptr;
        start_ = at;
        held_ = length;
        return block_.bytes;
    }

private:
    HeldStrip block_;
    int64_t start_ = 0;  // the file offset of the block's first byte
    uint32_t held_ = 0;  // bytes of the file the block holds from there
};
StripRuns* ImageStripRuns = nullptr;

// How reading a strip's bytes from the table ended, kept apart from the error state so a
// strip read ahead of its turn changes that state only when its turn comes.
struct StripRead {
    int64_t bytes = -1;   // the strip's byte count; -1: the read ends
    const uint8_t* data = nullptr;  // its bytes: in its run, or in the block it was read into
    bool cut = false;     // the file is shorter than its directory says
    int32_t error = 0;    // with bytes -1: the ErrorCode the read ends with
    void Apply() const {
        if (cut) ErrorCode = PIM_ERR_SHORTREAD;
        if (bytes < 0) ErrorCode = error;
    }
};

// Reads strip s from the table: from its run, or alone into `block`.
StripRead ReadTableStrip(const ReadState& st, uint32_t s, HeldStrip& block) {
    StripRead r;
    const uint32_t count = ImageStrips->Count(s, r.cut);
    r.error = PIM_ERR_SHORTREAD;  // an empty strip: its stream is unreadable
    if (count == 0) return r;
    const int64_t at = static_cast<int64_t>(st.embedded ? st.base : 0) + ImageStrips->At(s);
    if (ImageStripRuns && (r.data = ImageStripRuns->Strip(st, s, at, count)) != nullptr) {
        r.bytes = count;
        return r;
    }
    if (!block.Reserve(count)) {
        r.error = PIM_ERR_MEMORY;
        return r;
    }
    if (FileSeek(st.file, at, 0) != at ||
        FileRead(st.file, block.bytes, count) != static_cast<int32_t>(count))
        return r;
    r.bytes = count;
    r.data = block.bytes;
    return r;
}

// The stream must be the strip the directory describes, and its rows the DIB's rows.
// Sets the strip's row length and slot stride in the context.
bool StreamFitsStrip(const ImageDescriptor& d, const ReadState& st, const JpegExpandParams& b) {
    JpegReadContext& c = Context;
    const uint32_t expected = std::min<uint32_t>(d.rowsPerStrip, c.height - std::min(c.height, JpegRowCounter));
    if (b.width != static_cast<uint16_t>(d.width) || b.rows != expected ||
        ComponentsOf(b.colourSpace) != d.samplesPerPixel)
        return false;
    c.rowLength = b.rowBytes;
    c.slotStride = (c.rowLength + 3) / 4 * 4;
    if (c.rowLength == 0 || c.slotStride != st.stride || b.outBytes == 0) return false;
    return static_cast<uint64_t>(b.outBytes) * JpegRowsPerCall(b.outBytes) <= UINT32_MAX;
}

// How many rows one Data call makes for a stream whose ReadHeader said outBytes (the
// calls the library is asked for, whoever asks: the caller's thread or a worker).
struct CallRows {
    uint32_t perCall;     // rows asked for
    uint32_t outSize;     // bytes of the output buffer
    uint32_t bufferRows;  // rows it holds at the library's row length
    CallRows(uint32_t outBytes, uint32_t rowLength)
        : perCall(JpegRowsPerCall(outBytes)), outSize(outBytes * perCall), bufferRows(outSize / rowLength) {}
    // Rows a call makes with `left` rows of the stream to go.
    uint32_t Made(uint32_t left) const { return std::min({perCall, bufferRows, left}); }
};

// Where a strip's rows come from, call by call as the library makes them: from the
// library itself (LibraryRows) or from what a worker had it make beforehand
// (DecodedRows). PlaceRows asks both the same two things, so a threaded read places
// exactly what a read on one thread places.
//   IntoSlot(slot): the next row, into a slot of plain memory. false: the call failed.
//   Next(got): the next call's rows, got of them. nullptr: the call failed.
struct LibraryRows {
    JpegExpandParams& b;
    uint8_t* output;
    CallRows calls;
    bool IntoSlot(uint8_t* slot, uint32_t rowLength) {
        b.outBuffer = slot;
        b.outBytes = rowLength;
        b.rowsPerCall = 1;
        return CodecEntryTable.jpegExpandData(&b) == kJpegOk && b.rowsPerCall != 0;
    }
    const uint8_t* Next(uint32_t& got) {
        b.outBuffer = output;
        b.outBytes = calls.outSize;
        b.rowsPerCall = static_cast<uint16_t>(calls.perCall);
        if (CodecEntryTable.jpegExpandData(&b) != kJpegOk || b.rowsPerCall == 0) return nullptr;
        got = std::min<uint32_t>(b.rowsPerCall, calls.bufferRows);
        return output;
    }
};

struct DecodedRows {
    const uint8_t* rows;  // the strip's rows, packed at rowLength
    uint32_t rowLength;
    uint32_t streamRows;
    uint32_t goodRows;    // rows of the calls that succeeded; the call after them failed
    CallRows calls;
    uint32_t at = 0;
    bool IntoSlot(uint8_t* slot, uint32_t) {
        if (at >= goodRows) return false;
        CopyRowToSlot(slot, rows + size_t(at) * rowLength, rowLength, Context.bypassCache);
        ++at;
        return true;
    }
    const uint8_t* Next(uint32_t& got) {
        if (at >= goodRows) return nullptr;
        got = calls.Made(streamRows - at);
        const uint8_t* p = rows + size_t(at) * rowLength;
        at += got;
        return p;
    }
};

// Places the strip's rows, polling the host and ending at an abort as the sink says.
// One row per call (a row longer than the output buffer's usual size) into a store in
// plain memory goes straight into its slot, sparing a copy of every row: polled before
// the row is made, so an abort leaves the slot as it was; the pad is zeroed after.
// After an abort the rows are still made, and dropped.
template <class Rows>
StripOutcome PlaceRows(Rows& source, uint32_t streamRows, bool intoSlots) {
    JpegReadContext& c = Context;
    for (uint32_t made = 0; made < streamRows && JpegRowCounter < c.height;) {
        if (intoSlots && !JpegAbortFlag) {
            if (!PollRow(JpegRowCounter)) {
                PostEscape();
                return StripOutcome::Failed;
            }
            const int64_t d = int64_t(c.slotStride) * (c.height - 1 - JpegRowCounter);
            if (d + c.slotStride > c.limit) return StripOutcome::Failed;
            uint8_t* slot = c.pixelBase + d;
            if (!source.IntoSlot(slot, c.rowLength)) return StripOutcome::Failed;
            std::memset(slot + c.rowLength, 0, c.slotStride - c.rowLength);
            ++JpegRowCounter;
            ++made;
            continue;
        }
        uint32_t got = 0;
        const uint8_t* rows = source.Next(got);
        if (!rows) return StripOutcome::Failed;
        const SinkResult sink = JpegRowSink(rows, got);
        if (sink == kSinkGoOn) {
            made += got;
            continue;
        }
        if (sink == kSinkStop) PostEscape();
        return StripOutcome::Failed;
    }
    return StripOutcome::Decoded;
}

bool RowsIntoSlots(uint32_t rowsPerCall) {
    const JpegReadContext& c = Context;
    return rowsPerCall == 1 && c.store->kind != PIM_KIND_FILE && c.store->storage == PIM_STORAGE_MEMORY &&
           c.pixelBase != nullptr;
}

// After ReadHeader: the checks, the blocks, Open and the rows. The caller closes.
StripOutcome OpenAndPlace(const ImageDescriptor& d, const ReadState& st, ImageBlocks& blocks) {
    JpegReadContext& c = Context;
    JpegExpandParams& b = c.source.block;
    if (!StreamFitsStrip(d, st, b)) return StripOutcome::ReadEnds;
    const CallRows calls(b.outBytes, c.rowLength);
    uint8_t* output = blocks.output.Reserve(calls.outSize);
    if (c.keptWorkBytes == 0) b.work = blocks.work.Reserve(b.workBytes);
    if (!output || !b.work) {
        ErrorCode = PIM_ERR_MEMORY;
        return StripOutcome::ReadEnds;
    }
    b.outBuffer = output;
    b.outBytes = calls.outSize;
    b.rowsPerCall = static_cast<uint16_t>(calls.perCall);
    if (CodecEntryTable.jpegExpandOpen(&b) != kJpegOk) return StripOutcome::ReadEnds;
    LibraryRows rows{b, output, calls};
    return PlaceRows(rows, b.rows, RowsIntoSlots(calls.perCall));
}

// Decodes strip s into the store on the caller's thread. ReadEnds: the image read stops
// at once (error state set as the failure says); Failed: this strip did not decode,
// later strips still run.
StripOutcome DecodeStrip(const ImageDescriptor& d, ReadState& st, uint32_t s, ImageBlocks& blocks) {
    JpegReadContext& c = Context;
    const CodecEntryPoints& codec = CodecEntryTable;
    JpegExpandParams& b = c.source.block;

    StripBufferGuard stripGuard;
    int64_t size;
    if (ImageStrips && ImageStrips->HasCount(s) && ImageStripBlock) {
        const StripRead read = ReadTableStrip(st, s, *ImageStripBlock);
        read.Apply();
        if (read.bytes < 0) return StripOutcome::ReadEnds;
        size = read.bytes;
        c.source.stripData = read.data;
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
        c.source.stripData = StripBuffer.address;
    }
    b.stripBytes = static_cast<uint32_t>(size);
    if (codec.jpegExpandReadHeader(&b) != kJpegOk) {
        ErrorCode = PIM_ERR_SHORTREAD;
        return StripOutcome::ReadEnds;
    }
    // From here the library may hold a decoder (kept by ReadHeader, or Open's): Close
    // releases it whichever way the strip ends, and does nothing when there is none.
    StripOutcome outcome = OpenAndPlace(d, st, blocks);
    if (codec.jpegExpandClose(&b) != kJpegOk && outcome == StripOutcome::Decoded) outcome = StripOutcome::Failed;
    b.outBuffer = nullptr;
    c.source.stripData = nullptr;
    return outcome;
}

// ---- Strips on worker threads -------------------------------------------------------
//
// The caller's thread reads each strip's bytes into a task and queues it; a worker runs
// ReadHeader, Open, Data and Close over the task's own block, work and rows and records
// what each call answered; the caller's thread then replays the strips in order through
// PlaceRows, so the store, the progress calls, an abort and the error state come out as
// a read on one thread leaves them. Read failures are recorded too and take effect only
// at their strip's turn (strips after the one that ends the read are not read).

// At most kTasksPerWorker tasks a worker are in flight, each holding its strip's coded
// bytes and its decoded rows (both at most kJpegMaxThreadedStripBytes).
constexpr int kTasksPerWorker = 2;

struct StripTask {
    WorkerTask base;          // first member: RunStripTask casts the task back
    JpegStripSource source{};  // the task's own block (tables, callback, work) and strip
    HeldStrip coded;
    uint8_t* rows = nullptr;  // rowCapacity rows of at most `stride` bytes
    void* work = nullptr;     // the library's work, Context.keptWorkBytes of it
    uint32_t rowCapacity = 0;
    uint32_t stride = 0;

    // The caller's read of the strip: decoded by a worker (Held), ending the read at
    // its turn (Failed), or decoded by the caller's thread at its turn (OnCaller).
    enum class Read { Held, Failed, OnCaller } read = Read::Held;
    StripRead readResult;

    // What the library answered, recorded by the worker.
    JpegExpandParams header{};  // the block as ReadHeader left it
    uint16_t headerResult = kJpegOk;
    bool opened = false;        // Open succeeded
    uint32_t goodRows = 0;      // rows of the Data calls that succeeded
    uint16_t closeResult = kJpegOk;

    StripTask() { base.run = RunStripTask; }
    ~StripTask() {
        if (rows) HeapFree(GetProcessHeap(), 0, rows);
        if (source.block.work) {
            // The decoder the library kept from strip to strip in this task's work.
            source.block.keepDecoder = 0;
            CodecEntryTable.jpegExpandClose(&source.block);
        }
        if (work) HeapFree(GetProcessHeap(), 0, work);
    }
    StripTask(const StripTask&) = delete;
    StripTask& operator=(const StripTask&) = delete;

    static void RunStripTask(WorkerTask* task);
};

// On a worker: the library's calls over the task's block only, every row of the stream
// in calls of the sizes the caller's thread would ask for.
void StripTask::RunStripTask(WorkerTask* task) {
    StripTask& t = *reinterpret_cast<StripTask*>(task);
    const CodecEntryPoints& codec = CodecEntryTable;  // bound before the read, read only
    JpegExpandParams& b = t.source.block;
    t.opened = false;
    t.goodRows = 0;
    t.closeResult = kJpegOk;
    t.headerResult = codec.jpegExpandReadHeader(&b);
    if (t.headerResult != kJpegOk) return;
    t.header = b;
    const uint32_t rowLength = b.rowBytes;
    // A stream these rows cannot hold fails the caller's checks before Open.
    if (rowLength == 0 || rowLength > t.stride || b.rows > t.rowCapacity || b.outBytes == 0 ||
        static_cast<uint64_t>(b.outBytes) * JpegRowsPerCall(b.outBytes) > UINT32_MAX) {
        codec.jpegExpandClose(&b);
        return;
    }
    const CallRows calls(b.outBytes, rowLength);
    b.outBuffer = t.rows;
    b.outBytes = std::max(calls.Made(b.rows), 1u) * rowLength;
    b.rowsPerCall = static_cast<uint16_t>(calls.perCall);
    if (codec.jpegExpandOpen(&b) != kJpegOk) return;
    t.opened = true;
    uint32_t made = 0;
    while (made < t.header.rows) {
        const uint32_t want = calls.Made(t.header.rows - made);
        b.outBuffer = t.rows + size_t(made) * rowLength;
        b.outBytes = want * rowLength;
        b.rowsPerCall = static_cast<uint16_t>(want);
        if (codec.jpegExpandData(&b) != kJpegOk || b.rowsPerCall != want) break;
        made += want;
    }
    t.goodRows = made;
    t.closeResult = codec.jpegExpandClose(&b);
}

// The caller's thread, before the task is queued: strip s into the task.
void ReadTaskStrip(const ReadState& st, uint32_t s, StripTask& t) {
    bool cut = false;
    if (ImageStrips->Count(s, cut) > kJpegMaxThreadedStripBytes) {
        t.read = StripTask::Read::OnCaller;
        return;
    }
    t.readResult = ReadTableStrip(st, s, t.coded);
    if (t.readResult.bytes > 0 && t.readResult.data != t.coded.bytes) {
        // From its run into the task's own block, which the worker reads.
        const uint32_t count = static_cast<uint32_t>(t.readResult.bytes);
        if (t.coded.Reserve(count)) {
            std::memcpy(t.coded.bytes, t.readResult.data, count);
        } else {
            t.readResult.bytes = -1;
            t.readResult.error = PIM_ERR_MEMORY;
        }
    }
    t.read = t.readResult.bytes < 0 ? StripTask::Read::Failed : StripTask::Read::Held;
    t.source.stripData = t.coded.bytes;
    t.source.block.stripBytes = static_cast<uint32_t>(std::max<int64_t>(t.readResult.bytes, 0));
}

// The caller's thread, in strip order: what DecodeStrip would have done with the calls'
// answers the worker recorded.
StripOutcome ReplayStrip(const ImageDescriptor& d, const ReadState& st, const StripTask& t) {
    JpegReadContext& c = Context;
    t.readResult.Apply();
    if (t.readResult.bytes < 0) return StripOutcome::ReadEnds;
    if (t.headerResult != kJpegOk) {
        ErrorCode = PIM_ERR_SHORTREAD;
        return StripOutcome::ReadEnds;
    }
    if (!StreamFitsStrip(d, st, t.header) || !t.opened) return StripOutcome::ReadEnds;
    const CallRows calls(t.header.outBytes, c.rowLength);
    DecodedRows rows{t.rows, c.rowLength, t.header.rows, t.goodRows, calls};
    StripOutcome outcome = PlaceRows(rows, t.header.rows, RowsIntoSlots(calls.perCall));
    if (t.closeResult != kJpegOk && outcome == StripOutcome::Decoded) outcome = StripOutcome::Failed;
    return outcome;
}

enum class Shared { NotRun, Ended, Done };

// Strips [0, strips) on `workers` threads. Done: every strip had its turn (result 0 when
// one failed); Ended: a strip ended the read; NotRun: nothing was read, the read cannot
// be shared out (no thread, no memory for the tasks) and the caller reads alone.
Shared ReadStripsThreaded(const ImageDescriptor& d, ReadState& st, ImageBlocks& blocks, uint32_t strips, int workers,
                          int& result) {
    const JpegReadContext& c = Context;
    // Declared before the pool, whose end waits for every task queued.
    StripTask tasks[WorkerPool::kMaxWorkers * kTasksPerWorker];
    WorkerPool pool;
    const int started = pool.Start(workers);
    if (started <= 0) return Shared::NotRun;
    const uint32_t inFlight = static_cast<uint32_t>(started) * kTasksPerWorker;
    const uint32_t rowCapacity = std::min<uint32_t>(d.rowsPerStrip, c.height);
    for (uint32_t i = 0; i < inFlight; ++i) {
        StripTask& t = tasks[i];
        t.rows = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), 0, size_t(rowCapacity) * st.stride));
        t.work = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, c.keptWorkBytes);  // holds no decoder yet
        if (!t.rows || !t.work) return Shared::NotRun;
        t.rowCapacity = rowCapacity;
        t.stride = static_cast<uint32_t>(st.stride);
        t.source.block = c.source.block;  // the image's tables and callback; keepDecoder
        t.source.block.work = t.work;
        t.source.block.workBytes = c.keptWorkBytes;
    }
    uint32_t next = 0;
    bool readEnds = false;  // a strip's read failed: none after it is read
    for (uint32_t s = 0; s < strips; ++s) {
        for (; !readEnds && next < strips && next - s < inFlight; ++next) {
            StripTask& t = tasks[next % inFlight];
            ReadTaskStrip(st, next, t);
            if (t.read == StripTask::Read::Held) pool.Submit(&t.base);
            readEnds = t.read == StripTask::Read::Failed;
        }
        StripTask& t = tasks[s % inFlight];
        pool.Wait(&t.base);
        const StripOutcome outcome =
            t.read == StripTask::Read::OnCaller ? DecodeStrip(d, st, s, blocks) : ReplayStrip(d, st, t);
        if (outcome == StripOutcome::ReadEnds) return Shared::Ended;
        if (outcome == StripOutcome::Failed) result = 0;
    }
    return Shared::Done;
}

// Asks the library for the work it keeps a decoder in from ReadHeader to Open: a
// library that can answers before reading anything. 0 from one that cannot (an older
// library reads the empty strip and fails): its strips are parsed twice, as before.
uint32_t KeptDecoderWorkBytes(const JpegStripSource& image) {
    JpegStripSource probe = image;
    probe.block.keepDecoder = 1;
    probe.block.work = nullptr;
    probe.block.workBytes = 0;
    probe.block.stripBytes = 0;
    probe.stripData = nullptr;
    const uint16_t result = CodecEntryTable.jpegExpandReadHeader(&probe.block);
    CodecEntryTable.jpegExpandClose(&probe.block);
    return result == kJpegBadBlock ? probe.block.workBytes : 0;
}

}  // namespace

uint32_t PIM_CODEC_CALL JpegStripReadCallback(const uint8_t** dataOut, uint32_t notRead, JpegExpandParams* block) {
    const auto* source = reinterpret_cast<const JpegStripSource*>(block);
    if (block->stripBytes > 0 && source->stripData) {
        *dataOut = source->stripData;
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
    JpegExpandParams& b = c.source.block;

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
        c.bypassCache = int64_t(c.height) * st.stride >= kBypassCacheStoreBytes;
    }
    JpegRowCounter = 0;

    // One parse a strip where the library keeps its decoder from ReadHeader to Open and
    // from strip to strip (the tables read once), in one work block for the image; the
    // decoder is released with the image, whichever way the read ends.
    ImageBlocks blocks;
    struct KeptDecoderRelease {
        JpegExpandParams& block;
        ~KeptDecoderRelease() {
            if (!block.keepDecoder) return;
            block.keepDecoder = 0;
            CodecEntryTable.jpegExpandClose(&block);
        }
    } keptDecoderRelease{b};
    c.keptWorkBytes = KeptDecoderWorkBytes(c.source);
    if (c.keptWorkBytes) {
        b.keepDecoder = 1;
        b.work = blocks.work.Reserve(c.keptWorkBytes);
        b.workBytes = c.keptWorkBytes;
        if (!b.work) {
            ErrorCode = PIM_ERR_MEMORY;
            return 0;
        }
    }

    // The strip arrays once for the image, and one block for all its strips.
    StripOffsetTable table;
    HeldStrip held;
    StripRuns runs;
    struct ImageStripsGuard {
        ~ImageStripsGuard() {
            ImageStrips = nullptr;
            ImageStripBlock = nullptr;
            ImageStripRuns = nullptr;
        }
    } imageStripsGuard;
    if (table.Load(d, st.file, st.embedded, st.base, d.stripCount) &&
        table.LoadCounts(d, st.file, st.embedded, st.base, st.end))
        ImageStrips = &table;
    ImageStripBlock = &held;
    ImageStripRuns = &runs;

    // Strips whose counts the table holds go to workers when there are several and each
    // one's rows are small enough to be held by a task; the rest are read here.
    uint32_t counted = 0;
    while (ImageStrips && counted < d.stripCount && ImageStrips->HasCount(counted)) ++counted;
    uint32_t s = 0;
    int result = 1;
    if (c.keptWorkBytes && counted >= kMinThreadedStrips &&
        uint64_t(std::min<uint32_t>(d.rowsPerStrip, c.height)) * uint64_t(st.stride) <= kJpegMaxThreadedStripBytes) {
        const int workers = ReadWorkerCount(counted);
        const Shared shared = workers > 0 ? ReadStripsThreaded(d, st, blocks, counted, workers, result) : Shared::NotRun;
        if (shared == Shared::Ended) return 0;
        if (shared == Shared::Done) s = counted;
    }
    for (; s < d.stripCount; ++s) {
        const StripOutcome outcome = DecodeStrip(d, st, s, blocks);
        if (outcome == StripOutcome::ReadEnds) return 0;
        if (outcome == StripOutcome::Failed) result = 0;
    }
    if (ProgressEnabled) ProgressPoll(static_cast<int32_t>(c.height) - 1);
    return result;
}
