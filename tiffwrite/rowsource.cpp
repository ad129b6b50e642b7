/*
 * Feeds the strip coders one pixel row at a time, top row first, from a bitmap stored bottom row
 * first, and turns each row into the order the file needs. Opening locks the store, checks its
 * size and settles one conversion; fetching then counts down the stored rows until none is left,
 * and closing releases the locks and the work buffer. A returned row may lie in the store itself
 * or in the shared work buffer, so it must be used before the next fetch.
 */
#include "tiffwrite/rowsource.h"

#include <cstring>

#include "frame/descriptor.h"
#include "frame/imgobject.h"
#include "frame/state.h"
#include "tiffread/convert.h"

namespace {

bool Refuse() {
    ErrorCode = PIM_ERR_MEMORY;
    LastError = PIM_LASTERROR_MEMORY;
    return false;
}

// Any storage value other than mapping or file counts as plain memory.
uint32_t StorageOf(const ImgObject* obj) {
    const uint32_t s = obj->storage;
    return s == PIM_STORAGE_MAPPING || s == PIM_STORAGE_FILE ? s : uint32_t{PIM_STORAGE_MEMORY};
}

// Reads `count` bytes at `offset` of a file; a short read zero-fills the rest and sets
// ErrorCode 1.
void ReadAt(HANDLE file, int64_t offset, uint8_t* dest, int64_t count) {
    LONG high = static_cast<LONG>(offset >> 32);
    // 0xFFFFFFFF is also a valid low half of a file position, so only the last error, cleared
    // beforehand, tells a failed seek from a good one.
    SetLastError(NO_ERROR);
    DWORD low = SetFilePointer(file, static_cast<LONG>(offset & 0xFFFFFFFF), &high, FILE_BEGIN);
    DWORD got = 0;
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) got = 0;
    else if (!ReadFile(file, dest, static_cast<DWORD>(count), &got, nullptr)) got = 0;
    // A failed seek or read counts as 0 bytes, so the whole row becomes zeros and the caller still
    // gets a row.
    if (got < count) {
        std::memset(dest + got, 0, static_cast<size_t>(count - got));
        ErrorCode = PIM_ERR_SHORTREAD;
    }
}

uint8_t Sample(double v) {
    const int t = static_cast<int>(v);
    return t >= 255 ? 255 : t <= 0 ? 0 : static_cast<uint8_t>(t);
}

// Luma with the writer's weights; they sum to 1.002, so every neutral grey keeps its level.
double Luma(const uint8_t* p) { return (0.299 * p[0] + 0.114 * p[2]) + 0.589 * p[1]; }

}  // namespace

bool RowSource::Open(ImgObject* obj, int dibMode, int32_t bitsOffset, ImgObject* alphaStore, int32_t alphaOffset) {
    Close();
    const ImageDescriptor& d = Descriptor;
    if (!obj) return Refuse();
    width_ = d.width;
    height_ = d.height > 0 ? d.height : 0;
    fetched_ = 0;
    const int32_t bpp = d.bitsPerPixel;
    // With a separate alpha plane the store holds 24-bit rows although the image counts as 32-bit.
    // Five pixels then take a stride of 16 bytes but give 20 bytes to the file, so stride_ and
    // rowBytes_ must not be interchanged.
    const bool withAlpha = alphaStore != nullptr && bpp == 32;
    stride_ = DibStride(withAlpha ? 24 : bpp, width_);
    rowBytes_ = RowBytesFor(width_, bpp);
    alphaStride_ = AlphaStrideFor(width_);
    // Only the low 16 bits of the offset count, read as signed; a negative result is refused
    // below.
    bitsStart_ = dibMode ? static_cast<int16_t>(bitsOffset) : 0;
    if (bitsStart_ < 0 || stride_ <= 0 || stride_ > 0x7FFFFFFF || rowBytes_ > 0x7FFFFFFF) return Refuse();

    if (bpp == 24 && (d.photometric == 2 || d.photometric == 6)) convert_ = Convert::Swap24;
    else if (bpp == 48) convert_ = Convert::Swap48;
    else if (bpp == 16 && d.bitsPerSample == 16) convert_ = Convert::Swap16;
    else if (bpp == 32) convert_ = withAlpha ? Convert::MergeAlpha : Convert::Direct32;
    else convert_ = Convert::None;

    obj_ = obj;
    if (obj->kind != PIM_KIND_FILE) {
        auto* address = static_cast<uint8_t*>(ImgObjectLock(obj));
        if (!address) {
            obj_ = nullptr;
            return Refuse();
        }
        // Set before the size check, so that Close gives the lock back when the check fails.
        locked_ = true;
        const uint32_t storage = StorageOf(obj);
        // File storage has no size to check here; rows missing at its end show up as short reads
        // in ReadAt.
        if (storage != PIM_STORAGE_FILE) {
            const int64_t capacity = storage == PIM_STORAGE_MEMORY ? StoreCapacity(obj) : (obj->size > 0 ? obj->size : 0);
            if (!RowsFitStore(stride_, height_, bitsStart_, capacity)) {
                Close();
                return Refuse();
            }
        }
        if (storage == PIM_STORAGE_MEMORY) pixelBase_ = address + bitsStart_;
    }
    if (withAlpha) {
        alphaBase_ = LockAlphaPlane(alphaStore, static_cast<int16_t>(alphaOffset), width_, height_);
        if (!alphaBase_) {
            Close();
            return Refuse();
        }
        // Recorded only once the plane is locked, so the Close on the failure path above does not
        // unlock it.
        alphaStore_ = alphaStore;
        alphaLocked_ = true;
    }

    // One stride for a fetched or copied row, and behind it the merged RGBA row.
    const int64_t mergedBytes = convert_ == Convert::MergeAlpha ? 4 * static_cast<int64_t>(width_) : 0;
    work_ = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, static_cast<SIZE_T>(stride_ + mergedBytes)));
    if (!work_) {
        Close();
        return Refuse();
    }
    merged_ = mergedBytes ? work_ + stride_ : nullptr;
    return true;
}

// Also runs on a half-opened source: flags and pointers tell what is held. The unlocks must come
// before obj_ and alphaStore_ are cleared.
void RowSource::Close() {
    if (work_) HeapFree(GetProcessHeap(), 0, work_);
    work_ = merged_ = nullptr;
    if (locked_) ImgObjectUnlock(obj_);
    if (alphaLocked_) ImgObjectUnlock(alphaStore_);
    locked_ = alphaLocked_ = false;
    obj_ = alphaStore_ = nullptr;
    pixelBase_ = alphaBase_ = nullptr;
}

const uint8_t* RowSource::Next() {
    if (!obj_ || !work_ || fetched_ >= height_) return nullptr;
    // With a height of 10 the first call takes slot 9 and the last slot 0.
    const int64_t slot = static_cast<int64_t>(height_ - 1 - fetched_);
    const int64_t offset = bitsStart_ + slot * stride_;
    ++fetched_;

    uint8_t* row = work_;
    if (obj_->kind == PIM_KIND_FILE) {
        ReadAt(obj_->handle, offset, work_, stride_);
    } else {
        switch (StorageOf(obj_)) {
        case PIM_STORAGE_MEMORY: {
            const uint8_t* src = pixelBase_ + slot * stride_;
            // Rows that are not converted are handed out where they lie.
            if (convert_ == Convert::None) return src;
            if (convert_ == Convert::MergeAlpha) {
                MergeAlphaRow(width_, merged_, src, alphaBase_ + slot * alphaStride_);
                return merged_;
            }
            // Copied first because ConvertInPlace would otherwise change the caller's image.
            std::memcpy(work_, src, static_cast<size_t>(rowBytes_));
            break;
        }
        case PIM_STORAGE_MAPPING: {
            const int64_t granularity = obj_->granularity ? obj_->granularity : 1;
            // A view must start on a multiple of the allocation granularity. With 65,536, offset
            // 70,000 gives a view from 65,536 and a lead of 4,464 bytes to skip.
            const int64_t viewStart = offset / granularity * granularity;
            const int64_t lead = offset - viewStart;
            void* view = MapViewOfFile(obj_->storageHandle, FILE_MAP_ALL_ACCESS, static_cast<DWORD>(viewStart >> 32),
                                       static_cast<DWORD>(viewStart & 0xFFFFFFFF), static_cast<SIZE_T>(lead + stride_));
            // No error code is set here; the LZW coder, for one, turns a null row into ErrorCode 3
            // if none is set.
            if (!view) return nullptr;
            std::memcpy(work_, static_cast<uint8_t*>(view) + lead, static_cast<size_t>(stride_));
            UnmapViewOfFile(view);
            break;
        }
        default:
            ReadAt(obj_->storageHandle, offset, work_, stride_);
            break;
        }
    }

    if (convert_ == Convert::MergeAlpha) {
        MergeAlphaRow(width_, merged_, row, alphaBase_ + slot * alphaStride_);
        return merged_;
    }
    ConvertInPlace(row);
    return row;
}

// Gives the same bytes as Next but saves a copy for rows in memory. dest must hold rowBytes_
// bytes; false means no row was had.
bool RowSource::NextInto(uint8_t* dest) {
    const bool inMemory = obj_ && obj_->kind != PIM_KIND_FILE && StorageOf(obj_) == PIM_STORAGE_MEMORY;
    if (inMemory && work_ && fetched_ < height_ && convert_ != Convert::MergeAlpha) {
        // Straight from the slot to the destination, converted there.
        const int64_t slot = static_cast<int64_t>(height_ - 1 - fetched_);
        ++fetched_;
        std::memcpy(dest, pixelBase_ + slot * stride_, static_cast<size_t>(rowBytes_));
        ConvertInPlace(dest);
        return true;
    }
    const uint8_t* row = Next();
    if (!row) return false;
    std::memcpy(dest, row, static_cast<size_t>(rowBytes_));
    return true;
}

void RowSource::ConvertInPlace(uint8_t* row) const {
    const size_t width = static_cast<size_t>(width_);
    switch (convert_) {
    case Convert::Swap24: SwapRedBlue24(row, width); break;
    case Convert::Swap48:
        SwapRedBlue48(row, width);
        SwapBytes48(row, width);
        break;
    case Convert::Swap16: SwapBytes16(row, width); break;
    case Convert::Direct32:
        SwapRedBlue32(width_, row);
        InvertAlpha32(width_, row);
        break;
    case Convert::MergeAlpha:
    case Convert::None: break;
    }
}

// Needs separate buffers: output advances 4 bytes per pixel and input 3, so merging in place would
// overwrite unread pixels. Alpha is inverted, a stored 0 becoming 255.
void MergeAlphaRow(int64_t width, uint8_t* out, const uint8_t* row, const uint8_t* alphaRow) {
    for (int64_t i = 0; i < width; ++i, out += 4, row += 3) {
        out[0] = row[2];
        out[1] = row[1];
        out[2] = row[0];
        out[3] = static_cast<uint8_t>(255 - alphaRow[i]);
    }
}

// Each pair of pixels becomes Y, Y, Cb, Cr, with the chroma of the left pixel only. An odd width
// still fills a whole unit, its second luma 0, so 5 pixels need 12 bytes. The input is red first.
void RgbRowToYCbCr(const uint8_t* row, int64_t width, uint8_t* units) {
    for (int64_t i = 0; i < width; i += 2, row += 6, units += 4) {
        const double y0 = Luma(row);
        const int y0t = static_cast<int>(y0);
        units[0] = Sample(y0);
        units[1] = i + 1 < width ? Sample(Luma(row + 3)) : 0;
        // Chroma from the truncated luma, as the family's readers expect.
        units[2] = Sample((row[2] - y0t) * 0.5643340857787811 + 128);
        // Pure red (255, 0, 0) has luma 76.245, cut to 76, which gives Cb 85 and Cr 255.
        units[3] = Sample((row[0] - y0t) * 0.7132667617689016 + 128);
    }
}
