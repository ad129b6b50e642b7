// The pixel stores pimhost hands to the module, one of each kind a host may use:
//
//   memory   kind 1: a movable global-memory block (GlobalAlloc), storage 0
//   pointer  kind 0: plain memory behind a pointer, storage 0
//   mapping  kind 1 holding the DIB header, storage 1: the bits in a file mapping
//            (CreateFileMappingA over a temporary file), granularity from GetSystemInfo
//   file     kind 2: the store is a file (a temporary one, or the output BMP itself)
//
// Every store begins with `prefix` (the DIB header and colour table, or for a BMP written
// in place the whole BMP header) and the bits follow at bitsOffset = prefix size, so the
// module is called with the DIB forms. The store is zero-filled, so pad bytes of rows are
// zero whatever the module leaves there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pimtif32.h"

enum class StoreKind { Memory, Pointer, Mapping, File };

// "memory", "pointer", "mapping", "file"; false for any other name.
bool ParseStoreKind(const std::string& name, StoreKind& kind);

struct PixelStore {
    StoreKind kind = StoreKind::Memory;
    ImgObject obj = {};
    int32_t bitsOffset = 0;
    int64_t stride = 0;
    int32_t height = 0;

    HGLOBAL global = nullptr;
    uint8_t* pointer = nullptr;
    HANDLE file = INVALID_HANDLE_VALUE;
    HANDLE mapping = nullptr;
    std::string path;          // the file behind a file or mapping store
    bool temporary = false;    // delete `path` on release
    uint8_t* locked = nullptr; // memory of a memory store while its rows are read out
    uint8_t* view = nullptr;   // whole view of a mapping store, when one fits
};

// Creates a store of `kind` for `height` rows of `stride` bytes behind `prefix`. A file
// store lives in `filePath` when one is given, else in a temporary file (as does every
// mapping store). false with `error` set when the store cannot be had.
bool CreateStore(PixelStore& store, StoreKind kind, const std::string& prefix, int64_t stride, int32_t height,
                 const char* filePath, std::string& error);

// Row access after the module filled the store: the bytes of slot `slot` (0 = bottom row
// of the DIB), pointing into the store or into `scratch`. Null when it cannot be read.
const uint8_t* StoreRow(PixelStore& store, int32_t slot, std::vector<uint8_t>& scratch);

// Fills the store's bits (behind the prefix) with `bytes` bytes of a DIB, as a host hands
// a picture to the module to save. false with `error` set when the store cannot take them.
bool PutStoreBits(PixelStore& store, const uint8_t* bits, int64_t bytes, std::string& error);

// Releases everything the store holds; a temporary file is deleted. `keepFile` false also
// deletes a file store's own path (a partial output).
void ReleaseStore(PixelStore& store, bool keepFile = true);
