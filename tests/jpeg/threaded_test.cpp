// JPEG images read with their strips decoded on worker threads (ReadThreads=4) against
// the same read on the caller's thread alone (ReadThreads=0): the store's bytes, the
// result, both error states, every progress call and every Escape posted must be the
// same, in every kind of store, at an abort at any row and with strips that are cut,
// empty, damaged or not the strip the directory describes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "frame/startup.h"
#include "jpeg/jpeg_support.h"
#include "readdriver/read_fixture.h"
#include "readdriver/threaded_compare.h"
#include "support/read_threads.h"
#include "support/tiff_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using pimtest::ReadThreads;
using pimtest::TempTiff;
using pimtest::TiffBuilder;
using readtest::BothWays;
using readtest::HostStore;
using readtest::ReadSeen;
using readtest::SameRead;
using readtest::Where;
using readtest::WhereName;

constexpr Where kStores[] = {Where::Global, Where::Pointer, Where::Mapping, Where::File, Where::FileKind};

Image Slice(const Image& img, int first, int count) {
    Image s = img;
    s.height = count;
    const size_t row = size_t(img.width) * img.components;
    s.pixels.assign(img.pixels.begin() + first * row, img.pixels.begin() + (first + count) * row);
    return s;
}

// The strips of an image in `rowsPerStrip`-row streams: abbreviated with JPEGTables, or
// each with the tables in it.
struct Strips {
    std::vector<Bytes> streams;
    Bytes tables;
    bool jpegTables = true;
};

Strips Code(const Image& img, int rowsPerStrip, bool jpegTables) {
    Strips s;
    s.jpegTables = jpegTables;
    s.tables = EncodeTables(img.components == 1 ? 1 : 6, 50);
    for (int first = 0; first < img.height; first += rowsPerStrip) {
        Bytes strip = EncodeStrip(Slice(img, first, std::min(rowsPerStrip, img.height - first))).bytes;
        if (!jpegTables) {
            Bytes full(s.tables.begin(), s.tables.end() - 2);
            full.insert(full.end(), strip.begin() + 2, strip.end());
            strip = full;
        }
        s.streams.push_back(strip);
    }
    return s;
}

Bytes Build(const Image& img, int rowsPerStrip, const Strips& s) {
    TiffBuilder b;
    const uint64_t spp = uint64_t(img.components);
    b.entry(256, pimtest::kShort, {uint64_t(img.width)}).entry(257, pimtest::kShort, {uint64_t(img.height)});
    b.entry(258, pimtest::kShort, std::vector<uint64_t>(spp, 8)).entry(259, pimtest::kShort, {7});
    b.entry(262, pimtest::kShort, {img.components == 1 ? 1u : 6u}).entry(277, pimtest::kShort, {spp});
    b.entry(278, pimtest::kShort, {uint64_t(rowsPerStrip)}).entry(284, pimtest::kShort, {1});
    if (s.jpegTables) b.entryBytes(347, pimtest::kUndefined, uint32_t(s.tables.size()), s.tables);
    b.strips(s.streams);
    return b.build();
}

enum class Call { DibImg, PlainImg, Embedded };

int TakeEscapes() {
    int count = 0;
#if defined(_WIN32)
    MSG msg;
    while (PeekMessageA(&msg, nullptr, WM_CHAR, WM_CHAR, PM_REMOVE))
        if (msg.wParam == 27 && msg.lParam == 1) ++count;
#else
    PimPostedMessage m;
    if (PimGetLastPostedMessage(&m) && m.message == WM_CHAR && m.wParam == 27) count = int(m.count);
    PimResetPostedMessages();
#endif
    return count;
}

constexpr uint32_t kEmbedAt = 300;  // where an embedded TIFF starts in its file

// One read, on as many threads as the settings file in force allows.
ReadSeen ReadOnce(const Bytes& file, Where where, int64_t stride, int height, Call call, int32_t abortAt) {
    Bytes bytes = file;
    if (call == Call::Embedded) {
        bytes.assign(kEmbedAt, 0x55);
        bytes.insert(bytes.end(), file.begin(), file.end());
        bytes.resize(bytes.size() + 100, 0x55);  // data after the TIFF
    }
    TempTiff t(bytes);
    const int32_t bitsOffset = call == Call::PlainImg ? 0 : 40;
    HostStore store(where, size_t(bitsOffset + stride * height));
    ReadSeen seen;
    TakeEscapes();
    readtest::g_calls.clear();
    readtest::g_abortAt = abortAt;
    pimSetWaitingCallback(readtest::Record);
    ImageHeader header{};
    const bool parsed = call == Call::Embedded ? pimReadHeaderExt(t.handle(), &header, 0, kEmbedAt) == 1
                                               : pimReadHeader(t.handle(), &header, 0) == 1;
    EXPECT_TRUE(parsed);
    ErrorCode = 0;
    LastError = 0;
    switch (call) {
    case Call::DibImg: seen.result = pimReadDIBImg(t.handle(), store.obj(), bitsOffset); break;
    case Call::PlainImg: seen.result = pimReadImg(t.handle(), store.obj()); break;
    case Call::Embedded:
        seen.result = pimReadDIBImgExt(t.handle(), store.obj(), bitsOffset, kEmbedAt,
                                       uint32_t(kEmbedAt + file.size()));
        break;
    }
    seen.errorCode = ErrorCode;
    seen.lastError = LastError;
    seen.progress = readtest::g_calls;
    seen.escapes = TakeEscapes();
    seen.store = store.contents();
    EXPECT_TRUE(store.guardIntact());
    pimSetWaitingCallback(nullptr);
    readtest::g_abortAt = -1;
    return seen;
}

struct JpegThreaded : readtest::ReadTest {
    void SetUp() override {
        ReadTest::SetUp();
        ASSERT_EQ(LoadCodecLibraries(), 1);
    }
    // The read with workers and without must be seen alike; returns the sequential one.
    static ReadSeen Compare(const Bytes& file, Where where, int64_t stride, int height, Call call = Call::DibImg,
                            int32_t abortAt = -1) {
        const BothWays both =
            readtest::ReadBothWays([&] { return ReadOnce(file, where, stride, height, call, abortAt); });
        EXPECT_TRUE(SameRead(both));
        return both.sequential;
    }
};

int64_t StrideOf(const Image& img) { return (int64_t(img.width) * img.components + 3) / 4 * 4; }

TEST_F(JpegThreaded, EveryStoreAndCallGetsTheSameBytes) {
    // Rows of 301 and 3,003 bytes (8 and 3 a library call) and of 10,503 bytes (one a
    // call, straight into a memory store's slot); 90 rows in 9 strips of 10 (the last of
    // them shorter than its strip), so the mapped store's views cross its granularity.
    struct Case {
        int width, components;
    };
    for (const Case k : {Case{301, 1}, Case{1001, 3}, Case{3501, 3}})
        for (bool jpegTables : {true, false}) {
            const Image img = MakePhoto(k.width, 86, k.components, 4);
            const Bytes file = Build(img, 10, Code(img, 10, jpegTables));
            for (Where where : kStores) {
                SCOPED_TRACE(testing::Message() << k.width << " x " << k.components << (jpegTables ? ", JPEGTables, " : ", own tables, ")
                                                << WhereName(where));
                const ReadSeen s = Compare(file, where, StrideOf(img), img.height);
                EXPECT_EQ(s.result, 1);
            }
        }
    // A store of 8 MiB or more: rows copied into it past the caches (one a call, and
    // three a call with the bits 40 bytes in).
    for (const Case k : {Case{3501, 3}, Case{3000, 1}}) {
        const Image big = MakePhoto(k.width, (9 << 20) / (k.width * k.components), k.components, 7);
        SCOPED_TRACE(testing::Message() << "8 MiB or more, " << k.width << " x " << k.components);
        EXPECT_EQ(Compare(Build(big, 64, Code(big, 64, true)), Where::Global, StrideOf(big), big.height).result, 1);
    }
    const Image img = MakePhoto(1001, 40, 3, 5);
    const Bytes file = Build(img, 8, Code(img, 8, true));
    for (Call call : {Call::PlainImg, Call::Embedded}) {
        SCOPED_TRACE(call == Call::PlainImg ? "pimReadImg" : "embedded");
        EXPECT_EQ(Compare(file, Where::Global, StrideOf(img), img.height, call).result, 1);
    }
}

TEST_F(JpegThreaded, AnAbortAtAnyRowEndsAlike) {
    // A file store reports progress; so does a memory store of more than 786,432 bytes,
    // here with one row a call into the slots.
    struct Case {
        int width, components;
        Where where;
    };
    for (const Case k : {Case{40, 1, Where::FileKind}, Case{3501, 3, Where::Global}, Case{3501, 3, Where::Pointer},
                         Case{3501, 3, Where::Mapping}}) {
        const Image img = MakePhoto(k.width, 80, k.components, 8);
        const Bytes file = Build(img, 8, Code(img, 8, true));
        for (int32_t at : {0, 8, 16, 40, 72}) {
            SCOPED_TRACE(testing::Message() << WhereName(k.where) << ", abort at " << at);
            const ReadSeen s = Compare(file, k.where, StrideOf(img), img.height, Call::DibImg, at);
            EXPECT_EQ(s.result, 0);
            EXPECT_EQ(s.errorCode, PIM_ERR_ABORT);
        }
    }
}

TEST_F(JpegThreaded, BrokenStripsEndOrFailAlike) {
    const Image img = MakePhoto(400, 80, 3, 3);
    const Strips good = Code(img, 8, true);
    // Entropy-coded bytes of a strip made wrong (its header and end stay).
    auto damage = [](Bytes& strip) {
        for (size_t i = strip.size() / 2; i < strip.size() / 2 + 40; ++i) strip[i] ^= 0x5A;
    };
    const Bytes other = EncodeStrip(Slice(img, 0, 16)).bytes;  // 16 rows where 8 belong
    struct Case {
        const char* what;
        std::function<void(Strips&)> spoil;
        int32_t errorCode;  // of the read on one thread, as the reader has always said
    };
    const Case cases[] = {
        {"strip 4 cut short", [](Strips& s) { s.streams[4].resize(s.streams[4].size() / 2); }, 16384},
        {"strip 4 damaged", [&](Strips& s) { damage(s.streams[4]); }, 16384},
        {"strip 5 empty", [](Strips& s) { s.streams[5].clear(); }, PIM_ERR_SHORTREAD},
        {"strip 5 not a stream", [](Strips& s) { s.streams[5] = Bytes(200, 0x33); }, PIM_ERR_SHORTREAD},
        {"strip 6 of other rows", [&](Strips& s) { s.streams[6] = other; }, 16384},
        {"strips 2 and 7 damaged", [&](Strips& s) { damage(s.streams[2]), damage(s.streams[7]); }, 16384},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Strips spoilt = good;
        c.spoil(spoilt);
        const Bytes file = Build(img, 8, spoilt);
        for (Where where : {Where::Global, Where::FileKind}) {
            SCOPED_TRACE(WhereName(where));
            const ReadSeen s = Compare(file, where, StrideOf(img), img.height);
            EXPECT_EQ(s.result, 0);
            EXPECT_EQ(s.errorCode, c.errorCode);
        }
    }
    // The file cut inside strip 6: a short read there, with strip 6's rows as far as
    // they came, and the strips after it beyond the file.
    const Bytes whole = Build(img, 8, good);
    const auto at = std::search(whole.begin(), whole.end(), good.streams[6].begin(), good.streams[6].end());
    ASSERT_NE(at, whole.end());
    const Bytes cut(whole.begin(), at + good.streams[6].size() / 2);
    for (Where where : {Where::Pointer, Where::Mapping}) {
        SCOPED_TRACE(WhereName(where));
        const ReadSeen s = Compare(cut, where, StrideOf(img), img.height);
        EXPECT_EQ(s.result, 0);
        EXPECT_EQ(s.errorCode, PIM_ERR_SHORTREAD);
    }
    // Aborted before the cut strip's turn: the short read found when it is read still
    // comes after the abort, whenever the strip was read ahead.
    const ReadSeen s = Compare(cut, Where::FileKind, StrideOf(img), img.height, Call::DibImg, 16);
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(s.errorCode, PIM_ERR_SHORTREAD);
}

#if !defined(_WIN32)
// The strips of an image are read from the file in runs of up to 256 KiB, a few read
// calls for the image where a read and a seek a strip were made before, on one thread
// and on workers alike.
TEST_F(JpegThreaded, StripsComeInRunsOfReadCalls) {
    const Image img = MakePhoto(1001, 240, 3, 9);
    const Bytes file = Build(img, 8, Code(img, 8, true));  // 30 strips
    ASSERT_LT(file.size(), 256u * 1024);
    for (int threads : {0, 4}) {
        SCOPED_TRACE(threads);
        PimPosixResetFaults();
        ReadThreads setting(threads);
        const ReadSeen s = ReadOnce(file, Where::Global, StrideOf(img), img.height, Call::DibImg, -1);
        EXPECT_EQ(s.result, 1);
        EXPECT_LT(PimPosixCallCount("read"), 30) << "fewer read calls than strips";
    }
}

TEST_F(JpegThreaded, EverythingTakenIsGivenBack) {
    const Image img = MakePhoto(3501, 40, 3, 6);
    const Bytes file = Build(img, 8, Code(img, 8, true));
    PimPosixLiveObjects before{}, after{};
    PimPosixCountLive(&before);
    Compare(file, Where::Global, StrideOf(img), img.height, Call::DibImg, 16);
    Compare(file, Where::Mapping, StrideOf(img), img.height);
    PimPosixCountLive(&after);
    EXPECT_EQ(after.globalBlocks, before.globalBlocks);
    EXPECT_EQ(after.heapBlocks, before.heapBlocks);
    EXPECT_EQ(after.views, before.views);
    EXPECT_EQ(after.threads, before.threads);
}
#endif

}  // namespace
