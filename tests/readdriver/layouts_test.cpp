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
