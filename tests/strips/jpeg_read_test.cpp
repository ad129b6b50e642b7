// JPEG images through pimReadDIBImg: strips coded by the JPEG library, with JPEGTables
// and with tables in every strip, into every kind of store; the rows placed must be
// exactly the rows the library decodes, each at its bottom-up slot. Plus the rows per
// call, streams that do not match the directory, an abort and refused layouts.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codecs/jpegread.h"
#include "frame/frame_fixture.h"
#include "frame/startup.h"
#include "jpeg/jpeg_support.h"
#include "support/tiff_builder.h"

namespace {

using pimtest::TempTiff;
using pimtest::TiffBuilder;

// Rows [first, first + count) of an image as an image of their own.
Image Slice(const Image& img, int first, int count) {
    Image s;
    s.width = img.width;
    s.height = count;
    s.components = img.components;
    const size_t row = size_t(img.width) * img.components;
    s.pixels.assign(img.pixels.begin() + first * row, img.pixels.begin() + (first + count) * row);
    return s;
}

// The tables stream's markers and the strip's, as one complete stream.
Bytes WithOwnTables(const Bytes& tables, const Bytes& strip) {
    Bytes full(tables.begin(), tables.end() - 2);   // without its EOI
    full.insert(full.end(), strip.begin() + 2, strip.end());  // without its SOI
    return full;
}

struct JpegFile {
    Bytes file;
    std::vector<Bytes> strips;  // complete or abbreviated streams, as stored
    Bytes tables;               // the JPEGTables the strips need (also when not stored)
};

// A JPEG TIFF of the image in strips of `rowsPerStrip` rows. `streamRows` (if given)
// overrides the rows each strip's stream is coded with.
// `height` (if given) is the directory's, when it is to say fewer rows than the image has.
JpegFile MakeJpegFile(const Image& img, int rowsPerStrip, bool jpegTables, std::vector<int> streamRows = {},
                      int height = -1) {
    JpegFile f;
    if (height < 0) height = img.height;
    const uint16_t colourSpace = img.components == 1 ? 1 : 6;
    f.tables = EncodeTables(colourSpace, 50);
    for (int first = 0, s = 0; first < height; first += rowsPerStrip, ++s) {
        int count = std::min(rowsPerStrip, height - first);
        if (s < int(streamRows.size())) count = streamRows[s];
        const Bytes strip = EncodeStrip(Slice(img, first, count)).bytes;
        f.strips.push_back(jpegTables ? strip : WithOwnTables(f.tables, strip));
    }
    TiffBuilder b;
    const uint64_t spp = uint64_t(img.components);
    b.entry(256, pimtest::kShort, {uint64_t(img.width)}).entry(257, pimtest::kShort, {uint64_t(height)});
    b.entry(258, pimtest::kShort, std::vector<uint64_t>(spp, 8)).entry(259, pimtest::kShort, {7});
    b.entry(262, pimtest::kShort, {img.components == 1 ? 1u : 6u}).entry(277, pimtest::kShort, {spp});
    b.entry(278, pimtest::kShort, {uint64_t(rowsPerStrip)}).entry(284, pimtest::kShort, {1});
    if (jpegTables) b.entryBytes(347, pimtest::kUndefined, uint32_t(f.tables.size()), f.tables);
    b.strips(f.strips);
    f.file = b.build();
    return f;
}

// The rows the library decodes from the file's strips, top first, one per image row.
std::vector<Bytes> LibraryRows(const JpegFile& f) {
    std::vector<Bytes> rows;
    for (const Bytes& strip : f.strips) {
        const Decoded d = DecodeStrip(f.tables, strip);
        const size_t row = size_t(d.image.width) * d.image.components;
        for (int r = 0; r < d.image.height; ++r) rows.emplace_back(d.image.Row(r), d.image.Row(r) + row);
    }
    return rows;
}

int64_t StrideOf(const Image& img) { return (int64_t(img.width) * img.components + 3) / 4 * 4; }

struct JpegReadTest : FrameTest {
    void SetUp() override {
        FrameTest::SetUp();
        ASSERT_EQ(LoadCodecLibraries(), 1);
    }
};

// Reads the file into the store with the DIB form at bitsOffset.
int Read(const Bytes& file, TestStore& store, int32_t bitsOffset) {
    TempTiff t(file);
    ImageHeader header{};
    if (pimReadHeader(t.handle(), &header, 0) != 1) return -1;
    return pimReadDIBImg(t.handle(), store.obj(), bitsOffset);
}

TEST_F(JpegReadTest, EveryStoreGetsTheLibrarysRows) {
    // Rows of 1,001 and 3,003 bytes (8 and 3 rows per call), and of 10,503 bytes (one
    // row per call, decoded straight into a memory store's slot, pad byte zeroed), 80
    // rows in 5 strips: the mapped store's views cross its 65,536-byte granularity.
    struct Case {
        int width, components;
    };
    for (const Case k : {Case{1001, 1}, Case{1001, 3}, Case{3501, 3}})
        for (bool jpegTables : {true, false}) {
            const int components = k.components;
            const Image img = MakePhoto(k.width, 80, components, 4);
            const JpegFile f = MakeJpegFile(img, 16, jpegTables);
            const std::vector<Bytes> rows = LibraryRows(f);
            ASSERT_EQ(rows.size(), 80u);
            for (Where where : {Where::Memory, Where::Mapping, Where::File, Where::FileKind}) {
                SCOPED_TRACE(testing::Message() << k.width << " x " << components << " components, "
                                                << (jpegTables ? "JPEGTables, " : "own tables, ") << WhereName(where));
                TestStore store(where, StrideOf(img), img.height, 40, 65536);
                ASSERT_TRUE(store.ok());
                EXPECT_EQ(Read(f.file, store, 40), 1);
                EXPECT_EQ(ErrorCode, 0);
                EXPECT_TRUE(store.contents() == store.expected(rows, rows.size()));
            }
        }
}

TEST_F(JpegReadTest, RowsPerCallFollowTheRowLength) {
    struct Case {
        uint32_t rowLength, rows;
    };
    for (const Case c : {Case{3072, 3}, Case{1000, 8}, Case{1, 8}, Case{5120, 2}, Case{10240, 1}, Case{10241, 1},
                         Case{100000, 1}})
        EXPECT_EQ(JpegRowsPerCall(c.rowLength), c.rows) << c.rowLength;
}

TEST_F(JpegReadTest, AStreamOfOtherRowsThanItsStripFailsTheRead) {
    // Height 40, RowsPerStrip 16: the streams must hold 16, 16 and 8 rows.
    const Image img = MakePhoto(64, 48, 1, 2);
    const JpegFile good = MakeJpegFile(img, 16, true, {}, 40);
    const std::vector<Bytes> rows = LibraryRows(good);
    {
        TestStore store(Where::Memory, 64, 40, 0);
        EXPECT_EQ(Read(good.file, store, 0), 1);
        EXPECT_TRUE(store.contents() == store.expected(rows, 40));
    }
    const JpegFile bad = MakeJpegFile(img, 16, true, {16, 16, 16}, 40);
    TestStore store(Where::Memory, 64, 40, 0);
    EXPECT_EQ(Read(bad.file, store, 0), 0);
    EXPECT_EQ(ErrorCode, PIM_ERR_JPEGDECODE);
    EXPECT_TRUE(store.contents() == store.expected(rows, 32)) << "the first two strips stay";
}

TEST_F(JpegReadTest, AStreamWithoutItsEndMarkerStillEnds) {
    const Image img = MakePhoto(48, 16, 3, 6);
    JpegFile f = MakeJpegFile(img, 16, true);
    const std::vector<Bytes> rows = LibraryRows(f);
    ASSERT_EQ(f.strips[0][f.strips[0].size() - 1], 0xD9);
    f.strips[0].resize(f.strips[0].size() - 2);
    // The same directory with the shorter strip.
    TiffBuilder t;
    t.entry(256, pimtest::kShort, {48}).entry(257, pimtest::kShort, {16});
    t.entry(258, pimtest::kShort, {8, 8, 8}).entry(259, pimtest::kShort, {7});
    t.entry(262, pimtest::kShort, {6}).entry(277, pimtest::kShort, {3}).entry(278, pimtest::kShort, {16});
    t.entryBytes(347, pimtest::kUndefined, uint32_t(f.tables.size()), f.tables);
    t.strips(f.strips);
    TestStore store(Where::Memory, 144, 16, 0);
    EXPECT_EQ(Read(t.build(), store, 0), 1);
    EXPECT_TRUE(store.contents() == store.expected(rows, 16));
}

struct PostedEscape {
    bool seen = false;
    int count = 0;
};

PostedEscape TakePostedEscapes() {
    PostedEscape e;
#if defined(_WIN32)
    MSG msg;
    while (PeekMessageA(&msg, nullptr, WM_CHAR, WM_CHAR, PM_REMOVE)) {
        if (msg.wParam == 27 && msg.lParam == 1) e.seen = true;
        ++e.count;
    }
#else
    PimPostedMessage m;
    if (PimGetLastPostedMessage(&m)) {
        e.seen = m.message == WM_CHAR && m.wParam == 27 && m.lParam == 1;
        e.count = int(m.count);
    }
    PimResetPostedMessages();
#endif
    return e;
}

TEST_F(JpegReadTest, AnAbortAtRowEightPostsOneEscape) {
    // A file store reports progress; so does a memory store of more than 786,432 bytes,
    // here with rows decoded straight into their slots (one row per call).
    struct Case {
        int width, components;
        Where where;
    };
    for (const Case k : {Case{40, 1, Where::FileKind}, Case{3501, 3, Where::Memory}}) {
        SCOPED_TRACE(WhereName(k.where));
        const Image img = MakePhoto(k.width, 80, k.components, 8);
        const JpegFile f = MakeJpegFile(img, 16, true);
        const std::vector<Bytes> rows = LibraryRows(f);
        TakePostedEscapes();
        TestStore store(k.where, StrideOf(img), img.height, 0);
        g_abortAtPosition = 8;
        pimSetWaitingCallback(RecordProgress);
        EXPECT_EQ(Read(f.file, store, 0), 0);
        EXPECT_EQ(ErrorCode, PIM_ERR_ABORT);
        const PostedEscape e = TakePostedEscapes();
        EXPECT_TRUE(e.seen);
        EXPECT_EQ(e.count, 1);
        EXPECT_TRUE(store.contents() == store.expected(rows, 8)) << "rows 0 to 7 and nothing after";
        EXPECT_EQ(WaitingCallback, nullptr);
    }
}

TEST_F(JpegReadTest, LayoutsItDoesNotDecodeAreRefused) {
    struct Case {
        const char* what;
        uint16_t bits, samples, photometric, planar;
    };
    for (const Case c : {Case{"separate planes", 8, 3, 6, 2}, Case{"16-bit samples", 16, 1, 1, 1},
                         Case{"RGB", 8, 3, 2, 1}}) {
        SCOPED_TRACE(c.what);
        TiffBuilder b;
        b.entry(256, pimtest::kShort, {16}).entry(257, pimtest::kShort, {8});
        b.entry(258, pimtest::kShort, std::vector<uint64_t>(c.samples, c.bits)).entry(259, pimtest::kShort, {7});
        b.entry(262, pimtest::kShort, {c.photometric}).entry(277, pimtest::kShort, {c.samples});
        b.entry(278, pimtest::kShort, {8}).entry(284, pimtest::kShort, {c.planar});
        b.strips(std::vector<Bytes>(c.planar == 2 ? c.samples : 1, Bytes(64, 0)));
        TestStore store(Where::Memory, 64 * 3, 8, 0);
        EXPECT_EQ(Read(b.build(), store, 0), 0);
        EXPECT_EQ(ErrorCode, PIM_ERR_JPEGLAYOUT);
        EXPECT_TRUE(store.contents() == Bytes(store.contents().size(), kFill));
    }
}

TEST_F(JpegReadTest, ACutStripIsAShortRead) {
    const Image img = MakePhoto(64, 32, 1, 3);
    const JpegFile f = MakeJpegFile(img, 16, true);
    const std::vector<Bytes> rows = LibraryRows(f);
    Bytes file = f.file;
    file.resize(file.size() - f.strips[1].size() / 2);
    TestStore store(Where::Memory, 64, 32, 0);
    EXPECT_EQ(Read(file, store, 0), 0);
    EXPECT_EQ(ErrorCode, PIM_ERR_SHORTREAD);
    const Bytes got = store.contents(), want = store.expected(rows, 16);
    EXPECT_TRUE(std::equal(got.begin() + 16 * 64, got.end(), want.begin() + 16 * 64)) << "the first strip";
}

// A JPEGTables count the file cannot back (up to 4 GiB claimed by a file of a few
// hundred bytes) is a short read, found before any block is sized from the count.
TEST_F(JpegReadTest, ATablesCountBeyondTheFileIsAShortRead) {
    const Image img = MakePhoto(32, 16, 1, 4);
    const JpegFile f = MakeJpegFile(img, 16, false);
    for (const uint32_t count : {0xFFFFFFFFu, 0x7FFFFFF0u, uint32_t(f.file.size())}) {
        SCOPED_TRACE(count);
        TiffBuilder b;
        b.entry(256, pimtest::kShort, {32}).entry(257, pimtest::kShort, {16});
        b.entry(258, pimtest::kShort, {8}).entry(259, pimtest::kShort, {7});
        b.entry(262, pimtest::kShort, {1}).entry(277, pimtest::kShort, {1}).entry(278, pimtest::kShort, {16});
        b.entryField(347, pimtest::kUndefined, count, 8);
        b.strips(f.strips);
        TestStore store(Where::Memory, 32, 16, 0);
        EXPECT_EQ(Read(b.build(), store, 0), 0);
        EXPECT_EQ(ErrorCode, PIM_ERR_SHORTREAD);
        EXPECT_TRUE(store.contents() == Bytes(store.contents().size(), kFill));
    }
}

}  // namespace
