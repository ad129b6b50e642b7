// The streaming calls held against libtiff: files libtiff writes (every coding the decoder
// walks, several strips, both polarities and bit orders) come out of pimDecodeImg as the
// picture libtiff was given, in DIB form; files pimEncodeImg writes are read by libtiff,
// without a warning, as the host's picture.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "frame/startup.h"
#include "streaming/streaming_support.h"
#include "support/legacy_lzw.h"

using namespace streaming_test;

namespace {

// Filled by Collect while libtiff runs, emptied in SetUp and turned into test failures in
// TearDown, so the tests need no checks of their own for libtiff's complaints.
std::vector<std::string> g_libtiffMessages;
// Errors and warnings both come here and count alike. libtiff takes a plain function without a
// user pointer, hence the global list. Text beyond 511 characters is cut by vsnprintf.
void Collect(const char* module, const char* fmt, va_list ap) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    g_libtiffMessages.push_back(std::string(module ? module : "") + ": " + text);
}

class StreamingInterop : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test works with codecs
        // that did not load.
        ASSERT_EQ(LoadCodecLibraries(), 1);
        g_libtiffMessages.clear();
        // The handlers are process-wide, so they also catch what libtiff says inside
        // WriteWithLibtiff and ReadWithLibtiff, which open their own handles.
        TIFFSetErrorHandler(Collect);
        TIFFSetWarningHandler(Collect);
    }
    void TearDown() override {
        for (const auto& m : g_libtiffMessages) ADD_FAILURE() << "libtiff: " << m;
    }
};

// A file row of the host's DIB row: bilevel WhiteIsZero holds 1 as black, colour R, G, B.
Bytes FileRow(const HostImage& im, int32_t y, uint16_t photometric) {
    // Works on a copy, so the host picture stays as it was and can still be compared after the
    // file is written.
    Bytes r(im.row(y), im.row(y) + im.rowBytes());
    // A DIB byte 0xF0 (four white pixels, four black) becomes 0x0F here. The spare bits of the
    // last byte are inverted with the rest. BlackIsZero rows pass unchanged.
    if (im.bits == 1 && photometric == PHOTOMETRIC_MINISWHITE)
        for (auto& b : r) b = uint8_t(~b);
    // Blue and red change places and green stays. Doing it twice restores the row, as the
    // inversion above does, and ReadWithLibtiff depends on that.
    if (im.bits == 24)
        for (size_t x = 0; x + 2 < r.size(); x += 3) std::swap(r[x], r[x + 2]);
    return r;
}

struct Coding {
    const char* name;
    uint16_t compression;
    uint16_t photometric;
    // Sets where strips are cut: 7 rows per strip over 300 rows gives 43 strips, the last with 6
    // rows. A value at or above the height gives one strip.
    uint32_t rowsPerStrip;
    uint16_t fillOrder = FILLORDER_MSB2LSB;
    // Used for Group 3 only; 0 means one-dimensional coding without fill bits.
    uint32_t group3Options = 0;
};

// The host's picture as libtiff writes it with `c`.
Bytes WriteWithLibtiff(const HostImage& im, const Coding& c) {
    // Returns an empty buffer when the file cannot be opened or a row cannot be written.
    const std::string path = pimtest::TempPath(".tif");
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t) return {};
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(im.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(im.height));
    // A 24-bit pixel is three samples of 8 bits, an 8-bit pixel is one, and a bilevel pixel is one
    // sample of 1 bit.
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(im.bits == 1 ? 1 : 8));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(im.bits == 24 ? 3 : 1));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, c.photometric);
    TIFFSetField(t, TIFFTAG_COMPRESSION, c.compression);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, c.rowsPerStrip);
    TIFFSetField(t, TIFFTAG_FILLORDER, c.fillOrder);
    // This tag belongs to the Group 3 codec, so it must follow TIFFTAG_COMPRESSION, which selects
    // the codec, and is left out for other codings, where libtiff does not know it.
    if (c.compression == COMPRESSION_CCITTFAX3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, c.group3Options);
    bool ok = true;
    for (int32_t y = 0; y < im.height && ok; ++y) {
        Bytes row = FileRow(im, y, c.photometric);
        ok = TIFFWriteScanline(t, row.data(), uint32_t(y), 0) == 1;
    }
    // Closing writes out the last strip and the directory, so the file may be read back only after
    // this.
    TIFFClose(t);
    Bytes all = ok ? FileBytes(path) : Bytes{};
    std::remove(path.c_str());
    return all;
}

TEST_F(StreamingInterop, FilesLibtiffWritesDecodeToThePicture) {
    const Coding bilevel[] = {
        {"none WhiteIsZero", COMPRESSION_NONE, PHOTOMETRIC_MINISWHITE, 7},
        {"none BlackIsZero", COMPRESSION_NONE, PHOTOMETRIC_MINISBLACK, 64},
        {"PackBits", COMPRESSION_PACKBITS, PHOTOMETRIC_MINISWHITE, 5},
        {"Modified Huffman", COMPRESSION_CCITTRLE, PHOTOMETRIC_MINISWHITE, 16},
        {"Group 3 1-D", COMPRESSION_CCITTFAX3, PHOTOMETRIC_MINISWHITE, 16},
        {"Group 3 2-D fill bits", COMPRESSION_CCITTFAX3, PHOTOMETRIC_MINISWHITE, 16, FILLORDER_MSB2LSB,
         GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS},
        {"Group 3 LSB first", COMPRESSION_CCITTFAX3, PHOTOMETRIC_MINISWHITE, 300, FILLORDER_LSB2MSB},
        {"Group 4 WhiteIsZero", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, 16},
        {"Group 4 BlackIsZero", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISBLACK, 300},
    };
    // 1728 fills whole bytes, 13 leaves three spare bits in each row, and 1 x 3 fits one strip
    // under every coding in the table.
    for (const auto& [w, h] : {std::pair{1728, 300}, std::pair{13, 21}, std::pair{1, 3}}) {
        const HostImage im = MakeImage(w, h, 1, uint32_t(w));
        for (const Coding& c : bilevel) {
            const std::string what = std::string(c.name) + " " + std::to_string(w) + " x " + std::to_string(h);
            const Bytes file = WriteWithLibtiff(im, c);
            ASSERT_FALSE(file.empty()) << what;
            const Decoded d = Decode(file, im.rowBytes());
            EXPECT_EQ(d.result, 1) << what;
            EXPECT_EQ(d.host.indexes.size(), size_t(h)) << what;
            ExpectSamePixels(im, d.host.rows, what);
        }
    }
    // 17 rows in strips of 4 make five strips, the last holding a single row.
    for (int16_t bits : {8, 24}) {
        const HostImage im = MakeImage(31, 17, bits, 5);
        for (uint16_t compression : {COMPRESSION_NONE, COMPRESSION_PACKBITS}) {
            const Coding c{"", compression, uint16_t(bits == 8 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB), 4};
            const Decoded d = Decode(WriteWithLibtiff(im, c), im.rowBytes());
            EXPECT_EQ(d.result, 1);
            EXPECT_EQ(d.host.rows, im.rows) << bits << " bits, compression " << compression;
        }
    }
}

// Where the settings keep the old answer.
TEST_F(StreamingInterop, AnLzwFileFromLibtiffIsRefused) {
    // Must exist before Decode runs and stay alive until the test ends.
    pimtest::LegacyLzwAnswers legacy;
    const HostImage im = MakeImage(40, 9, 8, 1);
    const Decoded d = Decode(WriteWithLibtiff(im, {"LZW", COMPRESSION_LZW, PHOTOMETRIC_MINISBLACK, 9}), im.rowBytes());
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.lastError, PIM_LASTERROR_NOTTIFF);
    // A refused file must not hand the host a single row.
    EXPECT_TRUE(d.host.indexes.empty());
}

// The picture libtiff reads from `file`, in the host's DIB form.
Bytes ReadWithLibtiff(const Bytes& file, const HostImage& im, uint16_t* compression) {
    // Goes through a temporary file because TIFFOpen takes a path. If that file cannot be opened,
    // the result is empty and *compression is left as the caller set it.
    const std::string path = pimtest::TempPath(".tif");
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return {};
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
    Bytes rows;
    if (TIFF* t = TIFFOpen(path.c_str(), "r")) {
        uint16_t photometric = 0;
        // The polarity is taken from the file, so FileRow undoes whichever one the module chose.
        TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetField(t, TIFFTAG_COMPRESSION, compression);
        Bytes line(size_t(TIFFScanlineSize(t)));
        for (int32_t y = 0; y < im.height; ++y) {
            // Stopping at the first bad row leaves the result shorter than the picture.
            if (TIFFReadScanline(t, line.data(), uint32_t(y), 0) != 1) break;
            // A one-row picture lets FileRow be reused with y = 0. The scanline must hold at least
            // im.rowBytes() bytes, since that many are copied from it.
            HostImage one = im;
            one.height = 1;
            one.rows.assign(line.begin(), line.begin() + long(im.rowBytes()));
            // Back to the DIB: FileRow is its own inverse.
            const Bytes dib = FileRow(one, 0, photometric);
            rows.insert(rows.end(), dib.begin(), dib.end());
        }
        TIFFClose(t);
    }
    std::remove(path.c_str());
    return rows;
}

TEST_F(StreamingInterop, FilesTheModuleEncodesAreReadByLibtiff) {
    // Each pair is the subformat given to Encode and the TIFF compression the file must then
    // declare.
    const std::pair<int32_t, uint16_t> subformats[] = {{0, COMPRESSION_NONE},     {2, COMPRESSION_CCITTFAX3},
                                                       {3, COMPRESSION_LZW},      {4, COMPRESSION_CCITTFAX4},
                                                       {5, COMPRESSION_PACKBITS}};
    for (const auto& [subformat, want] : subformats)
        for (int16_t bits : {1, 8, 24}) {
            const bool ccitt = want == COMPRESSION_CCITTFAX3 || want == COMPRESSION_CCITTFAX4;
            // The CCITT codings describe runs of black and white only, so 8 and 24 bits are left
            // out for them.
            if (ccitt && bits != 1) continue;
            for (const auto& [w, h] : {std::pair{1728, 600}, std::pair{29, 7}, std::pair{1, 1}}) {
                const std::string what = "subformat " + std::to_string(subformat) + ", " + std::to_string(bits) +
                                         " bits, " + std::to_string(w) + " x " + std::to_string(h);
                const HostImage im = MakeImage(w, h, bits, uint32_t(h + bits));
                const Encoded e = Encode(im, subformat);
                ASSERT_EQ(e.result, 1) << what;
                // 0 is none of the wanted values (COMPRESSION_NONE is 1), so a file libtiff cannot
                // open fails the check below.
                uint16_t compression = 0;
                const Bytes got = ReadWithLibtiff(e.file, im, &compression);
                EXPECT_EQ(compression, want) << what;
                ExpectSamePixels(im, got, what);
            }
        }
}

}  // namespace
