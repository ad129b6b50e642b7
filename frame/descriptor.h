// The module's description of the current image in TIFF terms (ImageDescriptor), and its
// translation into the host's ImageHeader. The directory parsers fill the descriptor and
// every driver reads it; it is valid from a header call until the next header or
// save-header call.
#pragma once

#include <cstdint>
#include "pimtif32.h"

struct ImageDescriptor {
    int32_t width;
    int32_t height;
    int32_t xResolution;          // XResolution quotient, dots per inch as stored
    int32_t yResolution;
    int16_t bitsPerSample;        // the first BitsPerSample value
    int16_t samplesPerPixel;      // 1 when absent
    int16_t planarConfig;         // 0 when absent
    int16_t photometric;          // 0 when absent
    int16_t fillOrder;            // 0 when absent
    int16_t compression;          // 1, 2, 3, 4, 5, 7 or 32773 (as its 16-bit pattern)
    // Strip and row counts are kept whole: a valid file may hold more than 32,767 of
    // either, and a 16-bit counter would silently drop rows.
    uint32_t stripCount;          // number of StripOffsets values
    uint32_t rowsPerStrip;        // 1 ... height once parsed (see ParseDirectory)
    int16_t bitsPerPixel;         // set by the drivers: bitsPerSample * samplesPerPixel
    uint16_t stripOffsetsType;    // field types of the two strip arrays (SHORT or LONG)
    uint16_t stripByteCountsType;
    uint32_t stripByteCountsField; // the single count itself, or the offset of the array
    uint32_t stripOffsetsField;    // the single offset itself, or the offset of the array
    uint32_t t4Options;
    int32_t hasColorMap;
    int32_t hasStripByteCounts;
    HPALETTE palette;             // built from the ColorMap when asked for, else null
    int32_t invertOnWrite;
    uint32_t jpegTablesOffset;
    uint32_t jpegTablesCount;
    int16_t ycbcrSubsamplingH;
    int16_t ycbcrSubsamplingV;
    uint16_t predictor;           // Predictor (LZW and Deflate strips): 2 horizontal differencing; 0 when absent
};

extern ImageDescriptor Descriptor;

// Compression values as the descriptor holds them (32773 as its 16-bit pattern).
constexpr int16_t kCompressionNone = 1;
constexpr int16_t kCompressionCcittRle = 2;
constexpr int16_t kCompressionCcittG3 = 3;
constexpr int16_t kCompressionCcittG4 = 4;
constexpr int16_t kCompressionLzw = 5;
constexpr int16_t kCompressionJpeg = 7;
constexpr int16_t kCompressionPackBits = static_cast<int16_t>(32773);

// imageType for a DIB bit count: 1→0, 4→2, 8→3, 16→10, 24→1, 48→9, else the count.
int16_t ImageTypeForBitCount(int16_t bits);

// Fills the host's header from the descriptor. alphaFlag (optional) becomes 1 when a
// 32-bit image is reported as 24-bit, else 0. palette is left null.
void FillImageHeader(ImageHeader* header, const ImageDescriptor& d, int32_t* alphaFlag);

// DIB row size in bytes for bitsPerPixel × width, rounded up to 32 bits. 64-bit
// arithmetic; callers check the result against their stores.
int64_t DibStride(int32_t bitsPerPixel, int64_t width);
