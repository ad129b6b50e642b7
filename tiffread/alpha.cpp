// Reading the alpha plane alone: the fourth sample of a chunky, uncompressed 32-bit image
// as 255 - A into a bottom-up plane of 8-bit rows (alphaStride bytes each), for a host
// that reads the colour separately. pimReadImageWithAlpha (the read driver) does both in
// one pass.
#include "frame/descriptor.h"
#include "frame/imgobject.h"
#include "frame/state.h"
#include "tiffread/convert.h"
#include "tiffread/lzwread.h"
#include "tiffread/parser.h"
#include "tiffread/readdriver.h"

namespace {

// Unlocks the alpha store on every way out.
struct AlphaLock {
    ImgObject* obj;
    ~AlphaLock() { ImgObjectUnlock(obj); }
};

}  // namespace

extern "C" {

// 1 when the plane was read without error. 0 for: a null store (no error state); one
// that cannot be locked, or whose plane (alphaStride × height bytes from alphaOffset)
// does not lie inside it (LastError 1; ErrorCode 3 for the latter); an LZW image
// where the settings keep the old answer (LastError 5); an image that is not 32-bit RGBA,
// chunky (PlanarConfiguration 1) and uncompressed, LZW or Deflate (LastError 4); a short read (ErrorCode 1: every row is still visited and
// the plane complemented). The plane is not touched by a refusal. No progress polls: an
// alpha read cannot be aborted, but a store above 786,432 bytes is reported start and end.
PIM_EXPORT int32_t PIMAPI pimReadAlpha(HFILE file, ImgObject* alphaStore, int32_t alphaOffset) {
    if (!alphaStore) return 0;
    ImageDescriptor& d = Descriptor;
    const int32_t offset = static_cast<int16_t>(alphaOffset);
    auto* locked = static_cast<uint8_t*>(ImgObjectLock(alphaStore));
    if (!locked) return 0;
    AlphaLock lock{alphaStore};

    if (d.compression == kCompressionLzw && CodedStripsRefused) {
        LastError = PIM_LASTERROR_ALPHA_LZW;
        return 0;
    }
    d.bitsPerPixel = static_cast<int16_t>(d.bitsPerSample * d.samplesPerPixel);
    // CMYK's fourth sample is black ink, no alpha.
    const bool coded = ReadsCodedStrips(d);
    if (d.bitsPerPixel != 32 || IsCmyk(d) || d.planarConfig != 1 || (d.compression != kCompressionNone && !coded)) {
        LastError = PIM_LASTERROR_NOTTIFF;
        return 0;
    }
    const int64_t width = d.width > 0 ? d.width : 0;
    const uint32_t height = d.height > 0 ? static_cast<uint32_t>(d.height) : 0;
    const int64_t alphaStride = AlphaStrideFor(static_cast<int32_t>(width));
    const int64_t rowBytes = 4 * width;
    if (rowBytes > 0x7FFFFFFF || !RowsFitStore(alphaStride, height, offset, StoreCapacity(alphaStore))) {
        ErrorCode = PIM_ERR_MEMORY;
        LastError = PIM_LASTERROR_MEMORY;
        return 0;
    }

    DibStrideBytes = DibStride(24, width);
    // An image without rows needs no row buffer: its width alone must not size one.
    auto* rgbaRow = height == 0 ? nullptr
                                : static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY,
                                                                  static_cast<SIZE_T>(rowBytes + 1)));
    if (height > 0 && !rgbaRow) {
        ErrorCode = PIM_ERR_MEMORY;
        LastError = PIM_LASTERROR_MEMORY;
        return 0;
    }
    // LZW and Deflate: one strip's rows at a time.
    CodedStrip strip;
    const uint32_t rps = d.rowsPerStrip ? d.rowsPerStrip : 1;
    if (coded && height > 0 && !strip.Prepare(rowBytes, rps, d.samplesPerPixel)) {
        HeapFree(GetProcessHeap(), 0, rgbaRow);
        ErrorCode = PIM_ERR_MEMORY;
        LastError = PIM_LASTERROR_MEMORY;
        return 0;
    }
    ErrorCode = PIM_ERR_NONE;
    ProgressEnabled = alphaStore->size > kProgressStoreThreshold ? 1 : 0;
    if (ProgressEnabled) ProgressStart(0, static_cast<int32_t>(height) - 1);

    uint8_t* plane = locked + offset;
    const int64_t length = FileLength(file);
    const uint32_t end = length > 0 ? static_cast<uint32_t>(length > UINT32_MAX ? UINT32_MAX : length) : 0;
    for (uint32_t j = 0; j < height; ++j) {
        if (coded) {
            if (j % rps == 0) strip.Load(file, j / rps, height - j < rps ? height - j : rps, 0, 0, end);
            strip.Take(rgbaRow, rowBytes);
        } else {
            if (j % rps == 0) SeekToStrip(file, j / rps, 0, 0);
            if (FileRead(file, rgbaRow, static_cast<uint32_t>(rowBytes)) != static_cast<int32_t>(rowBytes))
                ErrorCode = PIM_ERR_SHORTREAD;
        }
        SplitRgbaRow(nullptr, rgbaRow, rowBytes, plane + static_cast<int64_t>(height - 1 - j) * alphaStride);
    }

    if (rgbaRow) HeapFree(GetProcessHeap(), 0, rgbaRow);
    if (ProgressEnabled) {
        ProgressFinish();
        ProgressEnabled = 0;
    }
    InvertPlane(plane, 0xFFFFFFFFu, static_cast<size_t>(alphaStride / 4) * height);
    return ErrorCode == PIM_ERR_NONE ? 1 : 0;
}

}  // extern "C"
