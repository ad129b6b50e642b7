/*
 * Drives the JPEG codec library through its exported entry points and checks it against plain
 * libjpeg. Entry pointers are resolved once and shared by the encode and decode drivers, which
 * size their buffers from what the library reports, then run open, data and close in that order.
 * Callbacks get only the parameter block, so each job struct puts that block first and is
 * recovered from it by a cast. Guarded buffers make an access past their end fault. The rest makes
 * repeatable test images, measures their difference and lists a stream's markers.
 */
#include "jpeg/jpeg_support.h"

#include <cmath>
#include <memory>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/mman.h>
#endif

namespace {
constexpr size_t kPage = 4096;
}

GuardedBuffer::GuardedBuffer(size_t size) : size_(size) {
  // Protection works on whole pages, so the size is rounded up and one more page is added as the
  // guard. For 5000 bytes, body is 8192 and mapped_ is 12288.
  size_t body = (size + kPage - 1) / kPage * kPage;
  mapped_ = body + kPage;
#if defined(_WIN32)
  base_ = VirtualAlloc(nullptr, mapped_, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  DWORD old;
  VirtualProtect(static_cast<char *>(base_) + body, kPage, PAGE_NOACCESS, &old);
#else
  base_ = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  mprotect(static_cast<char *>(base_) + body, kPage, PROT_NONE);
#endif
  // The slack lies in front, so the last byte touches the guard page: 5000 bytes start at offset
  // 3192. An underrun into the slack goes unnoticed, and the pointer has only the alignment that
  // the size leaves it. With size 0 it points at the guard page itself.
  data_ = static_cast<uint8_t *>(base_) + body - size;
}

GuardedBuffer::GuardedBuffer(const std::vector<uint8_t> &bytes) : GuardedBuffer(bytes.size()) {
  if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
}

GuardedBuffer::~GuardedBuffer() {
#if defined(_WIN32)
  VirtualFree(base_, 0, MEM_RELEASE);
#else
  munmap(base_, mapped_);
#endif
}

// The library is loaded on the first call and never unloaded, so pointers handed out stay valid
// for the whole run. Null comes back when either the library or the name is not found.
void *LookUpJpegEntry(const char *name) {
#if defined(_WIN32)
  static HMODULE library = LoadLibraryA("vuziro32.dll");
  return library ? reinterpret_cast<void *>(GetProcAddress(library, name)) : nullptr;
#else
  static void *library = dlopen("libvuziro32.so", RTLD_NOW);
  return library ? dlsym(library, name) : nullptr;
#endif
}

const JpegEntries &Jpeg() {
  static const JpegEntries entries = [] {
    JpegEntries e{};
    void *at[kJpegEntryCount];
    // The fixed indexes below rely on the order of kJpegEntryNames; reordering that table without
    // changing them would bind calls to the wrong functions.
    for (int i = 0; i < kJpegEntryCount; i++) at[i] = LookUpJpegEntry(kJpegEntryNames[i]);
    e.compressBuffer = reinterpret_cast<JpegCompressEntry>(at[0]);
    e.compressOpen = reinterpret_cast<JpegCompressEntry>(at[1]);
    e.compressData = reinterpret_cast<JpegCompressEntry>(at[2]);
    e.compressClose = reinterpret_cast<JpegCompressEntry>(at[3]);
    e.compressTables = reinterpret_cast<JpegCompressEntry>(at[4]);
    e.readHeader = reinterpret_cast<JpegExpandEntry>(at[5]);
    e.expandOpen = reinterpret_cast<JpegExpandEntry>(at[6]);
    e.expandData = reinterpret_cast<JpegExpandEntry>(at[7]);
    e.expandClose = reinterpret_cast<JpegExpandEntry>(at[8]);
    return e;
  }();
  return entries;
}

// The same arguments give the same pixels, because the noise comes from a 32-bit generator that
// wraps and is seeded from the argument. At x = y = 0 with seed 1, base is about 116.8 before the
// channel offset and jitter.
Image MakePhoto(int width, int height, int components, uint32_t seed) {
  Image image{width, height, components, {}};
  image.pixels.resize(size_t(width) * height * components);
  uint32_t noise = seed * 2654435761u + 1;
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      double u = double(x) / width, v = double(y) / height;
      double base = 90 + 70 * u + 40 * v + 25 * std::sin(6.3 * u * 3 + seed) * std::cos(5.1 * v * 2) +
                    12 * std::sin(40 * u * v + 0.5 * seed);
      for (int c = 0; c < components; c++) {
        noise = noise * 1664525u + 1013904223u;
        // Three high bits give 0 to 7, centred to -3.5 to 3.5.
        double jitter = double((noise >> 24) & 7) - 3.5;
        double value = base + (c == 0 ? 0 : c == 1 ? 30 * v - 10 : 35 * u - 20) + jitter;
        // Clamping comes before the cast, since converting an out-of-range double to uint8_t is
        // undefined.
        image.pixels[(size_t(y) * width + x) * components + c] =
            uint8_t(value < 0 ? 0 : value > 255 ? 255 : value);
      }
    }
  }
  return image;
}

double Psnr(const Image &a, const Image &b) {
  // Only the pixel counts are compared, not width and height. A mismatch or an empty image scores
  // 0, the worst value, so that a minimum-quality check fails.
  if (a.pixels.size() != b.pixels.size() || a.pixels.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.pixels.size(); i++) {
    double d = double(a.pixels[i]) - double(b.pixels[i]);
    sum += d * d;
  }
  double mse = sum / a.pixels.size();
  // Identical images would divide by zero, so they score 99. If every sample is off by one, mse is
  // 1 and the result is about 48.1 dB.
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

namespace {

// The caller's side of one compress block: the block first, so the callback finds
// the rest from the block pointer.
struct CompressJob {
  JpegCompressParams block;
  std::vector<uint8_t> out;
  int writes = 0;
  int stopAt = -1;
};

int32_t PIM_CODEC_CALL WriteToJob(const uint8_t *data, uint32_t count, JpegCompressParams *block) {
  auto *job = reinterpret_cast<CompressJob *>(block);
  // The refused call is counted too, but its bytes are dropped: stopAt 2 stores two writes and
  // leaves writes at 3. The default of -1 never matches, as the count starts at 0.
  if (job->writes++ == job->stopAt) return 0;
  job->out.insert(job->out.end(), data, data + count);
  block->bytesWritten += count;
  return 1;
}

const uint8_t kEndOfImage[2] = {0xFF, 0xD9};

}  // namespace

uint32_t PIM_CODEC_CALL ReadFromJob(const uint8_t **data, uint32_t, JpegExpandParams *block) {
  auto *job = reinterpret_cast<ExpandJob *>(block);
  job->calls++;
  if (block->stripBytes > 0) {
    uint32_t count = block->stripBytes;
    *data = job->strip;
    // Zero marks the strip as delivered. Whoever wants it read again must set stripBytes again
    // first.
    block->stripBytes = 0;
    return count;
  }
  *data = kEndOfImage;
  return 2;
}

namespace {

// k rows per call as the module picks it: one row when a row exceeds 10240 bytes,
// else as many as fit 10240 bytes, at most 8.
uint32_t RowsPerCallFor(uint32_t rowBytes) {
  if (rowBytes > 10240) return 1;
  // A 900-byte row gives 11, capped to 8; a 3500-byte row gives 2. The test above keeps the
  // quotient from becoming 0, which would stall the callers' loops.
  uint32_t k = 10240 / rowBytes;
  return k > 8 ? 8 : k;
}

}  // namespace

Encoded EncodeStrip(const Image &image, const EncodeOptions &options) {
  const JpegEntries &jpeg = Jpeg();
  Encoded result;
  CompressJob job{};
  job.stopAt = options.stopAfterWrites;
  JpegCompressParams &b = job.block;
  b.rowBytes = uint32_t(image.width * image.components);
  b.rows = 1;
  b.width = uint16_t(image.width);
  b.height = uint16_t(image.height);
  b.colourSpace = image.components == 1 ? 1 : 6;
  b.subsampling = image.components == 1 ? 0 : options.subsampling;
  b.quality = options.quality;
  b.outputKind = 1;
  b.writeCallback = WriteToJob;
  result.bufferResult = jpeg.compressBuffer(&b);
  if (result.bufferResult != 0) return result;
  if (b.outBytes < 1024) b.outBytes = 1024;
  // At this point inBytes is the size of one row; below it is changed to cover all k rows.
  uint32_t k = RowsPerCallFor(b.inBytes);
  GuardedBuffer in(size_t(b.inBytes) * k), out(b.outBytes), work(b.workBytes);
  b.inBuffer = in.data();
  b.inBytes = uint32_t(in.size());
  b.outBuffer = out.data();
  b.work = work.data();
  b.rows = uint16_t(k);
  result.rowsPerCall = int(k);
  result.openResult = jpeg.compressOpen(&b);
  if (result.openResult != 0) return result;
  // rowsToGive must not exceed the image height, since rows are copied straight from the image.
  int give = options.rowsToGive < 0 ? image.height : options.rowsToGive;
  for (int first = 0; first < give;) {
    int end = first + int(k) < give ? first + int(k) : give;
    std::memcpy(in.data(), image.Row(first), size_t(end - first) * b.rowBytes);
    // The last call may carry fewer rows: 9 rows at k = 2 go as 2, 2, 2, 2 and 1.
    b.rows = uint16_t(end - first);
    result.dataResult = jpeg.compressData(&b);
    if (result.dataResult != 0) break;
    first = end;
  }
  // Close runs even after a failed Data call, so both results can be checked.
  result.closeResult = jpeg.compressClose(&b);
  result.writes = job.writes;
  result.bytes = std::move(job.out);
  return result;
}

std::vector<uint8_t> EncodeTables(uint16_t colourSpace, uint16_t quality, uint16_t outputKind,
                                  uint16_t *result) {
  CompressJob job{};
  std::vector<uint8_t> work(1024);
  JpegCompressParams &b = job.block;
  b.work = work.data();
  b.workBytes = 1024;
  b.colourSpace = colourSpace;
  b.writeCallback = WriteToJob;
  b.quality = quality;
  // An outputKind of 0 means the default for the colour space. Whatever was written is returned
  // even if the call fails, so callers who care must pass result.
  b.outputKind = outputKind != 0 ? outputKind : colourSpace == 1 ? 0x30 : 0x70;
  b.subsampling = colourSpace == 1 ? 0 : 2;
  uint16_t r = Jpeg().compressTables(&b);
  if (result) *result = r;
  return job.out;
}

Decoded DecodeStrip(const std::vector<uint8_t> &tables, const std::vector<uint8_t> &strip,
                    int expectWidth, int expectRows, bool keepDecoder) {
  const JpegEntries &jpeg = Jpeg();
  Decoded result;
  ExpandJob job{};
  // Copies that end at a guard page, so that reading past their end faults.
  GuardedBuffer tablesCopy(tables), stripCopy(strip);
  JpegExpandParams &b = job.block;
  if (tablesCopy.size() > 0) {
    b.tables = tablesCopy.data();
    b.tablesBytes = uint32_t(tablesCopy.size());
  }
  b.readCallback = ReadFromJob;
  b.optionB = 0x0400;
  b.optionC = 1;
  job.strip = stripCopy.data();
  b.stripBytes = uint32_t(stripCopy.size());
  // With keepDecoder the work block is asked for first and given to ReadHeader.
  std::unique_ptr<GuardedBuffer> keptWork;
  if (keepDecoder) {
    b.keepDecoder = 1;
    // With no work buffer set, this call is expected to fail but to report workBytes, from which
    // the real buffer is made. That buffer must outlive the last Close, hence its function-wide
    // scope.
    result.probeResult = jpeg.readHeader(&b);
    result.probeWorkBytes = b.workBytes;
    result.probeReadCalls = job.calls;
    keptWork = std::make_unique<GuardedBuffer>(b.workBytes);
    b.work = keptWork->data();
  }
  result.headerResult = jpeg.readHeader(&b);
  result.readCalls = job.calls;
  if (result.headerResult != 0) return result;
  result.width = b.width;
  result.rows = b.rows;
  result.colourSpace = b.colourSpace;
  result.rowBytes = b.rowBytes;
  if ((expectWidth >= 0 && b.width != expectWidth) || (expectRows >= 0 && b.rows != expectRows)) {
    result.unexpectedSize = true;
    if (keepDecoder) {
      result.closeResult = jpeg.expandClose(&b);
      b.keepDecoder = 0;  // the image's last Close releases the decoder kept
      jpeg.expandClose(&b);
    }
    return result;
  }
  uint32_t n = b.outBytes;
  uint32_t k = RowsPerCallFor(n);
  // With keepDecoder the decoder already lives in keptWork, so work is only a one-byte placeholder
  // and b.work must not be repointed.
  GuardedBuffer out(size_t(n) * k), work(keepDecoder ? 1 : b.workBytes);
  b.outBuffer = out.data();
  b.outBytes = uint32_t(out.size());
  if (!keepDecoder) b.work = work.data();
  b.rowsPerCall = uint16_t(k);
  result.openResult = jpeg.expandOpen(&b);
  if (result.openResult != 0) return result;
  Image &image = result.image;
  image.width = result.width;
  image.height = result.rows;
  // For example, 240 bytes over 80 pixels gives 3; the inner test avoids dividing by a zero width.
  image.components = int(result.rowBytes / (result.width ? result.width : 1));
  for (uint32_t made = 0; made < result.rows;) {
    result.dataResult = jpeg.expandData(&b);
    if (result.dataResult != 0) break;
    result.rowsPerCall.push_back(b.rowsPerCall);
    // The library sets rowsPerCall to the rows it really made, so the copy and the count follow
    // that value rather than k. Copying must happen before the next call reuses the buffer.
    image.pixels.insert(image.pixels.end(), out.data(), out.data() + size_t(b.rowsPerCall) * b.rowBytes);
    made += b.rowsPerCall;
  }
  result.closeResult = jpeg.expandClose(&b);
  result.readCalls = job.calls;
  if (keepDecoder) {
    // The Close above ends the strip but keeps the decoder; this second one, with the flag
    // cleared, releases it.
    b.keepDecoder = 0;
    jpeg.expandClose(&b);
  }
  return result;
}

namespace {

// The manager must stay the first member, because LibjpegBail casts the err pointer back to this
// struct to find the jump buffer.
struct LibjpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

// libjpeg requires error_exit not to return, and its standard handler ends the process; jumping
// lets LibjpegDecode return false instead.
void LibjpegBail(j_common_ptr object) {
  longjmp(reinterpret_cast<LibjpegError *>(object->err)->jump, 1);
}

// Warnings are swallowed, so data that libjpeg can patch up still counts as decoded.
void LibjpegQuiet(j_common_ptr, int) {}

}  // namespace

bool LibjpegDecode(const std::vector<uint8_t> &tables, const std::vector<uint8_t> &stream,
                   Image *out) {
  jpeg_decompress_struct cinfo;
  LibjpegError error;
  cinfo.err = jpeg_std_error(&error.mgr);
  error.mgr.error_exit = LibjpegBail;
  error.mgr.emit_message = LibjpegQuiet;
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  if (!tables.empty()) {
    jpeg_mem_src(&cinfo, tables.data(), (unsigned long)tables.size());
    // Tables read here stay in cinfo and serve the abbreviated stream read next from the new
    // source.
    if (jpeg_read_header(&cinfo, FALSE) != JPEG_HEADER_TABLES_ONLY) {
      jpeg_destroy_decompress(&cinfo);
      return false;
    }
  }
  jpeg_mem_src(&cinfo, stream.data(), (unsigned long)stream.size());
  jpeg_read_header(&cinfo, TRUE);
  // This has to be set between reading the header, which picks a default, and starting
  // decompression.
  cinfo.out_color_space = cinfo.num_components == 1 ? JCS_GRAYSCALE : JCS_EXT_BGR;
  jpeg_start_decompress(&cinfo);
  out->width = int(cinfo.output_width);
  out->height = int(cinfo.output_height);
  out->components = cinfo.output_components;
  // From here on, a later error leaves out resized and partly filled although the function returns
  // false.
  out->pixels.assign(size_t(out->width) * out->height * out->components, 0);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out->pixels.data() + size_t(cinfo.output_scanline) * out->width * out->components;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

std::vector<uint8_t> LibjpegEncode(const Image &image, int libjpegQuality, int h, int v,
                                   bool progressive) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr mgr;
  cinfo.err = jpeg_std_error(&mgr);
  jpeg_create_compress(&cinfo);
  unsigned char *buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = JDIMENSION(image.width);
  cinfo.image_height = JDIMENSION(image.height);
  cinfo.input_components = image.components;
  cinfo.in_color_space = image.components == 1 ? JCS_GRAYSCALE : JCS_EXT_BGR;
  // The defaults depend on in_color_space and overwrite quality and sampling, so the colour space
  // is set before this call and the other settings after it.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, libjpegQuality, TRUE);
  if (image.components == 3) {
    // Only luma factors change; chroma stays at 1x1, so 2, 2 halves chroma both ways.
    cinfo.comp_info[0].h_samp_factor = h;
    cinfo.comp_info[0].v_samp_factor = v;
  }
  if (progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(image.Row(int(cinfo.next_scanline)));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // The buffer and size are final only after jpeg_finish_compress. libjpeg allocated the memory,
  // and it is ours to free.
  std::vector<uint8_t> bytes(buffer, buffer + size);
  free(buffer);
  return bytes;
}

std::vector<uint8_t> MarkersOf(const std::vector<uint8_t> &s) {
  std::vector<uint8_t> markers;
  size_t i = 0;
  while (i + 1 < s.size()) {
    if (s[i] != 0xFF) { i++; continue; }
    uint8_t m = s[i + 1];
    if (m == 0x00 || m == 0xFF || (m >= 0xD0 && m <= 0xD7)) { i++; continue; }  // stuffing, fill, RSTn
    markers.push_back(m);
    if (m == 0xD8 || m == 0xD9) { i += 2; continue; }
    // A marker cut off before its length is still listed, then the walk ends.
    if (i + 3 >= s.size()) break;
    // The length counts its own two bytes but not the marker: a length of 67 moves i by 69.
    size_t length = size_t(s[i + 2]) << 8 | s[i + 3];
    i += 2 + length;  // entropy data after SOS is skipped byte-wise by the loop above
  }
  return markers;
}
