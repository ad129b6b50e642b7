// The limits the module enforces against hostile sizes (listed under Limits in the
// README), each at the limit and one beyond: what the host sees in either case.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "frame/state.h"
#include "pimtif32.h"
#include "support/message_boxes.h"
#include "support/scratch_file.h"
#include "support/tiff_builder.h"
#include "tiffread/pages.h"
#include "win32api.h"

using namespace pimtest;

namespace {

void ClearCodes() {
    LastError = 0;
    ErrorCode = 0;
}

// A directory of `entries` entries: an 8 × 2 grey image and unknown tags to make up the count.
Bytes DirectoryOf(uint32_t entries) {
    auto build = [](uint32_t fillers) {
        TiffBuilder b;
        b.image(8, 2, 8, 1, 1).strips({Bytes(16, 0x40)});
        for (uint32_t i = 0; i < fillers; ++i) b.entry(static_cast<uint16_t>(40000 + i), kShort, {0});
        return b.build();
    };
    const Bytes plain = build(0);
    return build(entries - static_cast<uint32_t>(plain[8] | plain[9] << 8));
}

// Entries a directory may have: 2,730 (an entry table of 32,760 bytes) read; one more is
// refused as memory the parser will not take.
TEST(Limits, DirectoryEntries) {
    {
        const Bytes f = DirectoryOf(2730);
        ASSERT_EQ(f[8] | f[9] << 8, 2730);
        ScratchFile file(f);
        ImageHeader h{};
        ClearCodes();
        EXPECT_EQ(pimReadHeader(file.hfile(), &h, 0), 1);
        EXPECT_EQ(h.width, 8);
    }
    {
        const Bytes f = DirectoryOf(2731);
        ASSERT_EQ(f[8] | f[9] << 8, 2731);
        ScratchFile file(f);
        ImageHeader h{};
        ClearCodes();
        EXPECT_EQ(pimReadHeader(file.hfile(), &h, 0), 0);
        EXPECT_EQ(ErrorCode, 3);
        EXPECT_EQ(LastError, 1);
    }
}

// A chain of `pages` directories: the first an image, the rest empty (the page walk reads
// only their entry counts and links).
Bytes ChainOf(uint32_t pages) {
    TiffBuilder b;
    b.image(4, 1, 8, 1, 1).strips({Bytes(4, 0x11)});
    Bytes f = b.build();
    const size_t firstNext = b.nextOffsetPositions[0];
    Put32(f, firstNext, static_cast<uint32_t>(f.size()), ByteOrder::Intel);
    for (uint32_t i = 1; i < pages; ++i) {
        const size_t at = f.size();
        f.resize(at + 6, 0);
        if (i + 1 < pages) Put32(f, at + 2, static_cast<uint32_t>(at + 6), ByteOrder::Intel);
    }
    return f;
}

// The page walk follows at most 65,536 directories: a file of that many pages counts
// them all; of one more, the walk stops at 65,536. Either way an append is refused with
// nothing written: its page would lie beyond the walk, where no call could reach it.
TEST(Limits, DirectoryWalk) {
    ASSERT_EQ(kMaxDirectories, 65536u);
    for (uint32_t pages : {65536u, 65537u}) {
        SCOPED_TRACE(pages);
        const Bytes f = ChainOf(pages);
        ScratchFile file(f);
        EXPECT_EQ(pimGetImgCount(file.hfile()), 65536);
        ImageHeader h{};
        EXPECT_EQ(pimReadHeaderM(file.hfile(), &h, 0, 0), 1);
        EXPECT_EQ(h.width, 4);
        ImageHeader page{};
        page.imageType = PIM_IMAGE_GREY8;
        page.width = 4;
        page.height = 1;
        page.bitCount = 8;
        page.rowBytes = 4;
        ClearCodes();
        MessageBoxRecorder boxes;
        EXPECT_EQ(pimSaveHeaderM(file.hfile(), &page, 0, 0), 0);
        EXPECT_EQ(ErrorCode, 4);
        EXPECT_EQ(file.contents(), f);
    }
}

// A DIB row must stay within 2^31 - 1 bytes. At the limit (8-bit grey, 2,147,483,644
// pixels a row) the header reports the row as it is; one pixel more (a stride of 2^31)
// and the header reports the largest rowBytes it can hold. The read refuses both into a
// 64-byte store as memory it cannot have (ErrorCode 3, LastError 1), touching nothing.
TEST(Limits, RowBytes) {
    struct Case {
        uint32_t width;
        int32_t rowBytes, errorCode, lastError;
    };
    for (const Case& c : {Case{0x7FFFFFFCu, 0x7FFFFFFC, 3, 1}, Case{0x7FFFFFFDu, INT32_MAX, 3, 1}}) {
        SCOPED_TRACE(c.width);
        TiffBuilder b;
        b.image(8, 1, 8, 1, 1).strips({Bytes(64, 0x22)});
        Bytes f = b.build();
        // The first entry is ImageWidth: made a LONG of the hostile width.
        ASSERT_EQ(f[10] | f[11] << 8, 256);
        Put16(f, 12, kLong, ByteOrder::Intel);
        Put32(f, 18, c.width, ByteOrder::Intel);
        ScratchFile file(f);
        ImageHeader h{};
        ASSERT_EQ(pimReadHeader(file.hfile(), &h, 0), 1);
        EXPECT_EQ(h.rowBytes, c.rowBytes);
        std::vector<uint8_t> bits(64, 0x5A);
        ImgObject store{};
        store.kind = PIM_KIND_POINTER;
        store.handle = bits.data();
        store.size = static_cast<int32_t>(bits.size());
        ClearCodes();
        EXPECT_EQ(pimReadImg(file.hfile(), &store), 0);
        EXPECT_EQ(ErrorCode, c.errorCode);
        EXPECT_EQ(LastError, c.lastError);
        EXPECT_EQ(bits, std::vector<uint8_t>(64, 0x5A));
    }
}

// An LZW strip is expanded whole into a buffer of its own rows, rowBytes × RowsPerStrip
// at most 2^31 - 17 bytes: a 64 KiB-wide grey strip of 32,768 rows (2^31 bytes) from a
// few coded bytes is refused before anything is allocated or handed over (ErrorCode 3,
// LastError 1). The bound itself would take 2 GiB and is not run.
int32_t PIMAPI CountRow(const uint8_t*, LONG_PTR user, int32_t, int32_t) {
    ++*reinterpret_cast<int*>(user);
    return 0;
}

TEST(Limits, ExpandedStrip) {
    TiffBuilder b;
    b.image(8, 8, 8, 1, 1).entry(259, kShort, {5}).strips({Bytes{0x80, 0x00, 0x20, 0x20, 0x20, 0x20}});
    Bytes f = b.build();
    // ImageWidth and ImageLength, the first two entries, made LONGs of the hostile size.
    ASSERT_EQ(f[10] | f[11] << 8, 256);
    ASSERT_EQ(f[22] | f[23] << 8, 257);
    Put16(f, 12, kLong, ByteOrder::Intel);
    Put32(f, 18, 65536, ByteOrder::Intel);
    Put16(f, 24, kLong, ByteOrder::Intel);
    Put32(f, 30, 32768, ByteOrder::Intel);
    // RowsPerStrip, where the builder gave one, says the strip holds every row.
    for (size_t e = 10; e + 12 <= 10 + 12 * size_t(f[8] | f[9] << 8); e += 12) {
        if ((f[e] | f[e + 1] << 8) != 278) continue;
        Put16(f, e + 2, kLong, ByteOrder::Intel);
        Put32(f, e + 8, 32768, ByteOrder::Intel);
    }
    ScratchFile file(f);
    int rows = 0;
    ClearCodes();
    EXPECT_EQ(pimDecodeImg(file.hfile(), 0, 0, CountRow, reinterpret_cast<LONG_PTR>(&rows), 0), 0);
    EXPECT_EQ(ErrorCode, 3);
    EXPECT_EQ(LastError, 1);
    EXPECT_EQ(rows, 0);
}

}  // namespace
