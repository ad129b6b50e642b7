// Line-by-line reading: which images can be read so, positioning at any row (within a
// strip, across strips, past either end), and the row a host's buffer receives.
#include "tests/readdriver/read_fixture.h"

using namespace readtest;

namespace {

Image Grey(uint32_t w, uint32_t h, uint32_t rowsPerStrip = 0) {
    Image im;
    im.width = w;
    im.height = h;
    im.rowsPerStrip = rowsPerStrip;
    return im;
}

// The bytes a call puts into a buffer that starts all kFill (only the first n compared).
Bytes ReadLine(HFILE file, size_t n, int32_t* result = nullptr) {
    Bytes line(n + 16, kFill);
    const int32_t r = pimReadCurDIBImgLine(file, line.data());
    if (result) *result = r;
    return line;
}

struct CompressCase {
    const char* name;
    uint16_t compression, photometric;
    int32_t want;
};

TEST_F(ReadTest, IsCompressSaysWhichImagesReadLineByLine) {
    const CompressCase cases[] = {
        {"uncompressed RGB", 1, 2, 0},   {"uncompressed grey", 1, 1, 0}, {"uncompressed YCbCr", 1, 6, 1},
        {"PackBits", 32773, 2, 1},       {"CCITT modified Huffman", 2, 0, 1}, {"Group 3", 3, 0, 1},
        {"Group 4", 4, 0, 1},            {"LZW", 5, 2, 0},                 {"JPEG", 7, 6, 1},
        {"Deflate", 8, 1, 0},
    };
    for (const CompressCase& c : cases) {
        Descriptor.compression = static_cast<int16_t>(c.compression);
        Descriptor.photometric = static_cast<int16_t>(c.photometric);
        EXPECT_EQ(pimIsCompress(), c.want) << c.name;
    }
}

// Eight rows per strip: row 20 is in strip 2, four rows in.
TEST_F(ReadTest, SkipFindsTheRowInItsStrip) {
    const auto rows = DistinctRows(30, 10);
    OpenTiff file(ChunkyTiff(Grey(10, 30, 8), rows));
    ASSERT_EQ(pimSkipDIBImgLine(file.handle(), 20), 1);
    EXPECT_EQ(currentLine, 20u);
    int32_t result = 0;
    Bytes got = ReadLine(file.handle(), 10, &result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 10), rows[20]);
    EXPECT_EQ(got[10], kFill);
    EXPECT_EQ(currentLine, 21u);
    // Rows follow on within the strip; at a strip boundary a skip of 0 repositions.
    for (uint32_t r = 21; r < 30; ++r) {
        if (r % 8 == 0) {
            ASSERT_EQ(pimSkipDIBImgLine(file.handle(), 0), 1);
        }
        got = ReadLine(file.handle(), 10);
        EXPECT_EQ(Bytes(got.begin(), got.begin() + 10), rows[r]) << r;
    }
}

// One strip: row n starts n × rowBytes after the strip's offset.
TEST_F(ReadTest, SkipInOneStripIsOffsetPlusRows) {
    const auto rows = DistinctRows(10, 30);
    Bytes tiff = ChunkyTiff(Grey(30, 10), rows);
    OpenTiff file(tiff);
    ASSERT_EQ(Descriptor.stripCount, 1u);
    ASSERT_EQ(pimSkipDIBImgLine(file.handle(), 5), 1);
    EXPECT_EQ(FileSeek(file.handle(), 0, 1), static_cast<int64_t>(Descriptor.stripOffsetsField) + 5 * 30);
    const Bytes got = ReadLine(file.handle(), 30);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 30), rows[5]);
}

// A skip past the last row, or before the first (which wraps), lands on the last row.
TEST_F(ReadTest, SkipPastEitherEndLandsOnTheLastRow) {
    const auto rows = DistinctRows(100, 4);
    OpenTiff file(ChunkyTiff(Grey(4, 100, 16), rows));
    for (int32_t n : {1000, -5}) {
        SCOPED_TRACE(n);
        currentLine = 3;
        ASSERT_EQ(pimSkipDIBImgLine(file.handle(), n), 1);
        EXPECT_EQ(currentLine, 99u);
        const Bytes got = ReadLine(file.handle(), 4);
        EXPECT_EQ(Bytes(got.begin(), got.begin() + 4), rows[99]);
    }
}

struct LineCase {
    const char* name;
    Image im;
    Bytes fileRow;
    Bytes line;  // what the buffer receives; the bytes after it stay kFill
};

Image Sample(uint32_t w, uint16_t bps, uint16_t spp, uint16_t photometric, ByteOrder order = ByteOrder::Intel) {
    Image im = Grey(w, 1);
    im.bitsPerSample = bps;
    im.samples = spp;
    im.photometric = photometric;
    im.order = order;
    return im;
}

TEST_F(ReadTest, LineConversions) {
    const LineCase cases[] = {
        {"WhiteIsZero 1-bit", Sample(8, 1, 1, 0), {0x0F}, {0xF0}},
        {"RGB 24", Sample(2, 8, 3, 2), {1, 2, 3, 4, 5, 6}, {3, 2, 1, 6, 5, 4}},
        // 32 bits: B, G, R of each pixel, alpha dropped, 3 × width bytes.
        {"RGBA", Sample(2, 8, 4, 2), {1, 2, 3, 4, 5, 6, 7, 8}, {3, 2, 1, 7, 6, 5}},
        {"WhiteIsZero RGBA", Sample(1, 8, 4, 0), {1, 2, 3, 4}, {0xFC, 0xFD, 0xFE}},
        {"16-bit grey II", Sample(2, 16, 1, 1), {0x34, 0x12, 0x78, 0x56}, {0x12, 0x34, 0x56, 0x78}},
        {"16-bit grey MM", Sample(2, 16, 1, 1, ByteOrder::Motorola), {0x12, 0x34, 0x56, 0x78}, {0x12, 0x34, 0x56, 0x78}},
        {"48-bit II", Sample(1, 16, 3, 2), {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A}, {0x9A, 0xBC, 0x56, 0x78, 0x12, 0x34}},
        {"48-bit MM", Sample(1, 16, 3, 2, ByteOrder::Motorola), {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC},
         {0x9A, 0xBC, 0x56, 0x78, 0x12, 0x34}},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        OpenTiff file(ChunkyTiff(c.im, {c.fileRow}));
        ASSERT_EQ(pimSkipDIBImgLine(file.handle(), 0), 1);
        int32_t result = 0;
        const Bytes got = ReadLine(file.handle(), c.fileRow.size(), &result);
        EXPECT_EQ(result, 1);
        Bytes want = c.line;
        want.resize(c.fileRow.size() + 16, kFill);
        EXPECT_EQ(got, want);
    }
}

// Compressed images and separate planes are refused without an error state; a short
// read counts the row, reports ErrorCode 1 and returns 0.
TEST_F(ReadTest, LineRefusalsAndShortRead) {
    Image packed = Grey(4, 2);
    packed.compression = 32773;
    {
        OpenTiff file(ChunkyTiff(packed, DistinctRows(2, 4)));
        ErrorCode = 77;
        EXPECT_EQ(pimSkipDIBImgLine(file.handle(), 0), 0);
        EXPECT_EQ(ReadLine(file.handle(), 4), Bytes(20, kFill));
        EXPECT_EQ(ErrorCode, 77);
    }
    Image planar = Sample(4, 8, 3, 2);
    planar.planar = 2;
    {
        OpenTiff file(PlanarTiff(planar, DistinctRows(1, 12)));
        EXPECT_EQ(pimSkipDIBImgLine(file.handle(), 0), 0);
        EXPECT_EQ(ReadLine(file.handle(), 4), Bytes(20, kFill));
    }
    {
        Bytes tiff = ChunkyTiff(Grey(4, 2), DistinctRows(2, 4));
        tiff.resize(tiff.size() - 2);
        OpenTiff file(tiff);
        ASSERT_EQ(pimSkipDIBImgLine(file.handle(), 1), 1);
        int32_t result = 1;
        ReadLine(file.handle(), 4, &result);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(ErrorCode, PIM_ERR_SHORTREAD);
        EXPECT_EQ(currentLine, 2u);
    }
}

}  // namespace
