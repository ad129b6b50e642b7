#include "tiffread/rowcopy.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include "tiffread/convert.h"
#include "tiffread/swap24simd.h"

void CopyRowToSlot(uint8_t* slot, const uint8_t* row, size_t n, bool bypassCache) {
#if defined(__SSE2__)
    if (bypassCache && n >= 64) {
        // Up to the slot's first 16-byte boundary plainly, then whole aligned pieces,
        // then the tail plainly: non-temporal stores take aligned addresses only.
        const size_t head = (16 - (reinterpret_cast<uintptr_t>(slot) & 15)) & 15;
        std::memcpy(slot, row, head);
        size_t i = head;
        for (; i + 64 <= n; i += 64) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i + 16));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i + 32));
            const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i + 48));
            _mm_stream_si128(reinterpret_cast<__m128i*>(slot + i), a);
            _mm_stream_si128(reinterpret_cast<__m128i*>(slot + i + 16), b);
            _mm_stream_si128(reinterpret_cast<__m128i*>(slot + i + 32), c);
            _mm_stream_si128(reinterpret_cast<__m128i*>(slot + i + 48), d);
        }
        for (; i + 16 <= n; i += 16)
            _mm_stream_si128(reinterpret_cast<__m128i*>(slot + i),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i)));
        std::memcpy(slot + i, row + i, n - i);
        // Non-temporal stores are not ordered with the stores after them.
        _mm_sfence();
        return;
    }
#endif
    (void)bypassCache;
    std::memcpy(slot, row, n);
}

#ifdef PIM_SWAP24_SSSE3
namespace {

// Sixteen pixels (48 bytes) at a time, into a slot at a 16-byte boundary. Returns the
// pixels done.
__attribute__((target("ssse3"))) size_t SwapCopyVector(uint8_t* slot, const uint8_t* row, size_t pixels,
                                                       bool bypassCache) {
    size_t i = 0;
    for (; i + 16 <= pixels; i += 16) {
        const auto* p = reinterpret_cast<const __m128i*>(row + 3 * i);
        auto* q = reinterpret_cast<__m128i*>(slot + 3 * i);
        __m128i x, y, z;
        SwapSixteenPixels(_mm_loadu_si128(p), _mm_loadu_si128(p + 1), _mm_loadu_si128(p + 2), x, y, z);
        if (bypassCache) {
            _mm_stream_si128(q, x);
            _mm_stream_si128(q + 1, y);
            _mm_stream_si128(q + 2, z);
        } else {
            _mm_store_si128(q, x);
            _mm_store_si128(q + 1, y);
            _mm_store_si128(q + 2, z);
        }
    }
    if (bypassCache) _mm_sfence();
    return i;
}

}  // namespace
#endif

void SwapCopyRgbToSlot(uint8_t* slot, uint8_t* row, size_t pixels, bool bypassCache) {
    size_t done = 0;
#ifdef PIM_SWAP24_SSSE3
    if (kProcessorHasSsse3) {
        // The first `head` pixels apart, so that the vectors land on 16-byte boundaries
        // (3 × 11 is 1 modulo 16: head pixels move the slot on by -address modulo 16).
        const size_t head = ((16 - (reinterpret_cast<uintptr_t>(slot) & 15)) * 11) & 15;
        if (head < pixels) {
            done = head + SwapCopyVector(slot + 3 * head, row + 3 * head, pixels - head, bypassCache);
            SwapRedBlue24(row, head);
            std::memcpy(slot, row, 3 * head);
        }
    }
#endif
    // The pixels left are swapped in the row, not in the slot: the slot's first and last
    // lines are shared with the rows beside it and not in the cache, and reading them
    // back would wait for them.
    SwapRedBlue24(row + 3 * done, pixels - done);
    std::memcpy(slot + 3 * done, row + 3 * done, 3 * (pixels - done));
}
