#include "tiffread/ccittread.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

#include "frame/startup.h"
#include "frame/state.h"
#include "tiffread/convert.h"
#include "frame/globalblock.h"
#include "frame/heapblock.h"
#include "frame/workers.h"
#include "tiffread/readthreads.h"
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

// The block the strips of one image are read into.
using HeldBlock = GrowingHeapBlock;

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

// Strip n's byte count from the table, and its bytes, in one seek and one read, into
// `into` (room for the count). A read that fails leaves zeros for the codec rather than
// whatever the memory held.
void ReadCountedStrip(const ReadState& st, const StripOffsetTable& table, uint32_t n, uint8_t* into,
                      StripBytes& out) {
    if (out.count == 0) return;
    const int64_t at = static_cast<int64_t>(st.embedded ? st.base : 0) + table.At(n);
    if (FileSeek(st.file, at, 0) != at || FileRead(st.file, into, out.count) != static_cast<int32_t>(out.count)) {
        out.failed = true;
        std::memset(into, 0, out.count);
    }
}

// Reads strip n, located by the table, into `block`, grown to hold it. false: no block
// could be had for it.
bool ReadTableStrip(const ReadState& st, const StripOffsetTable& table, uint32_t n, HeldBlock& block,
                    StripBytes& out) {
    out = StripBytes{};
    out.count = table.Count(n, out.cut);
    if (out.count > 0 && !block.Reserve(out.count)) return false;
    ReadCountedStrip(st, table, n, block.bytes, out);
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

enum class StripOutcome { Done, ReadEnds, NoMemory };

// The three expanding entry points, copied from the process-wide table before a read
// starts: a worker calls the codec through its own copy, never through module state.
struct ExpandEntries {
    CcittEntry open, data, close;
};

// Runs one opened strip through the codec until it ends, every window of rows handed
// to `take(made)` as it fills (false from take: the read ends). The codec is closed on
// every path (Close releases what it holds); its last rows are handed over only when
// the read still goes on. The window is the block's rowData, which `take` may move.
template <class Take>
StripOutcome ExpandOpenedStrip(const ExpandEntries& codec, CcittParams& p, CodedFeed& feed, uint32_t capacity,
                               Take&& take) {
    for (;;) {
        const int16_t r = static_cast<int16_t>(codec.data(&p));
        if (r <= 0 || r > kCcittOutputFull) break;
        if (r == kCcittNeedInput) {
            if (!feed.Refill(p)) break;  // the strip's data ends here
            continue;
        }
        // kCcittStripDone or kCcittOutputFull: the window holds rows to take.
        if (!take(p.rows)) {
            codec.close(&p);
            return StripOutcome::ReadEnds;
        }
        p.rows = static_cast<uint16_t>(capacity);
        if (r == kCcittStripDone) break;
    }
    codec.close(&p);
    return take(p.rows) ? StripOutcome::Done : StripOutcome::ReadEnds;
}

// Opens the codec on one strip's `count` coded bytes (at least one), the window at
// `window`: the codec's answer. A strip the codec refuses holds no rows; one it cannot
// open for want of memory ends the read, as any allocation that fails does.
uint16_t OpenStrip(const ExpandEntries& codec, CcittParams& p, CodedFeed& feed, uint8_t* window, uint32_t capacity) {
    feed.Refill(p);
    p.rowData = window;
    p.rows = static_cast<uint16_t>(capacity);
    return codec.open(&p);
}

StripOutcome UnopenedOutcome(uint16_t opened) {
    return opened == kCcittNoMemory ? StripOutcome::NoMemory : StripOutcome::Done;
}

// What the caller's thread needs to decode strips itself: the image's codec block and
// its one row window, the strip table and the image's strip block.
struct InlineDecoder {
    ReadState& st;
    const ExpandEntries& codec;
    CcittParams& p;
    uint8_t* window;
    const StripOffsetTable& offsets;
    bool tabled;  // the table holds offsets and counts
    HeldBlock& held;
};

enum class StripStep { Next, ReadEnds, NoMemory };

// Decodes one strip's `count` coded bytes (at least one) on the caller's thread, through
// the image's window into the sink.
StripStep DecodeCoded(InlineDecoder& c, uint8_t* coded, uint32_t count, RowSink& sink) {
    CodedFeed feed{coded, count};
    const uint16_t opened = OpenStrip(c.codec, c.p, feed, c.window, sink.capacity);
    StripOutcome outcome = UnopenedOutcome(opened);
    if (opened == kCcittOk)
        outcome = ExpandOpenedStrip(c.codec, c.p, feed, sink.capacity, [&](uint32_t made) {
            sink.Complement(c.window, made);
            if (!sink.Place(c.window, made)) return false;
            c.p.rowData = c.window;
            return true;
        });
    return outcome == StripOutcome::ReadEnds   ? StripStep::ReadEnds
           : outcome == StripOutcome::NoMemory ? StripStep::NoMemory
                                               : StripStep::Next;
}

// Reads strip n on its own and decodes it on the caller's thread into the sink, the
// strip's error state set as it is read.
StripStep DecodeInline(InlineDecoder& c, uint32_t n, RowSink& sink) {
    const ImageDescriptor& d = Descriptor;
    ReadState& st = c.st;
    if (c.tabled && c.offsets.HasCount(n)) {
        StripBytes s;
        if (!ReadTableStrip(st, c.offsets, n, c.held, s)) return StripStep::NoMemory;
        NoteStripRead(s);
        if (s.count == 0) return StripStep::Next;  // an empty strip holds no rows
        return DecodeCoded(c, c.held.bytes, s.count, sink);
    }
    const int64_t got = AllocStripBuffer(st.file, n, st.embedded, st.base, st.end);
    if (got < 0) return StripBuffer.bytes == 0 ? StripStep::Next : StripStep::NoMemory;
    // A strip cut short by the end of the file was clipped (and noted) by the byte
    // count. A read that still fails is a short read; the codec then gets zeros
    // rather than whatever the memory held.
    const uint32_t count = static_cast<uint32_t>(got);
    if (ReadStrip(d, st.file, n, StripBuffer.address, count, st.embedded, st.base) != got) {
        ErrorCode = PIM_ERR_SHORTREAD;
        std::memset(StripBuffer.address, 0, count);
    }
    const StripStep step = DecodeCoded(c, StripBuffer.address, count, sink);
    FreeStripBuffer();
    return step;
}

// Strips read in one go: at most this many, and (the caller's thread alone) no more
// coded bytes in all than kRunBytes, unless one strip alone holds more.
constexpr uint32_t kMaxRunStrips = 32;
constexpr uint32_t kRunBytes = 256 * 1024;

// One strip of a run read in one go.
struct RunStrip {
    StripBytes read;
    uint32_t codedAt = 0;  // where its coded bytes start in the run's block
    // Set by a worker that decodes it (below).
    uint16_t opened = kCcittBadBlock;  // the codec's answer to Open
    uint32_t firstHandOver = 0, handOvers = 0;
};

// Whether strip n (n > 0) starts where strip n - 1 ends in the file, as writers lay
// strips out.
bool FollowsInFile(const StripOffsetTable& t, uint32_t n) {
    bool cut = false;
    return static_cast<uint64_t>(t.At(n - 1)) + t.Count(n - 1, cut) == t.At(n);
}

// Reads `take` strips from strip `from` (their coded bytes `total` in all) into `into`
// one after another: in one seek and one read where they lie one after another in the
// file, else (or when that read fails) each in one seek and one read of its own. The
// short read each amounts to is left in its `read`, for its turn.
void ReadStripRun(const InlineDecoder& c, uint8_t* into, uint32_t from, uint32_t take, uint32_t total,
                  RunStrip* out) {
    bool adjacent = true;
    for (uint32_t i = 0, at = 0; i < take; ++i) {
        RunStrip& rs = out[i];
        rs.read = StripBytes{};
        rs.read.count = c.offsets.Count(from + i, rs.read.cut);
        rs.codedAt = at;
        if (i > 0 && !FollowsInFile(c.offsets, from + i)) adjacent = false;
        at += rs.read.count;
    }
    if (adjacent && take > 1 && total > 0) {
        const int64_t at = static_cast<int64_t>(c.st.embedded ? c.st.base : 0) + c.offsets.At(from);
        if (FileSeek(c.st.file, at, 0) == at && FileRead(c.st.file, into, total) == static_cast<int32_t>(total))
            return;
    }
    for (uint32_t i = 0; i < take; ++i) ReadCountedStrip(c.st, c.offsets, from + i, into + out[i].codedAt, out[i].read);
}

// Every strip on the caller's thread. Strips the table holds are read a run at a time
// (strips that follow each other in the file, kRunBytes in all) into the image's block;
// each is decoded, and its short read noted, in its turn.
StripStep DecodeSequentially(InlineDecoder& c, uint32_t strips, RowSink& sink) {
    RunStrip run[kMaxRunStrips];
    uint32_t runFrom = 0, runStrips = 0;
    for (uint32_t n = 0; n < strips && sink.rowsLeft > 0; ++n) {
        StripStep step;
        if (!c.tabled || !c.offsets.HasCount(n)) {
            step = DecodeInline(c, n, sink);
        } else {
            if (n >= runFrom + runStrips) {
                bool cut = false;
                uint32_t take = 1, total = c.offsets.Count(n, cut);
                while (take < kMaxRunStrips && n + take < strips && c.offsets.HasCount(n + take) &&
                       FollowsInFile(c.offsets, n + take) && total + c.offsets.Count(n + take, cut) <= kRunBytes)
                    total += c.offsets.Count(n + take++, cut);
                // No room for the run: the strip alone, as it would be read without runs.
                if (!c.held.Reserve(total ? total : 1)) {
                    take = 1;
                    total = c.offsets.Count(n, cut);
                    if (!c.held.Reserve(total ? total : 1)) return StripStep::NoMemory;
                }
                ReadStripRun(c, c.held.bytes, n, take, total, run);
                runFrom = n;
                runStrips = take;
            }
            const RunStrip& rs = run[n - runFrom];
            NoteStripRead(rs.read);
            if (rs.read.count == 0) continue;  // an empty strip holds no rows
            step = DecodeCoded(c, c.held.bytes + rs.codedAt, rs.read.count, sink);
        }
        if (step != StripStep::Next) return step;
    }
    return StripStep::Next;
}

// ---- Strips decoded on worker threads -------------------------------------------------
//
// The caller's thread reads a run of consecutive strips' coded bytes into a task of its
// own; a worker runs the codec over each of them into the task's own rows, complements
// them where the image asks it, and records every hand-over the codec made (the `made`
// counts, in order) and whether each strip opened. When a strip's turn comes the caller
// sets the error state its read calls for and replays its hand-overs through the same
// placement as the sequential read, so the store, the error states, the progress
// positions, the store's writes and views and the result are those of the sequential
// read, whatever the host answers and wherever the data ends. The codec is
// deterministic: given the same window capacity it makes the same hand-overs, however
// its input is cut into pieces. A task takes several strips when the image has many, so
// that a worker's hand-over to the caller costs little beside the decoding.

// A task holds its strips' decoded rows whole until their turn: a task's rows (rowBytes
// x RowsPerStrip for each strip) and its coded bytes stay within this, and a strip that
// alone exceeds it is decoded on the caller's thread. With 2 tasks a worker in flight,
// the memory in flight stays below 2 x workers x (4 MiB of rows and 4 MiB of coded bytes).
constexpr uint32_t kMaxThreadedStripBytes = 4u << 20;

// Strips a task takes at most (a run), and the hand-overs it can record: a full window
// holds at least 32,768 bytes of rows (65,535 / rowBytes whole rows), so a task's rows
// fill at most 128 windows; each strip's end and the codec's close hand over the rest.
constexpr uint32_t kMaxTaskStrips = kMaxRunStrips;
constexpr uint32_t kMaxTaskHandOvers = kMaxThreadedStripBytes / 32768 + 2 * kMaxTaskStrips;

// What every task of one image shares, read-only once the first task is submitted.
struct ThreadedImage {
    ExpandEntries codec;
    uint32_t capacity;    // rows of the codec's window
    uint32_t rowBytes;
    uint32_t stripRows;   // rows of one strip
    uint32_t taskStrips;  // strips a task takes at most
    uint32_t bufferRows;  // rows of a task's buffer: its strips' rows and one more window
    bool invert;
};

struct StripTask {
    WorkerTask task;  // first: the pool hands the worker &task
    // Set by the caller before Submit.
    const ThreadedImage* image = nullptr;
    CcittParams p{};           // the image's block with this task's own work memory
    HeldBlock coded;           // the strips' coded bytes, one after another
    uint8_t* rows = nullptr;   // bufferRows rows; strip i's from row i x stripRows
    uint32_t strips = 0;
    RunStrip strip[kMaxTaskStrips];
    // Set by the worker.
    uint32_t handOvers = 0;
    uint16_t made[kMaxTaskHandOvers] = {};
};

// The worker's part: decodes the task's strips into its rows. Each window starts where
// the strip's rows handed over so far end; the buffer holds the strips' rows and one
// more window, and the codec makes no more rows than a strip has, so no window reaches
// past it (a codec that broke this would only have its strip ended early).
void RunStripTask(WorkerTask* t) {
    StripTask& s = *reinterpret_cast<StripTask*>(t);
    const ThreadedImage& im = *s.image;
    s.handOvers = 0;
    for (uint32_t i = 0; i < s.strips; ++i) {
        RunStrip& ts = s.strip[i];
        ts.firstHandOver = s.handOvers;
        ts.handOvers = 0;
        ts.opened = kCcittBadBlock;
        if (ts.read.count == 0) continue;
        uint8_t* const base = s.rows + static_cast<size_t>(i) * im.stripRows * im.rowBytes;
        const size_t roomRows = im.bufferRows - static_cast<size_t>(i) * im.stripRows;
        CodedFeed feed{s.coded.bytes + ts.codedAt, ts.read.count};
        ts.opened = OpenStrip(im.codec, s.p, feed, base, im.capacity);
        if (ts.opened != kCcittOk) continue;
        uint32_t used = 0;  // the strip's rows handed over so far
        ExpandOpenedStrip(im.codec, s.p, feed, im.capacity, [&](uint32_t made) {
            if (s.handOvers == kMaxTaskHandOvers) return false;
            const uint32_t rows = std::min(made, im.capacity);
            s.made[s.handOvers++] = static_cast<uint16_t>(rows);
            ++ts.handOvers;
            uint8_t* window = base + static_cast<size_t>(used) * im.rowBytes;
            if (im.invert) InvertBytes(window, static_cast<int64_t>(rows) * im.rowBytes);
            used += rows;
            if (used + im.capacity > roomRows) return false;
            s.p.rowData = base + static_cast<size_t>(used) * im.rowBytes;
            return true;
        });
    }
}

// The caller's part, in strip i's turn: the read's error state, then the hand-overs.
StripOutcome ReplayStrip(const StripTask& s, uint32_t i, RowSink& sink) {
    const RunStrip& ts = s.strip[i];
    NoteStripRead(ts.read);
    if (ts.read.count == 0) return StripOutcome::Done;
    if (ts.opened != kCcittOk) return UnopenedOutcome(ts.opened);
    const uint8_t* rows = s.rows + static_cast<size_t>(i) * s.image->stripRows * sink.rowBytes;
    for (uint32_t k = ts.firstHandOver; k < ts.firstHandOver + ts.handOvers; ++k) {
        if (!sink.Place(rows, s.made[k])) return StripOutcome::ReadEnds;
        rows += static_cast<size_t>(s.made[k]) * sink.rowBytes;
    }
    return StripOutcome::Done;
}

// The tasks of one read and their memory, allocated up front on the caller's thread.
class StripTasks {
public:
    StripTasks() = default;
    ~StripTasks() {
        for (uint32_t i = 0; i < count_; ++i) {
            if (tasks_[i].rows) HeapFree(GetProcessHeap(), 0, tasks_[i].rows);
            tasks_[i].~StripTask();
        }
        if (tasks_) HeapFree(GetProcessHeap(), 0, tasks_);
    }
    StripTasks(const StripTasks&) = delete;
    StripTasks& operator=(const StripTasks&) = delete;

    // `count` tasks over a copy of the image's block, each with zeroed work memory and a
    // rows buffer of the image's bufferRows (a block each: of the size a strip's rows
    // take, which the heap gives again from call to call). false: the memory could not
    // be had.
    bool Make(uint32_t count, const ThreadedImage& image, const CcittParams& p) {
        const size_t workBytes = (static_cast<size_t>(p.workBytes) + 15) / 16 * 16;
        const size_t rowBytes = static_cast<size_t>(image.bufferRows) * image.rowBytes;
        tasks_ = static_cast<StripTask*>(HeapAlloc(GetProcessHeap(), 0, sizeof(StripTask) * count));
        if (!tasks_) return false;
        const size_t allWork = workBytes * count;
        work_.emplace(allWork ? allWork : 1);
        if (!work_->ok()) return false;
        for (; count_ < count; ++count_) {
            StripTask* t = new (&tasks_[count_]) StripTask();
            t->task.run = RunStripTask;
            t->image = &image;
            t->p = p;
            t->p.work = workBytes ? work_->bytes() + workBytes * count_ : nullptr;
            t->rows = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), 0, rowBytes));
            if (!t->rows) {
                ++count_;
                return false;
            }
        }
        return true;
    }
    StripTask& operator[](uint32_t i) { return tasks_[i]; }

private:
    StripTask* tasks_ = nullptr;
    uint32_t count_ = 0;
    std::optional<LockedGlobalBlock> work_;
};

// Strips a task of an image of `strips` strips takes: about four tasks a worker, so that
// the workers stay busy to the end without a hand-over per small strip; at most as many
// strips' rows as a task may hold.
uint32_t StripsPerTask(uint32_t strips, uint32_t workers, uint64_t stripRowBytes) {
    uint64_t n = strips / (4 * static_cast<uint64_t>(workers));
    n = std::min<uint64_t>(n, kMaxThreadedStripBytes / std::max<uint64_t>(stripRowBytes, 1));
    return static_cast<uint32_t>(std::clamp<uint64_t>(n, 1, kMaxTaskStrips));
}

// Decodes the strips with up to `workers` workers (see above). Strips the table does not
// hold, strips too large for a task and strips whose coded block cannot be had are
// decoded on the caller's thread in their turn, once every strip before them is placed.
// NotStarted: no worker or no task memory could be had; nothing was read, and the
// caller reads the image sequentially.
enum class ThreadedResult { Done, ReadEnds, NoMemory, NotStarted };
ThreadedResult ExpandThreaded(InlineDecoder& c, ThreadedImage& image, uint32_t strips, int workers,
                              RowSink& sink) {
    // The tasks before the pool: the pool's end waits for every task it was given, on
    // every way out, before their memory goes.
    StripTasks tasks;
    WorkerPool pool;
    const int started = pool.Start(workers);
    if (started <= 0) return ThreadedResult::NotStarted;
    image.taskStrips = StripsPerTask(strips, static_cast<uint32_t>(started),
                                     static_cast<uint64_t>(image.stripRows) * image.rowBytes);
    image.bufferRows = image.taskStrips * image.stripRows + image.capacity;
    // Two tasks a worker, and no more than the image's strips fill.
    const uint32_t slots = std::min(2 * static_cast<uint32_t>(started), (strips - 1) / image.taskStrips + 1);
    if (!tasks.Make(slots, image, c.p)) return ThreadedResult::NotStarted;

    uint32_t first = 0, queued = 0;     // the tasks in flight: a ring in strip order
    uint32_t next = 0;                  // the next strip to read
    uint32_t inlineStrip = UINT32_MAX;  // a strip whose task block could not be had
    auto codedBytes = [&](uint32_t n) {
        bool cut = false;
        return c.offsets.Count(n, cut);
    };
    auto threadable = [&](uint32_t n) {
        return n != inlineStrip && c.offsets.HasCount(n) && codedBytes(n) <= kMaxThreadedStripBytes;
    };
    for (;;) {
        while (queued < slots && next < strips && threadable(next)) {
            // The task's strips: consecutive ones, their coded bytes within its bound.
            StripTask& t = tasks[(first + queued) % slots];
            uint32_t take = 0, total = 0;
            while (take < image.taskStrips && next + take < strips && threadable(next + take) &&
                   total + codedBytes(next + take) <= kMaxThreadedStripBytes)
                total += codedBytes(next + take++);
            if (!t.coded.Reserve(total ? total : 1)) {
                inlineStrip = next;
                break;
            }
            t.strips = take;
            ReadStripRun(c, t.coded.bytes, next, take, total, t.strip);
            pool.Submit(&t.task);
            ++queued;
            next += take;
        }
        if (queued == 0) {
            if (next >= strips || sink.rowsLeft == 0) return ThreadedResult::Done;
            const StripStep step = DecodeInline(c, next++, sink);
            if (step == StripStep::ReadEnds) return ThreadedResult::ReadEnds;
            if (step == StripStep::NoMemory) return ThreadedResult::NoMemory;
            continue;
        }
        StripTask& t = tasks[first];
        pool.Wait(&t.task);
        first = (first + 1) % slots;
        --queued;
        for (uint32_t i = 0; i < t.strips; ++i) {
            if (sink.rowsLeft == 0) return ThreadedResult::Done;
            const StripOutcome outcome = ReplayStrip(t, i, sink);
            if (outcome == StripOutcome::ReadEnds) return ThreadedResult::ReadEnds;
            if (outcome == StripOutcome::NoMemory) return ThreadedResult::NoMemory;
        }
        if (sink.rowsLeft == 0) return ThreadedResult::Done;
    }
}

}  // namespace

bool ExpandCcittStrips(ReadState& st) {
    const ImageDescriptor& d = Descriptor;
    const CodecEntryPoints& library = CodecEntryTable;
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
    const ExpandEntries codec{library.ccittExpandOpen, library.ccittExpandData, library.ccittExpandClose};
    const uint32_t rowBytes = static_cast<uint32_t>(st.rowBytes);
    const uint32_t capacity = kCcittWindowBytes / rowBytes;

    CcittParams p;
    std::memset(&p, 0, sizeof p);
    library.ccittInitTable(&p);
    LockedGlobalBlock table(p.tableBytes ? p.tableBytes : 1);
    if (p.tableBytes) {
        if (!table.ok()) return FailMemory();
        p.table = table.address;
        library.ccittInitTable(&p);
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
    library.ccittExpandBuffer(&p);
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
    InlineDecoder inlineDecoder{st, codec, p, rowOutput.bytes(), offsets, tabled, held};
    auto shortOfStrips = [&] {
        if (strips < d.stripCount && sink.rowsLeft > 0) ErrorCode = PIM_ERR_SHORTREAD;
        return true;
    };

    // Workers only where every strip's rows fit a task and the codec's strip end is known
    // (the row limit in its 16-bit field), and where the library keeps no table that its
    // strips would share.
    if (tabled && stripRows > 0 && stripRows <= 0xFFFF && p.tableBytes == 0 &&
        stripRows * rowBytes <= kMaxThreadedStripBytes) {
        const int workers = ReadWorkerCount(strips);
        if (workers > 0) {
            ThreadedImage image{codec, capacity, rowBytes, static_cast<uint32_t>(stripRows), 1, 0, sink.invert};
            switch (ExpandThreaded(inlineDecoder, image, strips, workers, sink)) {
            case ThreadedResult::Done: return shortOfStrips();
            case ThreadedResult::ReadEnds: return false;
            case ThreadedResult::NoMemory: return FailMemory();
            case ThreadedResult::NotStarted: break;
            }
        }
    }
    const StripStep step = DecodeSequentially(inlineDecoder, strips, sink);
    if (step == StripStep::ReadEnds) return false;
    if (step == StripStep::NoMemory) return FailMemory();
    return shortOfStrips();
}
