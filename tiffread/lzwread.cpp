// LZW strip decoding and the expanded strips of the row-coded read paths.
//
// The decoder keeps no strings of its own: every string code stands for bytes it has
// already written to the strip's output (a string is the previous string plus the first
// byte of the one after it, and the two lie side by side in the output), so a table
// entry is just where those bytes start and how many they are, and decoding a code is
// one copy from earlier in the strip. That is why a strip is expanded whole, into one
// buffer.
#include "tiffread/lzwread.h"

#include <algorithm>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codecs/lzw_codes.h"
#include "frame/state.h"
#include "frame/workers.h"
#include "tiffread/deflate.h"
#include "tiffread/parser.h"
#include "tiffread/readthreads.h"
#include "tiffread/strips.h"

bool CodedStripsRefused = false;
CodedStrip LineStrip;

namespace {

constexpr uint32_t kTableSize = 1u << kLzwMaxWidth;
// Strings are copied in chunks of this many bytes: a chunk may read and write this far
// (less one) past a string's end, which the output's slack holds.
constexpr size_t kChunk = 16;
constexpr size_t kSlack = kChunk;

inline uint64_t Load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
// Eight bytes, the first one most significant.
inline uint64_t LoadBigEndian64(const uint8_t* p) {
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return __builtin_bswap64(Load64(p));
#else
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
    return v;
#endif
}

// The bit readers top up their 64-bit buffer before every code while eight bytes of the
// strip are left: a test of the bits in hand would be taken or not at random (codes are
// 9 to 12 bits), and its mispredictions cost more than the load. Near the strip's end
// they go byte by byte.

// Codes most significant bit first (the standard stream): the bits not yet taken sit at
// the top of `buf`.
struct MsbFirst {
    const uint8_t* p;
    const uint8_t* end;
    uint64_t buf = 0;
    uint32_t have = 0;

    bool Get(uint32_t width, uint32_t& code) {
        if (end - p >= 8) [[likely]] {
            buf |= LoadBigEndian64(p) >> have;
            p += (63 - have) >> 3;  // the whole bytes that fitted: `have` becomes 56 to 63
            have |= 56;
        } else if (have < width) {
            while (have <= 56 && p < end) {
                buf |= static_cast<uint64_t>(*p++) << (56 - have);
                have += 8;
            }
            if (have < width) return false;
        }
        code = static_cast<uint32_t>(buf >> (64 - width));
        buf <<= width;
        have -= width;
        return true;
    }
};

// Codes least significant bit first (the old-style stream): the bits not yet taken sit
// at the bottom of `buf`.
struct LsbFirst {
    const uint8_t* p;
    const uint8_t* end;
    uint64_t buf = 0;
    uint32_t have = 0;

    bool Get(uint32_t width, uint32_t& code) {
        if (end - p >= 8) [[likely]] {
            uint64_t v = Load64(p);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
            v = __builtin_bswap64(v);
#endif
            buf |= v << have;
            p += (63 - have) >> 3;
            have |= 56;
        } else if (have < width) {
            while (have <= 56 && p < end) {
                buf |= static_cast<uint64_t>(*p++) << have;
                have += 8;
            }
            if (have < width) return false;
        }
        code = static_cast<uint32_t>(buf) & ((1u << width) - 1);
        buf >>= width;
        have -= width;
        return true;
    }
};

// One chunk from src to dst through a register: the two may overlap (a string lying
// fewer than kChunk bytes behind the output), and then the bytes read past the string's
// end are ones the copy itself wrote; they land past the string's end in turn, where the
// next string overwrites them.
inline void CopyChunk(uint8_t* dst, const uint8_t* src) {
    uint8_t t[kChunk];
    std::memcpy(t, src, kChunk);
    std::memcpy(dst, t, kChunk);
}

// The single-byte strings, each followed by a chunk's worth of readable bytes: a literal
// is copied like any other string, so the decoder need not guess which kind comes next.
struct SingleBytes {
    uint8_t b[256 + kChunk];
    constexpr SingleBytes() : b() {
        for (int i = 0; i < 256; ++i) b[i] = static_cast<uint8_t>(i);
    }
};
constexpr SingleBytes kSingleBytes{};

struct Entry {
    uint32_t offset;  // where the string's bytes lie in the output (unused for single bytes)
    uint32_t length;
};

// The standard stream widens its codes one code early (when the next code to assign is
// 2^width - 1), the old-style one when it is 2^width.
template <class Bits, uint32_t kEarly>
size_t Decode(Bits bits, uint8_t* out, size_t outBytes) {
    // One entry past the table: a full table keeps taking the (unreachable) entry 4,096.
    Entry table[kTableSize + 1];
    for (uint32_t c = 0; c < kLzwClear; ++c) table[c] = {0, 1};
    size_t pos = 0;
    uint32_t code;
    for (;;) {
        // At the start and after each Clear: the first code must be a single byte.
        uint32_t width = kLzwMinWidth;
        uint32_t widenAt = (1u << width) - kEarly;
        uint32_t next = kLzwFirstCode;
        do {
            if (pos >= outBytes || !bits.Get(width, code)) return pos;
        } while (code == kLzwClear);
        if (code >= kLzwClear) return pos;  // EndOfInformation, or a string code before any table
        out[pos] = static_cast<uint8_t>(code);
        size_t prevOff = pos, prevLen = 1;  // the last string written
        ++pos;
        for (;;) {
            if (pos >= outBytes || !bits.Get(width, code)) return pos;
            uint8_t* dst = out + pos;
            const size_t room = outBytes - pos;
            size_t len;
            if (code - kLzwClear < 2 || code >= next) [[unlikely]] {
                if (code == kLzwClear) break;
                if (code != next) return pos;  // EndOfInformation, or a code the table does not hold yet
                // The string being defined: the previous one and its own first byte.
                const uint8_t* src = out + prevOff;
                len = prevLen + 1;
                if (len > room) {
                    std::memcpy(dst, src, room);
                    return outBytes;
                }
                for (size_t k = 0; k < prevLen; k += kChunk) CopyChunk(dst + k, src + k);
                dst[prevLen] = *src;
            } else {
                const Entry e = table[code];
                const uint8_t* src = code < kLzwClear ? kSingleBytes.b + code : out + e.offset;
                len = e.length;
                if (len > room) [[unlikely]] {
                    std::memcpy(dst, src, room);
                    return outBytes;
                }
                CopyChunk(dst, src);
                for (size_t k = kChunk; k < len; k += kChunk) CopyChunk(dst + k, src + k);
            }
            table[next] = {static_cast<uint32_t>(prevOff), static_cast<uint32_t>(prevLen + 1)};
            if (next < kTableSize && ++next == widenAt && width < kLzwMaxWidth) widenAt = (1u << ++width) - kEarly;
            prevOff = pos;
            prevLen = len;
            pos += len;
        }
    }
}

}  // namespace

size_t LzwDecodeStrip(const uint8_t* in, size_t inBytes, uint8_t* out, size_t outBytes) {
    if (outBytes == 0) return 0;
    // The old-style stream's Clear, least significant bit first, begins 00 x1; the
    // standard one's begins 80.
    if (inBytes >= 2 && in[0] == 0 && (in[1] & 1)) return Decode<LsbFirst, 0>(LsbFirst{in, in + inBytes}, out, outBytes);
    return Decode<MsbFirst, 1>(MsbFirst{in, in + inBytes}, out, outBytes);
}

bool PredictorSupported(const ImageDescriptor& d) {
    if (d.predictor == 0 || d.predictor == 1) return true;
    return d.predictor == 2 && (d.bitsPerSample == 8 || d.bitsPerSample == 16);
}

namespace {

#if defined(__SSE2__)
// The running sums of 8-bit samples S bytes apart, 16 bytes at a time: a block's own sums
// by doubling shifts (S, 2S, 4S ...), plus the last pixel before it repeated across the
// block. That pixel is kept repeated and grows by each block's own last pixel, so the one
// addition is all that waits on the block before. A block is the whole pixels of 16
// bytes; with S = 3 its 16th byte is stored too (summed: it is the next pixel's first
// sample) and summed again by the next block, whose bytes are loaded before the store. The
// bytes of the row summed, from its start (0 when the row is too short); the rest of the
// row is left as it was.
template <int S>
size_t SumRowSse2(uint8_t* row, size_t rowBytes) {
    constexpr size_t kBlock = 16 - 16 % S;
    if (rowBytes < S + 16) return 0;
    auto sums = [](__m128i v) {
        v = _mm_add_epi8(v, _mm_slli_si128(v, S));
        if constexpr (2 * S < 16) v = _mm_add_epi8(v, _mm_slli_si128(v, 2 * S));
        if constexpr (4 * S < 16) v = _mm_add_epi8(v, _mm_slli_si128(v, 4 * S));
        if constexpr (8 * S < 16) v = _mm_add_epi8(v, _mm_slli_si128(v, 8 * S));
        return v;
    };
    // The pixel in the lowest S bytes of p repeated across the register.
    auto repeat = [](__m128i p) {
        p = _mm_and_si128(p, _mm_srli_si128(_mm_set1_epi8(-1), 16 - S));
        p = _mm_or_si128(p, _mm_slli_si128(p, S));
        if constexpr (2 * S < 16) p = _mm_or_si128(p, _mm_slli_si128(p, 2 * S));
        if constexpr (4 * S < 16) p = _mm_or_si128(p, _mm_slli_si128(p, 4 * S));
        if constexpr (8 * S < 16) p = _mm_or_si128(p, _mm_slli_si128(p, 8 * S));
        return p;
    };
    uint8_t first[16] = {};
    std::memcpy(first, row, S);
    __m128i carry = repeat(_mm_loadu_si128(reinterpret_cast<const __m128i*>(first)));
    size_t i = S;
    __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
    for (;;) {
        const bool more = i + kBlock + 16 <= rowBytes;
        __m128i next = in;
        if (more) next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i + kBlock));
        const __m128i own = sums(in);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), _mm_add_epi8(own, carry));
        carry = _mm_add_epi8(carry, repeat(_mm_srli_si128(own, kBlock - S)));
        i += kBlock;
        if (!more) break;
        in = next;
    }
    // The last block's 16th byte (S = 3) holds its sum too: it was summed as that of the
    // block after.
    return i + (16 - kBlock);
}
#endif

// UndoHorizontalDifferencing in the byte order given (a worker must not look at the
// parser's).
void UndoDifferencing(uint8_t* rows, size_t count, size_t rowBytes, int stride, int bits, bool motorola) {
    const size_t s = static_cast<size_t>(stride);
    for (size_t r = 0; r < count; ++r, rows += rowBytes) {
        if (bits == 8) {
            size_t done = 0;  // bytes of the row already summed (0: none, the first pixel stands)
#if defined(__SSE2__)
            if (s == 1) done = SumRowSse2<1>(rows, rowBytes);
            else if (s == 3) done = SumRowSse2<3>(rows, rowBytes);
            else if (s == 4) done = SumRowSse2<4>(rows, rowBytes);
#endif
            if (done > s) {
                for (size_t i = done; i < rowBytes; ++i) rows[i] = static_cast<uint8_t>(rows[i] + rows[i - s]);
            } else if (s == 3 && rowBytes >= 3) {
                // RGB: the three running sums stay in registers.
                uint8_t r0 = rows[0], r1 = rows[1], r2 = rows[2];
                size_t i = 3;
                for (; i + 3 <= rowBytes; i += 3) {
                    rows[i] = r0 = static_cast<uint8_t>(r0 + rows[i]);
                    rows[i + 1] = r1 = static_cast<uint8_t>(r1 + rows[i + 1]);
                    rows[i + 2] = r2 = static_cast<uint8_t>(r2 + rows[i + 2]);
                }
                for (; i < rowBytes; ++i) rows[i] = static_cast<uint8_t>(rows[i] + rows[i - s]);
            } else {
                for (size_t i = s; i < rowBytes; ++i) rows[i] = static_cast<uint8_t>(rows[i] + rows[i - s]);
            }
            continue;
        }
        const size_t samples = rowBytes / 2;
        uint8_t* p = rows;
        if (motorola) {
            for (size_t i = s; i < samples; ++i) {
                const unsigned v = (p[2 * i] << 8 | p[2 * i + 1]) + (p[2 * (i - s)] << 8 | p[2 * (i - s) + 1]);
                p[2 * i] = static_cast<uint8_t>(v >> 8);
                p[2 * i + 1] = static_cast<uint8_t>(v);
            }
        } else {
            for (size_t i = s; i < samples; ++i) {
                const unsigned v = (p[2 * i + 1] << 8 | p[2 * i]) + (p[2 * (i - s) + 1] << 8 | p[2 * (i - s)]);
                p[2 * i] = static_cast<uint8_t>(v);
                p[2 * i + 1] = static_cast<uint8_t>(v >> 8);
            }
        }
    }
}

}  // namespace

void UndoHorizontalDifferencing(uint8_t* rows, size_t count, size_t rowBytes, int stride, int bits) {
    UndoDifferencing(rows, count, rowBytes, stride, bits, MotorolaOrder != 0);
}

// ---- strips expanded on worker threads --------------------------------------------------

namespace {

// Consecutive strips share a task while their rows together stay within this (a larger
// strip is a task of its own): the one-row strips writers make by default would
// otherwise pay the queueing once a row.
constexpr size_t kTaskRowBytes = 256u << 10;
constexpr uint32_t kTaskStrips = 64;
// A strip of more coded bytes than this is expanded on the caller's thread in its turn
// (LZW and Deflate of rows within kMaxSharedStripBytes never need as much).
constexpr uint32_t kMaxSharedCodedBytes = 8u << 20;
// Tasks in flight a worker.
constexpr int kTasksPerWorker = 2;

}  // namespace

struct CodedTask {
    WorkerTask base;  // first member: Run casts the task back

    // Set by the caller's thread before the task is queued, read by the worker.
    uint8_t* rows = nullptr;   // rowsCapacity bytes plus kSlack
    size_t rowsCapacity = 0;
    uint8_t* coded = nullptr;  // codedCapacity bytes
    size_t codedCapacity = 0;
    uint32_t first = 0, count = 0;  // strips [first, first + count)
    bool onCaller = false;     // strip `first` alone, expanded by the caller's thread in its turn
    bool deflate = false;
    int predictorBits = 0;     // 8 or 16 under Predictor 2, else 0
    bool motorola = false;
    size_t rowBytes = 0;
    int stride = 1;
    struct Strip {
        size_t rowsAt = 0;       // its rows in `rows`
        size_t want = 0;         // bytes of its rows
        size_t codedAt = 0;      // its coded bytes in `coded`
        uint32_t codedBytes = 0; // as far as the file gave them
        int16_t error = 0;       // the error state its Load sets before the expansion (0: none)
        size_t produced = 0;     // written by the worker
    } strips[kTaskStrips];
    Inflater inflater;         // the worker's own, set up on its first Deflate strip

    CodedTask() { base.run = Run; }
    ~CodedTask() {
        if (rows) HeapFree(GetProcessHeap(), 0, rows);
        if (coded) HeapFree(GetProcessHeap(), 0, coded);
    }
    CodedTask(const CodedTask&) = delete;
    CodedTask& operator=(const CodedTask&) = delete;

    // On a worker: each strip as LoadHere expands it, over the task's own buffers only.
    static void Run(WorkerTask* task) {
        CodedTask& t = *reinterpret_cast<CodedTask*>(task);
        for (uint32_t k = 0; k < t.count; ++k) {
            Strip& s = t.strips[k];
            uint8_t* out = t.rows + s.rowsAt;
            size_t produced = 0;
            if (s.codedBytes)
                produced = t.deflate ? t.inflater.Inflate(t.coded + s.codedAt, s.codedBytes, out, s.want)
                                     : LzwDecodeStrip(t.coded + s.codedAt, s.codedBytes, out, s.want);
            if (produced < s.want) std::memset(out + produced, 0, s.want - produced);
            if (t.predictorBits && t.rowBytes > 0)
                UndoDifferencing(out, s.want / t.rowBytes, t.rowBytes, t.stride, t.predictorBits, t.motorola);
            s.produced = produced;
        }
    }
};

void ShareCodedStrips(CodedStrip* strips, int planes, WorkerPool& pool) {
    const ImageDescriptor& d = Descriptor;
    const uint32_t rps = d.rowsPerStrip ? d.rowsPerStrip : 1;
    const uint32_t height = d.height > 0 ? static_cast<uint32_t>(d.height) : 0;
    if (planes < 1 || planes > 4) return;
    for (int p = 0; p < planes; ++p) strips[p].TakeEachRowOnce();
    if (!strips[0].Shareable(rps)) return;
    const uint32_t needed = height / rps + (height % rps != 0);
    const uint32_t perPlane = d.stripCount / static_cast<uint32_t>(planes);
    const uint32_t count = std::min(needed, perPlane);
    const int workers = ReadWorkerCount(count * static_cast<uint32_t>(planes));
    if (workers <= 0 || pool.Start(workers) <= 0) return;
    // Two tasks a worker, and at least two a plane so that each plane reads ahead.
    const int tasks = std::max(2, kTasksPerWorker * pool.Size() / planes);
    for (int p = 0; p < planes; ++p) strips[p].Share(pool, tasks, static_cast<uint32_t>(p) * perPlane, count, rps, height);
}

CodedStrip::~CodedStrip() { Release(); }

void CodedStrip::Release() {
    if (tasks_) {
        for (int i = 0; i < taskCount_; ++i) tasks_[i].~CodedTask();
        HeapFree(GetProcessHeap(), 0, tasks_);
    }
    tasks_ = nullptr;
    taskCount_ = head_ = busy_ = 0;
    headLoaded_ = 0;
    pool_ = nullptr;
    sharing_ = false;
    if (rows_) HeapFree(GetProcessHeap(), 0, rows_);
    if (coded_) HeapFree(GetProcessHeap(), 0, coded_);
    if (offsets_) HeapFree(GetProcessHeap(), 0, offsets_);
    rows_ = coded_ = nullptr;
    view_ = nullptr;
    offsets_ = counts_ = nullptr;
    codedBytes_ = 0;
    windowAt_ = windowBytes_ = 0;
    tableStrips_ = 0;
    tableTried_ = false;
    capacity_ = filled_ = cursor_ = 0;
    loadedAny_ = false;
    direct_ = false;
    deferred_ = nullptr;
    deferredBytes_ = SIZE_MAX;
}

bool CodedStrip::Prepare(int64_t rowBytes, uint32_t rows, int stride) {
    Release();
    rowBytes_ = rowBytes;
    stride_ = stride;
    const int64_t bytes = rowBytes * static_cast<int64_t>(rows);
    if (rowBytes < 0 || bytes > 0x7FFFFFFF - static_cast<int64_t>(kSlack)) return false;
    capacity_ = static_cast<size_t>(bytes);
    rows_ = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), 0, static_cast<SIZE_T>(capacity_ + kSlack)));
    view_ = rows_;
    return rows_ != nullptr;
}

bool CodedStrip::Shareable(uint32_t rps) const {
    return rows_ && capacity_ > 0 && rowBytes_ > 0 &&
           std::min<uint64_t>(static_cast<uint64_t>(rowBytes_) * rps, capacity_) <= kMaxSharedStripBytes;
}

void CodedStrip::Share(WorkerPool& pool, int tasks, uint32_t first, uint32_t count, uint32_t rps, uint32_t imageRows) {
    if (!Shareable(rps) || tasks <= 0 || count == 0 || sharing_) return;
    const ImageDescriptor& d = Descriptor;
    // A task holds as many whole strips as fit kTaskRowBytes, at least one.
    const size_t stripBytes = std::min<size_t>(static_cast<size_t>(rowBytes_) * rps, capacity_);
    const size_t perTask = std::clamp<size_t>(kTaskRowBytes / stripBytes, 1, kTaskStrips);
    // No more tasks than the strips fill: four large strips take four tasks' rows, not sixteen.
    tasks = static_cast<int>(std::min<size_t>(static_cast<size_t>(tasks), (count + perTask - 1) / perTask));
    auto* memory = static_cast<CodedTask*>(HeapAlloc(GetProcessHeap(), 0, sizeof(CodedTask) * static_cast<size_t>(tasks)));
    if (!memory) return;
    tasks_ = memory;
    for (int i = 0; i < tasks; ++i) {
        CodedTask* t = new (&memory[i]) CodedTask();
        ++taskCount_;
        t->rowsCapacity = perTask * stripBytes;
        t->rows = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), 0, static_cast<SIZE_T>(t->rowsCapacity + kSlack)));
        if (!t->rows) {
            // Fewer tasks, or none: a read without them is no failure.
            if (taskCount_ < 2) return;
            break;
        }
        t->deflate = IsDeflate(d.compression);
        t->predictorBits = d.predictor == 2 ? d.bitsPerSample : 0;
        t->motorola = MotorolaOrder != 0;
        t->rowBytes = static_cast<size_t>(rowBytes_);
        t->stride = stride_;
    }
    if (!tasks_[taskCount_ - 1].rows) {
        tasks_[taskCount_ - 1].~CodedTask();
        --taskCount_;
    }
    pool_ = &pool;
    shareFirst_ = queued_ = first;
    shareEnd_ = first + count;
    rps_ = rps;
    imageRows_ = imageRows;
    sharing_ = true;
}

uint32_t CodedStrip::StripRows(uint32_t n) const {
    const uint64_t before = static_cast<uint64_t>(n - shareFirst_) * rps_;
    return before >= imageRows_ ? 0 : static_cast<uint32_t>(std::min<uint64_t>(rps_, imageRows_ - before));
}

uint32_t CodedStrip::ReadCoded(HFILE file, int embedded, uint32_t base, uint32_t offset, uint8_t* dest,
                               uint32_t count) {
    if (FileSeek(file, static_cast<int64_t>(embedded ? base : 0) + offset, 0) < 0) return 0;
    const int32_t got = FileRead(file, dest, count);
    return got > 0 ? static_cast<uint32_t>(got) : 0;
}

// The caller's thread: the strips after those queued into t, as many as it holds, their
// coded bytes read (a run of strips that follow each other in the file in one read) and
// the error state each one's Load sets recorded.
void CodedStrip::FillTask(CodedTask& t, HFILE file, int embedded, uint32_t base) {
    t.first = queued_;
    t.count = 0;
    t.onCaller = false;
    size_t rowsUsed = 0, codedUsed = 0;
    const size_t codedLimit = std::max<size_t>(2 * t.rowsCapacity, 64u << 10);
    while (queued_ < shareEnd_ && t.count < kTaskStrips) {
        const uint32_t n = queued_;
        const uint32_t count = counts_[n] & 0x7FFFFFFFu;
        const size_t want = std::min<size_t>(static_cast<size_t>(rowBytes_) * StripRows(n), capacity_);
        if (count > kMaxSharedCodedBytes) {
            if (t.count == 0) {
                t.onCaller = true;
                t.count = 1;
                ++queued_;
            }
            break;
        }
        if (t.count > 0 && (rowsUsed + want > t.rowsCapacity || codedUsed + count > codedLimit)) break;
        CodedTask::Strip& s = t.strips[t.count++];
        s.rowsAt = rowsUsed;
        s.want = want;
        s.codedAt = codedUsed;
        s.codedBytes = count;
        s.error = counts_[n] & 0x80000000u ? PIM_ERR_SHORTREAD : PIM_ERR_NONE;  // the file is shorter than said
        s.produced = 0;
        rowsUsed += want;
        codedUsed += count;
        ++queued_;
    }
    if (t.onCaller) return;
    // The coded buffer is kept for the next batch; it grows to the largest one.
    if (codedUsed > t.codedCapacity) {
        if (t.coded) HeapFree(GetProcessHeap(), 0, t.coded);
        t.coded = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), 0, static_cast<SIZE_T>(codedUsed)));
        t.codedCapacity = t.coded ? codedUsed : 0;
        if (!t.coded) {
            for (uint32_t k = 0; k < t.count; ++k) {
                if (t.strips[k].codedBytes) t.strips[k].error = PIM_ERR_MEMORY;
                t.strips[k].codedBytes = 0;
            }
            return;
        }
    }
    for (uint32_t k = 0; k < t.count;) {
        // The strips from k on that lie one after the other in the file.
        uint32_t last = k;
        while (last + 1 < t.count &&
               static_cast<uint64_t>(offsets_[t.first + last]) + t.strips[last].codedBytes == offsets_[t.first + last + 1])
            ++last;
        const size_t runStart = t.strips[k].codedAt;
        const size_t runBytes = t.strips[last].codedAt + t.strips[last].codedBytes - runStart;
        const size_t got = runBytes ? ReadCoded(file, embedded, base, offsets_[t.first + k], t.coded + runStart,
                                                static_cast<uint32_t>(runBytes))
                                    : 0;
        // A read that comes back short leaves the strips it did not reach whole short reads.
        for (; k <= last; ++k) {
            CodedTask::Strip& s = t.strips[k];
            const size_t start = s.codedAt - runStart;
            const size_t have = got > start ? std::min<size_t>(got - start, s.codedBytes) : 0;
            if (have < s.codedBytes) {
                s.error = PIM_ERR_SHORTREAD;
                s.codedBytes = static_cast<uint32_t>(have);
            }
        }
    }
}

void CodedStrip::StopSharing() {
    for (int i = 0; i < busy_; ++i) pool_->Wait(&tasks_[(head_ + i) % taskCount_].base);
    busy_ = 0;
    sharing_ = false;
}

bool CodedStrip::LoadShared(HFILE file, uint32_t n, uint32_t rows, int embedded, uint32_t base) {
    // The task whose strips have all been loaded is free again: the last one's rows were
    // taken before this Load.
    if (busy_ > 0 && headLoaded_ == tasks_[head_].count) {
        head_ = (head_ + 1) % taskCount_;
        headLoaded_ = 0;
        --busy_;
    }
    while (busy_ < taskCount_ && queued_ < shareEnd_) {
        CodedTask& t = tasks_[(head_ + busy_) % taskCount_];
        FillTask(t, file, embedded, base);
        if (!t.onCaller) pool_->Submit(&t.base);
        ++busy_;
    }
    if (busy_ == 0 || n != tasks_[head_].first + headLoaded_ || rows != StripRows(n)) {
        StopSharing();
        return false;
    }
    CodedTask& t = tasks_[head_];
    const uint32_t k = headLoaded_++;
    if (t.onCaller) return false;  // expanded here, in its turn
    if (k == 0) pool_->Wait(&t.base);
    const CodedTask::Strip& s = t.strips[k];
    if (s.error != PIM_ERR_NONE) ErrorCode = s.error;
    if (s.produced < s.want && ErrorCode == PIM_ERR_NONE) ErrorCode = PIM_ERR_SHORTREAD;
    view_ = t.rows + s.rowsAt;
    filled_ = s.want;
    return true;
}

bool CodedStrip::LoadTable(HFILE file, int embedded, uint32_t base, uint32_t end) {
    const ImageDescriptor& d = Descriptor;
    auto typed = [](uint16_t t) { return t == kTypeShort || t == kTypeLong; };
    // One or two strips keep their values in the directory itself: nothing to read.
    if (d.stripCount <= 2 || !typed(d.stripOffsetsType) || (d.hasStripByteCounts && !typed(d.stripByteCountsType)))
        return false;
    const uint32_t strips = StripsInFile(d, file, embedded, base);
    if (strips == 0) return false;
    offsets_ = static_cast<uint32_t*>(HeapAlloc(GetProcessHeap(), 0, static_cast<SIZE_T>(strips) * 8));
    if (!offsets_) return false;
    counts_ = offsets_ + strips;
    const int64_t start = embedded ? base : 0;
    auto readArray = [&](uint32_t field, uint16_t type, uint32_t* into) {
        return ReadStripArray(file, start + field, type == kTypeShort, strips, into);
    };
    if (!readArray(d.stripOffsetsField, d.stripOffsetsType, offsets_) ||
        (d.hasStripByteCounts && !readArray(d.stripByteCountsField, d.stripByteCountsType, counts_))) {
        HeapFree(GetProcessHeap(), 0, offsets_);
        offsets_ = counts_ = nullptr;
        return false;
    }
    // Each count held to the data after its offset, as GetStripByteCount holds it; a
    // strip that claims more than is there is a short read when it is expanded.
    const int64_t length = FileLength(file);
    for (uint32_t i = 0; i < strips; ++i) {
        int64_t available = length < 0 ? 0 : length - (start + offsets_[i]);
        if (embedded) available = std::min<int64_t>(available, static_cast<int64_t>(end) - offsets_[i]);
        if (available < 0) available = 0;
        if (!d.hasStripByteCounts) counts_[i] = static_cast<uint32_t>(std::min<int64_t>(available, UINT32_MAX));
        else if (counts_[i] > available) counts_[i] = static_cast<uint32_t>(available) | 0x80000000u;
    }
    tableStrips_ = strips;
    return true;
}

void CodedStrip::Load(HFILE file, uint32_t n, uint32_t rows, int embedded, uint32_t base, uint32_t end) {
    if (deferredBytes_ != SIZE_MAX) Take(nullptr, 0);  // a strip loaded and never taken is expanded all the same
    strip_ = n;
    loadedAny_ = true;
    cursor_ = 0;
    if (!rows_) {
        filled_ = std::min(static_cast<size_t>(rowBytes_) * rows, capacity_);
        return;
    }
    if (!tableTried_) {
        tableTried_ = true;
        LoadTable(file, embedded, base, end);
        // Tasks read their strips from the table; strips past it have no data to expand.
        if (!offsets_) sharing_ = false;
        shareEnd_ = std::min({shareEnd_, tableStrips_, Descriptor.stripCount});
    }
    if (sharing_ && LoadShared(file, n, rows, embedded, base)) return;
    LoadHere(file, n, rows, embedded, base, end);
}

uint32_t CodedStrip::FromWindow(HFILE file, int embedded, uint32_t base, uint32_t n, uint32_t count,
                                const uint8_t*& data, bool& noMemory) {
    const uint64_t at = offsets_[n];
    if (at >= windowAt_ && at + count <= windowAt_ + windowBytes_) {
        data = coded_ + (at - windowAt_);
        return count;
    }
    // From this strip on through the strips that follow it in the file, within kReadAhead
    // (a strip the file holds less of than its count says ends the run).
    constexpr uint64_t kReadAhead = 256u << 10;
    uint64_t span = count;
    for (uint32_t m = n + 1; m < tableStrips_ && !(counts_[m - 1] & 0x80000000u); ++m) {
        const uint32_t c = counts_[m] & 0x7FFFFFFFu;
        if (offsets_[m] != static_cast<uint64_t>(offsets_[m - 1]) + (counts_[m - 1] & 0x7FFFFFFFu) || span + c > kReadAhead)
            break;
        span += c;
    }
    windowBytes_ = 0;
    // The buffer is kept for the next strips; it grows to the largest run (or strip).
    if (span > codedBytes_) {
        if (coded_) HeapFree(GetProcessHeap(), 0, coded_);
        coded_ = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), 0, static_cast<SIZE_T>(span)));
        if (!coded_ && span > count) {
            span = count;
            coded_ = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), 0, count));
        }
        codedBytes_ = coded_ ? static_cast<size_t>(span) : 0;
        if (!coded_) {
            noMemory = true;
            return 0;
        }
    }
    windowAt_ = at;
    windowBytes_ = ReadCoded(file, embedded, base, offsets_[n], coded_, static_cast<uint32_t>(span));
    data = coded_;
    return std::min<uint32_t>(count, static_cast<uint32_t>(windowBytes_));
}

void CodedStrip::LoadHere(HFILE file, uint32_t n, uint32_t rows, int embedded, uint32_t base, uint32_t end) {
    const ImageDescriptor& d = Descriptor;
    view_ = rows_;
    size_t want = static_cast<size_t>(rowBytes_) * rows;
    if (want > capacity_) want = capacity_;
    filled_ = want;
    size_t produced = 0;
    if (n < d.stripCount && want > 0) {
        uint32_t count = 0;
        const uint8_t* data = nullptr;
        if (offsets_) {
            if (n < tableStrips_) {
                count = counts_[n] & 0x7FFFFFFFu;
                if (counts_[n] & 0x80000000u) ErrorCode = PIM_ERR_SHORTREAD;  // the file is shorter than said
            } else {
                ErrorCode = PIM_ERR_SHORTREAD;  // its array entries lie past the end of the file
            }
            if (count) {
                bool noMemory = false;
                const uint32_t got = FromWindow(file, embedded, base, n, count, data, noMemory);
                if (noMemory) {
                    ErrorCode = PIM_ERR_MEMORY;
                    count = 0;
                } else if (got < count) {
                    // Only the bytes that arrived are expanded.
                    ErrorCode = PIM_ERR_SHORTREAD;
                    count = got;
                }
            }
        } else {
            count = GetStripByteCount(d, file, n, embedded, base, end);
            if (count > codedBytes_) {
                if (coded_) HeapFree(GetProcessHeap(), 0, coded_);
                coded_ = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), 0, count));
                codedBytes_ = coded_ ? count : 0;
                windowBytes_ = 0;
            }
            if (count && !coded_) {
                ErrorCode = PIM_ERR_MEMORY;
                count = 0;
            } else if (count) {
                // What the buffer held before belongs to another strip: a short read expands
                // as zeros past what arrived.
                std::memset(coded_, 0, count);
                if (ReadStrip(d, file, n, coded_, count, embedded, base) < 0) ErrorCode = PIM_ERR_SHORTREAD;
                windowBytes_ = 0;
                data = coded_;
            }
        }
        // A one-row Deflate strip of the row loop is expanded by the Take that follows,
        // straight where the row goes.
        if (direct_ && offsets_ && rows == 1 && IsDeflate(d.compression)) {
            deferred_ = data;
            deferredBytes_ = count;
            return;
        }
        if (count)
            produced = IsDeflate(d.compression) ? InflateStrip(data, count, rows_, want)
                                                : LzwDecodeStrip(data, count, rows_, want);
    }
    Finish(rows_, produced, want);
}

void CodedStrip::Finish(uint8_t* rows, size_t produced, size_t want) {
    const ImageDescriptor& d = Descriptor;
    if (produced < want) {
        if (ErrorCode == PIM_ERR_NONE) ErrorCode = PIM_ERR_SHORTREAD;
        std::memset(rows + produced, 0, want - produced);
    }
    if (d.predictor == 2 && rowBytes_ > 0)
        UndoHorizontalDifferencing(rows, want / static_cast<size_t>(rowBytes_), static_cast<size_t>(rowBytes_), stride_,
                                   d.bitsPerSample);
}

void CodedStrip::Take(uint8_t* dest, int64_t count) {
    const size_t n = static_cast<size_t>(count);
    if (deferredBytes_ != SIZE_MAX) {
        const uint8_t* data = deferred_;
        const size_t bytes = deferredBytes_;
        deferredBytes_ = SIZE_MAX;
        if (cursor_ == 0 && n >= filled_) {
            Finish(dest, bytes ? InflateStrip(data, bytes, dest, filled_) : 0, filled_);
            if (n > filled_) std::memset(dest + filled_, 0, n - filled_);
            cursor_ += n;
            return;
        }
        Finish(rows_, bytes ? InflateStrip(data, bytes, rows_, filled_) : 0, filled_);
    }
    const size_t avail = cursor_ < filled_ ? filled_ - cursor_ : 0;
    const size_t copy = n < avail ? n : avail;
    if (copy) std::memcpy(dest, view_ + cursor_, copy);
    if (copy < n) std::memset(dest + copy, 0, n - copy);
    cursor_ += n;
}
