// The CCITT library against libtiff: strips that libtiff codes decode to libtiff's
// own pixels, and strips this library codes, wrapped in a TIFF, decode under libtiff
// to the source rows. Flags are the values the module sends.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdio>
#include <string>

#include "ccitt/ccitt_driver.h"

using namespace ccitt_test;

namespace {

// Sends strips along two paths and compares the pixels. On one, libtiff writes a TIFF, RawStrips
// lifts out the coded bytes and Decode turns them into rows; on the other, Encode makes the
// strips, WriteRawStrips stores them untouched and ReadWithLibtiff decodes them. Each row of
// kCodings names one coding twice, as the Kind for this library and as the compression and options
// for libtiff, so the two must agree. Both paths end in ExpectSamePixels.
struct Coding {
  const char *name;
  Kind kind;
  uint16_t compression;
  uint32_t t4Options;
};

const Coding kCodings[] = {
    {"g3", Kind::kG3, COMPRESSION_CCITTFAX3, 0},
    {"g3_fill", Kind::kG3Fill, COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS},
    {"g3_2d", Kind::kG3TwoD, COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING},
    {"g3_2d_fill", Kind::kG3TwoDFill, COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS},
    {"g4", Kind::kG4, COMPRESSION_CCITTFAX4, 0},
    {"mh", Kind::kMH, COMPRESSION_CCITTRLE, 0},
};

// The counter gives each call in the process a new name even when the tag repeats, as it does for
// each fill order and image.
std::string TempPath(const char *tag) {
  static int counter = 0;
  return ::testing::TempDir() + "ccitt_interop_" + tag + "_" + std::to_string(++counter) + ".tif";
}

void QuietLibtiff() {
  TIFFSetWarningHandler(nullptr);
}

// Writes the image with libtiff's own coder, rowsPerStrip rows a strip.
void WriteWithLibtiff(const std::string &path, const Image &im, const Coding &c, uint16_t fillOrder,
                      uint32_t rowsPerStrip) {
  TIFF *t = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, im.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, im.height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_FILLORDER, fillOrder);
  TIFFSetField(t, TIFFTAG_COMPRESSION, c.compression);
  // libtiff knows this tag only once the compression is set to Group 3, so it follows
  // TIFFTAG_COMPRESSION and is skipped for G4 and MH.
  if (c.compression == COMPRESSION_CCITTFAX3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, c.t4Options);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
  for (uint32_t s = 0, y = 0; y < im.height; ++s, y += rowsPerStrip) {
    const uint32_t n = std::min(rowsPerStrip, im.height - y);
    ASSERT_GE(TIFFWriteEncodedStrip(t, s, const_cast<uint8_t *>(im.bits.data()) + size_t(y) * im.rowBytes,
                                    tmsize_t(n) * im.rowBytes),
              0);
  }
  TIFFClose(t);
}

// Wraps strips coded by this library in a TIFF (one strip per entry).
void WriteRawStrips(const std::string &path, const Image &im, const Coding &c, uint16_t fillOrder,
                    uint32_t rowsPerStrip, const std::vector<Bytes> &strips) {
  TIFF *t = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, im.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, im.height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_FILLORDER, fillOrder);
  TIFFSetField(t, TIFFTAG_COMPRESSION, c.compression);
  if (c.compression == COMPRESSION_CCITTFAX3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, c.t4Options);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
  // Raw writes store the bytes with no coding and no bit reversal, so each strip must already be
  // in the fill order set above.
  for (size_t s = 0; s < strips.size(); ++s)
    ASSERT_GE(TIFFWriteRawStrip(t, uint32_t(s), const_cast<uint8_t *>(strips[s].data()),
                                tmsize_t(strips[s].size())),
              0);
  TIFFClose(t);
}

// Every strip as libtiff decodes it, rows packed.
Bytes ReadWithLibtiff(const std::string &path, const Image &im) {
  TIFF *t = TIFFOpen(path.c_str(), "r");
  if (!t) return {};
  Bytes out(size_t(im.rowBytes) * im.height);
  tmsize_t at = 0;
  for (uint32_t s = 0; s < TIFFNumberOfStrips(t); ++s) {
    const tmsize_t n = TIFFReadEncodedStrip(t, s, out.data() + at, tmsize_t(out.size()) - at);
    // A strip libtiff refuses ends the loop. The result then keeps only the bytes decoded so far,
    // and the size check in ExpectSamePixels fails.
    if (n < 0) break;
    at += n;
  }
  TIFFClose(t);
  out.resize(size_t(at));
  return out;
}

// Coded bytes as they lie in the file, still in its fill order, so whoever decodes them must be
// told that order.
std::vector<Bytes> RawStrips(const std::string &path) {
  std::vector<Bytes> strips;
  TIFF *t = TIFFOpen(path.c_str(), "r");
  if (!t) return strips;
  for (uint32_t s = 0; s < TIFFNumberOfStrips(t); ++s) {
    Bytes b(size_t(TIFFRawStripSize(t, s)));
    TIFFReadRawStrip(t, s, b.data(), tmsize_t(b.size()));
    strips.push_back(std::move(b));
  }
  TIFFClose(t);
  return strips;
}

// Pad bits after width are not compared.
void ExpectSamePixels(const Bytes &want, const Bytes &got, const Image &im) {
  ASSERT_EQ(got.size(), want.size());
  // Keeps the pixels of a row's last byte: width 1001 leaves 1 pixel, shift 7, mask 0x80; width 7
  // gives 0xFE. The outer % 8 turns a shift of 8 into 0 for widths such as 1728, where the whole
  // byte counts.
  const uint8_t lastMask = uint8_t(0xFF << ((8 - im.width % 8) % 8));
  for (uint32_t y = 0; y < im.height; ++y)
    for (uint32_t b = 0; b < im.rowBytes; ++b) {
      const uint8_t mask = b + 1 == im.rowBytes ? lastMask : 0xFF;
      const size_t i = size_t(y) * im.rowBytes + b;
      ASSERT_EQ(want[i] & mask, got[i] & mask) << "row " << y << " byte " << b;
    }
}

// Widths 1728 and 2480 fill their last byte; 1001, 7 and 10001 do not. Only the 300-row page is
// tall enough for the tests to split it into strips.
std::vector<Image> TestImages() {
  return {TextPage(1728, 300), DitheredPage(2480, 64), NoisePage(1001, 50, 0.4), NoisePage(7, 33, 0.5),
          TextPage(10001, 40, 3)};
}

TEST(CcittInterop, DecodesStripsLibtiffCodes) {
  QuietLibtiff();
  for (const Coding &c : kCodings)
    for (uint16_t fillOrder : {FILLORDER_MSB2LSB, FILLORDER_LSB2MSB})
      for (const Image &im : TestImages()) {
        SCOPED_TRACE(::testing::Message() << c.name << " fillorder " << fillOrder << " width " << im.width);
        const uint32_t rowsPerStrip = im.height > 100 ? 128 : im.height;  // several strips for the tall one
        const std::string path = TempPath(c.name);
        WriteWithLibtiff(path, im, c, fillOrder, rowsPerStrip);
        const Bytes want = ReadWithLibtiff(path, im);
        ExpectSamePixels(im.bits, want, im);  // libtiff round trip sanity
        // MinIsWhite rows: 0 is white, as the module's read path asks (0x8000 set).
        const uint16_t flags = FlagsFor(c.kind, fillOrder != FILLORDER_LSB2MSB, true);
        Bytes got;
        const std::vector<Bytes> strips = RawStrips(path);
        for (size_t s = 0; s < strips.size(); ++s) {
          // For the 300-row page the third strip has min(128, 300 - 256) = 44 rows, though Decode
          // is still asked for 128; the count must come out as 44.
          const uint32_t rows = std::min<uint32_t>(rowsPerStrip, im.height - uint32_t(s) * rowsPerStrip);
          // The Buffer call gets min(height, rowsPerStrip), as the read driver passes it.
          const Decoded d = Decode(flags, ModeFor(c.kind), im.width, im.rowBytes, strips[s],
                                   std::min(im.height, rowsPerStrip));
          EXPECT_EQ(d.count, rows);
          // Takes at most the rows the strip should hold, and no more than Decode returned, so a
          // short strip shows up as a size mismatch and not as a read past the end.
          got.insert(got.end(), d.rows.begin(), d.rows.begin() + std::min(d.rows.size(), size_t(rows) * im.rowBytes));
        }
        ExpectSamePixels(want, got, im);
        std::remove(path.c_str());
      }
}

TEST(CcittInterop, LibtiffDecodesStripsWeCode) {
  QuietLibtiff();
  for (const Coding &c : kCodings)
    for (uint16_t fillOrder : {FILLORDER_MSB2LSB, FILLORDER_LSB2MSB})
      for (bool zeroIsWhite : {true, false})
        for (const Image &im : TestImages()) {
          SCOPED_TRACE(::testing::Message() << c.name << " fillorder " << fillOrder << " width "
                                            << im.width << " zeroIsWhite " << zeroIsWhite);
          const uint32_t rowsPerStrip = im.height > 100 ? 100 : im.height;
          std::vector<Bytes> strips;
          for (uint32_t y = 0; y < im.height; y += rowsPerStrip) {
            const uint32_t n = std::min(rowsPerStrip, im.height - y);
            Image part = Blank(im.width, n);
            std::copy_n(im.bits.begin() + size_t(y) * im.rowBytes, part.bits.size(), part.bits.begin());
            strips.push_back(Encode(c.kind, fillOrder != FILLORDER_LSB2MSB, zeroIsWhite, part));
          }
          const std::string path = TempPath(c.name);
          // libtiff works out each strip's rows from this rowsPerStrip, so it must be the value
          // the strips were cut with.
          WriteRawStrips(path, im, c, fillOrder, rowsPerStrip, strips);
          ExpectSamePixels(im.bits, ReadWithLibtiff(path, im), im);
          std::remove(path.c_str());
        }
}

}  // namespace
