// The JPEG library's expand contract driven directly, as the module's strip reader
// drives it: ReadHeader, Open, Data until the strip's rows are out, Close.
//
// Input: 1 byte of set-up, a 16-bit little-endian length, that many bytes of tables
// stream (JPEGTables; length 0: none), then the strip stream.
//   set-up bits 0-3: rows asked of each Data call (0: as many as fit);
//   bits 4-6: rows the output buffer holds beyond one;
//   bit 7: Close early, after the first Data call.
//
// The tables, the strip, the output buffer and the work memory each sit in a block of
// their own of exactly their size, so any access outside them is caught.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codeclibs/vuziro32/vuziro32.h"

namespace {

// Where the rows handed over are read, so that every one of them is looked at.
volatile uint8_t Touched;

// Larger images decode correctly but slowly; they tell the fuzzer nothing new.
constexpr uint64_t kMaxOutputBytes = 16u << 20;

[[noreturn]] void Broken(const char* what) {
    std::fprintf(stderr, "jpeg_expand: contract broken: %s\n", what);
    std::abort();
}

const uint8_t* g_strip = nullptr;
const uint8_t kEndOfImage[2] = {0xFF, 0xD9};

uint32_t PIM_CODEC_CALL ReadStrip(const uint8_t** dataOut, uint32_t, JpegExpandParams* block) {
    if (block->stripBytes > 0) {
        *dataOut = g_strip;
        const uint32_t n = block->stripBytes;
        block->stripBytes = 0;
        return n;
    }
    *dataOut = kEndOfImage;
    return sizeof kEndOfImage;
}

uint8_t* Copy(const uint8_t* data, size_t n) {
    auto* p = static_cast<uint8_t*>(std::malloc(n ? n : 1));
    if (n) std::memcpy(p, data, n);
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const uint8_t setup = data[0];
    size_t tablesBytes = data[1] | data[2] << 8;
    data += 3;
    size -= 3;
    if (tablesBytes > size) tablesBytes = size;
    uint8_t* tables = Copy(data, tablesBytes);
    uint8_t* strip = Copy(data + tablesBytes, size - tablesBytes);
    const uint32_t stripBytes = static_cast<uint32_t>(size - tablesBytes);
    g_strip = strip;

    JpegExpandParams b{};
    b.readCallback = ReadStrip;
    b.stripBytes = stripBytes;
    b.tables = tablesBytes ? tables : nullptr;
    b.tablesBytes = static_cast<uint32_t>(tablesBytes);
    b.optionB = 0x0400;
    b.optionC = 1;

    uint8_t* out = nullptr;
    void* work = nullptr;
    if (OxaJPEGExpandReadHeader(&b) == kJpegOk) {
        if (b.stripBytes != stripBytes) Broken("ReadHeader did not restore stripBytes");
        if (b.outBytes == 0 || b.rowBytes == 0 || b.rowBytes > b.outBytes) Broken("row sizes");
        const uint64_t total = static_cast<uint64_t>(b.rowBytes) * b.rows;
        if (total <= kMaxOutputBytes) {
            const uint32_t bufferRows = 1 + ((setup >> 4) & 7);
            const size_t outSize = static_cast<size_t>(b.outBytes) * bufferRows;
            out = static_cast<uint8_t*>(std::malloc(outSize));
            work = std::calloc(b.workBytes ? b.workBytes : 1, 1);
            b.outBuffer = out;
            b.outBytes = static_cast<uint32_t>(outSize);
            b.work = work;
            const uint32_t rowLength = b.rowBytes;
            const uint16_t rows = b.rows;
            if (OxaJPEGExpandOpen(&b) == kJpegOk) {
                uint32_t made = 0;
                while (made < rows) {
                    b.rowsPerCall = setup & 15;
                    if (OxaJPEGExpandData(&b) != kJpegOk) break;
                    if (b.rowsPerCall == 0) Broken("Data made no row");
                    if (static_cast<uint64_t>(b.rowsPerCall) * rowLength > outSize) Broken("rows beyond the buffer");
                    made += b.rowsPerCall;
                    if (made > rows) Broken("more rows than the stream has");
                    uint8_t sum = 0;
                    for (size_t i = 0; i < static_cast<size_t>(b.rowsPerCall) * rowLength; ++i) sum ^= out[i];
                    Touched = sum;
                    if (setup & 0x80) break;
                }
                OxaJPEGExpandClose(&b);
            }
        }
    }
    std::free(out);
    std::free(work);
    std::free(strip);
    std::free(tables);
    g_strip = nullptr;
    return 0;
}
