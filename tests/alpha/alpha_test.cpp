// Alpha reading: the plane of 255 - A that pimReadAlpha reads alone and
// pimReadImageWithAlpha reads beside the colour, and what each refuses.
#include "tests/readdriver/read_fixture.h"
#include "support/legacy_lzw.h"

using namespace readtest;

namespace {

Image Rgba(uint32_t w, uint32_t h, uint32_t rowsPerStrip = 0) {
    Image im;
    im.width = w;
    im.height = h;
    im.samples = 4;
    im.photometric = 2;
    im.rowsPerStrip = rowsPerStrip;
    return im;
}

// The 2 × 2 example: alpha 0, 255 on the top row, 128, 64 on the bottom.
const std::vector<Bytes> kTwoByTwo = {{1, 2, 3, 0, 4, 5, 6, 255}, {7, 8, 9, 128, 10, 11, 12, 64}};
// Its plane: bottom row first; the pads (kFill before) complemented too.
const Bytes kTwoByTwoPlane = {127, 191, 0x11, 0x11, 255, 0, 0x11, 0x11};

// Up to three pixels wide a 24-bit DIB is as large as a 32-bit one, and a store that
// holds it gets 32-bit pixels; the driver's plane needs an image at least four wide.
const std::vector<Bytes> kFourByTwo = {{1, 2, 3, 0, 4, 5, 6, 255, 7, 8, 9, 128, 10, 11, 12, 64},
                                       {13, 14, 15, 1, 16, 17, 18, 2, 19, 20, 21, 3, 22, 23, 24, 4}};
const Bytes kFourByTwoPlane = {254, 253, 252, 251, 255, 0, 127, 191};
const std::vector<Bytes> kFourByTwoColour = {{3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10},
                                             {15, 14, 13, 18, 17, 16, 21, 20, 19, 24, 23, 22}};

TEST_F(ReadTest, AlphaPlaneAloneAndBesideTheColour) {
    {
        OpenTiff file(ChunkyTiff(Rgba(2, 2), kTwoByTwo));
        HostStore plane(Where::Pointer, 8);
        ASSERT_EQ(pimReadAlpha(file.handle(), plane.obj(), 0), 1);
        EXPECT_EQ(plane.contents(), kTwoByTwoPlane);
        EXPECT_TRUE(plane.guardIntact());
    }
    for (uint16_t compression : {uint16_t{1}, uint16_t{32773}}) {
        SCOPED_TRACE(compression);
        Reset();
        Image im = Rgba(4, 2);
        im.compression = compression;
        OpenTiff file(ChunkyTiff(im, kFourByTwo));
        HostStore colour(Where::Global, 40 + 24);
        HostStore plane(Where::Global, 20 + 8);
        ASSERT_EQ(pimReadImageWithAlpha(file.handle(), colour.obj(), 40, plane.obj(), 20), 1);
        EXPECT_EQ(colour.contents(), ExpectedStore(64, kFourByTwoColour, 12, 40, false));
        Bytes want(20, kFill);
        want.insert(want.end(), kFourByTwoPlane.begin(), kFourByTwoPlane.end());
        EXPECT_EQ(plane.contents(), want);
    }
}

// A row of this width would take 2 GB; a plane without rows needs no row buffer at all.
TEST_F(ReadTest, AlphaOfAnEmptyImageOfAnyWidth) {
    OpenTiff file(ChunkyTiff(Rgba(500000000, 0), {}));
    ASSERT_EQ(file.headerResult, 3);
    HostStore plane(Where::Pointer, 16);
    EXPECT_EQ(pimReadAlpha(file.handle(), plane.obj(), 0), 1);
    EXPECT_EQ(ErrorCode, 0);
    EXPECT_TRUE(plane.untouched());
}

// Only a chunky, uncompressed (or, unless the settings keep the old answer, LZW or
// Deflate) 32-bit image has a plane to read; the plane is untouched.
TEST_F(ReadTest, AlphaAloneRefusals) {
    pimtest::LegacyLzwAnswers legacy;
    struct Case {
        const char* name;
        Image im;
        int32_t lastError;
    };
    Image grey = Rgba(2, 2);
    grey.samples = 1;
    grey.photometric = 1;
    Image noPlanar = Rgba(2, 2);
    noPlanar.planar = 0;
    Image packed = Rgba(2, 2);
    packed.compression = 32773;
    Image lzw = Rgba(2, 2);
    lzw.compression = 5;
    const Case cases[] = {
        {"8-bit grey", grey, PIM_LASTERROR_NOTTIFF},
        {"no PlanarConfiguration", noPlanar, PIM_LASTERROR_NOTTIFF},
        {"PackBits", packed, PIM_LASTERROR_NOTTIFF},
        {"LZW", lzw, PIM_LASTERROR_ALPHA_LZW},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        TempTiff file(ChunkyTiff(c.im, kTwoByTwo));
        ImageHeader h{};
        ASSERT_EQ(pimReadHeaderExt(file.handle(), &h, 0, 0), 1);
        ErrorCode = 77;
        HostStore plane(Where::Pointer, 8);
        EXPECT_EQ(pimReadAlpha(file.handle(), plane.obj(), 0), 0);
        EXPECT_EQ(LastError, c.lastError);
        EXPECT_EQ(ErrorCode, 77);
        EXPECT_TRUE(plane.untouched());
    }
    EXPECT_EQ(pimReadAlpha(0, nullptr, 0), 0);
}

// Without a PlanarConfiguration entry the image is chunky to the read driver.
TEST_F(ReadTest, NoPlanarConfigurationReadByTheDriver) {
    Image im = Rgba(4, 2);
    im.planar = 0;
    OpenTiff file(ChunkyTiff(im, kFourByTwo));
    HostStore colour(Where::Pointer, 24);
    HostStore plane(Where::Pointer, 8);
    ASSERT_EQ(pimReadImageWithAlpha(file.handle(), colour.obj(), 0, plane.obj(), 0), 1);
    EXPECT_EQ(colour.contents(), ExpectedStore(24, kFourByTwoColour, 12, 0, false));
    EXPECT_EQ(plane.contents(), kFourByTwoPlane);
}

// A 24-bit image fills the DIB and leaves the plane as it was.
TEST_F(ReadTest, ColourWithoutAlphaLeavesThePlane) {
    Image im = Rgba(2, 2);
    im.samples = 3;
    OpenTiff file(ChunkyTiff(im, {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}}));
    HostStore colour(Where::Pointer, 16);
    HostStore plane(Where::Pointer, 8);
    ASSERT_EQ(pimReadImageWithAlpha(file.handle(), colour.obj(), 0, plane.obj(), 0), 1);
    EXPECT_EQ(colour.contents(), ExpectedStore(16, {{3, 2, 1, 6, 5, 4}, {9, 8, 7, 12, 11, 10}}, 8, 0, false));
    EXPECT_TRUE(plane.untouched());
}

// An alpha store above 786,432 bytes reports start and finish, and never polls.
TEST_F(ReadTest, AlphaAloneReportsOnlyStartAndFinish) {
    OpenTiff file(ChunkyTiff(Rgba(4, 30, 8), DistinctRows(30, 16)));
    pimSetWaitingCallback(Record);
    g_abortAt = 0;  // an abort answer changes nothing: the alpha read does not poll
    HostStore plane(Where::Pointer, 786433);
    ASSERT_EQ(pimReadAlpha(file.handle(), plane.obj(), 0), 1);
    const std::vector<ProgressCall> want = {{0, 29, 0}, {0, 29, 29}};
    EXPECT_EQ(g_calls, want);
    EXPECT_EQ(WaitingCallback, nullptr);
}

// More than 32,768 rows, in many strips: every plane row is read.
TEST_F(ReadTest, AlphaAloneOfATallImage) {
    const uint32_t h = 33000;
    std::vector<Bytes> rows(h);
    for (uint32_t r = 0; r < h; ++r) rows[r] = {1, 2, 3, static_cast<uint8_t>(r * 5 + (r >> 9))};
    OpenTiff file(ChunkyTiff(Rgba(1, h, 1000), rows));
    HostStore plane(Where::Pointer, 4 * h);
    ASSERT_EQ(pimReadAlpha(file.handle(), plane.obj(), 0), 1);
    const Bytes got = plane.contents();
    for (uint32_t r = 0; r < h; ++r) ASSERT_EQ(got[4 * (h - 1 - r)], static_cast<uint8_t>(255 - rows[r][3])) << r;
}

// A short file: every row is visited, the whole plane complemented, and 0.
TEST_F(ReadTest, AlphaAloneOfAShortFile) {
    Bytes tiff = ChunkyTiff(Rgba(2, 2), kTwoByTwo);
    tiff.resize(tiff.size() - 8);  // the bottom row is gone
    OpenTiff file(tiff);
    HostStore plane(Where::Pointer, 8);
    EXPECT_EQ(pimReadAlpha(file.handle(), plane.obj(), 0), 0);
    EXPECT_EQ(ErrorCode, PIM_ERR_SHORTREAD);
    // The bottom row's read got nothing: its buffer still held the top row's samples.
    EXPECT_EQ(plane.contents(), (Bytes{255, 0, 0x11, 0x11, 255, 0, 0x11, 0x11}));
}

// An alpha store too small for the plane, or one that cannot be locked, fails both
// calls before anything is written.
TEST_F(ReadTest, AlphaStoreTooSmallOrUnlockable) {
    struct Case {
        const char* name;
        Where where;
        size_t bytes;
        int32_t offset;
    };
    const Case cases[] = {
        {"one byte short", Where::Pointer, 7, 0},
        {"offset pushes it out", Where::Global, 8, 4},
        {"negative offset", Where::Pointer, 8, -4},
        {"a file store has no memory", Where::FileKind, 8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        OpenTiff file(ChunkyTiff(Rgba(2, 2), kTwoByTwo));
        HostStore colour(Where::Pointer, 16);
        HostStore plane(c.where, c.bytes);
        EXPECT_EQ(pimReadImageWithAlpha(file.handle(), colour.obj(), 0, plane.obj(), c.offset), 0);
        EXPECT_EQ(ErrorCode, PIM_ERR_MEMORY);
        EXPECT_EQ(LastError, PIM_LASTERROR_MEMORY);
        EXPECT_TRUE(colour.untouched());
        EXPECT_TRUE(plane.untouched());

        LastError = 0;
        EXPECT_EQ(pimReadAlpha(file.handle(), plane.obj(), c.offset), 0);
        EXPECT_EQ(LastError, PIM_LASTERROR_MEMORY);
        EXPECT_TRUE(plane.untouched());
    }
}

}  // namespace
