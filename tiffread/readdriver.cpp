#include "tiffread/readdriver.h"

#include <cstring>

#include "codecs/jpegread.h"
#include "frame/descriptor.h"
#include "frame/imgobject.h"
#include "frame/state.h"
#include "tiffread/ccittread.h"
#include "tiffread/convert.h"
#include "tiffread/lzwread.h"
#include "frame/globalblock.h"
#include "frame/workers.h"
#include "tiffread/packbitstasks.h"
#include "tiffread/parser.h"
#include "tiffread/readstate.h"
#include "tiffread/readthreads.h"
#include "tiffread/rowcopy.h"
#include "tiffread/strips.h"

namespace {

// A row longer than this is refused: file reads and writes take 32-bit counts, and no
// store the host can describe holds such a row anyway.
constexpr int64_t kMaxRowBytes = 0x7FFFFFFF;

// How a file row becomes a DIB row.
enum class RowForm {
    Plain,       // read into the slot, then the in-place conversions
    Rgba32,      // 4 × width bytes: kept 32-bit in the slot, or split to B, G, R + alpha
    Cmyk,        // 4 × width bytes of C, M, Y, K, to B, G, R
    YCbCr,       // groups Y0 Y1 Cb Cr of two pixels, to B, G, R
    BitPlanes,   // four 1-bit planes merged into 4-bit pixels
    Planes,      // three or four 8- or 16-bit planes interleaved into a chunky row
};

// Everything the row loop decides once per image.
struct RowPlan {
    RowForm form = RowForm::Plain;
    bool packBits = false;
    CodedStrip* coded = nullptr; // LZW and Deflate: the expanded strip of each plane
    FileReader* reader = nullptr;          // uncompressed and PackBits: the file's bytes
    const StripOffsetTable* table = nullptr;  // where the strips start (null: one by one)
    int planes = 1;              // planes read per row (separate planes only)
    int64_t fileRowBytes = 0;    // bytes of one row (one plane row) as the strip holds it
    int64_t chunkyBytes = 0;     // bytes of the chunky row before the 32-bit or YCbCr step
    bool cmyk = false;           // four 8-bit ink samples (chunky or planes), shown as RGB
    ChunkyConversions conv;      // WhiteIsZero's complement (of the slot) and the swaps
    bool bypassCache = false;    // finished rows go to a large memory store past the caches
    bool swapOnCopy = false;     // the R/B swap is the only conversion: done as rows are handed over
};

int64_t BitsStart(const ReadState& st) { return st.dibMode ? st.bitsOffset : 0; }

// Where the bits of a store other than a file store live; unknown values mean memory,
// as the block placement takes them.
uint32_t StorageOf(const ImgObject* store) {
    const uint32_t s = store->storage;
    return s == PIM_STORAGE_MAPPING || s == PIM_STORAGE_FILE ? s : uint32_t{PIM_STORAGE_MEMORY};
}

// Decides the row plan. false: a layout this module does not read (nothing is touched).
bool PlanRows(const ImageDescriptor& d, const ReadState& st, RowPlan& plan) {
    const int32_t bpp = st.bitsPerPixel;
    const bool separate = d.planarConfig == 2 && d.samplesPerPixel > 1;
    plan.packBits = d.compression == kCompressionPackBits;
    plan.cmyk = IsCmyk(d) && bpp == 32;
    if (separate) {
        // Each plane needs its own strips: fewer strips than planes is no image.
        if (d.stripCount < static_cast<uint32_t>(d.samplesPerPixel)) return false;
        if (d.samplesPerPixel == 4 && d.bitsPerSample == 1) {
            plan.form = RowForm::BitPlanes;
        } else if ((d.samplesPerPixel == 3 || d.samplesPerPixel == 4) &&
                   (d.bitsPerSample == 8 || d.bitsPerSample == 16) && d.photometric != 6) {
            plan.form = RowForm::Planes;
        } else {
            return false;
        }
        plan.planes = d.samplesPerPixel;
        plan.fileRowBytes = st.rowBytes;
        plan.chunkyBytes = RowBytesFor(d.width, bpp);
    } else if (plan.cmyk) {
        plan.form = RowForm::Cmyk;
        plan.fileRowBytes = plan.chunkyBytes = st.rowBytes;
    } else if (bpp == 32) {
        plan.form = RowForm::Rgba32;
        plan.fileRowBytes = plan.chunkyBytes = st.rowBytes;
    } else if (d.photometric == 6 && bpp == 24 && d.samplesPerPixel == 3) {
        plan.form = RowForm::YCbCr;
        plan.fileRowBytes = plan.chunkyBytes = 2 * static_cast<int64_t>(d.width) + ((d.width & 1) ? 2 : 0);
    } else {
        plan.fileRowBytes = plan.chunkyBytes = st.rowBytes;
    }
    // In-place conversions of the chunky row (merged bit planes and YCbCr get none).
    if (plan.form != RowForm::BitPlanes && plan.form != RowForm::YCbCr) {
        // WhiteIsZero complements what the slot holds: a split 32-bit row is 3 × width.
        const int64_t slotBytes = bpp == 32 && !st.keep32 ? 3 * static_cast<int64_t>(d.width) : plan.chunkyBytes;
        plan.conv.invertBytes = d.photometric == 0 ? slotBytes : 0;
        plan.conv.swap24 = bpp == 24 && d.photometric == 2;
        plan.conv.swap48 = bpp == 48 && d.photometric == 2;
        plan.conv.swapBytes48 = plan.conv.swap48 && MotorolaOrder == 0;
        // 16-bit samples reach the host most significant byte first, grey of either
        // polarity; two 8-bit samples have no byte order.
        plan.conv.swap16 = bpp == 16 && d.bitsPerSample == 16 && d.photometric <= 1 && MotorolaOrder == 0;
    }
    return plan.fileRowBytes <= kMaxRowBytes && plan.chunkyBytes <= kMaxRowBytes;
}

// Interleaves `planes` plane rows of `width` samples of `sampleBytes` each (plane p at
// p × planeRowBytes) into one chunky row.
void InterleavePlanes(uint8_t* chunky, const uint8_t* planeRows, int planes, int64_t planeRowBytes, int64_t width,
                      int sampleBytes) {
    const size_t pixelBytes = static_cast<size_t>(planes) * sampleBytes;
    for (int p = 0; p < planes; ++p) {
        const uint8_t* src = planeRows + p * planeRowBytes;
        uint8_t* dst = chunky + p * sampleBytes;
        if (sampleBytes == 1) {
            for (int64_t i = 0; i < width; ++i, dst += pixelBytes) *dst = src[i];
        } else {
            for (int64_t i = 0; i < width; ++i, dst += pixelBytes, src += 2) {
                dst[0] = src[0];
                dst[1] = src[1];
            }
        }
    }
}

// One pixel from luma and centred chroma, written B, G, R; truncated, then clamped.
uint8_t ClampSample(double v) {
    const int t = static_cast<int>(v);
    return t >= 255 ? 255 : t <= 0 ? 0 : static_cast<uint8_t>(t);
}
void YCbCrPixel(int y, int cb, int cr, uint8_t* out) {
    out[0] = ClampSample(y + 1.772 * cb);
    out[1] = ClampSample(y - 0.344 * cb - 0.714 * cr);
    out[2] = ClampSample(y + 1.402 * cr);
}

// The conversion of YCbCrRowToBgr for a row already in memory (a PackBits row):
// `groups` holds the row's whole groups, the odd last pixel's group padded.
void YCbCrGroupsToBgr(const uint8_t* groups, uint8_t* out, int64_t width) {
    for (int64_t i = 0; i + 1 < width; i += 2, groups += 4, out += 6) {
        YCbCrPixel(groups[0], groups[2] - 128, groups[3] - 128, out);
        YCbCrPixel(groups[1], groups[2] - 128, groups[3] - 128, out + 3);
    }
    // The last group of an odd row: one luma sample, a padding byte, the pixel's chroma.
    if (width & 1) YCbCrPixel(groups[0], groups[2] - 128, groups[3] - 128, out);
}

// ---- guards: every exit releases what the call took -------------------------------------

struct StoreLock {
    ImgObject* obj = nullptr;
    ~StoreLock() {
        if (obj) ImgObjectUnlock(obj);
    }
};

// A zero-filled movable global block, locked while the read runs.
struct GlobalRows {
    HGLOBAL handle = nullptr;
    uint8_t* address = nullptr;
    bool take(int64_t n) {
        handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<SIZE_T>(n > 0 ? n : 1));
        if (handle) address = static_cast<uint8_t*>(GlobalLock(handle));
        return address != nullptr;
    }
    uint8_t* bytes() const { return address; }
    ~GlobalRows() {
        if (address) GlobalUnlock(handle);
        if (handle) GlobalFree(handle);
    }
};

struct HeapRow {
    uint8_t* bytes = nullptr;
    bool take(int64_t n, bool zero = true) {
        bytes = static_cast<uint8_t*>(
            HeapAlloc(GetProcessHeap(), zero ? HEAP_ZERO_MEMORY : 0, static_cast<SIZE_T>(n > 0 ? n : 1)));
        return bytes != nullptr;
    }
    ~HeapRow() {
        if (bytes) HeapFree(GetProcessHeap(), 0, bytes);
    }
};

struct VirtualRow {
    uint8_t* bytes = nullptr;
    bool take(int64_t n) {
        bytes = static_cast<uint8_t*>(VirtualAlloc(nullptr, static_cast<SIZE_T>(n), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        return bytes != nullptr;
    }
    ~VirtualRow() {
        if (bytes) VirtualFree(bytes, 0, MEM_RELEASE);
    }
};

struct MappedView {
    void* view = nullptr;
    void release() {
        if (view) UnmapViewOfFile(view);
        view = nullptr;
    }
    ~MappedView() { release(); }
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

// ---- the row loop (uncompressed and PackBits) --------------------------------------------

struct RowBuffers {
    uint8_t* planeRows = nullptr;  // separate planes: one plane row each
    uint8_t* rgbaRow = nullptr;    // a 32-bit row split into a 24-bit slot
    uint8_t* groupRow = nullptr;   // a PackBits YCbCr row before its conversion
    uint8_t* mappedRow = nullptr;  // storage 2: the row before it is written
    uint8_t* packRow = nullptr;    // a PackBits row of the plain form, expanded and converted
};

// Reads `count` bytes of row data at the file's position (PackBits expands them), or
// takes them from plane `plane`'s expanded strip.
void ReadRowBytes(const ReadState& st, const RowPlan& plan, uint8_t* dest, int64_t count, int plane = 0) {
    if (plan.coded) {
        plan.coded[plane].Take(dest, count);
        return;
    }
    if (plan.packBits) {
        // A row cut short keeps what was decoded, and the read fails as any short read.
        if (!UnpackBitsRow(*plan.reader, dest, static_cast<uint32_t>(count))) ErrorCode = PIM_ERR_SHORTREAD;
        return;
    }
    if (plan.reader->Read(dest, static_cast<uint32_t>(count)) != static_cast<uint32_t>(count))
        ErrorCode = PIM_ERR_SHORTREAD;
}

// Moves the reader to the start of strip n (nothing for a strip the image does not have).
void LocateStrip(const ReadState& st, const RowPlan& plan, uint32_t n) {
    if (n >= Descriptor.stripCount) return;
    if (plan.table && plan.table->Has(n)) {
        plan.reader->Seek(static_cast<int64_t>(st.embedded ? st.base : 0) + plan.table->At(n));
        return;
    }
    // Located from its array entry: that moves the file itself.
    SeekToStrip(st.file, n, st.embedded, st.base);
    plan.reader->Forget();
    const int64_t at = FileSeek(st.file, 0, 1);
    if (at < 0 || plan.reader->Seek(at) < 0) ErrorCode = PIM_ERR_SHORTREAD;
}

// Rows of the strip that row j starts: RowsPerStrip, or what the image has left.
uint32_t StripRowsFrom(uint32_t j, uint32_t rps) {
    const uint32_t height = Descriptor.height > 0 ? static_cast<uint32_t>(Descriptor.height) : 0;
    return height - j < rps ? height - j : rps;
}

// Positions the file for row j of chunky data when j starts a strip (a coded strip is
// expanded there).
void PositionChunky(const ReadState& st, const RowPlan& plan, uint32_t j) {
    const uint32_t rps = Descriptor.rowsPerStrip ? Descriptor.rowsPerStrip : 1;
    if (j % rps != 0) return;
    if (plan.coded) plan.coded[0].Load(st.file, j / rps, StripRowsFrom(j, rps), st.embedded, st.base, st.end);
    else LocateStrip(st, plan, j / rps);
}

// Reads row j of every plane into the plane rows; planePos keeps each plane's place.
void ReadPlaneRows(const ReadState& st, const RowPlan& plan, uint32_t j, uint8_t* planeRows, int64_t (&planePos)[4]) {
    const ImageDescriptor& d = Descriptor;
    const uint32_t rps = d.rowsPerStrip ? d.rowsPerStrip : 1;
    const uint32_t perPlane = d.stripCount / static_cast<uint32_t>(plan.planes);
    for (int p = 0; p < plan.planes; ++p) {
        const uint32_t strip = j / rps;
        if (plan.coded) {
            // Each plane's strip is expanded whole; its rows follow on from the cursor.
            if (j % rps == 0)
                plan.coded[p].Load(st.file, strip < perPlane ? static_cast<uint32_t>(p) * perPlane + strip : d.stripCount,
                                   StripRowsFrom(j, rps), st.embedded, st.base, st.end);
            ReadRowBytes(st, plan, planeRows + p * plan.fileRowBytes, plan.fileRowBytes, p);
            continue;
        }
        if (j % rps == 0 && strip < perPlane) {
            LocateStrip(st, plan, static_cast<uint32_t>(p) * perPlane + strip);
        } else if (plan.reader->Seek(planePos[p]) < 0) {
            ErrorCode = PIM_ERR_SHORTREAD;
        }
        ReadRowBytes(st, plan, planeRows + p * plan.fileRowBytes, plan.fileRowBytes);
        planePos[p] = plan.reader->Tell();
    }
}

// Fills `slot` with image row j in DIB order.
void BuildRow(ReadState& st, const RowPlan& plan, const RowBuffers& buf, uint8_t* slot, uint32_t j,
              int64_t (&planePos)[4]) {
    const ImageDescriptor& d = Descriptor;
    const int64_t width = d.width;
    const bool split32 = st.bitsPerPixel == 32 && !st.keep32;
    uint8_t* alpha = st.alphaCursor;

    switch (plan.form) {
    case RowForm::BitPlanes:
        ReadPlaneRows(st, plan, j, buf.planeRows, planePos);
        MergeBitPlanes(slot, buf.planeRows, width, plan.fileRowBytes);
        return;
    case RowForm::Planes:
        ReadPlaneRows(st, plan, j, buf.planeRows, planePos);
        InterleavePlanes(split32 ? buf.rgbaRow : slot, buf.planeRows, plan.planes, plan.fileRowBytes, width,
                         d.bitsPerSample / 8);
        break;
    case RowForm::YCbCr:
        PositionChunky(st, plan, j);
        if (plan.packBits || plan.coded) {
            ReadRowBytes(st, plan, buf.groupRow, plan.fileRowBytes);
        } else {
            // A short row converts its missing bytes as zeros.
            const uint32_t count = static_cast<uint32_t>(plan.fileRowBytes);
            const uint32_t got = plan.reader->Read(buf.groupRow, count);
            if (got != count) {
                ErrorCode = PIM_ERR_SHORTREAD;
                std::memset(buf.groupRow + got, 0, count - got);
            }
        }
        YCbCrGroupsToBgr(buf.groupRow, slot, width);
        return;
    case RowForm::Cmyk:
    case RowForm::Rgba32:
        PositionChunky(st, plan, j);
        ReadRowBytes(st, plan, split32 ? buf.rgbaRow : slot, plan.fileRowBytes);
        break;
    case RowForm::Plain:
        PositionChunky(st, plan, j);
        if (buf.packRow) {
            // Expanded and converted while the row is in the cache, then handed over in
            // one pass; a row cut short goes in as far as it came, converted in its slot
            // as every other row of the plain form is.
            const uint32_t count = static_cast<uint32_t>(plan.fileRowBytes);
            uint32_t produced = 0;
            if (UnpackBitsRow(*plan.reader, buf.packRow, count, &produced, /*scratch=*/true)) {
                if (plan.swapOnCopy) {
                    SwapCopyRgbToSlot(slot, buf.packRow, static_cast<size_t>(width), plan.bypassCache);
                } else {
                    ConvertChunkyRow(plan.conv, buf.packRow, width);
                    CopyRowToSlot(slot, buf.packRow, count, plan.bypassCache);
                }
                return;
            }
            ErrorCode = PIM_ERR_SHORTREAD;
            std::memcpy(slot, buf.packRow, produced);
            break;
        }
        ReadRowBytes(st, plan, slot, plan.fileRowBytes);
        break;
    }

    if (st.bitsPerPixel == 32) {
        if (plan.cmyk) {
            CmykRowToBgr(slot, buf.rgbaRow, 4 * width);
        } else if (st.keep32) {
            SwapRedBlue32(width, slot);
            InvertAlpha32(width, slot);
        } else {
            SplitRgbaRow(slot, buf.rgbaRow, 4 * width, alpha);
        }
    }
    ConvertChunkyRow(plan.conv, slot, width);
}

// Maps the view that holds the slot at store offset o (rowSize bytes). Null: no view.
uint8_t* MapSlot(const ImgObject* store, int64_t o, int64_t rowSize, MappedView& view) {
    const int64_t granularity = store->granularity ? store->granularity : 1;
    const int64_t viewStart = o / granularity * granularity;
    const int64_t lead = o - viewStart;
    view.view = MapViewOfFile(store->storageHandle, FILE_MAP_ALL_ACCESS, static_cast<DWORD>(viewStart >> 32),
                              static_cast<DWORD>(viewStart & 0xFFFFFFFF), static_cast<SIZE_T>(lead + rowSize));
    return view.view ? static_cast<uint8_t*>(view.view) + lead : nullptr;
}

// The rows of an uncompressed or PackBits image, top first, one at a time: each row's
// slot, progress poll, building and delivery are the same whether the row is read here
// or was finished by a worker.
class RowLoop {
public:
    RowLoop(ReadState& st, const RowPlan& plan, RowBuffers& buf)
        : st_(st), plan_(plan), buf_(buf), fileKind_(st.store->kind == PIM_KIND_FILE),
          storage_(fileKind_ ? uint32_t{PIM_STORAGE_MEMORY} : StorageOf(st.store)),
          height_(Descriptor.height > 0 ? static_cast<uint32_t>(Descriptor.height) : 0) {}

    uint32_t height() const { return height_; }

    // Takes the row a storage-file store is written from. false: none could be had.
    bool Begin() {
        if (!fileKind_ && storage_ == PIM_STORAGE_FILE) {
            if (!mapped_.take(st_.rowSize)) return false;
            buf_.mappedRow = mapped_.bytes;
        }
        return true;
    }

    // Places image row j, read from the file (ready null) or copied from `ready`, a
    // finished row of plan.fileRowBytes bytes. false: the read ends with 0 (ErrorCode as
    // the failure left it); built() then tells whether row j had been built.
    bool Row(uint32_t j, const uint8_t* ready);
    bool built() const { return built_; }

private:
    ReadState& st_;
    const RowPlan& plan_;
    RowBuffers& buf_;
    const bool fileKind_;
    const uint32_t storage_;
    const uint32_t height_;
    VirtualRow mapped_;
    int64_t planePos_[4] = {};
    bool built_ = false;
};

bool RowLoop::Row(uint32_t j, const uint8_t* ready) {
    ReadState& st = st_;
    ImgObject* store = st.store;
    built_ = false;
    MappedView view;
    uint8_t* slot;
    const int64_t storeOffset = BitsStart(st) + st.slotOffset;
    if (fileKind_) slot = st.stagingRow;
    else if (storage_ == PIM_STORAGE_MAPPING) slot = MapSlot(store, storeOffset, st.rowSize, view);
    else if (storage_ == PIM_STORAGE_FILE) slot = buf_.mappedRow;
    else slot = st.pixelBase + st.slotOffset;
    if (!slot) return false;

    if (ProgressEnabled && j % 8 == 0 && !ProgressPoll(static_cast<int32_t>(j))) {
        ErrorCode = PIM_ERR_ABORT;
        return false;
    }

    if (ready) CopyRowToSlot(slot, ready, static_cast<size_t>(plan_.fileRowBytes), plan_.bypassCache);
    else BuildRow(st, plan_, buf_, slot, j, planePos_);
    built_ = true;

    // Deliver the row and step one slot down.
    if (fileKind_) {
        const HFILE out = HandleFile(store->handle);
        if (FileWrite(out, st.stagingRow, static_cast<uint32_t>(st.rowSize)) != static_cast<uint64_t>(st.rowSize)) {
            ErrorCode = PIM_ERR_WRITE;
            return false;
        }
        st.slotOffset = st.slotOffset >= st.rowSize ? st.slotOffset - st.rowSize : 0;
        if (FileSeek(out, BitsStart(st) + st.slotOffset, 0) < 0) {
            ErrorCode = PIM_ERR_WRITE;
            return false;
        }
    } else {
        if (storage_ == PIM_STORAGE_FILE) {
            const HFILE out = HandleFile(store->storageHandle);
            if (FileSeek(out, storeOffset, 0) < 0 ||
                FileWrite(out, buf_.mappedRow, static_cast<uint32_t>(st.rowSize)) != static_cast<uint64_t>(st.rowSize)) {
                ErrorCode = PIM_ERR_WRITE;
                return false;
            }
        }
        st.slotOffset -= st.rowSize;
        st.slotPtr = st.pixelBase && st.slotOffset >= 0 ? st.pixelBase + st.slotOffset : nullptr;
    }
    if (st.alphaCursor) st.alphaCursor = j + 1 < height_ ? st.alphaCursor - st.alphaStride : nullptr;
    ++st.rowsPlaced;
    return true;
}

// ---- PackBits strips on worker threads -----------------------------------------------------
//
// The caller's thread reads each task's coded bytes, a worker expands and converts its
// rows, and the caller places them in strip order through the same RowLoop, so the
// store, the progress calls, ErrorCode and the file position the call leaves are those
// of the read without workers. Every strip a worker cannot finish exactly as the file
// decoder would (bytes that could not be read whole, a cut or empty strip, rows needing
// bytes past the strip's count) is read again on the caller's thread, row by row, from
// its offset: the sequential read itself.

// Tasks in flight at most: two per worker, so one waits while the other is placed.
constexpr int kMaxTasks = 2 * WorkerPool::kMaxWorkers;

// How the strips of an image are shared out; zero strips: the read runs without workers.
struct ThreadedShare {
    uint32_t strips = 0;         // leading strips that go to tasks (the rest: sequential)
    uint32_t stripsPerTask = 0;
    uint32_t rowsPerStrip = 0;
    uint64_t stripBytes = 0;     // expanded bytes of a full strip
    uint64_t codedBytes = 0;     // a task's coded buffer
    uint64_t rowBytes = 0;       // a task's row buffer
    int tasks = 0;               // tasks in flight (each with its own buffers)
};

ThreadedShare ShareStrips(const RowPlan& plan, const StripOffsetTable& table, uint32_t strips, int workers) {
    ThreadedShare share;
    const uint32_t height = Descriptor.height > 0 ? static_cast<uint32_t>(Descriptor.height) : 0;
    const uint32_t rps = Descriptor.rowsPerStrip ? Descriptor.rowsPerStrip : 1;
    uint32_t n = strips < table.Size() ? strips : table.Size();
    n = n < table.CountSize() ? n : table.CountSize();
    share.rowsPerStrip = rps;
    share.stripBytes = static_cast<uint64_t>(rps < height ? rps : height) * static_cast<uint64_t>(plan.fileRowBytes);
    if (n < kMinThreadedStrips || workers <= 0 || share.stripBytes == 0 || share.stripBytes > kMaxThreadedStripBytes)
        return share;
    share.tasks = 2 * workers;
    // Enough strips a task to be worth it, and enough tasks that every worker has some.
    uint64_t per = kThreadedTaskBytes / share.stripBytes;
    const uint64_t spread = (static_cast<uint64_t>(n) + share.tasks - 1) / share.tasks;
    per = per < spread ? per : spread;
    per = per < kMaxTaskStrips ? per : kMaxTaskStrips;
    share.stripsPerTask = per > 0 ? static_cast<uint32_t>(per) : 1;
    share.rowBytes = share.stripsPerTask * share.stripBytes;
    share.codedBytes = share.stripsPerTask * MaxThreadedCodedBytes(share.stripBytes);
    const uint64_t fit = kMaxThreadedBufferBytes / (share.rowBytes + share.codedBytes);
    if (fit < static_cast<uint64_t>(share.tasks)) share.tasks = fit > 2 ? static_cast<int>(fit) : 2;
    share.strips = n;
    return share;
}

// The task buffers of one threaded read, all taken up front on the caller's thread.
struct TaskBuffers {
    HeapRow coded[kMaxTasks], rows[kMaxTasks], jobs[kMaxTasks];
    // Coded bytes and rows are only looked at once written: they are not cleared.
    bool take(const ThreadedShare& share) {
        for (int t = 0; t < share.tasks; ++t) {
            if (!coded[t].take(static_cast<int64_t>(share.codedBytes), false) ||
                !rows[t].take(static_cast<int64_t>(share.rowBytes), false) ||
                !jobs[t].take(static_cast<int64_t>(share.stripsPerTask * sizeof(PackBitsStripJob))))
                return false;
        }
        return true;
    }
};

// Fills task t with strips [first, first + count): their coded bytes read (contiguous
// strips in one read), and every strip that cannot go to a worker marked for the caller.
void FillTask(const ReadState& st, const RowPlan& plan, const StripOffsetTable& table, const ThreadedShare& share,
              PackBitsTask& t, uint32_t first, uint32_t count) {
    const uint32_t height = Descriptor.height > 0 ? static_cast<uint32_t>(Descriptor.height) : 0;
    const int64_t base = st.embedded ? st.base : 0;
    uint8_t* coded = t.coded;
    t.firstStrip = first;
    t.stripCount = count;
    uint32_t codedUsed = 0, rowsUsed = 0;
    // The run of coded bytes that lie one after another in the file, read at once.
    int64_t runFile = 0;
    uint32_t runAt = 0, runBytes = 0, runFirst = 0;
    auto flush = [&](uint32_t end) {
        if (runBytes == 0) return;
        uint32_t got = 0;
        if (plan.reader->Seek(runFile) >= 0) got = plan.reader->Read(coded + runAt, runBytes);
        if (got < runBytes)
            for (uint32_t k = runFirst; k < end; ++k) {
                PackBitsStripJob& job = t.strips[k];
                if (!job.onCaller && job.codedAt + job.codedBytes > runAt + got) job.onCaller = true;
            }
        runBytes = 0;
    };
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t s = first + k;
        PackBitsStripJob& job = t.strips[k];
        job = PackBitsStripJob();
        const uint64_t firstRow = static_cast<uint64_t>(s) * share.rowsPerStrip;
        job.rows = static_cast<uint32_t>(height - firstRow < share.rowsPerStrip ? height - firstRow : share.rowsPerStrip);
        job.rowsAt = rowsUsed;
        rowsUsed += job.rows;
        bool cut = false;
        const uint32_t bytes = table.Count(s, cut);
        if (cut || bytes == 0 || bytes > MaxThreadedCodedBytes(static_cast<uint64_t>(job.rows) * plan.fileRowBytes)) {
            job.onCaller = true;
            continue;
        }
        job.codedAt = codedUsed;
        job.codedBytes = bytes;
        codedUsed += bytes;
        const int64_t at = base + table.At(s);
        if (runBytes > 0 && at == runFile + runBytes && runAt + runBytes == job.codedAt &&
            runBytes <= 0x7FFFFFFFu - bytes) {
            runBytes += bytes;
            continue;
        }
        flush(k);
        runFile = at;
        runAt = job.codedAt;
        runBytes = bytes;
        runFirst = k;
    }
    flush(count);
}

// Where the file decoder stands after the first `rows` rows of a worker's strip: the
// rows expanded once more (into the scratch row) to count their coded bytes.
uint32_t CodedBytesOfRows(const PackBitsTask& t, const PackBitsStripJob& job, uint32_t rows, uint8_t* scratch) {
    uint32_t pos = 0, produced = 0;
    for (uint32_t r = 0; r < rows; ++r) ExpandPackBitsRow(t.coded + job.codedAt, job.codedBytes, pos, scratch, t.rowBytes, produced);
    return pos;
}

// Places the rows of the leading strips that `share` gives to workers; `j` is left at the
// first row not placed, the reader where the file decoder would stand after row j - 1.
// false: the read ends with 0 (a row could not be placed), the reader as the file decoder
// would have left it there.
bool RunThreadedPackBits(ReadState& st, const RowPlan& plan, RowBuffers& buf, RowLoop& loop,
                         const StripOffsetTable& table, const ThreadedShare& share, int workers, uint32_t& j) {
    // Buffers and tasks before the pool: its end waits for every task it was given.
    TaskBuffers buffers;
    if (!buffers.take(share)) return true;  // no memory for workers: the read goes on without them
    PackBitsTask tasks[kMaxTasks];
    for (int t = 0; t < share.tasks; ++t) {
        tasks[t].base.run = ExpandPackBitsTask;
        tasks[t].conversions = &plan.conv;
        tasks[t].width = Descriptor.width;
        tasks[t].rowBytes = static_cast<uint32_t>(plan.fileRowBytes);
        tasks[t].coded = buffers.coded[t].bytes;
        tasks[t].rows = buffers.rows[t].bytes;
        tasks[t].strips = reinterpret_cast<PackBitsStripJob*>(buffers.jobs[t].bytes);
    }
    WorkerPool pool;
    if (pool.Start(workers) <= 0) return true;

    FileReader& reader = *plan.reader;
    const int64_t base = st.embedded ? st.base : 0;
    // Where the file decoder would stand after the last row placed.
    int64_t seqAt = reader.Tell();
    uint32_t nextStrip = 0;
    int head = 0, inFlight = 0;
    auto submit = [&]() {
        PackBitsTask& t = tasks[(head + inFlight) % share.tasks];
        const uint32_t count = share.strips - nextStrip < share.stripsPerTask ? share.strips - nextStrip : share.stripsPerTask;
        FillTask(st, plan, table, share, t, nextStrip, count);
        nextStrip += count;
        pool.Submit(&t.base);
        ++inFlight;
    };
    while (inFlight < share.tasks && nextStrip < share.strips) submit();

    while (inFlight > 0) {
        PackBitsTask& t = tasks[head];
        pool.Wait(&t.base);
        for (uint32_t k = 0; k < t.stripCount; ++k) {
            const PackBitsStripJob& job = t.strips[k];
            if (job.onCaller) {
                // The strip as the file decoder reads it, from where the last row left it.
                for (uint32_t r = 0; r < job.rows; ++r, ++j) {
                    reader.Seek(seqAt);
                    if (!loop.Row(j, nullptr)) return false;
                    seqAt = reader.Tell();
                }
                continue;
            }
            const uint8_t* rows = t.rows + static_cast<uint64_t>(job.rowsAt) * t.rowBytes;
            for (uint32_t r = 0; r < job.rows; ++r, ++j) {
                if (!loop.Row(j, rows + static_cast<uint64_t>(r) * t.rowBytes)) {
                    const uint32_t done = r + (loop.built() ? 1 : 0);
                    reader.Seek(done ? base + table.At(t.firstStrip + k) + CodedBytesOfRows(t, job, done, buf.packRow)
                                     : seqAt);
                    return false;
                }
            }
            seqAt = base + table.At(t.firstStrip + k) + job.endPos;
        }
        head = (head + 1) % share.tasks;
        --inFlight;
        if (nextStrip < share.strips) submit();
    }
    reader.Seek(seqAt);
    return true;
}

// Every row of an uncompressed or PackBits image. With workers > 0 (PackBits rows of the
// plain form, the strip table with its counts) the leading strips are expanded on worker
// threads. false: the read ends with 0 (ErrorCode as the failure left it).
bool RunRowLoop(ReadState& st, const RowPlan& plan, RowBuffers& buf, int workers = 0,
                const StripOffsetTable* table = nullptr, uint32_t strips = 0) {
    RowLoop loop(st, plan, buf);
    if (!loop.Begin()) return false;
    uint32_t j = 0;
    if (workers > 0 && table) {
        const ThreadedShare share = ShareStrips(plan, *table, strips, workers);
        if (share.strips > 0 && !RunThreadedPackBits(st, plan, buf, loop, *table, share, workers, j)) return false;
    }
    for (; j < loop.height(); ++j)
        if (!loop.Row(j, nullptr)) return false;
    return true;
}

// The common end's alpha step: a 32-bit read leaves 255 - A in every byte of the plane.
void ComplementAlphaPlane(const ReadState& st, int32_t height) {
    if (!st.alphaBase || !st.alphaSamples || height <= 0) return;
    InvertPlane(st.alphaBase, 0xFFFFFFFFu, static_cast<size_t>(st.alphaStride / 4) * static_cast<size_t>(height));
}

}  // namespace

void SeekToStrip(HFILE file, uint32_t strip, int embedded, uint32_t base) {
    const ImageDescriptor& d = Descriptor;
    if (strip >= d.stripCount) return;
    if (d.stripCount == 1) {
        if (FileSeek(file, static_cast<int64_t>(embedded ? base : 0) + d.stripOffsetsField, 0) < 0)
            ErrorCode = PIM_ERR_SHORTREAD;
        return;
    }
    GetStripOffset(d, file, strip, embedded, base);
}

bool PlaceDecodedRows(ReadState& st, const uint8_t* rows, uint32_t count) {
    const uint32_t height = Descriptor.height > 0 ? static_cast<uint32_t>(Descriptor.height) : 0;
    // Rows beyond the image have no slot: they are dropped, never written below the bits.
    if (st.rowsPlaced >= height) return true;
    if (count > height - st.rowsPlaced) count = height - st.rowsPlaced;
    if (st.rowSink) {
        if (!st.rowSink(st.rowSinkUser, rows, count)) return false;
        st.rowsPlaced += count;
        return true;
    }
    // The block placement carries 16-bit row lengths and counts.
    if (st.rowBytes > 0xFFFF || st.rowBytes > st.stride) return false;
    const bool fileKind = st.store->kind == PIM_KIND_FILE;
    while (count > 0) {
        const uint32_t block = count > 0xFFFF ? 0xFFFF : count;
        uint8_t* cursor = fileKind ? st.stagingRow : st.pixelBase ? st.pixelBase + st.slotOffset : nullptr;
        if (!PlaceRowBlock(rows, cursor, block, static_cast<uint32_t>(st.rowBytes), st.store, st.dibMode,
                           st.slotOffset, st.bitsOffset))
            return false;
        st.slotOffset -= static_cast<int64_t>(block) * st.stride;
        if (!fileKind) st.slotPtr = st.pixelBase && st.slotOffset >= 0 ? st.pixelBase + st.slotOffset : nullptr;
        st.rowsPlaced += block;
        rows += static_cast<int64_t>(block) * st.rowBytes;
        count -= block;
    }
    return true;
}

// Fails the read before anything is written: a store, a plane or a working row that
// cannot be had (or would not hold the image) is reported as memory that cannot be had.
static int RefuseStore() {
    ErrorCode = PIM_ERR_MEMORY;
    LastError = PIM_LASTERROR_MEMORY;
    return 0;
}

int ReadImgCore(HFILE file, ImgObject* store, int dibMode, int32_t bitsOffset, ImgObject* alphaStore,
                int32_t alphaOffset, int embedded, uint32_t base, uint32_t end) {
    ImageDescriptor& d = Descriptor;
    // Where the settings keep the old answer, an LZW image is refused at once.
    if (d.compression == kCompressionLzw && CodedStripsRefused) return 0;

    ReadState st;
    st.file = file;
    st.store = store;
    st.dibMode = dibMode ? 1 : 0;
    st.bitsOffset = static_cast<int16_t>(bitsOffset);
    st.alphaStore = alphaStore;
    st.alphaOffset = static_cast<int16_t>(alphaOffset);
    st.embedded = embedded ? 1 : 0;
    st.base = embedded ? base : 0;
    st.end = end;

    // Geometry.
    const int32_t bpp = static_cast<int16_t>(d.bitsPerSample * d.samplesPerPixel);
    d.bitsPerPixel = static_cast<int16_t>(bpp);
    st.bitsPerPixel = bpp;
    const int64_t width = d.width, height = d.height;
    const bool coded = ReadsCodedStrips(d);
    const bool rowCoded = d.compression == kCompressionNone || d.compression == kCompressionPackBits || coded;
    const bool ccitt = d.compression == kCompressionCcittRle || d.compression == kCompressionCcittG3 ||
                       d.compression == kCompressionCcittG4;
    const bool separate = d.planarConfig == 2 && d.samplesPerPixel > 1;
    // The JPEG reader refuses its own layouts (ErrorCode 7); CCITT strips are one plane.
    if (!(rowCoded || ccitt || d.compression == kCompressionJpeg) || width < 0 || height < 0 || bpp <= 0 ||
        (ccitt && separate)) {
        ErrorCode = PIM_ERR_COMPRESSION;
        LastError = PIM_LASTERROR_NOTTIFF;
        return 0;
    }
    // Four 8-bit samples are R, G, B and alpha, or CMYK ink, which becomes 24-bit RGB and
    // has no alpha: it is never kept as 32-bit pixels and leaves an alpha plane alone.
    st.alphaSamples = bpp == 32 && !IsCmyk(d);
    if (st.alphaSamples && store) {
        const int64_t room = static_cast<int64_t>(ImgObjectSize(store)) - BitsStart(st);
        st.keep32 = room >= 4 * width * height;
    }
    st.stride = st.keep32 ? 4 * width : DibStride(bpp == 32 ? 24 : bpp, width);
    st.rowSize = st.stride;
    st.rowBytes = RowBytesFor(d.width, separate ? d.bitsPerSample : bpp);
    st.alphaStride = AlphaStrideFor(d.width);
    DibStrideBytes = st.stride;

    RowPlan plan;
    if (rowCoded && !PlanRows(d, st, plan)) {
        ErrorCode = PIM_ERR_COMPRESSION;
        LastError = PIM_LASTERROR_NOTTIFF;
        return 0;
    }
    if (!store || st.rowSize > kMaxRowBytes || BitsStart(st) < 0) return RefuseStore();

    // The store: a file store is positioned at its top slot; any other is locked, and
    // every slot of a memory or mapped store must lie inside it before anything is written.
    const int64_t topSlotOffset = height > 0 ? (height - 1) * st.rowSize : 0;
    st.slotOffset = topSlotOffset;
    StoreLock storeLock;
    const bool fileKind = store->kind == PIM_KIND_FILE;
    if (fileKind) {
        if (FileSeek(HandleFile(store->handle), BitsStart(st) + topSlotOffset, 0) < 0) {
            ErrorCode = PIM_ERR_WRITE;
            return 0;
        }
    } else {
        auto* address = static_cast<uint8_t*>(ImgObjectLock(store));
        if (!address) return RefuseStore();
        storeLock.obj = store;
        const uint32_t storage = StorageOf(store);
        if (storage != PIM_STORAGE_FILE) {
            const int64_t capacity = storage == PIM_STORAGE_MEMORY ? StoreCapacity(store) : (store->size > 0 ? store->size : 0);
            if (!RowsFitStore(st.rowSize, height, BitsStart(st), capacity)) return RefuseStore();
        }
        if (storage == PIM_STORAGE_MEMORY) {
            st.pixelBase = address + BitsStart(st);
            st.slotPtr = height > 0 ? st.pixelBase + topSlotOffset : nullptr;
        }
    }

    // The alpha plane: only an image with alpha samples writes it, so only then must it fit.
    StoreLock alphaLock;
    if (alphaStore) {
        st.alphaBase = LockAlphaPlane(alphaStore, st.alphaOffset, d.width, st.alphaSamples ? d.height : 0);
        if (!st.alphaBase) return RefuseStore();
        alphaLock.obj = alphaStore;
        if (st.alphaSamples && height > 0) st.alphaCursor = st.alphaBase + (height - 1) * st.alphaStride;
    }

    // Working rows: the staging row of a file store and the plane rows in one global
    // block, the split 32-bit row and a PackBits YCbCr row from the heap. An image without
    // rows needs none: its width alone must not size a block.
    const bool planes = height > 0 && rowCoded && (plan.form == RowForm::Planes || plan.form == RowForm::BitPlanes);
    const int64_t planeBytes = planes ? plan.planes * plan.fileRowBytes : 0;
    const bool staging = fileKind && height > 0;
    const int64_t stagingBytes = staging ? st.rowSize : 0;
    GlobalRows block;
    HeapRow rgba, groups, packed;
    RowBuffers buf;
    if ((staging || planes) && !block.take(stagingBytes + planeBytes)) return RefuseStore();
    if (height > 0 && bpp == 32 && !st.keep32 && rowCoded) {
        if (!rgba.take(4 * width)) return RefuseStore();
        buf.rgbaRow = rgba.bytes;
    }
    if (height > 0 && rowCoded && plan.form == RowForm::YCbCr) {
        if (!groups.take(plan.fileRowBytes)) return RefuseStore();
        buf.groupRow = groups.bytes;
    }
    if (height > 0 && plan.packBits && plan.form == RowForm::Plain) {
        if (!packed.take(plan.fileRowBytes)) return RefuseStore();
        buf.packRow = packed.bytes;
        // Slots a large memory or mapped store holds directly (a file store's rows go
        // through a staging row the next write reads at once).
        plan.bypassCache = !fileKind && StorageOf(store) != PIM_STORAGE_FILE &&
                           st.rowSize * height >= kBypassCacheStoreBytes;
        plan.swapOnCopy = plan.conv.swap24 && !plan.conv.invertBytes && plan.fileRowBytes == 3 * width;
    }
    // Coded strips: one strip's rows of each plane, expanded as its first row is wanted.
    CodedStrip codedStrips[4];
    WorkerPool codedPool;  // after the strips: its end waits for the tasks expanding them
    if (coded && height > 0) {
        const uint32_t rps = d.rowsPerStrip ? d.rowsPerStrip : 1;
        const int stride = plan.planes > 1 ? 1 : d.samplesPerPixel;
        for (int p = 0; p < plan.planes; ++p)
            if (!codedStrips[p].Prepare(plan.fileRowBytes, rps, stride)) return RefuseStore();
        plan.coded = codedStrips;
        ShareCodedStrips(codedStrips, plan.planes, codedPool);
    }
    if (staging) st.slotPtr = st.stagingRow = block.bytes();
    if (planes) buf.planeRows = block.bytes() + stagingBytes;

    ErrorCode = PIM_ERR_NONE;
    ProgressReport progress;
    ProgressEnabled = fileKind || store->size > kProgressStoreThreshold ? 1 : 0;
    if (ProgressEnabled) progress.start(static_cast<int32_t>(height));

    bool ok;
    if (rowCoded && coded) {
        ok = RunRowLoop(st, plan, buf);
    } else if (rowCoded) {
        // The strip table first (it moves the file), then the reader from where that left it.
        const uint32_t rps = d.rowsPerStrip ? d.rowsPerStrip : 1;
        const uint64_t chunkyStrips = (static_cast<uint64_t>(height) + rps - 1) / rps;
        const uint32_t needed = plan.planes > 1 || chunkyStrips > d.stripCount ? d.stripCount
                                                                                : static_cast<uint32_t>(chunkyStrips);
        StripOffsetTable table;
        if (height > 0 && table.Load(d, file, st.embedded, st.base, needed)) plan.table = &table;
        // PackBits rows of the plain form may be expanded on worker threads, which need
        // every strip's byte count. Only where the settings file asks for them: expanding
        // a row costs less than handing its bytes to another processor and its row back
        // (5000 x 5000 RGB on 15 processors: about libtiff's time alone, 1.2 to 1.6 times
        // it with 2, 4 or 8 workers), so without the key the rows are read here.
        FileReader reader(file);
        plan.reader = &reader;
        int workers = 0;
        if (plan.table && buf.packRow) {
            workers = ReadWorkerCount(needed, true);
            if (workers > 0) {
                // The counts move the file behind the reader, which stays where it stood.
                if (!table.LoadCounts(d, file, st.embedded, st.base, st.end)) workers = 0;
                reader.Forget();
            }
        }
        ok = RunRowLoop(st, plan, buf, workers, plan.table, needed);
        plan.reader = nullptr;
        plan.table = nullptr;
    } else if (d.compression == kCompressionJpeg) {
        ok = JpegReadImage(st) != 0;
        if (!ok && ErrorCode == PIM_ERR_NONE) ErrorCode = PIM_ERR_JPEGDECODE;
    } else {
        ok = ExpandCcittStrips(st);
    }
    // Whatever stopped the read, an image with alpha leaves 255 - A in the whole plane.
    ComplementAlphaPlane(st, d.height);
    return ok && ErrorCode == PIM_ERR_NONE ? 1 : 0;
}

extern "C" {

PIM_EXPORT int32_t PIMAPI pimReadImg(HFILE file, ImgObject* store) {
    if (file == HFILE_ERROR) return 0;
    return ReadImgCore(file, store, 0, 0, nullptr, 0, 0, 0, 0);
}

PIM_EXPORT int32_t PIMAPI pimReadDIBImg(HFILE file, ImgObject* store, int32_t bitsOffset) {
    if (file == HFILE_ERROR) return 0;
    return ReadImgCore(file, store, 1, bitsOffset, nullptr, 0, 0, 0, 0);
}

PIM_EXPORT int32_t PIMAPI pimReadDIBImgExt(HFILE file, ImgObject* store, int32_t bitsOffset, uint32_t base,
                                           uint32_t end) {
    if (file == HFILE_ERROR) return 0;
    return ReadImgCore(file, store, 1, bitsOffset, nullptr, 0, 1, base, end);
}

PIM_EXPORT int32_t PIMAPI pimReadImageWithAlpha(HFILE file, ImgObject* store, int32_t bitsOffset,
                                                ImgObject* alphaStore, int32_t alphaOffset) {
    if (file == HFILE_ERROR) return 0;
    return ReadImgCore(file, store, 1, bitsOffset, alphaStore, alphaOffset, 0, 0, 0);
}

}  // extern "C"
