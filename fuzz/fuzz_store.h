// The pixel stores a fuzz target hands the module, one of each kind a host may pass:
// memory stores exactly as large as asked (no slack, so a write outside one is caught by
// the address sanitizer), and stores whose bits live in a file (mapped, written through
// the storage handle, or a file-kind store) whose file must not grow.
#pragma once

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "frame/imgobject.h"
#include "pimtif32.h"
#include "win32api.h"

namespace {

// The kinds of store a host may pass. The last input byte picks one, so every
// placement path runs.
enum class Kind { Global, Pointer, Mapping, StorageFile, FileKind };

Kind KindOf(uint8_t pick) {
    switch (pick % 8) {
    case 0: case 1: case 2: return Kind::Global;
    case 3: case 4: return Kind::Pointer;
    case 5: return Kind::Mapping;
    case 6: return Kind::StorageFile;
    default: return Kind::FileKind;
    }
}

// A store of `bytes` bytes. Memory stores are exactly that large; the file behind a
// mapped or file store is that long, and must be no longer after the read.
struct Store {
    ImgObject obj{};
    int64_t bytes;
    HGLOBAL global = nullptr;
    uint8_t* pointer = nullptr;
    int fd = -1;
    HANDLE mapping = nullptr;

    Store(int64_t size, Kind kind) : bytes(size) {
        obj.size = static_cast<int32_t>(size);
        const size_t n = size > 0 ? static_cast<size_t>(size) : 1;
        switch (kind) {
        case Kind::Pointer:
            pointer = static_cast<uint8_t*>(std::malloc(n));
            if (pointer) std::memset(pointer, 0xEE, n);
            obj.kind = PIM_KIND_POINTER;
            obj.handle = pointer;
            return;
        case Kind::Global:
            global = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, n);
            obj.kind = PIM_KIND_GLOBAL;
            obj.handle = global;
            return;
        default: break;
        }
        fd = memfd_create("fuzz.store", 0);
        if (fd < 0 || ftruncate(fd, size) != 0) std::abort();
        const HANDLE file = reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd));
        if (kind == Kind::FileKind) {
            obj.kind = PIM_KIND_FILE;
            obj.handle = file;
            return;
        }
        // The host's DIB header in global memory, the bits in the file.
        global = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 64);
        obj.kind = PIM_KIND_GLOBAL;
        obj.handle = global;
        if (kind == Kind::Mapping) {
            mapping = CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, 0, nullptr);
            obj.storage = PIM_STORAGE_MAPPING;
            obj.granularity = 65536;
            obj.storageHandle = mapping;
        } else {
            obj.storage = PIM_STORAGE_FILE;
            obj.storageHandle = file;
        }
    }
    ~Store() {
        if (fd >= 0) {
            struct stat st;
            if (fstat(fd, &st) == 0 && st.st_size > bytes) {
                std::fprintf(stderr, "read_file: the store's file grew from %lld to %lld bytes\n",
                             static_cast<long long>(bytes), static_cast<long long>(st.st_size));
                std::abort();
            }
        }
        if (mapping) CloseHandle(mapping);
        if (global) GlobalFree(global);
        std::free(pointer);
        if (fd >= 0) close(fd);
    }
    bool ok() const { return global || pointer || fd >= 0; }
    // What the store holds now: its memory, or the file behind it.
    std::vector<uint8_t> Contents() const {
        std::vector<uint8_t> out(bytes > 0 ? static_cast<size_t>(bytes) : 0);
        if (pointer) {
            std::memcpy(out.data(), pointer, out.size());
        } else if (fd >= 0) {
            if (pread(fd, out.data(), out.size(), 0) != static_cast<ssize_t>(out.size())) std::abort();
        } else if (global) {
            auto* p = static_cast<uint8_t*>(GlobalLock(global));
            if (p) std::memcpy(out.data(), p, out.size());
            GlobalUnlock(global);
        }
        return out;
    }
    // Whether the module left a memory store as the host made it (other kinds: true).
    bool untouched() const {
        const size_t n = bytes > 0 ? static_cast<size_t>(bytes) : 0;
        if (pointer) return std::all_of(pointer, pointer + n, [](uint8_t b) { return b == 0xEE; });
        if (global && obj.storage == PIM_STORAGE_MEMORY) {
            auto* p = static_cast<uint8_t*>(GlobalLock(global));
            const bool zero = p && std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
            GlobalUnlock(global);
            return zero;
        }
        return true;
    }
};

}  // namespace
