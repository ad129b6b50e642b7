/*
 * Provides the block of memory or file that holds a DIB header followed by its pixel rows, in one
 * of four kinds, and describes it to the module through store.obj. CreateStore comes first and
 * writes the header bytes; then either the module or PutStoreBits fills the rows, and StoreRow
 * reads them back one at a time. ReleaseStore ends the store and is also needed after a failed
 * CreateStore, which leaves whatever it had already acquired in the PixelStore. The handles in
 * store.obj are copies; the store's own fields are what gets released.
 */
#include "store.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

bool TemporaryPath(std::string& path) {
    char folder[MAX_PATH];
    DWORD n = GetTempPathA(MAX_PATH, folder);
    // A result of MAX_PATH or more is the size needed, not a path that was written.
    if (n == 0 || n >= MAX_PATH) return false;
    char name[MAX_PATH];
    // With a unique number of 0, Windows also creates the empty file, which reserves the name
    // until OpenStoreFile opens it.
    if (GetTempFileNameA(folder, "pim", 0, name) == 0) return false;
    path = name;
    return true;
}

bool WriteAt(HANDLE file, int64_t offset, const void* data, size_t bytes) {
    LONG high = static_cast<LONG>(offset >> 32);
    // The offset is passed as two 32-bit halves: 0x100000010 becomes high 1 and low 0x10. A low
    // half of 0xFFFFFFFF is a valid position that looks like the failure value, so only
    // GetLastError tells the two apart.
    if (SetFilePointer(file, static_cast<LONG>(offset & 0xFFFFFFFF), &high, FILE_BEGIN) == INVALID_SET_FILE_POINTER &&
        GetLastError() != NO_ERROR)
        return false;
    DWORD written = 0;
    // A short write counts as a failure, so true means that every byte was written.
    return WriteFile(file, data, static_cast<DWORD>(bytes), &written, nullptr) && written == bytes;
}

bool ReadAt(HANDLE file, int64_t offset, void* data, size_t bytes) {
    LONG high = static_cast<LONG>(offset >> 32);
    if (SetFilePointer(file, static_cast<LONG>(offset & 0xFFFFFFFF), &high, FILE_BEGIN) == INVALID_SET_FILE_POINTER &&
        GetLastError() != NO_ERROR)
        return false;
    DWORD got = 0;
    return ReadFile(file, data, static_cast<DWORD>(bytes), &got, nullptr) && got == bytes;
}

// Opens (creating or emptying) the file of a file or mapping store, `total` bytes long.
bool OpenStoreFile(PixelStore& store, const char* filePath, int64_t total, std::string& error) {
    if (filePath) {
        store.path = filePath;
    } else {
        if (!TemporaryPath(store.path)) {
            error = "cannot create a temporary file";
            return false;
        }
        // Marks the file for deletion in ReleaseStore even when the caller asks to keep files.
        store.temporary = true;
    }
    // Share mode 0 keeps others from opening the file while the store holds it, so ReleaseStore
    // has to close this handle before deleting.
    store.file = CreateFileA(store.path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             store.temporary ? FILE_ATTRIBUTE_TEMPORARY : FILE_ATTRIBUTE_NORMAL, nullptr);
    if (store.file == INVALID_HANDLE_VALUE) {
        error = "cannot create " + store.path;
        return false;
    }
    // Sized up front, so every slot the module addresses already lies inside the file.
    LONG high = static_cast<LONG>(total >> 32);
    // SetEndOfFile cuts or extends the file at the current file pointer, hence the move first.
    SetFilePointer(store.file, static_cast<LONG>(total & 0xFFFFFFFF), &high, FILE_BEGIN);
    if (!SetEndOfFile(store.file)) {
        error = "cannot make " + store.path + " large enough";
        return false;
    }
    return true;
}

}  // namespace

// Matching is case-sensitive, and an unknown name leaves kind unchanged.
bool ParseStoreKind(const std::string& name, StoreKind& kind) {
    if (name == "memory") kind = StoreKind::Memory;
    else if (name == "pointer") kind = StoreKind::Pointer;
    else if (name == "mapping") kind = StoreKind::Mapping;
    else if (name == "file") kind = StoreKind::File;
    else return false;
    return true;
}

// The prefix is whatever must precede the rows: a DIB header with its colour table, or a whole BMP
// file header as well when the file is to be the finished BMP. Its length becomes bitsOffset.
// filePath matters only to a File store; null there means a temporary file.
bool CreateStore(PixelStore& store, StoreKind kind, const std::string& prefix, int64_t stride, int32_t height,
                 const char* filePath, std::string& error) {
    // Overwrites without releasing, so a store already in use must go through ReleaseStore first.
    store = PixelStore{};
    store.kind = kind;
    store.stride = stride;
    store.height = height;
    store.bitsOffset = static_cast<int32_t>(prefix.size());
    const int64_t total = static_cast<int64_t>(prefix.size()) + stride * height;
    // store.obj.size is a 32-bit signed value. A stride of 90,000 with 30,000 rows needs
    // 2,700,000,000 bytes, above 2,147,483,647, and is refused.
    if (stride < 0 || height < 0 || total > INT32_MAX) {
        error = "the image is too large for one pixel store (" + std::to_string(total) + " bytes)";
        return false;
    }
    // Header and rows together for each kind, although the global block of a Mapping store holds
    // the header alone.
    store.obj.size = static_cast<int32_t>(total);
    const size_t bytes = static_cast<size_t>(total);

    switch (kind) {
    case StoreKind::Memory: {
        store.global = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
        void* p = store.global ? GlobalLock(store.global) : nullptr;
        if (!p) {
            error = "not enough memory for the image (" + std::to_string(total) + " bytes)";
            return false;
        }
        std::memcpy(p, prefix.data(), prefix.size());
        // The block is movable, so p is valid only while locked; the handle, not the address, goes
        // into store.obj.
        GlobalUnlock(store.global);
        store.obj.kind = PIM_KIND_GLOBAL;
        store.obj.handle = store.global;
        store.obj.storage = PIM_STORAGE_MEMORY;
        return true;
    }
    case StoreKind::Pointer: {
        store.pointer = static_cast<uint8_t*>(std::calloc(bytes ? bytes : 1, 1));
        if (!store.pointer) {
            error = "not enough memory for the image (" + std::to_string(total) + " bytes)";
            return false;
        }
        std::memcpy(store.pointer, prefix.data(), prefix.size());
        store.obj.kind = PIM_KIND_POINTER;
        store.obj.handle = store.pointer;
        store.obj.storage = PIM_STORAGE_MEMORY;
        return true;
    }
    case StoreKind::Mapping: {
        if (!OpenStoreFile(store, nullptr, total, error)) return false;
        // The high half of the size can be 0 because the total has been limited to INT32_MAX.
        store.mapping = CreateFileMappingA(store.file, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(total), nullptr);
        if (!store.mapping) {
            error = "cannot map " + store.path;
            return false;
        }
        // The header lives in memory, as a host keeps it, and at the start of the
        // mapped file as well, which makes that file a whole DIB.
        store.global = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, prefix.size() ? prefix.size() : 1);
        void* p = store.global ? GlobalLock(store.global) : nullptr;
        if (!p) {
            error = "not enough memory for the DIB header";
            return false;
        }
        std::memcpy(p, prefix.data(), prefix.size());
        GlobalUnlock(store.global);
        if (!WriteAt(store.file, 0, prefix.data(), prefix.size())) {
            error = "cannot write " + store.path;
            return false;
        }
        SYSTEM_INFO si;
        GetSystemInfo(&si);
        store.obj.kind = PIM_KIND_GLOBAL;
        store.obj.handle = store.global;
        // MapViewOfFile accepts only offsets that are multiples of this, so a view of part of the
        // rows has to start at or before the wanted byte.
        store.obj.granularity = si.dwAllocationGranularity;
        store.obj.storage = PIM_STORAGE_MAPPING;
        store.obj.storageHandle = store.mapping;
        return true;
    }
    case StoreKind::File: {
        if (!OpenStoreFile(store, filePath, total, error)) return false;
        if (!WriteAt(store.file, 0, prefix.data(), prefix.size())) {
            error = "cannot write " + store.path;
            return false;
        }
        store.obj.kind = PIM_KIND_FILE;
        store.obj.handle = store.file;
        return true;
    }
    }
    return false;
}

// Slots count rows in stored order: with bitsOffset 40 and stride 12, slot 3 starts at byte 76. A
// File store, or a Mapping store that cannot be viewed whole, returns scratch, which the next such
// call overwrites. Otherwise the pointer leads into the store itself and ends with ReleaseStore.
const uint8_t* StoreRow(PixelStore& store, int32_t slot, std::vector<uint8_t>& scratch) {
    if (slot < 0 || slot >= store.height) return nullptr;
    const int64_t offset = store.bitsOffset + static_cast<int64_t>(slot) * store.stride;
    switch (store.kind) {
    case StoreKind::Memory:
        // The lock is taken once and kept for later rows; ReleaseStore undoes it.
        if (!store.locked) store.locked = static_cast<uint8_t*>(GlobalLock(store.global));
        return store.locked ? store.locked + offset : nullptr;
    case StoreKind::Pointer:
        return store.pointer + offset;
    case StoreKind::Mapping:
        if (!store.view) store.view = static_cast<uint8_t*>(MapViewOfFile(store.mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
        if (store.view) return store.view + offset;
        [[fallthrough]];  // no room for a whole view: the file holds the same bytes
    case StoreKind::File:
        scratch.resize(static_cast<size_t>(store.stride));
        return ReadAt(store.file, offset, scratch.data(), scratch.size()) ? scratch.data() : nullptr;
    }
    return nullptr;
}

bool PutStoreBits(PixelStore& store, const uint8_t* bits, int64_t bytes, std::string& error) {
    // The limit covers the rows alone, without the header. Fewer bytes are accepted and leave the
    // rest of the rows as they were.
    if (bytes < 0 || bytes > store.stride * store.height) {
        error = "the picture does not fit its pixel store";
        return false;
    }
    const size_t n = static_cast<size_t>(bytes);
    switch (store.kind) {
    case StoreKind::Memory: {
        uint8_t* p = static_cast<uint8_t*>(GlobalLock(store.global));
        // Leaves the switch for the shared error message below.
        if (!p) break;
        std::memcpy(p + store.bitsOffset, bits, n);
        GlobalUnlock(store.global);
        return true;
    }
    case StoreKind::Pointer:
        std::memcpy(store.pointer + store.bitsOffset, bits, n);
        return true;
    case StoreKind::Mapping:
        if (!store.view) store.view = static_cast<uint8_t*>(MapViewOfFile(store.mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
        if (store.view) {
            std::memcpy(store.view + store.bitsOffset, bits, n);
            // The module maps views of its own: the bytes must be in the mapping, not
            // only in this view, before it runs.
            FlushViewOfFile(store.view, 0);
            UnmapViewOfFile(store.view);
            // Cleared so that StoreRow maps a new view instead of using the unmapped address. Row
            // pointers taken from the old view are no longer valid.
            store.view = nullptr;
            return true;
        }
        [[fallthrough]];  // no room for a whole view: the file holds the same bytes
    case StoreKind::File:
        if (WriteAt(store.file, store.bitsOffset, bits, n)) return true;
        break;
    }
    error = "cannot fill the pixel store";
    return false;
}

// The view, mapping and file handle go before DeleteFileA, since Windows does not delete a file
// that is still mapped or open without delete sharing. keepFile spares only a file the caller
// named.
void ReleaseStore(PixelStore& store, bool keepFile) {
    if (store.view) UnmapViewOfFile(store.view);
    if (store.mapping) CloseHandle(store.mapping);
    if (store.file != INVALID_HANDLE_VALUE) CloseHandle(store.file);
    if (store.locked) GlobalUnlock(store.global);
    if (store.global) GlobalFree(store.global);
    std::free(store.pointer);
    if (!store.path.empty() && (store.temporary || !keepFile)) DeleteFileA(store.path.c_str());
    // Back to the empty state, so a second call finds nothing to release.
    store = PixelStore{};
}
