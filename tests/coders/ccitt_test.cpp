// The CCITT strip path: what the codec library is given and asked (against a fake that
// records every call), how its output is drained and counted, and real strips coded by
// the library and read back through the module's reader in both polarities.
#include <algorithm>

#include "coders_fixture.h"
#include "frame/startup.h"
#include "support/tiff_builder.h"
#include "tiffwrite/ccittwrite.h"

using namespace coders_test;

namespace {

// ---------------------------------------------------------------------------------------
// A fake library: records each call with a copy of the block, and answers as scripted.
struct FakeCall {
    std::string name;
    // Copied on entry, before the fake writes its answers, so an answer shows up in the next
    // call's copy: the 32 that FakeBuffer stores in workBytes is first seen in the open call.
    CcittParams block;
    Bytes rows;  // CompressData: the rows the block points at
};
// The defaults script a plain success: one data call that makes 10 bytes and ends with 1, then a
// close that makes 4, so 14 bytes in the strip.
struct FakeLibrary {
    std::vector<FakeCall> calls;
    uint16_t openResult = 0;
    std::vector<uint16_t> dataResults = {1};  // then 0 (stop)
    // Read at the same index as dataResults, so it needs an entry wherever that result is 1 or 3;
    // results that make no bytes have a 0 here as a placeholder.
    std::vector<uint16_t> dataBytes = {10};   // bytes "made" by each data call
    uint16_t closeBytes = 4;
    uint32_t tableBytes = 0;
    // Runs on for the life of the object and is not rewound, so a second coder run needs a fresh
    // FakeLibrary to start its script from the top.
    size_t dataCall = 0;
    Bytes written;  // the bytes the fake put into the window, in order
};
// The library's entry points take nothing but the block, so the fakes find their script through
// this pointer. It owns nothing: it points at a local of the running test.
FakeLibrary* g_fake = nullptr;

// The rows are copied out because the block holds just a pointer into the coder's memory, which
// may hold other rows, or be gone, by the time the test looks.
void Record(const char* name, CcittParams* p, bool withRows = false) {
    FakeCall c{name, *p, {}};
    if (withRows && p->rowData) c.rows.assign(p->rowData, p->rowData + size_t(p->rows) * p->rowBytes);
    g_fake->calls.push_back(c);
}
// The values run on across calls as 1, 8, 15 and so forth (modulo 256), so a byte lost or doubled
// while draining shifts what follows when the strip is compared with written. There is no check of
// n against the window, so scripts stay within 64000.
void Fill(CcittParams* p, uint16_t n) {
    for (uint16_t i = 0; i < n; ++i) {
        p->codedData[i] = uint8_t(g_fake->written.size() * 7 + 1);
        g_fake->written.push_back(p->codedData[i]);
    }
    // The field has two meanings: room in the window on entry, bytes made on return. That is why
    // the coder has to put 64000 back before it calls again.
    p->codedBytes = n;
}
uint16_t PIM_CODEC_CALL FakeInit(CcittParams* p) {
    Record("init", p);
    // A nonzero size asks for table memory; the coder answers by calling init a second time with
    // the table set.
    p->tableBytes = g_fake->tableBytes;
    return 0;
}
uint16_t PIM_CODEC_CALL FakeBuffer(CcittParams* p) {
    Record("buffer", p);
    p->workBytes = 32;
    return 0;
}
uint16_t PIM_CODEC_CALL FakeOpen(CcittParams* p) {
    Record("open", p, true);
    return g_fake->openResult;
}
uint16_t PIM_CODEC_CALL FakeData(CcittParams* p) {
    Record("data", p, true);
    // Counted even past the end of the script, where the answer is 0.
    const size_t i = g_fake->dataCall++;
    if (i >= g_fake->dataResults.size()) return 0;
    const uint16_t r = g_fake->dataResults[i];
    // Results 1 and 3 bring bytes, 3 meaning a full window with more to come. For others
    // codedBytes keeps its entry value of 64000, so a coder that drained by codedBytes alone would
    // write bytes nobody made.
    if (r == 1 || r == 3) Fill(p, g_fake->dataBytes[i]);
    return r;
}
uint16_t PIM_CODEC_CALL FakeClose(CcittParams* p) {
    Record("close", p);
    Fill(p, g_fake->closeBytes);
    return 0;
}

class CcittWrite : public CoderTest {
protected:
    void SetUp() override {
        CoderTest::SetUp();
        // The entry table is shared by the whole process, so it is saved whole and put back;
        // otherwise later tests would call into a fake whose script is gone.
        saved_ = CodecEntryTable;
    }
    void TearDown() override {
        // The table goes back first, so no fake can still be reached through it once g_fake is
        // null.
        CodecEntryTable = saved_;
        g_fake = nullptr;
        CoderTest::TearDown();
    }
    // May be called again within a test to start a second script; saved_ is not touched, so
    // TearDown still restores the entries from before the first call.
    void UseFake(FakeLibrary& fake) {
        g_fake = &fake;
        CodecEntryTable.ccittInitTable = FakeInit;
        CodecEntryTable.ccittCompressBuffer = FakeBuffer;
        CodecEntryTable.ccittCompressOpen = FakeOpen;
        CodecEntryTable.ccittCompressData = FakeData;
        CodecEntryTable.ccittCompressClose = FakeClose;
    }
    std::vector<std::string> Names(const FakeLibrary& f) {
        std::vector<std::string> n;
        for (const auto& c : f.calls) n.push_back(c.name);
        return n;
    }
    CodecEntryPoints saved_{};
};

TEST_F(CcittWrite, ModeFlagsAndGeometryAsTheFamilySetsThem) {
    struct Case {
        int16_t compression;
        int32_t invertOnWrite;
        // Within a pair the flags differ by 0x8000 alone, set when invertOnWrite is 0: 0x3B00
        // becomes 0xBB00.
        uint16_t mode, flags;
    };
    const Case cases[] = {
        {kCompressionCcittG3, 1, 1, 0x3B00}, {kCompressionCcittG3, 0, 1, 0xBB00},
        {kCompressionCcittG4, 1, 2, 0x7200}, {kCompressionCcittG4, 0, 2, 0xF200},
        {kCompressionCcittRle, 1, 1, 0x3A00}, {kCompressionCcittRle, 0, 1, 0xBA00},
    };
    const Image im = BilevelImage(13, 5, 1);  // rowBytes 2, DIB stride 4
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << "compression " << k.compression << " invert " << k.invertOnWrite);
        FakeLibrary fake;
        UseFake(fake);
        // RunCoder reports ErrorCode but does not clear it, so an error from one case would show
        // in the next.
        ErrorCode = 0;
        const Coded c = RunCoderOn(CcittEncodeStrip, im, k.compression, k.invertOnWrite);
        EXPECT_EQ(c.result, 1);
        // Fatal on mismatch, because the checks below pick calls by index.
        ASSERT_EQ(Names(fake), (std::vector<std::string>{"init", "buffer", "open", "data", "close"}));
        const CcittParams& buffer = fake.calls[1].block;
        EXPECT_EQ(buffer.mode, k.mode);
        EXPECT_EQ(buffer.flags, k.flags);
        EXPECT_EQ(buffer.rowBytes, 2);
        EXPECT_EQ(buffer.width, 13);
        EXPECT_EQ(buffer.rows, 5);
        const CcittParams& open = fake.calls[2].block;
        EXPECT_EQ(open.codedBytes, 64000);
        EXPECT_EQ(open.rows, 5);
        EXPECT_EQ(open.workBytes, 32);
        EXPECT_NE(open.work, nullptr);
        EXPECT_EQ(open.flags, k.flags);
        // The rows the coder sees: packed at rowBytes, top row first, as the host gave them.
        EXPECT_EQ(fake.calls[3].rows, im.rows);
    }
}

TEST_F(CcittWrite, DrainsFullWindowsThenTheLastBytesAndClose) {
    FakeLibrary fake;
    // Two full windows, then a last part: 64000 + 64000 + 123, and 9 more from close, make 128132
    // bytes.
    fake.dataResults = {3, 3, 1};
    fake.dataBytes = {64000, 64000, 123};
    fake.closeBytes = 9;
    UseFake(fake);
    const Coded c = RunCoderOn(CcittEncodeStrip, BilevelImage(40, 7, 2), kCompressionCcittG4);
    EXPECT_EQ(c.result, 1);
    EXPECT_EQ(c.error, 0);
    ASSERT_EQ(Names(fake), (std::vector<std::string>{"init", "buffer", "open", "data", "data", "data", "close"}));
    // Each call after a drain finds the window and its capacity restored.
    for (int i = 3; i <= 6; ++i) {
        EXPECT_EQ(fake.calls[size_t(i)].block.codedData, fake.calls[2].block.codedData);
        EXPECT_EQ(fake.calls[size_t(i)].block.codedBytes, 64000);
    }
    EXPECT_EQ(c.count, 64000u * 2 + 123 + 9);
    EXPECT_EQ(c.strip, fake.written);
    // The slot position started at 0 and moves on by the 4 bytes of one count.
    EXPECT_EQ(c.countSlotAfter, 4u);
}

TEST_F(CcittWrite, CoderThatGivesUpKeepsWhatItMade) {
    FakeLibrary fake;
    // The 7 ends the coding without failing the strip: close is still called, and its 2 bytes
    // follow the 64000 already drained.
    fake.dataResults = {3, 7};
    fake.dataBytes = {64000, 0};
    fake.closeBytes = 2;
    UseFake(fake);
    const Coded c = RunCoderOn(CcittEncodeStrip, BilevelImage(16, 3, 3), kCompressionCcittG3);
    EXPECT_EQ(c.result, 1);
    EXPECT_EQ(c.count, 64002u);
    EXPECT_EQ(c.strip, fake.written);
}

TEST_F(CcittWrite, RefusedOpenStoresZeroCount) {
    FakeLibrary fake;
    fake.openResult = 17;
    UseFake(fake);
    ErrorCode = 0;
    const Coded c = RunCoderOn(CcittEncodeStrip, BilevelImage(16, 3, 3), kCompressionCcittG4);
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.error, PIM_ERR_CCITTOPEN);
    // A zero is really stored: the slot held 0xCC bytes before, which would read as 0xCCCCCCCC.
    // The slot position advances as for a coded strip, and close is not called.
    EXPECT_EQ(c.count, 0u);
    EXPECT_TRUE(c.strip.empty());
    EXPECT_EQ(c.countSlotAfter, 4u);
    EXPECT_EQ(Names(fake), (std::vector<std::string>{"init", "buffer", "open"}));
}

TEST_F(CcittWrite, TableMemoryIsGivenWhenAsked) {
    FakeLibrary fake;
    fake.tableBytes = 300;
    UseFake(fake);
    const Coded c = RunCoderOn(CcittEncodeStrip, BilevelImage(8, 2, 3), kCompressionCcittG3);
    EXPECT_EQ(c.result, 1);
    ASSERT_EQ(Names(fake), (std::vector<std::string>{"init", "init", "buffer", "open", "data", "close"}));
    // The first init goes out without a table to learn the size; the second repeats it with memory
    // of the 300 bytes asked for.
    EXPECT_EQ(fake.calls[0].block.table, nullptr);
    EXPECT_NE(fake.calls[1].block.table, nullptr);
    EXPECT_EQ(fake.calls[1].block.tableBytes, 300u);
}

TEST_F(CcittWrite, WithoutTheLibraryNothingIsCoded) {
    CodecEntryTable.ccittCompressOpen = nullptr;
    const Coded c = RunCoderOn(CcittEncodeStrip, BilevelImage(8, 2, 3), kCompressionCcittG4);
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.error, PIM_ERR_COMPRESSION);
    // Unlike a refused open, which stores 0, this failure leaves the count slot as it was.
    EXPECT_TRUE(c.countUntouched);
}

TEST_F(CcittWrite, PollsEveryThirdRowAndAbortStopsBeforeCoding) {
    FakeLibrary fake;
    UseFake(fake);
    const Image im = BilevelImage(24, 10, 4);
    StartProgress(im.height);
    Coded c = RunCoderOn(CcittEncodeStrip, im, kCompressionCcittG4);
    EXPECT_EQ(c.result, 1);
    EXPECT_EQ(g_positions, (std::vector<int32_t>{0, 3, 6, 9}));
    EXPECT_EQ(ProgressRowCount, 10);

    FakeLibrary again;
    // A new script, since the first has used up its one data result and holds the earlier calls.
    UseFake(again);
    ErrorCode = 0;
    // The abort position has to be one that is polled: 6 is a multiple of 3, while 7 would not be
    // asked about and the run would finish. The rows are gathered and polled before open, so the
    // abort leaves just init and buffer.
    StartProgress(im.height, 6);
    c = RunCoderOn(CcittEncodeStrip, im, kCompressionCcittG4);
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.error, PIM_ERR_ABORT);
    EXPECT_TRUE(c.countUntouched);
    EXPECT_EQ(Names(again), (std::vector<std::string>{"init", "buffer"}));
}

TEST_F(CcittWrite, ShortReadOfAFileStoreStopsBeforeCoding) {
    FakeLibrary fake;
    UseFake(fake);
    const Image im = BilevelImage(24, 6, 4);
    // RunCoder leaves the descriptor alone, so a test that brings its own store has to fill it in
    // first.
    DescribeForSave(im, kCompressionCcittG4);
    pimtest::ScratchFile pixels(Bytes(size_t(im.stride()) * 2, 0));  // 2 of 6 slots
    ImgObject obj{};
    obj.kind = PIM_KIND_FILE;
    obj.handle = pixels.handle();
    const Coded c = RunCoder(CcittEncodeStrip, &obj);
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.error, PIM_ERR_SHORTREAD);
    EXPECT_TRUE(c.countUntouched);
    EXPECT_EQ(Names(fake), (std::vector<std::string>{"init", "buffer"}));
}

TEST_F(CcittWrite, TooWideForTheBlockIsRefused) {
    FakeLibrary fake;
    UseFake(fake);
    // 70,000 pixels do not fit in 16 bits. The outcome matches a refused open: the same error and
    // a stored count of 0.
    const Coded c = RunCoderOn(CcittEncodeStrip, BilevelImage(70000, 1, 4), kCompressionCcittG4);
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.error, PIM_ERR_CCITTOPEN);
    EXPECT_EQ(c.count, 0u);
}

TEST_F(CcittWrite, TallerThanTheRowFieldGoesInBatches) {
    // The block's rows field is 16 bits wide: 70,000 rows go as 65,535 and 4,465.
    FakeLibrary fake;
    // One result per batch: the first makes 5 bytes, the second ends with 2 and makes none, so
    // with the 4 from close the count is 9.
    fake.dataResults = {1, 2};
    fake.dataBytes = {5, 0};
    UseFake(fake);
    // Eight pixels make one byte per row, so a row number is also an index into im.rows; the
    // splits at 65535 below rely on that.
    const Image im = BilevelImage(8, 70000, 5);
    const Coded c = RunCoderOn(CcittEncodeStrip, im, kCompressionCcittG4);
    EXPECT_EQ(c.result, 1);
    ASSERT_EQ(Names(fake), (std::vector<std::string>{"init", "buffer", "open", "data", "data", "close"}));
    EXPECT_EQ(fake.calls[1].block.rows, 65535);
    EXPECT_EQ(fake.calls[3].block.rows, 65535);
    EXPECT_EQ(fake.calls[4].block.rows, 4465);
    EXPECT_TRUE(fake.calls[3].rows == Bytes(im.rows.begin(), im.rows.begin() + 65535));
    EXPECT_TRUE(fake.calls[4].rows == Bytes(im.rows.begin() + 65535, im.rows.end()));
    EXPECT_EQ(c.count, 5u + 4);
}

#ifndef _WIN32
// A view of a mapped store that cannot be mapped: the rows cannot all be had, so nothing
// is coded and the call fails as for memory.
TEST_F(CcittWrite, RowThatCannotBeMappedFailsTheStrip) {
    FakeLibrary fake;
    UseFake(fake);
    const Image im = BilevelImage(16, 8, 6);
    DescribeForSave(im, kCompressionCcittG4);
    // Used for its bytes, not its obj: they become the content of the file behind the mapping.
    DibStore bits(im.rows, im.rowBytes(), im.stride(), im.height);
    pimtest::ScratchFile backing(bits.bits);
    HANDLE mapping = CreateFileMappingA(backing.handle(), nullptr, PAGE_READWRITE, 0, 0, nullptr);
    HGLOBAL header = GlobalAlloc(GMEM_MOVEABLE, 64);
    ImgObject obj{};
    obj.kind = PIM_KIND_GLOBAL;
    obj.handle = header;
    obj.size = static_cast<int32_t>(bits.bits.size());
    obj.storage = PIM_STORAGE_MAPPING;
    obj.storageHandle = mapping;
    obj.granularity = 65536;
    // Armed after the file, mapping and header exist, so the setup cannot use up the one failure,
    // and disarmed right after the run so that the cleanup is not hit.
    PimPosixResetFaults();
    PimPosixFailCall("mmap", 1);  // only MapViewOfFile maps here
    const Coded c = RunCoder(CcittEncodeStrip, &obj);
    PimPosixResetFaults();
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.error, PIM_ERR_MEMORY);
    EXPECT_TRUE(c.countUntouched);
    EXPECT_EQ(Names(fake), (std::vector<std::string>{"init", "buffer"}));
    CloseHandle(mapping);
    GlobalFree(header);
}
#endif

// ---------------------------------------------------------------------------------------
// Real strips through the real library, read back by the module's reader.
class CcittRoundTrip : public CoderTest {
protected:
    void SetUp() override {
        CoderTest::SetUp();
        // A fatal failure in SetUp keeps the test body from running, so a missing library fails
        // the test instead of skipping it.
        ASSERT_EQ(LoadCodecLibraries(), 1);
        ASSERT_TRUE(CcittCompressBound());
    }
};

// A one-strip TIFF around `strip` as the directory writer lays it out (no T4Options:
// one-dimensional G3 without fill bits).
Bytes TiffAround(const Image& im, int16_t compression, const Bytes& strip) {
    pimtest::TiffBuilder b;
    // Photometric (262) is 0, WhiteIsZero, whichever polarity the host's DIB had, and rows per
    // strip (278) equals the height, so the one strip holds the whole image.
    b.entry(256, pimtest::kLong, {uint64_t(im.width)})
        .entry(257, pimtest::kLong, {uint64_t(im.height)})
        .entry(258, pimtest::kShort, {1})
        .entry(259, pimtest::kShort, {uint64_t(compression)})
        .entry(262, pimtest::kShort, {0})
        .entry(277, pimtest::kShort, {1})
        .entry(278, pimtest::kLong, {uint64_t(im.height)})
        .strips({strip});
    return b.build();
}

// The DIB the module's reader gives for a WhiteIsZero bilevel file: 1 is white.
Bytes ReadBack(const Bytes& tiff, const Image& im) {
    pimtest::TempTiff file(tiff);
    ImageHeader header{};
    // Failures return an empty vector, which the size check in ExpectSamePixels turns into a test
    // failure.
    if (!pimReadHeader(file.handle(), &header, 0)) return {};
    // Filled with a mixed bit pattern so that rows the reader left unwritten do not pass for plain
    // white or black.
    Bytes dib(size_t(im.stride()) * im.height, 0x55);
    ImgObject obj{};
    obj.size = static_cast<int32_t>(dib.size());
    obj.kind = PIM_KIND_POINTER;
    obj.handle = dib.data();
    if (!pimReadImg(file.handle(), &obj)) return {};
    Bytes rows(im.rows.size());
    // Turns the bottom-up DIB top first and drops the stride padding: with 37 rows, row 0 comes
    // from slot 36.
    for (int32_t r = 0; r < im.height; ++r)
        std::memcpy(rows.data() + size_t(r * im.rowBytes()), dib.data() + size_t((im.height - 1 - r) * im.stride()),
                    size_t(im.rowBytes()));
    return rows;
}

Bytes Inverted(const Bytes& b) {
    Bytes r(b);
    // Pad bits flip too, from 0 to 1, which is one reason the comparison masks them.
    for (auto& x : r) x = uint8_t(~x);
    return r;
}

// Pixels equal, pad bits after width not compared.
void ExpectSamePixels(const Bytes& want, const Bytes& got, const Image& im) {
    ASSERT_EQ(got.size(), want.size());
    // Width 13 leaves 5 pixels in the last byte: shift 3, mask 0xF8. For width 1728 the outer
    // modulo turns a shift of 8 into 0, so the last byte is compared whole.
    const uint8_t last = uint8_t(0xFF << ((8 - im.width % 8) % 8));
    for (int32_t y = 0; y < im.height; ++y)
        for (int64_t b = 0; b < im.rowBytes(); ++b) {
            const uint8_t mask = b + 1 == im.rowBytes() ? last : 0xFF;
            const size_t i = size_t(y * im.rowBytes() + b);
            ASSERT_EQ(want[i] & mask, got[i] & mask) << "row " << y << " byte " << b;
        }
}

TEST_F(CcittRoundTrip, ModuleReadsBackWhatItWrote) {
    for (int16_t compression : {kCompressionCcittG3, kCompressionCcittG4, kCompressionCcittRle})
        for (int32_t width : {1, 13, 1728})
            for (int32_t invert : {0, 1}) {
                SCOPED_TRACE(::testing::Message() << "compression " << compression << " width " << width << " invert "
                                                  << invert);
                const Image im = BilevelImage(width, 37, uint32_t(width));
                // invertOnWrite 1: the host's DIB is BlackIsZero (1 white); 0: WhiteIsZero as the file.
                const Bytes dib = invert ? Inverted(im.rows) : im.rows;
                ErrorCode = 0;
                const Coded c = RunCoderOn(CcittEncodeStrip, im, compression, invert, &dib);
                ASSERT_EQ(c.result, 1);
                EXPECT_EQ(c.count, c.strip.size());
                ErrorCode = 0;
                const Bytes got = ReadBack(TiffAround(im, compression, c.strip), im);
                // The expectation does not depend on invert: both host polarities must end up as
                // the same file pixels.
                ExpectSamePixels(Inverted(im.rows), got, im);  // the reader gives 1 = white
            }
}

}  // namespace
