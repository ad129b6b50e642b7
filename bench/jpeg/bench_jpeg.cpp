// Decoding and encoding a 4000 x 3000 photo-like picture through the JPEG codec
// library, the way the module drives it (rows handed over per Data call, the strip
// pulled through the read callback, output through a 4 KB staging buffer and the
// write callback), and through libjpeg-turbo directly with the same settings, on the
// same stream. Prints both times and the ratio; the adapter's goal is at most 1.05.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "codeclibs/vuziro32/vuziro32.h"

namespace {

constexpr int kWidth = 4000, kHeight = 3000, kRounds = 5;
constexpr uint16_t kQuality = 25;  // libjpeg quality 75

// The noise seed is fixed, so a given component count gives the same picture on each run. Grey (c
// = 0) drops the term that sets the channels apart.
std::vector<uint8_t> Photo(int components) {
  std::vector<uint8_t> p(size_t(kWidth) * kHeight * components);
  uint32_t noise = 99;
  for (int y = 0; y < kHeight; y++)
    for (int x = 0; x < kWidth; x++) {
      double u = double(x) / kWidth, v = double(y) / kHeight;
      double base = 110 + 60 * u - 30 * v + 35 * std::sin(23 * u) * std::cos(17 * v) +
                    18 * std::sin(160 * u * v) + 10 * std::sin(400 * u + 300 * v);
      for (int c = 0; c < components; c++) {
        // The grain comes from the top byte because the low bits of such a generator repeat after
        // short periods. % 13 gives 0 to 12, and the -6 centres that on zero.
        noise = noise * 1664525u + 1013904223u;
        double value = base + 25 * c * (u - v) + double((noise >> 24) % 13) - 6;
        // Clamped first, since converting an out-of-range double to uint8_t is undefined.
        p[(size_t(y) * kWidth + x) * components + c] = uint8_t(std::clamp(value, 0.0, 255.0));
      }
    }
  return p;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// --- through the library -----------------------------------------------------------

struct Sink {
  // Must stay the first member: Append gets a pointer to the block and casts it back to the whole
  // Sink.
  JpegCompressParams block;
  std::vector<uint8_t> *out;
};

int32_t PIM_CODEC_CALL Append(const uint8_t *data, uint32_t count, JpegCompressParams *block) {
  std::vector<uint8_t> *out = reinterpret_cast<Sink *>(block)->out;
  out->insert(out->end(), data, data + count);
  block->bytesWritten += count;
  return 1;
}

// Writes the tables apart from any image data. DecodeOurs and DecodeDirect combine them with
// strips that carry none, so the quality here has to be the one the strips were coded with.
void EncodeTablesOurs(int components, std::vector<uint8_t> *out) {
  Sink sink{};
  sink.out = out;
  sink.block.colourSpace = components == 1 ? 1 : 6;
  sink.block.outputKind = components == 1 ? 0x30 : 0x70;
  sink.block.quality = kQuality;
  sink.block.writeCallback = Append;
  OxaJPEGCompressTables(&sink.block);
}

// Runs the calls in the order they depend on: the Buffer call fills in the sizes the buffers are
// allocated from, then come Open, one Data call per batch of rows, and Close. The block holds raw
// pointers to staging and work, so both vectors must live until Close.
void EncodeOurs(const std::vector<uint8_t> &image, int components, std::vector<uint8_t> *out) {
  Sink sink{};
  sink.out = out;
  JpegCompressParams &b = sink.block;
  b.width = kWidth;
  b.height = kHeight;
  b.colourSpace = components == 1 ? 1 : 6;
  b.subsampling = components == 1 ? 0 : 2;
  b.quality = kQuality;
  b.outputKind = 1;
  b.writeCallback = Append;
  b.rowBytes = uint32_t(kWidth * components);
  OxaJPEGCompressBuffer(&b);
  // Kept aside because inBytes is overwritten below with the size of a whole batch.
  uint32_t rowBytes = b.inBytes;
  // Rows per batch: as many as fit in 10240 bytes, between 1 and 8. A 12000-byte row gives 1, a
  // 4000-byte row 2, and a 1000-byte row would fit 10 times but is held to 8.
  uint32_t k = rowBytes > 10240 ? 1 : std::min<uint32_t>(10240 / rowBytes, 8);
  std::vector<uint8_t> staging(std::max<uint32_t>(b.outBytes, 1024)), work(b.workBytes);
  b.outBuffer = staging.data();
  b.outBytes = uint32_t(staging.size());
  b.work = work.data();
  b.inBytes = rowBytes * k;
  OxaJPEGCompressOpen(&b);
  for (uint32_t y = 0; y < kHeight; y += k) {
    b.inBuffer = image.data() + size_t(y) * rowBytes;  // rows straight from the picture
    // The last batch holds only the rows left when k does not divide the height.
    b.rows = uint16_t(std::min<uint32_t>(k, kHeight - y));
    OxaJPEGCompressData(&b);
  }
  OxaJPEGCompressClose(&b);
}

struct Source {
  // First for the same reason as in Sink: Hand casts the block pointer back to Source.
  JpegExpandParams block;
  const uint8_t *strip;
};

// Hands over the whole strip on the first call and sets stripBytes to 0, which is how later calls
// know it is used up. Those calls get an end-of-image marker (FF D9) instead.
uint32_t PIM_CODEC_CALL Hand(const uint8_t **data, uint32_t, JpegExpandParams *block) {
  // Static, because the caller reads the bytes after this function has returned.
  static const uint8_t end[2] = {0xFF, 0xD9};
  if (block->stripBytes == 0) return *data = end, 2;
  *data = reinterpret_cast<Source *>(block)->strip;
  uint32_t n = block->stripBytes;
  block->stripBytes = 0;
  return n;
}

// Returns the sum of the first byte of each decoded row, a cheap value to hold against
// DecodeDirect's. A failing Data call ends the loop early, so the sum then covers fewer rows.
uint64_t DecodeOurs(const std::vector<uint8_t> &tables, const std::vector<uint8_t> &strip) {
  Source source{};
  JpegExpandParams &b = source.block;
  source.strip = strip.data();
  b.tables = tables.data();
  b.tablesBytes = uint32_t(tables.size());
  b.readCallback = Hand;
  b.stripBytes = uint32_t(strip.size());
  OxaJPEGExpandReadHeader(&b);
  uint32_t rowBytes = b.outBytes;
  uint32_t k = rowBytes > 10240 ? 1 : std::min<uint32_t>(10240 / rowBytes, 8);
  std::vector<uint8_t> out(size_t(rowBytes) * k), work(b.workBytes);
  b.outBuffer = out.data();
  b.outBytes = uint32_t(out.size());
  b.work = work.data();
  b.rowsPerCall = uint16_t(k);
  OxaJPEGExpandOpen(&b);
  uint64_t sum = 0;
  // Both the sum and the step use rowsPerCall as the block holds it after the call, not k.
  for (uint32_t made = 0; made < b.rows; made += b.rowsPerCall) {
    if (OxaJPEGExpandData(&b) != 0) break;
    for (uint32_t i = 0; i < b.rowsPerCall; i++) sum += out[size_t(i) * rowBytes];
  }
  OxaJPEGExpandClose(&b);
  return sum;
}

// --- libjpeg-turbo directly --------------------------------------------------------

struct Destination {
  // First member, so that the callbacks can cast c->dest back to Destination.
  jpeg_destination_mgr mgr;
  uint8_t staging[4096];
  std::vector<uint8_t> *out;
};

void InitDest(j_compress_ptr c) {
  auto *d = reinterpret_cast<Destination *>(c->dest);
  d->mgr.next_output_byte = d->staging;
  d->mgr.free_in_buffer = sizeof d->staging;
}
// libjpeg calls this when the buffer is full and expects all of it to be written, whatever
// free_in_buffer says. Returning FALSE would suspend the compressor.
boolean EmptyDest(j_compress_ptr c) {
  auto *d = reinterpret_cast<Destination *>(c->dest);
  d->out->insert(d->out->end(), d->staging, d->staging + sizeof d->staging);
  InitDest(c);
  return TRUE;
}
// Writes only the filled part: with 1000 bytes still free, 4096 - 1000 = 3096 bytes go out.
void TermDest(j_compress_ptr c) {
  auto *d = reinterpret_cast<Destination *>(c->dest);
  d->out->insert(d->out->end(), d->staging, d->staging + (sizeof d->staging - d->mgr.free_in_buffer));
}

void EncodeDirect(const std::vector<uint8_t> &image, int components, std::vector<uint8_t> *out) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  Destination dest;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  dest.mgr.init_destination = InitDest;
  dest.mgr.empty_output_buffer = EmptyDest;
  dest.mgr.term_destination = TermDest;
  dest.out = out;
  cinfo.dest = &dest.mgr;
  cinfo.image_width = kWidth;
  cinfo.image_height = kHeight;
  cinfo.input_components = components;
  cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_EXT_BGR;
  // Has to follow in_color_space, from which it picks the JPEG colour space and sampling. Settings
  // made before it would be overwritten.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 100 - kQuality, TRUE);
  cinfo.write_JFIF_header = FALSE;
  // Marks the tables as already sent, and the FALSE passed to jpeg_start_compress keeps them out
  // of the stream. TRUE there would write them all again.
  jpeg_suppress_tables(&cinfo, TRUE);
  jpeg_start_compress(&cinfo, FALSE);
  size_t rowBytes = size_t(kWidth) * components;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(image.data() + cinfo.next_scanline * rowBytes);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
}

uint64_t DecodeDirect(const std::vector<uint8_t> &tables, const std::vector<uint8_t> &strip) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, tables.data(), (unsigned long)tables.size());
  // FALSE accepts a stream with tables and no image. The tables stay in cinfo for the strip, which
  // is set as the next source.
  jpeg_read_header(&cinfo, FALSE);
  jpeg_mem_src(&cinfo, strip.data(), (unsigned long)strip.size());
  jpeg_read_header(&cinfo, TRUE);
  // Must be set between reading the header and starting. The sum takes row[0], so the channel
  // order decides which colour is compared.
  cinfo.out_color_space = cinfo.num_components == 1 ? JCS_GRAYSCALE : JCS_EXT_BGR;
  jpeg_start_decompress(&cinfo);
  // output_width and output_components are valid only once decompression has started.
  std::vector<uint8_t> row(size_t(cinfo.output_width) * cinfo.output_components);
  uint64_t sum = 0;
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW p = row.data();
    jpeg_read_scanlines(&cinfo, &p, 1);
    sum += row[0];
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return sum;
}

void Report(const char *what, double ours, double direct) {
  std::printf("%-22s library %8.1f ms   libjpeg-turbo %8.1f ms   ratio %.3f\n", what,
              ours * 1e3, direct * 1e3, ours / direct);
}

}  // namespace

int main() {
  std::printf("JPEG %d x %d, quality %u (libjpeg %u), best of %d rounds\n", kWidth, kHeight,
              kQuality, 100 - kQuality, kRounds);
  for (int components : {3, 1}) {
    std::vector<uint8_t> image = Photo(components);
    std::vector<uint8_t> tables, ours, direct;
    EncodeTablesOurs(components, &tables);
    // Reserved up front, and clear() keeps the capacity, so the timed encodes do not pay for
    // growing the vectors.
    ours.reserve(image.size());
    direct.reserve(image.size());
    double encodeOurs = 1e9, encodeDirect = 1e9, decodeOurs = 1e9, decodeDirect = 1e9;
    uint64_t sumOurs = 0, sumDirect = 0;
    for (int round = 0; round < kRounds; round++) {
      ours.clear();
      direct.clear();
      auto t = std::chrono::steady_clock::now();
      EncodeOurs(image, components, &ours);
      encodeOurs = std::min(encodeOurs, Seconds(t));
      t = std::chrono::steady_clock::now();
      EncodeDirect(image, components, &direct);
      encodeDirect = std::min(encodeDirect, Seconds(t));
      t = std::chrono::steady_clock::now();
      // Both decoders get the direct stream, so their times compare on equal input even if the two
      // encoders differ.
      sumOurs = DecodeOurs(tables, direct);
      decodeOurs = std::min(decodeOurs, Seconds(t));
      t = std::chrono::steady_clock::now();
      sumDirect = DecodeDirect(tables, direct);
      decodeDirect = std::min(decodeDirect, Seconds(t));
    }
    const char *kind = components == 3 ? "YCbCr 2x2" : "grey";
    std::printf("%s: stream %zu bytes, library and direct streams %s, decodes %s\n", kind,
                direct.size(), ours == direct ? "identical" : "DIFFER",
                sumOurs == sumDirect ? "agree" : "DIFFER");
    char label[64];
    std::snprintf(label, sizeof label, "%s decode", kind);
    Report(label, decodeOurs, decodeDirect);
    std::snprintf(label, sizeof label, "%s encode", kind);
    Report(label, encodeOurs, encodeDirect);
  }
  return 0;
}
