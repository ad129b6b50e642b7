// ReadHeader that keeps its decoder for Open (keepDecoder): one parse a strip, the
// same rows and results as the two-parse sequence, one work block for every strip with
// the decoder kept from strip to strip (each strip decoded as a fresh decoder decodes
// it), and every decoder it kept released on every way out (the sanitizer build's leak
// check sees any that is not).
#include <gtest/gtest.h>

#include <vector>

#include "jpeg/jpeg_support.h"

namespace {

void ExpectSameDecode(const Decoded &kept, const Decoded &twice) {
  EXPECT_EQ(kept.headerResult, twice.headerResult);
  EXPECT_EQ(kept.openResult, twice.openResult);
  EXPECT_EQ(kept.dataResult, twice.dataResult);
  EXPECT_EQ(kept.closeResult, twice.closeResult);
  EXPECT_EQ(kept.width, twice.width);
  EXPECT_EQ(kept.rows, twice.rows);
  EXPECT_EQ(kept.rowsPerCall, twice.rowsPerCall);
  EXPECT_TRUE(kept.image.pixels == twice.image.pixels);
}

TEST(JpegKeptDecoder, OneParseGivesTheRowsAndResultsOfTwo) {
  const Image colour = MakePhoto(120, 40, 3, 2), grey = MakePhoto(3500, 9, 1, 3);
  const std::vector<uint8_t> strip = EncodeStrip(colour).bytes, tables = EncodeTables(6, 50);
  std::vector<uint8_t> cut(strip.begin(), strip.begin() + strip.size() / 2);
  struct Case {
    const char *what;
    std::vector<uint8_t> tables, strip;
  };
  const Case cases[] = {
      {"JPEGTables", tables, strip},
      {"a complete stream", {}, LibjpegEncode(colour, 80, 2, 1)},
      {"progressive", {}, LibjpegEncode(colour, 80, 2, 2, true)},
      {"grey, one row a call", EncodeTables(1, 50), EncodeStrip(grey).bytes},
      {"data cut short", tables, cut},
      {"header cut short", tables, std::vector<uint8_t>(strip.begin(), strip.begin() + 12)},
      {"tables missing", {}, strip},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Decoded kept = DecodeStrip(c.tables, c.strip, -1, -1, true);
    const Decoded twice = DecodeStrip(c.tables, c.strip);
    // Asked with no work, ReadHeader reads nothing and names its work size.
    EXPECT_EQ(kept.probeResult, kJpegBadBlock);
    EXPECT_GT(kept.probeWorkBytes, 0u);
    EXPECT_EQ(kept.probeReadCalls, 0);
    ExpectSameDecode(kept, twice);
    // A strip that decodes goes over once where it went over twice.
    if (twice.headerResult == 0 && twice.closeResult == 0) {
      EXPECT_EQ(kept.readCalls, 1);
      EXPECT_EQ(twice.readCalls, 2);
    }
  }
}

struct KeptStrip {
  Image photo = MakePhoto(64, 24, 3, 9);
  std::vector<uint8_t> strip = EncodeStrip(photo).bytes;
  std::vector<uint8_t> tables = EncodeTables(6, 50);
  ExpandJob job{};
  std::vector<uint8_t> out, work;

  KeptStrip() {
    JpegExpandParams &b = job.block;
    b.tables = tables.data();
    b.tablesBytes = uint32_t(tables.size());
    b.readCallback = ReadFromJob;
    b.keepDecoder = 1;
    EXPECT_EQ(Jpeg().readHeader(&b), kJpegBadBlock);
    work.resize(b.workBytes);
    b.work = work.data();
  }
  // The strip handed over anew, its header read into the kept decoder.
  uint16_t ReadHeader() {
    job.strip = strip.data();
    job.block.stripBytes = uint32_t(strip.size());
    return Jpeg().readHeader(&job.block);
  }
  uint16_t Open() {
    JpegExpandParams &b = job.block;
    out.assign(size_t(b.rowBytes) * 2, 0);
    b.outBuffer = out.data();
    b.outBytes = uint32_t(out.size());
    b.rowsPerCall = 2;
    return Jpeg().expandOpen(&b);
  }
  // Every row, then Close; the rows top first.
  std::vector<uint8_t> Rows(uint16_t &closeResult) {
    std::vector<uint8_t> rows;
    JpegExpandParams &b = job.block;
    for (uint32_t made = 0; made < b.rows;) {
      b.outBuffer = out.data();
      b.outBytes = uint32_t(out.size());
      b.rowsPerCall = 2;
      if (Jpeg().expandData(&b) != 0) break;
      rows.insert(rows.end(), out.begin(), out.begin() + size_t(b.rowsPerCall) * b.rowBytes);
      made += b.rowsPerCall;
    }
    closeResult = Jpeg().expandClose(&b);
    return rows;
  }
};

TEST(JpegKeptDecoder, EveryWayOutReleasesItAndTheWorkServesTheNextStrip) {
  KeptStrip k;
  const Decoded reference = DecodeStrip(k.tables, k.strip);
  ASSERT_EQ(reference.closeResult, 0);
  const JpegEntries &jpeg = Jpeg();
  JpegExpandParams &b = k.job.block;
  uint16_t closed = 99;

  // Refused after ReadHeader (the module's size checks): Close releases it; Data is out
  // of order before an Open.
  ASSERT_EQ(k.ReadHeader(), 0);
  EXPECT_EQ(b.stripBytes, 0u) << "the strip stays handed over";
  EXPECT_EQ(jpeg.expandData(&b), kJpegOutOfOrder);
  EXPECT_EQ(jpeg.expandClose(&b), 0);
  EXPECT_EQ(jpeg.expandClose(&b), 0) << "a second Close finds nothing";

  // ReadHeader twice: the second releases the first's decoder and is the one decoded.
  const int callsBefore = k.job.calls;
  ASSERT_EQ(k.ReadHeader(), 0);
  ASSERT_EQ(k.ReadHeader(), 0);
  ASSERT_EQ(k.Open(), 0);
  EXPECT_TRUE(k.Rows(closed) == reference.image.pixels);
  EXPECT_EQ(closed, 0);
  EXPECT_EQ(k.job.calls, callsBefore + 2) << "one hand-over a ReadHeader, none by Open";

  // Open refusing the block (no output buffer) releases the kept decoder itself.
  ASSERT_EQ(k.ReadHeader(), 0);
  b.outBuffer = nullptr;
  EXPECT_EQ(jpeg.expandOpen(&b), kJpegBadBlock);
  EXPECT_EQ(jpeg.expandData(&b), kJpegOutOfOrder);
  EXPECT_EQ(jpeg.expandClose(&b), 0);

  // The strip handed over again before Open: Open drops the kept decoder and parses
  // the strip afresh.
  ASSERT_EQ(k.ReadHeader(), 0);
  const int calls = k.job.calls;
  b.stripBytes = uint32_t(k.strip.size());
  ASSERT_EQ(k.Open(), 0);
  EXPECT_EQ(k.job.calls, calls + 1);
  EXPECT_TRUE(k.Rows(closed) == reference.image.pixels);
  EXPECT_EQ(closed, 0);

  // A ReadHeader that fails has released everything and puts the strip back.
  k.job.strip = k.tables.data();
  b.stripBytes = uint32_t(k.tables.size());
  EXPECT_NE(jpeg.readHeader(&b), 0);
  EXPECT_EQ(b.stripBytes, k.tables.size());
  EXPECT_EQ(jpeg.expandClose(&b), 0);

  // Closed part way, and then the same work once more for a whole strip.
  ASSERT_EQ(k.ReadHeader(), 0);
  ASSERT_EQ(k.Open(), 0);
  ASSERT_EQ(jpeg.expandData(&b), 0);
  EXPECT_EQ(jpeg.expandClose(&b), 0);
  ASSERT_EQ(k.ReadHeader(), 0);
  ASSERT_EQ(k.Open(), 0);
  EXPECT_TRUE(k.Rows(closed) == reference.image.pixels);
  EXPECT_EQ(closed, 0);

  // The image's last Close, without keepDecoder, releases what was kept (once).
  b.keepDecoder = 0;
  EXPECT_EQ(jpeg.expandClose(&b), 0);
  EXPECT_EQ(jpeg.expandClose(&b), 0);
}

// Strip after strip on one work, the decoder kept between them: each strip's rows and
// results are those of a fresh decoder, also after a strip that brought tables of its
// own (the next abbreviated strip gets JPEGTables' back), after a damaged strip, and
// with another tables stream (read afresh).
TEST(JpegKeptDecoder, StripAfterStripDecodesAsAFreshDecoder) {
  KeptStrip k;
  const Image other = MakePhoto(64, 24, 3, 11);
  EncodeOptions fine;
  fine.quality = 90;
  const std::vector<uint8_t> abbreviated = k.strip;
  std::vector<uint8_t> cut(abbreviated.begin(), abbreviated.begin() + abbreviated.size() * 2 / 3);
  const std::vector<uint8_t> ownTables = LibjpegEncode(other, 97, 2, 2);  // DQT and DHT in slots 0, 1
  const std::vector<uint8_t> grey = EncodeStrip(MakePhoto(64, 24, 1, 12)).bytes;  // one component
  struct Strip {
    const char *what;
    std::vector<uint8_t> tables, strip;
  };
  const std::vector<uint8_t> tables = k.tables, tables90 = EncodeTables(6, 90);
  const Strip strips[] = {
      {"abbreviated", tables, abbreviated},
      {"its own tables", tables, ownTables},
      {"abbreviated after it", tables, abbreviated},
      {"cut short", tables, cut},
      {"abbreviated after that", tables, abbreviated},
      {"grey against colour tables", tables, grey},
      {"another tables stream", tables90, EncodeStrip(other, fine).bytes},
      {"the first again", tables, abbreviated},
  };
  const JpegEntries &jpeg = Jpeg();
  JpegExpandParams &b = k.job.block;
  for (const Strip &s : strips) {
    SCOPED_TRACE(s.what);
    const Decoded fresh = DecodeStrip(s.tables, s.strip);
    b.tables = s.tables.data();
    b.tablesBytes = uint32_t(s.tables.size());
    k.strip = s.strip;
    const uint16_t header = k.ReadHeader();
    ASSERT_EQ(header, fresh.headerResult);
    if (header != 0) continue;
    ASSERT_EQ(k.Open(), fresh.openResult);
    uint16_t closed = 99;
    EXPECT_TRUE(k.Rows(closed) == fresh.image.pixels);
    EXPECT_EQ(closed, fresh.closeResult);
  }
  b.keepDecoder = 0;
  EXPECT_EQ(jpeg.expandClose(&b), 0);
}

}  // namespace
