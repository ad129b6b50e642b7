// Where the rows of an image call come from: the host's bottom-up DIB in any kind of
// store, fetched top row first and converted to TIFF sample order. The row loop, the LZW
// and CCITT coders (and the JPEG coder) all take their rows from here, so every path sees
// the same bytes for the same store.
//
// What a row becomes (Descriptor.bitsPerPixel and photometric):
//   24, RGB or YCbCr      B, G, R -> R, G, B (the YCbCr step is the caller's)
//   48, RGB               the same with 16-bit samples, then each sample least significant
//                         byte first (the DIB holds them most significant first)
//   16, grey              each sample least significant byte first
//   32 without alpha store  B, G, R, A -> R, G, B, 255 - A
//   32 with alpha store   a 24-bit DIB row and the alpha plane's row -> R, G, B, 255 - a
//   1, 4, 8               the DIB row as it lies
// The host's store is never modified: rows that need converting are copied first.
#pragma once

#include <cstdint>

#include "pimtif32.h"

class RowSource {
public:
    RowSource() = default;
    ~RowSource() { Close(); }
    RowSource(const RowSource&) = delete;
    RowSource& operator=(const RowSource&) = delete;

    // Opens `obj` for the image in Descriptor (bitsPerPixel set). dibMode: the bits start
    // bitsOffset (signed 16-bit) bytes into the store. alphaStore: an 8-bit plane of
    // 255 - A beside a 24-bit main store, from alphaOffset (signed 16-bit). false, with ErrorCode 3 and
    // LastError 1, when a store cannot be locked or has no address, a memory or mapped
    // store (or the alpha plane) does not hold every slot, a bits offset is negative, or
    // the working row cannot be had; nothing is held then.
    bool Open(ImgObject* obj, int dibMode, int32_t bitsOffset, ImgObject* alphaStore = nullptr,
              int32_t alphaOffset = 0);
    // Releases what Open took (the store lock, the working row). Safe to call twice.
    void Close();

    // The next image row, top first: rowBytes() valid bytes, good until the next call.
    // A short read from a file-kind or file-backed store sets ErrorCode 1 and still gives
    // the row (the missing bytes as zeros). null when there is no further row, or when a
    // view of a mapped store cannot be mapped (ErrorCode untouched).
    const uint8_t* Next();
    // The same row, its rowBytes() bytes placed at `dest` (saves a copy when the caller
    // builds its output in place). false where Next gives null.
    bool NextInto(uint8_t* dest);

    int64_t stride() const { return stride_; }        // DIB slot pitch of the main store
    int64_t rowBytes() const { return rowBytes_; }    // bytes of one TIFF row
    int32_t rowsFetched() const { return fetched_; }
    int32_t height() const { return height_; }

private:
    enum class Convert { None, Swap24, Swap48, Swap16, Direct32, MergeAlpha };

    // The in-place conversions (all but MergeAlpha) of one row at `row`.
    void ConvertInPlace(uint8_t* row) const;

    ImgObject* obj_ = nullptr;
    ImgObject* alphaStore_ = nullptr;
    bool locked_ = false;
    bool alphaLocked_ = false;
    Convert convert_ = Convert::None;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t fetched_ = 0;
    int64_t stride_ = 0;
    int64_t rowBytes_ = 0;
    int64_t alphaStride_ = 0;
    int64_t bitsStart_ = 0;           // offset of the bits from the start of the store
    uint8_t* pixelBase_ = nullptr;    // storage 0: the locked bits
    uint8_t* alphaBase_ = nullptr;    // the alpha plane's first byte
    uint8_t* work_ = nullptr;         // heap: a fetched row, then the converted row
    uint8_t* merged_ = nullptr;       // inside work_: the merged R, G, B, A row
};

// R, G, B row of `width` pixels to data units Y0 Y1 Cb Cr (2 × 1 subsampling, cosited),
// ((width + 1) / 2) × 4 bytes into `units`. Chroma comes from the even pixel of each pair;
// the lone last pixel of an odd row gives Y0, 0, Cb, Cr.
void RgbRowToYCbCr(const uint8_t* row, int64_t width, uint8_t* units);
// Pixel i of `out`: R, G, B of the B, G, R pixel i of `row`, and 255 - alphaRow[i].
void MergeAlphaRow(int64_t width, uint8_t* out, const uint8_t* row, const uint8_t* alphaRow);
