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
constexpr size_t kSlack = 16;  // the chunked copies may write this far past a string

// Codes most significant bit first (the standard stream).
struct MsbFirst {
    const uint8_t* p;
    const uint8_t* end;
    uint64_t acc = 0;
    uint32_t bits = 0;

    bool Get(uint32_t width, uint32_t& code) {
        if (bits < width) {
            while (bits <= 56 && p < end) {
                acc = acc << 8 | *p++;
                bits += 8;
            }
            if (bits < width) return false;
        }
        bits -= width;
        code = static_cast<uint32_t>(acc >> bits) & ((1u << width) - 1);
        return true;
    }
};

// Codes least significant bit first (the old-style stream).
struct LsbFirst {
    const uint8_t* p;
    const uint8_t* end;
    uint64_t acc = 0;
    uint32_t bits = 0;

    bool Get(uint32_t width, uint32_t& code) {
        if (bits < width) {
            while (bits <= 56 && p < end) {
                acc |= static_cast<uint64_t>(*p++) << bits;
                bits += 8;
            }
            if (bits < width) return false;
        }
        code = static_cast<uint32_t>(acc) & ((1u << width) - 1);
        acc >>= width;
        bits -= width;
        return true;
    }
};

// Copies n bytes from src to dst, where src + n <= dst, eight at a time: the bytes read
// past src + n and written past dst + n are neither needed nor outside the slack. A string
// that lies fewer than eight bytes back (a short string repeated at once) would make the
// eight-byte copies overlap: those go byte by byte.
inline void CopyBack(uint8_t* dst, const uint8_t* src, size_t n) {
    if (static_cast<size_t>(dst - src) < 8) {
        for (size_t k = 0; k < n; ++k) dst[k] = src[k];
        return;
    }
    for (size_t k = 0; k < n; k += 8) std::memcpy(dst + k, src + k, 8);
}

struct Entry {
    uint32_t offset;  // where the string's bytes lie in the output
    uint32_t length;
};

// The standard stream widens its codes one code early (when the next code to assign is
// 2^width - 1), the old-style one when it is 2^width.
template <class Bits, uint32_t kEarly>
size_t Decode(Bits bits, uint8_t* out, size_t outBytes) {
    Entry table[kTableSize];
    size_t pos = 0;
    uint32_t width = kLzwMinWidth;
    uint32_t widenAt = (1u << width) - kEarly;
    uint32_t next = kLzwFirstCode;
    size_t prevOff = 0, prevLen = 0;  // the last string written; length 0 after a Clear
    uint32_t code;
    while (pos < outBytes && bits.Get(width, code)) {
        if (code == kLzwClear) {
            width = kLzwMinWidth;
            widenAt = (1u << width) - kEarly;
            next = kLzwFirstCode;
            prevLen = 0;
            continue;
        }
        if (code == kLzwEndOfInformation) break;
        const size_t room = outBytes - pos;
        size_t len;
        if (code < kLzwClear) {
            out[pos] = static_cast<uint8_t>(code);
            len = 1;
        } else if (prevLen == 0) {
            break;  // a string code before any string: no table yet
        } else if (code < next) {
            const Entry e = table[code];
            len = e.length;
            if (len > room) {
                std::memcpy(out + pos, out + e.offset, room);
                pos = outBytes;
                break;
            }
            CopyBack(out + pos, out + e.offset, len);
        } else if (code == next) {
            // The string being defined: the previous one and its own first byte.
            len = prevLen + 1;
            if (len > room) {
                std::memcpy(out + pos, out + prevOff, room);
                pos = outBytes;
                break;
            }
            CopyBack(out + pos, out + prevOff, prevLen);
            out[pos + prevLen] = out[prevOff];
        } else {
            break;  // a code the table does not hold yet
        }
        if (prevLen != 0 && next < kTableSize) {
            table[next] = {static_cast<uint32_t>(prevOff), static_cast<uint32_t>(prevLen + 1)};
            if (++next == widenAt && width < kLzwMaxWidth) widenAt = (1u << ++width) - kEarly;
        }
        prevOff = pos;
        prevLen = len;
        pos += len;
    }
    return pos;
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
