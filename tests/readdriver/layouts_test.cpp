// Layouts of real-world files: directories that leave entries to their defaults, and the
// layouts a DIB cannot show, refused at the header call before a host sizes a store.
#include "tests/readdriver/read_fixture.h"

using namespace readtest;
using namespace pimtest;

namespace {

// ---- BitsPerSample absent: 1 bit per sample ---------------------------------------------

TEST_F(ReadTest, MissingBitsPerSampleReadsAsBilevel) {
    for (ByteOrder order : {ByteOrder::Intel, ByteOrder::Motorola}) {
        Reset();
        const Bytes rows = {0xF0, 0x80, 0x0F, 0x00, 0xAA, 0x40};  // 10 pixels, 3 rows
        TiffBuilder b(order);
        b.entry(256, kShort, {10}).entry(257, kShort, {3}).entry(259, kShort, {1}).entry(262, kShort, {1});
        b.strips({rows});
        OpenTiff file(b.build());
        ASSERT_EQ(file.headerResult, 1);
        EXPECT_EQ(file.header.bitCount, 1);
        EXPECT_EQ(file.header.rowBytes, 4);
        HostStore store(Where::Pointer, 12);
        ASSERT_EQ(pimReadImg(file.handle(), store.obj()), 1);
        const Bytes want = ExpectedStore(12, {{0xF0, 0x80}, {0x0F, 0x00}, {0xAA, 0x40}}, 4, 0, false);
        EXPECT_EQ(store.contents(), want);
    }
}

}  // namespace

namespace {

// ---- RowsPerStrip that contradicts the strips -----------------------------------------------

// 13 strips per plane for 37 rows with RowsPerStrip 2,147,483,649: the strips hold
// ceil(37 / 13) = 3 rows each, and the planes stay apart.
TEST_F(ReadTest, RowsPerStripFollowsFromTheStripsWhenItContradictsThem) {
    for (uint16_t planar : {uint16_t{1}, uint16_t{2}}) {
        SCOPED_TRACE(planar == 2 ? "separate planes" : "chunky");
        Reset();
        Image im;
        im.width = 3;
        im.height = 37;
        im.samples = 3;
        im.photometric = 2;
        im.rowsPerStrip = 3;
        const auto rows = DistinctRows(37, FileRowBytes(im));
        im.planar = planar;
        Bytes tiff = planar == 2 ? PlanarTiff(im, rows) : ChunkyTiff(im, rows);
        // RowsPerStrip (a LONG) patched to 0x80000001.
        const uint32_t dir = tiff[4] | tiff[5] << 8 | tiff[6] << 16 | uint32_t(tiff[7]) << 24;
        const uint32_t entries = tiff[dir] | tiff[dir + 1] << 8;
        for (uint32_t i = 0; i < entries; ++i) {
            uint8_t* e = tiff.data() + dir + 2 + 12 * i;
            if ((e[0] | e[1] << 8) == 278) {
                e[8] = 0x01, e[9] = 0, e[10] = 0, e[11] = 0x80;
            }
        }
        OpenTiff file(tiff);
        ASSERT_EQ(file.headerResult, 1);
        EXPECT_EQ(Descriptor.rowsPerStrip, 3u);
        const size_t stride = Stride(24, 3);
        HostStore store(Where::Pointer, 37 * stride);
        ASSERT_EQ(pimReadImg(file.handle(), store.obj()), 1);
        std::vector<Bytes> dib;
        for (const Bytes& r : rows) dib.push_back({r[2], r[1], r[0], r[5], r[4], r[3], r[8], r[7], r[6]});
        EXPECT_EQ(store.contents(), ExpectedStore(37 * stride, dib, stride, 0, false));
    }
}

}  // namespace
