#include "expand.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "bits.h"
#include "codes.h"
#include "rowbits.h"

namespace ruri {

namespace {

// Where the decoder stands. Every state can be left when the input piece runs out
// and resumed with the next piece; only whole code words are ever consumed.
enum class Phase : uint8_t {
  kRowStart,  // before a row: EOL and tag (T.4), or straight into the row
  kEolZeros,  // inside an EOL: zeros (fill bits included) up to its 1 bit
  kTag,       // T.4 two-dimensional: the tag bit after an EOL
  kResync,    // T.4 after a coding error: skipping to the next EOL
  kBody1D,    // the runs of a one-dimensional row
  kBody2D,    // the mode codes of a two-dimensional row
  kHoriz1,    // the first run of a horizontal mode
  kHoriz2,    // its second run
};

enum class Step : uint8_t { kGoOn, kRowDone, kNeedInput, kBadCode, kEolInRow, kStripEnd };

// A run is the sum of its make-up codes and its terminating code; hostile data may
// chain make-up codes without end, so the sum is held below this bound.
constexpr int kRunCap = 1 << 17;

struct BitReader {
  uint64_t acc = 0;  // the next bits, first bit in the most significant bit
  int nbits = 0;     // bits of acc that are loaded; bits below repeat bytes not yet counted
  const uint8_t *in = nullptr;
  const uint8_t *end = nullptr;
};

// Tops acc up to at least 57 bits while input lasts. Eight bytes are loaded at once
// when they are there; the bits below nbits then hold part of the next byte, which
// the next load ORs in again at the same place. When the piece ends every byte has
// been counted, so the bits below nbits are zero.
template <bool Lsb>
inline void Refill(BitReader &r) {
  if (r.nbits > 56) return;
  if (r.end - r.in >= 8) {
    uint64_t w = LoadBE64(r.in);
    if (Lsb) w = ReverseBitsInBytes64(w);
    r.acc |= w >> r.nbits;
    const int take = (63 - r.nbits) >> 3;
    r.in += take;
    r.nbits += take << 3;
    return;
  }
  while (r.nbits <= 56 && r.in < r.end) {
    uint8_t b = *r.in++;
    if (Lsb) b = kReversedByte[b];
    r.acc |= uint64_t(b) << (56 - r.nbits);
    r.nbits += 8;
  }
}

inline void Skip(BitReader &r, int k) {
  r.acc = k >= 64 ? 0 : r.acc << k;
  r.nbits -= k;
}

enum class RunStatus : uint8_t { kDone, kNeedInput, kEol, kBad };

// Adds the next run of the colour (make-up codes and the terminating code) to run.
// A code word that the loaded bits cannot finish waits for more input; run keeps
// the make-up codes read so far.
template <bool Lsb, int Color>
inline RunStatus DecodeRun(BitReader &r, int &run) {
  constexpr int peek = Color ? kBlackPeek : kWhitePeek;
  const uint16_t *const table = Color ? kBlackRuns.data() : kWhiteRuns.data();
  for (;;) {
    if (r.nbits < 32) Refill<Lsb>(r);
    const uint32_t entry = table[r.acc >> (64 - peek)];
    const int len = entry & 15;
    if (unsigned(len - 1) >= unsigned(r.nbits)) {  // no code here, or not all of it loaded
      if (r.nbits < peek) return RunStatus::kNeedInput;
      return LeadingZeros64(r.acc) >= 11 ? RunStatus::kEol : RunStatus::kBad;
    }
    r.acc <<= len;
    r.nbits -= len;
    const int v = int(entry >> 4);
    run += v;
    if (v < 64) return RunStatus::kDone;
    if (run > kRunCap) run = kRunCap;
  }
}

// Reads a pair of short runs, first colour then the other, when the next bits hold
// one (see kWhiteBlackPairs) and it ends before limit: stores the two changing
// elements after a0, returns the position reached. Else returns -1, nothing read.
template <int First>
inline int TryPair(BitReader &r, int a0, int limit, int32_t *cur, uint32_t &n, uint64_t *marks) {
  const uint32_t e = (First ? kBlackWhitePairs : kWhiteBlackPairs)[r.acc >> (64 - kPairPeek)];
  const int len = e & 15;
  if (unsigned(len - 1) >= unsigned(r.nbits)) return -1;
  const int a1 = a0 + int(e >> 9), a2 = a1 + int((e >> 4) & 31);
  if (a2 >= limit) return -1;
  r.acc <<= len;
  r.nbits -= len;
  cur[n] = a1;
  cur[n + 1] = a2;
  n += 2;
  FlipMark(marks, a1);
  FlipMark(marks, a2);
  return a2;
}

template <bool Lsb>
inline RunStatus DecodeRun(BitReader &r, int color, int &run) {
  return color ? DecodeRun<Lsb, 1>(r, run) : DecodeRun<Lsb, 0>(r, run);
}

inline Step StepOf(RunStatus s) {
  return s == RunStatus::kNeedInput ? Step::kNeedInput
         : s == RunStatus::kEol     ? Step::kEolInRow
                                    : Step::kBadCode;
}

// Changing elements one row may hold. A run of length 0 leaves an element on the
// same place as the one before it, and such elements stay in the row: the next row,
// which takes this one as its reference, counts them when it finds b1 and b2. So the
// list only never decreases, and its length is bounded here instead: twice the width
// rounded up to 32, room for every pixel to change plus a zero-length pair at each,
// and no less than other decoders allow a row. Every mode code or pair of runs adds
// at most two elements, and a row that would pass the bound is bad data, so a stream
// of zero-length codes can neither overrun the lists nor keep a row from ending.
inline uint32_t ElementCap(uint32_t width) { return 2 * ((width + 32) & ~31u); }

// Appends the changing element x (the last element <= x < width) and flips its mark.
inline void Push(int32_t *cur, uint32_t &n, uint64_t *marks, int32_t x) {
  cur[n++] = x;
  FlipMark(marks, x);
}

}  // namespace

struct Expander {
  ExpandConfig cfg;
  uint64_t polarity = 0;
  BitReader br;
  Phase phase = Phase::kRowStart;
  bool eolSeen = false;    // T.4: an EOL has been read for the coming row
  bool rowIs2D = false;    // the coming or current row is coded two-dimensionally
  bool finished = false;   // the strip has ended
  bool handedOver = false; // the window was handed over by the last result
  int color = 0;           // colour at a0: 0 white, 1 black
  int a0 = 0;              // position reached in the row (-1 before a 2-D row)
  int run = 0;             // make-up codes of the run being read
  int a1 = 0;              // horizontal mode: the end of its first run
  uint32_t j = 0;          // index into ref where b1 is searched
  uint32_t n = 0;          // changing elements of the current row so far
  uint32_t cap = 0;        // ElementCap(width): the most elements a row may hold
  uint32_t dropped = 0;    // 1-D: pairs of zero runs taken out of the row so far
  uint32_t rowsInWindow = 0;
  uint32_t rowsDone = 0;
  int32_t *ref = nullptr;  // changing elements of the reference row, then 4 x width
  int32_t *cur = nullptr;  // those of the row being decoded
  uint64_t *marks = nullptr;  // the row's elements as marks (rowbits.h), kept with cur
};

namespace {

void BeginBody(Expander &e, bool twoD) {
  e.rowIs2D = twoD;
  e.a0 = twoD ? -1 : 0;
  e.color = 0;
  e.run = 0;
  e.j = 0;
  e.n = 0;
  e.dropped = 0;
  e.phase = twoD ? Phase::kBody2D : Phase::kBody1D;
}

bool RowStarted(const Expander &e) {
  switch (e.phase) {
    case Phase::kBody1D: return e.a0 > 0 || e.n || e.run || e.color;
    case Phase::kBody2D: return e.a0 >= 0;
    case Phase::kHoriz1:
    case Phase::kHoriz2: return true;
    default: return false;
  }
}

// A row ended by a coding error or by the end of the data. A make-up code already read
// for the run at a0 still counts: its pixels keep the run's colour, as libtiff shows
// such a row (an EOL straight after the make-up codes of a run that reaches the row's
// end is a whole row to it). From there on the row is white.
void FinishWhite(Expander &e) {
  const int end = (e.a0 < 0 ? 0 : e.a0) + e.run;  // run: at most kRunCap
  if (e.color && end < int(e.cfg.width) && e.n < e.cap) Push(e.cur, e.n, e.marks, end);
}

void EmitRow(Expander &e, uint8_t *window) {
  const ExpandConfig &c = e.cfg;
  uint8_t *const out = window + size_t(e.rowsInWindow) * c.rowBytes;
  if (e.n == 0)  // no marks either: a white row
    std::memset(out, uint8_t(e.polarity), c.rowBytes);
  else
    RenderMarks(e.marks, c.width, c.rowBytes, e.polarity, out);
  ++e.rowsInWindow;
  ++e.rowsDone;
  std::swap(e.ref, e.cur);
  for (int k = 0; k < 4; ++k) e.ref[e.n + k] = int32_t(c.width);
  e.n = 0;
  e.phase = Phase::kRowStart;
  e.eolSeen = false;
  e.rowIs2D = false;
  if (c.coding == Coding::kModifiedHuffman) Skip(e.br, e.br.nbits & 7);  // rows are byte-aligned
  if (c.stripRows && e.rowsDone >= c.stripRows) e.finished = true;
}

template <bool Lsb>
Step Body1D(Expander &e) {
  BitReader r = e.br;
  int a0 = e.a0, run = e.run, color = e.color;
  uint32_t n = e.n;
  int32_t *const cur = e.cur;
  uint64_t *const marks = e.marks;
  const int width = int(e.cfg.width);
  RunStatus rs;
  Step st;
  const uint32_t cap = e.cap;
  uint32_t dropped = e.dropped;
  // White and black runs alternate: one loop turn reads one of each.
  if (color) goto black;
  for (;;) {
    // Dropped pairs count against the bound too: they make nothing, and a row of them
    // alone must end as well.
    if (n + 2 + 2 * dropped > cap) {
      color = 0;
      st = Step::kBadCode;
      goto out;
    }
    if (run == 0) {  // a white run not begun: try a white-black pair first
      if (r.nbits < 32) Refill<Lsb>(r);
      const int a2 = TryPair<0>(r, a0, width, cur, n, marks);
      if (a2 >= 0) {
        a0 = a2;
        continue;
      }
    }
    rs = DecodeRun<Lsb, 0>(r, run);
    if (rs != RunStatus::kDone) {
      color = 0;
      goto stop;
    }
    if (a0 + run >= width) {
      color = 0;
      goto done;
    }
    Push(cur, n, marks, a0 + run);
    a0 += run;
    run = 0;
  black:
    rs = DecodeRun<Lsb, 1>(r, run);
    if (rs != RunStatus::kDone) {
      color = 1;
      goto stop;
    }
    if (a0 + run >= width) {
      color = 1;
      goto done;
    }
    Push(cur, n, marks, a0 + run);
    a0 += run;
    run = 0;
    // A white run of 0 and a black run of 0 in a row make no change at all: a 1-D row
    // leaves no elements for them (as other decoders read it, and unlike the zero-length
    // pairs of a horizontal code, which stay).
    if (cur[n - 2] == a0 && (n >= 3 ? cur[n - 3] : 0) == a0) {
      n -= 2;
      ++dropped;
    }
  }
done:
  a0 = width;
  run = 0;
  st = Step::kRowDone;
  goto out;
stop:
  st = StepOf(rs);
out:
  e.br = r;
  e.a0 = a0;
  e.color = color;
  e.run = run;
  e.n = n;
  e.dropped = dropped;
  return st;
}

// The two-dimensional row: b1 is the first changing element of the reference row
// right of a0 whose colour is the opposite of a0's, b2 the next one. ref holds
// changing elements alternately to black (even index) and to white (odd), so j keeps
// the parity of the colour and b1 is the first ref[j] > a0.
template <bool Lsb>
Step Body2D(Expander &e) {
  BitReader r = e.br;
  int a0 = e.a0, color = e.color, run = e.run, a1 = e.a1;
  uint32_t n = e.n, j = e.j;
  int32_t *const cur = e.cur;
  uint64_t *const marks = e.marks;
  const int32_t *const ref = e.ref;
  const int width = int(e.cfg.width);
  Phase phase = e.phase;
  Step st;
  RunStatus rs;
  uint32_t m;
  int len, mode;

  if (phase == Phase::kHoriz1) goto horiz1;
  if (phase == Phase::kHoriz2) goto horiz2;
  for (;;) {
    if (n + 2 > e.cap) {
      st = Step::kBadCode;
      break;
    }
    if (r.nbits < 32) Refill<Lsb>(r);
    if (n && int64_t(r.acc) < 0 && r.nbits > 0) {
      // A run of V0 codes (a 1 bit each), the most common code of all: rows that
      // follow the row above them are little else. Each takes b1 for a1, as below,
      // without the mode lookup; the bits are taken together after the run.
      int k = LeadingZeros64(~r.acc);
      if (k > r.nbits) k = r.nbits;
      if (uint32_t(k) > e.cap - 1 - n) k = int(e.cap - 1 - n);  // n + 2 <= cap before each
      int i = 0;
      bool rowDone = false;
      for (; i < k; ++i) {
        while (ref[j] <= a0) j += 2;
        const int b1 = ref[j];
        if (b1 >= width) {
          rowDone = true;
          ++i;
          break;
        }
        Push(cur, n, marks, b1);
        a0 = b1;
        color ^= 1;
        // b1 of the other colour: ref[j - 1] <= a0 == ref[j], so it lies past j.
        ++j;
      }
      Skip(r, i);
      if (rowDone) {
        a0 = width;
        color ^= 1;
        st = Step::kRowDone;
        break;
      }
      continue;
    }
    m = kModes[r.acc >> 57];
    len = int(m & 7);
    if (len == 0 || len > r.nbits) {
      if (len > r.nbits || r.nbits < 12) {
        st = Step::kNeedInput;
        break;
      }
      // Zeros: an EOL (EOFB before a row, else a row cut short) or an extension code.
      if (LeadingZeros64(r.acc) >= 11)
        st = a0 < 0 ? Step::kStripEnd : Step::kEolInRow;
      else
        st = Step::kBadCode;
      break;
    }
    // b1 lies right of a0. Until the row has its first element a0 still stands for the
    // row's start, and b1 may sit on it (a pass code there leaves a0 on b2, and a
    // zero-length pair of the reference row on b2 is then b1): other decoders read
    // streams so, and encoders write them for those decoders.
    if (n)
      while (ref[j] <= a0) j += 2;
    else
      while (ref[j] < a0) j += 2;
    r.acc <<= len;
    r.nbits -= len;
    mode = int(m >> 3);
    if (mode >= kV0) {
      a1 = ref[j] + kModeOffset[mode];
      if (a1 < a0 || a1 < 0) {
        st = Step::kBadCode;
        break;
      }
      if (a1 >= width)
        a1 = width;
      else
        Push(cur, n, marks, a1);
      a0 = a1;
      color ^= 1;
      j = j ? j - 1 : 1;  // b1 of the new colour may lie left of the old b1
      if (a0 >= width) {
        st = Step::kRowDone;
        break;
      }
      continue;
    }
    if (mode == kPass) {
      a0 = ref[j + 1];
      j += 2;
      if (a0 >= width) {
        a0 = width;
        st = Step::kRowDone;
        break;
      }
      continue;
    }
    run = 0;
    {  // both runs short: one lookup
      const int a0p = a0 < 0 ? 0 : a0;
      const int a2 = color ? TryPair<1>(r, a0p, width, cur, n, marks) : TryPair<0>(r, a0p, width, cur, n, marks);
      if (a2 >= 0) {
        a0 = a2;
        continue;
      }
    }
  horiz1:
    rs = DecodeRun<Lsb>(r, color, run);
    if (rs != RunStatus::kDone) {
      phase = Phase::kHoriz1;
      st = StepOf(rs);
      break;
    }
    a1 = (a0 < 0 ? 0 : a0) + run;
    run = 0;
    if (a1 >= width)
      a1 = width;
    else
      Push(cur, n, marks, a1);
  horiz2:
    rs = DecodeRun<Lsb>(r, color ^ 1, run);
    if (rs != RunStatus::kDone) {
      phase = Phase::kHoriz2;
      st = StepOf(rs);
      if (st != Step::kNeedInput) {  // the row is over: it stands at a1 in the second colour
        a0 = a1;
        color ^= 1;
      }
      break;
    }
    run += a1;
    phase = Phase::kBody2D;
    if (run >= width) {
      a0 = width;
      run = 0;
      st = Step::kRowDone;
      break;
    }
    Push(cur, n, marks, run);
    a0 = run;
    run = 0;
  }
  e.br = r;
  e.a0 = a0;
  e.color = color;
  e.run = run;
  e.a1 = a1;
  e.n = n;
  e.j = j;
  e.phase = phase;
  return st;
}

// T.4 between rows: an EOL (with any fill zeros before it), the tag bit, and RTC
// (an EOL straight after an EOL). Bits that are no EOL where a row would start are
// skipped to the next EOL.
template <bool Lsb>
Step BetweenRowsT4(Expander &e) {
  BitReader &r = e.br;
  for (;;) {
    Refill<Lsb>(r);
    switch (e.phase) {
      case Phase::kRowStart: {
        int lz = LeadingZeros64(r.acc);
        if (lz > r.nbits) lz = r.nbits;
        if (lz < 11) {
          if (lz == r.nbits) return Step::kNeedInput;  // too few bits to tell
          // Every T.4 row follows an EOL: bits that are no EOL belong to no row and are
          // skipped up to the next one, as other decoders do.
          if (!e.eolSeen) {
            e.phase = Phase::kResync;
            break;
          }
          BeginBody(e, e.cfg.twoDimensional && e.rowIs2D);
          return Step::kGoOn;
        }
        if (e.eolSeen) return Step::kStripEnd;  // RTC
        e.phase = Phase::kEolZeros;
        break;
      }
      case Phase::kEolZeros: {
        if (r.nbits == 0) return Step::kNeedInput;
        const int lz = LeadingZeros64(r.acc);
        if (lz >= r.nbits) {
          Skip(r, r.nbits);
          break;
        }
        Skip(r, lz + 1);
        e.eolSeen = true;
        e.rowIs2D = false;
        e.phase = e.cfg.twoDimensional ? Phase::kTag : Phase::kRowStart;
        break;
      }
      case Phase::kTag:
        if (r.nbits == 0) return Step::kNeedInput;
        e.rowIs2D = (r.acc >> 63) == 0;
        Skip(r, 1);
        e.phase = Phase::kRowStart;
        break;
      default: {  // kResync: look for 11 zeros in a row
        int lz = LeadingZeros64(r.acc);
        if (lz > r.nbits) lz = r.nbits;
        if (lz >= 11) {
          e.phase = Phase::kEolZeros;
          e.eolSeen = false;
          break;
        }
        if (lz == r.nbits) return Step::kNeedInput;
        Skip(r, lz + 1);
        break;
      }
    }
  }
}

// Inlined into ExpanderRun, its one caller, with the row bodies it calls: the decoding
// loop is the library's hot path, and it runs fastest as one function.
template <bool Lsb>
[[gnu::always_inline]] inline ExpandResult Run(Expander &e, uint8_t *window) {
  const ExpandConfig &c = e.cfg;
  for (;;) {
    if (e.finished) return ExpandResult::kStripDone;
    if (e.rowsInWindow >= c.windowRows) return ExpandResult::kOutputFull;
    Step st;
    switch (e.phase) {
      case Phase::kBody1D: st = Body1D<Lsb>(e); break;
      case Phase::kBody2D:
      case Phase::kHoriz1:
      case Phase::kHoriz2: st = Body2D<Lsb>(e); break;
      default:
        if (c.coding == Coding::kT4) {
          st = BetweenRowsT4<Lsb>(e);
        } else {
          BeginBody(e, c.coding == Coding::kT6);
          st = Step::kGoOn;
        }
        break;
    }
    switch (st) {
      case Step::kGoOn: break;
      case Step::kNeedInput: return ExpandResult::kNeedInput;
      case Step::kStripEnd: e.finished = true; break;
      case Step::kRowDone: EmitRow(e, window); break;
      case Step::kBadCode:
      case Step::kEolInRow:
        // The row ends here, the rest white. T.4 finds its feet again at the next
        // EOL (an EOL inside the row is that EOL); the other codings end the strip.
        if (c.coding == Coding::kT4) {
          FinishWhite(e);
          EmitRow(e, window);
          if (st == Step::kBadCode) e.phase = Phase::kResync;
        } else {
          if (RowStarted(e)) {
            FinishWhite(e);
            EmitRow(e, window);
          }
          e.finished = true;
        }
        break;
    }
  }
}

}  // namespace

Expander *ExpanderCreate(const ExpandConfig &config) {
  // Each list: the row's elements, then the four sentinels the b1 search stops at.
  const size_t line = size_t(ElementCap(config.width)) + 8;
  const size_t words = (size_t(config.width) + 63) / 64 + 1;
  const size_t head = (sizeof(Expander) + 15) & ~size_t(15);
  void *mem = std::calloc(1, head + words * 8 + 2 * line * sizeof(int32_t));
  if (!mem) return nullptr;
  Expander *e = new (mem) Expander();
  e->cfg = config;
  e->polarity = config.zeroIsWhite ? 0 : ~0ull;
  e->marks = reinterpret_cast<uint64_t *>(static_cast<char *>(mem) + head);
  e->ref = reinterpret_cast<int32_t *>(e->marks + words);
  e->cur = e->ref + line;
  e->cap = ElementCap(config.width);
  for (int k = 0; k < 4; ++k) e->ref[k] = int32_t(config.width);  // an all-white reference
  return e;
}

void ExpanderDestroy(Expander *e) {
  if (!e) return;
  e->~Expander();
  std::free(e);
}

ExpandResult ExpanderRun(Expander *e, const uint8_t *&in, size_t &avail, uint8_t *window,
                         uint32_t &rowsMade) {
  if (e->handedOver) {
    e->rowsInWindow = 0;
    e->handedOver = false;
  }
  e->br.in = in;
  e->br.end = in + avail;
  const ExpandResult res = e->cfg.lsbFirst ? Run<true>(*e, window) : Run<false>(*e, window);
  in = e->br.in;
  avail = size_t(e->br.end - e->br.in);
  e->br.in = e->br.end = nullptr;
  rowsMade = e->rowsInWindow;
  if (res != ExpandResult::kNeedInput) e->handedOver = true;
  return res;
}

uint32_t ExpanderFinish(Expander *e, uint8_t *window) {
  if (e->handedOver) {
    e->rowsInWindow = 0;
    e->handedOver = false;
  }
  // The data ends: what it left is read on as if zero bits followed, as libtiff reads a
  // strip's end, so a row whose last code word was cut by the data's end still ends
  // there whole. Zeros alone make no code (every code word holds a 1): at most the code
  // word begun is finished, and then they end the row as a coding error does, with the
  // decoder's state that of a row cut there. A row still open after them ends white.
  // (Through ExpanderRun, the one caller of the decoding loop, which so stays inlined
  // there; the rows it makes join those not yet handed over.)
  if (!e->finished && e->rowsInWindow < e->cfg.windowRows) {
    static const uint8_t kZeros[8] = {};
    e->br.acc &= e->br.nbits > 0 ? ~0ull << (64 - e->br.nbits) : 0;  // only the loaded bits count
    const uint8_t *in = kZeros;
    size_t avail = sizeof kZeros;
    uint32_t rows = 0;
    ExpanderRun(e, in, avail, window, rows);
    e->handedOver = false;
  }
  if (!e->finished && e->rowsInWindow < e->cfg.windowRows && RowStarted(*e)) {
    FinishWhite(*e);
    EmitRow(*e, window);
  }
  e->finished = true;
  return e->rowsInWindow;
}

}  // namespace ruri
