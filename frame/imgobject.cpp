/*
 * Locks pixel stores, checks that a bitmap fits inside one, and copies decoded rows into it from
 * the top of the image down. PlaceRowBlock picks the route by where the bits live: a row-by-row
 * write and seek, a temporary mapped view, a staging block written in one go, or a direct copy to
 * memory. Each route spaces rows by DibStrideBytes, which must be set beforehand, and counts them
 * through CountPlacedRow, where the host can abort.
 */
#include "frame/imgobject.h"

#include <cstring>

#include "frame/state.h"

int64_t DibStrideBytes = 0;

void* ImgObjectLock(ImgObject* obj) {
    if (!obj) return nullptr;
    void* address = nullptr;
    // Only a global block needs locking; for other kinds except a file, the handle is itself the
    // address.
    if (obj->kind == PIM_KIND_GLOBAL) address = GlobalLock(obj->handle);
    else if (obj->kind != PIM_KIND_FILE) address = obj->handle;
    if (!address) LastError = PIM_LASTERROR_MEMORY;
    return address;
}

int ImgObjectUnlock(ImgObject* obj) {
    if (!obj) return 0;
    if (obj->kind == PIM_KIND_GLOBAL) GlobalUnlock(obj->handle);
    return 1;
}

int32_t ImgObjectSize(const ImgObject* obj) { return obj->size; }

bool RowsFitStore(int64_t stride, int64_t height, int64_t bitsOffset, int64_t storeSize) {
    if (stride < 0 || height < 0 || bitsOffset < 0 || storeSize < 0) return false;
    // Dividing the remaining range by height first keeps the product and sum below from
    // overflowing. With stride 100, height 10 and offset 40, a store of 1,040 bytes passes and one
    // of 1,039 fails.
    if (height != 0 && stride > (INT64_MAX - bitsOffset) / height) return false;
    return bitsOffset + stride * height <= storeSize;
}

int64_t StoreCapacity(const ImgObject* obj) {
    int64_t capacity = obj->size > 0 ? obj->size : 0;
    if (obj->kind == PIM_KIND_GLOBAL) {
        // The declared size may exceed the real block, so the smaller one wins; GlobalSize returns
        // 0 on failure, which brings the capacity to 0.
        const int64_t block = static_cast<int64_t>(GlobalSize(obj->handle));
        if (block < capacity) capacity = block;
    }
    return capacity;
}

uint8_t* LockAlphaPlane(ImgObject* alphaStore, int32_t alphaOffset, int32_t width, int32_t height) {
    auto* address = static_cast<uint8_t*>(ImgObjectLock(alphaStore));
    if (!address) return nullptr;
    const int64_t rows = height > 0 ? height : 0;
    if (!RowsFitStore(AlphaStrideFor(width), rows, alphaOffset, StoreCapacity(alphaStore))) {
        // The lock is given back here because a caller that gets null does not unlock.
        ImgObjectUnlock(alphaStore);
        LastError = PIM_LASTERROR_MEMORY;
        return nullptr;
    }
    return address + alphaOffset;
}

namespace {

// Counts one placed row and polls the host every third row. false: abort.
bool CountPlacedRow() {
    // The count rises even with reporting off and runs on across blocks, so two-row blocks are
    // still polled at rows 3, 6 and 9.
    ++ProgressRowCount;
    if (ProgressEnabled && ProgressRowCount % 3 == 0 && !ProgressPoll(ProgressRowCount)) {
        ErrorCode = PIM_ERR_ABORT;
        return false;
    }
    return true;
}

// Bytes of a row that go into a slot: a row longer than the stride is cut at the slot's
// end rather than overrunning the next slot (or a stride-sized staging row).
size_t SlotBytes(uint32_t rowLength, int64_t stride) {
    // With stride 8, a row of 10 bytes is cut to 8, while a row of 6 is copied whole and leaves 2
    // bytes to pad.
    return stride < rowLength ? static_cast<size_t>(stride) : rowLength;
}

// Copies one row into its slot and zeroes the pad up to the stride.
void CopyRowToSlot(uint8_t* slot, const uint8_t* row, uint32_t rowLength, int64_t stride) {
    const size_t bytes = SlotBytes(rowLength, stride);
    std::memcpy(slot, row, bytes);
    if (stride > static_cast<int64_t>(bytes)) std::memset(slot + bytes, 0, static_cast<size_t>(stride) - bytes);
}

// Each write moves the file up by one stride, so a seek back to the next lower slot follows it.
// With stride 100 and position 300, the first row fills bytes 300 to 399 of the bits and the seek
// then goes to 200.
int PlaceIntoFileStore(const uint8_t* source, uint8_t* staging, uint32_t rowCount, uint32_t rowLength,
                       ImgObject* obj, int dibMode, int64_t position, int32_t bitsOffset) {
    const int64_t stride = DibStrideBytes;
    const HFILE file = HandleFile(obj->handle);
    const int64_t start = dibMode ? bitsOffset : 0;
    const size_t bytes = SlotBytes(rowLength, stride);
    // Zeroing the pad once is enough, since the loop overwrites only the first `bytes` bytes of
    // staging.
    if (stride > static_cast<int64_t>(bytes)) std::memset(staging + bytes, 0, static_cast<size_t>(stride) - bytes);
    for (uint32_t i = 0; i < rowCount; ++i) {
        std::memcpy(staging, source, bytes);
        if (FileWrite(file, staging, static_cast<uint32_t>(stride)) != stride) {
            ErrorCode = PIM_ERR_WRITE;
            return 0;
        }
        // The clamp keeps the seek after the bottom row from landing before the start of the bits.
        position = position >= stride ? position - stride : 0;
        if (FileSeek(file, start + position, 0) < 0) {
            ErrorCode = PIM_ERR_WRITE;
            return 0;
        }
        // Source rows are packed at their full length, so the step is rowLength even when the copy
        // was cut to the stride.
        source += rowLength;
        if (!CountPlacedRow()) return 0;
    }
    return 1;
}

}  // namespace

int PlaceRowBlock(const uint8_t* source, uint8_t* cursor, uint32_t rowCount, uint32_t rowLength,
                  ImgObject* obj, int dibMode, int64_t position, int32_t bitsOffset) {
    // Only the low 16 bits of both values count: 65,536 becomes 0, so callers must stay at 65,535
    // or below.
    rowCount &= 0xFFFF;
    rowLength &= 0xFFFF;
    const int64_t stride = DibStrideBytes;
    if (obj->kind == PIM_KIND_FILE)
        return PlaceIntoFileStore(source, cursor, rowCount, rowLength, obj, dibMode, position, bitsOffset);
    // Leaving here also keeps the unsigned rowCount - 1 below from wrapping around.
    if (rowCount == 0) return 1;

    // The block's last row has the lowest slot; views and staging start there.
    const int64_t lowest = (dibMode ? bitsOffset : 0) + position - static_cast<int64_t>(rowCount - 1) * stride;
    // For 3 rows, stride 100, position 900 and no offset, lowest is 700 and blockBytes 300,
    // covering the slots at 700, 800 and 900.
    const int64_t blockBytes = static_cast<int64_t>(rowCount) * stride;
    uint8_t* view = nullptr;
    uint8_t* staging = nullptr;
    // Memory storage keeps this destination; position is not checked for it, so the caller must
    // ensure that the rows fit below cursor.
    uint8_t* dest = cursor;
    // A block with more rows than slots below `position` would reach before the bits (into
    // the DIB header, or before the file's start); nothing of it is placed.
    if ((obj->storage == PIM_STORAGE_MAPPING || obj->storage == PIM_STORAGE_FILE) &&
        position < static_cast<int64_t>(rowCount - 1) * stride)
        return 0;
    if (obj->storage == PIM_STORAGE_MAPPING) {
        const int64_t granularity = obj->granularity ? obj->granularity : 1;
        // A view has to begin on a multiple of the granularity: with 65,536 and lowest 70,000, it
        // starts at 65,536 and lead is 4,464.
        const int64_t viewStart = lowest / granularity * granularity;
        const int64_t lead = lowest - viewStart;
        view = static_cast<uint8_t*>(MapViewOfFile(obj->storageHandle, FILE_MAP_ALL_ACCESS,
                                                   static_cast<DWORD>(viewStart >> 32),
                                                   static_cast<DWORD>(viewStart & 0xFFFFFFFF),
                                                   static_cast<SIZE_T>(lead + blockBytes)));
        if (!view) return 0;
        dest = view + lead + static_cast<int64_t>(rowCount - 1) * stride;
    } else if (obj->storage == PIM_STORAGE_FILE) {
        staging = static_cast<uint8_t*>(VirtualAlloc(nullptr, static_cast<SIZE_T>(blockBytes),
                                                     MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        if (!staging) return 0;
        dest = staging + static_cast<int64_t>(rowCount - 1) * stride;
    }

    int ok = 1;
    for (uint32_t i = 0; i < rowCount; ++i) {
        CopyRowToSlot(dest, source, rowLength, stride);
        dest -= stride;
        source += rowLength;
        if (!CountPlacedRow()) {
            ok = 0;
            break;
        }
    }

    if (view) UnmapViewOfFile(view);
    if (staging) {
        // An abort discards the whole staged block, whereas rows already copied to memory or a
        // view stay there.
        if (ok) {
            HANDLE file = obj->storageHandle;
            LONG high = static_cast<LONG>(lowest >> 32);
            // INVALID_SET_FILE_POINTER can also be the low half of a valid position, so the last
            // error, cleared here, decides whether the seek failed.
            SetLastError(NO_ERROR);
            const DWORD low = SetFilePointer(file, static_cast<LONG>(lowest & 0xFFFFFFFF), &high, FILE_BEGIN);
            DWORD written = 0;
            // Rows that did not reach the file are lost: the read fails as a failed write.
            if ((low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) ||
                !WriteFile(file, staging, static_cast<DWORD>(blockBytes), &written, nullptr) ||
                written != static_cast<DWORD>(blockBytes)) {
                ErrorCode = PIM_ERR_WRITE;
                ok = 0;
            }
        }
        VirtualFree(staging, 0, MEM_RELEASE);
    }
    return ok;
}
