// Files and stores that a careless reader gets wrong: stores too small for the image,
// images of more than 32,768 rows, separate planes, 32-bit rows in odd company.
#include "tests/readdriver/read_fixture.h"

using namespace readtest;

namespace {

Image Rgb(uint32_t w, uint32_t h, uint16_t bps = 8, uint16_t spp = 3) {
    Image im;
    im.width = w;
    im.height = h;
    im.bitsPerSample = bps;
    im.samples = spp;
    im.photometric = 2;
    return im;
}

// ---- a store too small fails before anything is written --------------------------------

struct SmallStoreCase {
    const char* name;
    Where where;
    int64_t bytesDelta;  // the store's real bytes against what the image needs
    int64_t sizeDelta;   // what its size field claims against that
    int32_t bitsOffset;
};

TEST_F(ReadTest, StoreTooSmallFailsBeforeWriting) {
    const Image im = Rgb(5, 6);  // stride 16, 96 bytes of bits
    const SmallStoreCase cases[] = {
        {"global one byte short", Where::Global, -1, -1, 40},
        {"pointer one byte short", Where::Pointer, -1, -1, 40},
        {"mapping one byte short", Where::Mapping, -1, -1, 40},
        {"no room for the DIB offset", Where::Pointer, -40, -40, 40},
        {"global block smaller than its size says", Where::Global, -16, 0, 40},
        {"negative DIB offset", Where::Pointer, 0, 0, -8},
    };
    for (const SmallStoreCase& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        OpenTiff file(ChunkyTiff(im, DistinctRows(6, 15)));
        const int64_t need = 40 + 96;
        HostStore store(c.where, static_cast<size_t>(need + c.bytesDelta));
        store.obj()->size = static_cast<int32_t>(need + c.sizeDelta);
        EXPECT_EQ(pimReadDIBImg(file.handle(), store.obj(), c.bitsOffset), 0);
        EXPECT_EQ(ErrorCode, PIM_ERR_MEMORY);
        EXPECT_EQ(LastError, PIM_LASTERROR_MEMORY);
        EXPECT_TRUE(store.untouched());
    }
}

// The DIB offset is a signed 16-bit number: 65,576 is 40.
TEST_F(ReadTest, DibOffsetTakenAsSixteenBits) {
    const Image im = Rgb(5, 6);
    const auto rows = DistinctRows(6, 15);
    OpenTiff file(ChunkyTiff(im, rows));
    HostStore store(Where::Pointer, 40 + 96);
    ASSERT_EQ(pimReadDIBImg(file.handle(), store.obj(), 65536 + 40), 1);
    EXPECT_EQ(store.contents()[40 + 5 * 16], rows[0][2]);
}

// ---- tall images are read whole ------------------------------------------------------------

TEST_F(ReadTest, MoreThan32768RowsAreAllRead) {
    Image im;
    im.width = 8;
    im.height = 40000;
    im.bitsPerSample = 1;
    im.rowsPerStrip = 1000;
    std::vector<Bytes> rows(im.height);
    for (uint32_t r = 0; r < im.height; ++r) rows[r] = {static_cast<uint8_t>(r * 7 + (r >> 8))};
    for (uint16_t compression : {uint16_t{1}, uint16_t{32773}}) {
        SCOPED_TRACE(compression);
        Reset();
        im.compression = compression;
        OpenTiff file(ChunkyTiff(im, rows));
        HostStore store(Where::Pointer, 4 * 40000);
        ASSERT_EQ(pimReadImg(file.handle(), store.obj()), 1);
        const Bytes got = store.contents();
        // Image row r sits in slot 39,999 - r; the rows past 32,767 are the low slots.
        for (uint32_t r = 0; r < im.height; ++r) ASSERT_EQ(got[(39999 - r) * 4], rows[r][0]) << r;
    }
}

// ---- separate planes ---------------------------------------------------------------------

struct PlanarCase {
    const char* name;
    uint16_t bps, spp;
    ByteOrder order;
    uint16_t compression;
    uint32_t rowsPerStrip;
};

// Separate planes of 8- and 16-bit RGB and RGBA read exactly as the same pixels stored
// chunky; inside a larger file too.
TEST_F(ReadTest, SeparatePlanesReadAsTheirChunkyTwins) {
    const PlanarCase cases[] = {
        {"RGB 8", 8, 3, ByteOrder::Intel, 1, 0},
        {"RGB 8 PackBits, 2 rows per strip", 8, 3, ByteOrder::Intel, 32773, 2},
        {"RGB 16 II", 16, 3, ByteOrder::Intel, 1, 3},
        {"RGB 16 MM", 16, 3, ByteOrder::Motorola, 1, 0},
        {"RGBA 8", 8, 4, ByteOrder::Intel, 1, 2},
    };
    for (const PlanarCase& c : cases) {
        for (bool embedded : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.name << (embedded ? " embedded" : ""));
            Reset();
            Image im = Rgb(5, 5, c.bps, c.spp);
            im.order = c.order;
            im.compression = c.compression;
            im.rowsPerStrip = c.rowsPerStrip;
            const auto rows = DistinctRows(5, FileRowBytes(im));
            const size_t stride = Stride(c.bps * c.spp == 32 ? 24 : c.bps * c.spp, 5);
            const size_t bytes = 5 * stride;

            OpenTiff chunky(ChunkyTiff(im, rows));
            HostStore want(Where::Pointer, bytes);
            ASSERT_EQ(pimReadImg(chunky.handle(), want.obj()), 1);

            im.planar = 2;
            const Bytes tiff = PlanarTiff(im, rows);
            HostStore got(Where::Pointer, bytes);
            if (embedded) {
                Bytes outer(123, 0x33);
                outer.insert(outer.end(), tiff.begin(), tiff.end());
                TempTiff file(outer);
                ImageHeader h{};
                ASSERT_EQ(pimReadHeaderExt(file.handle(), &h, 0, 123), 1);
                ASSERT_EQ(pimReadDIBImgExt(file.handle(), got.obj(), 0, 123, static_cast<uint32_t>(tiff.size())), 1);
            } else {
                OpenTiff planar(tiff);
                ASSERT_EQ(pimReadImg(planar.handle(), got.obj()), 1);
            }
            EXPECT_EQ(got.contents(), want.contents());
            EXPECT_TRUE(got.guardIntact());
        }
    }
}

// A single plane stored "separately" is the same bytes as chunky.
TEST_F(ReadTest, OnePlaneSeparateIsChunky) {
    Image im;
    im.width = 6;
    im.height = 3;
    im.planar = 2;
    const auto rows = DistinctRows(3, 6);
    OpenTiff file(ChunkyTiff(im, rows));
    HostStore store(Where::Pointer, 3 * 8);
    ASSERT_EQ(pimReadImg(file.handle(), store.obj()), 1);
    EXPECT_EQ(store.contents(), ExpectedStore(24, rows, 8, 0, false));
}

struct RefusedCase {
    const char* name;
    uint16_t bps, spp, photometric;
    size_t strips;
};

// Separate planes in any other layout are refused before anything is read or written
// (grey and alpha, and more than 48 bits a pixel, already by the header call).
TEST_F(ReadTest, OtherSeparatePlaneLayoutsRefused) {
    const RefusedCase cases[] = {
        {"five planes", 8, 5, 2, 5},
        {"three 4-bit planes", 4, 3, 2, 3},
        {"YCbCr planes", 8, 3, 6, 3},
        {"four 1-bit planes in one strip", 1, 4, 3, 1},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        Image im = Rgb(8, 2, c.bps, c.spp);
        im.photometric = c.photometric;
        im.planar = 2;
        TiffBuilder b;
        Describe(b, im, std::vector<Bytes>(c.strips, Bytes(16, 0x42)));
        OpenTiff file(b.build());
        ASSERT_NE(file.headerResult, 0);
        HostStore store(Where::Pointer, 4096);
        EXPECT_EQ(pimReadImg(file.handle(), store.obj()), 0);
        EXPECT_EQ(ErrorCode, PIM_ERR_COMPRESSION);
        EXPECT_EQ(LastError, PIM_LASTERROR_NOTTIFF);
        EXPECT_TRUE(store.untouched());
    }
}

// ---- 32-bit rows -----------------------------------------------------------------------------

// WhiteIsZero RGBA into a 24-bit DIB whose rows fill their slots exactly: only the 3 ×
// width bytes of each slot are complemented, nothing behind the store.
TEST_F(ReadTest, WhiteIsZero32BitComplementsOnlyTheSlot) {
    Image im = Rgb(4, 2, 8, 4);
    im.photometric = 0;
    const std::vector<Bytes> rows = {
        {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
        {17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32},
    };
    OpenTiff file(ChunkyTiff(im, rows));
    HostStore store(Where::Pointer, 24);
    ASSERT_EQ(pimReadImg(file.handle(), store.obj()), 1);
    std::vector<Bytes> dib(2);
    for (int r = 0; r < 2; ++r)
        for (int i = 0; i < 16; i += 4)
            for (int k : {2, 1, 0}) dib[r].push_back(static_cast<uint8_t>(~rows[r][i + k]));
    EXPECT_EQ(store.contents(), ExpectedStore(24, dib, 12, 0, false));
    EXPECT_TRUE(store.guardIntact());
}

// A file-kind store large enough for 32-bit pixels receives whole 32-bit rows.
TEST_F(ReadTest, Keep32IntoFileKindStoreWritesWholeRows) {
    const Image im = Rgb(5, 2, 8, 4);  // 24-bit stride 16, 32-bit rows 20
    const auto rows = DistinctRows(2, 20);
    OpenTiff file(ChunkyTiff(im, rows));
    HostStore store(Where::FileKind, 40);
    ASSERT_EQ(pimReadImg(file.handle(), store.obj()), 1);
    std::vector<Bytes> dib(2);
    for (int r = 0; r < 2; ++r)
        for (int i = 0; i < 20; i += 4)
            dib[r].insert(dib[r].end(), {rows[r][i + 2], rows[r][i + 1], rows[r][i], static_cast<uint8_t>(255 - rows[r][i + 3])});
    EXPECT_EQ(store.contents(), ExpectedStore(40, dib, 20, 0, true));
}

}  // namespace
