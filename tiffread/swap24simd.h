// The red/blue swap of sixteen 24-bit pixels with byte shuffles, shared by the in-place
// swap (convert.cpp) and the swap that copies a row into its slot (rowcopy.cpp).
#pragma once

#if defined(__i386__) || defined(__x86_64__)
#include <tmmintrin.h>

#define PIM_SWAP24_SSSE3 1

// Whether the processor has the byte shuffles (read once, at start-up).
extern const bool kProcessorHasSsse3;

// Sixteen pixels in three 16-byte vectors A, B, C, swapped into X, Y, Z. Pixels 5 and 10
// straddle the vectors (A15 B0 B1 and B14 B15 C0), so each output vector also takes a
// byte or two from its neighbour.
__attribute__((target("ssse3"))) inline void SwapSixteenPixels(__m128i a, __m128i b, __m128i c, __m128i& x,
                                                               __m128i& y, __m128i& z) {
    const __m128i aOwn = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, -1);
    const __m128i aFromB = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1);
    const __m128i bOwn = _mm_setr_epi8(0, -1, 4, 3, 2, 7, 6, 5, 10, 9, 8, 13, 12, 11, -1, 15);
    const __m128i bFromA = _mm_setr_epi8(-1, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i bFromC = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, -1);
    const __m128i cOwn = _mm_setr_epi8(-1, 3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10, 15, 14, 13);
    const __m128i cFromB = _mm_setr_epi8(14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    x = _mm_or_si128(_mm_shuffle_epi8(a, aOwn), _mm_shuffle_epi8(b, aFromB));
    y = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(b, bOwn), _mm_shuffle_epi8(a, bFromA)), _mm_shuffle_epi8(c, bFromC));
    z = _mm_or_si128(_mm_shuffle_epi8(c, cOwn), _mm_shuffle_epi8(b, cFromB));
}
#endif
