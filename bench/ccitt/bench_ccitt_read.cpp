// CCITT images read whole, side by side: the module (pimReadHeader, then pimReadDIBImg
// into a global-memory store, as bench_read does it) and libtiff (TIFFReadEncodedStrip
// of every strip into memory), on the A4 page at 300 dpi of bench_read's "g4" rows
// (2480 x 3508, Group 4, WhiteIsZero) in libtiff's default strips (26 rows, 135 strips)
// and as one strip, and the same page as Group 3 2-D strips. The module runs twice for
// each file: with "ReadThreads=0" in its settings file (the caller's thread alone) and
// without the key (every processor the process may use).
//
// Usage: bench_ccitt_read [rounds] [file name]   (best of `rounds`, 7 by default; a
// file name such as "g4" runs that file alone, for a profiler).
// Prints the best time of each side, the ratio module / libtiff, and checks that the
// module's DIB holds libtiff's rows (complemented: the DIB keeps 0 as black).
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "frame/startup.h"
#include "pimtif32.h"

namespace {

using Clock = std::chrono::steady_clock;
double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

uint32_t g_noise = 11;
uint32_t Noise() { return g_noise = g_noise * 1664525u + 1013904223u; }

struct File {
    const char* name;
    std::string path;
    uint16_t compression;
    uint32_t rowsPerStrip;  // 0: libtiff's default strip size
    uint32_t strips = 0;
};

constexpr uint32_t kWidth = 2480, kHeight = 3508;

// The page of bench_read: lines of "words" (black blocks of letter size) with margins.
bool WritePage(File& f) {
    TIFF* t = TIFFOpen(f.path.c_str(), "w");
    if (!t) return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_COMPRESSION, f.compression);
    if (f.compression == COMPRESSION_CCITTFAX3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_2DENCODING);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0f);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 300.0f);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, f.rowsPerStrip ? f.rowsPerStrip : TIFFDefaultStripSize(t, 0));
    std::vector<uint8_t> row((kWidth + 7) / 8);
    g_noise = 11;
    std::vector<int> glyph(kWidth);  // per column: 1 when a letter stroke crosses the column
    for (uint32_t y = 0; y < kHeight; ++y) {
        std::fill(row.begin(), row.end(), 0);
        const uint32_t line = y / 50, inLine = y % 50;
        if (inLine == 0)
            for (uint32_t x = 0; x < kWidth; ++x) glyph[x] = (Noise() >> 28) < 6;
        const bool textRow = y > 300 && y < kHeight - 300 && inLine < 30 && line % 7 != 6;
        for (uint32_t x = 300; textRow && x < kWidth - 300; ++x) {
            const uint32_t letter = x / 22, inLetter = x % 22;
            if (letter % 6 == 5 || inLetter > 16) continue;  // spaces between words and letters
            const bool stroke = glyph[x] || inLine < 3 || (inLine > 26 && (letter % 3) == 0) ||
                                (inLetter < 3 && (letter + line) % 2 == 0);
            if (stroke) row[x / 8] |= uint8_t(0x80 >> (x % 8));
        }
        if (TIFFWriteScanline(t, row.data(), y, 0) < 0) return TIFFClose(t), false;
    }
    f.strips = TIFFNumberOfStrips(t);
    TIFFClose(t);
    return true;
}

// Where a read puts the image: the module's store, libtiff's rows.
struct Target {
    HGLOBAL store;
    int32_t storeSize;
    uint8_t* rows;
    size_t bytes;
};

bool ReadWithModule(const File& f, void* target) {
    const Target& t = *static_cast<const Target*>(target);
    HFILE file = _lopen(f.path.c_str(), OF_READ);
    ImageHeader h = {};
    bool ok = file != HFILE_ERROR && pimReadHeader(file, &h, 0) != 0;
    ImgObject obj = {};
    obj.size = t.storeSize;
    obj.kind = PIM_KIND_GLOBAL;
    obj.handle = t.store;
    ok = ok && pimReadDIBImg(file, &obj, 0) == 1;
    _lclose(file);
    return ok;
}

bool ReadWithLibtiff(const File& f, void* target) {
    uint8_t* buffer = static_cast<Target*>(target)->rows;
    const size_t bytes = static_cast<Target*>(target)->bytes;
    TIFF* t = TIFFOpen(f.path.c_str(), "r");
    if (!t) return false;
    const uint32_t strips = TIFFNumberOfStrips(t);
    size_t at = 0;
    bool ok = true;
    for (uint32_t s = 0; s < strips && ok; ++s) {
        const tmsize_t n = TIFFReadEncodedStrip(t, s, buffer + at, tmsize_t(bytes - at));
        ok = n >= 0;
        at += size_t(n);
    }
    TIFFClose(t);
    return ok && at == bytes;
}

// The settings file the module reads its "ReadThreads" key from: the key's line, or none.
void WriteSettings(const std::string& path, const char* threadsLine) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return;
    std::fprintf(f, "[TIFF]\n%s", threadsLine);
    std::fclose(f);
}

double Time(bool& ok, bool (*read)(const File&, void*), const File& f, void* target) {
    const auto t0 = Clock::now();
    ok = read(f, target) && ok;
    return Since(t0);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const std::string only = argc > 2 ? argv[2] : "";
    if (!LoadCodecLibraries()) {
        std::fprintf(stderr, "bench_ccitt_read: the CCITT codec library is not bound\n");
        return 1;
    }
    TIFFSetWarningHandler(nullptr);
    char folder[] = "/tmp/pim-bench-ccitt-read-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    const std::string dir = folder;
    const std::string settings = dir + "/ZOZEDO.INI";
    pimSetZozedoIniPath(settings.c_str());
    std::vector<File> files = {{"g4", dir + "/g4.tif", COMPRESSION_CCITTFAX4, 0},
                               {"g4 1s", dir + "/g4-1s.tif", COMPRESSION_CCITTFAX4, kHeight},
                               {"g3 2-D", dir + "/g3.tif", COMPRESSION_CCITTFAX3, 0}};

    const int64_t stride = (int64_t(kWidth) + 31) / 32 * 4;
    const int32_t storeSize = int32_t(stride * kHeight);
    const size_t rowBytes = (kWidth + 7) / 8;
    HGLOBAL store = GlobalAlloc(GMEM_MOVEABLE, size_t(storeSize));
    std::memset(GlobalLock(store), 0, size_t(storeSize));
    GlobalUnlock(store);
    std::vector<uint8_t> rows(rowBytes * kHeight);

    std::printf("2480 x 3508 text page (bench_read's g4), WhiteIsZero, best of %d rounds; ratio = module / libtiff\n",
                rounds);
    std::printf("%-7s %7s %11s %13s %11s %11s %11s\n", "file", "strips", "libtiff ms", "module 1t ms", "ratio",
                "module ms", "ratio");
    int status = 0;
    for (File& f : files) {
        if (!only.empty() && only != f.name) continue;
        if (!WritePage(f)) {
            std::fprintf(stderr, "bench_ccitt_read: libtiff could not write %s\n", f.path.c_str());
            return 1;
        }
        // The three runs of a round follow each other, so that all three see the same
        // load on the machine.
        bool ok = true;
        double libtiff = 1e30, one = 1e30, many = 1e30;
        Target target{store, storeSize, rows.data(), rows.size()};
        for (int round = 0; round < rounds; ++round) {
            libtiff = std::min(libtiff, Time(ok, ReadWithLibtiff, f, &target));
            WriteSettings(settings, "ReadThreads=0\n");
            one = std::min(one, Time(ok, ReadWithModule, f, &target));
            WriteSettings(settings, "");
            many = std::min(many, Time(ok, ReadWithModule, f, &target));
        }
        // Each way of reading once more into a cleared store: the DIB must hold libtiff's
        // rows bottom-up, with 0 as black where libtiff's WhiteIsZero rows hold 1.
        for (const char* threads : {"ReadThreads=0\n", ""}) {
            WriteSettings(settings, threads);
            std::memset(GlobalLock(store), 0, size_t(storeSize));
            GlobalUnlock(store);
            ok = ReadWithModule(f, &target) && ok;
            const uint8_t* dib = static_cast<const uint8_t*>(GlobalLock(store));
            for (uint32_t y = 0; y < kHeight && ok; ++y)
                for (size_t i = 0; i < rowBytes && ok; ++i)
                    ok = dib[stride * (kHeight - 1 - y) + int64_t(i)] == uint8_t(~rows[y * rowBytes + i]);
            GlobalUnlock(store);
        }
        std::printf("%-7s %7u %11.2f %13.2f %11.2f %11.2f %11.2f%s\n", f.name, f.strips, libtiff * 1e3, one * 1e3,
                    one / libtiff, many * 1e3, many / libtiff, ok ? "" : "  (a read FAILED or the pixels differ)");
        if (!ok) status = 1;
        std::remove(f.path.c_str());
    }
    GlobalFree(store);
    std::remove(settings.c_str());
    rmdir(folder);
    return status;
}
