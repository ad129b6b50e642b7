// Decoding and coding a 2480 x 3508 page (A4 at 300 dpi), text-like and dithered,
// with this library (driven as the module drives it: 65,535-byte input pieces and
// output windows, a 64,000-byte coding window) and with libtiff's CCITT codec
// (TIFFReadEncodedStrip / TIFFWriteEncodedStrip on a TIFF held in memory). Prints
// the best of several runs of each and the ratio ours / libtiff.
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "ccitt/ccitt_driver.h"

using namespace ccitt_test;

namespace {

// A TIFF in memory for TIFFClientOpen.
struct MemFile {
  Bytes data;
  size_t pos = 0;
};

tmsize_t MemRead(thandle_t h, void *buf, tmsize_t n) {
  MemFile *f = static_cast<MemFile *>(h);
  const size_t k = std::min(size_t(n), f->data.size() - std::min(f->pos, f->data.size()));
  std::memcpy(buf, f->data.data() + f->pos, k);
  f->pos += k;
  return tmsize_t(k);
}
tmsize_t MemWrite(thandle_t h, void *buf, tmsize_t n) {
  MemFile *f = static_cast<MemFile *>(h);
  if (f->pos + size_t(n) > f->data.size()) f->data.resize(f->pos + size_t(n));
  std::memcpy(f->data.data() + f->pos, buf, size_t(n));
  f->pos += size_t(n);
  return n;
}
toff_t MemSeek(thandle_t h, toff_t off, int whence) {
  MemFile *f = static_cast<MemFile *>(h);
  const size_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->pos : f->data.size();
  f->pos = base + size_t(off);
  return f->pos;
}
int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return static_cast<MemFile *>(h)->data.size(); }
int MemMap(thandle_t h, void **base, toff_t *size) {
  MemFile *f = static_cast<MemFile *>(h);
  *base = f->data.data();
  *size = f->data.size();
  return 1;
}
void MemUnmap(thandle_t, void *, toff_t) {}

TIFF *OpenMem(MemFile &f, const char *mode) {
  f.pos = 0;
  return TIFFClientOpen("mem", mode, &f, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap,
                        MemUnmap);
}

struct Coding {
  const char *name;
  Kind kind;
  uint16_t compression;
  uint32_t t4Options;
};

void SetTags(TIFF *t, const Image &im, const Coding &c) {
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, im.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, im.height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
  TIFFSetField(t, TIFFTAG_COMPRESSION, c.compression);
  if (c.compression == COMPRESSION_CCITTFAX3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, c.t4Options);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, im.height);
  TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0);
  TIFFSetField(t, TIFFTAG_YRESOLUTION, 300.0);
}

double Millis(const std::function<void()> &fn) {
  const auto t0 = std::chrono::steady_clock::now();
  fn();
  const auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

// Best wall times of ours and theirs, in milliseconds, run alternately so that both
// see the same load on the machine. prepare runs untimed before each of theirs.
struct Pair {
  double ours = 1e30, theirs = 1e30;
};
Pair Best(int runs, const std::function<void()> &ours, const std::function<void()> &prepare,
          const std::function<void()> &theirs) {
  Pair p;
  for (int i = 0; i < runs; ++i) {
    p.ours = std::min(p.ours, Millis(ours));
    prepare();
    p.theirs = std::min(p.theirs, Millis(theirs));
  }
  return p;
}

int failures = 0;

void Run(const char *pageName, const Image &page, const Coding &c, int runs) {
  // Coding: libtiff into a fresh memory TIFF each time; ours as the strip writer
  // drives the library (rows 0 white, 1 black as MinIsWhite holds them).
  MemFile lib;
  TIFF *wt = nullptr;
  Bytes ours;
  const Pair encode = Best(
      runs, [&] { ours = Encode(c.kind, true, true, page); },
      [&] {
        if (wt) TIFFClose(wt);
        lib = MemFile{};
        wt = OpenMem(lib, "w");
        SetTags(wt, page, c);
      },
      [&] {
        TIFFWriteEncodedStrip(wt, 0, const_cast<uint8_t *>(page.bits.data()), tmsize_t(page.bits.size()));
      });
  TIFFClose(wt);

  // Decoding libtiff's strip: libtiff from its memory TIFF, ours as the read driver
  // drives the library.
  TIFF *rt = OpenMem(lib, "r");
  Bytes libStrip(size_t(TIFFRawStripSize(rt, 0)));
  TIFFReadRawStrip(rt, 0, libStrip.data(), tmsize_t(libStrip.size()));
  Bytes libRows(page.bits.size());
  Decoded d;
  const Pair decode = Best(
      runs, [&] { d = Decode(c.kind, true, true, page, libStrip); }, [] {},
      [&] { TIFFReadEncodedStrip(rt, 0, libRows.data(), tmsize_t(libRows.size())); });
  TIFFClose(rt);

  const bool decodeOk = d.rows == libRows && libRows == page.bits;
  const bool encodeOk = Decode(c.kind, true, true, page, ours).rows == page.bits;
  if (!decodeOk || !encodeOk) ++failures;
  std::printf("%-8s %-6s decode %7.2f ms vs %7.2f ms  ratio %.2f%s   encode %7.2f ms vs %7.2f ms  ratio %.2f%s"
              "   bytes %zu vs %zu\n",
              pageName, c.name, decode.ours, decode.theirs, decode.ours / decode.theirs,
              decodeOk ? "" : " WRONG", encode.ours, encode.theirs, encode.ours / encode.theirs,
              encodeOk ? "" : " WRONG", ours.size(), libStrip.size());
}

}  // namespace

int main(int argc, char **argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  TIFFSetWarningHandler(nullptr);
  const Coding codings[] = {
      {"mh", Kind::kMH, COMPRESSION_CCITTRLE, 0},
      {"g3-1d", Kind::kG3, COMPRESSION_CCITTFAX3, 0},
      {"g3-2d", Kind::kG3TwoD, COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING},
      {"g4", Kind::kG4, COMPRESSION_CCITTFAX4, 0},
  };
  const Image text = TextPage(2480, 3508);
  const Image photo = DitheredPage(2480, 3508);
  std::printf("A4 at 300 dpi, 2480 x 3508, one strip; ours vs libtiff, best of %d runs each;"
              " goal: decode <= 0.80, encode <= 1.00\n",
              runs);
  for (const Coding &c : codings) Run("text", text, c, runs);
  for (const Coding &c : codings) Run("dithered", photo, c, runs);
  return failures ? 1 : 0;
}
