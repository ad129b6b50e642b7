// Row conversions: each one against hand-worked pixels, and each one held to the bytes it
// was given (guard bytes around every row must survive).
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "scratch.h"
#include "frame/state.h"
#include "tiffread/convert.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint8_t kGuard = 0xC5;

// A row with `lead` and `tail` guard bytes around it, so a conversion that strays is seen.
struct GuardedRow {
    Bytes buffer;
    size_t lead;
    size_t size;
    GuardedRow(const Bytes& row, size_t leadBytes = 8, size_t tailBytes = 8)
        : buffer(leadBytes + row.size() + tailBytes, kGuard), lead(leadBytes), size(row.size()) {
        std::copy(row.begin(), row.end(), buffer.begin() + lead);
    }
    uint8_t* data() { return buffer.data() + lead; }
    Bytes row() const { return Bytes(buffer.begin() + lead, buffer.begin() + lead + size); }
    bool guardsIntact() const {
        for (size_t i = 0; i < lead; ++i)
            if (buffer[i] != kGuard) return false;
        for (size_t i = lead + size; i < buffer.size(); ++i)
            if (buffer[i] != kGuard) return false;
        return true;
    }
};

Bytes Head(const Bytes& row, size_t n) { return Bytes(row.begin(), row.begin() + n); }

TEST(RowBytesFor, PackedRowSizes) {
    struct Case {
        int32_t width, bits;
        int64_t bytes;
    } cases[] = {
        {10, 1, 2}, {10, 4, 5}, {10, 24, 30}, {10, 2, 3}, {10, 48, 60}, {10, 8, 10}, {10, 16, 20},
        {10, 32, 40}, {1, 1, 1}, {9, 1, 2}, {0, 24, 0}, {-5, 8, 0}, {10, 0, 0},
        // Widths whose 32-bit product would wrap still give the true size.
        {INT32_MAX, 48, int64_t{INT32_MAX} * 6}, {100000000, 24, 300000000}, {1000000000, 32, 4000000000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RowBytesFor(c.width, c.bits), c.bytes) << c.width << " x " << c.bits;
}

TEST(InvertBytes, ComplementsExactlyNBytes) {
    GuardedRow one({0x0F});
    InvertBytes(one.data(), 1);
    EXPECT_EQ(one.row(), Bytes{0xF0});  // a WhiteIsZero bilevel byte
    EXPECT_TRUE(one.guardsIntact());

    // Word-sized body plus a ragged tail, from an odd (unaligned) start.
    Bytes row(27), want(27);
    for (size_t i = 0; i < row.size(); ++i) {
        row[i] = static_cast<uint8_t>(i * 37 + 1);
        want[i] = static_cast<uint8_t>(~row[i]);
    }
    GuardedRow r(row, 3, 9);
    InvertBytes(r.data(), 27);
    EXPECT_EQ(r.row(), want);
    EXPECT_TRUE(r.guardsIntact());

    for (int64_t n : {int64_t{0}, int64_t{-1}, int64_t{INT32_MIN}}) {
        GuardedRow same(row);
        InvertBytes(same.data(), n);
        EXPECT_EQ(same.row(), row) << n;
    }
}

TEST(Swaps, FortyEightBitIntelPixelBecomesDibOrder) {
    GuardedRow r({0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A});
    SwapRedBlue48(r.data(), 1);
    SwapBytes48(r.data(), 1);
    EXPECT_EQ(r.row(), (Bytes{0x9A, 0xBC, 0x56, 0x78, 0x12, 0x34}));
    EXPECT_TRUE(r.guardsIntact());
}

TEST(Swaps, TouchOnlyCountPixelsAndUndoThemselves) {
    Bytes src(3 * 6 + 5);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i + 1);

    GuardedRow rgb(src);
    SwapRedBlue24(rgb.data(), 3);
    EXPECT_EQ(Head(rgb.row(), 10), (Bytes{3, 2, 1, 6, 5, 4, 9, 8, 7, 10}));  // pixel 4 not asked for
    SwapRedBlue24(rgb.data(), 3);
    EXPECT_EQ(rgb.row(), src);

    GuardedRow grey(src);
    SwapBytes16(grey.data(), 5);
    EXPECT_EQ(Head(grey.row(), 11), (Bytes{2, 1, 4, 3, 6, 5, 8, 7, 10, 9, 11}));

    GuardedRow wide(src);
    SwapRedBlue48(wide.data(), 2);
    EXPECT_EQ(Head(wide.row(), 13), (Bytes{5, 6, 3, 4, 1, 2, 11, 12, 9, 10, 7, 8, 13}));
    SwapBytes48(wide.data(), 2);
    SwapBytes48(wide.data(), 2);
    SwapRedBlue48(wide.data(), 2);
    EXPECT_EQ(wide.row(), src);

    // Rows long enough for the word-wise and the 16-pixel paths, with every tail after them.
    for (size_t pixels = 4; pixels <= 40; ++pixels) {
        Bytes many(3 * pixels + 1);
        for (size_t i = 0; i < many.size(); ++i) many[i] = static_cast<uint8_t>(7 * i + 1);
        Bytes want = many;
        for (size_t i = 0; i < pixels; ++i) std::swap(want[3 * i], want[3 * i + 2]);
        GuardedRow row(many);
        SwapRedBlue24(row.data(), pixels);
        EXPECT_EQ(row.row(), want) << pixels << " pixels";
        EXPECT_TRUE(row.guardsIntact());
    }

    for (auto* swap : {&SwapRedBlue24, &SwapRedBlue48, &SwapBytes48, &SwapBytes16}) {
        GuardedRow none(src);
        swap(none.data(), 0);
        EXPECT_EQ(none.row(), src);
    }
    EXPECT_TRUE(rgb.guardsIntact() && grey.guardsIntact() && wide.guardsIntact());
}

TEST(Swaps, ThirtyTwoBitForms) {
    const Bytes src{0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x11, 0x21, 0x31, 0x41, 0x90};
    GuardedRow r(src);
    EXPECT_EQ(SwapRedBlue32(3, r.data()), 1);
    EXPECT_EQ(InvertAlpha32(3, r.data()), 1);
    EXPECT_EQ(r.row(), (Bytes{0x30, 0x20, 0x10, 0xBF, 0x70, 0x60, 0x50, 0x7F, 0x31, 0x21, 0x11, 0xBE, 0x90}));
    EXPECT_TRUE(r.guardsIntact());

    // Refusals change nothing and say so.
    GuardedRow same(src);
    for (int64_t count : {int64_t{0}, int64_t{-3}}) {
        EXPECT_EQ(SwapRedBlue32(count, same.data()), 0);
        EXPECT_EQ(InvertAlpha32(count, same.data()), 0);
    }
    EXPECT_EQ(SwapRedBlue32(2, nullptr), 0);
    EXPECT_EQ(InvertAlpha32(2, nullptr), 0);
    EXPECT_EQ(same.row(), src);
}

TEST(SplitRgbaRow, ColourAlphaOrBoth) {
    const Bytes src{0x10, 0x20, 0x30, 0x40, 0x11, 0x21, 0x31, 0x41};
    {
        GuardedRow dst(Bytes(6, 0)), alpha(Bytes(2, 0));
        SplitRgbaRow(dst.data(), src.data(), 8, alpha.data());
        EXPECT_EQ(dst.row(), (Bytes{0x30, 0x20, 0x10, 0x31, 0x21, 0x11}));
        EXPECT_EQ(alpha.row(), (Bytes{0x40, 0x41}));
        EXPECT_TRUE(dst.guardsIntact() && alpha.guardsIntact());
    }
    {
        GuardedRow dst(Bytes(3, 0));
        SplitRgbaRow(dst.data(), src.data(), 4, nullptr);
        EXPECT_EQ(dst.row(), (Bytes{0x30, 0x20, 0x10}));
        EXPECT_TRUE(dst.guardsIntact());
    }
    {
        GuardedRow alpha(Bytes(2, 0));
        SplitRgbaRow(nullptr, src.data(), 8, alpha.data());
        EXPECT_EQ(alpha.row(), (Bytes{0x40, 0x41}));
        EXPECT_TRUE(alpha.guardsIntact());
    }
    {
        // A ragged tail is no pixel: only the one whole pixel of 6 bytes is split, and the
        // source is not read past its 6 bytes (the guards after it would show up as pixel 2).
        GuardedRow ragged(Bytes(src.begin(), src.begin() + 6), 0, 8);
        GuardedRow dst(Bytes(3, 0)), alpha(Bytes(1, 0));
        SplitRgbaRow(dst.data(), ragged.data(), 6, alpha.data());
        EXPECT_EQ(dst.row(), (Bytes{0x30, 0x20, 0x10}));
        EXPECT_EQ(alpha.row(), Bytes{0x40});
        EXPECT_TRUE(dst.guardsIntact() && alpha.guardsIntact());
    }
}

// Hand-worked pixels: (Y, Cb, Cr) as stored for a pixel pair, and the B, G, R it gives.
struct YccCase {
    uint8_t y, cb, cr;
    uint8_t b, g, r;
};
constexpr YccCase kYcc[] = {
    {255, 128, 255, 255, 164, 255},  // R clamped from 433
    {100, 100, 150, 50, 93, 130},
    {10, 0, 128, 0, 54, 10},         // B from -216
    {81, 90, 240, 13, 14, 238},
};
// The same pixels as the lone last pixel of an odd row: its group holds the luma, a
// padding byte and the pixel's chroma as it is.
struct YccLone {
    uint8_t y, cb, cr;
    uint8_t b, g, r;
};
constexpr YccLone kYccLone[] = {
    {255, 128, 255, 255, 164, 255}, {100, 100, 150, 50, 93, 130}, {10, 0, 128, 0, 54, 10}, {81, 90, 240, 13, 14, 238}};

Bytes Bgr(uint8_t b, uint8_t g, uint8_t r) { return {b, g, r}; }

TEST(YCbCrRowToBgr, HandWorkedPairs) {
    for (const YccCase& c : kYcc) {
        ConvertScratchFile file({c.y, c.y, c.cb, c.cr});
        ASSERT_TRUE(file.ok());
        GuardedRow dst(Bytes(6, 0));
        ErrorCode = 0;
        ASSERT_EQ(YCbCrRowToBgr(file.hfile(), dst.data(), 2), 1);
        EXPECT_EQ(dst.row(), (Bytes{c.b, c.g, c.r, c.b, c.g, c.r})) << int(c.y) << " " << int(c.cb) << " " << int(c.cr);
        EXPECT_TRUE(dst.guardsIntact());
        EXPECT_EQ(ErrorCode, 0);
        EXPECT_EQ(file.position(), 4);
    }
}

TEST(YCbCrRowToBgr, OddRowReadsPaddedGroupAndWritesOnlyItsPixels) {
    // Group 0: two lumas on one chroma pair. Group 1: the lone pixel, its second luma
    // byte ignored, its chroma its own. Two bytes of the next row follow.
    ConvertScratchFile file({100, 10, 100, 150, 81, 0xEE, 90, 240, 0xAB, 0xCD});
    GuardedRow dst(Bytes(9, 0));
    ErrorCode = 0;
    ASSERT_EQ(YCbCrRowToBgr(file.hfile(), dst.data(), 3), 1);
    EXPECT_EQ(dst.row(), (Bytes{50, 93, 130, 0, 3, 40, 13, 14, 238}));
    EXPECT_TRUE(dst.guardsIntact());  // 9 bytes written, not 12
    EXPECT_EQ(file.position(), 8);    // 8 bytes read, the next row untouched
    EXPECT_EQ(ErrorCode, 0);

    for (const YccLone& c : kYccLone) {
        ConvertScratchFile lone({c.y, 0xEE, c.cb, c.cr});
        GuardedRow one(Bytes(3, 0));
        ASSERT_EQ(YCbCrRowToBgr(lone.hfile(), one.data(), 1), 1);
        EXPECT_EQ(one.row(), Bgr(c.b, c.g, c.r)) << int(c.y);
        EXPECT_TRUE(one.guardsIntact());
    }
}

TEST(YCbCrRowToBgr, LongRowsKeepEveryGroupInPlace) {
    // Rows longer than any one read the conversion makes, odd and even, with the lone pixel
    // alone at the start of a read or behind a full one.
    for (int32_t width : {4097, 2049, 2048, 8190}) {
        const int32_t pairs = width / 2;
        Bytes file;
        Bytes want;
        for (int32_t g = 0; g < pairs; ++g) {
            const YccCase& c = kYcc[g % 4];
            file.insert(file.end(), {c.y, c.y, c.cb, c.cr});
            want.insert(want.end(), {c.b, c.g, c.r, c.b, c.g, c.r});
        }
        if (width & 1) {
            const YccLone& c = kYccLone[3];
            file.insert(file.end(), {c.y, 0, c.cb, c.cr});
            want.insert(want.end(), {c.b, c.g, c.r});
        }
        ConvertScratchFile f(file);
        GuardedRow dst(Bytes(want.size(), 0));
        ErrorCode = 0;
        ASSERT_EQ(YCbCrRowToBgr(f.hfile(), dst.data(), width), 1);
        EXPECT_EQ(dst.row(), want) << width;
        EXPECT_TRUE(dst.guardsIntact()) << width;
        EXPECT_EQ(f.position(), static_cast<int64_t>(file.size()));
        EXPECT_EQ(ErrorCode, 0);
    }
}

TEST(YCbCrRowToBgr, ShortReadConvertsZerosAndSetsCode1) {
    {
        // Six of the eight bytes of a 4-pixel row: the second group has its lumas only.
        ConvertScratchFile file({100, 10, 100, 150, 200, 10});
        GuardedRow dst(Bytes(12, 0));
        ErrorCode = 0;
        EXPECT_EQ(YCbCrRowToBgr(file.hfile(), dst.data(), 4), 1);
        EXPECT_EQ(ErrorCode, PIM_ERR_SHORTREAD);
        EXPECT_EQ(dst.row(), (Bytes{50, 93, 130, 0, 3, 40, 0, 255, 20, 0, 145, 0}));
        EXPECT_TRUE(dst.guardsIntact());
    }
    {
        // A long row of which only the first group arrived: all the rest is black-level
        // zeros (Y 0, Cb 0, Cr 0), whatever read it fell into.
        ConvertScratchFile file({100, 100, 100, 150});
        const int32_t width = 5001;
        GuardedRow dst(Bytes(3 * width, 0xFF));
        ErrorCode = 0;
        EXPECT_EQ(YCbCrRowToBgr(file.hfile(), dst.data(), width), 1);
        EXPECT_EQ(ErrorCode, PIM_ERR_SHORTREAD);
        const Bytes row = dst.row();
        EXPECT_EQ(Bytes(row.begin(), row.begin() + 6), (Bytes{50, 93, 130, 50, 93, 130}));
        Bytes zeroPair{0, 135, 0, 0, 135, 0};
        for (int32_t px = 2; px < width - 1; px += 2)
            ASSERT_EQ(Bytes(row.begin() + 3 * px, row.begin() + 3 * px + 6), zeroPair) << px;
        // The lone last pixel of zeros: cb = cr = -128 as well.
        EXPECT_EQ(Bytes(row.end() - 3, row.end()), Bgr(0, 135, 0));
        EXPECT_TRUE(dst.guardsIntact());
    }
}

// Four plane rows for `values` (one 4-bit pixel each), `rowBytes` apart, spare bits set
// to 1 so that a merge that reads them is seen.
Bytes PlanesFor(const std::vector<uint8_t>& values, size_t rowBytes) {
    Bytes planes(4 * rowBytes, 0);
    for (size_t p = 0; p < 4; ++p) {
        for (size_t i = 0; i < rowBytes * 8; ++i) {
            const bool bit = i < values.size() ? ((values[i] >> p) & 1) != 0 : true;
            if (bit) planes[p * rowBytes + i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
        }
    }
    return planes;
}

TEST(MergeBitPlanes, ThreePixelExample) {
    const Bytes planes{0xA0, 0x60, 0x00, 0xE0};  // planes 0 to 3, one byte each
    GuardedRow dst(Bytes(2, 0));
    MergeBitPlanes(dst.data(), planes.data(), 3, 1);
    EXPECT_EQ(dst.row(), (Bytes{0x9A, 0xB0}));
    EXPECT_TRUE(dst.guardsIntact());

    // The same pixels with the unused bits of every plane byte set.
    const Bytes noisy{0xBF, 0x7F, 0x1F, 0xFF};
    GuardedRow dst2(Bytes(2, 0));
    MergeBitPlanes(dst2.data(), noisy.data(), 3, 1);
    EXPECT_EQ(dst2.row(), (Bytes{0x9A, 0xB0}));
}

TEST(MergeBitPlanes, PixelsAcrossPlaneBytes) {
    for (size_t width : {1u, 2u, 7u, 8u, 9u, 16u, 21u, 40u}) {
        std::vector<uint8_t> values(width);
        for (size_t i = 0; i < width; ++i) values[i] = static_cast<uint8_t>((i * 7 + 3) & 15);
        const size_t rowBytes = (width + 7) / 8 + 2;  // plane rows padded, as strips are
        const Bytes planes = PlanesFor(values, rowBytes);
        Bytes want((width + 1) / 2, 0);
        for (size_t i = 0; i < width; ++i) want[i / 2] |= static_cast<uint8_t>(values[i] << ((i & 1) ? 0 : 4));
        GuardedRow dst(Bytes(want.size(), 0));
        MergeBitPlanes(dst.data(), planes.data(), static_cast<int64_t>(width), static_cast<int64_t>(rowBytes));
        EXPECT_EQ(dst.row(), want) << width;
        EXPECT_TRUE(dst.guardsIntact()) << width;
    }
    GuardedRow none(Bytes(2, 0x11));
    const Bytes planes(4, 0xFF);
    MergeBitPlanes(none.data(), planes.data(), 0, 1);
    EXPECT_EQ(none.row(), (Bytes{0x11, 0x11}));
}

TEST(InvertPlane, ComplementsCountWords) {
    Bytes plane(4 * 5);
    for (size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<uint8_t>(i * 13);
    GuardedRow r(plane, 1, 4);  // odd start: the plane need not be word-aligned
    InvertPlane(r.data(), 0xFFFFFFFFu, 5);
    Bytes want(plane.size());
    for (size_t i = 0; i < plane.size(); ++i) want[i] = static_cast<uint8_t>(~plane[i]);
    EXPECT_EQ(r.row(), want);
    EXPECT_TRUE(r.guardsIntact());

    GuardedRow same(plane);
    InvertPlane(same.data(), 0xFFFFFFFFu, 0);
    EXPECT_EQ(same.row(), plane);
}

}  // namespace
