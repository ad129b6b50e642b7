// Coded strips: LZW (Compression 5) and Deflate (8 and 32946) strips expanded for the
// row-coded read paths (the read driver's row loop, the line, alpha and streaming
// readers), which then take their rows from the expanded strip as they take
// uncompressed rows from the file.
//
// A strip is expanded whole when its first row is wanted, into a buffer that holds the
// strip's rows and no more: data that would expand past them is never produced (a bomb
// stops at the strip's row count), and a stream that ends, is cut or holds an invalid
// code leaves the rest of the strip zero and ErrorCode 1 (a short read). Horizontal
// differencing (Predictor 2) is undone on the expanded rows, in the file's byte order,
// before any conversion sees them. Memory: one strip's rows, plus the coded bytes of the
// strip (its byte count clipped to the file) and of the strips after it that follow it in
// the file, up to 256 KiB in all; a read shared out to workers adds its tasks (see
// CodedStrip::Share).
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/descriptor.h"
#include "pimtif32.h"

// Deflate as the descriptor holds it: 8, and 32946 as its 16-bit pattern.
constexpr int16_t kCompressionDeflate = 8;
constexpr int16_t kCompressionDeflateOld = static_cast<int16_t>(32946);

inline bool IsDeflate(int16_t c) { return c == kCompressionDeflate || c == kCompressionDeflateOld; }
// Strips expanded here (when the settings let them be read).
inline bool IsCodedStrip(int16_t c) { return c == kCompressionLzw || IsDeflate(c); }

// Set by every directory parse from the settings file's "ReadLZW" key (TIFF section;
// default 1). 0 gives a host the family's old answers: LZW images are refused by the
// header and image calls (LastError 5 from an alpha read), Deflate is an unknown
// compression.
extern bool CodedStripsRefused;

// Whether the current image's strips are expanded here.
inline bool ReadsCodedStrips(const ImageDescriptor& d) { return IsCodedStrip(d.compression) && !CodedStripsRefused; }

// Whether the directory's Predictor can be undone for its samples: 1 (none) always; 2
// (horizontal differencing) for 8- and 16-bit samples. Anything else is a layout this
// module does not read.
bool PredictorSupported(const ImageDescriptor& d);

// Expands the LZW strip in[0, inBytes) into out (outBytes at most). Both the standard
// stream (codes most significant bit first, widened one code early) and the old-style one
// (least significant bit first, widened on time; told apart by its first bytes) are read.
// The bytes produced; fewer than outBytes when the stream ended, was cut or held an
// invalid code first. out must have 16 bytes of slack behind outBytes (scribbled on).
size_t LzwDecodeStrip(const uint8_t* in, size_t inBytes, uint8_t* out, size_t outBytes);

// Undoes horizontal differencing over `rows` rows of rowBytes bytes: each sample becomes
// the sum of itself and the one `stride` samples before it, 8- or 16-bit (16-bit in the
// byte order of the file parsed last).
void UndoHorizontalDifferencing(uint8_t* rows, size_t rows_count, size_t rowBytes, int stride, int bits);

class WorkerPool;
struct CodedTask;

// One plane's (or the chunky image's) expanded strip, with a cursor the rows are taken at.
//
// Shared out (the read driver's row loop only), the strips of the plane are expanded
// ahead on worker threads: at Load(n) the caller's thread reads the coded bytes of the
// strips after n into tasks (several small strips a task), queues them, and waits for
// the one that holds n. The error states each strip's Load sets are recorded when its
// bytes are read and set at its Load, so the error states and every row come out as a
// read on one thread leaves them, however far the row loop gets.
class CodedStrip {
public:
    CodedStrip() = default;
    ~CodedStrip();
    CodedStrip(const CodedStrip&) = delete;
    CodedStrip& operator=(const CodedStrip&) = delete;

    // Takes the buffer for strips of up to `rows` rows of rowBytes bytes (one plane's
    // row for separate planes). `stride` is the samples per pixel of a row (1 for a
    // plane). false: the buffer cannot be had (or would not fit a 32-bit size).
    bool Prepare(int64_t rowBytes, uint32_t rows, int stride);

    // After Prepare: strips [first, first + count) of `rps` rows each (the last ones
    // short of `imageRows` in all) are loaded in order from here on and may be expanded
    // ahead on `pool`, in up to `tasks` tasks. The pool must end (waiting for its tasks)
    // before this strip is released. Without the memory for the tasks, or when a strip
    // would expand past kMaxSharedStripBytes, the strips are expanded at their Load as
    // before.
    void Share(WorkerPool& pool, int tasks, uint32_t first, uint32_t count, uint32_t rps, uint32_t imageRows);

    // Expands strip n (`rows` rows of it are wanted) and sets the cursor at its first
    // row. A strip the file cannot give whole, or whose data ends early, is a short read.
    void Load(HFILE file, uint32_t n, uint32_t rows, int embedded, uint32_t base, uint32_t end);

    // The next count bytes of the strip into dest; bytes past the strip are zero.
    void Take(uint8_t* dest, int64_t count);

    // Moves the cursor to row r of the loaded strip.
    void SeekRow(uint32_t r) { cursor_ = static_cast<size_t>(r) * static_cast<size_t>(rowBytes_); }

    // The read driver's row loop: strips are loaded in order and each row is taken once,
    // right after its strip's Load, so a one-row Deflate strip may be expanded by that
    // Take straight into its destination (and its error state set there).
    void TakeEachRowOnce() { direct_ = true; }

    bool ready() const { return rows_ != nullptr; }
    // Whether strips of `rps` rows may be shared out (Prepare succeeded, and they stay
    // within kMaxSharedStripBytes).
    bool Shareable(uint32_t rps) const;
    bool holds(uint32_t n) const { return loadedAny_ && strip_ == n; }
    void Release();

    // A strip expanding further stays on the caller's thread; the memory in flight is at
    // most two tasks a worker (or a plane) of at most this many rows' bytes each.
    static constexpr size_t kMaxSharedStripBytes = 4u << 20;

private:
    // What Load(n) does on the caller's thread alone: expands strip n into rows_.
    void LoadHere(HFILE file, uint32_t n, uint32_t rows, int embedded, uint32_t base, uint32_t end);
    // Shared: strip n from its task (false: n is not the strip the tasks hold next; the
    // tasks are dropped and the strips are expanded at their Load from here on).
    bool LoadShared(HFILE file, uint32_t n, uint32_t rows, int embedded, uint32_t base);
    void FillTask(CodedTask& t, HFILE file, int embedded, uint32_t base);
    void StopSharing();
    uint32_t StripRows(uint32_t n) const;
    // The end of an expansion into `rows` (want bytes, `produced` of them expanded): the
    // short read, the zeros, Predictor 2.
    void Finish(uint8_t* rows, size_t produced, size_t want);
    // Reads `count` coded bytes at table offset `offset` into dest: the bytes read (fewer
    // when the file gives fewer; the rest are not decoded).
    uint32_t ReadCoded(HFILE file, int embedded, uint32_t base, uint32_t offset, uint8_t* dest, uint32_t count);

    uint8_t* rows_ = nullptr;    // capacity_ bytes plus slack
    const uint8_t* view_ = nullptr;  // the loaded strip's rows: rows_, or a task's
    // Coded bytes read ahead (codedBytes_ held): from file offset windowAt_ (relative to
    // the table's base), windowBytes_ of them, the strips that follow each other there.
    uint8_t* coded_ = nullptr;
    size_t codedBytes_ = 0;
    uint64_t windowAt_ = 0, windowBytes_ = 0;
    // Strip n's count coded bytes from the window, read (with the strips after it) when the
    // window lacks them: the bytes that arrived, at data. noMemory: no buffer for them.
    uint32_t FromWindow(HFILE file, int embedded, uint32_t base, uint32_t n, uint32_t count, const uint8_t*& data,
                        bool& noMemory);
    // Where each strip lies and how many of its bytes the file holds, read once from the
    // strip arrays (tableStrips_ entries; strips past them have no data in the file).
    bool LoadTable(HFILE file, int embedded, uint32_t base, uint32_t end);
    uint32_t* offsets_ = nullptr;
    uint32_t* counts_ = nullptr;
    uint32_t tableStrips_ = 0;
    bool tableTried_ = false;
    size_t capacity_ = 0;
    size_t filled_ = 0;          // bytes of the loaded strip (its rows; zero past the data)
    size_t cursor_ = 0;
    int64_t rowBytes_ = 0;
    int stride_ = 1;
    uint32_t strip_ = 0;
    bool loadedAny_ = false;
    bool direct_ = false;
    const uint8_t* deferred_ = nullptr;  // the loaded strip's coded bytes, not yet expanded
    size_t deferredBytes_ = SIZE_MAX;    // SIZE_MAX: nothing deferred

    // Sharing: tasks_[taskCount_] in a ring, head_ the one holding the next strip to load;
    // strips [shareFirst_, shareEnd_) are shared, queued_ the first not yet in a task.
    WorkerPool* pool_ = nullptr;
    CodedTask* tasks_ = nullptr;
    int taskCount_ = 0;
    int head_ = 0;
    int busy_ = 0;               // tasks holding strips not yet loaded (or the head's last, being taken)
    uint32_t headLoaded_ = 0;    // strips of the head task loaded so far
    uint32_t shareFirst_ = 0, shareEnd_ = 0, queued_ = 0, rps_ = 1, imageRows_ = 0;
    bool sharing_ = false;
};
// The read driver's row loop: shares the strips of the current image's `planes` coded
// strips (each Prepared) out on `pool` when the image has the strips for it
// (ReadWorkerCount), starting the pool; each plane's strips follow on in turn. The pool
// must be declared after the strips, so that its end waits for their tasks.
void ShareCodedStrips(CodedStrip* strips, int planes, WorkerPool& pool);

// The line reader's strip: held from one line call to the next (so reading a strip row
// by row expands it once), released by the next directory parse.
extern CodedStrip LineStrip;
