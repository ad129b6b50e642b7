// LZW and Deflate images read with their strips expanded on worker threads
// (ReadThreads=4) against the same read on the caller's thread alone (ReadThreads=0):
// the store's bytes, the result, both error states and every progress call must be the
// same, in every kind of store, for chunky and separate planes, Predictor 2, strips that
// are cut, damaged or too large to share, and an abort at any row.
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "readdriver/read_fixture.h"
#include "readdriver/threaded_compare.h"
#include "support/read_threads.h"
#include "support/tiff_builder.h"

namespace {

using namespace readtest;
using pimtest::ReadThreads;
using pimtest::TempTiff;
using pimtest::TiffBuilder;

constexpr Where kStores[] = {Where::Global, Where::Pointer, Where::Mapping, Where::File, Where::FileKind};

// ---- coding the strips -------------------------------------------------------------------

// A plain LZW coder (standard stream): greedy longest match, codes most significant bit
// first, one bit wider as the decoder's next code reaches 511, 1,023 and 2,047, a Clear
// first and after code 4,094 is assigned, EndOfInformation last.
Bytes LzwCode(const Bytes& in) {
    Bytes out;
    uint64_t acc = 0;
    uint32_t bits = 0, sinceClear = 0;
    auto emit = [&](uint32_t code) {
        const uint32_t next = 258 + (sinceClear ? sinceClear - 1 : 0);  // the decoder's next code
        const uint32_t width = next >= 2047 ? 12 : next >= 1023 ? 11 : next >= 511 ? 10 : 9;
        acc = acc << width | code;
        bits += width;
        for (; bits >= 8; bits -= 8) out.push_back(static_cast<uint8_t>(acc >> (bits - 8)));
        ++sinceClear;
    };
    std::map<uint32_t, uint32_t> table;  // (prefix code << 8 | byte) -> code
    emit(256);
    sinceClear = 0;
    uint32_t next = 258;
    if (!in.empty()) {
        uint32_t w = in[0];
        for (size_t i = 1; i < in.size(); ++i) {
            const uint32_t key = w << 8 | in[i];
            const auto found = table.find(key);
            if (found != table.end()) {
                w = found->second;
                continue;
            }
            emit(w);
            table[key] = next++;
            if (next == 4095) {
                emit(256);
                sinceClear = 0;
                table.clear();
                next = 258;
            }
            w = in[i];
        }
        emit(w);
    }
    emit(257);
    if (bits) out.push_back(static_cast<uint8_t>(acc << (8 - bits)));
    return out;
}

Bytes Deflate(const Bytes& raw) {
    uLongf n = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(n);
    compress2(out.data(), &n, raw.data(), static_cast<uLong>(raw.size()), 6);
    out.resize(n);
    return out;
}

// An image of `samples` samples a pixel (8 or 16 bits), chunky or in planes, with
// Predictor 1 or 2, coded as LZW (5) or Deflate (8).
struct Layout {
    const char* what;
    uint32_t width, height, rowsPerStrip;
    uint16_t samples, bits, compression, predictor;
    bool planes = false;
    pimtest::ByteOrder order = pimtest::ByteOrder::Intel;
};

uint16_t SampleAt(uint32_t x, uint32_t y, uint32_t c) {
    return static_cast<uint16_t>(x * 5 + y * 3 + c * 70 + ((x * y) >> 4) + (((x ^ y) * 131u) % 7) * 257);
}

// The row `y` of plane `p` (or of the chunky image when p < 0) as the file holds it
// before coding: samples in the file's byte order, differenced under Predictor 2.
Bytes FileRow(const Layout& l, uint32_t y, int p) {
    const uint32_t perPixel = p < 0 ? l.samples : 1;
    std::vector<uint16_t> v;
    for (uint32_t x = 0; x < l.width; ++x)
        for (uint32_t c = 0; c < perPixel; ++c) {
            const uint16_t s = SampleAt(x, y, p < 0 ? c : static_cast<uint32_t>(p));
            v.push_back(l.bits == 8 ? static_cast<uint16_t>(s & 0xFF) : s);
        }
    if (l.predictor == 2)
        for (size_t i = v.size(); i-- > perPixel;) v[i] = static_cast<uint16_t>(v[i] - v[i - perPixel]);
    Bytes row;
    for (uint16_t s : v) {
        if (l.bits == 8) row.push_back(static_cast<uint8_t>(s));
        else if (l.order == pimtest::ByteOrder::Motorola) row.insert(row.end(), {static_cast<uint8_t>(s >> 8), static_cast<uint8_t>(s)});
        else row.insert(row.end(), {static_cast<uint8_t>(s), static_cast<uint8_t>(s >> 8)});
    }
    return row;
}

// The coded strips, plane 0's first.
std::vector<Bytes> CodedStrips(const Layout& l) {
    std::vector<Bytes> strips;
    for (int p = l.planes ? 0 : -1; p < (l.planes ? l.samples : 0); ++p)
        for (uint32_t y = 0; y < l.height; y += l.rowsPerStrip) {
            Bytes raw;
            for (uint32_t r = y; r < std::min(l.height, y + l.rowsPerStrip); ++r) {
                const Bytes row = FileRow(l, r, p);
                raw.insert(raw.end(), row.begin(), row.end());
            }
            strips.push_back(l.compression == 5 ? LzwCode(raw) : Deflate(raw));
        }
    return strips;
}

Bytes Build(const Layout& l, std::vector<Bytes> strips) {
    using namespace pimtest;
    TiffBuilder b(l.order);
    b.entry(256, kLong, {l.width}).entry(257, kLong, {l.height});
    b.entry(258, kShort, std::vector<uint64_t>(l.samples, l.bits)).entry(259, kShort, {l.compression});
    b.entry(262, kShort, {l.samples >= 3 ? 2u : 1u}).entry(277, kShort, {l.samples});
    b.entry(278, kLong, {l.rowsPerStrip}).entry(284, kShort, {l.planes ? 2u : 1u});
    b.entry(317, kShort, {l.predictor});
    if (l.samples == 4) b.entry(338, kShort, {2});  // unassociated alpha
    b.strips(std::move(strips));
    return b.build();
}
Bytes Build(const Layout& l) { return Build(l, CodedStrips(l)); }

size_t DibStride(const Layout& l) {
    const uint32_t bits = l.samples == 4 ? 24 : static_cast<uint32_t>(l.samples) * l.bits;
    return Stride(bits, l.width);
}

// ---- one read, as a host sees it -----------------------------------------------------------

// One read, on as many threads as the settings file in force allows.
ReadSeen ReadOnce(const Bytes& file, Where where, size_t storeBytes, int32_t abortAt, bool plainImg) {
    TempTiff t(file);
    const int32_t bitsOffset = plainImg ? 0 : 40;
    HostStore store(where, bitsOffset + storeBytes);
    ReadSeen seen;
    g_calls.clear();
    g_abortAt = abortAt;
    pimSetWaitingCallback(Record);
    ImageHeader header{};
    EXPECT_GE(pimReadHeader(t.handle(), &header, 0), 1);
    ErrorCode = 0;
    LastError = 0;
    seen.result = plainImg ? pimReadImg(t.handle(), store.obj()) : pimReadDIBImg(t.handle(), store.obj(), bitsOffset);
    seen.errorCode = ErrorCode;
    seen.lastError = LastError;
    seen.progress = g_calls;
    seen.store = store.contents();
    EXPECT_TRUE(store.guardIntact());
    pimSetWaitingCallback(nullptr);
    g_abortAt = -1;
    return seen;
}

class LzwThreaded : public ReadTest {
protected:
    // The read with workers and without must be seen alike; returns the one without.
    // `shared`: whether the read is expected to start worker threads at all.
    static ReadSeen Compare(const Bytes& file, Where where, size_t storeBytes, int32_t abortAt = -1, bool shared = true,
                            bool plainImg = false) {
        const BothWays both = ReadBothWays([&] { return ReadOnce(file, where, storeBytes, abortAt, plainImg); },
                                           Workers{shared ? Workers::kStarted : Workers::kNone});
        EXPECT_TRUE(SameRead(both));
        return both.sequential;
    }
};

// Every layout the row loop takes coded strips in: one-row strips many to a task (more
// tasks than are in flight, so tasks are refilled; one-row Deflate strips on one thread
// go straight into the row's slot), strips a task each, the last strip
// short of its rows, 16-bit samples in both byte orders, RGBA split into a 24-bit store,
// separate planes.
const Layout kLayouts[] = {
    {"LZW RGB, 700 one-row strips", 40, 700, 1, 3, 8, 5, 1},
    {"Deflate RGB P2, 300 one-row strips", 50, 300, 1, 3, 8, 8, 2},
    {"Deflate RGB P2, 9 x 10 rows of 3,003 bytes", 1001, 86, 10, 3, 8, 8, 2},
    {"LZW grey P2, 100 x 3 rows", 123, 299, 3, 1, 8, 5, 2},
    {"Deflate grey16 P2 Motorola", 77, 50, 4, 1, 16, 8, 2, false, pimtest::ByteOrder::Motorola},
    {"LZW grey16 P2 Intel", 77, 50, 4, 1, 16, 5, 2},
    {"LZW RGBA P2", 65, 40, 3, 4, 8, 5, 2},
    {"Deflate RGB planes P2", 90, 61, 4, 3, 8, 8, 2, true},
    {"LZW RGB planes, one-row strips", 33, 300, 1, 3, 8, 5, 1, true},
};

TEST_F(LzwThreaded, EveryLayoutAndStoreGetsTheSameBytes) {
    for (const Layout& l : kLayouts) {
        const Bytes file = Build(l);
        const size_t bytes = DibStride(l) * l.height;
        for (Where where : kStores) {
            SCOPED_TRACE(std::string(l.what) + " into " + WhereName(where));
            EXPECT_EQ(Compare(file, where, bytes).result, 1);
        }
    }
    const Layout& l = kLayouts[0];
    EXPECT_EQ(Compare(Build(l), Where::Global, DibStride(l) * l.height, -1, true, true).result, 1) << "pimReadImg";
}

// The pixels themselves: the shared read of the one-row strips against the picture.
TEST_F(LzwThreaded, PixelsAreThePicture) {
    const Layout l = {"", 40, 700, 1, 3, 8, 5, 2};
    const size_t stride = DibStride(l);
    std::vector<Bytes> rows;
    for (uint32_t y = 0; y < l.height; ++y) {
        Bytes row;
        for (uint32_t x = 0; x < l.width; ++x)
            for (uint32_t c : {2u, 1u, 0u}) row.push_back(static_cast<uint8_t>(SampleAt(x, y, c)));
        rows.push_back(row);
    }
    ReadThreads setting(4);
    const ReadSeen s = ReadOnce(Build(l), Where::Pointer, stride * l.height, -1, true);
    EXPECT_EQ(s.result, 1);
    EXPECT_EQ(s.store, ExpectedStore(stride * l.height, rows, stride, 0, false));
}

// An abort at any poll ends both reads at the same row, with the same rows placed. A
// file store reports progress, and so does a memory store of more than 786,432 bytes.
TEST_F(LzwThreaded, AnAbortAtAnyRowEndsAlike) {
    struct Case {
        Layout layout;
        Where where;
    };
    const Case cases[] = {
        {{"one-row strips", 40, 700, 1, 3, 8, 5, 2}, Where::FileKind},
        {{"planes", 90, 61, 4, 3, 8, 8, 2, true}, Where::FileKind},
        {{"a large memory store", 1001, 300, 1, 3, 8, 5, 2}, Where::Global},
    };
    for (const Case& c : cases) {
        const Layout& l = c.layout;
        const Bytes file = Build(l);
        const size_t bytes = DibStride(l) * l.height;
        for (int32_t abortAt : {0, 8, 16, 56, 64, 200, 648, 696}) {
            if (abortAt >= static_cast<int32_t>(l.height)) continue;
            SCOPED_TRACE(testing::Message() << l.what << ", abort at " << abortAt);
            const ReadSeen s = Compare(file, c.where, bytes, abortAt);
            EXPECT_EQ(s.result, 0);
            EXPECT_EQ(s.errorCode, PIM_ERR_ABORT);
        }
    }
}

// Strips that end early, hold invalid data, are empty, claim more bytes than the file
// holds, or lie beyond it: the same rows, error states and results.
TEST_F(LzwThreaded, DamagedStripsFailAlike) {
    const Layout lzw = {"", 40, 120, 2, 3, 8, 5, 2};
    const Layout zip = {"", 40, 120, 1, 3, 8, 8, 2};
    const Layout planes = {"", 40, 40, 2, 3, 8, 5, 2, true};
    struct Damage {
        const char* what;
        std::function<void(std::vector<Bytes>&)> apply;
    };
    const Damage damages[] = {
        {"a strip cut short", [](std::vector<Bytes>& s) { s[7].resize(s[7].size() / 2); }},
        {"a strip of garbage", [](std::vector<Bytes>& s) { s[12] = Bytes(60, 0x99); }},
        {"empty strips", [](std::vector<Bytes>& s) { s[3].clear(), s[40 % s.size()].clear(); }},
        {"the first strip lost", [](std::vector<Bytes>& s) { s[0] = Bytes(5, 0); }},
        {"a strip of another", [](std::vector<Bytes>& s) { s[9] = s[2]; }},
    };
    for (const Layout* l : {&lzw, &zip, &planes}) {
        const size_t bytes = DibStride(*l) * l->height;
        for (const Damage& d : damages) {
            std::vector<Bytes> strips = CodedStrips(*l);
            d.apply(strips);
            const Bytes file = Build(*l, strips);
            for (Where where : {Where::Global, Where::FileKind}) {
                SCOPED_TRACE(testing::Message() << l->compression << (l->planes ? " planes, " : ", ") << d.what << ", "
                                                << WhereName(where));
                Compare(file, where, bytes);
            }
        }
        // The last strip whole, but its byte count running past the end of the file.
        {
            std::vector<Bytes> strips = CodedStrips(*l);
            strips.back().resize(strips.back().size() + 100, 0x33);
            Bytes file = Build(*l, strips);  // the builder puts the strips last
            file.resize(file.size() - 50);
            SCOPED_TRACE("a byte count past the end of the file");
            const ReadSeen s = Compare(file, Where::Global, bytes);
            EXPECT_EQ(s.errorCode, PIM_ERR_SHORTREAD);
        }
        // The file cut inside a strip near its end: the byte counts run past it, the
        // strips after it have no data; an abort before or after the cut as well.
        Bytes cut = Build(*l);
        cut.resize(cut.size() * 2 / 3);
        for (int32_t abortAt : {-1, 8, 32}) {
            SCOPED_TRACE(testing::Message() << l->compression << (l->planes ? " planes" : "") << ", file cut, abort at "
                                            << abortAt);
            const ReadSeen s = Compare(cut, Where::FileKind, bytes, abortAt);
            EXPECT_EQ(s.result, 0);
        }
    }
}

// A strip whose rows exceed what a task may hold keeps the read on the caller's thread;
// a strip of more coded bytes than a task takes is expanded there in its turn while the
// strips around it are shared.
TEST_F(LzwThreaded, LargeStripsStayOnTheCallersThread) {
    const Layout big = {"", 1400, 4000, 1000, 3, 8, 8, 1};  // 4.2 MB a strip
    std::vector<Bytes> strips(4, Deflate(Bytes(1400 * 3 * 1000, 7)));
    const ReadSeen s = Compare(Build(big, strips), Where::Global, DibStride(big) * big.height, -1, false);
    EXPECT_EQ(s.result, 1);

    const Layout l = {"", 40, 60, 1, 3, 8, 8, 1};
    strips = CodedStrips(l);
    strips[30] = Bytes(9u << 20, 0x42);  // not a zlib stream: the strip's rows stay zero
    const ReadSeen t = Compare(Build(l, strips), Where::Global, DibStride(l) * l.height);
    EXPECT_EQ(t.result, 0);
    EXPECT_EQ(t.errorCode, PIM_ERR_SHORTREAD);
}

}  // namespace
