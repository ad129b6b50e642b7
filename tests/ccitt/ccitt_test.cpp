// The CCITT codec library through its nine entry points: exact code bits, round
// trips over every coding, bit order and polarity, the streaming contract and
// damaged input.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "ccitt/ccitt_driver.h"

using namespace ccitt_test;

namespace {

Image FromStrings(const std::vector<const char *> &rows) {
  const uint32_t width = uint32_t(std::strlen(rows.front()));
  Image im = Blank(width, uint32_t(rows.size()));
  uint32_t y = 0;
  for (const char *r : rows) {
    for (uint32_t x = 0; x < width; ++x)
      if (r[x] == '1') im.Set(x, y);
    ++y;
  }
  return im;
}

// Pixels equal, pad bits ignored.
::testing::AssertionResult SamePixels(const Image &want, const Bytes &got, uint32_t rows) {
  if (got.size() != size_t(want.rowBytes) * rows)
    return ::testing::AssertionFailure() << "got " << got.size() << " bytes, want "
                                         << size_t(want.rowBytes) * rows;
  Image g = want;
  g.bits = got;
  for (uint32_t y = 0; y < rows; ++y)
    for (uint32_t x = 0; x < want.width; ++x)
      if (g.Black(x, y) != want.Black(x, y))
        return ::testing::AssertionFailure() << "pixel " << x << "," << y << " differs";
  return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------------
// Exact code bits. Each case: a coding, its rows, the bits our coder writes for them
// (the decoder must also read them back), from the T.4 / T.6 code tables.
struct BitsCase {
  const char *name;
  Kind kind;
  std::vector<const char *> rows;
  const char *bits;
};

const BitsCase kBitsCases[] = {
    // MH: white 8 = 10011, padded to the byte.
    {"mh_white8", Kind::kMH, {"00000000"}, "10011 000"},
    // MH: white 0, black 4, white 4; every row starts on a byte boundary.
    {"mh_w0_b4_w4", Kind::kMH, {"11110000", "00000001"},
     "00110101 011 1011 0  1111 010 0"},
    // MH: black 100 = make-up 64 + terminating 36 after white 0.
    {"mh_black100", Kind::kMH, {""}, ""},  // rows and bits filled in below
    // T.4 1-D without fill: EOL before each row, RTC (6 EOL) at the end.
    {"g3_rows", Kind::kG3, {"00000000", "00011000"},
     "000000000001 10011  000000000001 1000 11 1000"
     " 000000000001 000000000001 000000000001 000000000001 000000000001 000000000001"},
    // T.4 1-D with fill bits: every row's EOL ends on a byte boundary.
    {"g3_fill", Kind::kG3Fill, {"00000000", "00000000"},
     "0000 000000000001 10011 0000000 000000000001 10011"
     " 000000000001 000000000001 000000000001 000000000001 000000000001 000000000001"},
    // T.6: horizontal (white 2, black 4), V0; the same row again: V0 V0 V0; VR1 V0 V0;
    // a white row: pass, V0; EOFB.
    {"g4_modes", Kind::kG4, {"00111100", "00111100", "00011100", "00000000"},
     "001 0111 011 1  111  011 1 1  0001 1  000000000001 000000000001"},
    // T.4 2-D: tag 1 and a 1-D row, then tag 0 and a 2-D row (V0 V0 V0); RTC with tag 1.
    {"g3_2d", Kind::kG3TwoD, {"00111100", "00111100"},
     "000000000001 1 0111 011 0111  000000000001 0 111"
     " 0000000000011 0000000000011 0000000000011 0000000000011 0000000000011 0000000000011"},
};

// Black 100 in MH: white 0 (00110101), make-up 64 (0000001111), terminating 36
// (000011010100), 30 bits padded to 32.
std::string Black100() { return "00110101 0000001111 000011010100 00"; }

TEST(CcittBits, CodeWordsBothWaysBothBitOrders) {
  for (const BitsCase &c : kBitsCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> rowStrings(c.rows.begin(), c.rows.end());
    if (std::string(c.name) == "mh_black100") rowStrings = {std::string(100, '1')};
    const uint32_t width = uint32_t(rowStrings[0].size());
    Image im = Blank(width, uint32_t(rowStrings.size()));
    for (uint32_t y = 0; y < im.height; ++y)
      for (uint32_t x = 0; x < width; ++x)
        if (rowStrings[y][x] == '1') im.Set(x, y);
    const std::string bits = std::string(c.name) == "mh_black100" ? Black100() : c.bits;
    for (bool msb : {true, false}) {
      const Bytes want = FromBits(bits, !msb);
      EXPECT_EQ(Encode(c.kind, msb, true, im), want) << (msb ? "msb" : "lsb");
      const Decoded d = Decode(c.kind, msb, true, im, want);
      EXPECT_TRUE(SamePixels(im, d.rows, im.height)) << (msb ? "msb" : "lsb");
    }
  }
}

// Runs past 2560 take make-up codes of 2560 first: white 2700 = 2560 + 128 + 12.
TEST(CcittBits, LongRunsUseRepeatedMakeUp) {
  const Image white = Blank(2700, 1);
  EXPECT_EQ(Encode(Kind::kMH, true, true, white), FromBits("000000011111 10010 001000"));
  Image black = Blank(5300, 1);  // white 0, black 2560 + 2560 + 128 + 52 (padded)
  for (uint32_t x = 0; x < 5300; ++x) black.Set(x, 0);
  const Bytes coded = Encode(Kind::kMH, true, true, black);
  EXPECT_EQ(coded, FromBits("00110101 000000011111 000000011111 000011001000 000000100100"));
  EXPECT_TRUE(SamePixels(black, Decode(Kind::kMH, true, true, black, coded).rows, 1));
}

// The decoder also reads the modes our coder picks rarely or never for these rows.
TEST(CcittBits, DecodesEveryVerticalMode) {
  const Image im = FromStrings({"00000000111100000000", "00000000001110000000",
                                "00000000011000000000", "00000000000011111111"});
  const std::string bits =
      "001 10011 011 1"     // H white 8 black 4, V0
      " 000011 011 1"       // VR2 (a1 10), VR1 (13), V0
      " 010 000010 1"       // VL1 (9), VL2 (11), V0
      " 0000011 1"          // VR3 (12), V0
      " 000000000001 000000000001";
  for (bool msb : {true, false}) {
    const Decoded d = Decode(Kind::kG4, msb, true, im, FromBits(bits, !msb));
    EXPECT_TRUE(SamePixels(im, d.rows, im.height));
  }
  // VL3: reference black 8..12, row black 5..12.
  const Image im2 = FromStrings({"00000000111100000000", "00000111111100000000"});
  const Decoded d2 = Decode(Kind::kG4, true, true, im2,
                            FromBits("001 10011 011 1  0000010 1 1  000000000001 000000000001"));
  EXPECT_TRUE(SamePixels(im2, d2.rows, 2));
}

// Rows that repeat the row above are V0 codes alone, read as runs of 1 bits: a run
// ends with its row (the next row's V0 codes follow in the same bits) and goes on
// across input pieces. Row 0: H(1, 2) H(1, 2) VL1 V0; rows 1 to 3 six V0 each.
TEST(CcittBits, RunsOfV0AcrossRowsAndPieces) {
  const Image im = FromStrings({"0110110000000001", "0110110000000001", "0110110000000001",
                                "0110110000000001", "0000000000000001"});
  const std::string bits =
      "001 000111 11  001 000111 11  010 1   111111 111111 111111"
      "  0001 0001 1 1"  // row 4: passes over two black runs, V0 V0
      "  000000000001 000000000001";
  for (bool msb : {true, false})
    for (uint32_t piece : {1u, 2u, 65535u}) {
      SCOPED_TRACE(::testing::Message() << "piece " << piece << " msb " << msb);
      const Decoded d = Decode(Kind::kG4, msb, true, im, FromBits(bits, !msb), {piece});
      ASSERT_EQ(d.count, im.height);
      EXPECT_TRUE(SamePixels(im, d.rows, im.height));
    }
}

// ---------------------------------------------------------------------------------
// Round trips: every coding x bit order x polarity, structured and noisy images.
class CcittRoundTrip : public ::testing::TestWithParam<std::tuple<Kind, bool, bool>> {};

TEST_P(CcittRoundTrip, AllWidths) {
  const auto [kind, msb, zeroIsWhite] = GetParam();
  for (uint32_t width : {1u, 7u, 8u, 1728u, 2480u, 10001u, 65535u}) {
    const uint32_t height = width >= 10000 ? 6 : 24;
    const Image images[] = {TextPage(width, height * 4, width), NoisePage(width, height, 0.3, width),
                            DitheredPage(width, height)};
    for (const Image &im : images) {
      SCOPED_TRACE(::testing::Message() << "width " << width << " height " << im.height);
      const Bytes coded = Encode(kind, msb, zeroIsWhite, im);
      ASSERT_FALSE(coded.empty());
      const Decoded d = Decode(kind, msb, zeroIsWhite, im, coded);
      ASSERT_EQ(d.count, im.height);
      EXPECT_TRUE(SamePixels(im, d.rows, im.height));
      EXPECT_EQ(d.results.back(), 1);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Codings, CcittRoundTrip,
    ::testing::Combine(::testing::Values(Kind::kMH, Kind::kG3, Kind::kG3Fill, Kind::kG3TwoD,
                                         Kind::kG3TwoDFill, Kind::kG4),
                       ::testing::Bool(), ::testing::Bool()));

// Polarity: with 0x8000 clear a 1 bit is white in both directions, pad bits included.
TEST(CcittRows, PolarityAndPadBits) {
  const Image im = FromStrings({"1100000001"});  // 10 pixels, 6 pad bits
  const Bytes coded = Encode(Kind::kG4, true, true, im);
  const Decoded plain = Decode(FlagsFor(Kind::kG4, true, true), 2, 10, 4, coded, 1);
  ASSERT_EQ(plain.count, 1u);
  EXPECT_EQ(plain.rows, (Bytes{0xC0, 0x40, 0x00, 0x00}));  // pad bits and bytes white (0)
  const Decoded inv = Decode(FlagsFor(Kind::kG4, true, false), 2, 10, 4, coded, 1);
  EXPECT_EQ(inv.rows, (Bytes{0x3F, 0xBF, 0xFF, 0xFF}));  // white is 1
  // Coding inverted rows with 0x8000 clear gives the same data.
  EXPECT_EQ(Encode(FlagsFor(Kind::kG4, true, false), 2, 10, 2, Inverted(im.bits), 1), coded);
}

// ---------------------------------------------------------------------------------
// Streaming.
TEST(CcittStreaming, PiecesOfOneByteAndOfMaximumSize) {
  const Image im = DitheredPage(1728, 700);  // ~ several 65535-byte pieces when coded 1-D
  for (Kind k : {Kind::kMH, Kind::kG3, Kind::kG3TwoDFill, Kind::kG4}) {
    for (bool msb : {true, false}) {
      const Bytes coded = Encode(k, msb, true, im);
      for (uint32_t piece : {1u, 3u, 65535u}) {
        SCOPED_TRACE(::testing::Message() << int(k) << " piece " << piece << " msb " << msb);
        const Decoded d = Decode(k, msb, true, im, coded, {piece});
        ASSERT_EQ(d.count, im.height);
        EXPECT_TRUE(SamePixels(im, d.rows, im.height));
        if (coded.size() > piece) {
          EXPECT_GE(std::count(d.results.begin(), d.results.end(), 2), 1);
        }
        // Windows of 303 rows: full twice, then the strip ends.
        EXPECT_EQ(std::count(d.results.begin(), d.results.end(), 3), 2);
      }
    }
  }
}

TEST(CcittStreaming, WindowOfOneRow) {
  const Image im = TextPage(2480, 120);
  for (Kind k : {Kind::kG3, Kind::kG4}) {
    const Bytes coded = Encode(k, true, true, im);
    const Decoded d = Decode(k, true, true, im, coded, {65535, 1});
    ASSERT_EQ(d.count, im.height);
    EXPECT_TRUE(SamePixels(im, d.rows, im.height));
    EXPECT_EQ(std::count(d.results.begin(), d.results.end(), 3), int(im.height) - 1);
    EXPECT_EQ(d.results.back(), 1);
  }
}

// A strip that ends without RTC / EOFB, and a Buffer row count larger than the strip
// (the last strip of an image): the rows arrive through Close.
TEST(CcittStreaming, StripWithoutEndCode) {
  const Image im = NoisePage(300, 40, 0.2);
  for (Kind k : {Kind::kG3, Kind::kG3TwoD, Kind::kG4, Kind::kMH}) {
    SCOPED_TRACE(int(k));
    Bytes coded = Encode(k, true, true, im);
    // Cut the last 24 (EOFB) or 72 (RTC) bits: what stays of them is fewer zeros than
    // an EOL has (or, for 2-D RTC, one EOL and its tag).
    const size_t tail = k == Kind::kG4 ? 3 : k == Kind::kMH ? 0 : 9;
    coded.resize(coded.size() - tail);
    for (uint32_t stripRows : {40u, 64u, 0u}) {
      const Decoded d = Decode(k, true, true, im, coded, {65535, 0, stripRows});
      ASSERT_EQ(d.count, im.height) << stripRows;
      EXPECT_TRUE(SamePixels(im, d.rows, im.height));
      EXPECT_EQ(d.results.back(), stripRows == 40 ? 1 : 2);
    }
  }
}

// A strip cut inside a row: the rows before it and the part row (rest white).
TEST(CcittStreaming, StripCutInsideARow) {
  const Image im = FromStrings({"0000111100001111", "0000111100001111"});
  // MH row 1 complete; row 2 only white 4 black 4.
  const Bytes coded = FromBits("1011 011 1011 011 00  1011 011");
  const Decoded d = Decode(Kind::kMH, true, true, im, coded);
  ASSERT_EQ(d.count, 2u);
  EXPECT_EQ(d.rows, (Bytes{0x0F, 0x0F, 0x0F, 0x00}));
}

// A strip whose data ends inside a code word, on a byte boundary: the code is finished
// with zero bits, as libtiff reads a strip's end, and the row it ends is whole. Data
// that ends on a code word's boundary gets no padding (no extra row after a last EOL).
TEST(CcittStreaming, CodeCutByTheDataEndIsFinishedWithZeros) {
  struct {
    const char *name;
    Kind kind;
    std::vector<const char *> rows;
    const char *bits;  // a multiple of 8 bits: the cut lies at the data's end
  } cases[] = {
      // White 2, black 5, white 17, then "01" of black 1 (010).
      {"mh_black1", Kind::kMH, {"0011111000000000000000001"}, "0111 0011 101011 01"},
      // ... white 6, then "000001" of black 13 (00000100).
      {"mh_black13", Kind::kMH, {"000000000011110000000110000001111111111111"},
       "00111 011 1111 11 1110 000001"},
      // Fill bits, EOL, tag 1, then "0000001" of white 29 (00000010): the only row.
      {"g3_2d_white29", Kind::kG3TwoDFill, {"00000000000000000000000000000"}, "0000 000000000001 1 0000001"},
      // Six rows of V0, then H with white 2 and "001" of black 6 (0010).
      {"g4_black6", Kind::kG4, {"00000000", "00000000", "00000000", "00000000", "00000000", "00000000", "00111111"},
       "111111 001 0111 001"},
      // A row, then an EOL the data ends with (and six pad bits): one row.
      {"g3_last_eol", Kind::kG3, {"00011000"}, "000000000001 1000 11 1000 000000000001 000000"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const Image im = FromStrings(c.rows);
    for (bool msb : {true, false}) {
      // stripRows 0: the data alone ends the strip.
      const Decoded d = Decode(c.kind, msb, true, im, FromBits(c.bits, !msb), {65535, 0, 0});
      ASSERT_EQ(d.count, im.height) << msb;
      EXPECT_TRUE(SamePixels(im, d.rows, im.height)) << msb;
    }
  }
}

// A row that ends (an EOL, the strip's end, a bad code) after the make-up codes of a
// run but before its terminating code: the make-up pixels keep the run's colour, as
// libtiff shows such a row; a run reaching the row's end so makes it whole.
TEST(CcittDamage, MakeUpCodesBeforeTheRowsEndCount) {
  // White 16 (101010), black make-up 64 (0000001111), no terminating code.
  const std::string cut = "101010 0000001111";
  const std::string white16Black64(16, '0');
  struct {
    const char *name;
    Kind kind;
    uint32_t width;
    std::string bits;
    std::vector<std::string> rows;
  } cases[] = {
      // G3: an EOL where the terminating code would be, then a row of white 80.
      {"g3_eol", Kind::kG3, 80, "000000000001 " + cut + " 000000000001 11011 101010 000000000001 000000000001",
       {white16Black64 + std::string(64, '1'), std::string(80, '0')}},
      // G4: horizontal mode cut by EOFB; a width of 100 leaves white after the 64.
      {"g4_eofb", Kind::kG4, 100, "001 " + cut + " 000000000001 000000000001",
       {white16Black64 + std::string(64, '1') + std::string(20, '0')}},
      // MH: the data ends after the make-up code.
      {"mh_data_end", Kind::kMH, 80, cut + " 000000", {white16Black64 + std::string(64, '1')}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<const char *> rows;
    for (const std::string &r : c.rows) rows.push_back(r.c_str());
    const Image im = FromStrings(rows);
    const Decoded d = Decode(c.kind, true, true, im, FromBits(c.bits), {65535, 0, 0});
    ASSERT_EQ(d.count, im.height);
    EXPECT_TRUE(SamePixels(im, d.rows, im.height));
  }
}

TEST(CcittStreaming, CompressWindowsAndBatches) {
  const Image im = DitheredPage(1728, 600);
  for (Kind k : {Kind::kMH, Kind::kG3Fill, Kind::kG3TwoD, Kind::kG4}) {
    const Bytes whole = Encode(k, false, true, im);
    for (EncodeOptions o : {EncodeOptions{16, 0}, EncodeOptions{37, 296}, EncodeOptions{64000, 296},
                            EncodeOptions{64000, 1}}) {
      SCOPED_TRACE(::testing::Message() << int(k) << " window " << o.window << " batch " << o.batchRows);
      std::vector<int> results;
      const Bytes rows = im.bits;
      const Bytes coded = Encode(FlagsFor(k, false, true), ModeFor(k), im.width, im.rowBytes, rows,
                                 im.height, o, &results);
      EXPECT_EQ(coded, whole);
      for (int r : results) EXPECT_TRUE(r >= 1 && r <= 3);
      if (o.window == 16) {
        EXPECT_GT(std::count(results.begin(), results.end(), 3), 1000);
      }
    }
  }
  // All-white rows in T.6 make one bit each: rows are taken with nothing to write.
  std::vector<int> results;
  const Image white = Blank(1728, 16);
  Encode(FlagsFor(Kind::kG4, true, true), 2, 1728, 216, white.bits, 16, {64000, 4}, &results);
  EXPECT_EQ(results, (std::vector<int>{2, 2, 2, 2}));
}

// ---------------------------------------------------------------------------------
// Damaged data.

// An invalid code ends the row (rest white); T.4 picks up at the next EOL, T.6 and
// MH end the strip with the rows made so far.
TEST(CcittDamage, InvalidCodeEndsRowAndResyncs) {
  // T.4 1-D: row 2 is white 2, black 4, then 8 zeros and a 1 (neither a white code
  // nor an EOL): the rest of row 2 is white and row 3 follows its EOL.
  const Image im = FromStrings({"0011110000000000", "0011110000000000", "0000000011110000"});
  const Decoded d = Decode(Kind::kG3, true, true, im,
                           FromBits("000000000001 0111 011 00111"
                                    " 000000000001 0111 011 000000001"
                                    " 000000000001 10011 011 1011"));
  ASSERT_EQ(d.count, 3u);
  EXPECT_TRUE(SamePixels(im, d.rows, 3));

  // T.6: row 1 (H white 2 black 4, V0), then an extension code where row 2 starts:
  // the strip ends after row 1 (a row not begun is not delivered).
  const Decoded d4 = Decode(FlagsFor(Kind::kG4, true, true), 2, 16, 2,
                            FromBits("001 0111 011 1  0000001111 1 1"), 3);
  ASSERT_EQ(d4.count, 1u);
  EXPECT_EQ(d4.rows, (Bytes{0x3C, 0x00}));
  EXPECT_EQ(d4.results.back(), 1);

  // MH: row 2 broken after white 2 black 4: delivered with the rest white, then the end.
  const Decoded dm = Decode(FlagsFor(Kind::kMH, true, true), 1, 16, 2,
                            FromBits("0111 011 00111 0000  0111 011 000000001 0"), 3);
  ASSERT_EQ(dm.count, 2u);
  EXPECT_EQ(dm.rows, (Bytes{0x3C, 0x00, 0x3C, 0x00}));
  EXPECT_EQ(dm.results.back(), 1);
}

// Garbage of every kind never leaves the buffers (the driver checks the window's
// guard bytes; AddressSanitizer builds check the rest) and always ends.
TEST(CcittDamage, GarbageInput) {
  std::mt19937 rng(42);
  for (int round = 0; round < 60; ++round) {
    Bytes junk(1 + rng() % 3000);
    for (auto &b : junk) b = uint8_t(rng() % 4 == 0 ? 0 : rng());
    const uint32_t width = 1 + rng() % 3000;
    for (Kind k : {Kind::kMH, Kind::kG3, Kind::kG3TwoDFill, Kind::kG4}) {
      for (uint32_t piece : {1u, 65535u}) {
        const Decoded d = Decode(FlagsFor(k, round & 1, true), ModeFor(k), width, PixelBytes(width) + 1,
                                 junk, 1 + rng() % 50, {piece, uint32_t(1 + rng() % 4)});
        ASSERT_TRUE(d.opened);
        for (int r : d.results) ASSERT_TRUE(r >= 1 && r <= 3) << r;
        EXPECT_LE(d.count, 50u);
      }
    }
  }
}

// ---------------------------------------------------------------------------------
// Runs of length 0. A horizontal code may carry white 0 and black 0; the two changing
// elements it makes share a place and stay in the row as the next row's reference.

// Row 0: H(white 0, black 0), H(white 3, black 2), V0 (to the end): black 3..4, and
// reference elements 0, 0, 3, 5. Row 1: a pass code takes b1 = 0, b2 = 0 (the
// zero-length pair), then V0 V0 V0 copy 3 and 5 again. A decoder that drops the pair
// passes to 5 and leaves row 1, and every row after it, wrong.
const char kZeroPairRow[] = "001 00110101 0000110111  001 1000 11  1";
const char kPassOverThePair[] = "0001 1 1 1";

TEST(CcittZeroRuns, ZeroLengthPairStaysInTheReferenceRow) {
  const Image im = FromStrings({"0001100000000000", "0001100000000000", "0001100000000000"});
  const std::string eofb = " 000000000001 000000000001";
  // T.4 2-D: row 0 one-dimensional with zero runs of its own (white 2, black 0,
  // white 1, black 2, white 11), then the two rows above as 2-D rows.
  const std::string t4 = std::string("000000000001 1  0111 0000110111 000111 11 01000") +
                         " 000000000001 0 " + kZeroPairRow + " 000000000001 0 " + kPassOverThePair +
                         " 000000000001 1 000000000001 1 000000000001 1";
  for (bool msb : {true, false}) {
    SCOPED_TRACE(msb ? "msb" : "lsb");
    const Decoded d4 = Decode(Kind::kG4, msb, true, im,
                              FromBits(std::string(kZeroPairRow) + kPassOverThePair + " 1 1 1" + eofb, !msb));
    ASSERT_EQ(d4.count, 3u);
    EXPECT_TRUE(SamePixels(im, d4.rows, 3));
    const Decoded d3 = Decode(Kind::kG3TwoD, msb, true, im, FromBits(t4, !msb));
    ASSERT_EQ(d3.count, 3u);
    EXPECT_TRUE(SamePixels(im, d3.rows, 3));
  }
}

// A vertical code makes a run of 0 too: VL3 onto a0 ends a black run of length 0. The
// row shows nothing of it, but the next row finds b1 on that pair.
TEST(CcittZeroRuns, VerticalCodeOntoA0) {
  const Image im = FromStrings({"0111000000000000", "0000000000000000", "0111111111111111"});
  const Decoded d = Decode(Kind::kG4, true, true, im,
                           FromBits("001 000111 10 1   1 0000010 1   1 1   000000000001 000000000001"));
  ASSERT_EQ(d.count, 3u);
  EXPECT_TRUE(SamePixels(im, d.rows, 3));
}

// Hostile: zero-length codes without end never grow the element lists past their
// buffers and never keep a row from ending. Each coding, a narrow and a wide row.
TEST(CcittZeroRuns, EndlessZeroLengthCodesAreBadData) {
  for (uint32_t width : {1u, 8u, 33u, 1728u}) {
    std::string h00, mh00;
    for (int i = 0; i < 5000; ++i) {
      h00 += "001 00110101 0000110111 ";
      mh00 += "00110101 0000110111 ";
    }
    struct {
      Kind kind;
      std::string bits;
    } cases[] = {
        {Kind::kG4, h00 + "000000000001 000000000001"},
        {Kind::kG3TwoD, "000000000001 0 " + h00 + "000000000001 1 000000000001 1"},
        {Kind::kG3, "000000000001 " + mh00 + "000000000001 000000000001"},
        {Kind::kMH, mh00},
    };
    for (const auto &c : cases) {
      for (uint32_t piece : {7u, 65535u}) {
        const Decoded d = Decode(FlagsFor(c.kind, true, true), ModeFor(c.kind), width, PixelBytes(width),
                                 FromBits(c.bits), 0, {piece, 4});
        ASSERT_TRUE(d.opened);
        for (int r : d.results) ASSERT_TRUE(r >= 1 && r <= 3) << r;  // -1000: past the window
        // The zero runs make no black: whatever rows come out are white.
        for (uint8_t b : d.rows) EXPECT_EQ(b & 0xFF, 0) << width;
        EXPECT_LE(d.count, 8u) << width;
      }
    }
  }
}

// ---------------------------------------------------------------------------------
TEST(CcittBlock, RefusesBadBlocksAndCallsOutOfOrder) {
  uint8_t work[64] = {}, rows[64] = {}, coded[16] = {};
  CcittParams p{};
  EXPECT_EQ(OxaCCITTInitTable(&p), 0);
  EXPECT_EQ(p.tableBytes, 0u);
  p.rows = 7;
  OxaCCITTExpandBuffer(&p);
  EXPECT_GT(p.workBytes, 0);
  EXPECT_LE(p.workBytes, sizeof work);
  EXPECT_EQ(p.stripRows, 7);
  p.work = work;
  p.rowData = rows;
  p.codedData = coded;
  p.codedBytes = 16;
  p.rows = 4;
  p.width = 0;
  p.rowBytes = 2;
  EXPECT_NE(OxaCCITTExpandOpen(&p), 0);  // width 0
  p.width = 17;
  EXPECT_NE(OxaCCITTExpandOpen(&p), 0);  // rowBytes below (17 + 7) / 8
  EXPECT_NE(OxaCCITTExpandData(&p), 1);  // never opened
  EXPECT_NE(OxaCCITTCompressData(&p), 1);
  EXPECT_EQ(OxaCCITTExpandClose(&p), 0);
  EXPECT_EQ(p.rows, 0);
  p.rowBytes = 3;
  p.work = nullptr;
  EXPECT_NE(OxaCCITTExpandOpen(&p), 0);  // no work memory
  p.work = work;
  p.rows = 4;
  EXPECT_EQ(OxaCCITTExpandOpen(&p), 0);
  EXPECT_EQ(OxaCCITTExpandOpen(&p), 0);  // reopening releases the first decoder
  EXPECT_EQ(OxaCCITTExpandClose(&p), 0);
  EXPECT_NE(OxaCCITTExpandData(&p), 1);  // closed
  p.codedBytes = 15;
  EXPECT_NE(OxaCCITTCompressOpen(&p), 0);  // a window too small for the end codes
  p.codedBytes = 16;
  EXPECT_EQ(OxaCCITTCompressOpen(&p), 0);
  EXPECT_EQ(OxaCCITTCompressClose(&p), 0);
}

}  // namespace
