#include "compress.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "bits.h"
#include "codes.h"
#include "rowbits.h"

namespace ruri {

namespace {

// Collects code words, first bit first, and stores them 32 bits at a time.
struct BitWriter {
  uint64_t acc = 0;  // the low nbits bits are pending, the oldest highest
  int nbits = 0;     // 0 .. 31 between calls
  uint8_t *out = nullptr;
  bool lsbFirst = false;

  void Put(uint32_t code, int len) {  // len <= 32
    acc = (acc << len) | code;
    nbits += len;
    if (nbits >= 32) {
      nbits -= 32;
      uint32_t w = uint32_t(acc >> nbits);
      if (lsbFirst) w = ReverseBitsInBytes32(w);
      StoreBE32(out, w);
      out += 4;
    }
  }
  // Zero bits up to the next byte boundary.
  void PadToByte() {
    if (nbits & 7) Put(0, 8 - (nbits & 7));
  }
  // Stores the whole bytes still pending (call after PadToByte).
  void FlushBytes() {
    while (nbits >= 8) {
      nbits -= 8;
      uint8_t b = uint8_t(acc >> nbits);
      *out++ = lsbFirst ? kReversedByte[b] : b;
    }
  }
};

}  // namespace

struct Compressor {
  CompressConfig cfg;
  uint64_t polarity = 0;
  BitWriter bw;
  uint8_t *stage = nullptr;  // coded bytes of the last row not yet in the window
  size_t pendStart = 0;      // stage[pendStart .. bw.out) waits for the window
  int32_t *ref = nullptr;    // changing elements of the reference row, then 4 x width
  int32_t *cur = nullptr;
  uint32_t rowIndex = 0;     // rows coded so far (selects 1-D rows of 2-D T.4)
  const uint8_t *batch = nullptr;
  uint32_t batchCount = 0, batchNext = 0;
  bool batchOpen = false;
};

namespace {

// Bytes one row can need: at most 7 bits a pixel in the 2-D codes (6 in the 1-D
// ones) plus the EOL, fill, tag and row padding.
size_t StageBytes(uint32_t width) { return size_t(width) + 64; }

inline void PutRun(BitWriter &bw, const uint32_t *codes, uint32_t run) {
  while (run >= uint32_t(kDirectRuns)) {
    bw.Put(kMakeup2560.code, kMakeup2560.len);
    run -= 2560;
  }
  const uint32_t e = codes[run];
  bw.Put(e >> 5, int(e & 31));
}

void Code1D(BitWriter &bw, const int32_t *cur, uint32_t n, uint32_t width) {
  const uint32_t *codes[2] = {kWhiteRunCodes.data(), kBlackRunCodes.data()};
  int32_t prev = 0;
  for (uint32_t i = 0; i < n; ++i) {
    PutRun(bw, codes[i & 1], uint32_t(cur[i] - prev));
    prev = cur[i];
  }
  PutRun(bw, codes[n & 1], width - uint32_t(prev));
}

// The two-dimensional coding of T.4 section 4.2: pass mode when b2 lies left of a1,
// vertical mode when a1 is within 3 of b1, else horizontal mode. Both lists end in
// at least four entries equal to width.
void Code2D(BitWriter &bw, const int32_t *ref, const int32_t *cur, int32_t width) {
  const uint32_t *codes[2] = {kWhiteRunCodes.data(), kBlackRunCodes.data()};
  int32_t a0 = -1;
  int color = 0;
  uint32_t i = 0, j = 0;
  for (;;) {
    while (ref[j] <= a0) j += 2;
    const int32_t b1 = ref[j], b2 = ref[j + 1], a1 = cur[i];
    if (b2 < a1) {
      bw.Put(kModeCodes[kPass].code, kModeCodes[kPass].len);
      a0 = b2;
      j += 2;
      continue;
    }
    const int32_t d = a1 - b1;
    if (d >= -3 && d <= 3) {
      const Bits &v = kModeCodes[d == 0 ? kV0 : d > 0 ? kV0 + d : kVL1 - 1 - d];
      bw.Put(v.code, v.len);
      a0 = a1;
      color ^= 1;
      ++i;
      j = j ? j - 1 : 1;
    } else {
      const int32_t a2 = cur[i + 1];
      bw.Put(kModeCodes[kHoriz].code, kModeCodes[kHoriz].len);
      PutRun(bw, codes[color], uint32_t(a1 - (a0 < 0 ? 0 : a0)));
      PutRun(bw, codes[color ^ 1], uint32_t(a2 - a1));
      a0 = a2;
      i += 2;
    }
    if (a0 >= width) return;
  }
}

void PutEol(Compressor &c) {
  BitWriter &bw = c.bw;
  if (c.cfg.fillBits) {
    const int pad = (8 - ((bw.nbits + kEol.len) & 7)) & 7;
    if (pad) bw.Put(0, pad);
  }
  bw.Put(kEol.code, kEol.len);
}

void CodeRow(Compressor &c, const uint8_t *row) {
  const CompressConfig &cfg = c.cfg;
  const uint32_t n = RowTransitions(row, cfg.width, c.polarity, c.cur);
  for (int k = 0; k < 4; ++k) c.cur[n + k] = int32_t(cfg.width);
  switch (cfg.coding) {
    case Coding::kModifiedHuffman:
      Code1D(c.bw, c.cur, n, cfg.width);
      c.bw.PadToByte();
      break;
    case Coding::kT4: {
      PutEol(c);
      const bool oneD = !cfg.twoDimensional || c.rowIndex % kT4Period == 0;
      if (cfg.twoDimensional) c.bw.Put(oneD ? 1 : 0, 1);
      if (oneD)
        Code1D(c.bw, c.cur, n, cfg.width);
      else
        Code2D(c.bw, c.ref, c.cur, int32_t(cfg.width));
      break;
    }
    case Coding::kT6: Code2D(c.bw, c.ref, c.cur, int32_t(cfg.width)); break;
  }
  std::swap(c.ref, c.cur);
  ++c.rowIndex;
}

// Moves pending stage bytes into the window; true when none are left.
bool Drain(Compressor &c, uint8_t *window, uint32_t &fill) {
  const size_t pending = size_t(c.bw.out - c.stage) - c.pendStart;
  const size_t k = pending < c.cfg.windowBytes - fill ? pending : c.cfg.windowBytes - fill;
  std::memcpy(window + fill, c.stage + c.pendStart, k);
  fill += uint32_t(k);
  c.pendStart += k;
  if (k < pending) return false;
  c.pendStart = 0;
  c.bw.out = c.stage;
  return true;
}

}  // namespace

Compressor *CompressorCreate(const CompressConfig &config) {
  const size_t line = size_t(config.width) + 8;
  const size_t head = (sizeof(Compressor) + 15) & ~size_t(15);
  void *mem = std::calloc(1, head + 2 * line * sizeof(int32_t) + StageBytes(config.width));
  if (!mem) return nullptr;
  Compressor *c = new (mem) Compressor();
  c->cfg = config;
  c->polarity = config.zeroIsWhite ? 0 : ~0ull;
  c->ref = reinterpret_cast<int32_t *>(static_cast<char *>(mem) + head);
  c->cur = c->ref + line;
  c->stage = reinterpret_cast<uint8_t *>(c->cur + line);
  c->bw.out = c->stage;
  c->bw.lsbFirst = config.lsbFirst;
  for (int k = 0; k < 4; ++k) c->ref[k] = int32_t(config.width);  // an all-white reference
  return c;
}

void CompressorDestroy(Compressor *c) {
  if (!c) return;
  c->~Compressor();
  std::free(c);
}

CompressResult CompressorRun(Compressor *c, uint8_t *window, const uint8_t *rows, uint32_t count,
                             uint32_t &bytesMade) {
  if (!c->batchOpen) {
    c->batch = rows;
    c->batchCount = rows ? count : 0;
    c->batchNext = 0;
    c->batchOpen = true;
  }
  uint32_t fill = 0;
  for (;;) {
    if (!Drain(*c, window, fill)) break;
    if (c->batchNext == c->batchCount) {
      c->batchOpen = false;
      bytesMade = fill;
      return fill ? CompressResult::kRowsCoded : CompressResult::kRowsTaken;
    }
    if (fill == c->cfg.windowBytes) break;
    CodeRow(*c, c->batch + size_t(c->batchNext) * c->cfg.rowBytes);
    ++c->batchNext;
  }
  bytesMade = fill;
  return CompressResult::kOutputFull;
}

uint32_t CompressorFinish(Compressor *c, uint8_t *window) {
  uint32_t fill = 0;
  Drain(*c, window, fill);
  // What Drain could not place stays in the stage; the tail goes behind it.
  BitWriter &bw = c->bw;
  switch (c->cfg.coding) {
    case Coding::kModifiedHuffman: break;
    case Coding::kT4:
      for (int k = 0; k < 6; ++k) {
        bw.Put(kEol.code, kEol.len);
        if (c->cfg.twoDimensional) bw.Put(1, 1);
      }
      break;
    case Coding::kT6:
      bw.Put(kEol.code, kEol.len);
      bw.Put(kEol.code, kEol.len);
      break;
  }
  bw.PadToByte();
  bw.FlushBytes();
  Drain(*c, window, fill);
  return fill;
}

}  // namespace ruri
