// Whole-image reads, side by side in one run: the module (pimReadHeader, then
// pimReadDIBImg into a global-memory store) and libtiff (TIFFReadEncodedStrip of every
// strip into memory), on four files libtiff writes at start-up with its default strip
// sizes:
//   rgb        5000 x 5000 RGB, uncompressed
//   packbits   the same pixels, PackBits
//   g4         an A4 page at 300 dpi (2480 x 3508), Group 4
//   jpeg       4000 x 3000 YCbCr JPEG (libtiff decodes to RGB, as the module does)
//   lzw, zip   the RGB pixels as LZW and Deflate, each also with Predictor 2 ("p2")
// and, to show what reading a strip in pieces costs, the G4 page and the JPEG file again
// as one strip each; "jpeg 1t" and "g4 1t" are the 188-strip JPEG file and the 135-strip
// G4 page read with ReadThreads=0, their strips decoded on the caller's thread alone (the
// "jpeg" and "g4" rows share them out); "lzw 1t" to "zip p2 1t" the same for the LZW and
// Deflate files.
// Both sides do the same work: every row of the image, at full size. libtiff is asked
// for its strip size only after JPEGCOLORMODE_RGB is set: before that it reports the
// subsampled YCbCr size (1.5 bytes a pixel for 2x2), and a buffer sized from it holds,
// and so gets decoded, only half the rows. The bench checks that libtiff returned the
// whole image and that the 8-bit colour images match the module's pixel for pixel, and
// for JPEG also shows what the half-sized buffer measured.
// Rows named on the command line (bench_read packbits rgb) are the only ones timed.
// Prints the best of several rounds, the ratio module / libtiff, and where the module's
// file access goes: read and seek calls made through the platform layer per image and
// per strip, and the time those calls take by themselves (each kind of call timed alone
// on the same file, times the count), which is what per-byte PackBits reads and
// per-piece strip reads cost.
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/common/peak.h"
#include "frame/startup.h"
#include "pimtif32.h"

namespace {

constexpr int kRounds = 5;

using Clock = std::chrono::steady_clock;
using bench::PeakGrowthKb;

double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

uint32_t g_noise = 12345;
uint32_t Noise() { return g_noise = g_noise * 1664525u + 1013904223u; }

// A photograph-like sample: smooth shapes with a little grain.
uint8_t Photo(int x, int y, int c, int width, int height) {
    double u = double(x) / width, v = double(y) / height;
    double base = 110 + 60 * u - 30 * v + 35 * std::sin(23 * u) * std::cos(17 * v) + 18 * std::sin(160 * u * v) +
                  10 * std::sin(400 * u + 300 * v);
    double value = base + 25 * c * (u - v) + double((Noise() >> 24) % 13) - 6;
    return uint8_t(std::clamp(value, 0.0, 255.0));
}

struct File {
    const char* name;
    std::string path;
    uint32_t wantRowsPerStrip = 0;  // 0: libtiff's default strip size
    uint32_t width = 0, height = 0, rowsPerStrip = 0, strips = 0;
    uint64_t bytes = 0;
    int readThreads = -1;  // >= 0: the module's ReadThreads setting for this row (-1: its default)
};

// The settings file of a row that sets ReadThreads, for the life of the row.
struct RowSettings {
    std::string path;
    explicit RowSettings(const File& f, const std::string& dir) {
        if (f.readThreads < 0) return;
        path = dir + "/settings.ini";
        if (FILE* ini = std::fopen(path.c_str(), "w")) {
            std::fprintf(ini, "[TIFF]\nReadThreads=%d\n", f.readThreads);
            std::fclose(ini);
        }
        pimSetZozedoIniPath(path.c_str());
    }
    ~RowSettings() {
        if (path.empty()) return;
        pimSetZozedoIniPath("");
        std::remove(path.c_str());
    }
};

uint32_t RowsPerStrip(TIFF* t, const File& f) {
    return f.wantRowsPerStrip ? f.wantRowsPerStrip : TIFFDefaultStripSize(t, 0);
}

// 5000 x 5000 RGB: the upper half flat-coloured panels (long runs, as in graphics), the
// lower half photograph, so PackBits meets both its cases.
bool WriteRgb(File& f, uint16_t compression, uint16_t predictor = PREDICTOR_NONE) {
    f.width = f.height = 5000;
    TIFF* t = TIFFOpen(f.path.c_str(), "w");
    if (!t) return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, f.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, f.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    if (predictor != PREDICTOR_NONE) TIFFSetField(t, TIFFTAG_PREDICTOR, predictor);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, RowsPerStrip(t, f));
    std::vector<uint8_t> row(size_t(f.width) * 3);
    g_noise = 7;
    for (uint32_t y = 0; y < f.height; ++y) {
        for (uint32_t x = 0; x < f.width; ++x)
            for (int c = 0; c < 3; ++c)
                row[x * 3 + c] = y < f.height / 2 ? uint8_t(((x / 400) * 50 + (y / 300) * 30 + c * 80) & 0xFF)
                                                  : Photo(x, y, c, f.width, f.height);
        if (TIFFWriteScanline(t, row.data(), y, 0) < 0) return TIFFClose(t), false;
    }
    TIFFClose(t);
    return true;
}

// An A4 page at 300 dpi: lines of "words" (black blocks of letter size) with margins.
bool WriteG4(File& f) {
    f.width = 2480;
    f.height = 3508;
    TIFF* t = TIFFOpen(f.path.c_str(), "w");
    if (!t) return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, f.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, f.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0f);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 300.0f);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, RowsPerStrip(t, f));
    std::vector<uint8_t> row((f.width + 7) / 8);
    g_noise = 11;
    std::vector<int> glyph(f.width);  // per column: 1 when a letter stroke crosses the column
    for (uint32_t y = 0; y < f.height; ++y) {
        std::fill(row.begin(), row.end(), 0);
        const uint32_t line = y / 50, inLine = y % 50;
        if (inLine == 0)
            for (uint32_t x = 0; x < f.width; ++x) glyph[x] = (Noise() >> 28) < 6;
        const bool textRow = y > 300 && y < f.height - 300 && inLine < 30 && line % 7 != 6;
        for (uint32_t x = 300; textRow && x < f.width - 300; ++x) {
            const uint32_t letter = x / 22, inLetter = x % 22;
            if (letter % 6 == 5 || inLetter > 16) continue;  // spaces between words and letters
            const bool stroke = glyph[x] || inLine < 3 || (inLine > 26 && (letter % 3) == 0) ||
                                (inLetter < 3 && (letter + line) % 2 == 0);
            if (stroke) row[x / 8] |= uint8_t(0x80 >> (x % 8));
        }
        if (TIFFWriteScanline(t, row.data(), y, 0) < 0) return TIFFClose(t), false;
    }
    TIFFClose(t);
    return true;
}

bool WriteJpeg(File& f) {
    f.width = 4000;
    f.height = 3000;
    TIFF* t = TIFFOpen(f.path.c_str(), "w");
    if (!t) return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, f.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, f.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(t, TIFFTAG_JPEGQUALITY, 75);
    TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, RowsPerStrip(t, f));
    std::vector<uint8_t> row(size_t(f.width) * 3);
    g_noise = 13;
    for (uint32_t y = 0; y < f.height; ++y) {
        for (uint32_t x = 0; x < f.width; ++x)
            for (int c = 0; c < 3; ++c) row[x * 3 + c] = Photo(x, y, c, f.width, f.height);
        if (TIFFWriteScanline(t, row.data(), y, 0) < 0) return TIFFClose(t), false;
    }
    TIFFClose(t);
    return true;
}

void Describe(File& f) {
    TIFF* t = TIFFOpen(f.path.c_str(), "r");
    if (!t) return;
    TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &f.rowsPerStrip);
    f.strips = TIFFNumberOfStrips(t);
    TIFFClose(t);
    if (FILE* p = std::fopen(f.path.c_str(), "rb")) {
        std::fseek(p, 0, SEEK_END);
        f.bytes = uint64_t(std::ftell(p));
        std::fclose(p);
    }
}

// ---- The two readers ------------------------------------------------------------------

// Opens f as both sides read it: a YCbCr JPEG file decodes to RGB in libjpeg, as the
// module's does. Strip and scanline sizes are only right once this is done.
TIFF* OpenForReading(const File& f) {
    TIFF* t = TIFFOpen(f.path.c_str(), "r");
    if (!t) return nullptr;
    uint16_t compression = 0;
    TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
    if (compression == COMPRESSION_JPEG) TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    return t;
}

struct ModuleRun {
    double seconds = 1e30;
    long reads = 0, seeks = 0;
    bool ok = true;
};

// One whole-image read through the exported calls into a store the host allocated (and
// touched) beforehand, as libtiff's buffer is.
ModuleRun ReadWithModule(const File& f, HGLOBAL store, int32_t storeSize) {
    ModuleRun run;
    PimPosixResetFaults();  // zeroes the call counts
    const auto t0 = Clock::now();
    HFILE file = _lopen(f.path.c_str(), OF_READ);
    ImageHeader h = {};
    run.ok = file != HFILE_ERROR && pimReadHeader(file, &h, 0) != 0;
    ImgObject obj = {};
    obj.size = storeSize;
    obj.kind = PIM_KIND_GLOBAL;
    obj.handle = store;
    run.ok = run.ok && pimReadDIBImg(file, &obj, 0) == 1;
    _lclose(file);
    run.seconds = Since(t0);
    run.reads = PimPosixCallCount("read");
    run.seeks = PimPosixCallCount("lseek");
    return run;
}

// Every strip into `buffer` of `bytes`; `produced` says how many bytes libtiff returned
// (a buffer too small for the image is filled and the strips past it decode nothing).
double ReadWithLibtiff(const File& f, uint8_t* buffer, size_t bytes, bool& ok, size_t& produced) {
    const auto t0 = Clock::now();
    TIFF* t = OpenForReading(f);
    ok = t != nullptr;
    produced = 0;
    if (!t) return 0;
    const uint32_t strips = TIFFNumberOfStrips(t);
    size_t at = 0;
    for (uint32_t s = 0; s < strips && ok; ++s) {
        const tmsize_t n = TIFFReadEncodedStrip(t, s, buffer + at, tmsize_t(bytes - at));
        ok = n >= 0;
        at += size_t(n);
    }
    TIFFClose(t);
    produced = at;
    return Since(t0);
}

// The module's DIB (bottom row first, BGR, rows padded to 4 bytes) against libtiff's
// rows (top first, RGB, packed): true when every pixel is the same.
bool SamePixels(const uint8_t* dib, int64_t stride, const uint8_t* rows, uint32_t width, uint32_t height) {
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* a = dib + stride * (height - 1 - y);
        const uint8_t* b = rows + size_t(y) * width * 3;
        for (uint32_t x = 0; x < width; ++x)
            if (a[3 * x] != b[3 * x + 2] || a[3 * x + 1] != b[3 * x + 1] || a[3 * x + 2] != b[3 * x]) return false;
    }
    return true;
}

// Seconds one platform-layer call of each kind takes on `path`: a 1-byte _lread, and an
// _llseek, each repeated many times.
void TimeCalls(const std::string& path, double& perRead, double& perSeek) {
    constexpr int kCalls = 200000;
    HFILE file = _lopen(path.c_str(), OF_READ);
    uint8_t byte;
    auto t0 = Clock::now();
    for (int i = 0; i < kCalls; ++i) {
        if (_lread(file, &byte, 1) != 1) _llseek(file, 0, 0);
    }
    perRead = Since(t0) / kCalls;
    t0 = Clock::now();
    for (int i = 0; i < kCalls; ++i) _llseek(file, (i * 7919) % 100000, 0);
    perSeek = Since(t0) / kCalls;
    _lclose(file);
}

// ---- Streaming decode ---------------------------------------------------------------------

// A host of pimDecodeImg that keeps the picture as pimReadDIBImg would: each row copied
// into its bottom-up slot of a buffer it allocated beforehand.
struct StreamHost {
    uint8_t* dib;
    int64_t stride;
    size_t rowBytes;
    uint32_t height;
    uint32_t rows = 0;
};
int32_t PIMAPI KeepRow(const uint8_t* row, LONG_PTR user, int32_t index, int32_t) {
    auto& h = *reinterpret_cast<StreamHost*>(user);
    std::memcpy(h.dib + h.stride * (h.height - 1 - uint32_t(index)), row, h.rowBytes);
    ++h.rows;
    return 0;
}

// Best of kRounds pimDecodeImg runs over f into a DIB-sized buffer; ok when every row came.
double DecodeWithModule(const File& f, bool& ok) {
    const int64_t stride = (int64_t(f.width) + 31) / 32 * 4;
    std::vector<uint8_t> dib(size_t(stride) * f.height, 0);
    double best = 1e30;
    ok = true;
    for (int round = 0; round < kRounds; ++round) {
        StreamHost host{dib.data(), stride, (f.width + 7) / 8, f.height};
        const auto t0 = Clock::now();
        HFILE file = _lopen(f.path.c_str(), OF_READ);
        const int32_t result = pimDecodeImg(file, 0, 0, KeepRow, reinterpret_cast<LONG_PTR>(&host), 0);
        _lclose(file);
        best = std::min(best, Since(t0));
        ok = ok && result == 1 && host.rows == f.height;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (!LoadCodecLibraries()) std::fprintf(stderr, "bench_read: codec libraries not all bound (G4/JPEG may fail)\n");
    char folder[] = "/tmp/pim-bench-read-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    const std::string dir = folder;
    std::vector<File> files = {{"rgb", dir + "/rgb.tif"},
                               {"packbits", dir + "/packbits.tif"},
                               {"g4", dir + "/g4.tif"},
                               {"jpeg", dir + "/jpeg.tif"},
                               {"g4 1s", dir + "/g4-1strip.tif", 3508},
                               {"jpeg 1s", dir + "/jpeg-1strip.tif", 3000},
                               {"lzw", dir + "/lzw.tif"},
                               {"lzw p2", dir + "/lzw-p2.tif"},
                               {"zip", dir + "/zip.tif"},
                               {"zip p2", dir + "/zip-p2.tif"},
                               // The 188-strip JPEG file read on the caller's thread alone.
                               {.name = "jpeg 1t", .path = dir + "/jpeg.tif", .readThreads = 0},
                               // The 135-strip G4 page read on the caller's thread alone.
                               {.name = "g4 1t", .path = dir + "/g4.tif", .readThreads = 0},
                               // The LZW and Deflate files read on the caller's thread alone.
                               {.name = "lzw 1t", .path = dir + "/lzw.tif", .readThreads = 0},
                               {.name = "lzw p2 1t", .path = dir + "/lzw-p2.tif", .readThreads = 0},
                               {.name = "zip 1t", .path = dir + "/zip.tif", .readThreads = 0},
                               {.name = "zip p2 1t", .path = dir + "/zip-p2.tif", .readThreads = 0}};
    std::printf("writing the files with libtiff in %s ...\n", dir.c_str());
    bool written = WriteRgb(files[0], COMPRESSION_NONE) && WriteRgb(files[1], COMPRESSION_PACKBITS) &&
                   WriteG4(files[2]) && WriteJpeg(files[3]) && WriteG4(files[4]) && WriteJpeg(files[5]) &&
                   WriteRgb(files[6], COMPRESSION_LZW) && WriteRgb(files[7], COMPRESSION_LZW, PREDICTOR_HORIZONTAL) &&
                   WriteRgb(files[8], COMPRESSION_ADOBE_DEFLATE) &&
                   WriteRgb(files[9], COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL);
    if (!written) {
        std::fprintf(stderr, "bench_read: libtiff could not write the files\n");
        return 1;
    }
    files[10].width = files[3].width;  // the file the "jpeg" row wrote
    files[10].height = files[3].height;
    files[11].width = files[2].width;  // the file the "g4" row wrote
    files[11].height = files[2].height;
    for (size_t i = 12; i < 16; ++i) {  // the files the "lzw" to "zip p2" rows wrote
        files[i].width = files[i - 6].width;
        files[i].height = files[i - 6].height;
    }
    for (File& f : files) Describe(f);
    // The rows named on the command line, or all of them.
    std::vector<bool> timed(files.size(), argc <= 1);
    for (int a = 1; a < argc; ++a)
        for (size_t i = 0; i < files.size(); ++i)
            if (std::strcmp(argv[a], files[i].name) == 0) timed[i] = true;

    double perRead = 0, perSeek = 0;
    TimeCalls(files[0].path, perRead, perSeek);

    std::printf("\n%-9s %11s %6s %7s %10s %10s %7s %10s %8s %8s %9s %6s %8s %8s\n", "file", "size", "rows/", "strips",
                "module ms", "libtiff ms", "ratio", "reads", "reads/", "seeks/", "calls ms", "share", "module",
                "libtiff");
    std::printf("%-9s %11s %6s %7s %10s %10s %7s %10s %8s %8s %9s %6s %8s %8s\n", "", "bytes", "strip", "", "", "", "", "",
                "strip", "strip", "(est.)", "", "peak KiB", "peak KiB");
    int status = 0;
    std::vector<ModuleRun> moduleBest;
    std::vector<double> libtiffTimes;
    std::vector<std::string> notes;
    for (size_t fi = 0; fi < files.size(); ++fi) {
        const File& f = files[fi];
        if (!timed[fi]) {
            moduleBest.push_back(ModuleRun());
            libtiffTimes.push_back(1e30);
            continue;
        }
        const RowSettings settings(f, dir);
        TIFF* t = TIFFOpen(f.path.c_str(), "r");
        uint16_t compression = 1;
        TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
        // What the buffer would be if sized before RGB mode is set (only JPEG differs).
        const size_t rawModeBytes = size_t(TIFFStripSize(t)) * TIFFNumberOfStrips(t);
        TIFFClose(t);
        t = OpenForReading(f);
        uint16_t bps = 1, spp = 1;
        TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
        TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
        const size_t libtiffBytes = size_t(TIFFStripSize(t)) * TIFFNumberOfStrips(t);
        const size_t imageBytes = size_t(TIFFScanlineSize(t)) * f.height;
        TIFFClose(t);
        const int dibBits = bps * spp;
        const int64_t stride = (int64_t(dibBits) * f.width + 31) / 32 * 4;
        const int32_t storeSize = int32_t(stride * f.height);
        HGLOBAL store = GlobalAlloc(GMEM_MOVEABLE, size_t(storeSize));
        std::memset(GlobalLock(store), 0, size_t(storeSize));
        GlobalUnlock(store);
        std::vector<uint8_t> buffer(libtiffBytes, 0);

        ModuleRun best;
        double libtiffBest = 1e30;
        bool ok = true;
        size_t produced = 0;
        for (int round = 0; round < kRounds; ++round) {
            ModuleRun run = ReadWithModule(f, store, storeSize);
            ok = ok && run.ok;
            if (run.seconds < best.seconds) best = run;
            bool libtiffOk = true;
            libtiffBest =
                std::min(libtiffBest, ReadWithLibtiff(f, buffer.data(), buffer.size(), libtiffOk, produced));
            ok = ok && libtiffOk && produced == imageBytes;
        }
        // One more untimed run of each side for its memory peak.
        const long modulePeak = PeakGrowthKb([&] { ReadWithModule(f, store, storeSize); });
        const long libtiffPeak = PeakGrowthKb([&] {
            bool unused = true;
            size_t unusedProduced = 0;
            ReadWithLibtiff(f, buffer.data(), buffer.size(), unused, unusedProduced);
        });
        char note[300];
        if (bps == 8 && spp == 3 && produced == imageBytes) {
            const bool same = SamePixels(static_cast<const uint8_t*>(GlobalLock(store)), stride, buffer.data(),
                                         f.width, f.height);
            GlobalUnlock(store);
            std::snprintf(note, sizeof note, "%s: module and libtiff pixels %s (%zu bytes of pixels each)", f.name,
                          same ? "identical" : "DIFFER", imageBytes);
            notes.push_back(note);
            ok = ok && same;
        }
        if (compression == COMPRESSION_JPEG && rawModeBytes < imageBytes) {
            double halfBest = 1e30;
            size_t halfProduced = 0;
            for (int round = 0; round < kRounds; ++round) {
                bool halfOk = true;
                halfBest = std::min(halfBest, ReadWithLibtiff(f, buffer.data(), rawModeBytes, halfOk, halfProduced));
            }
            std::snprintf(note, sizeof note,
                          "%s: libtiff with a buffer sized before RGB mode (%zu bytes, its YCbCr strip size) "
                          "decodes %zu of %u rows: %.1f ms",
                          f.name, rawModeBytes, halfProduced / (size_t(f.width) * 3), f.height, halfBest * 1e3);
            notes.push_back(note);
        }
        GlobalFree(store);
        const double callSeconds = best.reads * perRead + best.seeks * perSeek;
        std::printf("%-9s %11llu %6u %7u %10.1f %10.1f %7.2f %10ld %8.1f %8.1f %9.1f %5.0f%% %8ld %8ld%s\n", f.name,
                    static_cast<unsigned long long>(f.bytes), f.rowsPerStrip, f.strips, best.seconds * 1e3,
                    libtiffBest * 1e3, best.seconds / libtiffBest, best.reads, double(best.reads) / f.strips,
                    double(best.seeks) / f.strips, callSeconds * 1e3, 100 * callSeconds / best.seconds,
                    modulePeak, libtiffPeak, ok ? "" : "  (a read FAILED or libtiff's image was short)");
        if (!ok) status = 1;
        moduleBest.push_back(best);
        libtiffTimes.push_back(libtiffBest);
    }
    std::printf("\nratio = module / libtiff (best of %d rounds each). One platform read call takes %.0f ns and one "
                "seek %.0f ns here;\n\"calls ms\" is the module's read and seek calls at that price, \"share\" its "
                "part of the module's time.\n"
                "\"peak KiB\": growth of the resident size during one more call of each side after the timed\n"
                "rounds (memory the earlier rounds left in the heap shows as none); libtiff's includes the\n"
                "file it maps.\n",
                kRounds, perRead * 1e9, perSeek * 1e9);
    std::printf("\nJPEG, both sides: libjpeg-turbo's default decode (integer DCT, fancy upsampling), YCbCr to\n"
                "full-size colour, 3 bytes a pixel, one row per jpeg_read_scanlines call; the module writes BGR\n"
                "through vuziro32 into the DIB, libtiff (JPEGCOLORMODE_RGB) RGB into its buffer.\n");
    for (const std::string& n : notes) std::printf("%s\n", n.c_str());

    // PackBits: what decoding costs over the same pixels stored plain, and what a reader
    // taking one read call per code byte would spend in calls alone.
    if (timed[0] && timed[1])
        std::printf("\nPackBits over uncompressed: module +%.1f ms, libtiff +%.1f ms; the module made %ld read "
                    "calls (%.2f per row);\n  one call per code byte would be %llu calls, about %.0f ms in calls "
                    "alone.\n",
                    (moduleBest[1].seconds - moduleBest[0].seconds) * 1e3, (libtiffTimes[1] - libtiffTimes[0]) * 1e3,
                    moduleBest[1].reads, double(moduleBest[1].reads) / files[1].height,
                    static_cast<unsigned long long>(files[1].bytes), double(files[1].bytes) * perRead * 1e3);
    // PackBits with the settings file's ReadThreads: 0 (the caller's thread alone) and
    // with workers (the module expands rows on workers only where the key asks).
    if (timed[1]) {
        const File& f = files[1];
        const int64_t stride = (int64_t(24) * f.width + 31) / 32 * 4;
        const int32_t storeSize = int32_t(stride * f.height);
        HGLOBAL store = GlobalAlloc(GMEM_MOVEABLE, size_t(storeSize));
        std::memset(GlobalLock(store), 0, size_t(storeSize));
        GlobalUnlock(store);
        const std::string ini = dir + "/threads.ini";
        std::printf("\npackbits with ReadThreads (module ms, ratio to libtiff's %.1f ms):", libtiffTimes[1] * 1e3);
        for (int threads : {0, 2, 4, 8}) {
            if (FILE* out = std::fopen(ini.c_str(), "w")) {
                std::fprintf(out, "[TIFF]\nReadThreads=%d\n", threads);
                std::fclose(out);
            }
            pimSetZozedoIniPath(ini.c_str());
            ModuleRun best;
            for (int round = 0; round < kRounds; ++round) {
                ModuleRun run = ReadWithModule(f, store, storeSize);
                if (!run.ok) status = 1;
                if (run.seconds < best.seconds) best = run;
            }
            std::printf("  %d: %.1f (%.2f)", threads, best.seconds * 1e3, best.seconds / libtiffTimes[1]);
        }
        std::printf("\n");
        pimSetZozedoIniPath("");
        std::remove(ini.c_str());
        GlobalFree(store);
    }
    // Whole strips are read in pieces: with one large strip the piece count shows.
    for (int i : {2, 3}) {
        if (!timed[i] || !timed[i + 2]) continue;
        const File &many = files[i], &one = files[i + 2];
        std::printf("%s as %u strips: %.1f ms, %ld reads; as 1 strip of %llu bytes: %.1f ms, %ld reads "
                    "(calls about %.2f ms)\n",
                    many.name, many.strips, moduleBest[i].seconds * 1e3, moduleBest[i].reads,
                    static_cast<unsigned long long>(one.bytes), moduleBest[i + 2].seconds * 1e3,
                    moduleBest[i + 2].reads, (moduleBest[i + 2].reads * perRead + moduleBest[i + 2].seeks * perSeek) * 1e3);
    }
    // Streaming: the same G4 page row by row through pimDecodeImg into the host's buffer.
    std::printf("\nstreaming decode (pimDecodeImg, rows copied to a DIB by the callback) against pimReadDIBImg:\n");
    for (int i : {2, 4}) {
        if (!timed[i]) continue;
        bool streamOk = true;
        const double stream = DecodeWithModule(files[i], streamOk);
        std::printf("  %-7s pimDecodeImg %.1f ms, pimReadDIBImg %.1f ms, ratio %.2f%s\n", files[i].name, stream * 1e3,
                    moduleBest[i].seconds * 1e3, stream / moduleBest[i].seconds, streamOk ? "" : "  (FAILED)");
        if (!streamOk) status = 1;
    }
    for (const File& f : files) std::remove(f.path.c_str());
    rmdir(folder);
    return status;
}
