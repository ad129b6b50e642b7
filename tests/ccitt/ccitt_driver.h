// Test-side drivers of the CCITT library: they call the nine entry points in the
// order and with the result handling the module's read and write loops use, and
// test images and bit strings to feed them. Shared by the unit, interop and
// benchmark code.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codeclibs/ruri3432/ruri3432.h"

namespace ccitt_test {

using Bytes = std::vector<uint8_t>;

inline uint32_t PixelBytes(uint32_t width) { return (width + 7) / 8; }

// A bilevel image: rows packed MSB first, rowBytes apart; 1 is black.
struct Image {
  uint32_t width = 0, height = 0, rowBytes = 0;
  Bytes bits;
  bool Black(uint32_t x, uint32_t y) const {
    return bits[size_t(y) * rowBytes + x / 8] & (0x80 >> (x % 8));
  }
  void Set(uint32_t x, uint32_t y) { bits[size_t(y) * rowBytes + x / 8] |= uint8_t(0x80 >> (x % 8)); }
};

inline Image Blank(uint32_t width, uint32_t height) {
  Image im;
  im.width = width;
  im.height = height;
  im.rowBytes = PixelBytes(width);
  im.bits.assign(size_t(im.rowBytes) * height, 0);
  return im;
}

// Text-like content: lines of glyph-sized blocks with gaps, rules and margins.
inline Image TextPage(uint32_t width, uint32_t height, uint32_t seed = 1) {
  Image im = Blank(width, height);
  std::mt19937 rng(seed);
  const uint32_t margin = width / 12;
  for (uint32_t line = height / 20; line + 40 < height; line += 50) {
    uint32_t x = margin;
    while (x + 30 < width - margin) {
      const uint32_t w = 8 + rng() % 22, h = 20 + rng() % 14;
      if (rng() % 6 == 0) {
        x += w + 10;  // a word gap
        continue;
      }
      for (uint32_t y = line + (34 - h); y < line + 34; ++y)
        for (uint32_t k = 0; k < w; ++k)
          if ((k < 3 || k + 3 >= w || (y - line) % 11 < 3) && x + k < width) im.Set(x + k, y);
      x += w + 3;
    }
  }
  for (uint32_t x = margin; x < width - margin; ++x) im.Set(x, height - height / 20 - 1);
  return im;
}

// A photo dithered to bilevel: a smooth field thresholded against a 4x4 Bayer matrix.
inline Image DitheredPage(uint32_t width, uint32_t height) {
  static const int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  Image im = Blank(width, height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const double fx = double(x) / width, fy = double(y) / (height ? height : 1);
      const double v = 0.5 + 0.25 * (fx - 0.5) + 0.2 * ((fx * 7 + fy * 3) - int(fx * 7 + fy * 3)) +
                       0.15 * (fy > 0.5 ? 1 : -1) * fx;
      if (v * 16 < bayer[y % 4][x % 4] + 0.5) im.Set(x, y);
    }
  return im;
}

// Independent random pixels, black with the given probability.
inline Image NoisePage(uint32_t width, uint32_t height, double black, uint32_t seed = 7) {
  Image im = Blank(width, height);
  std::mt19937 rng(seed);
  std::bernoulli_distribution d(black);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      if (d(rng)) im.Set(x, y);
  return im;
}

// Flags for a coding as the module sets them (0x2000 and 0x0800 included).
enum class Kind { kMH, kG3, kG3Fill, kG3TwoD, kG3TwoDFill, kG4 };
inline uint16_t FlagsFor(Kind k, bool msbFirst, bool zeroIsWhite) {
  uint16_t f = 0x2000;
  switch (k) {
    case Kind::kMH: f |= 0x0800 | 0x0200; break;
    case Kind::kG3:
    case Kind::kG3TwoD: f |= 0x0B00; break;
    case Kind::kG3Fill:
    case Kind::kG3TwoDFill: f |= 0x0900; break;
    case Kind::kG4: f |= 0x4200; break;
  }
  if (msbFirst) f |= kCcittMsbFirst;
  if (zeroIsWhite) f |= kCcittZeroIsWhite;
  return f;
}
inline uint16_t ModeFor(Kind k) {
  return k == Kind::kG3TwoD || k == Kind::kG3TwoDFill || k == Kind::kG4 ? 2 : 1;
}

inline Bytes Inverted(const Bytes &b) {
  Bytes r(b);
  for (auto &x : r) x = uint8_t(~x);
  return r;
}

// ---------------------------------------------------------------------------------
struct EncodeOptions {
  uint32_t window = 64000;  // output window
  uint32_t batchRows = 0;   // rows per Data call, 0: all at once
};

// Codes the rows (rowBytes apart, top first) the way the strip writer and the
// streaming encoder drive the library. results collects every Data result.
inline Bytes Encode(uint16_t flags, uint16_t mode, uint32_t width, uint32_t rowBytes,
                    const Bytes &rows, uint32_t height, EncodeOptions opt = {},
                    std::vector<int> *results = nullptr) {
  CcittParams p{};
  OxaCCITTInitTable(&p);
  std::vector<uint8_t> table(p.tableBytes);
  if (p.tableBytes) p.table = table.data(), OxaCCITTInitTable(&p);
  const uint32_t batch = opt.batchRows ? opt.batchRows : height;
  p.mode = mode;
  p.flags = flags;
  p.width = uint16_t(width);
  p.rowBytes = uint16_t(rowBytes);
  p.rows = uint16_t(batch);
  OxaCCITTCompressBuffer(&p);
  std::vector<uint8_t> work(p.workBytes);
  p.work = work.data();
  Bytes window(opt.window), out;
  p.codedData = window.data();
  p.codedBytes = uint16_t(opt.window);
  if (OxaCCITTCompressOpen(&p) != 0) return {};
  uint32_t next = 0;
  auto give = [&]() {
    const uint32_t n = std::min(batch, height - next);
    p.rowData = const_cast<uint8_t *>(rows.data()) + size_t(next) * rowBytes;
    p.rows = uint16_t(n);
    next += n;
  };
  give();
  for (;;) {
    const int r = OxaCCITTCompressData(&p);
    if (results) results->push_back(r);
    if (r == 1 || r == 3) {
      out.insert(out.end(), window.begin(), window.begin() + p.codedBytes);
      p.codedData = window.data();
      p.codedBytes = uint16_t(opt.window);
      if (r == 3) continue;
    }
    if (r != 1 && r != 2 && r != 3) break;
    if (next >= height) break;
    give();
  }
  OxaCCITTCompressClose(&p);
  out.insert(out.end(), window.begin(), window.begin() + p.codedBytes);
  return out;
}

inline Bytes Encode(Kind k, bool msbFirst, bool zeroIsWhite, const Image &im,
                    EncodeOptions opt = {}) {
  const Bytes rows = zeroIsWhite ? im.bits : Inverted(im.bits);
  return Encode(FlagsFor(k, msbFirst, zeroIsWhite), ModeFor(k), im.width, im.rowBytes, rows,
                im.height, opt);
}

struct DecodeOptions {
  uint32_t piece = 65535;    // input piece size
  uint32_t windowRows = 0;   // 0: 65535 / rowBytes
  uint32_t stripRows = ~0u;  // rows given to the Buffer call; ~0u: the image height
};

struct Decoded {
  Bytes rows;                // rowBytes apart
  uint32_t count = 0;
  std::vector<int> results;  // every ExpandData result
  bool opened = false;
};

// Decodes one strip the way the read driver drives the library.
inline Decoded Decode(uint16_t flags, uint16_t mode, uint32_t width, uint32_t rowBytes,
                      const Bytes &strip, uint32_t stripRows, DecodeOptions opt = {}) {
  Decoded d;
  CcittParams p{};
  OxaCCITTInitTable(&p);
  std::vector<uint8_t> table(p.tableBytes);
  if (p.tableBytes) p.table = table.data(), OxaCCITTInitTable(&p);
  p.mode = mode;
  p.flags = flags;
  p.width = uint16_t(width);
  p.rows = uint16_t(stripRows);
  OxaCCITTExpandBuffer(&p);
  std::vector<uint8_t> work(p.workBytes);
  p.work = work.data();
  const uint32_t cap = opt.windowRows ? opt.windowRows : 65535 / rowBytes;
  Bytes window(size_t(cap) * rowBytes + 16, 0xCD);  // guard bytes behind the window
  Bytes input(opt.piece);
  size_t taken = 0;
  auto refill = [&]() {
    const size_t n = std::min<size_t>(opt.piece, strip.size() - taken);
    if (n) std::memcpy(input.data(), strip.data() + taken, n);
    taken += n;
    p.codedData = input.data();
    p.codedBytes = uint16_t(n);
    return n;
  };
  auto take = [&](uint32_t k) {
    d.rows.insert(d.rows.end(), window.begin(), window.begin() + size_t(k) * rowBytes);
    d.count += k;
  };
  refill();
  p.rowData = window.data();
  p.rowBytes = uint16_t(rowBytes);
  p.rows = uint16_t(cap);
  if (OxaCCITTExpandOpen(&p) != 0) return d;
  d.opened = true;
  bool exhausted = false;
  for (;;) {
    const int r = int16_t(OxaCCITTExpandData(&p));
    d.results.push_back(r);
    if (r <= 0 || r > 3) break;
    if (r == 1 || r == 2)
      if (taken >= strip.size() || refill() == 0) exhausted = true;
    if (r == 2 && exhausted) break;
    if (r == 1 || r == 3) {
      take(p.rows);
      p.rowData = window.data();
      p.rows = uint16_t(cap);
      if (r == 1 || exhausted) break;
    }
  }
  OxaCCITTExpandClose(&p);
  if (p.rows) take(p.rows);
  for (size_t i = size_t(cap) * rowBytes; i < window.size(); ++i)
    if (window[i] != 0xCD) d.results.push_back(-1000);  // wrote past the window
  return d;
}

inline Decoded Decode(Kind k, bool msbFirst, bool zeroIsWhite, const Image &im, const Bytes &strip,
                      DecodeOptions opt = {}) {
  Decoded d = Decode(FlagsFor(k, msbFirst, zeroIsWhite), ModeFor(k), im.width, im.rowBytes, strip,
                     opt.stripRows == ~0u ? im.height : opt.stripRows, opt);
  if (!zeroIsWhite) d.rows = Inverted(d.rows);
  return d;
}

// Bytes from a string of '0' and '1' (other characters ignored), first bit in the
// most significant bit, or in the least with lsbFirst; the last byte padded with 0.
inline Bytes FromBits(const std::string &s, bool lsbFirst = false) {
  Bytes b;
  int k = 0;
  for (char c : s) {
    if (c != '0' && c != '1') continue;
    if (k % 8 == 0) b.push_back(0);
    if (c == '1') b.back() |= uint8_t(lsbFirst ? 1 << (k % 8) : 0x80 >> (k % 8));
    ++k;
  }
  return b;
}

}  // namespace ccitt_test
