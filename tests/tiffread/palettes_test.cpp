// Palettes as the host receives them: from the file's ColorMap, or the default of the
// image kind; and the palettes no host receives, which must not outlive the call.
#include <gtest/gtest.h>

#include <cstring>

#include "frame/descriptor.h"
#include "tests/tiffread/helpers.h"
#include "support/legacy_lzw.h"
#include "tiffread/palettes.h"
#include "tiffread/parser.h"

using namespace pimtest;

namespace {

// A 16-colour palette image (4 bits) with the given ColorMap values.
TiffBuilder PaletteImage(ByteOrder o, std::vector<uint64_t> map, uint16_t photometric = 3) {
    TiffBuilder b(o);
    b.image(16, 4, 4, 1, photometric).entry(320, kShort, std::move(map));
    return b;
}

// Intel values: FF 00 is 255 (an 8-bit map), 00 FF 65,280 (>> 8: 255), 80 80 is 128,
// 34 12 is 0x1234 (0x12).
TEST(PaletteFromColorMap, ComponentIsTheNonZeroByte) {
    MotorolaOrder = 0;
    struct Case { uint8_t first, second, expected; };
    const Case cases[] = {{0xFF, 0x00, 255}, {0x00, 0xFF, 255}, {0x80, 0x80, 128},
                          {0x34, 0x12, 0x12}, {0x00, 0x00, 0}, {0x07, 0x00, 7}};
    for (const Case& c : cases) {
        // One entry: red, green and blue all the same sample.
        const uint8_t data[6] = {c.first, c.second, c.first, c.second, c.first, c.second};
        OwnedPalette p(PaletteFromColorMap(1, 2, data, sizeof data));
        const auto e = Colours(p.handle);
        ASSERT_EQ(e.size(), 1u);
        EXPECT_TRUE(Same(e[0], c.expected, c.expected, c.expected))
            << std::hex << int(c.first) << " " << int(c.second);
    }
    const uint8_t one[6] = {};
    EXPECT_EQ(PaletteFromColorMap(0, 2, one, 6), nullptr);
    EXPECT_EQ(PaletteFromColorMap(1, 0, one, 6), nullptr);
}

// One-byte samples: the rule looks at the byte after each sample, and after the last blue
// there is none: the data ends there, and nothing beyond it is read (exactly sized heap
// data, so a sanitizer build sees any over-read).
TEST(PaletteFromColorMap, OneByteSamplesStayInsideTheData) {
    const std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8, 9};  // 3 entries
    auto* exact = new uint8_t[data.size()];
    std::memcpy(exact, data.data(), data.size());
    OwnedPalette p(PaletteFromColorMap(3, 1, exact, data.size()));
    delete[] exact;
    const auto e = Colours(p.handle);
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[2].peBlue, 9);  // its own byte: there is no next one
    // A data block shorter than the entries claim gives black for what is missing.
    const uint8_t shortData[2] = {200, 0};
    OwnedPalette q(PaletteFromColorMap(2, 2, shortData, sizeof shortData));
    const auto f = Colours(q.handle);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_TRUE(Same(f[0], 200, 0, 0));
    EXPECT_TRUE(Same(f[1], 0, 0, 0));
}

// A Motorola map is read in Motorola order: 16-bit values give their high byte, whatever
// the low one holds; a map of values below 256 holds 8-bit values in either order.
TEST(ReadHeader, ColorMapValuesInTheFilesByteOrder) {
    struct Case {
        ByteOrder order;
        std::vector<uint64_t> map;  // two entries: reds, greens, blues
        int want[2][3];
    };
    const Case cases[] = {
        {ByteOrder::Motorola, {0x12FF, 0xFE01, 0x8000, 0x00FF, 0xFFFF, 0x0001}, {{0x12, 0x80, 0xFF}, {0xFE, 0x00, 0x00}}},
        {ByteOrder::Intel, {0x12FF, 0xFE01, 0x8000, 0x00FF, 0xFFFF, 0x0001}, {{0x12, 0x80, 0xFF}, {0xFE, 0x00, 0x00}}},
        {ByteOrder::Motorola, {18, 254, 128, 255, 7, 0}, {{18, 128, 7}, {254, 255, 0}}},
        {ByteOrder::Intel, {18, 254, 128, 255, 7, 0}, {{18, 128, 7}, {254, 255, 0}}},
    };
    for (const Case& c : cases) {
        TiffBuilder b(c.order);
        b.image(2, 1, 1, 1, 3).entry(320, kShort, c.map);
        TempTiff t(b.build());
        ImageHeader h{};
        ASSERT_EQ(pimReadHeader(t.handle(), &h, 1), 1);
        OwnedPalette p(h.palette);
        const auto e = Colours(p.handle);
        ASSERT_EQ(e.size(), 2u);
        for (int i = 0; i < 2; ++i)
            EXPECT_TRUE(Same(e[i], c.want[i][0], c.want[i][1], c.want[i][2]))
                << (c.order == ByteOrder::Motorola ? "MM" : "II") << " entry " << i << ": " << int(e[i].peRed) << " "
                << int(e[i].peGreen) << " " << int(e[i].peBlue);
    }
}

TEST(ReadHeader, PaletteFromColorMapInBothOrders) {
    for (ByteOrder o : {ByteOrder::Intel, ByteOrder::Motorola}) {
        SCOPED_TRACE(o == ByteOrder::Intel ? "II" : "MM");
        TempTiff t(PaletteImage(o, ColorMapValues(16, 100, 50, 0)).build());
        ImageHeader h{};
        ASSERT_EQ(pimReadHeader(t.handle(), &h, 1), 1);
        OwnedPalette p(h.palette);
        EXPECT_EQ(h.imageType, PIM_IMAGE_PALETTE4);
        const auto e = Colours(p.handle);
        ASSERT_EQ(e.size(), 16u);
        for (int i = 0; i < 16; ++i) EXPECT_TRUE(Same(e[i], 100 + i, 50 + i, i)) << i;
        // Without asking, no palette is made, but the ColorMap is noted.
        ImageHeader h2{};
        ASSERT_EQ(pimReadHeader(t.handle(), &h2, 0), 1);
        EXPECT_EQ(h2.palette, nullptr);
        EXPECT_EQ(Descriptor.hasColorMap, 1);
        EXPECT_EQ(Descriptor.palette, nullptr);
    }
}

// Tiny one-byte ColorMaps live in the entry's value field.
TEST(ReadHeader, ColorMapInTheValueField) {
    TiffBuilder b;
    b.image(4, 4, 1, 1, 3).entryBytes(320, kByte, 3, {40, 0, 80});
    TempTiff t(b.build());
    ImageHeader h{};
    ASSERT_EQ(pimReadHeader(t.handle(), &h, 1), 1);
    OwnedPalette p(h.palette);
    const auto e = Colours(p.handle);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].peRed, 40);
    EXPECT_EQ(e[0].peBlue, 80);
}

TEST(ReadHeader, ColorMapOf257EntriesRefusedOnlyWhenAPaletteIsWanted) {
    TempTiff t(PaletteImage(ByteOrder::Intel, ColorMapValues(257, 0, 0, 0)).build());
    ImageHeader h{};
    SetSentinels();
    EXPECT_EQ(pimReadHeader(t.handle(), &h, 1), 0);
    EXPECT_EQ(ErrorCode, 4);
    EXPECT_EQ(LastError, 4);
    EXPECT_EQ(pimReadHeader(t.handle(), &h, 0), 1);
    EXPECT_EQ(Descriptor.hasColorMap, 1);
}

TEST(ReadHeader, ColorMapReadShort) {
    TiffBuilder b;
    b.image(4, 4, 8, 1, 3).entryField(320, kShort, 768, 0x00FFFF00);
    TempTiff t(b.build());
    ImageHeader h{};
    SetSentinels();
    EXPECT_EQ(pimReadHeader(t.handle(), &h, 1), 0);
    EXPECT_EQ(ErrorCode, 1);
    EXPECT_EQ(LastError, kUntouched);
}

// An RGB image that carries a ColorMap gets the default palette of its kind, and its
// own ColorMap palette goes.
TEST(ReadHeader, ColorMapOfANonPaletteImageIsDropped) {
    TiffBuilder b;
    b.image(4, 4, 8, 3, 2).entry(320, kShort, ColorMapValues(256, 1, 2, 3));
    TempTiff t(b.build());
    ImageHeader h{};
    ASSERT_EQ(pimReadHeader(t.handle(), &h, 1), 1);
    OwnedPalette p(h.palette);
    EXPECT_EQ(Descriptor.hasColorMap, 0);
    EXPECT_EQ(Descriptor.palette, nullptr);
    const auto e = Colours(p.handle);
    ASSERT_EQ(e.size(), 256u);
    EXPECT_TRUE(Same(e[17], 0, 0, 50));  // the colour cube, not the file's map
}

// A palette built for a parse that fails, or for an LZW image pimReadHeader refuses,
// reaches no host: it is deleted, not left in the descriptor.
TEST(ReadHeader, PaletteOfAFailedParseIsDeleted) {
    struct Case { const char* what; Bytes file; int32_t result; };
    std::vector<Case> cases;
    {
        TiffBuilder b;
        b.entry(256, kShort, {4}).entry(257, kShort, {4}).entry(259, kShort, {1})
            .entry(262, kShort, {3}).entry(320, kShort, ColorMapValues(16, 0, 0, 0));
        cases.push_back({"no StripOffsets", b.build(), 0});
    }
    {
        TiffBuilder b = PaletteImage(ByteOrder::Motorola, ColorMapValues(16, 0, 0, 0));
        b.entry(259, kShort, {6});
        cases.push_back({"old-style JPEG", b.build(), 0});
    }
    {
        TiffBuilder b = PaletteImage(ByteOrder::Intel, ColorMapValues(16, 0, 0, 0));
        b.entryField(258, kShort, 3, 0x00FFFF00);
        cases.push_back({"value read short after the ColorMap", b.build(), 0});
    }
    {
        TiffBuilder b = PaletteImage(ByteOrder::Intel, ColorMapValues(16, 0, 0, 0));
        b.entry(259, kShort, {5});
        cases.push_back({"LZW", b.build(), 0});  // refused where the settings keep the old answer
    }
    LegacyLzwAnswers legacy;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempTiff t(c.file);
        ImageHeader h{};
        EXPECT_EQ(pimReadHeader(t.handle(), &h, 1), c.result);
        EXPECT_EQ(Descriptor.palette, nullptr);
        EXPECT_EQ(h.palette, nullptr);
    }
}

// A second ColorMap replaces the first.
TEST(ReadHeader, LaterColorMapWins) {
    TiffBuilder b = PaletteImage(ByteOrder::Intel, ColorMapValues(16, 0, 0, 0));
    b.entry(320, kShort, ColorMapValues(16, 200, 201, 202));
    TempTiff t(b.build());
    ImageHeader h{};
    ASSERT_EQ(pimReadHeader(t.handle(), &h, 1), 1);
    OwnedPalette p(h.palette);
    const auto e = Colours(p.handle);
    ASSERT_EQ(e.size(), 16u);
    EXPECT_TRUE(Same(e[0], 200, 201, 202));
}

TEST(DefaultPalette, SizesAndKeyEntries) {
    struct Spot { int index, r, g, b; };
    struct Case {
        int32_t imageType;
        size_t entries;
        std::vector<Spot> spots;
    };
    const Case cases[] = {
        {0, 2, {{0, 0, 0, 0}, {1, 255, 255, 255}}},
        {1, 256, {{0, 0, 0, 0}, {7, 192, 192, 192}, {15, 255, 255, 255}, {16, 0, 0, 0},
                  {17, 0, 0, 50}, {52, 50, 0, 0}, {231, 254, 254, 254}, {232, 0, 0, 0},
                  {233, 11, 11, 11}, {254, 242, 242, 242}, {255, 255, 255, 255}}},
        {2, 16, {{1, 0, 0, 128}, {8, 128, 128, 128}, {12, 255, 0, 0}, {15, 255, 255, 255}}},
        {3, 256, {{22, 0, 50, 0}, {145, 152, 152, 152}}},
        {4, 16, {{0, 0, 0, 0}, {1, 16, 16, 16}, {14, 224, 224, 224}, {15, 255, 255, 255}}},
        {5, 256, {{0, 0, 0, 0}, {128, 128, 128, 128}, {255, 255, 255, 255}}},
        {10, 256, {{77, 77, 77, 77}}},
        {6, 256, {{0, 0, 0, 0}, {1, 255, 255, 255}}},
        {9, 256, {{0, 0, 0, 0}, {1, 255, 255, 255}}},
        // Kinds the table does not cover get black and white.
        {11, 2, {{0, 0, 0, 0}, {1, 255, 255, 255}}},
        {12, 2, {{0, 0, 0, 0}, {1, 255, 255, 255}}},
        {64, 2, {{1, 255, 255, 255}}},
        {-1, 2, {{1, 255, 255, 255}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "imageType " << c.imageType);
        OwnedPalette p(DefaultPalette(c.imageType));
        const auto e = Colours(p.handle);
        ASSERT_EQ(e.size(), c.entries);
        for (const Spot& s : c.spots) EXPECT_TRUE(Same(e[s.index], s.r, s.g, s.b)) << "entry " << s.index;
    }
}

TEST(ReadPalette, FileMapDefaultOrFailure) {
    TempTiff mapped(PaletteImage(ByteOrder::Motorola, ColorMapValues(16, 9, 8, 7)).build());
    OwnedPalette own(reinterpret_cast<HPALETTE>(pimReadPalette(mapped.handle())));
    auto e = Colours(own.handle);
    ASSERT_EQ(e.size(), 16u);
    EXPECT_TRUE(Same(e[3], 12, 11, 10));

    TiffBuilder rgb;
    rgb.image(4, 4, 8, 3, 2);
    TempTiff colour(rgb.build());
    OwnedPalette cube(reinterpret_cast<HPALETTE>(pimReadPalette(colour.handle())));
    e = Colours(cube.handle);
    ASSERT_EQ(e.size(), 256u);
    EXPECT_TRUE(Same(e[231], 254, 254, 254));

    // LZW images are not refused here.
    TiffBuilder lzw;
    lzw.image(4, 4, 8, 1, 1).entry(259, kShort, {5});
    TempTiff l(lzw.build());
    OwnedPalette grey(reinterpret_cast<HPALETTE>(pimReadPalette(l.handle())));
    EXPECT_EQ(Colours(grey.handle).size(), 256u);

    TempTiff junk(Bytes(64, 'x'));
    SetSentinels();
    EXPECT_EQ(pimReadPalette(junk.handle()), 0);
    EXPECT_EQ(ErrorCode, 1);
    EXPECT_EQ(LastError, 4);
}

}  // namespace
