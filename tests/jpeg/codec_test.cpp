// The JPEG codec library through its nine entry points, driven the way the module
// drives them: round trips, the tables-only / abbreviated-strip split, row delivery.
#include <gtest/gtest.h>

#include <algorithm>

#include "jpeg/jpeg_support.h"

namespace {

TEST(JpegLibrary, ExportsEveryEntryPointByName) {
  for (const char *name : kJpegEntryNames) {
    EXPECT_NE(LookUpJpegEntry(name), nullptr) << name;
  }
}

struct Kind {
  const char *name;
  int components;
  uint16_t subsampling;
};
const Kind kKinds[] = {{"grey", 1, 0}, {"YCbCr 2x2", 3, 2}, {"YCbCr 1x1", 3, 0}};

// PSNR floors (dB) for the smooth test photo, by `quality` (libjpeg quality 100 - q),
// about 1.5 dB under the worst of grey, 2x2 and 1x1. The photo's pixel noise caps
// PSNR near 40 dB from quality 10 on; 2x2 chroma caps quality 0 at 42 dB.
struct QualityFloor {
  uint16_t quality;
  double psnr;
};
const QualityFloor kFloors[] = {{0, 40}, {10, 39}, {25, 38}, {50, 37}, {75, 35}, {90, 30}};

TEST(JpegLibrary, RoundTripsKeepThePictureAndShrinkAsQualityRises) {
  for (const Kind &kind : kKinds) {
    Image photo = MakePhoto(203, 77, kind.components);
    uint16_t colourSpace = kind.components == 1 ? 1 : 6;
    size_t previousSize = SIZE_MAX;
    for (const QualityFloor &floor : kFloors) {
      SCOPED_TRACE(testing::Message() << kind.name << " quality " << floor.quality);
      EncodeOptions options;
      options.quality = floor.quality;
      options.subsampling = kind.subsampling;
      Encoded strip = EncodeStrip(photo, options);
      ASSERT_EQ(strip.bufferResult, 0);
      ASSERT_EQ(strip.openResult, 0);
      ASSERT_EQ(strip.dataResult, 0);
      ASSERT_EQ(strip.closeResult, 0);
      std::vector<uint8_t> tables = EncodeTables(colourSpace, floor.quality);

      Decoded ours = DecodeStrip(tables, strip.bytes);
      ASSERT_EQ(ours.headerResult, 0);
      EXPECT_EQ(ours.width, 203);
      EXPECT_EQ(ours.rows, 77);
      EXPECT_EQ(ours.colourSpace, colourSpace);
      EXPECT_EQ(ours.rowBytes, 203u * kind.components);
      ASSERT_EQ(ours.openResult, 0);
      ASSERT_EQ(ours.dataResult, 0);
      EXPECT_EQ(ours.closeResult, 0);
      double psnr = Psnr(ours.image, photo);
      EXPECT_GT(psnr, floor.psnr);
      RecordProperty(std::string(kind.name) + " q" + std::to_string(floor.quality),
                     std::to_string(psnr));

      EXPECT_LT(strip.bytes.size(), previousSize);
      previousSize = strip.bytes.size();
    }
  }
}

TEST(JpegLibrary, StripIsAbbreviatedAndTablesStreamHoldsOnlyTables) {
  Image grey = MakePhoto(64, 32, 1);
  Image colour = MakePhoto(64, 32, 3);
  EXPECT_EQ(MarkersOf(EncodeStrip(grey).bytes), (std::vector<uint8_t>{0xD8, 0xC0, 0xDA, 0xD9}));
  EXPECT_EQ(MarkersOf(EncodeStrip(colour).bytes), (std::vector<uint8_t>{0xD8, 0xC0, 0xDA, 0xD9}));

  // Grey: one quantisation table and the two luminance Huffman tables; YCbCr: two
  // and four. libjpeg writes each table in a segment of its own.
  uint16_t result = 1;
  std::vector<uint8_t> greyTables = EncodeTables(1, 50, 0x30, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(MarkersOf(greyTables), (std::vector<uint8_t>{0xD8, 0xDB, 0xC4, 0xC4, 0xD9}));
  std::vector<uint8_t> colourTables = EncodeTables(6, 50, 0x70, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(MarkersOf(colourTables),
            (std::vector<uint8_t>{0xD8, 0xDB, 0xDB, 0xC4, 0xC4, 0xC4, 0xC4, 0xD9}));
  // outputKind alone picks the tables when colourSpace is not set.
  EXPECT_EQ(EncodeTables(0, 50, 0x30), greyTables);
  EXPECT_EQ(EncodeTables(0, 50, 0x70), colourTables);
}

TEST(JpegLibrary, PlainLibjpegDecodesTablesThenStripLikeThisLibrary) {
  for (const Kind &kind : kKinds) {
    SCOPED_TRACE(kind.name);
    Image photo = MakePhoto(150, 40, kind.components, 3);
    EncodeOptions options;
    options.quality = 20;
    options.subsampling = kind.subsampling;
    std::vector<uint8_t> strip = EncodeStrip(photo, options).bytes;
    std::vector<uint8_t> tables = EncodeTables(kind.components == 1 ? 1 : 6, 20);

    Image reference;
    ASSERT_TRUE(LibjpegDecode(tables, strip, &reference));
    Decoded ours = DecodeStrip(tables, strip);
    ASSERT_EQ(ours.closeResult, 0);
    EXPECT_EQ(ours.image.pixels, reference.pixels);
    // Without its tables the strip cannot be decoded, by either.
    EXPECT_FALSE(LibjpegDecode({}, strip, &reference));
    EXPECT_NE(DecodeStrip({}, strip).headerResult, 0);
  }
}

// Streams from plain libjpeg carry their own tables (TIFFs without JPEGTables) and any
// subsampling; this library decodes them exactly as libjpeg does.
TEST(JpegLibrary, DecodesCompleteStreamsWithTheirOwnSubsamplingLikeLibjpeg) {
  struct Case {
    const char *name;
    int components, h, v;
    bool progressive;
  };
  const Case cases[] = {{"grey", 1, 1, 1, false},       {"2x2", 3, 2, 2, false},
                        {"2x1", 3, 2, 1, false},        {"1x1", 3, 1, 1, false},
                        {"2x2 progressive", 3, 2, 2, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Image photo = MakePhoto(97, 45, c.components, 5);
    std::vector<uint8_t> stream = LibjpegEncode(photo, 85, c.h, c.v, c.progressive);
    Image reference;
    ASSERT_TRUE(LibjpegDecode({}, stream, &reference));
    Decoded ours = DecodeStrip({}, stream);
    ASSERT_EQ(ours.headerResult, 0);
    EXPECT_EQ(ours.colourSpace, c.components == 1 ? 1 : 6);
    EXPECT_EQ(ours.closeResult, 0);
    EXPECT_EQ(ours.image.pixels, reference.pixels);
    // A JPEGTables stream from another quality does not matter: the strip's own win.
    Decoded withTables = DecodeStrip(EncodeTables(6, 90), stream);
    EXPECT_EQ(withTables.image.pixels, reference.pixels);
  }
}

// The module asks for k rows per call (k from outBytes) and counts what rowsPerCall
// says was made; the last call makes the rest.
TEST(JpegLibrary, DataMakesRowsPerCallRowsAndTheRestLast) {
  struct Case {
    int width, components, height;
    std::vector<uint16_t> calls;
  };
  const Case cases[] = {
      {1024, 3, 7, {3, 3, 1}},          // 3072-byte rows: 3 per call
      {1000, 1, 20, {8, 8, 4}},         // 1000-byte rows: 8, not 10
      {3500, 3, 3, {1, 1, 1}},          // rows over 10240 bytes: one per call
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.width);
    Image photo = MakePhoto(c.width, c.height, c.components);
    Encoded strip = EncodeStrip(photo);
    EXPECT_EQ(strip.rowsPerCall, c.calls[0]);
    Decoded ours = DecodeStrip(EncodeTables(c.components == 1 ? 1 : 6, 50), strip.bytes);
    EXPECT_EQ(ours.rowsPerCall, c.calls);
    EXPECT_GT(Psnr(ours.image, photo), 30);
  }
}

TEST(JpegLibrary, ReadHeaderHandsTheStripBackForOpen) {
  Image photo = MakePhoto(40, 16, 3);
  Decoded ours = DecodeStrip(EncodeTables(6, 50), EncodeStrip(photo).bytes);
  ASSERT_EQ(ours.closeResult, 0);
  // ReadHeader and Open each pull the strip once; a complete stream needs no more.
  EXPECT_EQ(ours.readCalls, 2);
}

TEST(JpegLibrary, StreamWithoutEndMarkerDecodesCleanly) {
  Image photo = MakePhoto(64, 24, 3);
  std::vector<uint8_t> strip = EncodeStrip(photo).bytes;
  std::vector<uint8_t> tables = EncodeTables(6, 50);
  Decoded whole = DecodeStrip(tables, strip);
  strip.resize(strip.size() - 2);  // drop FF D9
  Decoded cut = DecodeStrip(tables, strip);
  EXPECT_EQ(cut.closeResult, 0);
  EXPECT_EQ(cut.image.pixels, whole.image.pixels);
}

}  // namespace
