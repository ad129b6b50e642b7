// A heap block kept from one use to the next and grown to the largest size asked for:
// the strips of one image are read into it one after another, so it is allocated a few
// times per image rather than once per strip. Every size asked for is one the file can
// back (a byte count held to the file's data), so it holds no more than the file does.
#pragma once

#include <cstdint>

#include "win32api.h"

struct GrowingHeapBlock {
    uint8_t* bytes = nullptr;
    uint32_t capacity = 0;

    GrowingHeapBlock() = default;
    ~GrowingHeapBlock() {
        if (bytes) HeapFree(GetProcessHeap(), 0, bytes);
    }
    GrowingHeapBlock(const GrowingHeapBlock&) = delete;
    GrowingHeapBlock& operator=(const GrowingHeapBlock&) = delete;

    // Room for n bytes (what the block held is not kept when it grows). false: the
    // block could not be had, and holds nothing now.
    bool Reserve(uint32_t n) {
        if (n <= capacity) return true;
        if (bytes) HeapFree(GetProcessHeap(), 0, bytes);
        bytes = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), 0, n));
        capacity = bytes ? n : 0;
        return bytes != nullptr;
    }
};
