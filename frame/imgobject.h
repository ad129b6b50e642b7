// The host's pixel store (ImgObject) and the placing of decoded rows into it.
//
// A store holds a bottom-up DIB: image row r (0 = top) lives in slot height-1-r, which
// starts (height-1-r) × stride bytes after the start of the bits. The bits start
// bitsOffset bytes into the store in the DIB forms of the calls, else at its start.
// Where the bits live:
//   kind 2          the file `handle`, reached by seek and write
//   storage 0       memory: the locked address of `handle`
//   storage 1       the file mapping `storageHandle`, through views aligned to `granularity`
//   storage 2       the file `storageHandle`
#pragma once

#include <cstdint>
#include "pimtif32.h"

// Stride of the DIB being read or written; the drivers set it from the descriptor
// before they place or fetch rows.
extern int64_t DibStrideBytes;

// Locked address of the store, or null (always null for kind 2, which has none).
// A null result for a non-null store sets LastError 1.
void* ImgObjectLock(ImgObject* obj);
// 0 for a null store, else 1 (kind 1 is unlocked first).
int ImgObjectUnlock(ImgObject* obj);
int32_t ImgObjectSize(const ImgObject* obj);

// Stores rowCount rows of rowLength bytes, packed one after the other in source, into
// consecutive slots going down: the first to the slot at byte offset `position` from the
// start of the bits (in memory: at `cursor`), each next one a stride lower. Pad bytes up
// to the stride are zeroed. For a kind 2 store, `cursor` is the caller's stride-sized
// staging row and the file stands at the first row's slot. Counts the rows for the
// progress report and polls every third row. 1 on success; 0 on failure, with ErrorCode
// 2 (file write or seek), 8 (abort) or unchanged (mapping or staging memory failed).
int PlaceRowBlock(const uint8_t* source, uint8_t* cursor, uint32_t rowCount, uint32_t rowLength,
                  ImgObject* obj, int dibMode, int64_t position, int32_t bitsOffset);

// True when every slot of a DIB of `height` rows of `stride` bytes, starting `bitsOffset`
// bytes in, lies inside a store of `storeSize` bytes.
bool RowsFitStore(int64_t stride, int64_t height, int64_t bitsOffset, int64_t storeSize);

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
