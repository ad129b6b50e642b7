// The CCITT library's decoder against libtiff's: whenever libtiff decodes a strip
// without reporting an error or a warning, both must give the same rows.
//
// Input: 8 bytes of set-up, then either a coded strip (raw) or mutations.
//   0     bits 0-2 coding (0 MH, 1 G3, 2 G3 fill, 3 G3 2-D, 4 G3 2-D fill, 5+ G4);
//         bit 3 FillOrder 2 (first bit in the low bit); bit 4 generated (else raw);
//         bits 5-6 the coder of a generated strip: 0 ours, 1 libtiff, 2+ the code-word
//         coder below (which starts rows with white 0, black 0 as some encoders do)
//   1-2   width - 1 (little-endian, taken modulo 4096)
//   3     rows - 1 (taken modulo 64)
//   4-7   seed of the generated image
//   8...  raw: the strip. Generated: mutations of 4 bytes each: kind, 24-bit place.
//
// What is left out, and why:
// - strips libtiff reports anything about (a row cut inside by the end of the data is
//   one: libtiff warns of a premature end). Data that ends inside the last code word of
//   the last row draws no warning: both decoders finish that code with zero bits.
// - libtiff 4.5 fails on rows of alternating pixels at widths that are multiples of 32
//   (its own strips of them do not decode back); such images are left out.
// - near the end of the data libtiff pads a lookup with zero bits even when the code it
//   finds is shorter; in MH the next row's byte boundary then moves and that row reads
//   wrong. When the rows differ, they are held against libtiff's reading of the strip
//   followed by four zero bytes, which no longer depends on that padding.
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codeclibs/ruri3432/codes.h"
#include "tests/ccitt/ccitt_driver.h"

using namespace ccitt_test;

namespace {

// ---- a TIFF in memory ---------------------------------------------------------------------

struct MemFile {
  Bytes data;
  size_t pos = 0;
};

tmsize_t MemRead(thandle_t h, void *buf, tmsize_t n) {
  MemFile *f = static_cast<MemFile *>(h);
  const size_t k = std::min(size_t(n), f->data.size() - std::min(f->pos, f->data.size()));
  if (k) std::memcpy(buf, f->data.data() + f->pos, k);
  f->pos += k;
  return tmsize_t(k);
}
tmsize_t MemWrite(thandle_t h, void *buf, tmsize_t n) {
  MemFile *f = static_cast<MemFile *>(h);
  if (f->pos + size_t(n) > f->data.size()) f->data.resize(f->pos + size_t(n));
  if (n) std::memcpy(f->data.data() + f->pos, buf, size_t(n));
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
int MemMap(thandle_t, void **, toff_t *) { return 0; }
void MemUnmap(thandle_t, void *, toff_t) {}

TIFF *OpenMem(MemFile &f, const char *mode) {
  f.pos = 0;
  return TIFFClientOpen("mem", mode, &f, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap, MemUnmap);
}

// Whether libtiff said anything since the last reset.
bool LibtiffComplained = false;
void Complain(const char *, const char *, va_list) { LibtiffComplained = true; }

struct Coding {
  Kind kind;
  uint16_t compression;
  uint32_t t4Options;
};
const Coding kCodings[] = {
    {Kind::kMH, COMPRESSION_CCITTRLE, 0},
    {Kind::kG3, COMPRESSION_CCITTFAX3, 0},
    {Kind::kG3Fill, COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS},
    {Kind::kG3TwoD, COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING},
    {Kind::kG3TwoDFill, COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS},
    {Kind::kG4, COMPRESSION_CCITTFAX4, 0},
};

void SetTags(TIFF *t, uint32_t width, uint32_t rows, const Coding &c, bool lsb) {
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, rows);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_FILLORDER, lsb ? FILLORDER_LSB2MSB : FILLORDER_MSB2LSB);
  TIFFSetField(t, TIFFTAG_COMPRESSION, c.compression);
  if (c.compression == COMPRESSION_CCITTFAX3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, c.t4Options);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows);
}

// libtiff codes the rows (0 white, 1 black) into one strip.
Bytes LibtiffEncode(const Image &im, const Coding &c, bool lsb) {
  MemFile f;
  TIFF *t = OpenMem(f, "w");
  if (!t) return {};
  SetTags(t, im.width, im.height, c, lsb);
  TIFFWriteEncodedStrip(t, 0, const_cast<uint8_t *>(im.bits.data()), tmsize_t(im.bits.size()));
  TIFFWriteDirectory(t);
  TIFFClose(t);
  t = OpenMem(f, "r");
  if (!t) return {};
  Bytes strip(size_t(std::max<tmsize_t>(TIFFRawStripSize(t, 0), 0)));
  if (!strip.empty()) TIFFReadRawStrip(t, 0, strip.data(), tmsize_t(strip.size()));
  TIFFClose(t);
  return strip;
}

// libtiff decodes the strip; false when it reports anything or makes fewer rows.
bool LibtiffDecode(const Bytes &strip, uint32_t width, uint32_t rows, const Coding &c, bool lsb, Bytes &out) {
  MemFile f;
  TIFF *t = OpenMem(f, "w");
  if (!t) return false;
  SetTags(t, width, rows, c, lsb);
  TIFFWriteRawStrip(t, 0, const_cast<uint8_t *>(strip.data()), tmsize_t(strip.size()));
  TIFFWriteDirectory(t);
  TIFFClose(t);
  LibtiffComplained = false;
  t = OpenMem(f, "r");
  if (!t) return false;
  out.assign(size_t(PixelBytes(width)) * rows, 0);
  const tmsize_t got = TIFFReadEncodedStrip(t, 0, out.data(), tmsize_t(out.size()));
  TIFFClose(t);
  return !LibtiffComplained && got == tmsize_t(out.size());
}

// ---- images -----------------------------------------------------------------------------

// Rows that change from row to row by small steps (so every vertical mode and pass
// occurs), with rows of short runs, of long runs, and fresh random rows between.
Image MakeImage(uint32_t width, uint32_t rows, uint32_t seed) {
  Image im = Blank(width, rows);
  std::mt19937 rng(seed);
  std::vector<int> edges;  // changing elements of the row, strictly increasing
  for (uint32_t y = 0; y < rows; ++y) {
    const uint32_t what = rng() % 8;
    if (y == 0 || what == 0) {
      edges.clear();
      const uint32_t mean = 1 + rng() % (rng() % 2 ? 8 : 200);
      for (uint32_t x = rng() % (mean + 1); x < width; x += 1 + rng() % (2 * mean)) edges.push_back(int(x));
    } else if (what == 1) {
      edges.clear();
      for (uint32_t x = y & 1; x < width; ++x) edges.push_back(int(x));  // alternating pixels
    } else {
      std::vector<int> next;
      for (int e : edges) {
        const int moved = e + int(rng() % 7) - 3;
        if (moved >= 0 && moved < int(width) && (next.empty() || moved > next.back())) next.push_back(moved);
      }
      if (next.size() % 2 != edges.size() % 2 && !next.empty() && rng() % 2) next.pop_back();
      edges = next;
    }
    bool black = false;
    size_t k = 0;
    for (uint32_t x = 0; x < width; ++x) {
      while (k < edges.size() && edges[k] == int(x)) black = !black, ++k;
      if (black) im.Set(x, y);
    }
  }
  return im;
}

bool HasAlternatingRow(const Image &im) {
  for (uint32_t y = 0; y < im.height; ++y) {
    bool alternates = im.width >= 2;
    for (uint32_t x = 1; x < im.width && alternates; ++x) alternates = im.Black(x, y) != im.Black(x - 1, y);
    if (alternates) return true;
  }
  return false;
}

// ---- the code-word coder: T.4 / T.6 from the rows, zero-length runs where it likes ----

struct BitWriter {
  Bytes out;
  int used = 0;  // bits used in the last byte
  void Put(uint32_t code, int len) {
    for (int i = len - 1; i >= 0; --i) {
      if (used == 0) out.push_back(0);
      if ((code >> i) & 1) out.back() |= uint8_t(0x80 >> used);
      used = (used + 1) & 7;
    }
  }
  void Align() { used = 0; }
};

void PutRun(BitWriter &w, int color, int run) {
  while (run >= ruri::kDirectRuns) {
    w.Put(ruri::kMakeup2560.code, ruri::kMakeup2560.len);
    run -= 2560;
  }
  const uint32_t e = (color ? ruri::kBlackRunCodes : ruri::kWhiteRunCodes)[run];
  w.Put(e >> 5, int(e & 31));
}
bool TraceModes = false;
void PutMode(BitWriter &w, int mode) {
  if (TraceModes) std::fprintf(stderr, " %s", "P\0\0H\0\0V0\0VR1VR2VR3VL1VL2VL3" + 3 * mode);
  w.Put(ruri::kModeCodes[mode].code, ruri::kModeCodes[mode].len);
}

std::vector<int> Elements(const Image &im, uint32_t y) {
  std::vector<int> e;
  bool prev = false;
  for (uint32_t x = 0; x < im.width; ++x)
    if (im.Black(x, y) != prev) e.push_back(int(x)), prev = !prev;
  return e;
}

// One two-dimensional row against `ref`, the elements the decoder saw in the row above. A leading H(0, 0) leaves two
// elements at 0 in the row the decoder sees, which becomes the next reference.
std::vector<int> Code2D(BitWriter &w, const std::vector<int> &ref, std::vector<int> cur, int width,
                        bool zeroPair) {
  auto refAt = [&](size_t k) { return k < ref.size() ? ref[k] : width; };
  std::vector<int> seen;
  int a0 = -1, color = 0;
  if (zeroPair) {
    PutMode(w, ruri::kHoriz);
    PutRun(w, 0, 0);
    PutRun(w, 1, 0);
    seen = {0, 0};
    a0 = 0;
  }
  size_t i = 0;  // next element of cur right of a0
  size_t j = 0;  // where b1 is searched, as the decoder keeps it
  for (int codes = 0; codes < 4 * width + 16; ++codes) {
    while (i < cur.size() && cur[i] <= a0) ++i;
    const int a1 = i < cur.size() ? cur[i] : width;
    const int a2 = i + 1 < cur.size() ? cur[i + 1] : width;
    // The decoder's rule: b1 right of a0, or on it before the row's first element.
    while (j < ref.size() && (seen.empty() ? ref[j] < a0 : ref[j] <= a0)) j += 2;
    const int b1 = refAt(j), b2 = refAt(j + 1);
    if (b2 < a1) {
      PutMode(w, ruri::kPass);
      a0 = b2;
      j += 2;
      continue;
    }
    const int d = a1 - b1;
    if (d >= -3 && d <= 3 && a1 >= a0) {
      static const int modes[7] = {ruri::kVL3, ruri::kVL2, ruri::kVL1, ruri::kV0, ruri::kVR1, ruri::kVR2, ruri::kVR3};
      PutMode(w, modes[d + 3]);
      if (a1 < width) seen.push_back(a1);
      a0 = a1;
      color ^= 1;
      j = j ? j - 1 : 1;
      ++i;
      if (a0 >= width) break;
      continue;
    }
    PutMode(w, ruri::kHoriz);
    const int start = a0 < 0 ? 0 : a0;
    PutRun(w, color, a1 - start);
    PutRun(w, color ^ 1, a2 - a1);
    if (a1 < width) seen.push_back(a1);
    if (a2 < width) seen.push_back(a2);
    a0 = a2;
    i += 2;
    if (a0 >= width) break;
  }
  return seen;
}

std::vector<int> Code1D(BitWriter &w, const std::vector<int> &cur, int width, bool zeroPair) {
  std::vector<int> seen;
  int a0 = 0, color = 0;
  if (zeroPair) {
    PutRun(w, 0, 0);
    PutRun(w, 1, 0);
    seen = {0, 0};
  }
  for (int e : cur) {
    PutRun(w, color, e - a0);
    seen.push_back(e);
    a0 = e;
    color ^= 1;
  }
  PutRun(w, color, width - a0);
  return seen;
}

Bytes CodeWords(const Image &im, Kind kind, uint32_t seed) {
  std::mt19937 rng(seed ^ 0x9E3779B9u);
  BitWriter w;
  const int width = int(im.width);
  const bool t4 = kind != Kind::kMH && kind != Kind::kG4;
  const bool fill = kind == Kind::kG3Fill || kind == Kind::kG3TwoDFill;
  const bool twoD = kind == Kind::kG3TwoD || kind == Kind::kG3TwoDFill || kind == Kind::kG4;
  std::vector<int> ref;
  for (uint32_t y = 0; y < im.height; ++y) {
    const std::vector<int> cur = Elements(im, y);
    // Not before a row that starts black: its first element would sit on the pair.
    const bool zeroPair = rng() % 3 == 0 && (cur.empty() || cur[0] > 0);
    const bool row2D = kind == Kind::kG4 || (twoD && y > 0 && rng() % 4 != 0);
    if (t4) {
      if (fill) w.Put(0, (8 - (w.used + 12) % 8) % 8);  // the EOL ends on a byte boundary
      w.Put(1, 12);  // EOL
      if (twoD) w.Put(row2D ? 0 : 1, 1);
    }
    TraceModes = std::getenv("CCITT_DIFFERENTIAL_TRACE") != nullptr;
    if (TraceModes) {
      std::fprintf(stderr, "\nrow %u %s%s ref", y, row2D ? "2-D" : "1-D", zeroPair ? " zero pair" : "");
      for (int e : ref) std::fprintf(stderr, " %d", e);
      std::fprintf(stderr, " cur");
      for (int e : cur) std::fprintf(stderr, " %d", e);
      std::fprintf(stderr, " codes");
    }
    ref = row2D ? Code2D(w, ref, cur, width, zeroPair) : Code1D(w, cur, width, zeroPair);
    TraceModes = false;
    if (kind == Kind::kMH) w.Align();
  }
  if (kind == Kind::kG4) {
    w.Put(1, 12);
    w.Put(1, 12);
  } else if (t4) {
    for (int k = 0; k < 6; ++k) {
      w.Put(1, 12);
      if (twoD) w.Put(1, 1);
    }
  }
  return w.out;
}

void ReverseBits(Bytes &b) {
  for (auto &x : b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i) r |= uint8_t(((x >> i) & 1) << (7 - i));
    x = r;
  }
}

// ---- mutations ------------------------------------------------------------------------------

void Mutate(Bytes &s, const uint8_t *ops, size_t n) {
  for (size_t k = 0; k + 4 <= n && !s.empty(); k += 4) {
    const uint8_t op = ops[k];
    const size_t at = (ops[k + 1] | ops[k + 2] << 8 | size_t(ops[k + 3]) << 16) % s.size();
    switch (op % 5) {
      case 0: s[at] ^= uint8_t(1 << (op >> 5)); break;         // one bit
      case 1: s[at] = op; break;                                // one byte
      case 2: s.insert(s.begin() + std::ptrdiff_t(at), op); break;
      case 3: s.erase(s.begin() + std::ptrdiff_t(at)); break;
      default: s.resize(at); break;                             // cut
    }
  }
}

// The first row where ours and theirs differ (pad bits ignored), or -1. A row that
// alternates pixels at a width that is a multiple of 32 is libtiff's known failure.
int FirstDifferingRow(const Bytes &ours, const Bytes &theirs, uint32_t width, uint32_t rows) {
  const uint32_t rowBytes = PixelBytes(width);
  const uint8_t lastMask = uint8_t(0xFF00 >> (width % 8 ? width % 8 : 8));
  for (uint32_t y = 0; y < rows; ++y) {
    const uint8_t *a = ours.data() + size_t(y) * rowBytes;
    const uint8_t *b = theirs.data() + size_t(y) * rowBytes;
    if (std::memcmp(a, b, rowBytes - 1) == 0 && ((a[rowBytes - 1] ^ b[rowBytes - 1]) & lastMask) == 0) continue;
    if (width % 32 == 0 && !std::getenv("CCITT_DIFFERENTIAL_ALL")) {
      Image got = Blank(width, 1);
      std::memcpy(got.bits.data(), b, rowBytes);
      Image mine = Blank(width, 1);
      std::memcpy(mine.bits.data(), a, rowBytes);
      if (HasAlternatingRow(got) || HasAlternatingRow(mine)) return -1;
    }
    return int(y);
  }
  return -1;
}

[[noreturn]] void Differ(const char *what, uint32_t width, uint32_t rows, uint32_t row) {
  std::fprintf(stderr, "ccitt_differential: %s (width %u, rows %u, row %u)\n", what, width, rows, row);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  TIFFSetErrorHandler(Complain);
  TIFFSetWarningHandler(Complain);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 8) return 0;
  const Coding &c = kCodings[std::min<uint32_t>(data[0] & 7, 5)];
  const bool lsb = data[0] & 0x08;
  const bool generated = data[0] & 0x10;
  const uint32_t coder = (data[0] >> 5) & 3;
  const uint32_t width = 1 + ((data[1] | data[2] << 8) % 4096);
  const uint32_t rows = 1 + data[3] % 64;
  const uint32_t seed = data[4] | data[5] << 8 | data[6] << 16 | uint32_t(data[7]) << 24;

  Bytes strip;
  if (generated) {
    const Image im = MakeImage(width, rows, seed);
    if (width % 32 == 0 && HasAlternatingRow(im) && !std::getenv("CCITT_DIFFERENTIAL_ALL")) return 0;
    if (coder == 0) {
      strip = Encode(c.kind, !lsb, true, im);
    } else if (coder == 1) {
      strip = LibtiffEncode(im, c, lsb);
    } else {
      strip = CodeWords(im, c.kind, seed);
      if (lsb) ReverseBits(strip);
    }
    Mutate(strip, data + 8, size - 8);
  } else {
    strip.assign(data + 8, data + size);
  }
  if (strip.empty()) return 0;

  Bytes theirs;
  const bool compared = LibtiffDecode(strip, width, rows, c, lsb, theirs);
  if (std::getenv("CCITT_DIFFERENTIAL_TRACE"))
    std::fprintf(stderr, "coding %d width %u rows %u: %s\n", int(c.kind), width, rows,
                 compared ? "compared" : "libtiff reported a fault");
  if (!compared) return 0;
  Image shape = Blank(width, rows);
  const Decoded ours = Decode(c.kind, !lsb, true, shape, strip);
  if (ours.count != rows) Differ("row count", width, rows, ours.count);
  const int y = FirstDifferingRow(ours.rows, theirs, width, rows);
  if (y < 0) return 0;
  // libtiff's rows may depend on what follows the data: near the data's end it pads a
  // lookup with zero bits even where the code found is shorter, and in MH the next
  // row's byte boundary then moves by the padding. Such a strip is held against
  // libtiff's reading of it followed by zero bytes, which is how we read a strip's end.
  Bytes padded = strip;
  padded.resize(strip.size() + 4, 0);
  Bytes theirsPadded;
  if (LibtiffDecode(padded, width, rows, c, lsb, theirsPadded) &&
      FirstDifferingRow(ours.rows, theirsPadded, width, rows) < 0)
    return 0;
  if (std::getenv("CCITT_DIFFERENTIAL_TRACE")) {
    const uint32_t rowBytes = PixelBytes(width);
    for (uint32_t k = y > 1 ? uint32_t(y) - 2 : 0; k <= uint32_t(y); ++k) {
      std::string o, t;
      for (uint32_t x = 0; x < width; ++x) {
        o += (ours.rows[size_t(k) * rowBytes + x / 8] & (0x80 >> (x % 8))) ? '#' : '.';
        t += (theirs[size_t(k) * rowBytes + x / 8] & (0x80 >> (x % 8))) ? '#' : '.';
      }
      std::fprintf(stderr, "row %u ours    %s\nrow %u libtiff %s\n", k, o.c_str(), k, t.c_str());
    }
  }
  Differ("rows differ", width, rows, uint32_t(y));
  return 0;
}
