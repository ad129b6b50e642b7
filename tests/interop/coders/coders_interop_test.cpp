// The writer's strip coders against libtiff: LZW and CCITT strips the module codes, in a
// one-strip TIFF laid out as the directory writer lays it out (no T4Options entry), decode
// under libtiff to the rows the file should hold.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdio>

#include "coders/coders_fixture.h"
#include "frame/startup.h"
#include "support/tiff_builder.h"
#include "tiffwrite/ccittwrite.h"
#include "tiffwrite/lzw.h"

using namespace coders_test;

namespace {

Bytes OneStripTiff(const Image& im, int16_t compression, const Bytes& strip) {
    pimtest::TiffBuilder b;
    std::vector<uint64_t> bits(size_t(im.samples), uint64_t(im.bitsPerSample));
    b.entry(256, pimtest::kLong, {uint64_t(im.width)})
        .entry(257, pimtest::kLong, {uint64_t(im.height)})
        .entry(258, pimtest::kShort, bits)
        .entry(259, pimtest::kShort, {uint64_t(uint16_t(compression))})
        .entry(262, pimtest::kShort, {uint64_t(im.photometric)})
        .entry(277, pimtest::kShort, {uint64_t(im.samples)})
        .entry(278, pimtest::kLong, {uint64_t(im.height)})
        .strips({strip});
    return b.build();
}

// libtiff's decoding of the one strip; empty when libtiff refuses it.
Bytes LibtiffRows(const Bytes& tiff, const Image& im) {
    pimtest::TempTiff file(tiff);
    TIFFSetWarningHandler(nullptr);
    TIFF* t = TIFFOpen(file.path().c_str(), "r");
    if (!t) return {};
    Bytes rows(im.rows.size() + 16);
    const tmsize_t n = TIFFReadEncodedStrip(t, 0, rows.data(), tmsize_t(rows.size()));
    TIFFClose(t);
    if (n < 0) return {};
    rows.resize(size_t(n));
    return rows;
}

// The strip libtiff's own coder makes of the image (MinIsWhite, MSB first, one strip).
Bytes LibtiffCoded(const Image& im, int16_t compression) {
    const std::string path = pimtest::TempPath(".tif");
    TIFFSetWarningHandler(nullptr);
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t) return {};
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(im.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(im.height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_COMPRESSION, uint16_t(compression));
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(im.height));
    Bytes rows = im.rows;
    TIFFWriteEncodedStrip(t, 0, rows.data(), tmsize_t(rows.size()));
    TIFFClose(t);
    t = TIFFOpen(path.c_str(), "r");
    Bytes raw;
    if (t) {
        raw.resize(size_t(TIFFRawStripSize(t, 0)));
        TIFFReadRawStrip(t, 0, raw.data(), tmsize_t(raw.size()));
        TIFFClose(t);
    }
    std::remove(path.c_str());
    return raw;
}

// The DIB row of a file row: B, G, R for R, G, B.
Bytes DibOrder(const Image& im) {
    Bytes dib = im.rows;
    if (im.samples == 3)
        for (size_t i = 0; i + 2 < dib.size(); i += 3) std::swap(dib[i], dib[i + 2]);
    return dib;
}

class CodersInterop : public CoderTest {};

TEST_F(CodersInterop, LibtiffDecodesOurLzwStrips) {
    std::vector<Image> images = {GreyImage(5000, 20, 1), GreyImage(333, 97, 2, 3), BilevelImage(10, 50, 3),
                                 BilevelImage(1728, 40, 4)};
    Image rgb = GreyImage(3 * 421, 61, 5, 16);
    rgb.width = 421;
    rgb.samples = 3;
    rgb.photometric = 2;
    images.push_back(rgb);
    for (const Image& im : images) {
        SCOPED_TRACE(::testing::Message() << "width " << im.width << " samples " << im.samples << " bits "
                                          << im.bitsPerSample);
        ErrorCode = 0;
        const Bytes dib = DibOrder(im);
        const Coded c = RunCoderOn(LzwEncodeStrip, im, kCompressionLzw, 0, &dib);
        ASSERT_EQ(c.result, 1);
        ASSERT_EQ(c.count, c.strip.size());
        const Bytes got = LibtiffRows(OneStripTiff(im, kCompressionLzw, c.strip), im);
        EXPECT_TRUE(got == im.rows) << "libtiff gave " << got.size() << " of " << im.rows.size() << " bytes";
    }
}

TEST_F(CodersInterop, LibtiffDecodesOurCcittStripsInBothPolarities) {
    ASSERT_EQ(LoadCodecLibraries(), 1);
    for (int16_t compression : {kCompressionCcittG3, kCompressionCcittG4, kCompressionCcittRle})
        for (int32_t width : {1, 13, 1728, 2479})
            for (int32_t invert : {0, 1}) {
                SCOPED_TRACE(::testing::Message() << "compression " << compression << " width " << width
                                                  << " invert " << invert);
                const Image im = BilevelImage(width, 45, uint32_t(width + invert));
                Bytes dib = im.rows;  // invertOnWrite: the host's DIB is BlackIsZero
                if (invert)
                    for (auto& b : dib) b = uint8_t(~b);
                ErrorCode = 0;
                const Coded c = RunCoderOn(CcittEncodeStrip, im, compression, invert, &dib);
                ASSERT_EQ(c.result, 1);
                ASSERT_EQ(c.count, c.strip.size());
                if (compression != kCompressionCcittG3) {
                    // Modified Huffman and G4 have one coding of an image: libtiff's own
                    // coder makes the same bytes.
                    EXPECT_TRUE(c.strip == LibtiffCoded(im, compression));
                }
                if (compression == kCompressionCcittRle) {
                    // libtiff 4.5 cannot decode an MH strip whose last code ends within the
                    // last 13 bits (it also fails on its own strips); the bytes are held
                    // against its coder above, the pixels by the module's reader.
                    continue;
                }
                Bytes got = LibtiffRows(OneStripTiff(im, compression, c.strip), im);
                ASSERT_EQ(got.size(), im.rows.size());
                const uint8_t last = uint8_t(0xFF << ((8 - width % 8) % 8));
                for (size_t i = size_t(im.rowBytes()) - 1; i < got.size(); i += size_t(im.rowBytes())) got[i] &= last;
                EXPECT_TRUE(got == im.rows);
            }
}

}  // namespace
