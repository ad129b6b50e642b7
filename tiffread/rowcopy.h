// Handing a finished row to its slot in the host's store.
#pragma once

#include <cstddef>
#include <cstdint>

// A store at least this large is filled with stores that bypass the caches: its slots
// are not in any cache when the read reaches them, and an ordinary store would first
// fetch every slot's old bytes only to overwrite them (for a large PackBits image that
// fetch costs as much as the decoding). A smaller store stays in the caches, where the
// host will look at it next.
inline constexpr int64_t kBypassCacheStoreBytes = 8 * 1024 * 1024;

// Copies n bytes of row to slot, as memcpy would; with bypassCache through non-temporal
// stores where the processor has them. Either way the bytes are in the slot, seen by
// every thread and by a mapped file's other views, when the call returns.
void CopyRowToSlot(uint8_t* slot, const uint8_t* row, size_t n, bool bypassCache);

// The same for a row of `pixels` 24-bit R, G, B pixels that the slot takes as B, G, R:
// the swap done on the way, so the row is read once. The row is the caller's working
// row: some of its pixels are left swapped.
void SwapCopyRgbToSlot(uint8_t* slot, uint8_t* row, size_t pixels, bool bypassCache);
