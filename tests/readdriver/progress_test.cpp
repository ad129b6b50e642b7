// Progress and abort of the row loop: which stores report, the positions the host sees,
// and what an abort leaves behind.
#include "tests/readdriver/read_fixture.h"

using namespace readtest;

namespace {

// 1024 × 768 8-bit grey: exactly 786,432 bytes of bits.
struct BigGrey {
    Image im;
    std::vector<Bytes> rows;
    Bytes tiff;
    BigGrey() {
        im.width = 1024;
        im.height = 768;
        im.rowsPerStrip = 64;
        rows = DistinctRows(im.height, im.width);
        tiff = ChunkyTiff(im, rows);
    }
};

const BigGrey& Big() {
    static const BigGrey big;
    return big;
}

TEST_F(ReadTest, StoreAtTheThresholdReportsNothing) {
    OpenTiff file(Big().tiff);
    pimSetWaitingCallback(Record);
    HostStore store(Where::Pointer, 786432);
    ASSERT_EQ(pimReadImg(file.handle(), store.obj()), 1);
    EXPECT_TRUE(g_calls.empty());
    // A read that did not report leaves the callback installed.
    EXPECT_EQ(WaitingCallback, &Record);
}

TEST_F(ReadTest, LargerStoreReportsStartPollsEveryEighthRowAndFinish) {
    OpenTiff file(Big().tiff);
    pimSetWaitingCallback(Record);
    HostStore store(Where::Pointer, 786433);
    ASSERT_EQ(pimReadImg(file.handle(), store.obj()), 1);
    std::vector<ProgressCall> want = {{0, 767, 0}};
    for (int32_t j = 0; j < 768; j += 8) want.push_back({0, 767, j});
    want.push_back({0, 767, 767});
    EXPECT_EQ(g_calls, want);
    EXPECT_EQ(WaitingCallback, nullptr);
}

// A file-kind store reports whatever its size.
TEST_F(ReadTest, FileKindStoreAlwaysReports) {
    Image im;
    im.width = 4;
    im.height = 10;
    OpenTiff file(ChunkyTiff(im, DistinctRows(10, 4)));
    pimSetWaitingCallback(Record);
    HostStore store(Where::FileKind, 40);
    ASSERT_EQ(pimReadImg(file.handle(), store.obj()), 1);
    const std::vector<ProgressCall> want = {{0, 9, 0}, {0, 9, 0}, {0, 9, 8}, {0, 9, 9}};
    EXPECT_EQ(g_calls, want);
}

// An abort at row 16: rows 0 to 15 are placed, the rest keep what the store held,
// ErrorCode 8, and the callback is uninstalled.
TEST_F(ReadTest, AbortStopsAtThePollAndUninstallsTheCallback) {
    const Where wheres[] = {Where::Pointer, Where::Mapping, Where::FileKind};
    for (Where w : wheres) {
        SCOPED_TRACE(WhereName(w));
        Reset();
        OpenTiff file(Big().tiff);
        pimSetWaitingCallback(Record);
        g_abortAt = 16;
        HostStore store(w, 786433);
        EXPECT_EQ(pimReadImg(file.handle(), store.obj()), 0);
        EXPECT_EQ(ErrorCode, PIM_ERR_ABORT);
        EXPECT_EQ(WaitingCallback, nullptr);
        ASSERT_FALSE(g_calls.empty());
        EXPECT_EQ(g_calls.back(), (ProgressCall{0, 767, 767}));

        const Bytes got = store.contents();
        for (size_t r = 0; r < 768; ++r) {
            const Bytes slot(got.begin() + static_cast<std::ptrdiff_t>((767 - r) * 1024),
                             got.begin() + static_cast<std::ptrdiff_t>((768 - r) * 1024));
            if (r < 16) ASSERT_EQ(slot, Big().rows[r]) << r;
            else ASSERT_EQ(slot, Bytes(1024, kFill)) << r;
        }
    }
}

}  // namespace
