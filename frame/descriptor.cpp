#include "frame/descriptor.h"

ImageDescriptor Descriptor = {};

int16_t ImageTypeForBitCount(int16_t bits) {
    switch (bits) {
    case 1: return PIM_IMAGE_BILEVEL;
    case 4: return PIM_IMAGE_PALETTE4;
    case 8: return PIM_IMAGE_PALETTE8;
    case 16: return PIM_IMAGE_BITS16;
    case 24: return PIM_IMAGE_RGB24;
    case 48: return PIM_IMAGE_RGB48;
    default: return bits;
    }
}

int64_t DibStride(int32_t bitsPerPixel, int64_t width) {
    return ((static_cast<int64_t>(bitsPerPixel) * width + 31) / 32) * 4;
}

void FillImageHeader(ImageHeader* header, const ImageDescriptor& d, int32_t* alphaFlag) {
    header->width = d.width;
    header->height = d.height;
    int16_t bits = static_cast<int16_t>(d.bitsPerSample * d.samplesPerPixel);
    // A fourth 8-bit sample is alpha: the colour part reaches the host as 24-bit.
    bool hidesAlpha = bits == 32;
    header->bitCount = hidesAlpha ? 24 : bits;
    if (alphaFlag) *alphaFlag = hidesAlpha ? 1 : 0;
    // The true row size: hosts size their stores from it, so it must not wrap at 16 bits.
    int64_t stride = DibStride(header->bitCount, d.width);
    header->rowBytes = stride < 0 ? 0 : stride > INT32_MAX ? INT32_MAX : static_cast<int32_t>(stride);
    header->imageType = ImageTypeForBitCount(header->bitCount);
    if (d.photometric < 2) {
        if (header->bitCount == 4) header->imageType = PIM_IMAGE_GREY4;
        if (header->bitCount == 8) header->imageType = PIM_IMAGE_GREY8;
    }
    header->xResolution = d.xResolution;
    header->yResolution = d.yResolution;
    header->palette = nullptr;
    header->reserved1 = -1;
    header->reserved2 = -1;
    header->formatId = 6;
    header->reserved3 = 1;
}
