#include "tiffread/convert.h"

#include <array>
#include <bit>
#include <cstring>

#include "frame/state.h"
#include "tiffread/swap24simd.h"

int64_t RowBytesFor(int32_t width, int32_t bitsPerPixel) {
    if (width <= 0 || bitsPerPixel <= 0) return 0;
    const int64_t w = width;
    if (bitsPerPixel == 24) return 3 * w;
    if (bitsPerPixel == 8) return w;
    return (bitsPerPixel * w + 7) / 8;  // below 2^62: both factors are under 2^31
}

void InvertBytes(uint8_t* row, int64_t n) {
    if (n <= 0) return;
    const size_t count = static_cast<size_t>(n);
    size_t i = 0;
    // Whole 64-bit words first; memcpy keeps unaligned rows legal and compiles to plain moves.
    for (; i + 8 <= count; i += 8) {
        uint64_t word;
        std::memcpy(&word, row + i, 8);
        word = ~word;
        std::memcpy(row + i, &word, 8);
    }
    for (; i < count; ++i) row[i] = static_cast<uint8_t>(~row[i]);
}

#ifdef PIM_SWAP24_SSSE3
namespace {

// Sixteen pixels at a time. Returns the pixels done.
__attribute__((target("ssse3"))) size_t SwapRedBlue24Vector(uint8_t* row, size_t count) {
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        auto* p = reinterpret_cast<__m128i*>(row + 3 * i);
        __m128i x, y, z;
        SwapSixteenPixels(_mm_loadu_si128(p), _mm_loadu_si128(p + 1), _mm_loadu_si128(p + 2), x, y, z);
        _mm_storeu_si128(p, x);
        _mm_storeu_si128(p + 1, y);
        _mm_storeu_si128(p + 2, z);
    }
    return i;
}

bool HasSsse3() {
    __builtin_cpu_init();  // static initialisers may run before the compiler's own
    return __builtin_cpu_supports("ssse3");
}

}  // namespace

const bool kProcessorHasSsse3 = HasSsse3();
#endif

void SwapRedBlue24(uint8_t* row, size_t count) {
    size_t i = 0;
#ifdef PIM_SWAP24_SSSE3
    // The byte-wise and word-wise swaps cost more than reading the row from the file.
    if (kProcessorHasSsse3) i = SwapRedBlue24Vector(row, count);
#endif
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Four pixels (three words) at a time: the byte-wise loop costs as much as the
    // kernel's copy of the row when a large image is written.
    for (; i + 4 <= count; i += 4) {
        uint8_t* p = row + 3 * i;
        uint32_t w0, w1, w2;  // B0 G0 R0 B1 | G1 R1 B2 G2 | R2 B3 G3 R3
        std::memcpy(&w0, p, 4);
        std::memcpy(&w1, p + 4, 4);
        std::memcpy(&w2, p + 8, 4);
        const uint32_t o0 = (w0 >> 16 & 0xFF) | (w0 & 0xFF00) | (w0 & 0xFF) << 16 | (w1 >> 8 & 0xFF) << 24;
        const uint32_t o1 = (w1 & 0xFF) | (w0 >> 24) << 8 | (w2 & 0xFF) << 16 | (w1 & 0xFF000000);
        const uint32_t o2 = (w1 >> 16 & 0xFF) | (w2 >> 24) << 8 | (w2 & 0xFF0000) | (w2 >> 8 & 0xFF) << 24;
        std::memcpy(p, &o0, 4);
        std::memcpy(p + 4, &o1, 4);
        std::memcpy(p + 8, &o2, 4);
    }
#endif
    for (; i < count; ++i) {
        uint8_t* p = row + 3 * i;
        const uint8_t r = p[0];
        p[0] = p[2];
        p[2] = r;
    }
}

void SwapRedBlue48(uint8_t* row, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        uint8_t* p = row + 6 * i;
        const uint8_t r0 = p[0], r1 = p[1];
        p[0] = p[4];
        p[1] = p[5];
        p[4] = r0;
        p[5] = r1;
    }
}

namespace {

inline uint64_t LoadWord(const uint8_t* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}
inline void StoreWord(uint8_t* p, uint64_t w) { std::memcpy(p, &w, 8); }

}  // namespace

void SwapBytes16(uint8_t* row, size_t count) {
    // Four samples per 64-bit word: the two bytes of every 16-bit lane trade places, which
    // is the same exchange in either byte order of the machine.
    constexpr uint64_t kLow = 0x00FF00FF00FF00FFull;
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const uint64_t w = LoadWord(row + 2 * i);
        StoreWord(row + 2 * i, ((w & kLow) << 8) | ((w >> 8) & kLow));
    }
    for (; i < count; ++i) {
        uint8_t* p = row + 2 * i;
        const uint8_t a = p[0];
        p[0] = p[1];
        p[1] = a;
    }
}

void SwapBytes48(uint8_t* row, size_t count) {
    // Three 16-bit samples per pixel, nothing else: the same swap over 3 × count samples.
    SwapBytes16(row, 3 * count);
}

int SwapRedBlue32(int64_t count, uint8_t* row) {
    if (!row || count <= 0) return 0;
    const size_t n = static_cast<size_t>(count);
    size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // Two pixels per word: bytes 0 and 2 of each are bits 0-7 and 16-23 of its half.
        constexpr uint64_t kKeep = 0xFF00FF00FF00FF00ull, kByte0 = 0x000000FF000000FFull;
        for (; i + 2 <= n; i += 2) {
            const uint64_t w = LoadWord(row + 4 * i);
            StoreWord(row + 4 * i, (w & kKeep) | ((w >> 16) & kByte0) | ((w & kByte0) << 16));
        }
    }
    for (; i < n; ++i) {
        uint8_t* p = row + 4 * i;
        const uint8_t r = p[0];
        p[0] = p[2];
        p[2] = r;
    }
    return 1;
}

int InvertAlpha32(int64_t count, uint8_t* row) {
    if (!row || count <= 0) return 0;
    const size_t n = static_cast<size_t>(count);
    // Byte 3 of two pixels per word; the mask is laid out in memory order, so this holds
    // in either byte order of the machine.
    constexpr uint8_t kAlphaBytes[8] = {0, 0, 0, 0xFF, 0, 0, 0, 0xFF};
    const uint64_t alphaMask = LoadWord(kAlphaBytes);
    size_t i = 0;
    for (; i + 2 <= n; i += 2) StoreWord(row + 4 * i, LoadWord(row + 4 * i) ^ alphaMask);
    for (; i < n; ++i) row[4 * i + 3] = static_cast<uint8_t>(~row[4 * i + 3]);
    return 1;
}

void SplitRgbaRow(uint8_t* destination, const uint8_t* source, int64_t n, uint8_t* alpha) {
    if (n <= 0) return;
    const size_t pixels = static_cast<size_t>(n) / 4;
    if (destination) {
        for (size_t i = 0; i < pixels; ++i) {
            destination[3 * i] = source[4 * i + 2];
            destination[3 * i + 1] = source[4 * i + 1];
            destination[3 * i + 2] = source[4 * i];
        }
    }
    if (alpha) {
        for (size_t i = 0; i < pixels; ++i) alpha[i] = source[4 * i + 3];
    }
}

void CmykRowToBgr(uint8_t* destination, const uint8_t* source, int64_t n) {
    if (n <= 0) return;
    const size_t pixels = static_cast<size_t>(n) / 4;
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* p = source + 4 * i;
        const uint32_t k = 255u - p[3];
        destination[3 * i] = static_cast<uint8_t>(k * (255u - p[2]) / 255u);
        destination[3 * i + 1] = static_cast<uint8_t>(k * (255u - p[1]) / 255u);
        destination[3 * i + 2] = static_cast<uint8_t>(k * (255u - p[0]) / 255u);
    }
}

namespace {

uint8_t ClampSample(double v) {
    // Truncation toward zero first, then the clamp: -0.5 is 0, 254.9 is 254.
    const int t = static_cast<int>(v);
    return t >= 255 ? 255 : t <= 0 ? 0 : static_cast<uint8_t>(t);
}

// One pixel from luma and centred chroma, written B, G, R.
inline void YCbCrPixel(int y, int cb, int cr, uint8_t* out) {
    const double r = y + 1.402 * cr;
    const double g = y - 0.344 * cb - 0.714 * cr;
    const double b = y + 1.772 * cb;
    out[0] = ClampSample(b);
    out[1] = ClampSample(g);
    out[2] = ClampSample(r);
}

// Groups of four bytes read per FileRead: the row goes through this much stack, whatever
// the width.
constexpr size_t kYCbCrChunkGroups = 1024;

}  // namespace

int YCbCrRowToBgr(HFILE file, uint8_t* destination, int64_t width) {
    if (width <= 0) return 1;
    const uint64_t pairs = static_cast<uint64_t>(width) / 2;
    const bool lone = (width & 1) != 0;
    uint64_t groupsLeft = pairs + (lone ? 1 : 0);  // the file row is 4 bytes per group
    uint64_t pairsLeft = pairs;
    bool shortRead = false;
    uint8_t chunk[kYCbCrChunkGroups * 4];
    uint8_t* out = destination;
    while (groupsLeft > 0) {
        const size_t groups = groupsLeft < kYCbCrChunkGroups ? static_cast<size_t>(groupsLeft) : kYCbCrChunkGroups;
        const size_t bytes = groups * 4;
        size_t got = 0;
        if (!shortRead) {
            const int32_t r = FileRead(file, chunk, static_cast<uint32_t>(bytes));
            got = r > 0 ? static_cast<size_t>(r) : 0;
            if (got > bytes) got = bytes;
            if (got < bytes) {
                // The row ends early: what arrived converts, the rest is zeros. Later
                // chunks of this row are not read again.
                ErrorCode = PIM_ERR_SHORTREAD;
                shortRead = true;
            }
        }
        if (got < bytes) std::memset(chunk + got, 0, bytes - got);

        const size_t whole = pairsLeft < groups ? static_cast<size_t>(pairsLeft) : groups;
        for (size_t g = 0; g < whole; ++g) {
            const uint8_t* q = chunk + 4 * g;
            const int cb = q[2] - 128;
            const int cr = q[3] - 128;
            YCbCrPixel(q[0], cb, cr, out);
            YCbCrPixel(q[1], cb, cr, out + 3);
            out += 6;
        }
        pairsLeft -= whole;
        if (whole < groups) {
            // The lone last pixel of an odd row: its group holds one luma sample, a
            // padding byte and the pixel's chroma as it is.
            const uint8_t* q = chunk + 4 * whole;
            YCbCrPixel(q[0], q[2] - 128, q[3] - 128, out);
            out += 3;
        }
        groupsLeft -= groups;
    }
    return 1;
}

namespace {

// For one source byte of plane 0 (8 pixels, the first in bit 7), the four output bytes
// with bit 0 of each pixel's nibble set: pixel j sits in output byte j / 2, bit 4 when j
// is even (high nibble), bit 0 when odd. Planes 1-3 are the same pattern shifted by 1-3
// bits, which never crosses into the next byte. Output byte k is bits 8k..8k+7.
constexpr std::array<uint32_t, 256> MakePlaneSpread() {
    std::array<uint32_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b) {
        uint32_t v = 0;
        for (unsigned j = 0; j < 8; ++j) {
            if (b & (0x80u >> j)) v |= 1u << (8 * (j / 2) + ((j & 1) ? 0 : 4));
        }
        t[b] = v;
    }
    return t;
}
constexpr std::array<uint32_t, 256> kPlaneSpread = MakePlaneSpread();

inline uint32_t MergeByte(uint8_t p0, uint8_t p1, uint8_t p2, uint8_t p3) {
    return kPlaneSpread[p0] | kPlaneSpread[p1] << 1 | kPlaneSpread[p2] << 2 | kPlaneSpread[p3] << 3;
}

}  // namespace

void MergeBitPlanes(uint8_t* destination, const uint8_t* planes, int64_t width, int64_t planeRowBytes) {
    if (width <= 0) return;
    const uint8_t* p0 = planes;
    const uint8_t* p1 = planes + planeRowBytes;
    const uint8_t* p2 = planes + 2 * planeRowBytes;
    const uint8_t* p3 = planes + 3 * planeRowBytes;
    const size_t full = static_cast<size_t>(width) / 8;
    for (size_t i = 0; i < full; ++i) {
        const uint32_t v = MergeByte(p0[i], p1[i], p2[i], p3[i]);
        uint8_t* d = destination + 4 * i;
        d[0] = static_cast<uint8_t>(v);
        d[1] = static_cast<uint8_t>(v >> 8);
        d[2] = static_cast<uint8_t>(v >> 16);
        d[3] = static_cast<uint8_t>(v >> 24);
    }
    const unsigned rest = static_cast<unsigned>(width % 8);
    if (rest) {
        // Bits past the last pixel are not pixels: masked off, so an odd last byte ends
        // in a zero nibble.
        const uint8_t keep = static_cast<uint8_t>(0xFF00u >> rest);
        const uint32_t v = MergeByte(p0[full] & keep, p1[full] & keep, p2[full] & keep, p3[full] & keep);
        uint8_t* d = destination + 4 * full;
        for (unsigned k = 0; k < (rest + 1) / 2; ++k) d[k] = static_cast<uint8_t>(v >> (8 * k));
    }
}

void InvertPlane(void* start, uint32_t mask, size_t count) {
    uint8_t* p = static_cast<uint8_t*>(start);
    for (size_t i = 0; i < count; ++i) {
        uint32_t w;
        std::memcpy(&w, p + 4 * i, 4);
        w ^= mask;
        std::memcpy(p + 4 * i, &w, 4);
    }
}
