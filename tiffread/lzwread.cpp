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

#include "codecs/lzw_codes.h"
#include "frame/state.h"
#include "tiffread/deflate.h"
#include "tiffread/parser.h"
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

void UndoHorizontalDifferencing(uint8_t* rows, size_t count, size_t rowBytes, int stride, int bits) {
    const size_t s = static_cast<size_t>(stride);
    for (size_t r = 0; r < count; ++r, rows += rowBytes) {
        if (bits == 8) {
            if (s == 3 && rowBytes >= 3) {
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
        if (MotorolaOrder) {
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

CodedStrip::~CodedStrip() { Release(); }

void CodedStrip::Release() {
    if (rows_) HeapFree(GetProcessHeap(), 0, rows_);
    if (coded_) HeapFree(GetProcessHeap(), 0, coded_);
    if (offsets_) HeapFree(GetProcessHeap(), 0, offsets_);
    rows_ = coded_ = nullptr;
    offsets_ = counts_ = nullptr;
    codedBytes_ = 0;
    tableStrips_ = 0;
    tableTried_ = false;
    capacity_ = filled_ = cursor_ = 0;
    loadedAny_ = false;
}

bool CodedStrip::Prepare(int64_t rowBytes, uint32_t rows, int stride) {
    Release();
    rowBytes_ = rowBytes;
    stride_ = stride;
    const int64_t bytes = rowBytes * static_cast<int64_t>(rows);
    if (rowBytes < 0 || bytes > 0x7FFFFFFF - static_cast<int64_t>(kSlack)) return false;
    capacity_ = static_cast<size_t>(bytes);
    rows_ = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), 0, static_cast<SIZE_T>(capacity_ + kSlack)));
    return rows_ != nullptr;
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
    // Reads one array into `into` (strips entries of its type), in the file's byte order.
    auto readArray = [&](uint32_t field, uint16_t type, uint32_t* into) {
        const uint32_t size = type == kTypeShort ? 2 : 4;
        auto* raw = reinterpret_cast<uint8_t*>(into);  // 4 bytes an entry: room for either type
        if (FileSeek(file, start + field, 0) < 0 ||
            FileRead(file, raw, strips * size) != static_cast<int32_t>(strips * size))
            return false;
        if (size == 2)
            for (uint32_t i = strips; i-- > 0;) into[i] = TiffGet16(raw + 2 * i);
        else
            for (uint32_t i = 0; i < strips; ++i) into[i] = TiffGet32(raw + 4 * i);
        return true;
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
    const ImageDescriptor& d = Descriptor;
    strip_ = n;
    loadedAny_ = true;
    cursor_ = 0;
    size_t want = static_cast<size_t>(rowBytes_) * rows;
    if (want > capacity_) want = capacity_;
    filled_ = want;
    if (!rows_) return;
    size_t produced = 0;
    if (!tableTried_) {
        tableTried_ = true;
        LoadTable(file, embedded, base, end);
    }
    if (n < d.stripCount && want > 0) {
        uint32_t count;
        bool placed = false;
        if (offsets_) {
            if (n < tableStrips_) {
                count = counts_[n] & 0x7FFFFFFFu;
                if (counts_[n] & 0x80000000u) ErrorCode = PIM_ERR_SHORTREAD;  // the file is shorter than said
                placed = FileSeek(file, static_cast<int64_t>(embedded ? base : 0) + offsets_[n], 0) >= 0;
            } else {
                count = 0;  // its array entries lie past the end of the file
                ErrorCode = PIM_ERR_SHORTREAD;
            }
        } else {
            count = GetStripByteCount(d, file, n, embedded, base, end);
        }
        // The coded buffer is kept for the next strip; it grows to the largest one.
        if (count > codedBytes_) {
            if (coded_) HeapFree(GetProcessHeap(), 0, coded_);
            coded_ = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), 0, count));
            codedBytes_ = coded_ ? count : 0;
        }
        if (count && !coded_) {
            ErrorCode = PIM_ERR_MEMORY;
        } else if (count) {
            const bool whole = placed ? FileRead(file, coded_, count) == static_cast<int32_t>(count)
                                      : ReadStrip(d, file, n, coded_, count, embedded, base) >= 0;
            if (!whole) ErrorCode = PIM_ERR_SHORTREAD;
            produced = IsDeflate(d.compression) ? InflateStrip(coded_, count, rows_, want)
                                                : LzwDecodeStrip(coded_, count, rows_, want);
        }
    }
    if (produced < want) {
        if (ErrorCode == PIM_ERR_NONE) ErrorCode = PIM_ERR_SHORTREAD;
        std::memset(rows_ + produced, 0, want - produced);
    }
    if (d.predictor == 2 && rowBytes_ > 0)
        UndoHorizontalDifferencing(rows_, want / static_cast<size_t>(rowBytes_), static_cast<size_t>(rowBytes_), stride_,
                                   d.bitsPerSample);
}

void CodedStrip::Take(uint8_t* dest, int64_t count) {
    const size_t n = static_cast<size_t>(count);
    const size_t avail = cursor_ < filled_ ? filled_ - cursor_ : 0;
    const size_t copy = n < avail ? n : avail;
    if (copy) std::memcpy(dest, rows_ + cursor_, copy);
    if (copy < n) std::memset(dest + copy, 0, n - copy);
    cursor_ += n;
}
