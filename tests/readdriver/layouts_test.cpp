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

namespace {

// ---- Layouts a DIB cannot show: refused by every header call ------------------------------

struct LayoutCase {
    const char* name;
    uint16_t bps, spp, photometric;
    uint16_t sampleFormat;  // 0: no SampleFormat entry
    ByteOrder order;
};

// Each is refused with ErrorCode 5 and LastError 4 before a host could size a store:
// pimReadHeader, pimReadHeaderExt, pimReadHeaderM and pimIsCorrectHeader all say no.
TEST_F(ReadTest, LayoutsADibCannotShowAreRefusedByTheHeaderCalls) {
    const ByteOrder II = ByteOrder::Intel, MM = ByteOrder::Motorola;
    const LayoutCase cases[] = {
        {"12-bit grey", 12, 1, 1, 0, II},
        {"32-bit grey", 32, 1, 1, 0, II},
        {"32-bit float grey", 32, 1, 1, 3, MM},
        {"signed 16-bit grey", 16, 1, 1, 2, II},
        {"signed 16-bit grey MM", 16, 1, 1, 2, MM},
        {"8-bit grey, SampleFormat void", 8, 1, 1, 4, II},
        {"three 32-bit floats", 32, 3, 2, 3, II},
        {"float RGB 16-bit MM (SampleFormat 3, 3, 3)", 16, 3, 2, 3, MM},
        {"16-bit RGBA (64 bits)", 16, 4, 2, 0, II},
        {"16-bit CMYK", 16, 4, 5, 0, MM},
        {"CMYK with alpha", 8, 5, 5, 0, II},
        {"1-bit CMYK", 1, 4, 5, 0, II},
        {"8-bit grey and alpha", 8, 2, 1, 0, II},
        {"16-bit grey and alpha", 16, 2, 1, 0, MM},
        {"transparency mask", 1, 1, 4, 0, II},
        {"CIELab", 8, 3, 8, 0, II},
        {"ICCLab", 8, 3, 9, 0, II},
        {"ITULab", 8, 3, 10, 0, MM},
        {"LogL", 16, 1, 32844, 0, II},
        {"LogLuv", 16, 3, 32845, 0, II},
        {"colour filter array", 16, 1, 32803, 0, II},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        TiffBuilder b(c.order);
        b.entry(256, kShort, {4}).entry(257, kShort, {2}).entry(258, kShort, std::vector<uint64_t>(c.spp, c.bps));
        b.entry(259, kShort, {1}).entry(262, kShort, {c.photometric}).entry(277, kShort, {c.spp});
        b.entry(278, kShort, {2});
        if (c.sampleFormat) b.entry(339, kShort, std::vector<uint64_t>(c.spp, c.sampleFormat));
        b.strips({Bytes(size_t(4) * 2 * c.spp * c.bps / 8 + 8, 0x55)});
        const Bytes tiff = b.build();

        Reset();
        OpenTiff file(tiff);
        EXPECT_EQ(file.headerResult, 0);
        EXPECT_EQ(ErrorCode, PIM_ERR_COMPRESSION);
        EXPECT_EQ(LastError, PIM_LASTERROR_NOTTIFF);
        ImageHeader h{};
        LastError = 0;
        EXPECT_EQ(pimReadHeaderExt(file.handle(), &h, 0, 0), 0);
        EXPECT_EQ(LastError, PIM_LASTERROR_NOTTIFF);
        EXPECT_EQ(pimReadHeaderM(file.handle(), &h, 0, 0), 0);
        TempTiff named(tiff);
        EXPECT_EQ(pimIsCorrectHeader(named.path().c_str()), 0);
    }
}

// The layouts just inside the limits still read: SampleFormat 1 given for every sample,
// 48-bit RGB, 2-bit grey (a 2-bit DIB row as the file holds it).
TEST_F(ReadTest, LayoutsAtTheLimitsStillRead) {
    {
        TiffBuilder b(ByteOrder::Motorola);
        b.entry(256, kShort, {2}).entry(257, kShort, {1}).entry(258, kShort, {16, 16, 16});
        b.entry(259, kShort, {1}).entry(262, kShort, {2}).entry(277, kShort, {3}).entry(339, kShort, {1, 1, 1});
        b.strips({{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 1, 2, 3, 4, 5, 6}});
        OpenTiff file(b.build());
        ASSERT_EQ(file.headerResult, 1);
        EXPECT_EQ(file.header.bitCount, 48);
        HostStore store(Where::Pointer, 12);
        ASSERT_EQ(pimReadImg(file.handle(), store.obj()), 1);
        EXPECT_EQ(store.contents(), (Bytes{0x9A, 0xBC, 0x56, 0x78, 0x12, 0x34, 5, 6, 3, 4, 1, 2}));
    }
    {
        TiffBuilder b;
        b.entry(256, kShort, {6}).entry(257, kShort, {1}).entry(258, kShort, {2}).entry(259, kShort, {1});
        b.entry(262, kShort, {1}).entry(339, kShort, {1});
        b.strips({{0x1B, 0xC0}});
        OpenTiff file(b.build());
        ASSERT_EQ(file.headerResult, 1);
        EXPECT_EQ(file.header.bitCount, 2);
        EXPECT_EQ(file.header.rowBytes, 4);
        HostStore store(Where::Pointer, 4);
        ASSERT_EQ(pimReadImg(file.handle(), store.obj()), 1);
        EXPECT_EQ(store.contents(), (Bytes{0x1B, 0xC0, kFill, kFill}));
    }
}

// ---- CMYK: four 8-bit inks shown as RGB, without alpha ---------------------------------------

// C, M, Y, K of three pixels and the B, G, R each shows: R = (255 - C)(255 - K) / 255 and
// so on, rounded down.
const Bytes kCmykRow = {0, 0, 0, 0, 255, 0, 128, 51, 10, 200, 90, 255};
const Bytes kCmykRow2 = {1, 2, 3, 4, 0, 0, 0, 254, 77, 77, 77, 0};
const Bytes kCmykBgr = {255, 255, 255, 101, 204, 0, 0, 0, 0};
const Bytes kCmykBgr2 = {248, 249, 250, 1, 1, 1, 178, 178, 178};

Bytes CmykTiff(uint16_t planar, uint16_t compression, ByteOrder order) {
    Image im;
    im.width = 3;
    im.height = 2;
    im.samples = 4;
    im.photometric = 5;
    im.compression = compression;
    im.planar = planar;
    im.order = order;
    im.rowsPerStrip = 1;
    return planar == 2 ? PlanarTiff(im, {kCmykRow, kCmykRow2}) : ChunkyTiff(im, {kCmykRow, kCmykRow2});
}

// The header reports a 24-bit image and no alpha (1, not 3); the DIB is 24-bit even in a
// store that would hold 32-bit pixels; an alpha plane is left as it was, and the alpha
// reader refuses the image. Chunky, PackBits and separate planes alike.
TEST_F(ReadTest, CmykShowsAsRgbWithoutAlpha) {
    const size_t stride = Stride(24, 3);  // 12
    const std::vector<Bytes> dib = {kCmykBgr, kCmykBgr2};
    struct {
        const char* name;
        uint16_t planar, compression;
        ByteOrder order;
    } cases[] = {
        {"chunky", 1, 1, ByteOrder::Intel},
        {"chunky PackBits MM", 1, 32773, ByteOrder::Motorola},
        {"separate planes", 2, 1, ByteOrder::Intel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        OpenTiff file(CmykTiff(c.planar, c.compression, c.order));
        ASSERT_EQ(file.headerResult, 1);
        EXPECT_EQ(file.header.bitCount, 24);
        EXPECT_EQ(file.header.rowBytes, 12);

        // Room for 4 × width × height: still 24-bit rows.
        const size_t big = 4 * 3 * 2;
        HostStore store(Where::Pointer, big);
        HostStore alpha(Where::Pointer, 8);
        ASSERT_EQ(pimReadImageWithAlpha(file.handle(), store.obj(), 0, alpha.obj(), 0), 1);
        EXPECT_EQ(store.contents(), ExpectedStore(big, dib, stride, 0, false));
        EXPECT_TRUE(alpha.untouched());

        HostStore exact(Where::FileKind, 2 * stride);
        ASSERT_EQ(pimReadDIBImg(file.handle(), exact.obj(), 0), 1);
        EXPECT_EQ(exact.contents(), ExpectedStore(2 * stride, dib, stride, 0, true));

        LastError = 0;
        EXPECT_EQ(pimReadAlpha(file.handle(), alpha.obj(), 0), 0);
        EXPECT_EQ(LastError, PIM_LASTERROR_NOTTIFF);
        EXPECT_TRUE(alpha.untouched());
    }

    // Line by line: each row as the image reader shows it.
    Reset();
    OpenTiff file(CmykTiff(1, 1, ByteOrder::Intel));
    ASSERT_EQ(pimIsCompress(), 0);
    ASSERT_EQ(pimSkipDIBImgLine(file.handle(), 0), 1);
    for (const Bytes& want : dib) {
        Bytes line(4 * 3, 0xEE);
        ASSERT_EQ(pimReadCurDIBImgLine(file.handle(), line.data()), 1);
        EXPECT_EQ(Bytes(line.begin(), line.begin() + 9), want);
    }
}

}  // namespace
