/*
 * Reads a BMP, PGM or PPM file into a bottom-up DIB with rows padded to 4 bytes and colour samples
 * in blue, green, red order. LoadPicture takes the whole file into memory and ParsePicture picks
 * the parser by the first two bytes. Each parser checks the header, sizes the DIB and makes sure
 * the file holds the rows before it allocates and fills them. LoadAlphaPlane takes the same path
 * and then inverts the samples. Failures return false with the reason in `error`, and the image
 * may then be partly filled in.
 */
#include "imagein.h"

#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// Reads a little-endian number by starting at its last byte: 2C 01 gives 1, then 0x012C = 300.
// Nothing is checked here, so the caller must know that at + bytes lies within the data.
uint32_t Le(const std::vector<uint8_t>& d, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | d[at + i];
    return v;
}

int64_t Stride(int bits, int64_t width) { return (bits * width + 31) / 32 * 4; }

// Sizes the DIB of `image` (width, height and bits set). false when its rows would not
// fit one pixel store beside a DIB header and a 256-entry colour table.
bool SizeDib(InputImage& image, std::string& error) {
    image.stride = Stride(image.bits, image.width);
    const int64_t bytes = image.stride * image.height;
    if (bytes > kMaxStoreBytes - (40 + 1024)) {
        error = "the picture is too large for one pixel store (" + std::to_string(bytes) + " bytes of pixels)";
        return false;
    }
    return true;
}

// The zeroed DIB, allocated only once the file has been found to hold its rows.
void AllocateDib(InputImage& image) { image.pixels.assign(static_cast<size_t>(image.stride * image.height), 0); }

// Clears the bits behind the last pixel of a row of 1 or 4 bits, so that what the file
// left there does not reach the TIFF.
void ClearTailBits(uint8_t* row, int bits, int32_t width) {
    const int64_t used = static_cast<int64_t>(bits) * width;
    // With no unused bits, row[used / 8] would be the byte after the pixels, possibly beyond the
    // row.
    if (used % 8 == 0) return;
    // Ten 1-bit pixels leave 2 used bits in byte 1: 0xFF00 >> 2 is 0x3FC0, whose low byte 0xC0
    // keeps just the top two bits.
    row[used / 8] &= static_cast<uint8_t>(0xFF00u >> (used % 8));
}

bool ParseBmp(const std::vector<uint8_t>& d, InputImage& image, std::string& error) {
    // Enough to read the pixel offset and the header size, which ends at byte 18. The later
    // fields, up to byte 50, are read only once the header is known to have 40 bytes and the file
    // to hold them.
    if (d.size() < 14 + 12) {
        error = "the BMP file is cut short in its header";
        return false;
    }
    const uint32_t offBits = Le(d, 10, 4);
    const uint32_t headerSize = Le(d, 14, 4);
    if (headerSize < 40) {
        error = "the BMP has an old-style " + std::to_string(headerSize) +
                "-byte header; only BITMAPINFOHEADER and its successors are read";
        return false;
    }
    // Added in 64 bits so that a stated size near 2^32 cannot wrap round to a small sum and pass.
    if (d.size() < 14 + static_cast<uint64_t>(headerSize)) {
        error = "the BMP file is cut short in its header";
        return false;
    }
    const int32_t width = static_cast<int32_t>(Le(d, 18, 4));
    const int32_t rawHeight = static_cast<int32_t>(Le(d, 22, 4));
    const uint32_t planes = Le(d, 26, 2), bits = Le(d, 28, 2), compression = Le(d, 30, 4);
    const int32_t pelsX = static_cast<int32_t>(Le(d, 38, 4)), pelsY = static_cast<int32_t>(Le(d, 42, 4));
    const uint32_t clrUsed = Le(d, 46, 4);
    if (compression != 0) {
        error = "the BMP is compressed or uses bit fields (biCompression " + std::to_string(compression) +
                "); only uncompressed BI_RGB files are read";
        return false;
    }
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) {
        error = "the BMP has " + std::to_string(bits) + " bits per pixel; 1, 4, 8, 24 and 32 are read";
        return false;
    }
    // INT32_MIN is refused because a negative height is negated below, and its positive
    // counterpart does not fit in 32 bits.
    if (planes != 1 || width <= 0 || rawHeight == 0 || rawHeight == INT32_MIN) {
        error = "the BMP header states no picture (planes " + std::to_string(planes) + ", " + std::to_string(width) +
                " x " + std::to_string(rawHeight) + ")";
        return false;
    }
    const bool topDown = rawHeight < 0;
    image.width = width;
    image.height = topDown ? -rawHeight : rawHeight;
    // image.grey stays false, so an 8-bit BMP is always treated as a palette picture, even if its
    // colours are all greys.
    image.bits = static_cast<int>(bits);
    image.dpiX = DpiFromPelsPerMetre(pelsX);
    image.dpiY = DpiFromPelsPerMetre(pelsY);

    if (bits <= 8) {
        const uint32_t most = 1u << bits;
        // A count of 0 means a full table: 16 entries at 4 bits.
        const uint32_t entries = clrUsed ? clrUsed : most;
        if (entries > most) {
            error = "the BMP's colour table has " + std::to_string(entries) + " entries, more than " +
                    std::to_string(most) + " a " + std::to_string(bits) + "-bit picture indexes";
            return false;
        }
        // The table follows the header at its stated size, which is more than 40 bytes in the
        // later header versions.
        const uint64_t tableAt = 14 + static_cast<uint64_t>(headerSize);
        if (tableAt + 4ull * entries > d.size()) {
            error = "the BMP file is cut short in its colour table";
            return false;
        }
        // A palette that is short of entries is filled with black: the module writes a
        // colour map of every index the bit count can hold.
        image.colours.assign(most, 0);
        for (uint32_t i = 0; i < entries; ++i) {
            const size_t at = static_cast<size_t>(tableAt + 4ull * i);
            // The file stores blue, green, red and a spare byte: 00 80 FF 00 becomes 0xFF8000.
            image.colours[i] = (uint32_t(d[at + 2]) << 16) | (uint32_t(d[at + 1]) << 8) | d[at];
        }
    }
    if (!SizeDib(image, error)) return false;
    const size_t stride = static_cast<size_t>(image.stride);
    // The offset is compared first because the subtraction is unsigned and would wrap if the
    // offset lay past the end. The last row must be there with its padding too.
    if (offBits > d.size() || d.size() - offBits < stride * image.height) {
        error = "the BMP file is cut short in its pixels (" + std::to_string(image.height) + " rows of " +
                std::to_string(stride) + " bytes from offset " + std::to_string(offBits) + ")";
        return false;
    }
    AllocateDib(image);
    // The row without its padding: 5 pixels of 24 bits are 15 bytes in a stride of 16. Copying
    // only these leaves the DIB's pad bytes zero, whatever the file has there.
    const size_t rowBytes = static_cast<size_t>((static_cast<int64_t>(bits) * width + 7) / 8);
    for (int32_t s = 0; s < image.height; ++s) {
        // A top-down file holds the top row first, the DIB the bottom row.
        const int32_t fileRow = topDown ? image.height - 1 - s : s;
        const uint8_t* in = d.data() + offBits + static_cast<size_t>(fileRow) * stride;
        uint8_t* out = image.pixels.data() + static_cast<size_t>(s) * stride;
        std::memcpy(out, in, rowBytes);
        if (bits == 32) {
            // The file's fourth byte A becomes 255 - A, the form ConvertRowForBmp turns back when
            // it writes a 32-bit BMP.
            for (int32_t x = 0; x < width; ++x) out[4 * size_t(x) + 3] = static_cast<uint8_t>(255 - out[4 * size_t(x) + 3]);
        } else if (bits < 8) {
            ClearTailBits(out, static_cast<int>(bits), width);
        }
    }
    return true;
}

// The next number of a PNM header: whitespace and # comments skipped; false at the end of
// the data, on anything but a digit, or on a number above 2^31 - 1.
bool PnmNumber(const std::vector<uint8_t>& d, size_t& at, int64_t& value) {
    // Goes round again after each comment, since more whitespace or another comment may follow. It
    // ends at the first byte that is neither, or at the end of the data.
    for (;;) {
        while (at < d.size() && (d[at] == ' ' || d[at] == '\t' || d[at] == '\r' || d[at] == '\n')) ++at;
        if (at < d.size() && d[at] == '#') {
            while (at < d.size() && d[at] != '\n' && d[at] != '\r') ++at;
            continue;
        }
        break;
    }
    if (at >= d.size() || d[at] < '0' || d[at] > '9') return false;
    value = 0;
    while (at < d.size() && d[at] >= '0' && d[at] <= '9') {
        value = value * 10 + (d[at] - '0');
        // Tested after each digit, so a long run of digits is stopped well before the 64-bit value
        // could overflow. On success `at` is left on the first byte after the number.
        if (value > INT32_MAX) return false;
        ++at;
    }
    return true;
}

// Needs at least two bytes of data with P5 or P6 in front; ParsePicture has checked that, so any
// second byte other than '6' is taken as grey here.
bool ParsePnm(const std::vector<uint8_t>& d, InputImage& image, std::string& error) {
    const bool colour = d[1] == '6';
    const char* kind = colour ? "PPM" : "PGM";
    size_t at = 2;
    int64_t width = 0, height = 0, maxval = 0;
    // The order is fixed by the format: width, height, maxval. The last test makes sure a byte
    // follows the number, so the step over it below cannot leave `at` past the end, where d.size()
    // - at would wrap.
    if (!PnmNumber(d, at, width) || !PnmNumber(d, at, height) || !PnmNumber(d, at, maxval) || at >= d.size()) {
        error = std::string("the ") + kind + " header is damaged or cut short";
        return false;
    }
    ++at;  // the single whitespace byte before the samples
    if (width <= 0 || height <= 0) {
        error = std::string("the ") + kind + " states no picture (" + std::to_string(width) + " x " +
                std::to_string(height) + ")";
        return false;
    }
    // Samples are copied without scaling, so only a maxval that fills its 8 or 16 bits will do.
    if (maxval != 255 && maxval != 65535) {
        error = std::string("the ") + kind + " has maxval " + std::to_string(maxval) +
                "; 255 (8-bit samples) and 65535 (16-bit samples) are read";
        return false;
    }
    const int sampleBytes = maxval == 255 ? 1 : 2;
    const int channels = colour ? 3 : 1;
    image.width = static_cast<int32_t>(width);
    image.height = static_cast<int32_t>(height);
    // A PPM with maxval 65535 gives 8 * 2 * 3 = 48 bits, a PGM with maxval 255 gives 8.
    image.bits = 8 * sampleBytes * channels;
    image.grey = !colour;
    if (!SizeDib(image, error)) return false;
    const size_t pixelBytes = static_cast<size_t>(sampleBytes) * channels;
    // PNM rows are packed without padding, so this is the step from row to row in the file, while
    // the DIB moves by image.stride. A grey row of 5 bytes takes 8 in the DIB.
    const size_t rowBytes = pixelBytes * static_cast<size_t>(width);
    if (d.size() - at < rowBytes * static_cast<size_t>(height)) {
        error = std::string("the ") + kind + " file is cut short in its samples";
        return false;
    }
    AllocateDib(image);
    for (int64_t r = 0; r < height; ++r) {
        const uint8_t* in = d.data() + at + static_cast<size_t>(r) * rowBytes;
        // The file has the top row first: with 3 rows, r = 0 goes into DIB row 2.
        uint8_t* out = image.pixels.data() + static_cast<size_t>(height - 1 - r) * static_cast<size_t>(image.stride);
        if (!colour) {
            std::memcpy(out, in, rowBytes);  // 16-bit PNM samples are most significant byte first, as the DIB's
            continue;
        }
        // R, G, B becomes B, G, R; each sample keeps its bytes in order.
        for (int64_t x = 0; x < width; ++x) {
            const uint8_t* p = in + x * pixelBytes;
            uint8_t* q = out + x * pixelBytes;
            // With 16-bit samples, c = 0 copies bytes 4 and 5 (blue) to 0 and 1, and c = 2 copies
            // bytes 0 and 1 (red) to 4 and 5.
            for (int c = 0; c < 3; ++c) std::memcpy(q + c * sampleBytes, p + (2 - c) * sampleBytes, sampleBytes);
        }
    }
    return true;
}

}  // namespace

// The inverse of the conversion in bmp.cpp, rounded to nearest by adding half the divisor: 11811
// gives (2999994 + 5000) / 10000 = 300. Zero or a negative value means no resolution is stated.
int32_t DpiFromPelsPerMetre(int32_t pelsPerMetre) {
    if (pelsPerMetre <= 0) return 0;
    return static_cast<int32_t>((static_cast<int64_t>(pelsPerMetre) * 254 + 5000) / 10000);
}

bool ParsePicture(const std::vector<uint8_t>& data, InputImage& image, std::string& error) {
    // Clears whatever an earlier picture left, since the parsers set only the fields their format
    // has; a PNM leaves the resolution and the colours untouched.
    image = InputImage{};
    if (data.size() >= 2 && data[0] == 'B' && data[1] == 'M') return ParseBmp(data, image, error);
    if (data.size() >= 2 && data[0] == 'P' && (data[1] == '5' || data[1] == '6')) return ParsePnm(data, image, error);
    if (data.size() >= 2 && data[0] == 'P' && data[1] >= '1' && data[1] <= '4') {
        error = "a plain-text or bilevel PNM (P1 to P4); only binary PGM (P5) and PPM (P6) are read";
        return false;
    }
    error = "neither a BMP nor a binary PGM/PPM file";
    return false;
}

bool LoadPicture(const std::string& path, InputImage& image, std::string& error) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = "cannot open the file";
        return false;
    }
    std::vector<uint8_t> data;
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        data.insert(data.end(), chunk, chunk + got);
        // Checked after every chunk, so an oversized file is given up early instead of being read
        // to its end. The extra 1 MiB leaves room for headers and comments around the pixels; the
        // exact limit on the pixels is applied in SizeDib.
        if (data.size() > static_cast<size_t>(kMaxStoreBytes) + (1u << 20)) {
            std::fclose(f);
            error = "the file is too large for one pixel store";
            return false;
        }
    }
    // fread returns 0 both at the end and on an error, so the stream has to be asked which it was,
    // and before it is closed.
    const bool readError = std::ferror(f) != 0;
    std::fclose(f);
    if (readError) {
        error = "cannot read the file";
        return false;
    }
    return ParsePicture(data, image, error);
}

bool LoadAlphaPlane(const std::string& path, int32_t width, int32_t height, std::vector<uint8_t>& plane,
                    std::string& error) {
    InputImage alpha;
    if (!LoadPicture(path, alpha, error)) return false;
    // Testing `grey` as well as the depth keeps out an 8-bit BMP, whose bytes are palette indices
    // and not alpha values.
    if (!alpha.grey || alpha.bits != 8) {
        error = "the alpha plane must be an 8-bit PGM (P5, maxval 255)";
        return false;
    }
    // The caller gets only the bytes and no stride, so the plane has to match the picture exactly
    // for its rows to line up.
    if (alpha.width != width || alpha.height != height) {
        error = "the alpha plane is " + std::to_string(alpha.width) + " x " + std::to_string(alpha.height) +
                ", the picture " + std::to_string(width) + " x " + std::to_string(height);
        return false;
    }
    // The PGM's rows already lie bottom-up at the plane's stride: only the samples turn
    // into 255 - A; the pad bytes stay zero.
    for (int32_t s = 0; s < height; ++s) {
        uint8_t* row = alpha.pixels.data() + static_cast<size_t>(s) * static_cast<size_t>(alpha.stride);
        for (int32_t x = 0; x < width; ++x) row[x] = static_cast<uint8_t>(255 - row[x]);
    }
    // `plane` is replaced only here, so a failure above leaves the caller's vector as it was.
    plane = std::move(alpha.pixels);
    return true;
}
