#include "tiffread/rowcopy.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__i386__) || defined(__x86_64__)
#include <tmmintrin.h>
#endif

#include "tiffread/convert.h"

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

#if defined(__i386__) || defined(__x86_64__)
namespace {

// Sixteen pixels (48 bytes, three vectors A, B, C) at a time with byte shuffles, into a
// slot at a 16-byte boundary; pixels 5 and 10 straddle the vectors, so each output
// vector also takes a byte or two of its neighbour. Returns the pixels done.
__attribute__((target("ssse3"))) size_t SwapCopyVector(uint8_t* slot, const uint8_t* row, size_t pixels,
                                                       bool bypassCache) {
    const __m128i aOwn = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, -1);
    const __m128i aFromB = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1);
    const __m128i bOwn = _mm_setr_epi8(0, -1, 4, 3, 2, 7, 6, 5, 10, 9, 8, 13, 12, 11, -1, 15);
    const __m128i bFromA = _mm_setr_epi8(-1, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i bFromC = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, -1);
    const __m128i cOwn = _mm_setr_epi8(-1, 3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10, 15, 14, 13);
    const __m128i cFromB = _mm_setr_epi8(14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    size_t i = 0;
    for (; i + 16 <= pixels; i += 16) {
        const auto* p = reinterpret_cast<const __m128i*>(row + 3 * i);
        auto* q = reinterpret_cast<__m128i*>(slot + 3 * i);
        const __m128i a = _mm_loadu_si128(p);
        const __m128i b = _mm_loadu_si128(p + 1);
        const __m128i c = _mm_loadu_si128(p + 2);
        const __m128i x = _mm_or_si128(_mm_shuffle_epi8(a, aOwn), _mm_shuffle_epi8(b, aFromB));
        const __m128i y = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(b, bOwn), _mm_shuffle_epi8(a, bFromA)),
                                       _mm_shuffle_epi8(c, bFromC));
        const __m128i z = _mm_or_si128(_mm_shuffle_epi8(c, cOwn), _mm_shuffle_epi8(b, cFromB));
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

bool HasSsse3() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3");
}
const bool kHasSsse3 = HasSsse3();

}  // namespace
#endif

void SwapCopyRgbToSlot(uint8_t* slot, uint8_t* row, size_t pixels, bool bypassCache) {
    size_t done = 0;
#if defined(__i386__) || defined(__x86_64__)
    if (kHasSsse3) {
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
