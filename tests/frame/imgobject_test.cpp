// The pixel store: locking, and rows placed bottom-up into every kind of store, read back
// as the host would see them.
#include "frame_fixture.h"

namespace {

using ImgObjectTest = FrameTest;

constexpr Where kAllStores[] = {Where::Memory, Where::Mapping, Where::File, Where::FileKind};

TEST_F(ImgObjectTest, LockUnlockAndSize) {
    EXPECT_EQ(ImgObjectLock(nullptr), nullptr);
    EXPECT_EQ(LastError, 0);
    EXPECT_EQ(ImgObjectUnlock(nullptr), 0);

    HGLOBAL global = GlobalAlloc(GMEM_MOVEABLE, 64);
    ImgObject g{};
    g.size = 64;
    g.kind = PIM_KIND_GLOBAL;
    g.handle = global;
    void* address = ImgObjectLock(&g);
    ASSERT_NE(address, nullptr);
    EXPECT_EQ(GlobalFlags(global) & GMEM_LOCKCOUNT, 1u);
    EXPECT_EQ(ImgObjectUnlock(&g), 1);
    EXPECT_EQ(GlobalFlags(global) & GMEM_LOCKCOUNT, 0u);
    EXPECT_EQ(ImgObjectSize(&g), 64);
    EXPECT_EQ(LastError, 0);
    GlobalFree(global);

    uint8_t memory[8];
    ImgObject p{};
    p.kind = PIM_KIND_POINTER;
    p.handle = memory;
    EXPECT_EQ(ImgObjectLock(&p), memory);
    EXPECT_EQ(ImgObjectUnlock(&p), 1);
    EXPECT_EQ(LastError, 0);

    // A file has no address; nor has a null pointer.
    ImgObject f{};
    f.kind = PIM_KIND_FILE;
    f.handle = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(3));
    EXPECT_EQ(ImgObjectLock(&f), nullptr);
    EXPECT_EQ(LastError, PIM_LASTERROR_MEMORY);
    LastError = 0;
    ImgObject none{};
    EXPECT_EQ(ImgObjectLock(&none), nullptr);
    EXPECT_EQ(LastError, PIM_LASTERROR_MEMORY);
}

TEST_F(ImgObjectTest, SlotsArePaddedWithZerosToTheStride) {
    struct Case {
        int32_t bits, width;
        int64_t stride;
        uint32_t rowLength;
    } cases[] = {{1, 10, 4, 2}, {24, 3, 12, 9}, {8, 50, 52, 50}, {32, 5, 20, 20}};
    for (const Case& c : cases) {
        ASSERT_EQ(DibStride(c.bits, c.width), c.stride);
        for (Where where : kAllStores) {
            SCOPED_TRACE(testing::Message() << c.bits << "-bit x " << c.width << " in " << WhereName(where));
            TestStore store(where, c.stride, 5, 40);
            ASSERT_TRUE(store.ok());
            const auto rows = DistinctRows(5, c.rowLength);
            ASSERT_EQ(store.place(rows, {5}), 1);
            EXPECT_EQ(store.contents(), store.expected(rows, 5));
            EXPECT_EQ(ErrorCode, 0);
        }
    }
}

TEST_F(ImgObjectTest, ConsecutiveBlocksFillSlotsWithoutGap) {
    for (Where where : kAllStores) {
        SCOPED_TRACE(WhereName(where));
        TestStore store(where, 12, 16, 0);
        ASSERT_TRUE(store.ok());
        const auto rows = DistinctRows(13, 9);
        ASSERT_EQ(store.place(rows, {8, 5}), 1);
        // Slots 15 down to 3 hold rows 0 to 12; slots 2 to 0 are untouched.
        EXPECT_EQ(store.contents(), store.expected(rows, 13));
    }
}

TEST_F(ImgObjectTest, DibFormPlacesBitsBehindTheHeader) {
    // A 40-byte header and a 256-entry colour table: the top row of a 100-row image lands at
    // 1,064 + 99 × stride, the bottom one at 1,064, the header stays as the host wrote it.
    for (Where where : kAllStores) {
        SCOPED_TRACE(WhereName(where));
        TestStore store(where, 52, 100, 1064);
        ASSERT_TRUE(store.ok());
        const auto rows = DistinctRows(100, 50);
        std::vector<uint32_t> blocks(12, 8);
        blocks.push_back(4);
        ASSERT_EQ(store.place(rows, blocks), 1);
        const Bytes got = store.contents();
        EXPECT_EQ(got, store.expected(rows, 100));
        ASSERT_EQ(got.size(), 1064u + 100 * 52);
        EXPECT_EQ(Bytes(got.begin() + 1064 + 99 * 52, got.begin() + 1064 + 99 * 52 + 50), rows[0]);
        EXPECT_EQ(Bytes(got.begin() + 1064, got.begin() + 1064 + 50), rows[99]);
    }
    // Outside the DIB form the offset is not applied: the bits start at 0.
    for (Where where : {Where::Mapping, Where::File, Where::FileKind}) {
        SCOPED_TRACE(WhereName(where));
        TestStore store(where, 52, 10, 1064);
        const auto rows = DistinctRows(10, 50);
        ASSERT_EQ(store.place(rows, {6, 4}, /*dibMode=*/0), 1);
        EXPECT_EQ(store.contents(), store.expected(rows, 10, /*dibMode=*/0));
    }
}

TEST_F(ImgObjectTest, MappedViewsStartOnGranularityBoundaries) {
    // Stride 100, granularity 65,536, a 3-row block whose lowest slot starts at 70,000:
    // the view must start at 65,536 (a view at 70,000 is refused) and the block's first
    // row lands at 70,200.
    TestStore store(Where::Mapping, 100, 703, 0, 65536);
    ASSERT_TRUE(store.ok());
    const auto rows = DistinctRows(3, 97);
    ASSERT_EQ(store.place(rows, {3}), 1);
    const Bytes got = store.contents();
    EXPECT_EQ(got, store.expected(rows, 3));
    EXPECT_EQ(Bytes(got.begin() + 70200, got.begin() + 70297), rows[0]);
    EXPECT_EQ(Bytes(got.begin() + 70000, got.begin() + 70097), rows[2]);
    EXPECT_EQ(Bytes(got.begin() + 70097, got.begin() + 70100), Bytes(3, 0));
}

TEST_F(ImgObjectTest, FileKindWritesStrideRecordsTopDown) {
    // A CCITT image of 20 rows in blocks of 8, 8 and 4: 20 records, the first at
    // bitsOffset + 19 × stride, the last at bitsOffset, every pad zero; afterwards the file
    // stands at the bottom slot.
    TestStore store(Where::FileKind, 8, 20, 1064);
    ASSERT_TRUE(store.ok());
    const auto rows = DistinctRows(20, 7);
    ASSERT_EQ(store.place(rows, {8, 8, 4}), 1);
    EXPECT_EQ(store.contents(), store.expected(rows, 20));
    EXPECT_EQ(FileSeek(store.file().hfile(), 0, FILE_CURRENT), 1064);
    EXPECT_EQ(ErrorCode, 0);
}

TEST_F(ImgObjectTest, FileKindWriteAndSeekFailuresAreCode2) {
    {
        TestStore store(Where::FileKind, 8, 4, 0);
        HANDLE readOnly = store.file().openReadOnly();
        store.obj()->handle = readOnly;
        const auto rows = DistinctRows(2, 7);
        Bytes staging(8);
        Bytes packed = rows[0];
        packed.insert(packed.end(), rows[1].begin(), rows[1].end());
        DibStrideBytes = 8;
        EXPECT_EQ(PlaceRowBlock(packed.data(), staging.data(), 2, 7, store.obj(), 1, 24, 0), 0);
        EXPECT_EQ(ErrorCode, PIM_ERR_WRITE);
        EXPECT_EQ(LastError, PIM_LASTERROR_WRITE);
        CloseHandle(readOnly);
    }
    {
        // The row is written, then the way to the next slot leads before the file's start.
        ErrorCode = 0;
        TestStore store(Where::FileKind, 8, 4, 0);
        const auto rows = DistinctRows(1, 7);
        Bytes staging(8);
        DibStrideBytes = 8;
        EXPECT_EQ(PlaceRowBlock(rows[0].data(), staging.data(), 1, 7, store.obj(), 1, 0, -64), 0);
        EXPECT_EQ(ErrorCode, PIM_ERR_WRITE);
    }
}

TEST_F(ImgObjectTest, FailedMappingFailsWithoutCode) {
    TestStore store(Where::Mapping, 8, 4, 0);
    store.obj()->storageHandle = nullptr;
    const auto rows = DistinctRows(2, 7);
    EXPECT_EQ(store.place(rows, {2}), 0);
    EXPECT_EQ(ErrorCode, 0);
}

TEST_F(ImgObjectTest, PollsEveryThirdRowAndEachOperationCountsAfresh) {
    for (Where where : kAllStores) {
        SCOPED_TRACE(WhereName(where));
        TestStore store(where, 4, 100, 0);
        const auto rows = DistinctRows(100, 2);
        std::vector<uint32_t> blocks(12, 8);
        blocks.push_back(4);
        for (int operation = 0; operation < 2; ++operation) {
            g_progressCalls.clear();
            pimSetWaitingCallback(&RecordProgress);
            ProgressEnabled = 1;
            ProgressStart(0, 99);
            ASSERT_EQ(store.place(rows, blocks), 1);
            ProgressFinish();
            std::vector<ProgressCall> want{{0, 99, 0}};
            for (int32_t p = 3; p <= 99; p += 3) want.push_back({0, 99, p});
            want.push_back({0, 99, 99});
            EXPECT_EQ(g_progressCalls, want) << "operation " << operation;
            EXPECT_EQ(WaitingCallback, nullptr);
        }
        EXPECT_EQ(store.contents(), store.expected(rows, 100));
    }
}

TEST_F(ImgObjectTest, NoPollsUnlessTheOperationReportsProgress) {
    TestStore store(Where::Memory, 4, 10, 0);
    pimSetWaitingCallback(&RecordProgress);
    ProgressEnabled = 0;
    ASSERT_EQ(store.place(DistinctRows(10, 2), {10}), 1);
    EXPECT_TRUE(g_progressCalls.empty());
    EXPECT_EQ(WaitingCallback, &RecordProgress);  // still installed for the next operation
}

TEST_F(ImgObjectTest, AbortKeepsRowsPlacedBeforeIt) {
    // The host aborts at the poll after row 6 of a block of 8. Rows already in memory, in
    // the mapping or written to a file-kind store stay; a file store's block was only staged
    // and is not written at all.
    struct Case {
        Where where;
        size_t kept;
    } cases[] = {{Where::Memory, 6}, {Where::Mapping, 6}, {Where::FileKind, 6}, {Where::File, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(WhereName(c.where));
        ErrorCode = 0;
        TestStore store(c.where, 4, 10, 0);
        const auto rows = DistinctRows(8, 2);
        pimSetWaitingCallback(&RecordProgress);
        g_abortAtPosition = 6;
        ProgressEnabled = 1;
        ProgressStart(0, 9);
        EXPECT_EQ(store.place(rows, {8}), 0);
        EXPECT_EQ(ErrorCode, PIM_ERR_ABORT);
        EXPECT_EQ(store.contents(), store.expected(rows, c.kept));
        EXPECT_EQ(ProgressRowCount, 6);
    }
}

TEST_F(ImgObjectTest, RowLongerThanStrideStaysInItsSlot) {
    // A row handed over longer than the slot (a decoder's idea of the row disagreeing with
    // the store's) fills its slot and no more: neither the neighbouring slots nor a
    // file-kind store's stride-sized staging row are overrun.
    for (Where where : kAllStores) {
        SCOPED_TRACE(WhereName(where));
        TestStore store(where, 4, 6, 16);
        const auto rows = DistinctRows(6, 6);
        ASSERT_EQ(store.place(rows, {3, 3}), 1);
        EXPECT_EQ(store.contents(), store.expected(rows, 6));
    }
}

TEST_F(ImgObjectTest, BlockReachingBelowTheBitsIsRefused) {
    // Five rows for the last two slots of a mapped or file store: the block's lowest slot
    // would lie before the start of the bits, in the DIB header. Nothing is placed.
    for (Where where : {Where::Mapping, Where::File}) {
        SCOPED_TRACE(WhereName(where));
        TestStore store(where, 8, 4, 64);
        DibStrideBytes = 8;
        const auto rows = DistinctRows(5, 8);
        Bytes packed;
        for (const Bytes& r : rows) packed.insert(packed.end(), r.begin(), r.end());
        EXPECT_EQ(PlaceRowBlock(packed.data(), nullptr, 5, 8, store.obj(), 1, 8, 64), 0);
        EXPECT_EQ(store.contents(), Bytes(64 + 32, kFill));
    }
}

}  // namespace
