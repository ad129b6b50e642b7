/*
 * Builds the headers of a BMP in memory and turns DIB rows into rows a BMP can hold. A whole BMP
 * is the result of BmpFileHeader, then that of DibHeader, then the rows from the bottom up, with
 * BmpBitsFor giving the depth that header, stride and converted rows must share. WriteAlphaPgm
 * stands apart and writes straight to an open file. No state is kept between calls.
 */
#include "bmp.h"

#include <cstring>
#include <vector>

namespace {

void PutLE(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Dots per inch to the BMP's pixels per metre, rounded.
int32_t PelsPerMetre(int32_t dpi) {
    if (dpi <= 0) return 0;
    // An inch is 0.0254 m, so the factor is 10000 / 254, and adding 127, half the divisor, rounds
    // to nearest. 300 dpi gives 3000127 / 254 = 11811. The product is taken in 64 bits because dpi
    // * 10000 can exceed 32.
    return static_cast<int32_t>((static_cast<int64_t>(dpi) * 10000 + 127) / 254);
}

}  // namespace

int BmpBitsFor(int dibBits) {
    switch (dibBits) {
    case 1: return 1;
    case 2: return 4;
    case 4: return 4;
    case 8: return 8;
    case 16: return 8;
    case 24: return 24;
    case 32: return 32;
    case 48: return 24;
    default: return 0;
    }
}

int64_t DibStride(int bits, int32_t width) {
    // Rounds up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4
    // words, so 16 bytes.
    return ((static_cast<int64_t>(bits) * width + 31) / 32) * 4;
}

int ColourTableEntries(int bits) { return bits >= 1 && bits <= 8 ? 1 << bits : 0; }

std::string DibHeader(int32_t width, int32_t height, int bits, HPALETTE palette, int32_t dpiX, int32_t dpiY) {
    const int colours = ColourTableEntries(bits);
    std::string out;
    PutLE(out, sizeof(BITMAPINFOHEADER), 4);                // biSize
    PutLE(out, static_cast<uint32_t>(width), 4);            // biWidth
    PutLE(out, static_cast<uint32_t>(height), 4);           // biHeight: positive, bottom-up
    PutLE(out, 1, 2);                                       // biPlanes
    PutLE(out, static_cast<uint32_t>(bits), 2);             // biBitCount
    PutLE(out, BI_RGB, 4);                                  // biCompression
    PutLE(out, static_cast<uint64_t>(DibStride(bits, width) * height) & 0xFFFFFFFFu, 4);  // biSizeImage
    PutLE(out, static_cast<uint32_t>(PelsPerMetre(dpiX)), 4);
    PutLE(out, static_cast<uint32_t>(PelsPerMetre(dpiY)), 4);
    PutLE(out, static_cast<uint32_t>(colours), 4);          // biClrUsed
    PutLE(out, 0, 4);                                       // biClrImportant
    std::vector<PALETTEENTRY> entries(colours > 0 ? colours : 1);
    UINT got = 0;
    if (palette && colours > 0) got = GetPaletteEntries(palette, 0, static_cast<UINT>(colours), entries.data());
    for (int i = 0; i < colours; ++i) {
        // Without a palette `got` stays 0 and the whole table is black; the table still has its
        // full 2^bits entries, as biClrUsed states.
        PALETTEENTRY e = i < static_cast<int>(got) ? entries[i] : PALETTEENTRY{0, 0, 0, 0};
        out.push_back(static_cast<char>(e.peBlue));
        out.push_back(static_cast<char>(e.peGreen));
        out.push_back(static_cast<char>(e.peRed));
        out.push_back(0);
    }
    return out;
}

std::string BmpFileHeader(int64_t headerBytes, int64_t bitsBytes) {
    std::string out = "BM";
    // For an 8-bit picture the header is 40 + 4 * 256 = 1064 bytes, so bfOffBits becomes 1078.
    PutLE(out, static_cast<uint64_t>(14 + headerBytes + bitsBytes) & 0xFFFFFFFFu, 4);  // bfSize
    PutLE(out, 0, 4);                                                                  // reserved
    PutLE(out, static_cast<uint64_t>(14 + headerBytes), 4);                            // bfOffBits
    return out;
}

void ConvertRowForBmp(const uint8_t* in, uint8_t* out, int32_t width, int dibBits) {
    const int bmpBits = BmpBitsFor(dibBits);
    const int64_t outStride = DibStride(bmpBits, width);
    // Must come before the switch: the 2-bit case ORs its nibbles into these bytes.
    std::memset(out, 0, static_cast<size_t>(outStride));
    const int64_t w = width;
    switch (dibBits) {
    case 2:
        // Four pixels a byte become two bytes of two nibbles.
        for (int64_t x = 0; x < w; ++x) {
            // The leftmost pixel sits in the highest bits. Pixel 5 is in byte 1, shifted down by
            // 4, and lands in the low nibble of output byte 2.
            int v = (in[x / 4] >> (6 - 2 * (x % 4))) & 3;
            out[x / 2] |= static_cast<uint8_t>(x % 2 == 0 ? v << 4 : v);
        }
        break;
    case 16:
        for (int64_t x = 0; x < w; ++x) out[x] = in[2 * x];
        break;
    case 48:
        for (int64_t x = 0; x < w; ++x) {
            out[3 * x] = in[6 * x];
            out[3 * x + 1] = in[6 * x + 2];
            out[3 * x + 2] = in[6 * x + 4];
        }
        break;
    case 32:
        for (int64_t x = 0; x < w; ++x) {
            std::memcpy(out + 4 * x, in + 4 * x, 3);
            // 255 - A is its own inverse, so the same step serves in both directions.
            out[4 * x + 3] = static_cast<uint8_t>(255 - in[4 * x + 3]);
        }
        break;
    default:
        std::memcpy(out, in, static_cast<size_t>(DibStride(dibBits, width)));
        break;
    }
}

bool WriteAlphaPgm(std::FILE* out, const uint8_t* plane, int32_t width, int32_t height, int64_t stride) {
    if (std::fprintf(out, "P5\n%d %d\n255\n", width, height) < 0) return false;
    std::vector<uint8_t> row(width > 0 ? static_cast<size_t>(width) : 1);
    for (int64_t r = 0; r < height; ++r) {
        // The plane is bottom-up: with 3 rows, r = 0 reads row 2.
        const uint8_t* src = plane + (height - 1 - r) * stride;
        for (int64_t x = 0; x < width; ++x) row[x] = static_cast<uint8_t>(255 - src[x]);
        if (width > 0 && std::fwrite(row.data(), 1, row.size(), out) != row.size()) return false;
    }
    return true;
}
