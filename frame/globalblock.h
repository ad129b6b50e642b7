// A locked block of movable global memory that releases itself: every exit of a parse
// (success, short read, refusal) gives back what it took without a goto ladder.
#pragma once

#include <cstddef>
#include "win32api.h"

struct LockedGlobalBlock {
    HGLOBAL handle = nullptr;
    void* address = nullptr;

    // Allocates (zeroed) and locks `bytes` bytes; address stays null when either fails.
    explicit LockedGlobalBlock(size_t bytes) {
        handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
        if (handle) address = GlobalLock(handle);
    }
    ~LockedGlobalBlock() {
        if (address) GlobalUnlock(handle);
        if (handle) GlobalFree(handle);
    }
    LockedGlobalBlock(const LockedGlobalBlock&) = delete;
    LockedGlobalBlock& operator=(const LockedGlobalBlock&) = delete;

    bool ok() const { return address != nullptr; }
    unsigned char* bytes() const { return static_cast<unsigned char*>(address); }
};
