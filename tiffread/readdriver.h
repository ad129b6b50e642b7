// The image read driver: strips of the current image (the descriptor of the last header
// call) into the host's pixel store as a bottom-up DIB, plus the pieces the line and
// alpha readers share with it.
#pragma once

#include <cstdint>

#include "pimtif32.h"

// Reads the whole image into `store`. dibMode 1: the bits start bitsOffset (signed
// 16-bit) bytes into the store. alphaStore (optional): 255 - A of a 32-bit image goes
// to its 8-bit plane at alphaOffset. embedded: the TIFF starts at `base` inside a larger
// file; strips without byte counts run to `end`. 1 when ErrorCode is 0 at the end, else 0.
int ReadImgCore(HFILE file, ImgObject* store, int dibMode, int32_t bitsOffset, ImgObject* alphaStore,
                int32_t alphaOffset, int embedded, uint32_t base, uint32_t end);

// Positions `file` at the first byte of strip `strip` of the current image, or leaves it
// where it is when the image has no such strip (rows past the last strip are taken to
// follow on in the file). Offsets are relative to `base` when embedded.
void SeekToStrip(HFILE file, uint32_t strip, int embedded, uint32_t base);

// Bytes of a memory store that the module may address: its `size`, and for a global
// block no more than the block holds. 0 for a negative size.
int64_t StoreCapacity(const ImgObject* obj);

// The alpha plane of `alphaStore` for a width × height image: the locked address plus
// alphaOffset, or null when the store cannot be locked (LastError 1) or the plane
// (alphaStride × height bytes from alphaOffset) does not lie inside it. The plane always
// lives in the memory the store's handle gives. The caller unlocks a non-null result's
// store with ImgObjectUnlock.
uint8_t* LockAlphaPlane(ImgObject* alphaStore, int32_t alphaOffset, int32_t width, int32_t height);

// Bytes of one row of an 8-bit alpha plane: width rounded up to 4.
inline int64_t AlphaStrideFor(int32_t width) { return (static_cast<int64_t>(width) * 8 + 31) / 32 * 4; }
