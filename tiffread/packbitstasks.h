// PackBits strips expanded on worker threads (frame/workers.h runs the tasks): what one
// task holds, and the expansion a worker does. The read driver decides which strips go
// out, reads their coded bytes, and places the finished rows; see RunThreadedPackBits in
// tiffread/readdriver.cpp.
//
// A worker touches only its task: the coded bytes the caller read, the rows it fills
// and the strips' outcome fields. Nothing else of the module, the file or the store.
#pragma once

#include <cstdint>

#include "frame/workers.h"

// The in-place conversions of a chunky row of the plain form, decided once per image.
struct ChunkyConversions {
    int64_t invertBytes = 0;  // WhiteIsZero: bytes of the row to complement
    bool swap24 = false, swap48 = false, swapBytes48 = false, swap16 = false;
};

// Applies them to one row of `width` pixels. Touches the row only, so a worker may.
void ConvertChunkyRow(const ChunkyConversions& c, uint8_t* row, int64_t width);

// A strip whose rows expand to more than this is read on the caller's thread: a task
// holds its strips' rows whole, and at most two tasks per worker are in flight.
inline constexpr uint64_t kMaxThreadedStripBytes = 4u << 20;
// Expanded bytes a task aims at: strips are batched until they reach it (one-row strips
// are far too small to be worth a task each) and never beyond kMaxThreadedStripBytes.
inline constexpr uint64_t kThreadedTaskBytes = 256u << 10;
// Strips a task holds at most (its outcome array is sized by it).
inline constexpr uint32_t kMaxTaskStrips = 256;
// The buffers of all tasks in flight together (coded bytes and rows) stay below this:
// fewer tasks are in flight when each is large, never fewer than two.
inline constexpr uint64_t kMaxThreadedBufferBytes = 24u << 20;

// Coded bytes a strip may hold and still go to a worker: every row as one-byte literal
// runs (two coded bytes a byte) is the most a sensible coder writes. A strip that
// claims more (no-operation padding, or a hostile count) is read on the caller's thread
// as any other, and the coded buffers stay bounded by the rows they expand to.
inline uint64_t MaxThreadedCodedBytes(uint64_t stripBytes) { return 2 * stripBytes + 256; }

// One strip of a task.
struct PackBitsStripJob {
    uint32_t codedAt = 0;     // where its coded bytes start in the task's coded buffer
    uint32_t codedBytes = 0;  // its byte count (all of them were read)
    uint32_t rows = 0;        // rows the image takes from it
    uint32_t rowsAt = 0;      // its first row's index among the task's rows
    // Set by the caller before Submit (its bytes could not be had whole) or by the worker
    // (a row needs bytes past the strip's count, where the file decoders read on): the
    // caller reads the strip itself, row by row, exactly as without workers.
    bool onCaller = false;
    uint32_t endPos = 0;      // worker: coded bytes its rows used
};

struct PackBitsTask {
    WorkerTask base;  // first: the pool hands this back to ExpandPackBitsTask
    const ChunkyConversions* conversions = nullptr;
    int64_t width = 0;
    uint32_t rowBytes = 0;
    uint8_t* coded = nullptr;        // the strips' coded bytes (the caller reads them in)
    uint8_t* rows = nullptr;         // every row of its strips, rowBytes each
    PackBitsStripJob* strips = nullptr;
    uint32_t stripCount = 0;
    uint32_t firstStrip = 0;         // the caller's: the image strip of strips[0]
};

// The worker's part (WorkerTask::run): every row of every strip not left to the caller,
// expanded and converted into its place in `rows`.
void ExpandPackBitsTask(WorkerTask* task);
