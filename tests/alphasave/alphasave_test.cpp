// Images with alpha saved from a BITMAPINFOHEADER: the header record made of it, the
// four-sample directory, the pixels from a 32-bit DIB or a 24-bit DIB beside an alpha
// plane (alpha taken as 255 - A), DIBs the layout cannot describe refused, and the
// module's own alpha calls reading the file back.
#include "append/append_support.h"

#include "support/message_boxes.h"
#include "tiffwrite/alphasave.h"

using namespace appendtest;
using savetest::ReadDirectory;
using savetest::U32;

namespace {

BITMAPINFOHEADER Info(int32_t width, int32_t height, WORD bits, LONG ppm = 3937) {
    BITMAPINFOHEADER i = {};
    i.biSize = sizeof i;
    i.biWidth = width;
    i.biHeight = height;
    i.biPlanes = 1;
    i.biBitCount = bits;
    i.biCompression = BI_RGB;
    i.biXPelsPerMeter = ppm;
    i.biYPelsPerMeter = ppm;
    return i;
}

TEST(BitmapInfoToHeader, FieldsOfTheHostsHeader) {
    struct Case {
        WORD bits;
        int16_t type;
        LONG ppm;
        int32_t dpi;
    } cases[] = {
        {1, 0, 0, 0}, {4, 2, 19, 0}, {8, 3, 20, 1}, {24, 1, 3937, 100}, {32, 32, 11811, 300}, {16, 16, 2835, 72},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        ImageHeader h = {};
        h.spare = 0xABCD;
        const BITMAPINFOHEADER info = Info(13, 7, c.bits, c.ppm);
        BitmapInfoToHeader(&h, &info);
        EXPECT_EQ(h.imageType, c.type);
        EXPECT_EQ(h.width, 13);
        EXPECT_EQ(h.height, 7);
        EXPECT_EQ(h.bitCount, static_cast<int16_t>(c.bits));
        EXPECT_EQ(h.rowBytes, (c.bits * 13 / 8 + 3) & ~3);
        EXPECT_EQ(h.xResolution, c.dpi);
        EXPECT_EQ(h.yResolution, c.dpi);
        EXPECT_EQ(h.palette, nullptr);
        EXPECT_EQ(h.reserved1, -1);
        EXPECT_EQ(h.reserved2, -1);
        EXPECT_EQ(h.formatId, 6);
        EXPECT_EQ(h.reserved3, 1);
        EXPECT_EQ(h.spare, 0xABCDu);
    }
}

class AlphaSaveTest : public AppendTest {};

// The strip's R, G, B, A bytes of a saved file (one strip, 15-entry directory at 8).
Bytes StripOf(const Bytes& file) {
    const savetest::Directory d = ReadDirectory(file);
    const uint32_t at = d.find(273)->value, n = d.find(279)->value;
    if (at + n > file.size()) return {};
    return Bytes(file.begin() + at, file.begin() + at + n);
}

TEST_F(AlphaSaveTest, DirectoryIsUncompressedRgbaWhateverTheOption) {
    for (int option : {0, 1, 2, 6}) {
        SCOPED_TRACE(option);
        Option(option);
        ScratchFile f;
        const BITMAPINFOHEADER info = Info(2, 2, 24);
        ASSERT_EQ(pimSaveHeaderWithAlpha(f.hfile(), &info), 1);
        const Bytes b = f.contents();
        const savetest::Directory d = ReadDirectory(b);
        ASSERT_EQ(d.entries.size(), 15u);
        EXPECT_EQ(d.find(259)->value, 1u);
        EXPECT_EQ(d.find(262)->value, 2u);
        EXPECT_EQ(d.find(277)->value, 4u);
        EXPECT_EQ(savetest::Shorts(b, d.find(258)->value, 4), (std::vector<uint16_t>{8, 8, 8, 8}));
        EXPECT_EQ(d.find(338)->value, 2u);
        EXPECT_EQ(d.find(273)->value, 218u);
        EXPECT_EQ(savetest::Longs(b, d.find(282)->value, 2), (std::vector<uint32_t>{100, 1}));
    }
}

TEST_F(AlphaSaveTest, PixelsFromAPlaneOrAThirtyTwoBitDib) {
    // 2 × 2, bottom-up: a 24-bit DIB (stride 8) beside a plane of zeros (stride 4).
    {
        ScratchFile f;
        const BITMAPINFOHEADER info = Info(2, 2, 24);
        ASSERT_EQ(pimSaveHeaderWithAlpha(f.hfile(), &info), 1);
        PointerStore dib(Bytes{1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0});
        PointerStore plane(Bytes(8, 0));
        ASSERT_EQ(pimSaveImageWithAlpha(f.hfile(), &dib.obj, 0, &plane.obj, 0), 1);
        EXPECT_EQ(StripOf(f.contents()), (Bytes{9, 8, 7, 255, 12, 11, 10, 255, 3, 2, 1, 255, 6, 5, 4, 255}));
    }
    {
        ScratchFile f;
        const BITMAPINFOHEADER info = Info(1, 1, 32);
        ASSERT_EQ(pimSaveHeaderWithAlpha(f.hfile(), &info), 1);
        // A host DIB header in front of the bits: the offset is honoured.
        PointerStore dib(Bytes{0xEE, 0xEE, 10, 20, 30, 255});
        ASSERT_EQ(pimSaveImageWithAlpha(f.hfile(), &dib.obj, 2, nullptr, 0), 1);
        EXPECT_EQ(StripOf(f.contents()), (Bytes{30, 20, 10, 0}));
        EXPECT_EQ(dib.bytes, (Bytes{0xEE, 0xEE, 10, 20, 30, 255}));
    }
}

TEST_F(AlphaSaveTest, DibsTheLayoutCannotDescribeAreRefused) {
    BITMAPINFOHEADER topDown = Info(4, -4, 32), bitfields = Info(4, 4, 32), empty = Info(0, 4, 24);
    bitfields.biCompression = 3;  // BI_BITFIELDS
    struct Case {
        const char* name;
        BITMAPINFOHEADER info;
    } cases[] = {
        {"1 bit", Info(4, 4, 1)}, {"8 bits", Info(4, 4, 8)},   {"16 bits", Info(4, 4, 16)}, {"48 bits", Info(4, 4, 48)},
        {"top-down", topDown},    {"bit fields", bitfields}, {"no pixels", empty},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFile f;
        pimtest::MessageBoxRecorder boxes;
        EXPECT_EQ(pimSaveHeaderWithAlpha(f.hfile(), &c.info), 0);
        EXPECT_EQ(ErrorCode, PIM_ERR_FORMAT);
        EXPECT_TRUE(f.contents().empty());
        if (savetest::BoxesVisible()) {
            ASSERT_EQ(boxes.boxes().size(), 1u);
            EXPECT_EQ(boxes.boxes()[0].text, "File type error!");
        }
    }
    const BITMAPINFOHEADER info = Info(2, 2, 24);
    EXPECT_EQ(pimSaveHeaderWithAlpha(HFILE_ERROR, &info), 0);
    EXPECT_EQ(ErrorCode, PIM_ERR_WRITE);
    EXPECT_EQ(LastError, PIM_LASTERROR_WRITE);
    PointerStore dib(Bytes(16, 0));
    EXPECT_EQ(pimSaveImageWithAlpha(HFILE_ERROR, &dib.obj, 0, nullptr, 0), 0);
}

// Alpha 0, 255 and a gradient, from both forms, through pimReadImageWithAlpha: the colour
// and the plane of 255 - A as they were handed over; also as an appended page.
TEST_F(AlphaSaveTest, ReadBackThroughTheAlphaCalls) {
    const int32_t w = 37, h = 5;
    const int64_t stride24 = StrideOf(24, w), stride32 = StrideOf(32, w), strideA = StrideOf(8, w);
    for (int form = 0; form < 2; ++form) {
        for (int fill : {0, 255, -1}) {
            SCOPED_TRACE(std::to_string(form) + " / " + std::to_string(fill));
            Bytes colour(static_cast<size_t>(stride24 * h), 0), plane(static_cast<size_t>(strideA * h), 0),
                dib32(static_cast<size_t>(stride32 * h), 0);
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    const uint8_t a = static_cast<uint8_t>(fill >= 0 ? fill : (x * 7 + y * 50) % 256);
                    for (int c = 0; c < 3; ++c) {
                        const uint8_t v = static_cast<uint8_t>(x * 5 + y * 11 + c * 60);
                        colour[static_cast<size_t>(y * stride24 + 3 * x + c)] = v;
                        dib32[static_cast<size_t>(y * stride32 + 4 * x + c)] = v;
                    }
                    plane[static_cast<size_t>(y * strideA + x)] = a;
                    dib32[static_cast<size_t>(y * stride32 + 4 * x + 3)] = a;
                }
            ScratchFile f;
            // One page before, so the second form goes through the append path too.
            if (form == 1) {
                ASSERT_EQ(Append(f.hfile(), Picture(PageSpec{Kind::Rgb, 0, 5, 3}, 1)), 1);
            }
            const BITMAPINFOHEADER info = Info(w, h, form == 0 ? 24 : 32);
            if (form == 0) {
                ASSERT_EQ(pimSaveHeaderWithAlpha(f.hfile(), &info), 1);
                PointerStore c(colour), a(plane);
                ASSERT_EQ(pimSaveImageWithAlpha(f.hfile(), &c.obj, 0, &a.obj, 0), 1);
            } else {
                Option(0);
                const ImageHeader hh = savetest::Header(32, w, h, 32);
                ASSERT_EQ(pimSaveHeaderM(f.hfile(), &hh, 0, 0), 1);
                PointerStore d(dib32);
                ASSERT_EQ(pimSaveImageWithAlpha(f.hfile(), &d.obj, 0, nullptr, 0), 1);
            }
            const int32_t page = form;
            ASSERT_EQ(pimGetImgCount(f.hfile()), page + 1);
            ImageHeader got{};
            ASSERT_EQ(pimReadHeaderM(f.hfile(), &got, 0, page), 3);
            // (The colour rows' pads are left alone: the store starts as zeros, as the picture's.)
            PointerStore c(Bytes(colour.size(), 0)), a(Bytes(plane.size(), 0));
            ASSERT_EQ(pimReadImageWithAlpha(f.hfile(), &c.obj, 0, &a.obj, 0), 1);
            EXPECT_EQ(c.bytes, colour);
            // The plane's pad bytes are the reader's to fill: only pixels count.
            int wrong = 0;
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                    wrong += a.bytes[static_cast<size_t>(y * strideA + x)] != plane[static_cast<size_t>(y * strideA + x)];
            EXPECT_EQ(wrong, 0);
        }
    }
}

}  // namespace
