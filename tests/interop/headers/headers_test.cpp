// Header facts of files that libtiff writes, held against what libtiff itself reads back:
// size, bit count, image kind, row size, resolution, strips, palette and page count, in
// both byte orders.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "frame/descriptor.h"
#include "frame/state.h"
#include "pimtif32.h"
#include "support/tiff_builder.h"
#include "support/legacy_lzw.h"
#include "tiffread/parser.h"

using namespace pimtest;

namespace {

// Builds small TIFFs with libtiff, notes in a Facts what libtiff reads back, then gives the same
// bytes to pimReadHeader or pimReadHeaderM and compares the two in ExpectSameHeader. A Kind drives
// both ends: WriteDirectory turns it into tags, and ExpectSameHeader takes from it the answers
// that are the module's own, such as the image type and result code. The comparison also looks at
// the globals the module fills while reading. Further tests pass files through tiffcp and tiffset,
// and check the answers for files the module refuses.
struct Kind {
    const char* name;
    uint16_t bitsPerSample, samples, photometric;
    uint32_t width, height, rowsPerStrip;
    uint16_t compression;
    float xResolution, yResolution;
    int16_t imageType;   // what the host is told
    int32_t result;      // pimReadHeader: 1, or 3 for a 32-bit image reported as 24-bit
    bool eightBitMap;    // ColorMap values 0..255 instead of v × 257
};

// The tests pick rows by index (0, 2, 3, 5, 7 and 9), so a new kind belongs at the end. 150.5 and
// 1181 / 4 = 295.25 are resolutions with a fraction, which the header must drop.
const Kind kKinds[] = {
    {"bilevel", 1, 1, PHOTOMETRIC_MINISWHITE, 70, 9, 4, COMPRESSION_CCITTFAX4, 200, 200, 0, 1, false},
    {"grey4", 4, 1, PHOTOMETRIC_MINISBLACK, 33, 5, 5, COMPRESSION_NONE, 96, 96, 4, 1, false},
    {"grey8", 8, 1, PHOTOMETRIC_MINISBLACK, 31, 7, 2, COMPRESSION_PACKBITS, 150.5f, 300, 5, 1, false},
    {"grey16", 16, 1, PHOTOMETRIC_MINISBLACK, 17, 6, 6, COMPRESSION_NONE, 72, 72, 10, 1, false},
    {"palette4", 4, 1, PHOTOMETRIC_PALETTE, 13, 4, 1, COMPRESSION_NONE, 300, 300, 2, 1, false},
    {"palette8", 8, 1, PHOTOMETRIC_PALETTE, 29, 8, 3, COMPRESSION_PACKBITS, 1181.0f / 4, 72, 3, 1, false},
    {"palette8 8-bit map", 8, 1, PHOTOMETRIC_PALETTE, 5, 5, 5, COMPRESSION_NONE, 72, 72, 3, 1, true},
    {"rgb24", 8, 3, PHOTOMETRIC_RGB, 11, 3, 3, COMPRESSION_NONE, 600, 600, 1, 1, false},
    {"rgb48", 16, 3, PHOTOMETRIC_RGB, 9, 4, 2, COMPRESSION_NONE, 72, 144, 9, 1, false},
    {"rgba", 8, 4, PHOTOMETRIC_RGB, 7, 3, 3, COMPRESSION_NONE, 72, 72, 1, 3, false},
    {"wide rgb24", 8, 3, PHOTOMETRIC_RGB, 11000, 1, 1, COMPRESSION_NONE, 72, 72, 1, 1, false},
};

// Multiplying by 37 steps through all 256 byte values without a repeat, and the channel offset
// keeps red, green and blue apart. Times 257 puts the byte in both halves of the 16 bits: channel
// 1, entry 2 gives 74 + 85 = 159, stored as 40863 (0x9F9F), which EightBit's shift by 8 turns back
// into 159.
uint16_t MapValue(const Kind& k, int channel, int i) {
    const int v = (i * 37 + channel * 85) & 0xFF;
    return static_cast<uint16_t>(k.eightBitMap ? v : v * 257);
}

// Writes one directory of kind k (pixels: a simple ramp) into an open libtiff file.
void WriteDirectory(TIFF* tif, const Kind& k) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, k.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, k.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, k.bitsPerSample);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, k.samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, k.photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, k.compression);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, k.rowsPerStrip);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, k.xResolution);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, k.yResolution);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    if (k.samples == 4) {
        const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    if (k.photometric == PHOTOMETRIC_PALETTE) {
        // libtiff reads 2^bits entries from each of the three arrays, 16 for palette4 and 256 for
        // palette8, and takes the bit count from the tag set above.
        const int n = 1 << k.bitsPerSample;
        std::vector<uint16_t> r(n), g(n), b(n);
        for (int i = 0; i < n; ++i) {
            r[i] = MapValue(k, 0, i);
            g[i] = MapValue(k, 1, i);
            b[i] = MapValue(k, 2, i);
        }
        TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    }
    // Worked out from the tags set so far, so it has to come after them: 33 pixels of 4 bits make
    // 17 bytes.
    const tmsize_t row = TIFFScanlineSize(tif);
    std::vector<uint8_t> line(static_cast<size_t>(row));
    for (uint32_t y = 0; y < k.height; ++y) {
        for (tmsize_t x = 0; x < row; ++x) line[x] = static_cast<uint8_t>(x * 7 + y);
        ASSERT_EQ(TIFFWriteScanline(tif, line.data(), y, 0), 1);
    }
    // Ends this page and starts an empty one in the same file, which lets WriteFile call this
    // function once for each page.
    ASSERT_EQ(TIFFWriteDirectory(tif), 1);
}

// A libtiff-written file of the given pages; "l" or "b" picks the byte order.
std::string WriteFile(const std::vector<Kind>& pages, const char* order) {
    const std::string path = TempPath(".tif");
    const std::string mode = std::string("w") + order;
    TIFF* tif = TIFFOpen(path.c_str(), mode.c_str());
    // ASSERT_NE would need a void function, so a failed open is recorded here and the path is
    // still returned.
    EXPECT_NE(tif, nullptr);
    if (!tif) return path;
    for (const Kind& k : pages) WriteDirectory(tif, k);
    TIFFClose(tif);
    return path;
}

Bytes Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What libtiff reads from the current directory.
struct Facts {
    uint32_t width = 0, height = 0, rowsPerStrip = 0, strips = 0;
    uint16_t bitsPerSample = 0, samples = 0, photometric = 0, compression = 0;
    float xResolution = 0, yResolution = 0;
    std::vector<uint16_t> red, green, blue;
    bool bigEndian = false;
};

Facts ReadFacts(TIFF* tif) {
    Facts f;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &f.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &f.height);
    // Defaulted reads fill in the standard's value when a tag is absent; plain TIFFGetField leaves
    // the 0 from Facts. An absent RowsPerStrip comes back as the largest uint32_t, meaning one
    // strip, hence the clamp to the height in ExpectSameHeader.
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &f.rowsPerStrip);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &f.bitsPerSample);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &f.samples);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &f.photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &f.compression);
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &f.xResolution);
    TIFFGetField(tif, TIFFTAG_YRESOLUTION, &f.yResolution);
    f.strips = TIFFNumberOfStrips(tif);
    f.bigEndian = TIFFIsBigEndian(tif) != 0;
    uint16_t *r, *g, *b;
    if (f.photometric == PHOTOMETRIC_PALETTE && TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b)) {
        const size_t n = size_t{1} << f.bitsPerSample;
        // The arrays belong to libtiff's current directory and go when it changes or the file
        // closes, so they are copied.
        f.red.assign(r, r + n);
        f.green.assign(g, g + n);
        f.blue.assign(b, b + n);
    }
    return f;
}

// libtiff's own reading of a ColorMap as 8-bit colours: a map whose values all fit in 8
// bits is taken as it is, any other is scaled down by 256.
std::vector<uint8_t> EightBit(const std::vector<uint16_t>& v, bool eightBitMap) {
    std::vector<uint8_t> out;
    for (uint16_t x : v) out.push_back(static_cast<uint8_t>(eightBitMap ? x : x >> 8));
    return out;
}

// One answer for the whole map: a single value above 255 in any channel means all three are
// scaled.
bool AllBelow256(const Facts& f) {
    for (const auto* c : {&f.red, &f.green, &f.blue})
        for (uint16_t x : *c)
            if (x > 255) return false;
    return true;
}

// The module's header for a page against libtiff's facts and the kind's expectations.
void ExpectSameHeader(const ImageHeader& h, int32_t result, const Facts& f, const Kind& k) {
    const int bits = f.bitsPerSample * f.samples;
    const int bitCount = bits == 32 ? 24 : bits;
    EXPECT_EQ(result, k.result);
    EXPECT_EQ(h.width, static_cast<int32_t>(f.width));
    EXPECT_EQ(h.height, static_cast<int32_t>(f.height));
    EXPECT_EQ(h.bitCount, bitCount);
    EXPECT_EQ(h.imageType, k.imageType);
    // DIB rows are padded to 4 bytes and use the reported bit count: 11 pixels of 24 bits are 264
    // bits, (264 + 31) / 32 = 9 words, 36 bytes. The rgba page, 7 wide, counts as 24-bit too and
    // gets 24 bytes, not 28.
    EXPECT_EQ(h.rowBytes, static_cast<int32_t>(((static_cast<int64_t>(bitCount) * f.width + 31) / 32) * 4));
    EXPECT_EQ(h.xResolution, static_cast<int32_t>(std::trunc(f.xResolution)));
    EXPECT_EQ(h.yResolution, static_cast<int32_t>(std::trunc(f.yResolution)));
    // MotorolaOrder and Descriptor are globals that describe the page last read, so this function
    // has to run before another page is read.
    EXPECT_EQ(MotorolaOrder, f.bigEndian ? 1 : 0);
    EXPECT_EQ(Descriptor.stripCount, f.strips);
    EXPECT_EQ(Descriptor.rowsPerStrip, std::min(f.rowsPerStrip, f.height));
    EXPECT_EQ(Descriptor.compression, static_cast<int16_t>(f.compression));
    EXPECT_EQ(Descriptor.photometric, f.photometric);

    std::vector<PALETTEENTRY> pal(256);
    // GetPaletteEntries returns how many entries it copied, and the vector is cut to that. A
    // header without a palette leaves 0, which fails the size checks below.
    pal.resize(h.palette ? GetPaletteEntries(h.palette, 0, 256, pal.data()) : 0);
    if (f.photometric == PHOTOMETRIC_PALETTE) {
        const bool eight = AllBelow256(f);
        const auto r = EightBit(f.red, eight), g = EightBit(f.green, eight), b = EightBit(f.blue, eight);
        ASSERT_EQ(pal.size(), r.size());
        for (size_t i = 0; i < r.size(); ++i) {
            EXPECT_EQ(pal[i].peRed, r[i]) << "entry " << i;
            EXPECT_EQ(pal[i].peGreen, g[i]) << "entry " << i;
            EXPECT_EQ(pal[i].peBlue, b[i]) << "entry " << i;
        }
    } else {
        // The default of the kind: 2 for bilevel, 16 for 4-bit grey, else 256.
        EXPECT_EQ(pal.size(), k.imageType == 0 ? 2u : k.imageType == 4 ? 16u : 256u);
    }
}

class Headers : public testing::TestWithParam<const char*> {};

TEST_P(Headers, SinglePagesMatchLibtiff) {
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        const std::string path = WriteFile({k}, GetParam());
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        const Facts f = ReadFacts(tif);
        TIFFClose(tif);

        // The module reads a copy of the bytes through TempTiff's handle, so libtiff's own file
        // can be removed first.
        TempTiff t(Slurp(path));
        std::remove(path.c_str());
        ImageHeader h{};
        const int32_t result = pimReadHeader(t.handle(), &h, 1);
        ExpectSameHeader(h, result, f, k);
        // The palette handle is the caller's to free, once the comparison has read its entries.
        if (h.palette) DeleteObject(h.palette);
        EXPECT_EQ(pimIsCorrectHeader(t.path().c_str()), 1);
        EXPECT_EQ(pimGetImgCount(t.handle()), 1);
    }
}

TEST_P(Headers, MultiPageMatchesLibtiff) {
    // The five pages have 1, 8, 24, 16 and 32 bits a pixel, so a header taken from the wrong page
    // shows.
    const std::vector<Kind> pages = {kKinds[0], kKinds[5], kKinds[7], kKinds[3], kKinds[9]};
    const std::string path = WriteFile(pages, GetParam());
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    const int count = TIFFNumberOfDirectories(tif);
    std::vector<Facts> facts;
    for (int n = 0; n < count; ++n) {
        ASSERT_EQ(TIFFSetDirectory(tif, static_cast<tdir_t>(n)), 1);
        facts.push_back(ReadFacts(tif));
    }
    TIFFClose(tif);

    TempTiff t(Slurp(path));
    std::remove(path.c_str());
    ASSERT_EQ(pimGetImgCount(t.handle()), count);
    ASSERT_EQ(count, static_cast<int>(pages.size()));
    for (int n = 0; n < count; ++n) {
        SCOPED_TRACE(testing::Message() << "page " << n << " " << pages[n].name);
        ImageHeader h{};
        const int32_t result = pimReadHeaderM(t.handle(), &h, 1, n);
        ExpectSameHeader(h, result, facts[n], pages[n]);
        if (h.palette) DeleteObject(h.palette);
    }
    // Pages run from 0 to count - 1; asking for page 5 of 5 must give 0.
    ImageHeader h{};
    EXPECT_EQ(pimReadHeaderM(t.handle(), &h, 0, count), 0);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, Headers, testing::Values("l", "b"),
                         [](const testing::TestParamInfo<const char*>& i) {
                             return std::string(i.param[0] == 'l' ? "Intel" : "Motorola");
                         });

// Files that tiffcp puts together (pages from separate files, byte order swapped) and
// that tiffset edits afterwards (a directory rewritten at the end of the file).
TEST(HeadersTools, TiffcpAndTiffsetFiles) {
    const std::string a = WriteFile({kKinds[2]}, "l"), b = WriteFile({kKinds[5]}, "l");
    // Both sources are little-endian, so -L keeps the order and -B makes tiffcp swap it.
    for (const char* flag : {"-L", "-B"}) {
        SCOPED_TRACE(flag);
        const std::string out = TempPath(".tif");
        const std::string cp = std::string("tiffcp ") + flag + " " + a + " " + b + " " + out;
        ASSERT_EQ(std::system(cp.c_str()), 0) << cp;
        // Tag 282 is XResolution. tiffset works on the first directory here, so the 150.5 of the
        // grey page becomes 600 before either reader sees the file.
        const std::string set = "tiffset -s 282 600 " + out + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(set.c_str()), 0) << set;

        TIFF* tif = TIFFOpen(out.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        std::vector<Facts> facts;
        // TIFFOpen has already loaded the first directory, so it is read before TIFFReadDirectory
        // moves on; that call returns 0 after the last.
        do facts.push_back(ReadFacts(tif));
        while (TIFFReadDirectory(tif));
        TIFFClose(tif);
        ASSERT_EQ(facts.size(), 2u);
        EXPECT_EQ(facts[0].bigEndian, flag[1] == 'B');

        TempTiff t(Slurp(out));
        std::remove(out.c_str());
        ASSERT_EQ(pimGetImgCount(t.handle()), 2);
        const Kind* kinds[] = {&kKinds[2], &kKinds[5]};
        for (int n = 0; n < 2; ++n) {
            SCOPED_TRACE(n);
            ImageHeader h{};
            const int32_t result = pimReadHeaderM(t.handle(), &h, 1, n);
            // Resolution is checked against the facts, read after tiffset ran, and not against the
            // Kind, so the changed 600 passes.
            ExpectSameHeader(h, result, facts[n], *kinds[n]);
            if (h.palette) DeleteObject(h.palette);
        }
        EXPECT_EQ(facts[0].xResolution, 600.0f);
    }
    std::remove(a.c_str());
    std::remove(b.c_str());
}

// What the module does not read, libtiff writes readily: the module says so instead of
// reporting a header it cannot back.
TEST(HeadersRefused, TiledDeflateAndLzw) {
    LegacyLzwAnswers legacy;  // LZW and Deflate are refused only where the settings say so
    struct Case {
        const char* what;
        uint16_t compression;
        bool tiled;
        int32_t result, errorCode;
    };
    const Case cases[] = {
        {"tiled", COMPRESSION_NONE, true, 0, 4},
        {"deflate", COMPRESSION_ADOBE_DEFLATE, false, 0, 5},
        {"lzw", COMPRESSION_LZW, false, 0, -1},  // refused without an error state
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = TempPath(".tif");
        TIFF* tif = TIFFOpen(path.c_str(), "w");
        ASSERT_NE(tif, nullptr);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 32);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 32);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, c.compression);
        std::vector<uint8_t> data(32 * 32, 9);
        if (c.tiled) {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
            // A 32 x 32 image in 16 x 16 tiles has 4 tiles of 256 bytes; each is written from the
            // first 256 bytes of data.
            for (uint32_t i = 0; i < 4; ++i) TIFFWriteEncodedTile(tif, i, data.data(), 256);
        } else {
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 32);
            TIFFWriteEncodedStrip(tif, 0, data.data(), static_cast<tmsize_t>(data.size()));
        }
        TIFFClose(tif);
        TempTiff t(Slurp(path));
        std::remove(path.c_str());
        // Preset so that an untouched ErrorCode shows: the lzw case expects -1 still to be there
        // after the refusal, the other two expect it overwritten with 4 and 5.
        ErrorCode = -1;
        ImageHeader h{};
        EXPECT_EQ(pimReadHeader(t.handle(), &h, 0), c.result);
        EXPECT_EQ(ErrorCode, c.errorCode);
    }
}

}  // namespace
