// The nine exported entry points: they check the parameter block, keep the coder's
// handle in the caller's work memory, and translate between the block and the
// decoder (expand.h) or coder (compress.h).
#include <cstdint>

#include "compress.h"
#include "expand.h"
#include "ruri3432.h"

using namespace ruri;

namespace {

// What the work memory holds between Open and Close: the handle of the decoder or
// coder, guarded so that a block never opened (or closed already) is recognised.
struct WorkHeader {
  uint32_t magic;
  uint32_t kind;
  void *state;
  uintptr_t check;  // state XOR kCheck
};

constexpr uint32_t kMagic = 0x54494343;  // "CCIT"
constexpr uint32_t kExpandKind = 1, kCompressKind = 2;
constexpr uintptr_t kCheck = uintptr_t(0x5A5AA5A55A5AA5A5ull);

WorkHeader *Header(CcittParams *p) {
  if (!p->work || p->workBytes < sizeof(WorkHeader)) return nullptr;
  return static_cast<WorkHeader *>(p->work);
}

void *StateOf(CcittParams *p, uint32_t kind) {
  WorkHeader *h = Header(p);
  if (!h || h->magic != kMagic || h->kind != kind || !h->state ||
      (uintptr_t(h->state) ^ kCheck) != h->check)
    return nullptr;
  return h->state;
}

void SetState(WorkHeader *h, uint32_t kind, void *state) {
  h->magic = state ? kMagic : 0;
  h->kind = state ? kind : 0;
  h->state = state;
  h->check = state ? uintptr_t(state) ^ kCheck : 0;
}

// A block left open by a caller that did not close it: release it before reuse.
void ReleaseStale(CcittParams *p) {
  if (void *s = StateOf(p, kExpandKind)) ExpanderDestroy(static_cast<Expander *>(s));
  if (void *s = StateOf(p, kCompressKind)) CompressorDestroy(static_cast<Compressor *>(s));
  if (WorkHeader *h = Header(p)) SetState(h, 0, nullptr);
}

Coding CodingOf(uint16_t flags) {
  if (flags & kCcittT6) return Coding::kT6;
  if (flags & kCcittEol) return Coding::kT4;
  return Coding::kModifiedHuffman;
}

// Close puts the end codes and the last bits in the window in one go: up to 14 bytes.
constexpr uint16_t kMinWindow = 16;

bool GeometryOk(const CcittParams *p) {
  return p->width != 0 && p->rowBytes >= (uint32_t(p->width) + 7) / 8;
}

}  // namespace

extern "C" {

// Tables are constant data of the library: no table memory is wanted.
PIM_CODEC_EXPORT uint16_t PIM_CODEC_CALL OxaCCITTInitTable(CcittParams *p) {
  if (!p) return kCcittBadBlock;
  p->tableBytes = 0;
  return kCcittOk;
}

PIM_CODEC_EXPORT uint16_t PIM_CODEC_CALL OxaCCITTExpandBuffer(CcittParams *p) {
  if (!p) return kCcittBadBlock;
  p->workBytes = sizeof(WorkHeader);
  p->stripRows = p->rows;
  return kCcittOk;
}

PIM_CODEC_EXPORT uint16_t PIM_CODEC_CALL OxaCCITTCompressBuffer(CcittParams *p) {
  if (!p) return kCcittBadBlock;
  p->workBytes = sizeof(WorkHeader);
  return kCcittOk;
}

PIM_CODEC_EXPORT uint16_t PIM_CODEC_CALL OxaCCITTExpandOpen(CcittParams *p) {
  if (!p || !Header(p)) return kCcittBadBlock;
  ReleaseStale(p);
  if (!GeometryOk(p) || !p->rowData || p->rows == 0 || (!p->codedData && p->codedBytes))
    return kCcittBadBlock;
  ExpandConfig c;
  c.coding = CodingOf(p->flags);
  c.twoDimensional = c.coding == Coding::kT4 && p->mode == 2;
  c.lsbFirst = !(p->flags & kCcittMsbFirst);
  c.zeroIsWhite = (p->flags & kCcittZeroIsWhite) != 0;
  c.width = p->width;
  c.rowBytes = p->rowBytes;
  c.stripRows = p->stripRows;
  c.windowRows = p->rows;
  Expander *e = ExpanderCreate(c);
  if (!e) return kCcittNoMemory;
  SetState(Header(p), kExpandKind, e);
  return kCcittOk;
}

PIM_CODEC_EXPORT uint16_t PIM_CODEC_CALL OxaCCITTExpandData(CcittParams *p) {
  if (!p) return kCcittBadBlock;
  Expander *e = static_cast<Expander *>(StateOf(p, kExpandKind));
  if (!e || !p->rowData) return kCcittNotOpen;
  const uint8_t *in = p->codedData;
  size_t avail = in ? p->codedBytes : 0;
  uint32_t rows = 0;
  const ExpandResult r = ExpanderRun(e, in, avail, p->rowData, rows);
  p->codedData = const_cast<uint8_t *>(in);
  p->codedBytes = uint16_t(avail);
  p->rows = uint16_t(rows);
  return uint16_t(r);
}

PIM_CODEC_EXPORT uint16_t PIM_CODEC_CALL OxaCCITTExpandClose(CcittParams *p) {
  if (!p) return kCcittBadBlock;
  Expander *e = static_cast<Expander *>(StateOf(p, kExpandKind));
  p->rows = 0;
  if (!e) return kCcittOk;
  if (p->rowData) p->rows = uint16_t(ExpanderFinish(e, p->rowData));
  ExpanderDestroy(e);
  SetState(Header(p), 0, nullptr);
  return kCcittOk;
}

PIM_CODEC_EXPORT uint16_t PIM_CODEC_CALL OxaCCITTCompressOpen(CcittParams *p) {
  if (!p || !Header(p)) return kCcittBadBlock;
  ReleaseStale(p);
  if (!GeometryOk(p) || !p->codedData || p->codedBytes < kMinWindow) return kCcittBadBlock;
  CompressConfig c;
  c.coding = CodingOf(p->flags);
  c.twoDimensional = c.coding == Coding::kT4 && p->mode == 2;
  c.fillBits = c.coding == Coding::kT4 && !(p->flags & kCcittNoFill);
  c.lsbFirst = !(p->flags & kCcittMsbFirst);
  c.zeroIsWhite = (p->flags & kCcittZeroIsWhite) != 0;
  c.width = p->width;
  c.rowBytes = p->rowBytes;
  c.windowBytes = p->codedBytes;
  Compressor *k = CompressorCreate(c);
  if (!k) return kCcittNoMemory;
  SetState(Header(p), kCompressKind, k);
  return kCcittOk;
}

PIM_CODEC_EXPORT uint16_t PIM_CODEC_CALL OxaCCITTCompressData(CcittParams *p) {
  if (!p) return kCcittBadBlock;
  Compressor *k = static_cast<Compressor *>(StateOf(p, kCompressKind));
  if (!k || !p->codedData) return kCcittNotOpen;
  uint32_t made = 0;
  const CompressResult r = CompressorRun(k, p->codedData, p->rowData, p->rows, made);
  if (r != CompressResult::kRowsTaken) p->codedBytes = uint16_t(made);
  return uint16_t(r);
}

PIM_CODEC_EXPORT uint16_t PIM_CODEC_CALL OxaCCITTCompressClose(CcittParams *p) {
  if (!p) return kCcittBadBlock;
  Compressor *k = static_cast<Compressor *>(StateOf(p, kCompressKind));
  if (!k) {
    p->codedBytes = 0;
    return kCcittOk;
  }
  p->codedBytes = p->codedData ? uint16_t(CompressorFinish(k, p->codedData)) : 0;
  CompressorDestroy(k);
  SetState(Header(p), 0, nullptr);
  return kCcittOk;
}

}  // extern "C"
