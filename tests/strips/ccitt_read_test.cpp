// CCITT images through pimReadDIBImg: modified Huffman, Group 3 (1-D, 2-D, with and
// without fill bits) and Group 4 strips coded by the CCITT library itself, read back
// into a DIB whose rows must be the image's (0 black for both photometrics), with the
// codec options the module asks for, windows of 65,535 bytes both ways, refused and
// cut strips.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ccitt/read_support.h"
#include "frame/startup.h"
#include "frame/state.h"
#include "pimtif32.h"
#include "support/tiff_builder.h"
#include "tiffread/ccittread.h"

using namespace pimtest;

namespace {

using ccittread::Bilevel;
using ccittread::Encode;
using ccittread::MakeImage;

// A coding (FillOrder 2 reversed after the coder, which always puts the first bit in the
// most significant), and the flags the module must ask the codec for to read it.
struct Layout {
    ccittread::Coding coding;
    uint16_t expectedFlags;
};

const Layout kLayouts[] = {
    {{"modified Huffman", 2, 0, 0, 1, 0x9000}, 0xB000},
    {{"Group 3 1-D", 3, 0, 1, 1, 0x9300}, 0xBB00},
    {{"Group 3 1-D fill bits", 3, 4, 1, 1, 0x9100}, 0xB900},
    {{"Group 3 2-D", 3, 1, 0, 2, 0x9300}, 0xBB00},
    {{"Group 3 2-D fill bits, FillOrder 2", 3, 5, 2, 2, 0x9100}, 0xA900},
    {{"Group 3 1-D, FillOrder 2", 3, 0, 2, 1, 0x9300}, 0xAB00},
    {{"Group 4", 4, 0, 0, 2, 0xD000}, 0xF200},
    {{"Group 4, FillOrder 2", 4, 0, 2, 2, 0xD000}, 0xE200},
};

// What the codec was asked at each strip's open (the real codec does the work).
struct OpenSpy {
    static inline CcittEntry real = nullptr;
    static inline std::vector<CcittParams> seen;
    static inline int refuseStrip = -1;  // this open (0-based) answers "bad block"
    static uint16_t PIM_CODEC_CALL Open(CcittParams* p) {
        seen.push_back(*p);
        if (int(seen.size()) - 1 == refuseStrip) return kCcittBadBlock;
        return real(p);
    }
};

struct CcittReadTest : ::testing::Test {
    CodecEntryPoints saved;
    void SetUp() override {
        ASSERT_EQ(LoadCodecLibraries(), 1);
        saved = CodecEntryTable;
        OpenSpy::real = CodecEntryTable.ccittExpandOpen;
        OpenSpy::seen.clear();
        OpenSpy::refuseStrip = -1;
        CodecEntryTable.ccittExpandOpen = OpenSpy::Open;
    }
    void TearDown() override { CodecEntryTable = saved; }
};

// The file: one strip per `rowsPerStrip` rows, each coded on its own.
Bytes CcittFile(const Bilevel& img, const Layout& l, uint16_t photometric, uint32_t rowsPerStrip,
                std::vector<Bytes>* stripsOut = nullptr) {
    std::vector<Bytes> strips;
    for (uint32_t first = 0; first < img.height; first += rowsPerStrip) {
        const uint32_t count = std::min(rowsPerStrip, img.height - first);
        strips.push_back(Encode(img, first, count, l.coding));
    }
    // A photometric 0 file stores 0 as white: the same bits as the coded runs.
    TiffBuilder b;
    b.entry(256, kShort, {img.width}).entry(257, kShort, {img.height}).entry(258, kShort, {1});
    b.entry(259, kShort, {l.coding.compression}).entry(262, kShort, {photometric});
    if (l.coding.fillOrder) b.entry(266, kShort, {l.coding.fillOrder});
    b.entry(278, kShort, {rowsPerStrip});
    if (l.coding.compression == 3) b.entry(292, kLong, {l.coding.t4Options});
    b.strips(strips);
    if (stripsOut) *stripsOut = strips;
    return b.build();
}

struct DibRead {
    int32_t result;
    int32_t errorCode;
    uint32_t stride;
    Bytes bits;
    // Slot of image row r (bottom-up).
    const uint8_t* row(uint32_t r, uint32_t height) const { return bits.data() + size_t(height - 1 - r) * stride; }
};

DibRead ReadDib(const Bytes& file, uint32_t width, uint32_t height) {
    TempTiff t(file);
    ImageHeader header{};
    EXPECT_EQ(pimReadHeader(t.handle(), &header, 0), 1);
    DibRead d;
    d.stride = (width + 31) / 32 * 4;
    d.bits.assign(size_t(d.stride) * height, 0xA5);
    ImgObject store{};
    store.size = int32_t(d.bits.size());
    store.kind = PIM_KIND_POINTER;
    store.handle = d.bits.data();
    d.result = pimReadDIBImg(t.handle(), &store, 0);
    d.errorCode = ErrorCode;
    return d;
}

// The DIB slot of image row r of a WhiteIsZero image: 1 white, 0 black (the bits after
// the width of the row's last byte are white too), then zero bytes to the stride.
Bytes ExpectedSlot(const Bilevel& img, uint32_t r, uint32_t stride) {
    Bytes slot(stride, 0);
    for (uint32_t i = 0; i < img.rowBytes(); ++i) slot[i] = uint8_t(~img.row(r)[i]);
    return slot;
}

// WhiteIsZero rows land complemented, BlackIsZero rows as the codec gives them (0 white
// in the file is 0 in the DIB, and shows black through the header's palette).
bool RowMatches(const DibRead& d, const Bilevel& img, uint32_t r, uint16_t photometric) {
    Bytes want = ExpectedSlot(img, r, d.stride);
    if (photometric == 1)
        for (uint32_t i = 0; i < img.rowBytes(); ++i) want[i] = img.row(r)[i];
    return std::memcmp(d.row(r, img.height), want.data(), img.rowBytes()) == 0;
}

TEST_F(CcittReadTest, EveryCodingInBothPhotometrics) {
    const Bilevel img = MakeImage(203, 70, 7);
    for (const Layout& l : kLayouts)
        for (uint16_t photometric : {uint16_t(0), uint16_t(1)}) {
            SCOPED_TRACE(testing::Message() << l.coding.what << ", photometric " << photometric);
            OpenSpy::seen.clear();
            const DibRead d = ReadDib(CcittFile(img, l, photometric, 30), img.width, img.height);
            ASSERT_EQ(d.result, 1);
            EXPECT_EQ(d.errorCode, 0);
            ASSERT_EQ(OpenSpy::seen.size(), 3u);
            for (const CcittParams& p : OpenSpy::seen) {
                EXPECT_EQ(p.flags, l.expectedFlags) << std::hex << p.flags;
                EXPECT_EQ(p.mode, l.coding.mode);
                EXPECT_EQ(p.width, img.width);
                EXPECT_EQ(p.rowBytes, img.rowBytes());
                EXPECT_EQ(p.rows, kCcittWindowBytes / img.rowBytes());
            }
            for (uint32_t r = 0; r < img.height; ++r) ASSERT_TRUE(RowMatches(d, img, r, photometric)) << "row " << r;
            // The slot's pad bytes are zero.
            EXPECT_EQ(d.row(0, img.height)[d.stride - 1], 0);
        }
}

TEST_F(CcittReadTest, LargeStripsGoThroughTheWindowsBothWays) {
    // 400 rows of 216 bytes (86,400 bytes of rows, so at least two hand-overs) coded as
    // noise (so more than 65,535 coded bytes, fed in several pieces), in one strip.
    const Bilevel img = MakeImage(1728, 400, 11, 0);
    std::vector<Bytes> strips;
    const Bytes file = CcittFile(img, kLayouts[6], 0, img.height, &strips);
    ASSERT_GT(strips[0].size(), 2u * kCcittWindowBytes) << "the strip needs several input windows";
    const DibRead d = ReadDib(file, img.width, img.height);
    ASSERT_EQ(d.result, 1);
    EXPECT_EQ(d.errorCode, 0);
    for (uint32_t r = 0; r < img.height; ++r) {
        const Bytes want = ExpectedSlot(img, r, d.stride);
        ASSERT_EQ(Bytes(d.row(r, img.height), d.row(r, img.height) + d.stride), want) << "row " << r;
    }
}

TEST_F(CcittReadTest, ARefusedStripIsSkippedAndTheNextMovesUp) {
    const Bilevel img = MakeImage(64, 30, 3);
    OpenSpy::refuseStrip = 1;
    const DibRead d = ReadDib(CcittFile(img, kLayouts[6], 0, 10), img.width, img.height);
    EXPECT_EQ(d.result, 1);
    EXPECT_EQ(OpenSpy::seen.size(), 3u);
    for (uint32_t r = 0; r < 10; ++r) EXPECT_TRUE(RowMatches(d, img, r, 0)) << "row " << r;
    // Strip 2's rows (20 ... 29) fill the slots of rows 10 ... 19.
    for (uint32_t r = 10; r < 20; ++r) {
        const Bytes want = ExpectedSlot(img, r + 10, d.stride);
        EXPECT_EQ(std::memcmp(d.row(r, img.height), want.data(), img.rowBytes()), 0) << "row " << r;
    }
    for (uint32_t r = 20; r < 30; ++r) EXPECT_EQ(d.row(r, img.height)[0], 0xA5) << "row " << r << " untouched";
}

TEST_F(CcittReadTest, ACutStripDecodesAsFarAsItGoes) {
    const Bilevel img = MakeImage(300, 60, 5);
    std::vector<Bytes> strips;
    Bytes file = CcittFile(img, kLayouts[6], 0, 30, &strips);
    // Cut the last strip to a third: its byte count now runs past the file.
    file.resize(file.size() - strips[1].size() * 2 / 3);
    const DibRead d = ReadDib(file, img.width, img.height);
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.errorCode, PIM_ERR_SHORTREAD);
    for (uint32_t r = 0; r < 35; ++r) ASSERT_TRUE(RowMatches(d, img, r, 0)) << "row " << r;
}

TEST_F(CcittReadTest, RowsBeyondTheHeightAreDropped) {
    // Two strips of 20 rows for an image the directory says is 25 rows tall.
    const Bilevel img = MakeImage(96, 40, 9);
    TiffBuilder b;
    b.entry(256, kShort, {96}).entry(257, kShort, {25}).entry(258, kShort, {1}).entry(259, kShort, {4});
    b.entry(262, kShort, {0}).entry(278, kShort, {20});
    b.strips({Encode(img, 0, 20), Encode(img, 20, 20)});
    TempTiff t(b.build());
    ImageHeader header{};
    ASSERT_EQ(pimReadHeader(t.handle(), &header, 0), 1);
    // Exactly 25 slots of 12 bytes, with a guard zone on either side.
    Bytes bits(64 + 25 * 12 + 64, 0xA5);
    ImgObject store{};
    store.size = 25 * 12;
    store.kind = PIM_KIND_POINTER;
    store.handle = bits.data() + 64;
    EXPECT_EQ(pimReadDIBImg(t.handle(), &store, 0), 1);
    EXPECT_EQ(Bytes(bits.begin(), bits.begin() + 64), Bytes(64, 0xA5));
    EXPECT_EQ(Bytes(bits.end() - 64, bits.end()), Bytes(64, 0xA5));
    for (uint32_t r = 0; r < 25; ++r) {
        const uint8_t* slot = bits.data() + 64 + (24 - r) * 12;
        EXPECT_EQ(Bytes(slot, slot + 12), ExpectedSlot(img, r, 12)) << "row " << r;
    }
}

// A directory may claim far more strips than its file can locate (a StripOffsets count
// of 16 million over an array of two): the read takes the strips the file holds, stops
// where the arrays run out of the file, and reports the missing rows as a short read.
TEST_F(CcittReadTest, StripsBeyondTheFileEndTheRead) {
    const Bilevel img = MakeImage(96, 60, 13);
    TiffBuilder b;
    b.entry(256, kShort, {96}).entry(257, kShort, {60}).entry(258, kShort, {1}).entry(259, kShort, {4});
    b.entry(262, kShort, {0}).entry(278, kShort, {20});
    b.strips({Encode(img, 0, 20), Encode(img, 20, 20)});
    Bytes file = b.build();
    const uint32_t dir = b.directoryOffsets[0];
    const uint32_t entries = file[dir] | file[dir + 1] << 8;
    for (uint32_t i = 0; i < entries; ++i) {
        uint8_t* e = file.data() + dir + 2 + 12 * i;
        const uint16_t tag = uint16_t(e[0] | e[1] << 8);
        if (tag == 273 || tag == 279) e[7] = 0x01;  // count 2 becomes 0x01000002
    }
    const DibRead d = ReadDib(file, img.width, img.height);
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.errorCode, PIM_ERR_SHORTREAD);
    for (uint32_t r = 0; r < 40; ++r) ASSERT_TRUE(RowMatches(d, img, r, 0)) << "row " << r;
}

TEST_F(CcittReadTest, AnImageTooWideForTheCodecIsRefused) {
    TiffBuilder b;
    b.entry(256, kLong, {70000}).entry(257, kShort, {2}).entry(258, kShort, {1}).entry(259, kShort, {4});
    b.entry(262, kShort, {0}).entry(278, kShort, {2});
    b.strips({Bytes(16, 0)});
    TempTiff t(b.build());
    ImageHeader header{};
    ASSERT_EQ(pimReadHeader(t.handle(), &header, 0), 1);
    Bytes bits(2 * 8752, 0xA5);
    ImgObject store{};
    store.size = int32_t(bits.size());
    store.kind = PIM_KIND_POINTER;
    store.handle = bits.data();
    EXPECT_EQ(pimReadDIBImg(t.handle(), &store, 0), 0);
    EXPECT_EQ(ErrorCode, PIM_ERR_COMPRESSION);
    EXPECT_TRUE(OpenSpy::seen.empty());
}

}  // namespace
