#include "tiffread/strips.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && !defined(_WIN32)
// 32-byte moves where the processor has them (not in the 32-bit DLL, whose stack the
// compiler does not align for them).
#define PIM_PACKBITS_AVX2 1
#include <immintrin.h>
#endif

#include "frame/state.h"
#include "tiffread/parser.h"

StripBufferSlot StripBuffer = {nullptr, nullptr, 0};

namespace {

// The data starts at base inside a larger file, else at byte 0.
int64_t DataStart(int embedded, uint32_t base) { return embedded ? base : 0; }

// Entry n of a strip array (StripOffsets or StripByteCounts) whose directory entry has
// value field `field` and type `type`. One strip: the field is the value. Two SHORTs:
// both sit in the field, the first in its first two bytes. Otherwise the field is the
// array's offset; SHORT entries are 2 bytes, anything else is taken as 4-byte LONGs.
uint32_t StripArrayEntry(const ImageDescriptor& d, HFILE file, uint32_t field, uint16_t type, uint32_t n,
                         int embedded, uint32_t base) {
    if (d.stripCount == 1) return field;
    const bool shorts = type == kTypeShort;
    if (shorts && d.stripCount == 2) {
        // The field was read as one number in the file's byte order; its first two bytes
        // are the low half in an Intel file and the high half in a Motorola file.
        const bool firstHalfHigh = MotorolaOrder != 0;
        const uint32_t shift = (n == 0) == firstHalfHigh ? 16 : 0;
        return (field >> shift) & 0xFFFF;
    }
    const uint32_t size = shorts ? 2 : 4;
    uint8_t bytes[4] = {0, 0, 0, 0};
    const int64_t at = DataStart(embedded, base) + field + static_cast<int64_t>(size) * n;
    if (FileSeek(file, at, 0) < 0 || FileRead(file, bytes, size) != static_cast<int32_t>(size)) {
        ErrorCode = PIM_ERR_SHORTREAD;
        std::memset(bytes, 0, sizeof bytes);
    }
    return shorts ? TiffGet16(bytes) : TiffGet32(bytes);
}

// Entries of a strip array (field, type) that lie wholly inside `dataBytes` bytes of data.
uint32_t EntriesInData(const ImageDescriptor& d, uint32_t field, uint16_t type, int64_t dataBytes) {
    const bool shorts = type == kTypeShort;
    if (d.stripCount == 1 || (shorts && d.stripCount == 2)) return d.stripCount;  // in the field itself
    const int64_t room = dataBytes - field;
    if (room <= 0) return 0;
    return static_cast<uint32_t>(std::min<int64_t>(d.stripCount, room / (shorts ? 2 : 4)));
}

}  // namespace

uint32_t StripsInFile(const ImageDescriptor& d, HFILE file, int embedded, uint32_t base) {
    const int64_t length = FileLength(file);
    const int64_t dataBytes = length < 0 ? 0 : length - DataStart(embedded, base);
    uint32_t strips = EntriesInData(d, d.stripOffsetsField, d.stripOffsetsType, dataBytes);
    if (d.hasStripByteCounts)
        strips = std::min(strips, EntriesInData(d, d.stripByteCountsField, d.stripByteCountsType, dataBytes));
    return strips;
}

uint32_t GetStripOffset(const ImageDescriptor& d, HFILE file, uint32_t n, int embedded, uint32_t base) {
    const uint32_t offset = StripArrayEntry(d, file, d.stripOffsetsField, d.stripOffsetsType, n, embedded, base);
    // A file that cannot be positioned at its strip reads none of it.
    if (FileSeek(file, DataStart(embedded, base) + offset, 0) < 0) ErrorCode = PIM_ERR_SHORTREAD;
    return offset;
}

uint32_t GetStripByteCount(const ImageDescriptor& d, HFILE file, uint32_t n, int embedded, uint32_t base,
                           uint32_t end) {
    const uint32_t offset = GetStripOffset(d, file, n, embedded, base);
    // Bytes of data after the strip's offset: up to the end of the file, and for an
    // embedded TIFF no further than its extent either. An unknown file length backs nothing.
    const int64_t length = FileLength(file);
    int64_t available = length < 0 ? 0 : length - (DataStart(embedded, base) + offset);
    if (embedded) available = std::min<int64_t>(available, static_cast<int64_t>(end) - offset);
    if (available < 0) {
        // The strip starts beyond the data: none of it can be read.
        ErrorCode = PIM_ERR_SHORTREAD;
        available = 0;
    }
    if (!d.hasStripByteCounts) return static_cast<uint32_t>(std::min<int64_t>(available, UINT32_MAX));

    const uint32_t stored =
        StripArrayEntry(d, file, d.stripByteCountsField, d.stripByteCountsType, n, embedded, base);
    if (stored <= available) return stored;
    ErrorCode = PIM_ERR_SHORTREAD;  // the file is shorter than its directory says
    return static_cast<uint32_t>(available);
}

void FreeStripBuffer() {
    if (StripBuffer.address) GlobalUnlock(StripBuffer.handle);
    if (StripBuffer.handle) GlobalFree(StripBuffer.handle);
    StripBuffer.handle = nullptr;
    StripBuffer.address = nullptr;
}

int64_t AllocStripBuffer(HFILE file, uint32_t n, int embedded, uint32_t base, uint32_t end) {
    FreeStripBuffer();
    const uint32_t count = GetStripByteCount(Descriptor, file, n, embedded, base, end);
    StripBuffer.bytes = count;
    if (count == 0) return -1;
    StripBuffer.handle = GlobalAlloc(GMEM_MOVEABLE, count);
    if (!StripBuffer.handle) return -1;
    StripBuffer.address = static_cast<uint8_t*>(GlobalLock(StripBuffer.handle));
    if (!StripBuffer.address) {
        FreeStripBuffer();
        return -1;
    }
    return count;
}

int64_t ReadStrip(const ImageDescriptor& d, HFILE file, uint32_t n, uint8_t* buffer, uint32_t count,
                  int embedded, uint32_t base) {
    const uint32_t offset = GetStripOffset(d, file, n, embedded, base);
    if (FileSeek(file, DataStart(embedded, base) + offset, 0) < 0) return -1;
    return ReadInPieces(file, buffer, count) == count ? count : -1;
}

int64_t ReadInPieces(HFILE file, uint8_t* buffer, uint32_t count) {
    constexpr uint32_t kPiece = 10000;
    for (uint32_t done = 0; done < count;) {
        const uint32_t piece = std::min(kPiece, count - done);
        if (FileRead(file, buffer + done, piece) != static_cast<int32_t>(piece)) return -1;
        done += piece;
    }
    return count;
}

namespace {

// A read-ahead window over the file for one PackBits row. Reads are sized to what the
// row can still need, so little is read past the row; Finish() gives back the unused
// tail by seeking the file back over it.
class PackBitsSource {
public:
    explicit PackBitsSource(HFILE file) : file_(file) {}

    // The next byte, or -1 when the file has ended. `need` is the output still wanted,
    // which sizes a refill.
    int Next(uint32_t need) {
        if (pos_ == len_ && !Refill(need)) return -1;
        return buffer_[pos_++];
    }

    // Copies k bytes of a literal run to out; `need` (at least k) as for Next. false when
    // the file ended first (the bytes that did arrive are in out).
    bool Copy(uint8_t* out, uint32_t k, uint32_t need) {
        while (k > 0) {
            if (pos_ == len_ && !Refill(need)) return false;
            const uint32_t take = std::min(k, len_ - pos_);
            std::memcpy(out, buffer_ + pos_, take);
            pos_ += take;
            out += take;
            k -= take;
            need -= take;
        }
        return true;
    }

    // Sets the file back to just after the last byte used. false: the file could not be
    // set back, so the next row would start at the wrong byte.
    bool Finish() {
        const bool back = pos_ == len_ || FileSeek(file_, -static_cast<int64_t>(len_ - pos_), 1) >= 0;
        pos_ = len_ = 0;
        return back;
    }

private:
    static constexpr uint32_t kWindow = 16384;

    // The coded bytes of `need` output bytes are at most need plus one control byte per
    // 128 when the data is coded at all sensibly; that much (and a little) is read.
    bool Refill(uint32_t need) {
        const uint64_t guess = static_cast<uint64_t>(need) + need / 128 + 2;
        const uint32_t ask = static_cast<uint32_t>(std::min<uint64_t>(guess, kWindow));
        const int32_t got = FileRead(file_, buffer_, ask);
        pos_ = 0;
        len_ = got > 0 ? static_cast<uint32_t>(got) : 0;
        return len_ > 0;
    }

    HFILE file_;
    uint32_t pos_ = 0;
    uint32_t len_ = 0;
    uint8_t buffer_[kWindow];
};

}  // namespace

int UnpackBitsRow(HFILE file, uint8_t* destination, uint32_t count) {
    PackBitsSource source(file);
    uint32_t produced = 0;
    int ok = 1;
    while (produced < count) {
        const uint32_t wanted = count - produced;
        const int control = source.Next(wanted);
        if (control < 0) {
            ok = 0;
            break;
        }
        const int n = static_cast<int8_t>(control);
        if (n == -128) continue;  // no operation
        if (n >= 0) {
            const uint32_t k = std::min<uint32_t>(static_cast<uint32_t>(n) + 1, wanted);
            if (!source.Copy(destination + produced, k, wanted)) {
                ok = 0;
                break;
            }
            produced += k;
        } else {
            const uint32_t k = std::min<uint32_t>(static_cast<uint32_t>(1 - n), wanted);
            const int value = source.Next(wanted);
            if (value < 0) {
                ok = 0;
                break;
            }
            std::memset(destination + produced, value, k);
            produced += k;
        }
    }
    if (!source.Finish()) ok = 0;
    return ok;
}

namespace {

// Exact small copies and fills: every byte of [d, d + k) is written and none around it
// (a row cut short must leave the rest of its slot as the host had it), without the
// start-up cost a string instruction pays on every one of the short segments that a
// photograph's PackBits holds.
inline void Copy16(uint8_t* d, const uint8_t* s) {
#if defined(__SSE2__)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
#else
    std::memcpy(d, s, 16);
#endif
}

inline void CopySegment(uint8_t* d, const uint8_t* s, uint32_t k) {
    if (k >= 16) {
        // Whole 16-byte pieces, then one piece that ends exactly at k (it overlaps the last).
        for (uint32_t j = 0; j + 16 <= k; j += 16) Copy16(d + j, s + j);
        if (k & 15) Copy16(d + k - 16, s + k - 16);
    } else if (k >= 8) {
        uint64_t a, b;
        std::memcpy(&a, s, 8);
        std::memcpy(&b, s + k - 8, 8);
        std::memcpy(d, &a, 8);
        std::memcpy(d + k - 8, &b, 8);
    } else if (k >= 4) {
        uint32_t a, b;
        std::memcpy(&a, s, 4);
        std::memcpy(&b, s + k - 4, 4);
        std::memcpy(d, &a, 4);
        std::memcpy(d + k - 4, &b, 4);
    } else {
        for (uint32_t j = 0; j < k; ++j) d[j] = s[j];
    }
}

inline void FillSegment(uint8_t* d, uint8_t value, uint32_t k) {
    if (k >= 16) {
#if defined(__SSE2__)
        const __m128i v = _mm_set1_epi8(static_cast<char>(value));
        for (uint32_t j = 0; j + 16 <= k; j += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(d + j), v);
        if (k & 15) _mm_storeu_si128(reinterpret_cast<__m128i*>(d + k - 16), v);
#else
        std::memset(d, value, k);
#endif
    } else if (k >= 8) {
        const uint64_t v = 0x0101010101010101ull * value;
        std::memcpy(d, &v, 8);
        std::memcpy(d + k - 8, &v, 8);
    } else {
        for (uint32_t j = 0; j < k; ++j) d[j] = value;
    }
}

}  // namespace

#if defined(__SSE2__)
namespace {

// Where the row has 128 bytes to go and the source 129 more, every segment is moved as
// the most it can be (128 bytes): what the decoding costs in a photograph is the
// processor guessing each segment's length wrong, not the bytes. The bytes past a
// segment's end are written over by the segments after it, and where the data ends
// before the row does they are left in the part the caller was told not to use. Returns
// the bytes of src used; out is moved on.
uint32_t ExpandBlocks(const uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t count, uint32_t& out) {
    uint32_t i = 0;
    while (out + 128 <= count && i + 129 <= srcLen) {
        const int n = static_cast<int8_t>(src[i]);
        uint8_t* d = dst + out;
        if (n >= 0) {
            const uint8_t* from = src + i + 1;
            for (int m = 0; m < 128; m += 16)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + m),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + m)));
            i += static_cast<uint32_t>(n) + 2;
            out += static_cast<uint32_t>(n) + 1;
        } else if (n != -128) {
            const __m128i v = _mm_set1_epi8(static_cast<char>(src[i + 1]));
            for (int m = 0; m < 128; m += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(d + m), v);
            i += 2;
            out += static_cast<uint32_t>(1 - n);
        } else {
            ++i;  // no operation
        }
    }
    return i;
}

#ifdef PIM_PACKBITS_AVX2
// The same in 32-byte pieces: half the stores, which is what the loop waits on.
__attribute__((target("avx2"))) uint32_t ExpandBlocksAvx2(const uint8_t* src, uint32_t srcLen, uint8_t* dst,
                                                          uint32_t count, uint32_t& out) {
    uint32_t i = 0;
    while (out + 128 <= count && i + 129 <= srcLen) {
        const int n = static_cast<int8_t>(src[i]);
        auto* d = reinterpret_cast<__m256i*>(dst + out);
        if (n >= 0) {
            const auto* from = reinterpret_cast<const __m256i*>(src + i + 1);
            const __m256i a = _mm256_loadu_si256(from), b = _mm256_loadu_si256(from + 1);
            const __m256i c = _mm256_loadu_si256(from + 2), e = _mm256_loadu_si256(from + 3);
            _mm256_storeu_si256(d, a);
            _mm256_storeu_si256(d + 1, b);
            _mm256_storeu_si256(d + 2, c);
            _mm256_storeu_si256(d + 3, e);
            i += static_cast<uint32_t>(n) + 2;
            out += static_cast<uint32_t>(n) + 1;
        } else if (n != -128) {
            const __m256i v = _mm256_set1_epi8(static_cast<char>(src[i + 1]));
            _mm256_storeu_si256(d, v);
            _mm256_storeu_si256(d + 1, v);
            _mm256_storeu_si256(d + 2, v);
            _mm256_storeu_si256(d + 3, v);
            i += 2;
            out += static_cast<uint32_t>(1 - n);
        } else {
            ++i;
        }
    }
    return i;
}

bool HasAvx2() {
    __builtin_cpu_init();  // static initialisers may run before the compiler's own
    return __builtin_cpu_supports("avx2");
}
const bool kHasAvx2 = HasAvx2();
#endif

}  // namespace
#endif

uint32_t ExpandWholeSegments(const uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t count, uint32_t& produced,
                             bool scratch) {
    uint32_t i = 0;
    uint32_t out = produced;
#if defined(__SSE2__)
    if (scratch) {
#ifdef PIM_PACKBITS_AVX2
        i = kHasAvx2 ? ExpandBlocksAvx2(src, srcLen, dst, count, out) : ExpandBlocks(src, srcLen, dst, count, out);
#else
        i = ExpandBlocks(src, srcLen, dst, count, out);
#endif
    }
#endif
    while (out < count && i < srcLen) {
        const int n = static_cast<int8_t>(src[i]);
        const uint32_t wanted = count - out;
        if (n >= 0) {
            const uint32_t k = std::min<uint32_t>(static_cast<uint32_t>(n) + 1, wanted);
            if (srcLen - i - 1 < k) break;
            CopySegment(dst + out, src + i + 1, k);
            i += 1 + k;
            out += k;
        } else if (n != -128) {
            if (srcLen - i < 2) break;
            const uint32_t k = std::min<uint32_t>(static_cast<uint32_t>(1 - n), wanted);
            FillSegment(dst + out, src[i + 1], k);
            i += 2;
            out += k;
        } else {
            ++i;  // no operation
        }
    }
    produced = out;
    return i;
}

bool ExpandPackBitsRow(const uint8_t* src, uint32_t srcLen, uint32_t& pos, uint8_t* dst, uint32_t count,
                       uint32_t& produced, bool scratch) {
    produced = 0;
    pos += ExpandWholeSegments(src + pos, srcLen - pos, dst, count, produced, scratch);
    if (produced == count) return true;
    // The data ends inside a segment (or before the row's next one): a literal gives the
    // bytes that are there, a repeat without its byte gives nothing.
    if (pos < srcLen) {
        const int n = static_cast<int8_t>(src[pos++]);
        if (n >= 0) {
            const uint32_t k = srcLen - pos;  // fewer than the run holds, or it would have fitted
            CopySegment(dst + produced, src + pos, k);
            produced += k;
            pos = srcLen;
        }
    }
    return false;
}

int UnpackBitsRow(FileReader& reader, uint8_t* destination, uint32_t count, uint32_t* made, bool scratch) {
    uint32_t produced = 0;
    int whole = 1;
    while (produced < count) {
        uint32_t available = 0;
        const uint8_t* p = reader.Window(available);
        if (available == 0) {
            whole = 0;
            break;
        }
        // Whole segments inside the window, copied or filled at once.
        const uint32_t i = ExpandWholeSegments(p, available, destination, count, produced, scratch);
        reader.Skip(i);
        if (produced == count || i == available) continue;
        // A segment that straddles the end of the window: its control byte, then its data.
        const int n = static_cast<int8_t>(p[i]);
        const uint32_t wanted = count - produced;
        reader.Skip(1);
        if (n >= 0) {
            const uint32_t k = std::min<uint32_t>(static_cast<uint32_t>(n) + 1, wanted);
            const uint32_t got = reader.Read(destination + produced, k);
            produced += got;
            if (got != k) {
                whole = 0;
                break;
            }
        } else {
            uint8_t value;
            if (reader.Read(&value, 1) != 1) {
                whole = 0;
                break;
            }
            const uint32_t k = std::min<uint32_t>(static_cast<uint32_t>(1 - n), wanted);
            std::memset(destination + produced, value, k);
            produced += k;
        }
    }
    if (made) *made = produced;
    return whole;
}

bool ReadStripArray(HFILE file, int64_t at, bool shorts, uint32_t entries, uint32_t* into) {
    const uint32_t size = shorts ? 2 : 4;
    auto* raw = reinterpret_cast<uint8_t*>(into);
    if (FileSeek(file, at, 0) < 0 || FileRead(file, raw, entries * size) != static_cast<int32_t>(entries * size))
        return false;
    // SHORTs are widened from the last, so no entry is overwritten before it is read.
    if (shorts)
        for (uint32_t i = entries; i-- > 0;) into[i] = TiffGet16(raw + 2 * i);
    else
        for (uint32_t i = 0; i < entries; ++i) into[i] = TiffGet32(raw + 4 * i);
    return true;
}

StripOffsetTable::~StripOffsetTable() {
    if (offsets_) HeapFree(GetProcessHeap(), 0, offsets_);
    if (counts_) HeapFree(GetProcessHeap(), 0, counts_);
}

bool StripOffsetTable::LoadCounts(const ImageDescriptor& d, HFILE file, int embedded, uint32_t base, uint32_t end) {
    if (!offsets_) return false;
    const int64_t length = FileLength(file);
    const int64_t start = DataStart(embedded, base);
    const int64_t dataBytes = length < 0 ? 0 : length - start;
    uint32_t strips = strips_;
    if (d.hasStripByteCounts)
        strips = std::min(strips, EntriesInData(d, d.stripByteCountsField, d.stripByteCountsType, dataBytes));
    if (strips == 0) return false;
    counts_ = static_cast<uint32_t*>(HeapAlloc(GetProcessHeap(), 0, static_cast<SIZE_T>(strips) * 4));
    if (!counts_) return false;
    const bool shorts = d.stripByteCountsType == kTypeShort;
    if (!d.hasStripByteCounts) {
        for (uint32_t n = 0; n < strips; ++n) counts_[n] = 0;
    } else if (d.stripCount == 1 || (shorts && d.stripCount == 2)) {
        for (uint32_t n = 0; n < strips; ++n)
            counts_[n] = StripArrayEntry(d, file, d.stripByteCountsField, d.stripByteCountsType, n, embedded, base);
    } else {
        if (!ReadStripArray(file, start + d.stripByteCountsField, shorts, strips, counts_)) {
            HeapFree(GetProcessHeap(), 0, counts_);
            counts_ = nullptr;
            return false;
        }
    }
    // Held to the data after each offset; a strip starting beyond the data has none.
    for (uint32_t n = 0; n < strips; ++n) {
        int64_t available = length < 0 ? 0 : length - (start + offsets_[n]);
        if (embedded) available = std::min<int64_t>(available, static_cast<int64_t>(end) - offsets_[n]);
        bool cut = false;
        if (available < 0) {
            cut = true;
            available = 0;
        }
        // Counts above 2^31 - 1 never fit a strip buffer; they are held to that and cut.
        available = std::min<int64_t>(available, 0x7FFFFFFF);
        uint32_t count = counts_[n];
        if (!d.hasStripByteCounts) {
            count = static_cast<uint32_t>(available);
        } else if (count > available) {
            count = static_cast<uint32_t>(available);
            cut = true;
        }
        counts_[n] = count | (cut ? 0x80000000u : 0);
    }
    countStrips_ = strips;
    return true;
}

bool StripOffsetTable::Load(const ImageDescriptor& d, HFILE file, int embedded, uint32_t base, uint32_t needed) {
    const int64_t length = FileLength(file);
    const int64_t dataBytes = length < 0 ? 0 : length - DataStart(embedded, base);
    const uint32_t strips =
        std::min(needed, EntriesInData(d, d.stripOffsetsField, d.stripOffsetsType, dataBytes));
    // A table past 2^28 entries (a file of more than half a gigabyte of offsets) is not
    // read in one call; such a file locates its strips one by one.
    if (strips == 0 || strips > (1u << 28)) return false;
    offsets_ = static_cast<uint32_t*>(HeapAlloc(GetProcessHeap(), 0, static_cast<SIZE_T>(strips) * 4));
    if (!offsets_) return false;
    const bool shorts = d.stripOffsetsType == kTypeShort;
    if (d.stripCount == 1 || (shorts && d.stripCount == 2)) {
        // The values sit in the directory entry itself.
        for (uint32_t n = 0; n < strips; ++n)
            offsets_[n] = StripArrayEntry(d, file, d.stripOffsetsField, d.stripOffsetsType, n, embedded, base);
    } else {
        if (!ReadStripArray(file, DataStart(embedded, base) + d.stripOffsetsField, shorts, strips, offsets_)) {
            HeapFree(GetProcessHeap(), 0, offsets_);
            offsets_ = nullptr;
            return false;
        }
    }
    strips_ = strips;
    return true;
}
