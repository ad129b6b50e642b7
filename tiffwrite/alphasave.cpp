#include "tiffwrite/alphasave.h"

#include "frame/descriptor.h"
#include "frame/filewriter.h"
#include "frame/state.h"
#include "tiffwrite/append.h"
#include "tiffwrite/dirwriter.h"
#include "tiffwrite/saveheader.h"
#include "tiffwrite/writedriver.h"

namespace {

// Pixels per metre to dots per inch: 0.0254000508 inch a metre (the family's 39.37).
constexpr double kInchesPerMetre = 0.025400050800101603;

int32_t DotsPerInch(LONG pelsPerMetre) {
    if (pelsPerMetre == 0) return 0;
    return static_cast<int32_t>(pelsPerMetre * kInchesPerMetre + 0.5);
}

int16_t ImageTypeFor(WORD bitCount) {
    switch (bitCount) {
    case 1: return PIM_IMAGE_BILEVEL;
    case 4: return PIM_IMAGE_PALETTE4;
    case 8: return PIM_IMAGE_PALETTE8;
    case 24: return PIM_IMAGE_RGB24;
    default: return static_cast<int16_t>(bitCount);
    }
}

// Only a bottom-up, uncompressed DIB of 24 bits (beside an alpha plane) or 32 bits
// (B, G, R, A) is what the four-sample layout describes.
bool AlphaLayoutFits(const BITMAPINFOHEADER* info) {
    return (info->biBitCount == 24 || info->biBitCount == 32) && info->biHeight > 0 &&
           info->biCompression == BI_RGB;
}

}  // namespace

void BitmapInfoToHeader(ImageHeader* header, const BITMAPINFOHEADER* info) {
    header->imageType = ImageTypeFor(info->biBitCount);
    header->width = info->biWidth;
    header->height = info->biHeight;
    header->bitCount = static_cast<int16_t>(info->biBitCount);
    header->rowBytes = static_cast<int32_t>((static_cast<int64_t>(info->biBitCount) * info->biWidth / 8 + 3) & ~int64_t{3});
    header->xResolution = DotsPerInch(info->biXPelsPerMeter);
    header->yResolution = DotsPerInch(info->biYPelsPerMeter);
    header->palette = nullptr;
    header->reserved1 = -1;
    header->reserved2 = -1;
    header->formatId = 6;
    header->reserved3 = 1;
}

extern "C" {

PIM_EXPORT int32_t PIMAPI pimSaveHeaderWithAlpha(HFILE file, const BITMAPINFOHEADER* info) {
    // Refused with nothing written: a DIB the layout would misdescribe, and, as for every
    // save, an image of no pixels or whose strip would end beyond 32-bit offsets.
    if (!AlphaLayoutFits(info)) return RefuseSave(PIM_ERR_FORMAT);
    ImageHeader header = {};
    BitmapInfoToHeader(&header, info);
    ImageDescriptor& d = Descriptor;
    DescriptorFromHeader(d, &header);
    // Uncompressed with four samples, whatever the settings say.
    d.compression = kCompressionNone;
    d.samplesPerPixel = 4;
    d.bitsPerPixel = 32;
    if (!ImageHasPixels(d) || !StripFitsOffsets(d, StripDataOffsetFor(d))) return RefuseSave(PIM_ERR_FORMAT);

    FileWriter out(file);
    if (!WriteDirectory(out) || !out.Flush()) {
        ErrorCode = PIM_ERR_WRITE;
        return 0;
    }
    return 1;
}

PIM_EXPORT int32_t PIMAPI pimSaveImageWithAlpha(HFILE file, ImgObject* obj, int32_t bitsOffset, ImgObject* alphaStore,
                                                int32_t alphaOffset) {
    if (file == HFILE_ERROR) return 0;
    FileWriter out(file);
    int32_t result = SaveImgCore(out, obj, 1, bitsOffset, alphaStore, alphaOffset, 0, 0);
    if (!out.Flush()) {
        if (ErrorCode == PIM_ERR_NONE) ErrorCode = PIM_ERR_WRITE;
        LastError = PIM_LASTERROR_WRITE;
        result = 0;
    }
    return FinishAppendedPage(out, result);
}

}  // extern "C"
