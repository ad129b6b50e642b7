// LZW and Deflate files that libtiff writes in layouts the small fixtures of the lzwread
// suite do not hold (2- and 4-bit samples, 48-bit RGB with horizontal differencing of
// 16-bit samples in both byte orders, 16-bit separate planes, several strip heights),
// read by the module pixel for pixel as libtiff's scanline interface shows them.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "frame/state.h"
#include "pimtif32.h"
#include "support/tiff_builder.h"

using namespace pimtest;

namespace {

// For each layout in the table, libtiff writes an image to a temporary file whose bytes are then
// read twice: by libtiff again, to build the expected rows, and by the module, into a
// global-memory DIB. Since the expectation comes from the file and not from the generator, the
// noise need not be reproducible, and its seed simply runs on from one layout to the next. The
// header has to be read before the pixels, because its bit count sizes the DIB. Expected rows are
// top first while the DIB is bottom first, so the final comparison flips them.
struct Layout {
    const char* what;
    uint16_t bits, samples, photometric, compression, predictor, planar;
    uint32_t rowsPerStrip;
    bool bigEndian;
};

uint32_t g_seed = 1;
// Takes bits 16 to 23 of the state, as the low bits of such a generator repeat with short periods.
uint8_t Next() { return static_cast<uint8_t>((g_seed = g_seed * 1103515245u + 12345u) >> 16); }

// Writes a 53 x 29 image of smooth samples with a little noise; the file's bytes.
Bytes Write(const Layout& l) {
    const std::string path = TempPath(".tif");
    // In libtiff's mode string, b and l choose big-endian and little-endian files; b does not mean
    // binary here.
    TIFF* t = TIFFOpen(path.c_str(), l.bigEndian ? "wb" : "wl");
    if (!t) return {};
    const uint32_t w = 53, h = 29;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, l.bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, l.samples);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, l.photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, l.planar);
    TIFFSetField(t, TIFFTAG_COMPRESSION, l.compression);
    // The predictor tag belongs to the LZW and Deflate codecs, so COMPRESSION must be set first; 1
    // means no prediction.
    if (l.predictor != 1) TIFFSetField(t, TIFFTAG_PREDICTOR, l.predictor);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, l.rowsPerStrip);
    if (l.photometric == PHOTOMETRIC_PALETTE) {
        std::vector<uint16_t> map(size_t(1) << l.bits);
        // At 4 bits there are 16 entries, the last 15 * 4000 = 60000, which still fits 16 bits.
        for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<uint16_t>(i * 4000);
        TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
    }
    const int planes = l.planar == PLANARCONFIG_SEPARATE ? l.samples : 1;
    // The line size follows from the tags above, so it is asked for last. With separate planes it
    // covers one sample: 106 bytes for 53 16-bit pixels, against 318 when three are interleaved.
    const tmsize_t line = TIFFScanlineSize(t);
    std::vector<uint8_t> row(static_cast<size_t>(line));
    // Planes are written one after another with rows ascending, because libtiff cannot write
    // compressed scanlines in random order.
    for (int p = 0; p < planes; ++p)
        for (uint32_t y = 0; y < h; ++y) {
            // Fills bytes, not samples, whatever the bit depth; the cast wraps sums above 255.
            for (tmsize_t i = 0; i < line; ++i) row[size_t(i)] = static_cast<uint8_t>(i * 3 + y * 5 + p * 40 + (Next() & 7));
            TIFFWriteScanline(t, row.data(), y, static_cast<uint16_t>(p));
        }
    // Closing flushes the last strip and writes the directory, so it must come before the file is
    // read back.
    TIFFClose(t);
    std::ifstream in(path, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), {});
    std::remove(path.c_str());
    return bytes;
}

// The DIB rows (top first) libtiff's scanlines make: samples as read, 16-bit samples most
// significant byte first, RGB as B, G, R.
std::vector<Bytes> Expected(const Bytes& file, const Layout& l) {
    const std::string path = TempPath(".tif");
    { std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size())); }
    TIFF* t = TIFFOpen(path.c_str(), "r");
    uint32_t w = 0, h = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    const bool separate = l.planar == PLANARCONFIG_SEPARATE;
    std::vector<std::vector<Bytes>> planes(separate ? l.samples : 1);
    // Reads in the order of writing, plane by plane, since compressed scanlines are decoded
    // sequentially.
    for (size_t p = 0; p < planes.size(); ++p)
        for (uint32_t y = 0; y < h; ++y) {
            Bytes line(static_cast<size_t>(TIFFScanlineSize(t)));
            EXPECT_EQ(TIFFReadScanline(t, line.data(), y, static_cast<uint16_t>(p)), 1);
            planes[p].push_back(line);
        }
    TIFFClose(t);
    std::remove(path.c_str());
    std::vector<Bytes> rows;
    for (uint32_t y = 0; y < h; ++y) {
        // Layouts below 16 bits have one sample, so plane 0 already holds the packed row. At 4
        // bits that is 27 bytes, the last one half padding, which is compared too.
        if (l.bits < 16) {
            rows.push_back(planes[0][y]);
            continue;
        }
        Bytes row;
        for (uint32_t x = 0; x < w; ++x)
            for (int c = l.samples - 1; c >= 0; --c) {
                // Two bytes a sample: for x = 1, c = 2 the interleaved offset is 2 * (1 * 3 + 2) =
                // 10, while in plane 2 it is 2.
                const uint8_t* s = separate ? &planes[size_t(c)][y][2 * x] : &planes[0][y][2 * (x * l.samples + uint32_t(c))];
                const uint16_t v = static_cast<uint16_t>(s[0] | s[1] << 8);  // libtiff gives native (little-endian) samples
                // The high byte goes first, so a sample 0x1234 becomes 12 34 whatever the file's
                // byte order.
                row.push_back(static_cast<uint8_t>(v >> 8));
                row.push_back(static_cast<uint8_t>(v));
            }
        rows.push_back(row);
    }
    return rows;
}

TEST(LzwReadInterop, LibtiffLayoutsPixelForPixel) {
    // Except for the 29, which makes a single strip, the strip heights do not divide 29 rows, so
    // the last strip is short: 7 leaves 1 row, 8 leaves 5.
    const Layout layouts[] = {
        {"grey 4-bit LZW", 4, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, 1, 1, 4, false},
        {"grey 2-bit Deflate MM", 2, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE, 1, 1, 7, true},
        {"palette 4-bit LZW MM", 4, 1, PHOTOMETRIC_PALETTE, COMPRESSION_LZW, 1, 1, 29, true},
        {"RGB 48 LZW predictor II", 16, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW, 2, 1, 3, false},
        {"RGB 48 LZW predictor MM", 16, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW, 2, 1, 3, true},
        {"RGB 48 Deflate predictor MM", 16, 3, PHOTOMETRIC_RGB, COMPRESSION_DEFLATE, 2, 1, 8, true},
        {"RGB 48 planes Deflate predictor II", 16, 3, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, 2, 2, 6, false},
        {"RGB 48 planes LZW MM", 16, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW, 1, 2, 11, true},
    };
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.what);
        const Bytes file = Write(l);
        ASSERT_FALSE(file.empty());
        const std::vector<Bytes> want = Expected(file, l);
        TempTiff t(file);
        ImageHeader h{};
        ASSERT_EQ(pimReadHeader(t.handle(), &h, 0), 1);
        // Rows are padded to 4 bytes: at 4 bits, (212 + 31) / 32 * 4 = 28.
        const size_t stride = (size_t(h.bitCount) * 53 + 31) / 32 * 4;
        ImgObject store{};
        store.kind = PIM_KIND_GLOBAL;
        store.storage = PIM_STORAGE_MEMORY;
        HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, stride * 29);
        store.handle = g;
        store.size = static_cast<int32_t>(stride * 29);
        ASSERT_EQ(pimReadDIBImg(t.handle(), &store, 0), 1) << ErrorCode;
        const auto* p = static_cast<const uint8_t*>(GlobalLock(g));
        // Picture row 0 lies at (28 - 0) * stride, the last row in memory. Only as many bytes as
        // the expected row has are compared, so the stride padding may hold anything.
        for (uint32_t y = 0; y < 29; ++y)
            EXPECT_EQ(Bytes(p + (28 - y) * stride, p + (28 - y) * stride + want[y].size()), want[y]) << "row " << y;
        GlobalUnlock(g);
        GlobalFree(g);
    }
}

}  // namespace
