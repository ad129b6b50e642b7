// Multi-page files: counting the directory chain, finding a page, reading its header,
// and chains that a hostile file bends out of shape.
#include <gtest/gtest.h>

#include <cstring>

#include "frame/descriptor.h"
#include "tests/tiffread/helpers.h"
#include "support/legacy_lzw.h"
#include "tiffread/pages.h"
#include "tiffread/parser.h"

using namespace pimtest;

namespace {

// Pages of the three kinds: bilevel, 8-bit palette, 24-bit colour.
TiffBuilder ThreePages(ByteOrder o) {
    TiffBuilder b(o);
    b.image(20, 10, 1, 1, 0);
    // The map's first colour, (5, 6, 7), differs from the black that starts the default palette,
    // so a test can tell whether the page's own map was used.
    b.page().image(30, 12, 8, 1, 3).entry(320, kShort, ColorMapValues(256, 5, 6, 7));
    b.page().image(40, 14, 8, 3, 2);
    return b;
}

TEST(Pages, SinglePage) {
    TiffBuilder b;
    b.image(9, 7, 8, 1, 1);
    TempTiff t(b.build());
    EXPECT_EQ(pimGetImgCount(t.handle()), 1);
    ImageHeader h0{}, hm{};
    ASSERT_EQ(pimReadHeader(t.handle(), &h0, 0), 1);
    ASSERT_EQ(pimReadHeaderM(t.handle(), &hm, 0, 0), 1);
    // Both headers start zeroed and no palette is asked for, so they can be compared byte by byte.
    EXPECT_EQ(std::memcmp(&h0, &hm, sizeof h0), 0);
    // Pages count from 0, so 1 is already past the end here; negative numbers must fail too.
    EXPECT_EQ(pimReadHeaderM(t.handle(), &hm, 0, 1), 0);
    EXPECT_EQ(pimReadHeaderM(t.handle(), &hm, 0, -1), 0);
    EXPECT_EQ(pimReadHeaderM(t.handle(), &hm, 0, INT32_MIN), 0);
}

TEST(Pages, ThreeKindsInBothOrders) {
    for (ByteOrder o : {ByteOrder::Intel, ByteOrder::Motorola}) {
        SCOPED_TRACE(o == ByteOrder::Intel ? "II" : "MM");
        // The builder is kept in a variable because build() fills the directoryOffsets that are
        // compared below.
        TiffBuilder b = ThreePages(o);
        TempTiff t(b.build());
        EXPECT_EQ(pimGetImgCount(t.handle()), 3);
        for (int32_t n = 0; n < 3; ++n) EXPECT_EQ(FindDirectory(t.handle(), n), b.directoryOffsets[n]);
        EXPECT_EQ(FindDirectory(t.handle(), 3), 0u);

        const int16_t types[] = {PIM_IMAGE_BILEVEL, PIM_IMAGE_PALETTE8, PIM_IMAGE_RGB24};
        const int32_t widths[] = {20, 30, 40};
        for (int32_t n = 0; n < 3; ++n) {
            ImageHeader h{};
            ASSERT_EQ(pimReadHeaderM(t.handle(), &h, 1, n), 1) << n;
            OwnedPalette p(h.palette);
            EXPECT_EQ(h.imageType, types[n]);
            EXPECT_EQ(h.width, widths[n]);
            // This global must match the file's order after each page's read.
            EXPECT_EQ(MotorolaOrder, o == ByteOrder::Motorola ? 1 : 0);
            const auto e = Colours(p.handle);
            if (n == 1) {
                ASSERT_EQ(e.size(), 256u);
                EXPECT_TRUE(Same(e[0], 5, 6, 7));  // the page's own map
            } else {
                EXPECT_EQ(e.size(), n == 0 ? 2u : 256u);  // defaults
            }
        }
    }
}

TEST(Pages, LaterPageWithLongValues) {
    TiffBuilder b;
    b.image(8, 8, 1, 1, 0);
    // 70,000 is over 65,535, so image() writes the sizes as LONG. The second tag 282 follows the
    // 72/1 from image(), and the later one must win.
    b.page().image(70000, 2, 1, 1, 0).entry(282, kRational, {40000, 1});
    TempTiff t(b.build());
    ImageHeader h{};
    ASSERT_EQ(pimReadHeaderM(t.handle(), &h, 0, 1), 1);
    EXPECT_EQ(h.width, 70000);
    EXPECT_EQ(h.xResolution, 40000);
    // 70,000 bits are 8,750 bytes, and the expected row length is that rounded up to a multiple of
    // 4.
    EXPECT_EQ(h.rowBytes, 8752);
}

TEST(Pages, ReadHeaderMKeepsTheLineReader) {
    TiffBuilder b;
    b.image(8, 8, 1, 1, 0);
    TempTiff t(b.build());
    // A non-zero value, so that a reset to 0 would show.
    currentLine = 4;
    ImageHeader h{};
    ASSERT_EQ(pimReadHeaderM(t.handle(), &h, 0, 0), 1);
    EXPECT_EQ(currentLine, 4u);
}

// Chains that end early or bend back: every walk ends, each directory counted once.
TEST(Pages, ChainShapes) {
    struct Case {
        const char* what;
        int pages;
        std::vector<int64_t> next;  // per page: -1 the normal link, -2 beyond the end, else to page n
        int32_t count;
    };
    // A link beyond the end adds no page. A link back ends the count as well: in the last case
    // page 1 points to itself, so page 2 is never reached and the count is 2.
    const Case cases[] = {
        {"two pages, last next beyond the end", 2, {-1, -2}, 2},
        {"first next beyond the end", 2, {-2, -1}, 1},
        {"a page links to itself", 1, {0}, 1},
        {"last links back to the first", 3, {-1, -1, 0}, 3},
        {"last links back to the middle", 3, {-1, -1, 1}, 3},
        {"middle links to itself", 3, {-1, 1, -1}, 2},
    };
    for (ByteOrder o : {ByteOrder::Intel, ByteOrder::Motorola})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << (o == ByteOrder::Intel ? "II " : "MM ") << c.what);
            TiffBuilder b(o);
            for (int i = 0; i < c.pages; ++i) {
                if (i) b.page();
                // The width carries the page number, so the last check can tell which page was
                // read.
                b.image(4 + i, 4, 8, 1, 1);
            }
            Bytes f = b.build();
            for (int i = 0; i < c.pages; ++i) {
                if (c.next[i] == -1) continue;
                // 0x00F00000 is about 15.7 million, far past the end of these small files.
                const uint32_t to = c.next[i] == -2 ? 0x00F00000u : b.directoryOffsets[c.next[i]];
                Put32(f, b.nextOffsetPositions[i], to, o);
            }
            TempTiff t(f);
            EXPECT_EQ(pimGetImgCount(t.handle()), c.count);
            // Page numbers run from 0 to count - 1, so asking for count must fail even where the
            // chain loops.
            EXPECT_EQ(FindDirectory(t.handle(), c.count), 0u);
            ImageHeader h{};
            EXPECT_EQ(pimReadHeaderM(t.handle(), &h, 0, c.count), 0);
            ASSERT_EQ(pimReadHeaderM(t.handle(), &h, 0, c.count - 1), 1);
            EXPECT_EQ(h.width, 4 + c.count - 1);
        }
}

// A directory too big for the parser still counts, and the walk steps over it by its
// true size to the page behind it.
TEST(Pages, OversizedDirectoryInTheChain) {
    TiffBuilder b;
    b.image(8, 8, 1, 1, 0);
    // With the 9 tags of image() and the 2 strip tags this makes 3,011 entries, a directory of 2 +
    // 36,132 + 4 = 36,138 bytes.
    for (int i = 0; i < 3000; ++i) b.entry(static_cast<uint16_t>(40000 + i), kShort, {0});
    b.page().image(16, 8, 8, 1, 1);
    TempTiff t(b.build());
    EXPECT_EQ(pimGetImgCount(t.handle()), 2);
    ImageHeader h{};
    SetSentinels();
    EXPECT_EQ(pimReadHeaderM(t.handle(), &h, 0, 0), 0);
    EXPECT_EQ(ErrorCode, 3);
    EXPECT_EQ(LastError, 1);
    ASSERT_EQ(pimReadHeaderM(t.handle(), &h, 0, 1), 1);
    EXPECT_EQ(h.width, 16);
}

TEST(Pages, BadFilesAndHandles) {
    TiffBuilder b;
    b.image(8, 8, 1, 1, 0);
    Bytes f = b.build();
    // The mark becomes IM, which names neither byte order.
    f[1] = 'M';
    TempTiff bad(f);
    SetSentinels();
    EXPECT_EQ(pimGetImgCount(bad.handle()), 0);
    EXPECT_EQ(ErrorCode, 1);
    EXPECT_EQ(LastError, 4);

    SetSentinels();
    // ErrorCode is expected to be 0, not the sentinel, so the call must store it even for a bad
    // handle.
    EXPECT_EQ(pimGetImgCount(HFILE_ERROR), 0);
    EXPECT_EQ(ErrorCode, 0);
    EXPECT_EQ(LastError, 2);
    ImageHeader h{};
    EXPECT_EQ(pimReadHeaderM(HFILE_ERROR, &h, 0, 0), 0);

    // The mark and 42 are there, but the file ends before the first directory offset at byte 4.
    TempTiff tiny(Bytes{'I', 'I', 42, 0});
    SetSentinels();
    EXPECT_EQ(pimGetImgCount(tiny.handle()), 0);
    EXPECT_EQ(ErrorCode, 1);
    EXPECT_EQ(LastError, kUntouched);

    // A first directory offset of 0: no directories at all.
    Bytes none = b.build();
    Put32(none, 4, 0, ByteOrder::Intel);
    TempTiff empty(none);
    EXPECT_EQ(pimGetImgCount(empty.handle()), 0);
    EXPECT_EQ(pimReadHeaderM(empty.handle(), &h, 0, 0), 0);
}

// Page failures: LZW (where the settings keep the old answer) is refused with its palette
// deleted; a parse failure of a page keeps the codes of the single-page parser.
TEST(Pages, PageFailures) {
    LegacyLzwAnswers legacy;
    TiffBuilder b;
    b.image(8, 8, 1, 1, 0);
    // Tag 259 comes twice, 1 from image() and then 5; the refusal expected below rests on the
    // later value.
    b.page().image(8, 8, 8, 1, 3).entry(320, kShort, ColorMapValues(256, 0, 0, 0)).entry(259, kShort, {5});
    b.page().entry(256, kShort, {8}).entry(257, kShort, {8}).entry(259, kShort, {7});
    TempTiff t(b.build());
    // Pages whose headers are refused below must still count.
    ASSERT_EQ(pimGetImgCount(t.handle()), 3);
    ImageHeader h{};
    SetSentinels();
    EXPECT_EQ(pimReadHeaderM(t.handle(), &h, 1, 1), 0);
    // The refusal leaves the sentinel in place, so the 4 checked after the next call is that
    // call's own.
    EXPECT_EQ(ErrorCode, kUntouched);
    EXPECT_EQ(Descriptor.palette, nullptr);
    EXPECT_EQ(h.palette, nullptr);
    EXPECT_EQ(pimReadHeaderM(t.handle(), &h, 1, 2), 0);
    EXPECT_EQ(ErrorCode, 4);
    EXPECT_EQ(LastError, 4);
}

}  // namespace
