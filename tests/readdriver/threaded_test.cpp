// PackBits rows of the plain form expanded on worker threads: every read with
// ReadThreads=4 against the same read with ReadThreads=0, byte for byte in the store,
// with the same result, ErrorCode, LastError, progress callback positions and file
// position afterwards, on every store kind, own and embedded files, every conversion of
// the plain form, aborts at early, middle and late rows, and strips a worker must leave
// to the caller (cut, empty, short or over-long counts, offsets past the end, rows that
// run on past their strip, fewer strips than rows). Plus the PackBits rows the caller's
// thread hands over itself: every slot alignment, and a store large enough to be filled
// past the caches.
#include "tests/readdriver/read_fixture.h"

#include <memory>
#include <random>

#include "readdriver/threaded_compare.h"
#include "support/read_threads.h"
#ifndef _WIN32
#include "tests/faults/fault_walk.h"
#endif

using namespace readtest;

namespace {

const Where kWheres[] = {Where::Global, Where::Pointer, Where::Mapping, Where::File, Where::FileKind};

struct ReadOptions {
    Where where = Where::Global;
    uint32_t base = 0;     // 0: a file of its own; else embedded this far into a larger one
    int32_t abortAt = -1;  // the progress position at which the host says stop
    int32_t bitsOffset = 0;
};

// The header and image calls over `tiff` into a fresh store of `storeBytes` bytes, the
// recording progress callback installed.
ReadSeen ReadImage(const Bytes& tiff, size_t storeBytes, const ReadOptions& o) {
    Bytes file = tiff;
    if (o.base) {
        file.assign(o.base, 0x3C);
        file.insert(file.end(), tiff.begin(), tiff.end());
        file.insert(file.end(), o.base, 0x3C);
    }
    TempTiff t(file);
    ImageHeader header{};
    EXPECT_EQ(o.base ? pimReadHeaderExt(t.handle(), &header, 0, o.base) : pimReadHeader(t.handle(), &header, 0), 1);
    HostStore store(o.where, storeBytes + static_cast<size_t>(o.bitsOffset));
    g_calls.clear();
    g_abortAt = o.abortAt;
    pimSetWaitingCallback(Record);
    ErrorCode = 0;
    LastError = 0;
    ReadSeen out;
    out.result = o.base ? pimReadDIBImgExt(t.handle(), store.obj(), o.bitsOffset, o.base, uint32_t(tiff.size()))
                        : pimReadDIBImg(t.handle(), store.obj(), o.bitsOffset);
    pimSetWaitingCallback(nullptr);
    out.errorCode = ErrorCode;
    out.lastError = LastError;
    out.store = store.contents();
    out.progress = g_calls;
    out.position = FileSeek(t.handle(), 0, 1);
    EXPECT_TRUE(store.guardIntact());
    return out;
}

// Both reads of `tiff`. The threaded one runs on workers wherever the process may use
// more than one processor for an image of `strips` strips; strips 0: a read that must not
// use any.
BothWays ReadBothWays(const Bytes& tiff, size_t storeBytes, const ReadOptions& o, uint32_t strips) {
    return readtest::ReadBothWays([&] { return ReadImage(tiff, storeBytes, o); },
                                  strips == 0 ? Workers{Workers::kNone} : WorkersFor(strips));
}

// Rows with long runs and noise, as a photograph with flat areas codes.
std::vector<Bytes> PictureRows(size_t count, size_t length, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<Bytes> rows(count, Bytes(length));
    for (size_t r = 0; r < count; ++r)
        for (size_t j = 0; j < length;) {
            const size_t run = 1 + rng() % (rng() % 4 == 0 ? 200 : 3);
            const uint8_t v = static_cast<uint8_t>(rng());
            for (size_t k = 0; k < run && j < length; ++k, ++j) rows[r][j] = run > 3 ? v : static_cast<uint8_t>(rng());
        }
    return rows;
}

// RGB rows of the file as the DIB holds them: blue, green, red.
std::vector<Bytes> BgrRows(std::vector<Bytes> rows) {
    for (Bytes& r : rows)
        for (size_t i = 0; i + 2 < r.size(); i += 3) std::swap(r[i], r[i + 2]);
    return rows;
}

// 1,401 x 200 RGB in 100 strips of two rows: its store (4,204-byte slots) is above the
// size from which the module reports progress.
struct Picture {
    Image im;
    std::vector<Bytes> rows;
    Bytes tiff;
    size_t stride = 0;
    Picture() {
        im.width = 1401;
        im.height = 200;
        im.samples = 3;
        im.photometric = 2;
        im.rowsPerStrip = 2;
        im.compression = 32773;
        rows = PictureRows(im.height, FileRowBytes(im), 5);
        tiff = ChunkyTiff(im, rows);
        stride = Stride(24, im.width);
    }
    size_t storeBytes() const { return stride * im.height; }
    std::vector<Bytes> dibRows() const { return BgrRows(rows); }
};
const Picture& Pic() {
    static const Picture p;
    return p;
}

// Where the directory entry `tag` of the first page keeps its value (Intel order).
size_t ValueAt(const Bytes& tiff, uint16_t tag) {
    const uint32_t dir = uint32_t(tiff[4]) | uint32_t(tiff[5]) << 8 | uint32_t(tiff[6]) << 16 | uint32_t(tiff[7]) << 24;
    const uint16_t n = uint16_t(tiff[dir] | tiff[dir + 1] << 8);
    for (uint16_t i = 0; i < n; ++i) {
        const size_t at = dir + 2 + 12 * size_t(i);
        if (uint16_t(tiff[at] | tiff[at + 1] << 8) != tag) continue;
        return uint32_t(tiff[at + 8]) | uint32_t(tiff[at + 9]) << 8 | uint32_t(tiff[at + 10]) << 16 |
               uint32_t(tiff[at + 11]) << 24;
    }
    return 0;
}
uint32_t Get32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

class PackBitsThreaded : public ReadTest {};

TEST_F(PackBitsThreaded, EveryStoreKindOwnAndEmbeddedAsTheSequentialRead) {
    const Picture& p = Pic();
    for (uint32_t base : {0u, 300u})
        for (Where where : kWheres) {
            SCOPED_TRACE(std::string(WhereName(where)) + (base ? ", embedded" : ""));
            ReadOptions o;
            o.where = where;
            o.base = base;
            const BothWays r = ReadBothWays(p.tiff, p.storeBytes(), o, 100);
            EXPECT_TRUE(SameRead(r));
            EXPECT_EQ(r.sequential.result, 1);
            EXPECT_EQ(r.sequential.progress.size(), 2u + 200 / 8);
            if (where == Where::Global) {
                EXPECT_EQ(r.threaded.store, ExpectedStore(p.storeBytes(), p.dibRows(), p.stride, 0, false));
            }
        }
}

// Every in-place conversion of the plain form, which the workers do: WhiteIsZero's
// complement, 16-bit grey of either byte order, 48-bit RGB, and none (palette, bilevel).
TEST_F(PackBitsThreaded, EveryConversionOfThePlainForm) {
    struct Case {
        const char* what;
        uint16_t bits, samples, photometric;
        ByteOrder order;
    };
    const Case cases[] = {
        {"8-bit WhiteIsZero", 8, 1, 0, ByteOrder::Intel},
        {"16-bit grey, Intel", 16, 1, 1, ByteOrder::Intel},
        {"16-bit grey, Motorola", 16, 1, 1, ByteOrder::Motorola},
        {"48-bit RGB, Intel", 16, 3, 2, ByteOrder::Intel},
        {"8-bit palette", 8, 1, 3, ByteOrder::Intel},
        {"bilevel", 1, 1, 1, ByteOrder::Intel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image im;
        im.width = 333;
        im.height = 41;
        im.bitsPerSample = c.bits;
        im.samples = c.samples;
        im.photometric = c.photometric;
        im.order = c.order;
        im.rowsPerStrip = 3;
        im.compression = 32773;
        TiffBuilder b(im.order);
        Describe(b, im, StripsOf(PictureRows(im.height, FileRowBytes(im), 9), im.rowsPerStrip, true));
        if (c.photometric == 3) b.entry(320, pimtest::kShort, std::vector<uint64_t>(3 * 256, 0x8080));
        const BothWays r = ReadBothWays(b.build(), Stride(c.bits * c.samples, im.width) * im.height, ReadOptions(), 14);
        EXPECT_TRUE(SameRead(r));
        EXPECT_EQ(r.sequential.result, 1);
    }
}

TEST_F(PackBitsThreaded, AbortsAtEarlyMiddleAndLateRows) {
    const Picture& p = Pic();
    for (Where where : {Where::Global, Where::Mapping, Where::FileKind})
        for (int32_t at : {0, 8, 96, 192}) {
            SCOPED_TRACE(testing::Message() << WhereName(where) << ", abort at " << at);
            ReadOptions o;
            o.where = where;
            o.abortAt = at;
            const BothWays r = ReadBothWays(p.tiff, p.storeBytes(), o, 100);
            EXPECT_TRUE(SameRead(r));
            EXPECT_EQ(r.sequential.result, 0);
            EXPECT_EQ(r.sequential.errorCode, PIM_ERR_ABORT);
        }
}

// Strips a worker cannot finish as the file decoder would: the caller reads them itself.
TEST_F(PackBitsThreaded, StripsLeftToTheCallerAsTheSequentialRead) {
    const Picture& p = Pic();
    const size_t counts = ValueAt(p.tiff, 279), offsets = ValueAt(p.tiff, 273);
    ASSERT_GT(counts, 0u);
    ASSERT_GT(offsets, 0u);
    auto count = [&](const Bytes& t, int s) { return Get32(t, counts + 4 * size_t(s)); };
    auto offset = [&](const Bytes& t, int s) { return Get32(t, offsets + 4 * size_t(s)); };
    struct Case {
        const char* what;
        void (*damage)(Bytes& t, size_t counts, size_t offsets);
    };
    const Case cases[] = {
        {"file cut inside strip 60",
         [](Bytes& t, size_t, size_t offsets) { t.resize(Get32(t, offsets + 4 * 60) + 500); }},
        {"count of strip 10 too small: its rows read on into strip 11",
         [](Bytes& t, size_t counts, size_t) { Put32(t, counts + 40, Get32(t, counts + 40) / 2, ByteOrder::Intel); }},
        {"strip 20 empty", [](Bytes& t, size_t counts, size_t) { Put32(t, counts + 80, 0, ByteOrder::Intel); }},
        {"count of strip 30 past the end of the file",
         [](Bytes& t, size_t counts, size_t) { Put32(t, counts + 120, 0x7FFFFFF0, ByteOrder::Intel); }},
        {"count of strip 40 the rest of the file",
         [](Bytes& t, size_t counts, size_t offsets) {
             Put32(t, counts + 160, uint32_t(t.size()) - Get32(t, offsets + 160), ByteOrder::Intel);
         }},
        {"strip 50 starts past the end of the file",
         [](Bytes& t, size_t, size_t offsets) { Put32(t, offsets + 200, uint32_t(t.size()) + 1000, ByteOrder::Intel); }},
        {"strip 70 holds another strip's bytes",
         [](Bytes& t, size_t, size_t offsets) { Put32(t, offsets + 280, Get32(t, offsets + 4), ByteOrder::Intel); }},
        {"a literal in strip 80 claims its whole run past the row",
         [](Bytes& t, size_t, size_t offsets) { t[Get32(t, offsets + 320)] = 0x7F; }},
        {"every count zero", [](Bytes& t, size_t counts, size_t) {
             for (int s = 0; s < 100; ++s) Put32(t, counts + 4 * size_t(s), 0, ByteOrder::Intel);
         }},
    };
    EXPECT_GT(count(p.tiff, 10), 0u);
    EXPECT_GT(offset(p.tiff, 10), 0u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes tiff = p.tiff;
        c.damage(tiff, counts, offsets);
        for (Where where : {Where::Global, Where::FileKind}) {
            SCOPED_TRACE(WhereName(where));
            ReadOptions o;
            o.where = where;
            const BothWays r = ReadBothWays(tiff, p.storeBytes(), o, 100);
            EXPECT_TRUE(SameRead(r));
        }
        // And stopped inside the damage.
        ReadOptions o;
        o.abortAt = 152;
        const BothWays r = ReadBothWays(tiff, p.storeBytes(), o, 100);
        EXPECT_TRUE(SameRead(r));
    }
}

// Strips of a task each (420 KB of rows).
TEST_F(PackBitsThreaded, StripsOfATaskEach) {
    Image im = Pic().im;
    im.rowsPerStrip = 100;
    im.height = 400;
    const auto rows = PictureRows(im.height, FileRowBytes(im), 11);
    const BothWays r = ReadBothWays(ChunkyTiff(im, rows), Stride(24, im.width) * im.height, ReadOptions(), 4);
    EXPECT_TRUE(SameRead(r));
    EXPECT_EQ(r.sequential.result, 1);
}

// Strips too large for any task (4.2 MB of rows) are read on the caller's thread, with
// no worker started, whatever the key says. (Not a threaded test: no thread runs.)
TEST_F(ReadTest, PackBitsStripsTooLargeForWorkersReadOnTheCaller) {
    Image im = Pic().im;
    im.rowsPerStrip = 1000;
    im.height = 4000;
    // Flat rows: quick to code and to expand.
    const std::vector<Bytes> rows(im.height, Bytes(FileRowBytes(im), 0x31));
    const BothWays r = ReadBothWays(ChunkyTiff(im, rows), Stride(24, im.width) * im.height, ReadOptions(), 0);
    EXPECT_TRUE(SameRead(r));
    EXPECT_EQ(r.sequential.result, 1);
}

// Fewer strips than the rows need: the rows after the last strip follow on from where it
// ended, as the file decoder reads them.
TEST_F(PackBitsThreaded, RowsPastTheLastStripFollowOn) {
    const Picture& p = Pic();
    // 60 strips of the 100: the data of the others lies right after them.
    auto strips = StripsOf(p.rows, p.im.rowsPerStrip, true);
    Bytes tail;
    for (size_t s = 60; s < strips.size(); ++s) tail.insert(tail.end(), strips[s].begin(), strips[s].end());
    strips.resize(60);
    strips.back().insert(strips.back().end(), tail.begin(), tail.end());
    TiffBuilder cut(ByteOrder::Intel);
    Describe(cut, p.im, strips);
    Bytes tiff = cut.build();
    const BothWays r = ReadBothWays(tiff, p.storeBytes(), ReadOptions(), 60);
    EXPECT_TRUE(SameRead(r));
    EXPECT_EQ(r.threaded.result, 1);
    EXPECT_EQ(r.threaded.store, ExpectedStore(p.storeBytes(), p.dibRows(), p.stride, 0, false));
}

#ifndef _WIN32
// Every system call of a threaded read failed once, and from there on: a success is the
// read without the failure (a thread, a task buffer or a strip's coded bytes that cannot
// be had leave their rows to the caller's thread), a failure a documented code, and
// nothing outlives the call.
TEST_F(PackBitsThreaded, EveryFailedCallAsDocumented) {
    Image im = Pic().im;
    im.width = 301;
    im.height = 40;
    const auto rows = PictureRows(im.height, FileRowBytes(im), 21);
    const Bytes tiff = ChunkyTiff(im, rows);
    const size_t storeBytes = Stride(24, im.width) * im.height;
    const faults::Fixture make = [&]() -> faults::Operation {
        auto threads = std::make_shared<pimtest::ReadThreads>(4);
        auto file = std::make_shared<TempTiff>(tiff);
        auto store = std::make_shared<HostStore>(Where::Global, storeBytes);
        return [threads, file, store]() {
            ImageHeader h{};
            int32_t result = pimReadHeader(file->handle(), &h, 0);
            if (result) result = pimReadDIBImg(file->handle(), store->obj(), 0);
            faults::Disarm(result);
            return faults::Finish(result, store->contents());
        };
    };
    const faults::WalkStats stats = faults::WalkFaults("threaded PackBits read", make);
    EXPECT_GT(stats.calls, 20);
}
#endif

// PackBits RGB rows handed over by the caller's thread (swapped on the way): every
// alignment of the slots, and a store of more than 8 MiB, filled past the caches.
TEST_F(ReadTest, PackBitsRgbRowsIntoEverySlotAlignmentAndALargeStore) {
    pimtest::ReadThreads off(0);
    struct Case {
        const char* what;
        uint32_t width, height, rowsPerStrip;
        unsigned seed;
        std::vector<Where> wheres;
        int32_t firstOffset, lastOffset;  // where the bits start in the store
        size_t moreThan;                  // store bytes the case needs more than
    };
    const Case cases[] = {
        {"every slot alignment", 37, 9, 4, 3, {Where::Pointer}, 0, 15, 0},
        {"a store of more than 8 MiB", 2003, 1400, 7, 4, {Where::Global, Where::Mapping}, 3, 3, size_t(8) << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image im = Pic().im;
        im.width = c.width;
        im.height = c.height;
        im.rowsPerStrip = c.rowsPerStrip;
        const auto rows = PictureRows(im.height, FileRowBytes(im), c.seed);
        const std::vector<Bytes> dib = BgrRows(rows);
        const size_t stride = Stride(24, im.width);
        ASSERT_GT(stride * im.height, c.moreThan);
        const Bytes tiff = ChunkyTiff(im, rows);
        for (Where where : c.wheres)
            for (int32_t offset = c.firstOffset; offset <= c.lastOffset; ++offset) {
                SCOPED_TRACE(testing::Message() << WhereName(where) << ", bits at " << offset);
                OpenTiff file(tiff);
                const size_t bytes = size_t(offset) + stride * im.height;
                HostStore store(where, bytes);
                ASSERT_EQ(pimReadDIBImg(file.handle(), store.obj(), offset), 1);
                EXPECT_EQ(store.contents(), ExpectedStore(bytes, dib, stride, size_t(offset), false));
                EXPECT_TRUE(store.guardIntact());
            }
    }
}

}  // namespace
