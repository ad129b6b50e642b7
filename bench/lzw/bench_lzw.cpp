// LZW coding of a whole 5000 x 5000 RGB image as one strip, side by side in one run:
//   module   LzwEncodeStrip over a RowSource on a memory store (B, G, R DIB rows turned
//            into R, G, B on the way) into a file through the FileWriter;
//   libtiff  TIFFWriteEncodedStrip of the R, G, B rows as one LZW strip into a file.
// The image: the upper half flat panels (long strings), the lower half a photograph-like
// field with grain (short strings, many Clears). Both sides write their file; libtiff's
// time and size include its directory, which is a few hundred bytes. The coded sizes differ a
// little: libtiff also clears its table when the compression ratio drops.
// Prints the best of several rounds and the ratio module / libtiff.
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "frame/descriptor.h"
#include "frame/filewriter.h"
#include "frame/state.h"
#include "tiffwrite/dirwriter.h"
#include "tiffwrite/lzw.h"
#include "tiffwrite/rowsource.h"

namespace {

constexpr int kRounds = 5;
constexpr int kWidth = 5000, kHeight = 5000;

using Clock = std::chrono::steady_clock;
double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

uint32_t g_noise = 7;
uint32_t Noise() { return g_noise = g_noise * 1664525u + 1013904223u; }

uint8_t Sample(int x, int y, int c) {
    if (y < kHeight / 2) return uint8_t(((x / 400) * 50 + (y / 300) * 30 + c * 80) & 0xFF);
    const double u = double(x) / kWidth, v = double(y) / kHeight;
    const double base = 110 + 60 * u - 30 * v + 35 * std::sin(23 * u) * std::cos(17 * v) + 18 * std::sin(160 * u * v) +
                        10 * std::sin(400 * u + 300 * v);
    return uint8_t(std::clamp(base + 25 * c * (u - v) + double((Noise() >> 24) % 13) - 6, 0.0, 255.0));
}

// Module: returns the strip's byte count, 0 on failure.
uint64_t RunModule(const std::vector<uint8_t>& dib, const std::string& path) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    Descriptor = {};
    Descriptor.width = kWidth;
    Descriptor.height = kHeight;
    Descriptor.bitsPerSample = 8;
    Descriptor.samplesPerPixel = 3;
    Descriptor.bitsPerPixel = 24;
    Descriptor.photometric = 2;
    Descriptor.compression = kCompressionLzw;
    ImgObject obj{};
    obj.kind = PIM_KIND_POINTER;
    obj.handle = const_cast<uint8_t*>(dib.data());
    obj.size = static_cast<int32_t>(dib.size());
    ErrorCode = 0;
    countSlot = 0;
    uint32_t count = 0;
    {
        RowSource rows;
        FileWriter out(HandleFile(h));
        const uint8_t zero[4] = {};
        out.Write(zero, 4);
        if (rows.Open(&obj, 0, 0) && LzwEncodeStrip(out, rows, 0)) {
            out.Flush();
            SetFilePointer(h, 0, nullptr, FILE_BEGIN);
            DWORD got = 0;
            ReadFile(h, &count, 4, &got, nullptr);
        }
    }
    CloseHandle(h);
    return count;
}

uint64_t RunLibtiff(std::vector<uint8_t>& rgb, const std::string& path) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t) return 0;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kHeight);
    const tmsize_t n = TIFFWriteEncodedStrip(t, 0, rgb.data(), tmsize_t(rgb.size()));
    TIFFClose(t);
    if (n < 0) return 0;
    // The file's size: the strip and a directory of a few hundred bytes.
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return 0;
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fclose(f);
    return size > 0 ? uint64_t(size) : 0;
}

}  // namespace

int main() {
    std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            for (int c = 0; c < 3; ++c) rgb[(size_t(y) * kWidth + x) * 3 + c] = Sample(x, y, c);
    // The host's DIB: bottom-up, B, G, R, stride 15000 (already a multiple of 4).
    const size_t stride = size_t(kWidth) * 3;
    std::vector<uint8_t> dib(rgb.size());
    for (int y = 0; y < kHeight; ++y) {
        const uint8_t* src = rgb.data() + size_t(y) * stride;
        uint8_t* dst = dib.data() + size_t(kHeight - 1 - y) * stride;
        for (int x = 0; x < kWidth; ++x) {
            dst[3 * x] = src[3 * x + 2];
            dst[3 * x + 1] = src[3 * x + 1];
            dst[3 * x + 2] = src[3 * x];
        }
    }
    const std::string modulePath = "/tmp/bench_lzw_module.bin", libtiffPath = "/tmp/bench_lzw_libtiff.tif";
    double bestModule = 1e9, bestLibtiff = 1e9;
    uint64_t moduleBytes = 0, libtiffBytes = 0;
    for (int r = 0; r < kRounds; ++r) {
        auto t0 = Clock::now();
        moduleBytes = RunModule(dib, modulePath);
        bestModule = std::min(bestModule, Since(t0));
        std::vector<uint8_t> copy = rgb;  // libtiff may code in place
        t0 = Clock::now();
        libtiffBytes = RunLibtiff(copy, libtiffPath);
        bestLibtiff = std::min(bestLibtiff, Since(t0));
    }
    std::remove(modulePath.c_str());
    std::remove(libtiffPath.c_str());
    if (!moduleBytes || !libtiffBytes) {
        std::printf("a coder failed (module %llu bytes, libtiff %llu bytes)\n", (unsigned long long)moduleBytes,
                    (unsigned long long)libtiffBytes);
        return 1;
    }
    std::printf("LZW, 5000 x 5000 RGB, one strip, best of %d\n", kRounds);
    std::printf("  %-8s %8.1f ms  %10llu bytes\n", "module", bestModule * 1e3, (unsigned long long)moduleBytes);
    std::printf("  %-8s %8.1f ms  %10llu bytes\n", "libtiff", bestLibtiff * 1e3, (unsigned long long)libtiffBytes);
    std::printf("  ratio module / libtiff: %.2f\n", bestModule / bestLibtiff);
    return 0;
}
