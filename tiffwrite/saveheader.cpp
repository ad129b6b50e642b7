#include "tiffwrite/saveheader.h"

#include "codecs/jpegwrite.h"
#include "frame/filewriter.h"
#include "frame/state.h"
#include "options/messages.h"
#include "options/settings.h"
#include "tiffread/convert.h"
#include "tiffwrite/dirwriter.h"

namespace {

constexpr uint64_t kNoBound = UINT64_MAX;
constexpr uint64_t kLastAddressable = 0xFFFFFFFF;

// Checked 64-bit arithmetic: kNoBound once any step overflows, and from then on.
uint64_t Mul(uint64_t a, uint64_t b) {
    uint64_t r;
    return __builtin_mul_overflow(a, b, &r) ? kNoBound : r;
}
uint64_t Add(uint64_t a, uint64_t b) {
    uint64_t r;
    return __builtin_add_overflow(a, b, &r) ? kNoBound : r;
}
uint64_t CeilDiv(uint64_t a, uint64_t b) { return a == kNoBound ? kNoBound : a / b + (a % b != 0); }

// Worst cases of each coding for `rows` rows of `rowBytes` bytes (`width` pixels).
uint64_t UncompressedBound(uint64_t rowBytes, uint64_t rows) { return Mul(rowBytes, rows); }
// Two Y, one Cb and one Cr byte for each pair of pixels, an odd width padded.
uint64_t YCbCrBound(uint64_t width, uint64_t rows) { return Mul(Mul((width + 1) / 2, 4), rows); }
// One header byte for every 128 bytes of a literal row.
uint64_t PackBitsBound(uint64_t rowBytes, uint64_t rows) {
    return Mul(Add(rowBytes, CeilDiv(rowBytes, 128)), rows);
}
// One code of at most 12 bits per input byte, a Clear after every 3,837 new codes, the
// opening Clear, the last string and EndOfInformation; a few codes spare.
uint64_t LzwBound(uint64_t rowBytes, uint64_t rows) {
    const uint64_t bytes = Mul(rowBytes, rows);
    const uint64_t codes = Add(Add(bytes, CeilDiv(bytes, 3837)), 8);
    return Add(CeilDiv(Mul(codes, 12), 8), 8);
}
// No T.4 or T.6 code spends more than 9 bits on a pixel; an EOL, fill and the mode
// change fit in 64 bits a row.
uint64_t CcittBound(uint64_t width, uint64_t rows) {
    return CeilDiv(Mul(Add(Mul(width, 9), 64), rows), 8);
}

// Shows the box of a refused header (string 200 + code) and fails with that code.
int32_t Refuse(int32_t code) {
    ErrorCode = code;
    ShowMessage(MB_ICONEXCLAMATION, kStrErrorBase + static_cast<UINT>(code));
    return 0;
}

// Sum of red, green and blue of entry 0 above that of entry 1: the DIB's 0 bits are the
// bright ones, so the file says WhiteIsZero. Anything else (no palette, fewer than two
// entries, equal sums) is BlackIsZero.
int16_t BilevelPhotometric(HPALETTE palette) {
    PALETTEENTRY e[2] = {};
    if (!palette || GetPaletteEntries(palette, 0, 2, e) != 2) return 1;
    const int first = e[0].peRed + e[0].peGreen + e[0].peBlue;
    const int second = e[1].peRed + e[1].peGreen + e[1].peBlue;
    return first > second ? 0 : 1;
}

// Compression for each value of the option 0 ... 6.
constexpr int16_t kCompressionForOption[] = {
    kCompressionNone, kCompressionPackBits, kCompressionLzw, kCompressionCcittG3,
    kCompressionCcittG4, kCompressionJpeg, kCompressionNone,
};

}  // namespace

bool DescriptorFromHeader(ImageDescriptor& d, const ImageHeader* header) {
    d.width = header->width;
    d.height = header->height;
    // The one strip holds every row, however many: the field is as wide as the height.
    d.rowsPerStrip = static_cast<uint32_t>(header->height);
    d.xResolution = header->xResolution;
    d.yResolution = header->yResolution;
    d.bitsPerPixel = header->bitCount;
    d.planarConfig = 1;
    ReadSettings();
    d.stripCount = 1;
    d.stripByteCountsField = 0;
    d.stripOffsetsField = 0;
    d.invertOnWrite = 0;

    bool paletteImage = false;
    switch (header->bitCount) {
    case 1:
        d.bitsPerSample = 1, d.samplesPerPixel = 1;
        d.photometric = BilevelPhotometric(header->palette);
        break;
    case 4:
    case 8:
        d.bitsPerSample = header->bitCount, d.samplesPerPixel = 1;
        paletteImage = header->imageType == (header->bitCount == 4 ? PIM_IMAGE_PALETTE4 : PIM_IMAGE_PALETTE8);
        d.photometric = paletteImage ? 3 : 1;
        break;
    case 16: d.bitsPerSample = 16, d.samplesPerPixel = 1, d.photometric = 1; break;
    case 24: d.bitsPerSample = 8, d.samplesPerPixel = 3, d.photometric = 2; break;
    case 32: d.bitsPerSample = 8, d.samplesPerPixel = 4, d.photometric = 2; break;
    case 48: d.bitsPerSample = 16, d.samplesPerPixel = 3, d.photometric = 2; break;
    default: return false;
    }
    // The palette handle stays the host's: it is only read, for the ColorMap.
    d.hasColorMap = paletteImage ? 1 : 0;
    d.palette = paletteImage ? header->palette : nullptr;
    return true;
}

uint64_t WorstStripBytes(const ImageDescriptor& d) {
    if (!ImageHasPixels(d)) return 0;
    const uint64_t width = static_cast<uint64_t>(d.width);
    const uint64_t rows = static_cast<uint64_t>(d.height);
    const uint64_t rowBytes = static_cast<uint64_t>(RowBytesFor(d.width, d.bitsPerPixel));
    switch (d.compression) {
    case kCompressionPackBits: return PackBitsBound(rowBytes, rows);
    case kCompressionLzw: return LzwBound(rowBytes, rows);
    case kCompressionCcittRle:
    case kCompressionCcittG3:
    case kCompressionCcittG4: return CcittBound(width, rows);
    default: break;
    }
    const uint64_t plain = UncompressedBound(rowBytes, rows);
    if (d.photometric != 6) return plain;
    const uint64_t ycbcr = YCbCrBound(width, rows);
    return ycbcr > plain ? ycbcr : plain;
}

bool StripFitsOffsets(const ImageDescriptor& d, uint64_t stripDataOffset) {
    if (d.compression == kCompressionJpeg) return true;
    return Add(stripDataOffset, WorstStripBytes(d)) <= kLastAddressable;
}

bool ImageHasPixels(const ImageDescriptor& d) { return d.width > 0 && d.height > 0; }

int32_t PrepareSaveDescriptor(const ImageHeader* header, int32_t lastOption) {
    ImageDescriptor& d = Descriptor;
    const bool hasLayout = DescriptorFromHeader(d, header);
    ReadSettings();
    const int32_t option = CompressOption;
    if (option < kOptionNone || option > lastOption || option > kOptionYCbCr) return Refuse(PIM_ERR_COMPRESSION);
    d.compression = kCompressionForOption[option];
    if (option == kOptionYCbCr) d.photometric = 6;

    const int16_t type = header->imageType;
    switch (option) {
    case kOptionYCbCr:
        // Only 24-bit rows are converted to YCbCr: 32- and 48-bit ones would go out as
        // RGB under a YCbCr label, a file no reader shows right (or opens, for 4 samples).
        if (type != PIM_IMAGE_RGB24 || header->bitCount != 24) return Refuse(PIM_ERR_FORMAT);
        break;
    case kOptionLzw:
        if (type == PIM_IMAGE_BILEVEL) return Refuse(PIM_ERR_COMPRESSION);
        break;
    case kOptionPackBits:
        if (type != PIM_IMAGE_BILEVEL) return Refuse(PIM_ERR_COMPRESSION);
        break;
    case kOptionG3:
    case kOptionG4:
        if (type != PIM_IMAGE_BILEVEL) return Refuse(PIM_ERR_COMPRESSION);
        // The fax coders take 0 bits as white: a BlackIsZero image is written inverted.
        if (d.photometric == 1) {
            d.photometric = 0;
            d.invertOnWrite = 1;
        }
        break;
    case kOptionJpeg:
        if (type != PIM_IMAGE_RGB24 && type != PIM_IMAGE_GREY8) {
            ShowWarning(kStrImageKind);
            return 0;
        }
        if (d.photometric == 2) d.photometric = 6;
        // A JPEG frame states at most 65,500 columns and rows, and the coder takes 8-bit
        // grey and 24-bit colour only: anything else is refused before a byte is written.
        if (header->width > kJpegMaxDimension || header->height > kJpegMaxDimension ||
            (header->bitCount != 24 && !(header->bitCount == 8 && d.photometric == 1)))
            return Refuse(PIM_ERR_JPEGLAYOUT);
        break;
    default: break;
    }

    // Refused before anything is written, so the host never gets a file that no reader
    // opens: a bit count without a sample layout, an image of no pixels.
    if (!hasLayout || !ImageHasPixels(d)) return Refuse(PIM_ERR_FORMAT);
    return 1;
}

int32_t RefuseSave(int32_t code) { return Refuse(code); }

extern "C" {

PIM_EXPORT int32_t PIMAPI pimSaveHeader(HFILE file, const ImageHeader* header, int32_t, int32_t) {
    if (!PrepareSaveDescriptor(header, kOptionYCbCr)) return 0;
    const ImageDescriptor& d = Descriptor;
    // Nor one cut short: a strip that could end beyond what TIFF's 32-bit offsets address
    // (its data offset plus the largest strip the chosen coding can make of this image).
    if (!StripFitsOffsets(d, StripDataOffsetFor(d))) return Refuse(PIM_ERR_FORMAT);

    FileWriter out(file);
    if (!WriteDirectory(out) || !out.Flush()) {
        ErrorCode = PIM_ERR_WRITE;
        return 0;
    }
    return 1;
}

PIM_EXPORT int32_t PIMAPI pimSavePalette(int32_t, int32_t) { return 0; }
PIM_EXPORT int32_t PIMAPI pimSaveData(int32_t, int32_t, int32_t, int32_t) { return 1; }

}  // extern "C"
