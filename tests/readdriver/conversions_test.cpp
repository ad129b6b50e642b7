// What each kind of row in a file becomes in the DIB: one small file per row of the
// input table, the slots compared byte for byte.
#include "tests/readdriver/read_fixture.h"

using namespace readtest;

namespace {

struct ConversionCase {
    const char* name;
    Image im;
    std::vector<Bytes> fileRows;  // top first
    uint32_t dibBits;
    std::vector<Bytes> dibRows;   // what each slot holds before its pad
};

Image Make(uint32_t w, uint32_t h, uint16_t bps, uint16_t spp, uint16_t photometric,
           ByteOrder order = ByteOrder::Intel, uint16_t compression = 1) {
    Image im;
    im.width = w;
    im.height = h;
    im.bitsPerSample = bps;
    im.samples = spp;
    im.photometric = photometric;
    im.order = order;
    im.compression = compression;
    return im;
}

const ByteOrder II = ByteOrder::Intel;
const ByteOrder MM = ByteOrder::Motorola;

// A YCbCr row of three pixels: one group of two, then the lone last pixel with its own
// chroma (Cb 90, Cr 240), as a standard file stores it.
const Bytes kYCbCrRow = {100, 100, 100, 150, 81, 0, 90, 240};
const Bytes kYCbCrPixels = {50, 93, 130, 50, 93, 130, 13, 14, 238};

const ConversionCase kCases[] = {
    {"WhiteIsZero 1-bit", Make(8, 2, 1, 1, 0), {{0x0F}, {0x80}}, 1, {{0xF0}, {0x7F}}},
    {"BlackIsZero 2-bit unchanged", Make(6, 1, 2, 1, 1), {{0x1B, 0xC0}}, 2, {{0x1B, 0xC0}}},
    {"WhiteIsZero 8-bit", Make(3, 1, 8, 1, 0), {{0x00, 0x10, 0xFF}}, 8, {{0xFF, 0xEF, 0x00}}},
    {"palette 4-bit unchanged", Make(3, 1, 4, 1, 3), {{0x12, 0x30}}, 4, {{0x12, 0x30}}},
    {"16-bit grey II", Make(2, 1, 16, 1, 1, II), {{0x34, 0x12, 0x78, 0x56}}, 16, {{0x12, 0x34, 0x56, 0x78}}},
    {"16-bit grey MM", Make(2, 1, 16, 1, 1, MM), {{0x12, 0x34, 0x56, 0x78}}, 16, {{0x12, 0x34, 0x56, 0x78}}},
    // Either polarity of 16-bit grey reaches the host most significant byte first.
    {"16-bit WhiteIsZero II", Make(1, 1, 16, 1, 0, II), {{0x34, 0x12}}, 16, {{0xED, 0xCB}}},
    {"RGB 24", Make(2, 1, 8, 3, 2), {{1, 2, 3, 4, 5, 6}}, 24, {{3, 2, 1, 6, 5, 4}}},
    {"RGB 48 II", Make(1, 1, 16, 3, 2, II), {{0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A}}, 48,
     {{0x9A, 0xBC, 0x56, 0x78, 0x12, 0x34}}},
    {"RGB 48 MM", Make(1, 1, 16, 3, 2, MM), {{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}}, 48,
     {{0x9A, 0xBC, 0x56, 0x78, 0x12, 0x34}}},
    {"YCbCr odd width", Make(3, 2, 8, 3, 6), {kYCbCrRow, kYCbCrRow}, 24, {kYCbCrPixels, kYCbCrPixels}},
    {"YCbCr odd width PackBits", Make(3, 2, 8, 3, 6, II, 32773), {kYCbCrRow, kYCbCrRow}, 24,
     {kYCbCrPixels, kYCbCrPixels}},
    {"RGB 24 PackBits", Make(4, 1, 8, 3, 2, II, 32773), {{9, 9, 9, 9, 9, 9, 1, 2, 3, 7, 7, 7}}, 24,
     {{9, 9, 9, 9, 9, 9, 3, 2, 1, 7, 7, 7}}},
};

TEST_F(ReadTest, RowConversions) {
    for (const ConversionCase& c : kCases) {
        SCOPED_TRACE(c.name);
        Reset();
        OpenTiff file(ChunkyTiff(c.im, c.fileRows));
        ASSERT_NE(file.headerResult, 0);
        const size_t stride = Stride(c.dibBits, c.im.width);
        const size_t bytes = stride * c.im.height;
        HostStore store(Where::Pointer, bytes);
        EXPECT_EQ(pimReadDIBImg(file.handle(), store.obj(), 0), 1);
        EXPECT_EQ(store.contents(), ExpectedStore(bytes, c.dibRows, stride, 0, false));
        EXPECT_TRUE(store.guardIntact());
    }
}

// Four 1-bit planes, each in its own strip, merge into 4-bit pixels: plane 3 the high bit.
TEST_F(ReadTest, FourBitPlanesMerge) {
    Image im = Make(3, 1, 1, 4, 3);
    im.planar = 2;
    TiffBuilder b;
    Describe(b, im, {{0xA0}, {0x60}, {0x00}, {0xE0}});
    OpenTiff file(b.build());
    HostStore store(Where::Pointer, 4);
    ASSERT_EQ(pimReadDIBImg(file.handle(), store.obj(), 0), 1);
    EXPECT_EQ(store.contents(), (Bytes{0x9A, 0xB0, kFill, kFill}));
}

// R, G, B, A pixels as the DIB holds them: B, G, R (24-bit) or B, G, R, 255 - A.
std::vector<Bytes> RgbaToDib(const std::vector<Bytes>& rows, bool keep32) {
    std::vector<Bytes> out;
    for (const Bytes& r : rows) {
        Bytes d;
        for (size_t i = 0; i + 3 < r.size(); i += 4) {
            d.insert(d.end(), {r[i + 2], r[i + 1], r[i]});
            if (keep32) d.push_back(static_cast<uint8_t>(255 - r[i + 3]));
        }
        out.push_back(d);
    }
    return out;
}

// RGBA into a store of exactly the 24-bit DIB gives B, G, R; into one that holds 4 ×
// width × height it gives B, G, R, 255 - A. Plain and PackBits rows alike.
TEST_F(ReadTest, RgbaAs24Or32Bits) {
    for (uint16_t compression : {uint16_t{1}, uint16_t{32773}}) {
        const Image im = Make(4, 3, 8, 4, 2, II, compression);
        auto rows = DistinctRows(3, 16);
        rows[1] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 1, 2, 3, 4};  // runs for PackBits
        for (bool keep32 : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "compression " << compression << (keep32 ? " 32-bit" : " 24-bit"));
            Reset();
            OpenTiff file(ChunkyTiff(im, rows));
            EXPECT_EQ(file.headerResult, 3);  // the alpha hidden in a 24-bit header
            const size_t stride = keep32 ? 16 : 12;
            const size_t bytes = 40 + 3 * stride;
            HostStore store(Where::Pointer, bytes);
            ASSERT_EQ(pimReadDIBImg(file.handle(), store.obj(), 40), 1);
            EXPECT_EQ(store.contents(), ExpectedStore(bytes, RgbaToDib(rows, keep32), stride, 40, false));
            EXPECT_TRUE(store.guardIntact());
        }
    }
}

}  // namespace
