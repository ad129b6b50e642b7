// CCITT strips decoded on worker threads: every read with ReadThreads=4 against the same
// read with ReadThreads=0, byte for byte in the store, with the same result, ErrorCode,
// LastError and progress callback positions, on every store kind, with aborts at early,
// middle and late rows, with damaged strip arrays, cut files, strips the codec refuses
// or cannot decode, embedded reads, strips too large for a task, and the streaming
// decoder.
#include "ccitt/read_support.h"

#include <atomic>

#include "readdriver/threaded_compare.h"
#include "support/read_threads.h"

namespace ccittread {
namespace {

using readtest::BothWays;
using readtest::SameRead;

// A page of 4,096 x 1,600 pixels in 100 strips of 16 rows: its store (512-byte slots)
// is above the size from which the module reports progress.
constexpr uint32_t kPageRows = 16;
const Bilevel& Page() {
    static const Bilevel page = MakeImage(4096, 1600, 77, 1400);
    return page;
}
const Bytes& PageFile() {
    static const Bytes file = [] {
        Layout l;
        l.rowsPerStrip = kPageRows;
        return CcittFile(Page(), l);
    }();
    return file;
}
size_t PageStoreBytes() { return readtest::Stride(1, Page().width) * Page().height; }

// The read of `tiff` with ReadThreads=0 and with ReadThreads=4: what a host sees of both.
// The threaded read must run on workers wherever the process may use more than one
// processor for an image of `strips` strips.
BothWays ReadBothWays(const Bytes& tiff, size_t storeBytes, const ReadOptions& o, uint32_t strips = 100) {
    return readtest::ReadBothWays([&] { return ReadImage(tiff, storeBytes, o); }, readtest::WorkersFor(strips));
}

const Where kEveryStore[] = {Where::Global, Where::Pointer, Where::Mapping, Where::File, Where::FileKind};

class CcittThreaded : public CcittReadFixture {};

TEST_F(CcittThreaded, EveryStoreKindAsTheSequentialRead) {
    for (Where where : kEveryStore) {
        SCOPED_TRACE(readtest::WhereName(where));
        ReadOptions o;
        o.where = where;
        o.progress = true;
        const BothWays p = ReadBothWays(PageFile(), PageStoreBytes(), o);
        EXPECT_TRUE(SameRead(p));
        EXPECT_EQ(p.sequential.result, 1);
        EXPECT_GT(p.sequential.progress.size(), 500u);
        if (where == Where::Global) {
            std::vector<uint32_t> all;
            for (uint32_t s = 0; s < 100; ++s) all.push_back(s);
            EXPECT_EQ(p.threaded.store, ExpectedStore(Page(), kPageRows, all));
        }
    }
}

// Every coding and both photometrics: the threaded read of 100 strips is the sequential
// one, and the image's rows.
TEST_F(CcittThreaded, EveryCodingAsTheSequentialRead) {
    const Bilevel img = MakeImage(800, 400, 9);
    std::vector<uint32_t> all;
    for (uint32_t s = 0; s < 100; ++s) all.push_back(s);
    for (const Coding& coding : kCodings)
        for (uint16_t photometric : {uint16_t(0), uint16_t(1)}) {
            SCOPED_TRACE(testing::Message() << coding.what << ", photometric " << photometric);
            Layout l;
            l.rowsPerStrip = 4;
            l.photometric = photometric;
            l.coding = coding;
            const BothWays p = ReadBothWays(CcittFile(img, l), readtest::Stride(1, img.width) * img.height, ReadOptions{});
            EXPECT_TRUE(SameRead(p));
            EXPECT_EQ(p.threaded.result, 1);
            EXPECT_EQ(p.threaded.store, ExpectedStore(img, 4, all, photometric));
        }
}

// The host stops the read at an early, a middle and a late progress position: the
// threaded read stops at the same row, with the same slots written.
TEST_F(CcittThreaded, AbortsAtTheSameRowAsTheSequentialRead) {
    ReadOptions o;
    o.progress = true;
    const BothWays whole = ReadBothWays(PageFile(), PageStoreBytes(), o);
    ASSERT_TRUE(SameRead(whole));
    const std::vector<ProgressCall>& calls = whole.sequential.progress;
    ASSERT_GT(calls.size(), 10u);
    for (Where where : {Where::Global, Where::Mapping, Where::File, Where::FileKind})
        for (size_t at : {size_t(2), calls.size() / 2, calls.size() - 3}) {
            SCOPED_TRACE(testing::Message() << readtest::WhereName(where) << ", abort at " << calls[at].position);
            o.where = where;
            o.abortAt = calls[at].position;
            const BothWays p = ReadBothWays(PageFile(), PageStoreBytes(), o);
            EXPECT_TRUE(SameRead(p));
            EXPECT_EQ(p.sequential.errorCode, PIM_ERR_ABORT);
            EXPECT_EQ(p.sequential.progress.size(), at + 2);  // the abort's poll, then the end
        }
}

TEST_F(CcittThreaded, DamagedStripArraysAsTheSequentialRead) {
    const Bilevel img = StripCaseImage();
    const size_t storeBytes = readtest::Stride(1, img.width) * img.height;
    ForEachStripCaseRead(img, [&](const StripCase& c, const ReadOptions& o) {
        const BothWays p = ReadBothWays(c.tiff, storeBytes, o, img.height / c.layout.rowsPerStrip);
        EXPECT_TRUE(SameRead(p));
        EXPECT_EQ(p.threaded.result, c.result);
        EXPECT_TRUE(StoreMatches(img, c, p.threaded.store));
    });
}

// The page cut inside strip 60; a strip of garbage in the middle (the codec ends it at
// its first bad code); an empty strip and one past the end of the file. Each read to the
// end, and stopped before the damage.
TEST_F(CcittThreaded, CutAndCorruptPagesAsTheSequentialRead) {
    Layout l;
    l.rowsPerStrip = kPageRows;
    Bytes cut = PageFile();
    cut.resize(StripEntry(cut, l, 273, 60) + StripEntry(cut, l, 279, 60) / 3);
    Bytes corrupt = PageFile();
    for (uint32_t i = 0; i < StripEntry(corrupt, l, 279, 30); ++i)
        corrupt[StripEntry(corrupt, l, 273, 30) + i] = uint8_t(i * 37 + 11);
    // Holes: strip 50 empty, strip 70 past the end of the file.
    Bytes holes = PageFile();
    SetStripEntry(holes, l, 279, 50, 0);
    SetStripEntry(holes, l, 273, 70, uint32_t(holes.size() + 100));
    ReadOptions o;
    o.progress = true;
    for (const Bytes* file : {&cut, &corrupt, &holes}) {
        SCOPED_TRACE(file == &cut ? "cut" : file == &corrupt ? "corrupt" : "holes");
        o.abortAt = -1;
        const BothWays whole = ReadBothWays(*file, PageStoreBytes(), o);
        EXPECT_TRUE(SameRead(whole));
        EXPECT_EQ(whole.sequential.errorCode, file == &corrupt ? 0 : PIM_ERR_SHORTREAD);
        // Stopped at the poll of row 57 x 16, before the cut strip's rows.
        o.abortAt = whole.sequential.progress[57 * kPageRows / 3].position;
        const BothWays stopped = ReadBothWays(*file, PageStoreBytes(), o);
        EXPECT_TRUE(SameRead(stopped));
        EXPECT_EQ(stopped.sequential.errorCode, PIM_ERR_ABORT);
    }
}

// Answers `answer` to the open of the strip whose coded bytes begin with `refused`; the
// real codec opens the others. Called from workers: it keeps no state but what it
// refuses, set before the read.
struct RefusingOpen {
    static inline CcittEntry real = nullptr;
    static inline Bytes refused;
    static inline uint16_t answer = kCcittBadBlock;
    static uint16_t PIM_CODEC_CALL Open(CcittParams* p) {
        if (p->codedBytes >= refused.size() && std::memcmp(p->codedData, refused.data(), refused.size()) == 0)
            return answer;
        return real(p);
    }
};

// A strip the codec will not open is skipped, the strips after it moving up; one it
// cannot open for want of memory ends the read as a failed allocation (ErrorCode 3,
// LastError 1) with the strips before it placed.
TEST_F(CcittThreaded, AStripTheCodecRefusesAsTheSequentialRead) {
    Layout l;
    l.rowsPerStrip = kPageRows;
    const Bytes& file = PageFile();
    auto start = [&](uint32_t s) {
        const auto at = file.begin() + std::ptrdiff_t(StripEntry(file, l, 273, s));
        return Bytes(at, at + 24);
    };
    RefusingOpen::refused = start(41);
    for (uint32_t s = 0; s < 100; ++s) {
        if (s == 41) continue;
        ASSERT_NE(start(s), RefusingOpen::refused) << "strip 41 does not begin as no other does";
    }
    const CodecEntryPoints saved = CodecEntryTable;
    RefusingOpen::real = saved.ccittExpandOpen;
    for (uint16_t answer : {uint16_t(kCcittBadBlock), uint16_t(kCcittNoMemory)}) {
        SCOPED_TRACE(testing::Message() << "open answers " << answer);
        RefusingOpen::answer = answer;
        CodecEntryTable.ccittExpandOpen = RefusingOpen::Open;
        ReadOptions o;
        o.progress = true;
        const BothWays p = ReadBothWays(file, PageStoreBytes(), o);
        CodecEntryTable = saved;
        EXPECT_TRUE(SameRead(p));
        std::vector<uint32_t> placed;
        for (uint32_t s = 0; s < (answer == kCcittNoMemory ? 41u : 100u); ++s)
            if (s != 41) placed.push_back(s);
        EXPECT_EQ(p.threaded.store, ExpectedStore(Page(), kPageRows, placed));
        EXPECT_EQ(p.threaded.result, answer == kCcittNoMemory ? 0 : 1);
        EXPECT_EQ(p.threaded.errorCode, answer == kCcittNoMemory ? PIM_ERR_MEMORY : 0);
        EXPECT_EQ(p.threaded.lastError, answer == kCcittNoMemory ? PIM_LASTERROR_MEMORY : 0);
    }
}

// No StripByteCounts in a file of more than 4 MiB: every strip runs to the end of the
// file, so the first strips hold more coded bytes than a task may and decode on the
// caller's thread; from strip 4 on they fit, and go to the workers.
TEST_F(CcittThreaded, StripsTooLargeForATaskDecodeInTurn) {
    const Bilevel img = MakeImage(96, 80, 5);
    Bytes tiff = CcittFile(img);
    const Layout l;
    const uint32_t strip4 = StripEntry(tiff, l, 273, 4);
    DropByteCounts(tiff, l.order);
    tiff.resize(strip4 + (4u << 20), 0);
    const BothWays p = ReadBothWays(tiff, readtest::Stride(1, img.width) * img.height, ReadOptions{});
    EXPECT_TRUE(SameRead(p));
    EXPECT_EQ(p.threaded.result, 1);
    EXPECT_EQ(p.threaded.store, ExpectedStore(img, 10, {0, 1, 2, 3, 4, 5, 6, 7}));
}

#ifndef _WIN32
// Every read, seek and allocation of a threaded read failed in turn, once and from there
// on: the read either gives the whole image as without the failure, or reports a short
// read (a strip whose read failed holds no rows: the ones after it move up) or memory
// that could not be had; and every block and thread it took is given back.
TEST_F(CcittThreaded, EveryFailedCallOfAThreadedRead) {
    const Bilevel img = MakeImage(512, 200, 31, 150);
    Layout l;
    l.rowsPerStrip = 8;
    const Bytes tiff = CcittFile(img, l);
    const size_t storeBytes = readtest::Stride(1, img.width) * img.height;
    pimtest::ReadThreads on(4);
    std::vector<uint32_t> all;
    for (uint32_t s = 0; s < 25; ++s) all.push_back(s);
    const Bytes whole = ExpectedStore(img, 8, all);
    auto oneStripMissing = [&](const Bytes& store) {
        for (uint32_t k = 0; k < 25; ++k) {
            std::vector<uint32_t> placed;
            for (uint32_t s = 0; s < 25; ++s)
                if (s != k) placed.push_back(s);
            if (store == ExpectedStore(img, 8, placed)) return true;
        }
        return false;
    };
    for (const char* call : {"read", "lseek", "malloc"})
        for (BOOL persist : {FALSE, TRUE})
            for (int nth = 1;; ++nth) {
                SCOPED_TRACE(testing::Message() << call << " " << nth << (persist ? " on" : ""));
                pimtest::TempTiff t(tiff);
                ImageHeader header{};
                ASSERT_EQ(pimReadHeader(t.handle(), &header, 0), 1);
                HostStore store(Where::Global, storeBytes);
                PimPosixLiveObjects before{}, after{};
                PimPosixCountLive(&before);
                ErrorCode = 0;
                LastError = 0;
                PimPosixResetFaults();
                PimPosixFailCalls(call, nth, persist);
                const int32_t result = pimReadDIBImg(t.handle(), store.obj(), 0);
                const long calls = PimPosixCallCount(call);
                PimPosixResetFaults();
                PimPosixCountLive(&after);
                EXPECT_EQ(after.heapBlocks, before.heapBlocks);
                EXPECT_EQ(after.globalBlocks, before.globalBlocks);
                EXPECT_EQ(after.threads, before.threads);
                const Bytes got = store.contents();
                if (result == 1) {
                    EXPECT_EQ(ErrorCode, 0);
                    EXPECT_EQ(got, whole);
                } else if (ErrorCode == PIM_ERR_MEMORY) {
                    EXPECT_EQ(LastError, PIM_LASTERROR_MEMORY);
                } else {
                    EXPECT_EQ(ErrorCode, PIM_ERR_SHORTREAD);
                    EXPECT_TRUE(persist || oneStripMissing(got));
                }
                if (nth > calls) break;  // the call made no nth call: every one was failed once
            }
}

// When no worker can be started the read is the sequential one.
TEST_F(CcittThreaded, NoThreadsMeansTheSequentialRead) {
    ReadOptions o;
    o.progress = true;
    ReadSeen sequential;
    {
        pimtest::ReadThreads off(0);
        sequential = ReadImage(PageFile(), PageStoreBytes(), o);
    }
    pimtest::ReadThreads on(4);
    PimPosixResetFaults();
    PimPosixFailCalls("thread", 1, TRUE);
    const ReadSeen threaded = ReadImage(PageFile(), PageStoreBytes(), o);
    PimPosixResetFaults();
    EXPECT_TRUE(SameRead(threaded, sequential));
}
#endif

// The streaming decoder takes the same strip loop: its rows, in order, as sequentially.
struct Rows {
    Bytes bytes;
    int32_t count = 0;
};
int32_t PIMAPI KeepRow(const uint8_t* row, LONG_PTR user, int32_t index, int32_t) {
    Rows& r = *reinterpret_cast<Rows*>(user);
    EXPECT_EQ(index, r.count);
    r.bytes.insert(r.bytes.end(), row, row + 512);
    ++r.count;
    return 0;
}
TEST_F(CcittThreaded, StreamingDecodeAsTheSequentialOne) {
    Layout l;
    l.rowsPerStrip = kPageRows;
    const Bytes& whole = PageFile();
    Bytes cut = whole;
    cut.resize(StripEntry(cut, l, 273, 80) + 40);
    for (const Bytes* file : {&whole, static_cast<const Bytes*>(&cut)}) {
        Rows rows[2];
        int32_t results[2];
        for (int threads : {0, 1}) {
            pimtest::ReadThreads setting(threads ? 4 : 0);
            pimtest::TempTiff t(*file);
            results[threads] = pimDecodeImg(t.handle(), 0, 0, KeepRow, reinterpret_cast<LONG_PTR>(&rows[threads]), 0);
        }
        EXPECT_EQ(results[1], results[0]);
        EXPECT_EQ(rows[1].count, rows[0].count);
        EXPECT_EQ(rows[1].bytes, rows[0].bytes);
        EXPECT_EQ(results[0], file == &cut ? 0 : 1);
    }
}

}  // namespace
}  // namespace ccittread
