// Hostile and broken input, and calls out of order: every one ends in a result code,
// never a crash, an exit or a read or write outside the buffers handed over (the
// support code hands over exact-size heap copies, so a sanitizer build sees overruns).
#include <gtest/gtest.h>

#include <cstring>

#include "jpeg/jpeg_support.h"

namespace {

// Offset of the first entropy-coded byte (just after the SOS segment).
size_t EntropyStart(const std::vector<uint8_t> &s) {
  for (size_t i = 2; i + 3 < s.size();) {
    uint8_t marker = s[i + 1];
    size_t length = size_t(s[i + 2]) << 8 | s[i + 3];
    if (marker == 0xDA) return i + 2 + length;
    i += 2 + length;
  }
  return 0;
}

// Position of the first marker segment of this kind.
size_t MarkerAt(const std::vector<uint8_t> &s, uint8_t marker) {
  for (size_t i = 0; i + 1 < s.size(); i++) {
    if (s[i] == 0xFF && s[i + 1] == marker) return i;
  }
  return 0;
}

struct Sample {
  Image photo = MakePhoto(80, 48, 3, 7);
  std::vector<uint8_t> strip = EncodeStrip(photo).bytes;
  std::vector<uint8_t> tables = EncodeTables(6, 50);
};

bool AnyFailure(const Decoded &d) {
  return d.headerResult != 0 || d.openResult != 0 || d.dataResult != 0 || d.closeResult != 0;
}

TEST(JpegErrors, EmptyAndHeaderCutStreamsFailAtReadHeader) {
  Sample s;
  size_t sos = MarkerAt(s.strip, 0xDA);
  ASSERT_GT(sos, 20u);
  for (size_t cut : {size_t(0), size_t(1), size_t(2), size_t(5), size_t(12), sos + 2}) {
    SCOPED_TRACE(cut);
    std::vector<uint8_t> strip(s.strip.begin(), s.strip.begin() + cut);
    EXPECT_NE(DecodeStrip(s.tables, strip).headerResult, 0);
  }
  // A tables-only stream where a strip belongs, or a strip where the tables belong.
  EXPECT_NE(DecodeStrip(s.tables, s.tables).headerResult, 0);
  EXPECT_NE(DecodeStrip(s.strip, s.strip).headerResult, 0);
}

// Cut inside the scan header or the tables, the stream may still parse (the decoder
// reads the made-up end marker as values); then the rows come out damaged and Close
// says so.
TEST(JpegErrors, ScanHeaderOrTablesCutShortFailSomewhere) {
  Sample s;
  size_t entropy = EntropyStart(s.strip);
  for (size_t cut : {entropy - 3, entropy - 1}) {
    std::vector<uint8_t> strip(s.strip.begin(), s.strip.begin() + cut);
    EXPECT_TRUE(AnyFailure(DecodeStrip(s.tables, strip))) << cut;
  }
  for (size_t cut : {size_t(3), size_t(30), size_t(100), s.tables.size() / 2, s.tables.size() - 40}) {
    std::vector<uint8_t> tables(s.tables.begin(), s.tables.begin() + cut);
    EXPECT_TRUE(AnyFailure(DecodeStrip(tables, s.strip))) << cut;
  }
}

TEST(JpegErrors, DataCutShortDeliversEveryRowAndCloseSaysDamaged) {
  Sample s;
  size_t entropy = EntropyStart(s.strip);
  for (size_t cut : {entropy + 1, entropy + 40, s.strip.size() / 2, s.strip.size() - 10}) {
    SCOPED_TRACE(cut);
    std::vector<uint8_t> strip(s.strip.begin(), s.strip.begin() + cut);
    Decoded d = DecodeStrip(s.tables, strip);
    EXPECT_EQ(d.headerResult, 0);
    EXPECT_EQ(d.openResult, 0);
    EXPECT_EQ(d.dataResult, 0);
    EXPECT_EQ(d.image.pixels.size(), s.photo.pixels.size());
    EXPECT_EQ(d.closeResult, kJpegDamaged);
  }
}

TEST(JpegErrors, CorruptStreamsNeverCrashOrOverrun) {
  Sample s;
  uint32_t random = 12345;
  auto next = [&random] { return random = random * 1103515245u + 12345u, random >> 8; };
  int failures = 0;
  for (int variant = 0; variant < 400; variant++) {
    std::vector<uint8_t> strip = s.strip, tables = s.tables;
    std::vector<uint8_t> &target = variant % 5 == 0 ? tables : strip;
    int flips = 1 + int(next() % 4);
    for (int f = 0; f < flips; f++) target[next() % target.size()] = uint8_t(next());
    Decoded d = DecodeStrip(tables, strip, s.photo.width, s.photo.height);
    bool allOk = d.headerResult == 0 && !d.unexpectedSize && d.openResult == 0 && d.dataResult == 0;
    if (allOk) {
      EXPECT_EQ(d.image.pixels.size(), size_t(d.rows) * d.rowBytes) << variant;
    }
    failures += !allOk || d.closeResult != 0;
  }
  EXPECT_GT(failures, 0);
}

TEST(JpegErrors, ImpossibleHeadersAreRefused) {
  Sample s;
  size_t sof = MarkerAt(s.strip, 0xC0);
  ASSERT_GT(sof, 0u);
  std::vector<uint8_t> zeroWidth = s.strip;
  zeroWidth[sof + 7] = zeroWidth[sof + 8] = 0;
  EXPECT_NE(DecodeStrip(s.tables, zeroWidth).headerResult, 0);
  std::vector<uint8_t> twelveBit = s.strip;
  twelveBit[sof + 4] = 12;
  EXPECT_NE(DecodeStrip(s.tables, twelveBit).headerResult, 0);

  // A progressive stream keeps the whole image; one claiming 60000 x 60000 pixels is
  // refused before any of that memory is taken.
  std::vector<uint8_t> progressive = LibjpegEncode(MakePhoto(16, 16, 3), 75, 2, 2, true);
  size_t sof2 = MarkerAt(progressive, 0xC2);
  ASSERT_GT(sof2, 0u);
  for (int at : {5, 7}) {
    progressive[sof2 + at] = 60000 >> 8;
    progressive[sof2 + at + 1] = 60000 & 0xFF;
  }
  EXPECT_EQ(DecodeStrip({}, progressive).headerResult, kJpegNoMemory);
}

// The block is the caller's; whatever state it is in, a call answers with a code.
TEST(JpegErrors, CallsOutOfOrderOrWithMissingBuffersAreRefused) {
  const JpegEntries &jpeg = Jpeg();
  EXPECT_EQ(jpeg.readHeader(nullptr), kJpegBadBlock);
  EXPECT_EQ(jpeg.expandOpen(nullptr), kJpegBadBlock);
  EXPECT_EQ(jpeg.expandData(nullptr), kJpegOutOfOrder);
  EXPECT_EQ(jpeg.expandClose(nullptr), kJpegOk);
  EXPECT_EQ(jpeg.compressBuffer(nullptr), kJpegBadBlock);
  EXPECT_EQ(jpeg.compressOpen(nullptr), kJpegBadBlock);
  EXPECT_EQ(jpeg.compressData(nullptr), kJpegOutOfOrder);
  EXPECT_EQ(jpeg.compressClose(nullptr), kJpegOk);
  EXPECT_EQ(jpeg.compressTables(nullptr), kJpegBadBlock);

  JpegExpandParams zero{};
  EXPECT_EQ(jpeg.readHeader(&zero), kJpegBadBlock);  // no read callback
  std::vector<uint8_t> work(4096, 0);
  zero.work = work.data();
  zero.workBytes = uint32_t(work.size());
  EXPECT_EQ(jpeg.expandData(&zero), kJpegOutOfOrder);  // never opened
  EXPECT_EQ(jpeg.expandClose(&zero), kJpegOk);

  JpegCompressParams c{};
  c.width = 10;
  c.height = 10;
  c.colourSpace = 2;
  EXPECT_EQ(jpeg.compressBuffer(&c), kJpegUnsupported);
  c.colourSpace = 6;
  c.subsampling = 3;
  EXPECT_EQ(jpeg.compressBuffer(&c), kJpegUnsupported);
  c.subsampling = 2;
  c.width = 0;
  EXPECT_EQ(jpeg.compressBuffer(&c), kJpegUnsupported);
  c.width = 10;
  EXPECT_EQ(jpeg.compressBuffer(&c), kJpegOk);
  EXPECT_EQ(c.inBytes, 30u);
  EXPECT_GE(c.outBytes, 1024u);
  EXPECT_EQ(jpeg.compressOpen(&c), kJpegBadBlock);  // no callback, no buffers
}

// Buffers smaller than the library asked for are refused, not overrun.
TEST(JpegErrors, TooSmallBuffersAreRefused) {
  Sample s;
  const JpegEntries &jpeg = Jpeg();
  struct Job {
    JpegExpandParams block;
    const std::vector<uint8_t> *strip;
  } job{};
  job.strip = &s.strip;
  job.block.readCallback = [](const uint8_t **data, uint32_t, JpegExpandParams *b) PIM_CODEC_CALL -> uint32_t {
    static const uint8_t end[2] = {0xFF, 0xD9};
    auto *j = reinterpret_cast<Job *>(b);
    if (b->stripBytes == 0) return *data = end, 2u;
    *data = j->strip->data();
    uint32_t n = b->stripBytes;
    b->stripBytes = 0;
    return n;
  };
  job.block.tables = s.tables.data();
  job.block.tablesBytes = uint32_t(s.tables.size());
  job.block.stripBytes = uint32_t(s.strip.size());
  ASSERT_EQ(jpeg.readHeader(&job.block), 0);
  EXPECT_EQ(job.block.stripBytes, s.strip.size());  // handed back for Open
  uint32_t rowBytes = job.block.rowBytes, workBytes = job.block.workBytes;
  std::vector<uint8_t> out(rowBytes), work(workBytes);
  job.block.outBuffer = out.data();
  job.block.work = work.data();

  job.block.outBytes = rowBytes - 1;
  job.block.workBytes = workBytes;
  EXPECT_EQ(jpeg.expandOpen(&job.block), kJpegBadBlock);
  job.block.outBytes = rowBytes;
  job.block.workBytes = workBytes - 1;
  EXPECT_EQ(jpeg.expandOpen(&job.block), kJpegBadBlock);
  job.block.workBytes = workBytes;
  job.block.stripBytes = uint32_t(s.strip.size());
  job.block.rowsPerCall = 8;  // more than fit: one row per call
  ASSERT_EQ(jpeg.expandOpen(&job.block), 0);
  for (int row = 0; row < 48; row++) {
    ASSERT_EQ(jpeg.expandData(&job.block), 0);
    ASSERT_EQ(job.block.rowsPerCall, 1);
  }
  EXPECT_EQ(jpeg.expandData(&job.block), kJpegOutOfOrder);  // no rows left
  EXPECT_EQ(jpeg.expandClose(&job.block), 0);
  EXPECT_EQ(jpeg.expandClose(&job.block), 0);  // a second Close does nothing
}

TEST(JpegErrors, WriteCallbackStopEndsTheStream) {
  Image photo = MakePhoto(300, 200, 3);
  for (int stopAt : {0, 1, 2}) {
    SCOPED_TRACE(stopAt);
    EncodeOptions options;
    options.quality = 0;
    options.stopAfterWrites = stopAt;
    Encoded e = EncodeStrip(photo, options);
    EXPECT_EQ(e.writes, stopAt + 1);  // nothing after the callback said stop
    EXPECT_EQ(e.dataResult == kJpegStopped || e.closeResult == kJpegStopped, true);
    EXPECT_EQ(e.closeResult, kJpegStopped);
  }
  // Tables with a callback that stops at once.
  struct Job {
    JpegCompressParams block;
  } job{};
  job.block.colourSpace = 6;
  job.block.writeCallback = [](const uint8_t *, uint32_t, JpegCompressParams *) PIM_CODEC_CALL -> int32_t { return 0; };
  EXPECT_EQ(Jpeg().compressTables(&job.block), kJpegStopped);
}

TEST(JpegErrors, CloseBeforeAllRowsWritesNoEnd) {
  Image photo = MakePhoto(300, 200, 3);
  EncodeOptions options;
  options.quality = 0;
  options.rowsToGive = 120;
  Encoded e = EncodeStrip(photo, options);
  EXPECT_EQ(e.dataResult, 0);
  EXPECT_EQ(e.closeResult, kJpegOutOfOrder);
  ASSERT_GE(e.bytes.size(), 2u);
  EXPECT_FALSE(e.bytes[e.bytes.size() - 2] == 0xFF && e.bytes.back() == 0xD9);
}

}  // namespace
