// Strips of JPEG TIFFs that libtiff writes decode through the JPEG codec library to
// exactly the pixels libtiff's own decoding gives. Both sides run libjpeg-turbo with
// its defaults (accurate integer DCT, smooth chroma upsampling) and libtiff converts
// YCbCr to RGB through libjpeg too (JPEGCOLORMODE_RGB), so no tolerance is needed:
// only the byte order differs (we deliver B, G, R).
#include <gtest/gtest.h>

#include <tiffio.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "codeclibs/vuziro32/vuziro32.h"

namespace {

namespace fs = std::filesystem;

// Each test writes a TIFF into a temporary folder, some of them re-encoding it with the tiffcp
// tool, and then passes the result to ExpectStripsMatchLibtiff. That function reads every strip's
// compressed bytes through one libtiff handle, feeds them with the shared tables to
// DecodeWithLibrary, and compares the outcome with what a second handle decodes. DecodeWithLibrary
// must call read-header, open, data and close in that order, because the header call supplies the
// sizes for the buffers that the later calls use. The compressed input reaches the library through
// the HandStrip callback.
struct TempDir {
  // The name depends only on the process id, so two TempDir objects alive at once in one process
  // would share a folder, and the first destroyed would empty it for both.
  fs::path path = fs::temp_directory_path() / ("pim-jpeg-interop-" + std::to_string(getpid()));
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
};

// A smooth photo-like picture, R, G, B or grey, rows top first.
std::vector<uint8_t> Photo(int width, int height, int samples) {
  std::vector<uint8_t> p(size_t(width) * height * samples);
  uint32_t noise = 7;
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++)
      for (int c = 0; c < samples; c++) {
        // The generator restarts from 7 on every call, so equal dimensions give identical
        // pictures.
        noise = noise * 1664525u + 1013904223u;
        double u = double(x) / width, v = double(y) / height;
        double value = 100 + 80 * u + 40 * v + 30 * std::sin(9 * u + 2 * c) * std::cos(7 * v) +
                       20 * c * v + double((noise >> 24) & 7);
        // The terms can add up to 100 + 80 + 40 + 30 + 40 + 7 = 297 for the third sample, and
        // converting a double beyond 255 to uint8_t is undefined, hence the clamp before the cast.
        p[(size_t(y) * width + x) * samples + c] = uint8_t(value < 0 ? 0 : value > 255 ? 255 : value);
      }
  return p;
}

// Writes an image with libtiff: uncompressed, or JPEG with the given photometric and
// tables mode (JPEGTABLESMODE 0 puts the tables into every strip, no JPEGTables).
void WriteTiff(const fs::path &file, int width, int height, int samples, uint16_t compression,
               uint16_t photometric, int rowsPerStrip, int tablesMode = -1) {
  TIFF *tif = TIFFOpen(file.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  std::vector<uint8_t> pixels = Photo(width, height, samples);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
  // The JPEG settings below are pseudo-tags of libtiff's JPEG codec, which exist only once
  // COMPRESSION has selected it, so they must stay after that call.
  if (compression == COMPRESSION_JPEG) {
    TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 90);
    // With this mode libtiff accepts the R, G, B rows from Photo and converts them itself; without
    // it, it would expect YCbCr data that is already subsampled.
    if (photometric == PHOTOMETRIC_YCBCR) TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    if (tablesMode >= 0) TIFFSetField(tif, TIFFTAG_JPEGTABLESMODE, tablesMode);
  }
  size_t rowBytes = size_t(width) * samples;
  for (int y = 0, strip = 0; y < height; y += rowsPerStrip, strip++) {
    // The last strip holds what is left: 50 rows at 16 a strip give 16, 16, 16 and 2.
    int rows = std::min(rowsPerStrip, height - y);
    ASSERT_GE(TIFFWriteEncodedStrip(tif, strip, pixels.data() + y * rowBytes, tmsize_t(rows * rowBytes)), 0);
  }
  TIFFClose(tif);
}

// The block must stay the first member, since HandStrip receives only its address and casts that
// back to the whole StripJob.
struct StripJob {
  JpegExpandParams block;
  const uint8_t *strip;
};

// The first call hands over the whole strip and zeroes stripBytes, which marks it as delivered.
// Every later call, or the first one for an empty strip, gives the JPEG end-of-image marker FF D9
// instead, so a decoder asking for more meets a proper end.
uint32_t PIM_CODEC_CALL HandStrip(const uint8_t **data, uint32_t, JpegExpandParams *block) {
  // Static, because the caller reads these bytes after the function has returned.
  static const uint8_t end[2] = {0xFF, 0xD9};
  if (block->stripBytes == 0) {
    *data = end;
    return 2;
  }
  *data = reinterpret_cast<StripJob *>(block)->strip;
  uint32_t count = block->stripBytes;
  block->stripBytes = 0;
  return count;
}

struct StripResult {
  uint16_t status = 0xFFFF;  // first non-zero result, or 0
  uint16_t width = 0, rows = 0, colourSpace = 0;
  std::vector<uint8_t> pixels;
};

// One strip through the library the way the module drives it.
StripResult DecodeWithLibrary(const std::vector<uint8_t> &tables, const std::vector<uint8_t> &strip) {
  StripResult r;
  StripJob job{};
  JpegExpandParams &b = job.block;
  job.strip = strip.data();
  b.tables = tables.empty() ? nullptr : tables.data();
  b.tablesBytes = uint32_t(tables.size());
  b.readCallback = HandStrip;
  b.stripBytes = uint32_t(strip.size());
  // A failure here or in the open call returns at once, so close runs only after a successful
  // open.
  if ((r.status = OxaJPEGExpandReadHeader(&b)) != 0) return r;
  r.width = b.width;
  r.rows = b.rows;
  r.colourSpace = b.colourSpace;
  // At this point outBytes is taken as the size of one row. Rows per call are as many as fit in
  // 10240 bytes, at least 1 and at most 8: 2000-byte rows give 5, 609-byte rows would allow 16 and
  // get 8.
  uint32_t k = b.outBytes > 10240 ? 1 : std::min<uint32_t>(10240 / b.outBytes, 8);
  std::vector<uint8_t> out(size_t(b.outBytes) * k), work(b.workBytes);
  b.outBuffer = out.data();
  // The field changes meaning here, from the size of one row to the capacity of the whole buffer.
  b.outBytes = uint32_t(out.size());
  b.work = work.data();
  b.rowsPerCall = uint16_t(k);
  if ((r.status = OxaJPEGExpandOpen(&b)) != 0) return r;
  // Both the step and the copied size read rowsPerCall back from the block after the data call, so
  // a shorter final batch counts only with the rows it reports.
  for (uint32_t made = 0; made < r.rows; made += b.rowsPerCall) {
    if ((r.status = OxaJPEGExpandData(&b)) != 0) break;
    r.pixels.insert(r.pixels.end(), out.data(), out.data() + size_t(b.rowsPerCall) * b.rowBytes);
  }
  uint16_t close = OxaJPEGExpandClose(&b);
  // The close result counts only if decoding succeeded, so the first error is the one reported.
  if (r.status == 0) r.status = close;
  return r;
}

// Decodes every strip of a JPEG TIFF with the library and with libtiff and compares.
void ExpectStripsMatchLibtiff(const fs::path &file, bool expectTables) {
  TIFF *raw = TIFFOpen(file.c_str(), "r");
  TIFF *cooked = TIFFOpen(file.c_str(), "r");
  ASSERT_NE(raw, nullptr);
  ASSERT_NE(cooked, nullptr);
  uint32_t width = 0, height = 0, rowsPerStrip = 0;
  uint16_t samples = 0, photometric = 0, compression = 0;
  TIFFGetField(raw, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(raw, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(raw, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  TIFFGetField(raw, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetField(raw, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetField(raw, TIFFTAG_COMPRESSION, &compression);
  ASSERT_EQ(compression, COMPRESSION_JPEG);
  // Only the decoding handle needs the colour mode; the raw one never decompresses.
  if (photometric == PHOTOMETRIC_YCBCR) TIFFSetField(cooked, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);

  std::vector<uint8_t> tables;
  uint32_t tablesCount = 0;
  void *tablesData = nullptr;
  if (TIFFGetField(raw, TIFFTAG_JPEGTABLES, &tablesCount, &tablesData) && tablesCount > 0) {
    // The pointer refers to memory owned by the TIFF handle, so the tables are copied.
    tables.assign(static_cast<uint8_t *>(tablesData), static_cast<uint8_t *>(tablesData) + tablesCount);
  }
  // Makes sure the file really exercises the intended case, shared tables or tables inside each
  // strip.
  EXPECT_EQ(!tables.empty(), expectTables);

  uint32_t strips = TIFFNumberOfStrips(raw);
  EXPECT_GT(strips, 2u);
  for (uint32_t s = 0; s < strips; s++) {
    SCOPED_TRACE(s);
    // With 77 rows at 16 a strip, strip 4 has 77 - 64 = 13 rows.
    uint32_t rows = std::min(rowsPerStrip, height - s * rowsPerStrip);
    std::vector<uint8_t> strip(size_t(TIFFRawStripSize(raw, s)));
    ASSERT_EQ(TIFFReadRawStrip(raw, s, strip.data(), tmsize_t(strip.size())), tmsize_t(strip.size()));
    StripResult ours = DecodeWithLibrary(tables, strip);
    ASSERT_EQ(ours.status, 0);
    EXPECT_EQ(ours.width, width);
    EXPECT_EQ(ours.rows, rows);
    // The numbers equal PHOTOMETRIC_YCBCR (6) and PHOTOMETRIC_MINISBLACK (1): the stored colour
    // space is reported, although the pixels come out as B, G, R.
    EXPECT_EQ(ours.colourSpace, photometric == PHOTOMETRIC_YCBCR ? 6 : 1);

    std::vector<uint8_t> theirs(size_t(width) * rows * samples);
    ASSERT_EQ(TIFFReadEncodedStrip(cooked, s, theirs.data(), tmsize_t(theirs.size())), tmsize_t(theirs.size()));
    if (samples == 3) {
      for (size_t i = 0; i < theirs.size(); i += 3) std::swap(theirs[i], theirs[i + 2]);
    }
    ASSERT_EQ(ours.pixels.size(), theirs.size());
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both pixel vectors.
    EXPECT_TRUE(ours.pixels == theirs);
  }
  TIFFClose(raw);
  TIFFClose(cooked);
}

// Returns the shell's status, 0 on success; the quotes keep paths with spaces in one piece.
int Tiffcp(const fs::path &in, const fs::path &out, int rowsPerStrip) {
  std::string command = "tiffcp -c jpeg:90 -r " + std::to_string(rowsPerStrip) + " '" +
                        in.string() + "' '" + out.string() + "'";
  return std::system(command.c_str());
}

TEST(JpegInterop, TiffcpGreyStripsDecodeLikeLibtiff) {
  TempDir dir;
  // 203 × 77 is no multiple of 8 either way, so blocks at the right and bottom edges are only
  // partly used. The source is a single strip; tiffcp cuts it into strips of 16.
  WriteTiff(dir.path / "grey.tif", 203, 77, 1, COMPRESSION_NONE, PHOTOMETRIC_MINISBLACK, 77);
  ASSERT_EQ(Tiffcp(dir.path / "grey.tif", dir.path / "grey-jpeg.tif", 16), 0);
  ExpectStripsMatchLibtiff(dir.path / "grey-jpeg.tif", true);
}

TEST(JpegInterop, TiffcpRgbToYCbCrStripsDecodeLikeLibtiff) {
  TempDir dir;
  WriteTiff(dir.path / "rgb.tif", 203, 77, 3, COMPRESSION_NONE, PHOTOMETRIC_RGB, 77);
  ASSERT_EQ(Tiffcp(dir.path / "rgb.tif", dir.path / "rgb-jpeg.tif", 16), 0);
  TIFF *tif = TIFFOpen((dir.path / "rgb-jpeg.tif").c_str(), "r");
  ASSERT_NE(tif, nullptr);
  uint16_t photometric = 0, h = 0, v = 0;
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &h, &v);
  TIFFClose(tif);
  EXPECT_EQ(photometric, PHOTOMETRIC_YCBCR);
  // Subsampling of 2 × 2 is checked because only then does the comparison cover chroma upsampling.
  EXPECT_EQ(h, 2);
  EXPECT_EQ(v, 2);
  ExpectStripsMatchLibtiff(dir.path / "rgb-jpeg.tif", true);
}

// Strips that carry their own tables (no JPEGTables field) decode as well.
TEST(JpegInterop, StripsWithTheirOwnTablesDecodeLikeLibtiff) {
  TempDir dir;
  // At 2 × 2 subsampling a row of JPEG units is 16 pixels high, so each full strip holds exactly
  // one.
  WriteTiff(dir.path / "own.tif", 120, 50, 3, COMPRESSION_JPEG, PHOTOMETRIC_YCBCR, 16, 0);
  ExpectStripsMatchLibtiff(dir.path / "own.tif", false);
}

}  // namespace
