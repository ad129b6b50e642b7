// Test support for the JPEG codec library: its entry points bound by name (as the
// module binds them), drivers that follow the module's calling sequence, synthetic
// photo-like images, and plain libjpeg as the reference.
#pragma once

#include <cstdint>
#include <vector>

#include "codecs/jpeg_contract.h"

struct JpegEntries {
  JpegCompressEntry compressBuffer, compressOpen, compressData, compressClose, compressTables;
  JpegExpandEntry readHeader, expandOpen, expandData, expandClose;
};

// The library's entry points, looked up by their export names in lookup order. Any
// name that does not resolve leaves a null pointer (and `missing` says which).
const JpegEntries &Jpeg();
void *LookUpJpegEntry(const char *name);

// A buffer that ends flush against an inaccessible page, so that any read or write
// past its end faults at once, by our code or by libjpeg (which the sanitizer does
// not instrument).
class GuardedBuffer {
 public:
  explicit GuardedBuffer(size_t size);
  GuardedBuffer(const std::vector<uint8_t> &bytes);
  ~GuardedBuffer();
  GuardedBuffer(const GuardedBuffer &) = delete;
  GuardedBuffer &operator=(const GuardedBuffer &) = delete;
  uint8_t *data() const { return data_; }
  size_t size() const { return size_; }

 private:
  void *base_ = nullptr;
  size_t mapped_ = 0;
  uint8_t *data_ = nullptr;
  size_t size_ = 0;
};

// Rows top first, packed: grey one byte per pixel, colour B, G, R.
struct Image {
  int width = 0, height = 0, components = 0;
  std::vector<uint8_t> pixels;
  const uint8_t *Row(int y) const { return pixels.data() + size_t(y) * width * components; }
};

// A smooth photo-like image (gradients, a few low-frequency waves, a little noise).
Image MakePhoto(int width, int height, int components, uint32_t seed = 1);
double Psnr(const Image &a, const Image &b);

// Encoding through the library as the module does: OxaJPEGCompressBuffer, staging
// of at least 1024 bytes, up to 8 rows or 10240 bytes per Data call.
struct EncodeOptions {
  uint16_t quality = 50;
  uint16_t subsampling = 2;      // YCbCr: 0 1x1, 1 2x1, 2 2x2
  int stopAfterWrites = -1;      // the write callback returns 0 on this call (0-based)
  int rowsToGive = -1;           // give only this many rows before Close (-1: all)
};
struct Encoded {
  std::vector<uint8_t> bytes;
  uint16_t bufferResult = 0, openResult = 0, dataResult = 0, closeResult = 0;
  int writes = 0;                // write callback calls
  int rowsPerCall = 0;
};
Encoded EncodeStrip(const Image &image, const EncodeOptions &options = {});
// The tables-only stream for a colour space (1 grey, 6 YCbCr) and quality.
std::vector<uint8_t> EncodeTables(uint16_t colourSpace, uint16_t quality, uint16_t outputKind = 0,
                                  uint16_t *result = nullptr);

// A block with the strip its read callback (ReadFromJob) hands over: the whole strip
// once while stripBytes > 0, then FF D9 for ever; `calls` counts the callback's calls.
struct ExpandJob {
  JpegExpandParams block;  // first member: the callback casts the block back
  const uint8_t *strip = nullptr;
  int calls = 0;
};
uint32_t PIM_CODEC_CALL ReadFromJob(const uint8_t **data, uint32_t notRead, JpegExpandParams *block);

// Decoding through the library as the module does: the read callback hands the strip
// over once, then FF D9 for ever; output buffer and work of exactly the sizes the
// library and the module's rules give (so a sanitizer sees any overrun). Like the
// module, it stops after ReadHeader when the stream's size is not the expected one
// (expectWidth / expectRows, -1 for any; with keepDecoder it then closes). keepDecoder:
// one parse, as the module reads: ReadHeader is first asked for its work size (probe*),
// then given work of exactly that size, which Open and the rest go on with.
struct Decoded {
  Image image;
  uint16_t headerResult = 0, openResult = 0, dataResult = 0, closeResult = 0;
  uint16_t width = 0, rows = 0, colourSpace = 0;
  uint32_t rowBytes = 0;
  bool unexpectedSize = false;        // stopped after ReadHeader: not the expected size
  std::vector<uint16_t> rowsPerCall;  // rows made by each Data call
  int readCalls = 0;
  uint16_t probeResult = 0;
  uint32_t probeWorkBytes = 0;
  int probeReadCalls = 0;
};
Decoded DecodeStrip(const std::vector<uint8_t> &tables, const std::vector<uint8_t> &strip,
                    int expectWidth = -1, int expectRows = -1, bool keepDecoder = false);

// Plain libjpeg: decodes tables (if any) then the stream, colour as B, G, R. Returns
// false when libjpeg reports an error.
bool LibjpegDecode(const std::vector<uint8_t> &tables, const std::vector<uint8_t> &stream,
                   Image *out);
// Plain libjpeg: a complete (non-abbreviated) stream, libjpeg quality, h x v luma
// sampling for colour; `progressive` for a multi-scan stream.
std::vector<uint8_t> LibjpegEncode(const Image &image, int libjpegQuality, int h, int v,
                                   bool progressive = false);

// The markers of a stream, in order (the byte after FF), skipping entropy data.
std::vector<uint8_t> MarkersOf(const std::vector<uint8_t> &stream);
