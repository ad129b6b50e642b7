// LZW and Deflate files read as libtiff shows them, and what hostile strips do.
//
// files/ holds small images tiffcp wrote (37 x 23 pixels, 5 rows a strip) from pictures
// whose every sample follows Sample() below, so each file's pixels are known: RGB, grey
// 8 and 16 bits, bilevel, palette and RGBA, LZW and Deflate, Predictor 1 and 2, both
// byte orders, chunky and separate planes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <string>

#include "support/legacy_lzw.h"
#include "tests/readdriver/read_fixture.h"

using namespace readtest;
using pimtest::LegacyLzwAnswers;

namespace {

constexpr uint32_t kW = 37, kH = 23;

// The pictures tiffcp coded: sample c of pixel (x, y).
uint8_t Sample(uint32_t x, uint32_t y, uint32_t c) { return static_cast<uint8_t>((x * 7 + y * 13 + c * 50 + (x * y) % 17) & 255); }

Bytes Slurp(const std::string& name) {
    std::ifstream in(std::string(PIM_LZWREAD_FILES) + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

enum class Kind { Rgb, Grey8, Grey16, Bilevel, Palette8, Rgba };

// Image row y as the DIB holds it (24-bit for RGBA read into a 24-bit store).
Bytes DibRow(Kind k, uint32_t y) {
    Bytes row;
    for (uint32_t x = 0; x < kW; ++x) {
        switch (k) {
        case Kind::Rgb:
        case Kind::Rgba: row.insert(row.end(), {Sample(x, y, 2), Sample(x, y, 1), Sample(x, y, 0)}); break;
        case Kind::Grey8:
        case Kind::Palette8: row.push_back(Sample(x, y, 0)); break;
        case Kind::Grey16: {
            const unsigned v = (Sample(x, y, 0) * 251u + Sample(x, y, 1)) & 0xFFFF;
            row.insert(row.end(), {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});  // most significant first
            break;
        }
        case Kind::Bilevel:
            if (x % 8 == 0) row.push_back(0);
            if (Sample(x, y, 0) & 1) row.back() |= static_cast<uint8_t>(0x80 >> (x % 8));
            break;
        }
    }
    return row;
}
uint32_t DibBits(Kind k) {
    switch (k) {
    case Kind::Rgb: case Kind::Rgba: return 24;
    case Kind::Grey16: return 16;
    case Kind::Bilevel: return 1;
    default: return 8;
    }
}
std::vector<Bytes> DibRows(Kind k) {
    std::vector<Bytes> rows;
    for (uint32_t y = 0; y < kH; ++y) rows.push_back(DibRow(k, y));
    return rows;
}

struct LibtiffFile {
    const char* name;
    Kind kind;
};
const LibtiffFile kFiles[] = {
    {"rgb_lzw_ii.tif", Kind::Rgb},           {"rgb_lzw_mm.tif", Kind::Rgb},
    {"rgb_lzwp2_ii.tif", Kind::Rgb},         {"rgb_lzwp2_mm.tif", Kind::Rgb},
    {"rgb_zip_ii.tif", Kind::Rgb},           {"rgb_zip_mm.tif", Kind::Rgb},
    {"rgb_zipp2_ii.tif", Kind::Rgb},         {"rgb_zipp2_mm.tif", Kind::Rgb},
    {"rgb_lzwp2_ii_planes.tif", Kind::Rgb},  {"rgb_zip_mm_planes.tif", Kind::Rgb},
    {"grey16_lzwp2_ii.tif", Kind::Grey16},   {"grey16_lzwp2_mm.tif", Kind::Grey16},
    {"grey16_zipp2_mm.tif", Kind::Grey16},   {"grey8_lzw_ii.tif", Kind::Grey8},
    {"bilevel_lzw_mm.tif", Kind::Bilevel},   {"palette8_zip_ii.tif", Kind::Palette8},
    {"rgba_lzwp2_ii.tif", Kind::Rgba},
};

class LzwRead : public ReadTest {};

// Every file, into every store kind: the pixels libtiff wrote, the pads as the store kind
// leaves them, nothing outside the store.
TEST_F(LzwRead, LibtiffFilesInEveryStoreKind) {
    for (const LibtiffFile& f : kFiles) {
        const Bytes tiff = Slurp(f.name);
        ASSERT_FALSE(tiff.empty()) << f.name;
        const size_t stride = Stride(DibBits(f.kind), kW);
        for (Where w : {Where::Global, Where::Pointer, Where::Mapping, Where::File, Where::FileKind}) {
            SCOPED_TRACE(std::string(f.name) + " into " + WhereName(w));
            Reset();
            OpenTiff t(tiff);
            ASSERT_EQ(t.headerResult, f.kind == Kind::Rgba ? 3 : 1);
            EXPECT_EQ(t.header.bitCount, static_cast<int16_t>(DibBits(f.kind)));
            HostStore store(w, stride * kH);
            ASSERT_EQ(pimReadDIBImg(t.handle(), store.obj(), 0), 1) << ErrorCode;
            EXPECT_EQ(store.contents(), ExpectedStore(stride * kH, DibRows(f.kind), stride, 0, store.writesWholeSlots()));
            EXPECT_TRUE(store.guardIntact());
        }
    }
}

// The alpha calls: 255 - A beside the colour, and the plane alone.
TEST_F(LzwRead, AlphaOfAnLzwRgbaFile) {
    const Bytes tiff = Slurp("rgba_lzwp2_ii.tif");
    const size_t stride = Stride(24, kW), alphaStride = Stride(8, kW);
    std::vector<Bytes> alphaRows;
    for (uint32_t y = 0; y < kH; ++y) {
        Bytes row(alphaStride, 0);
        for (uint32_t x = 0; x < kW; ++x) row[x] = static_cast<uint8_t>(255 - Sample(x, y, 3));
        for (size_t x = kW; x < alphaStride; ++x) row[x] = static_cast<uint8_t>(~kFill);  // pads complemented too
        alphaRows.push_back(row);
    }
    const Bytes wantAlpha = ExpectedStore(alphaStride * kH, alphaRows, alphaStride, 0, false);
    {
        OpenTiff t(tiff);
        HostStore store(Where::Global, stride * kH), alpha(Where::Pointer, alphaStride * kH);
        ASSERT_EQ(pimReadImageWithAlpha(t.handle(), store.obj(), 0, alpha.obj(), 0), 1);
        EXPECT_EQ(store.contents(), ExpectedStore(stride * kH, DibRows(Kind::Rgba), stride, 0, false));
        EXPECT_EQ(alpha.contents(), wantAlpha);
    }
    OpenTiff t(tiff);
    HostStore alpha(Where::Pointer, alphaStride * kH);
    ASSERT_EQ(pimReadAlpha(t.handle(), alpha.obj(), 0), 1);
    EXPECT_EQ(alpha.contents(), wantAlpha);
}

// Line by line: every row in order, then a jump back into an earlier strip.
TEST_F(LzwRead, LinesOfLzwAndDeflateFiles) {
    for (const char* name : {"rgb_lzwp2_mm.tif", "grey16_zipp2_mm.tif", "bilevel_lzw_mm.tif"}) {
        SCOPED_TRACE(name);
        const Kind kind = name[0] == 'r' ? Kind::Rgb : name[0] == 'g' ? Kind::Grey16 : Kind::Bilevel;
        OpenTiff t(Slurp(name));
        ASSERT_EQ(t.headerResult, 1);
        EXPECT_EQ(pimIsCompress(), 0);
        ASSERT_EQ(pimSkipDIBImgLine(t.handle(), 0), 1);
        const size_t n = DibRow(kind, 0).size();
        for (uint32_t y = 0; y < kH; ++y) {
            Bytes line(n + 8, kFill);
            ASSERT_EQ(pimReadCurDIBImgLine(t.handle(), line.data()), 1) << y;
            EXPECT_EQ(Bytes(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(n)), DibRow(kind, y)) << y;
        }
        ASSERT_EQ(pimSkipDIBImgLine(t.handle(), -16), 1);  // row 7, in the second strip
        Bytes line(n, 0);
        ASSERT_EQ(pimReadCurDIBImgLine(t.handle(), line.data()), 1);
        EXPECT_EQ(line, DibRow(kind, 7));
    }
}

struct Walked {
    std::vector<Bytes> rows;
    size_t rowBytes;
};
int32_t PIMAPI Collect(const uint8_t* row, LONG_PTR user, int32_t, int32_t) {
    auto& w = *reinterpret_cast<Walked*>(user);
    w.rows.emplace_back(row, row + w.rowBytes);
    return 1;
}

// The streaming decoder delivers the rows pimReadDIBImg places.
TEST_F(LzwRead, StreamingDecoderWalksLzwAndDeflate) {
    for (const LibtiffFile& f : kFiles) {
        if (f.kind == Kind::Rgba || std::string(f.name).find("planes") != std::string::npos) continue;
        SCOPED_TRACE(f.name);
        TempTiff file(Slurp(f.name));
        Walked w{{}, DibRow(f.kind, 0).size()};
        EXPECT_EQ(pimDecodeImg(file.handle(), 0, 0, Collect, reinterpret_cast<LONG_PTR>(&w), 0), 1);
        EXPECT_EQ(w.rows, DibRows(f.kind));
    }
}

// ReadLZW=0 gives the old answers exactly; ReadLZW=1 reads.
TEST_F(LzwRead, TheSettingInBothPositions) {
    const Bytes lzw = Slurp("rgb_lzw_ii.tif"), zip = Slurp("rgb_zip_mm.tif"), rgba = Slurp("rgba_lzwp2_ii.tif");
    {
        LegacyLzwAnswers legacy(true);
        TempTiff f(lzw);
        ImageHeader h{};
        ErrorCode = 77;
        LastError = 77;
        EXPECT_EQ(pimReadHeader(f.handle(), &h, 0), 0);
        EXPECT_EQ(ErrorCode, 77);
        EXPECT_EQ(LastError, 77);
        ASSERT_EQ(pimReadHeaderExt(f.handle(), &h, 0, 0), 1);
        HostStore store(Where::Global, Stride(24, kW) * kH);
        EXPECT_EQ(pimReadDIBImgExt(f.handle(), store.obj(), 0, 0, static_cast<uint32_t>(lzw.size())), 0);
        EXPECT_TRUE(store.untouched());
        EXPECT_EQ(pimIsCompress(), 1);

        TempTiff d(zip);
        EXPECT_EQ(pimReadHeader(d.handle(), &h, 0), 0);
        EXPECT_EQ(ErrorCode, PIM_ERR_COMPRESSION);
        EXPECT_EQ(LastError, PIM_LASTERROR_NOTTIFF);

        TempTiff a(rgba);
        ASSERT_EQ(pimReadHeaderExt(a.handle(), &h, 0, 0), 1);
        HostStore plane(Where::Pointer, Stride(8, kW) * kH);
        EXPECT_EQ(pimReadAlpha(a.handle(), plane.obj(), 0), 0);
        EXPECT_EQ(LastError, PIM_LASTERROR_ALPHA_LZW);
    }
    LegacyLzwAnswers reads(false);
    for (const Bytes* file : {&lzw, &zip}) {
        OpenTiff t(*file);
        EXPECT_EQ(t.headerResult, 1);
        HostStore store(Where::Global, Stride(24, kW) * kH);
        EXPECT_EQ(pimReadDIBImg(t.handle(), store.obj(), 0), 1);
    }
}

// ---- hand-made strips ------------------------------------------------------------------

// Packs LZW codes as a decoder reads them: 9 bits after a Clear, one more each time the
// next code to assign reaches 511, 1,023, 2,047 (standard, most significant bit first) or
// 512, 1,024, 2,048 (old style, least significant bit first).
Bytes PackCodes(const std::vector<uint32_t>& codes, bool oldStyle = false) {
    Bytes out;
    uint64_t acc = 0;
    uint32_t bits = 0, width = 9, next = 258;
    bool first = true;
    for (uint32_t code : codes) {
        if (oldStyle) {
            acc |= static_cast<uint64_t>(code) << bits;
            bits += width;
            for (; bits >= 8; bits -= 8, acc >>= 8) out.push_back(static_cast<uint8_t>(acc));
        } else {
            acc = acc << width | code;
            bits += width;
            for (; bits >= 8; bits -= 8) out.push_back(static_cast<uint8_t>(acc >> (bits - 8)));
        }
        if (code == 256) {
            width = 9, next = 258, first = true;
            continue;
        }
        if (!first && ++next == (oldStyle ? 1u << width : (1u << width) - 1) && width < 12) ++width;
        first = false;
    }
    if (bits) out.push_back(static_cast<uint8_t>(oldStyle ? acc : acc << (8 - bits)));
    return out;
}

// Grey 8-bit, 16 x 8, two strips of 4 rows.
Bytes CodedGrey(uint16_t compression, const Bytes& strip0, const Bytes& strip1, uint16_t bits = 8,
                uint16_t predictor = 1) {
    pimtest::TiffBuilder b;
    b.entry(256, pimtest::kShort, {16}).entry(257, pimtest::kShort, {8}).entry(258, pimtest::kShort, {bits})
        .entry(259, pimtest::kShort, {compression}).entry(262, pimtest::kShort, {1}).entry(278, pimtest::kShort, {4})
        .entry(317, pimtest::kShort, {predictor}).strips({strip0, strip1});
    return b.build();
}

std::vector<uint32_t> Literals(const Bytes& bytes, bool clear = true, bool end = true) {
    std::vector<uint32_t> codes;
    if (clear) codes.push_back(256);
    for (uint8_t v : bytes) codes.push_back(v);
    if (end) codes.push_back(257);
    return codes;
}

Bytes Deflated(const Bytes& raw) {
    uLongf n = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(n);
    compress(out.data(), &n, raw.data(), static_cast<uLong>(raw.size()));
    out.resize(n);
    return out;
}

// What the store shows of an 8-bit 16 x 8 read: the image rows top first.
std::vector<Bytes> GreyRows(const HostStore& store) {
    const Bytes all = store.contents();
    std::vector<Bytes> rows;
    for (int r = 7; r >= 0; --r) rows.emplace_back(all.begin() + r * 16, all.begin() + r * 16 + 16);
    return rows;
}

struct StripCase {
    const char* what;
    Bytes file;
    int32_t result, errorCode;
    std::vector<Bytes> rows;  // what the store shows, top first
};

// Strips that run out, hold an invalid code or expand without end: each ends as the
// rows it must deliver, never past them; the old-style stream reads like the standard one.
TEST_F(LzwRead, OddAndHostileStrips) {
    const Bytes top(64, 0x21), bottom(64, 0x42);
    const std::vector<Bytes> whole = {Bytes(16, 0x21), Bytes(16, 0x21), Bytes(16, 0x21), Bytes(16, 0x21),
                                      Bytes(16, 0x42), Bytes(16, 0x42), Bytes(16, 0x42), Bytes(16, 0x42)};
    const Bytes good1 = PackCodes(Literals(bottom));
    std::vector<Bytes> cut = whole;  // 20 bytes of the first strip arrive
    cut[1] = Bytes(4, 0x21);
    cut[1].resize(16, 0);
    cut[2] = cut[3] = Bytes(16, 0);
    // A bomb: 'A', then each code the one being defined (2, 3, 4 ... bytes long).
    std::vector<uint32_t> bomb = {256, 0x41};
    for (uint32_t c = 258; c < 500; ++c) bomb.push_back(c);
    std::vector<uint32_t> invalid = Literals(Bytes(20, 0x21), true, false);
    invalid.push_back(400);  // the table holds codes up to 276
    Bytes cutDeflate = Deflated(Bytes(20, 0x21));
    cutDeflate.resize(cutDeflate.size() - 4);
    const std::vector<Bytes> bombRows = {Bytes(16, 0x41), Bytes(16, 0x41), Bytes(16, 0x41), Bytes(16, 0x41),
                                         Bytes(16, 0x42), Bytes(16, 0x42), Bytes(16, 0x42), Bytes(16, 0x42)};
    std::vector<Bytes> stripLost = whole;
    for (int r = 4; r < 8; ++r) stripLost[r] = Bytes(16, 0);

    const StripCase cases[] = {
        {"standard stream", CodedGrey(5, PackCodes(Literals(top)), good1), 1, 0, whole},
        {"old-style stream", CodedGrey(5, PackCodes(Literals(top), true), PackCodes(Literals(bottom), true)), 1, 0, whole},
        {"no Clear first, no EndOfInformation", CodedGrey(5, PackCodes(Literals(top, false, false)), good1), 1, 0, whole},
        {"stream runs out", CodedGrey(5, PackCodes(Literals(Bytes(20, 0x21), true, false)), good1), 0, 1, cut},
        {"EndOfInformation early", CodedGrey(5, PackCodes(Literals(Bytes(20, 0x21))), good1), 0, 1, cut},
        {"invalid code", CodedGrey(5, PackCodes(invalid), good1), 0, 1, cut},
        {"LZW bomb", CodedGrey(5, PackCodes(bomb), good1), 1, 0, bombRows},
        {"Deflate bomb", CodedGrey(8, Deflated(Bytes(1 << 20, 0x41)), Deflated(bottom)), 1, 0, bombRows},
        {"Deflate cut", CodedGrey(32946, cutDeflate, Deflated(bottom)), 0, 1, cut},
        {"Deflate garbage", CodedGrey(8, Deflated(top), Bytes(40, 0x99)), 0, 1, stripLost},
    };
    for (const StripCase& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        OpenTiff t(c.file);
        ASSERT_EQ(t.headerResult, 1);
        HostStore store(Where::Pointer, 16 * 8);
        EXPECT_EQ(pimReadDIBImg(t.handle(), store.obj(), 0), c.result);
        EXPECT_EQ(ErrorCode, c.errorCode);
        EXPECT_TRUE(store.guardIntact());
        // A cut Deflate stream keeps what zlib could still give (how much: zlib's affair).
        if (c.what != std::string("Deflate cut")) {
            EXPECT_EQ(GreyRows(store), c.rows);
        }
    }
}

// A file cut inside its last strip: every row is visited, the result is a short read.
TEST_F(LzwRead, FileEndsInsideItsLastStrip) {
    Bytes tiff = CodedGrey(5, PackCodes(Literals(Bytes(64, 1))), PackCodes(Literals(Bytes(64, 2))));
    tiff.resize(tiff.size() - 30);
    OpenTiff t(tiff);
    ASSERT_EQ(t.headerResult, 1);
    HostStore store(Where::Global, 16 * 8);
    EXPECT_EQ(pimReadDIBImg(t.handle(), store.obj(), 0), 0);
    EXPECT_EQ(ErrorCode, PIM_ERR_SHORTREAD);
    EXPECT_EQ(GreyRows(store)[0], Bytes(16, 1));
}

// Horizontal differencing is read for 8- and 16-bit samples only, as libtiff reads it.
TEST_F(LzwRead, PredictorOfOtherSampleSizesIsRefused) {
    for (uint16_t bits : {4, 1}) {
        OpenTiff t(CodedGrey(5, PackCodes(Literals(Bytes(32, 0))), PackCodes(Literals(Bytes(32, 0))), bits, 2));
        EXPECT_EQ(t.headerResult, 0) << bits;
        EXPECT_EQ(ErrorCode, PIM_ERR_COMPRESSION);
        EXPECT_EQ(LastError, PIM_LASTERROR_NOTTIFF);
    }
    OpenTiff t(CodedGrey(1, Bytes(64, 3), Bytes(64, 4), 8, 2));  // uncompressed: the Predictor plays no part
    EXPECT_EQ(t.headerResult, 1);
}

}  // namespace
