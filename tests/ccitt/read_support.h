// Shared pieces of the CCITT read suites: bilevel images coded into Group 4 strips by
// the CCITT library itself, files of them with the strip arrays patched as hostile or
// damaged files have them, and one read through the exported calls into a host store of
// any kind, with everything a host sees of it (result, error states, the store's bytes,
// the progress callback's calls).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "codecs/ccitt_contract.h"
#include "frame/startup.h"
#include "readdriver/read_fixture.h"

namespace ccittread {

using pimtest::Bytes;
using pimtest::ByteOrder;
using pimtest::TiffBuilder;
using readtest::HostStore;
using readtest::ProgressCall;
using readtest::ReadSeen;
using readtest::Where;

// An image of 1-bit rows, (width + 7) / 8 bytes each, 1 meaning black.
struct Bilevel {
    uint32_t width = 0, height = 0;
    Bytes rows;
    uint32_t rowBytes() const { return (width + 7) / 8; }
    const uint8_t* row(uint32_t r) const { return rows.data() + size_t(r) * rowBytes(); }
};

// Runs of random lengths, so every row differs; rows from `noiseFrom` on are runs of one
// to three pixels, which code to more bytes than they hold.
inline Bilevel MakeImage(uint32_t width, uint32_t height, uint32_t seed, uint32_t noiseFrom = UINT32_MAX) {
    std::mt19937 rng(seed);
    Bilevel img;
    img.width = width;
    img.height = height;
    img.rows.assign(size_t(img.rowBytes()) * height, 0);
    for (uint32_t r = 0; r < height; ++r) {
        uint8_t* row = img.rows.data() + size_t(r) * img.rowBytes();
        bool black = false;
        for (uint32_t x = 0; x < width;) {
            uint32_t run = r >= noiseFrom ? 1 + rng() % 3 : 1 + rng() % 90;
            for (; run > 0 && x < width; --run, ++x)
                if (black) row[x / 8] |= uint8_t(0x80 >> (x % 8));
            black = !black;
        }
    }
    return img;
}

// How strips are coded: the file's Compression, T4Options and FillOrder, and what the
// library's coder is asked for (always the first bit in the most significant bit; the
// bytes of FillOrder 2 are reversed after).
struct Coding {
    const char* what;
    uint16_t compression;  // 2 modified Huffman, 3 Group 3, 4 Group 4
    uint32_t t4Options;
    uint16_t fillOrder;  // 0: no FillOrder entry
    uint16_t mode;       // the coder's: 1 one-dimensional, 2 two-dimensional
    uint16_t flags;
};
inline constexpr Coding kGroup4{"Group 4", 4, 0, 0, 2, kCcittT6 | kCcittMsbFirst | kCcittZeroIsWhite};
inline constexpr Coding kCodings[] = {
    {"modified Huffman", 2, 0, 0, 1, kCcittMsbFirst | kCcittZeroIsWhite},
    {"Group 3 1-D, fill bits", 3, 4, 1, 1, kCcittEol | kCcittMsbFirst | kCcittZeroIsWhite},
    {"Group 3 2-D, FillOrder 2", 3, 1, 2, 2, kCcittEol | kCcittNoFill | kCcittMsbFirst | kCcittZeroIsWhite},
    kGroup4,
};

inline uint8_t Reversed(uint8_t b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i) r = uint8_t(r << 1 | ((b >> i) & 1));
    return r;
}

// Rows [first, first + count) as one strip, coded by the library the module binds.
inline Bytes Encode(const Bilevel& img, uint32_t first, uint32_t count, const Coding& coding = kGroup4) {
    const CodecEntryPoints& c = CodecEntryTable;
    CcittParams p;
    std::memset(&p, 0, sizeof p);
    c.ccittInitTable(&p);
    p.mode = coding.mode;
    p.flags = coding.flags;
    p.width = uint16_t(img.width);
    p.rowBytes = uint16_t(img.rowBytes());
    p.rows = uint16_t(count);
    c.ccittCompressBuffer(&p);
    std::vector<uint8_t> work(p.workBytes);
    p.work = work.data();
    Bytes window(64000), out;
    p.codedData = window.data();
    p.codedBytes = uint16_t(window.size());
    EXPECT_EQ(c.ccittCompressOpen(&p), 0);
    p.rowData = const_cast<uint8_t*>(img.row(first));
    p.rows = uint16_t(count);
    auto take = [&] {
        out.insert(out.end(), window.begin(), window.begin() + p.codedBytes);
        p.codedData = window.data();
        p.codedBytes = uint16_t(window.size());
    };
    for (;;) {
        const uint16_t r = c.ccittCompressData(&p);
        if (r == kCcittOutputFull) {
            take();
            continue;
        }
        if (r == kCcittRowsCoded) take();
        EXPECT_TRUE(r == kCcittRowsCoded || r == kCcittRowsTaken) << r;
        break;
    }
    c.ccittCompressClose(&p);
    out.insert(out.end(), window.begin(), window.begin() + p.codedBytes);
    if (coding.fillOrder == 2)
        for (uint8_t& b : out) b = Reversed(b);
    return out;
}

// How a file lays out its strips.
struct Layout {
    uint32_t rowsPerStrip = 10;
    uint16_t photometric = 0;  // WhiteIsZero, as most fax files
    ByteOrder order = ByteOrder::Intel;
    uint16_t arrayType = pimtest::kLong;  // of StripOffsets and StripByteCounts
    // The builder puts each strip at an even offset. Every strip padded (with zero bytes
    // after its end code) to an even length lies where the one before it ends, as
    // writers lay strips out; to an odd length, a byte of nothing follows each.
    enum Spacing { kAsCoded, kFollowing, kApart } spacing = kAsCoded;
    Coding coding = kGroup4;
};

// A file of the image in the layout's coding (Group 4 unless it says), one strip per
// layout.rowsPerStrip rows.
inline Bytes CcittFile(const Bilevel& img, const Layout& l = {}) {
    using namespace pimtest;
    std::vector<Bytes> strips;
    for (uint32_t first = 0; first < img.height; first += l.rowsPerStrip)
    {
        strips.push_back(Encode(img, first, std::min(l.rowsPerStrip, img.height - first), l.coding));
        if ((l.spacing == Layout::kFollowing && strips.back().size() % 2) ||
            (l.spacing == Layout::kApart && strips.back().size() % 2 == 0))
            strips.back().push_back(0);
    }
    TiffBuilder b(l.order);
    b.entry(256, kShort, {img.width}).entry(257, kShort, {img.height}).entry(258, kShort, {1});
    b.entry(259, kShort, {l.coding.compression}).entry(262, kShort, {l.photometric});
    if (l.coding.fillOrder) b.entry(266, kShort, {l.coding.fillOrder});
    b.entry(278, kLong, {l.rowsPerStrip});
    if (l.coding.compression == 3) b.entry(292, kLong, {l.coding.t4Options});
    b.stripType(l.arrayType).strips(strips);
    return b.build();
}

// The first directory's entry for `tag`: its place in the file, or 0 when there is none.
inline size_t FindEntry(const Bytes& file, ByteOrder order, uint16_t tag) {
    auto get16 = [&](size_t at) {
        return order == ByteOrder::Intel ? uint16_t(file[at] | file[at + 1] << 8) : uint16_t(file[at] << 8 | file[at + 1]);
    };
    const size_t dir = order == ByteOrder::Intel ? size_t(file[4] | file[5] << 8 | file[6] << 16 | size_t(file[7]) << 24)
                                                 : size_t(size_t(file[4]) << 24 | file[5] << 16 | file[6] << 8 | file[7]);
    const uint16_t entries = get16(dir);
    for (uint16_t i = 0; i < entries; ++i)
        if (get16(dir + 2 + 12 * i) == tag) return dir + 2 + 12 * i;
    return 0;
}

inline uint32_t Get32(const Bytes& file, size_t at, ByteOrder order) {
    return order == ByteOrder::Intel ? uint32_t(file[at] | file[at + 1] << 8 | file[at + 2] << 16 | uint32_t(file[at + 3]) << 24)
                                     : uint32_t(uint32_t(file[at]) << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3]);
}

// Entry n of the strip array `tag` (273 offsets, 279 byte counts) of a file of more than
// two strips, as a LONG or SHORT array out of line.
inline uint32_t StripEntry(const Bytes& file, const Layout& l, uint16_t tag, uint32_t n) {
    const size_t e = FindEntry(file, l.order, tag);
    const uint32_t at = Get32(file, e + 8, l.order);
    if (l.arrayType == pimtest::kShort)
        return l.order == ByteOrder::Intel ? uint32_t(file[at + 2 * n] | file[at + 2 * n + 1] << 8)
                                           : uint32_t(file[at + 2 * n] << 8 | file[at + 2 * n + 1]);
    return Get32(file, at + 4 * n, l.order);
}
inline void SetStripEntry(Bytes& file, const Layout& l, uint16_t tag, uint32_t n, uint32_t value) {
    const size_t e = FindEntry(file, l.order, tag);
    const uint32_t at = Get32(file, e + 8, l.order);
    if (l.arrayType == pimtest::kShort)
        pimtest::Put16(file, at + 2 * n, uint16_t(value), l.order);
    else
        pimtest::Put32(file, at + 4 * n, value, l.order);
}

// The file without StripByteCounts: its entry becomes one of a tag the module ignores.
inline void DropByteCounts(Bytes& file, ByteOrder order) {
    pimtest::Put16(file, FindEntry(file, order, 279), 65000, order);
}

// Where a read takes its file from: a TIFF of its own, or one lying `base` bytes into a
// larger file (with as many bytes of other data after it), read through the Ext calls.
struct ReadOptions {
    Where where = Where::Global;
    uint32_t base = 0;          // 0: a file of its own
    int32_t abortAt = -1;       // the progress position at which the host says stop
    bool progress = false;      // install the recording callback
};

// Reads the image of `tiff` whole (header call, then the image call) into a fresh store
// of `storeBytes` bytes.
inline ReadSeen ReadImage(const Bytes& tiff, size_t storeBytes, const ReadOptions& o = {}) {
    Bytes file = tiff;
    if (o.base) {
        file.assign(o.base, 0x3C);
        file.insert(file.end(), tiff.begin(), tiff.end());
        file.insert(file.end(), o.base, 0x3C);
    }
    pimtest::TempTiff t(file);
    ImageHeader header{};
    const int32_t headerResult = o.base ? pimReadHeaderExt(t.handle(), &header, 0, o.base) : pimReadHeader(t.handle(), &header, 0);
    EXPECT_EQ(headerResult, 1);
    HostStore store(o.where, storeBytes);
    readtest::g_calls.clear();
    readtest::g_abortAt = o.abortAt;
    if (o.progress) pimSetWaitingCallback(readtest::Record);
    ErrorCode = 0;
    LastError = 0;
    ReadSeen out;
    out.result = o.base ? pimReadDIBImgExt(t.handle(), store.obj(), 0, o.base, uint32_t(tiff.size()))
                        : pimReadDIBImg(t.handle(), store.obj(), 0);
    pimSetWaitingCallback(nullptr);
    out.errorCode = ErrorCode;
    out.lastError = LastError;
    out.store = store.contents();
    out.progress = readtest::g_calls;
    return out;
}

// The DIB slots a read leaves when the strips `placed` (their rows in order) filled the
// slots from the top: each row complemented for WhiteIsZero (the DIB keeps 0 as black),
// its pad zero; slots no strip reached as the host left them.
inline Bytes ExpectedStore(const Bilevel& img, uint32_t rowsPerStrip, const std::vector<uint32_t>& placed,
                           uint16_t photometric = 0) {
    const size_t stride = readtest::Stride(1, img.width);
    Bytes out(stride * img.height, readtest::kFill);
    uint32_t slot = img.height;  // the top row's slot is the last
    for (uint32_t s : placed)
        for (uint32_t r = s * rowsPerStrip; r < std::min(img.height, (s + 1) * rowsPerStrip) && slot > 0; ++r) {
            uint8_t* at = out.data() + size_t(--slot) * stride;
            std::fill(at, at + stride, 0);
            for (uint32_t i = 0; i < img.rowBytes(); ++i) at[i] = photometric == 0 ? uint8_t(~img.row(r)[i]) : img.row(r)[i];
        }
    return out;
}

// The suites' fixture: the codec library bound, the module's state as at load time.
class CcittReadFixture : public readtest::ReadTest {
protected:
    void SetUp() override {
        readtest::ReadTest::SetUp();
        ASSERT_EQ(LoadCodecLibraries(), 1);
    }
};

}  // namespace ccittread

namespace ccittread {

// A file of a strip-array case and what reading it must give.
struct StripCase {
    const char* what;
    Layout layout;
    Bytes tiff;
    uint32_t base = 0;              // 0: a file of its own
    int32_t result = 1;
    int32_t errorCode = 0;
    std::vector<uint32_t> placed;   // strips whose rows fill the slots from the top
    bool partial = false;           // a further strip's rows may follow, decoded in part
};

// The image of the strip cases: 5 strips of 10 rows, the last coded from noise, so it
// is the largest.
inline Bilevel StripCaseImage() { return MakeImage(96, 50, 21, 40); }

// Files whose strip arrays say what damaged and hostile files say: empty strips, strips
// past the end of the file, counts running past it or past an embedded TIFF's end, no
// byte counts at all, arrays of SHORTs, in both byte orders.
inline std::vector<StripCase> StripCases(const Bilevel& img) {
    std::vector<StripCase> cases;
    const std::vector<uint32_t> all = {0, 1, 2, 3, 4};
    auto add = [&](const char* what, Layout l, auto mutate, int32_t result, int32_t errorCode,
                   std::vector<uint32_t> placed, uint32_t base = 0, bool partial = false) {
        StripCase c{what, l, CcittFile(img, l), base, result, errorCode, std::move(placed), partial};
        mutate(c.tiff, l);
        cases.push_back(std::move(c));
    };
    auto none = [](Bytes&, const Layout&) {};
    // Strips that follow each other in the file (read together), and strips as they come.
    Layout following;
    following.spacing = Layout::kFollowing;
    Layout motorolaShorts;
    motorolaShorts.order = ByteOrder::Motorola;
    motorolaShorts.arrayType = pimtest::kShort;
    Layout twoStrips;
    twoStrips.rowsPerStrip = 25;
    twoStrips.arrayType = pimtest::kShort;
    add("every strip whole", following, none, 1, 0, all);
    add("every strip whole, as the strips come", Layout{}, none, 1, 0, all);
    add("Motorola order, SHORT arrays", motorolaShorts, none, 1, 0, all);
    add("two strips, SHORT entries in the directory", twoStrips, none, 1, 0, {0, 1});
    add("an empty strip holds no rows", following, [](Bytes& f, const Layout& l) { SetStripEntry(f, l, 279, 1, 0); },
        1, 0, {0, 2, 3, 4});
    add("a strip past the end of the file", motorolaShorts,
        [](Bytes& f, const Layout& l) { SetStripEntry(f, l, 273, 2, uint32_t(f.size() + 64)); }, 0, 1, {0, 1, 3, 4});
    add("a count running past the end of the file", following,
        [](Bytes& f, const Layout& l) { SetStripEntry(f, l, 279, 3, 0x7FFFFFF0); }, 0, 1, all);
    add("the last strip cut by the end of the file", following,
        [](Bytes& f, const Layout& l) { f.resize(f.size() - StripEntry(f, l, 279, 4) / 2); }, 0, 1, {0, 1, 2, 3}, 0,
        true);
    add("no StripByteCounts: strips run to the end of the file", following,
        [](Bytes& f, const Layout& l) { DropByteCounts(f, l.order); }, 1, 0, all);
    add("embedded", following, none, 1, 0, all, 1000);
    add("embedded, no StripByteCounts: strips run to the TIFF's end", motorolaShorts,
        [](Bytes& f, const Layout& l) { DropByteCounts(f, l.order); }, 1, 0, all, 1000);
    add("embedded, a count running past the TIFF's end", following,
        [](Bytes& f, const Layout& l) { SetStripEntry(f, l, 279, 2, uint32_t(f.size())); }, 0, 1, all, 1000);
    add("embedded, a strip past the TIFF's end", following,
        [](Bytes& f, const Layout& l) { SetStripEntry(f, l, 273, 1, uint32_t(f.size() + 10)); }, 0, 1, {0, 2, 3, 4},
        1000);
    return cases;
}

// Runs `check(c, o)` for each strip case, read into a global and into a file-kind store:
// `o` says the store and the case's embedding.
template <class Check>
void ForEachStripCaseRead(const Bilevel& img, const Check& check) {
    for (const StripCase& c : StripCases(img))
        for (Where where : {Where::Global, Where::FileKind}) {
            SCOPED_TRACE(testing::Message() << c.what << ", " << readtest::WhereName(where));
            ReadOptions o;
            o.where = where;
            o.base = c.base;
            check(c, o);
        }
}

// The store a case must leave; for a partial case only the slots of `placed` count.
inline ::testing::AssertionResult StoreMatches(const Bilevel& img, const StripCase& c, const Bytes& store) {
    const Bytes want = ExpectedStore(img, c.layout.rowsPerStrip, c.placed, c.layout.photometric);
    if (store.size() != want.size()) return ::testing::AssertionFailure() << "store of " << store.size() << " bytes";
    const size_t stride = readtest::Stride(1, img.width);
    const size_t from = c.partial ? want.size() - c.placed.size() * c.layout.rowsPerStrip * stride : 0;
    for (size_t i = from; i < want.size(); ++i)
        if (store[i] != want[i])
            return ::testing::AssertionFailure() << "slot " << i / stride << " byte " << i % stride << ": "
                                                 << int(store[i]) << ", want " << int(want[i]);
    return ::testing::AssertionSuccess();
}

}  // namespace ccittread
