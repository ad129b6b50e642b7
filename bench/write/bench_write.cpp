// Whole-image writes, side by side in one run: the module (pimSaveHeader with the option
// in a settings file, then pimSaveDIBImg from a global-memory store) and libtiff (the same
// tags, one strip, TIFFWriteEncodedStrip), each writing a file in the same folder:
//   rgb none        5000 x 5000 RGB, uncompressed
//   rgb lzw         the same, LZW (libtiff without a predictor)
//   text packbits   an A4 page at 300 dpi (2480 x 3508) of text-like blocks, PackBits
//   dither packbits the same size, a dithered photograph, PackBits
//   text g4, dither g4  the two pages, Group 4
//   photo jpeg      4000 x 3000 photograph, JPEG at QFACTOR 50 (libtiff: JPEGQUALITY 50,
//                   YCbCr 2 x 2 from RGB rows), read back by libtiff within a PSNR floor
// Page append: pimSaveHeaderM + pimSaveDIBImg of a 1000 x 1000 RGB page as page 1 (of an
// empty file) and as page 1,000 (behind 999 small pages), best of 5, each on a fresh copy;
// the walk of the page chain that the header call makes (pimGetImgCount of the 999 pages)
// is timed on its own, and page 1,000 less the walk is set against page 1.
// Each side is timed from opening the file to closing it, best of 5; the module converts
// its bottom-up B, G, R DIB as part of its work, libtiff gets its rows ready-made. The
// ratio is module time / libtiff time. The module's files are then read with libtiff and
// their pixels compared with the image saved.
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
#include "frame/state.h"
#include "pimtif32.h"

namespace {

constexpr int kRounds = 5;

using Clock = std::chrono::steady_clock;
double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

uint32_t g_noise = 12345;
uint32_t Noise() { return g_noise = g_noise * 1664525u + 1013904223u; }

// An image in TIFF order (top row first, R, G, B or packed bits, rows unpadded) and the
// same image as the host's DIB (bottom row first, B, G, R, rows padded to 4 bytes).
struct Picture {
    uint32_t width = 0, height = 0;
    int bits = 0;
    std::vector<uint8_t> tiff;
    size_t rowBytes = 0, stride = 0;
    HGLOBAL dib = nullptr;
};

void MakeDib(Picture& p) {
    p.rowBytes = (size_t(p.width) * p.bits + 7) / 8;
    p.stride = (size_t(p.width) * p.bits + 31) / 32 * 4;
    p.dib = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, p.stride * p.height);
    auto* d = static_cast<uint8_t*>(GlobalLock(p.dib));
    for (uint32_t y = 0; y < p.height; ++y) {
        const uint8_t* src = p.tiff.data() + y * p.rowBytes;
        uint8_t* slot = d + (p.height - 1 - y) * p.stride;
        std::memcpy(slot, src, p.rowBytes);
        if (p.bits == 24)
            for (uint32_t x = 0; x < p.width; ++x) std::swap(slot[3 * x], slot[3 * x + 2]);
    }
    GlobalUnlock(p.dib);
}

// A picture of width x height pixels of `bits`, its TIFF rows zero, the grain reseeded.
Picture Blank(uint32_t width, uint32_t height, int bits, uint32_t seed) {
    Picture p;
    p.width = width;
    p.height = height;
    p.bits = bits;
    p.tiff.assign((size_t(width) * bits + 7) / 8 * height, 0);
    g_noise = seed;
    return p;
}

// Sample c of a smooth photograph with a little grain at (x, y).
uint8_t PhotoSample(const Picture& p, uint32_t x, uint32_t y, int c) {
    const double u = double(x) / p.width, w = double(y) / p.height;
    const double base = 110 + 60 * u - 30 * w + 35 * std::sin(23 * u) * std::cos(17 * w) + 25 * c * (u - w) +
                        double((Noise() >> 24) % 13) - 6;
    return uint8_t(std::clamp(base, 0.0, 255.0));
}

// Flat panels above, a photograph with a little grain below.
Picture Rgb() {
    Picture p = Blank(5000, 5000, 24, 7);
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x)
            for (int c = 0; c < 3; ++c)
                p.tiff[(size_t(y) * p.width + x) * 3 + c] =
                    y < p.height / 2 ? uint8_t(((x / 400) * 50 + (y / 300) * 30 + c * 80) & 0xFF)
                                     : PhotoSample(p, x, y, c);
    MakeDib(p);
    return p;
}

// A photograph with a little grain, for JPEG.
Picture Photo() {
    Picture p = Blank(4000, 3000, 24, 11);
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x)
            for (int c = 0; c < 3; ++c) p.tiff[(size_t(y) * p.width + x) * 3 + c] = PhotoSample(p, x, y, c);
    MakeDib(p);
    return p;
}

// An A4 page at 300 dpi: lines of "words" (letter-sized strokes) inside margins; 1 = black.
Picture Text() {
    Picture p = Blank(2480, 3508, 1, 11);
    const size_t rowBytes = (p.width + 7) / 8;
    std::vector<int> glyph(p.width);
    for (uint32_t y = 0; y < p.height; ++y) {
        uint8_t* row = p.tiff.data() + y * rowBytes;
        const uint32_t line = y / 50, inLine = y % 50;
        if (inLine == 0)
            for (uint32_t x = 0; x < p.width; ++x) glyph[x] = (Noise() >> 28) < 6;
        const bool textRow = y > 300 && y < p.height - 300 && inLine < 30 && line % 7 != 6;
        for (uint32_t x = 300; textRow && x < p.width - 300; ++x) {
            const uint32_t letter = x / 22, inLetter = x % 22;
            if (letter % 6 == 5 || inLetter > 16) continue;
            const bool stroke = glyph[x] || inLine < 3 || (inLine > 26 && (letter % 3) == 0) ||
                                (inLetter < 3 && (letter + line) % 2 == 0);
            if (stroke) row[x / 8] |= uint8_t(0x80 >> (x % 8));
        }
    }
    MakeDib(p);
    return p;
}

// The same page size, a smooth photograph dithered against a random threshold.
Picture Dither() {
    Picture p = Blank(2480, 3508, 1, 13);
    const size_t rowBytes = (p.width + 7) / 8;
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x) {
            const double u = double(x) / p.width, w = double(y) / p.height;
            const double level = 128 + 90 * std::sin(7 * u) * std::cos(5 * w) + 30 * std::sin(40 * u * w);
            if (level > double(Noise() >> 24)) p.tiff[y * rowBytes + x / 8] |= uint8_t(0x80 >> (x % 8));
        }
    MakeDib(p);
    return p;
}

std::string g_settings;

HANDLE OpenReadWrite(const std::string& path, DWORD disposition) {
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

using SaveHeaderCall = int32_t(PIMAPI*)(HFILE, const ImageHeader*, int32_t, int32_t);

// The module's whole save of p from a global-memory store: open with `disposition`, the
// header call, pimSaveDIBImg, close. Seconds, or -1 on failure.
double TimedSave(const Picture& p, const std::string& path, DWORD disposition, SaveHeaderCall saveHeader) {
    const auto t0 = Clock::now();
    HANDLE h = OpenReadWrite(path, disposition);
    if (h == INVALID_HANDLE_VALUE) return -1;
    const HFILE file = HandleFile(h);
    ImageHeader header = {};
    header.imageType = p.bits == 24 ? PIM_IMAGE_RGB24 : p.bits == 8 ? PIM_IMAGE_GREY8 : PIM_IMAGE_BILEVEL;
    header.width = int32_t(p.width);
    header.height = int32_t(p.height);
    header.bitCount = int16_t(p.bits);
    header.xResolution = header.yResolution = 300;
    ImgObject obj = {};
    obj.size = int32_t(p.stride * p.height);
    obj.kind = PIM_KIND_GLOBAL;
    obj.handle = p.dib;
    const bool ok = saveHeader(file, &header, 0, 0) == 1 && pimSaveDIBImg(file, &obj, 0) == 1;
    CloseHandle(h);
    const double seconds = Since(t0);
    return ok ? seconds : -1;
}

// The module's whole save: open, header, image, close. Seconds, or -1 on failure.
double ModuleWrite(const Picture& p, int option, const std::string& path) {
    WritePrivateProfileStringA("TIFF", "CompressType", std::to_string(option).c_str(), g_settings.c_str());
    WritePrivateProfileStringA("JPEG", "QFACTOR", "50", g_settings.c_str());
    return TimedSave(p, path, CREATE_ALWAYS, pimSaveHeader);
}

double LibtiffWrite(const Picture& p, uint16_t compression, const std::string& path) {
    const auto t0 = Clock::now();
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t) return -1;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, p.bits == 24 ? 8 : 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, p.bits == 24 ? 3 : 1);
    const bool jpeg = compression == COMPRESSION_JPEG;
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, jpeg ? PHOTOMETRIC_YCBCR : p.bits == 24 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    if (jpeg) {
        TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
        TIFFSetField(t, TIFFTAG_JPEGQUALITY, 50);  // QFACTOR 50 codes at libjpeg quality 50
        TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0f);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 300.0f);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, p.height);
    const tmsize_t bytes = tmsize_t(p.tiff.size());
    const tmsize_t written = TIFFWriteEncodedStrip(t, 0, const_cast<uint8_t*>(p.tiff.data()), bytes);
    const bool ok = jpeg ? written > 0 : written == bytes;
    TIFFClose(t);
    const double seconds = Since(t0);
    return ok ? seconds : -1;
}

// libtiff's reading of the module's file, row by row (libtiff presents a large
// uncompressed strip as many small ones): the image saved, or (Group 4, which the module
// writes inverted as WhiteIsZero) its complement.
std::string Check(const Picture& p, const std::string& path, bool jpeg = false) {
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t) return "libtiff cannot open it";
    if (jpeg) {
        // Lossy: the PSNR of libtiff's picture against the image saved.
        std::vector<uint32_t> rgba(size_t(p.width) * p.height);
        const int read = TIFFReadRGBAImageOriented(t, p.width, p.height, rgba.data(), ORIENTATION_TOPLEFT, 0);
        TIFFClose(t);
        if (!read) return "libtiff cannot decode it";
        double sum = 0;
        for (size_t i = 0; i < rgba.size(); ++i) {
            const int got[3] = {int(TIFFGetR(rgba[i])), int(TIFFGetG(rgba[i])), int(TIFFGetB(rgba[i]))};
            for (int c = 0; c < 3; ++c) sum += double(got[c] - p.tiff[3 * i + c]) * (got[c] - p.tiff[3 * i + c]);
        }
        const double psnr = 10 * std::log10(255.0 * 255.0 * 3 * double(rgba.size()) / std::max(sum, 1.0));
        char text[64];
        std::snprintf(text, sizeof text, "PSNR %.1f dB%s", psnr, psnr >= 30 ? "" : " (BELOW 30)");
        return text;
    }
    std::vector<uint8_t> rows(p.tiff.size());
    for (uint32_t y = 0; y < p.height; ++y)
        if (TIFFReadScanline(t, rows.data() + y * p.rowBytes, y, 0) < 0) {
            TIFFClose(t);
            return "libtiff fails at row " + std::to_string(y);
        }
    TIFFClose(t);
    if (rows == p.tiff) return "same pixels";
    for (uint8_t& b : rows) b = uint8_t(~b);
    return rows == p.tiff ? "same pixels" : "PIXELS DIFFER";
}

long FileBytes(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return -1;
    std::fseek(f, 0, SEEK_END);
    const long n = std::ftell(f);
    std::fclose(f);
    return n;
}

// ---- Streaming encode ---------------------------------------------------------------------

// A host of pimEncodeImg that holds the picture as its DIB: each row asked for is copied
// from its bottom-up slot.
struct StreamHost {
    const uint8_t* dib;
    const Picture* picture;
};
int32_t PIMAPI GiveRow(LONG_PTR user, uint8_t* row, int32_t index, int32_t) {
    auto& h = *reinterpret_cast<StreamHost*>(user);
    const Picture& p = *h.picture;
    std::memcpy(row, h.dib + (p.height - 1 - uint32_t(index)) * p.stride, p.rowBytes);
    return 0;
}

// The streaming save of p with `subformat`: open, pimEncodeImg (which closes the file).
// Seconds, or -1 on failure.
double StreamWrite(const Picture& p, int32_t subformat, const std::string& path) {
    StreamHost host{static_cast<const uint8_t*>(GlobalLock(p.dib)), &p};
    const auto t0 = Clock::now();
    HANDLE h = OpenReadWrite(path, CREATE_ALWAYS);
    BITMAPINFOHEADER info = {};
    info.biSize = sizeof info;
    info.biWidth = LONG(p.width);
    info.biHeight = LONG(p.height);
    info.biPlanes = 1;
    info.biBitCount = WORD(p.bits);
    info.biXPelsPerMeter = info.biYPelsPerMeter = 11811;  // 300 dpi
    const bool ok = h != INVALID_HANDLE_VALUE &&
                    pimEncodeImg(HandleFile(h), &info, subformat, GiveRow, reinterpret_cast<LONG_PTR>(&host)) == 1;
    if (!ok && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    const double seconds = Since(t0);
    GlobalUnlock(p.dib);
    return ok ? seconds : -1;
}

// ---- Page append ------------------------------------------------------------------------

// pimSaveHeaderM + pimSaveDIBImg of p (uncompressed) onto the file at `path`. Seconds, -1
// on failure.
double AppendPage(const Picture& p, const std::string& path) { return TimedSave(p, path, OPEN_ALWAYS, pimSaveHeaderM); }

bool CopyFile(const std::string& from, const std::string& to) {
    FILE* in = std::fopen(from.c_str(), "rb");
    FILE* out = std::fopen(to.c_str(), "wb");
    bool ok = in && out;
    std::vector<char> chunk(1 << 20);
    size_t got;
    while (ok && (got = std::fread(chunk.data(), 1, chunk.size(), in)) > 0) ok = std::fwrite(chunk.data(), 1, got, out) == got;
    if (in) std::fclose(in);
    if (out) ok = std::fclose(out) == 0 && ok;
    return ok;
}

// Page 1 against page 1,000. false when a save failed.
bool BenchAppend(const std::string& dir) {
    WritePrivateProfileStringA("TIFF", "CompressType", "0", g_settings.c_str());
    Picture page;
    page.width = page.height = 1000;
    page.bits = 24;
    page.tiff.resize(size_t(page.width) * page.height * 3);
    for (size_t i = 0; i < page.tiff.size(); ++i) page.tiff[i] = uint8_t(i * 7 / 3);
    MakeDib(page);
    Picture small;
    small.width = small.height = 8;
    small.bits = 8;
    small.tiff.assign(64, 128);
    MakeDib(small);

    const std::string seed = dir + "/seed.tif", work = dir + "/append.tif";
    std::remove(seed.c_str());
    bool ok = true;
    for (int i = 0; i < 999 && ok; ++i) ok = AppendPage(small, seed) >= 0;
    double first = 1e30, second = 1e30, thousandth = 1e30, walk = 1e30;
    int32_t pages = 0;
    for (int r = 0; r < kRounds && ok; ++r) {
        std::remove(work.c_str());
        const double a = AppendPage(page, work);
        // Page 2: the first append that links behind an existing page, flushing the page to
        // the disk before the link as every later one does (page 1 of an empty file has no
        // link to protect).
        const double a2 = AppendPage(page, work);
        ok = ok && CopyFile(seed, work);
        // The copy's own dirty pages reach the disk before the clock starts: the append's
        // flushes are to pay for the page, not for the copy.
        if (ok) {
            HANDLE c = OpenReadWrite(work, OPEN_EXISTING);
            ok = c != INVALID_HANDLE_VALUE && FlushFileBuffers(c);
            if (c != INVALID_HANDLE_VALUE) CloseHandle(c);
        }
        const double b = ok ? AppendPage(page, work) : -1;
        HANDLE h = OpenReadWrite(work, OPEN_EXISTING);
        const auto t0 = Clock::now();
        pages = h != INVALID_HANDLE_VALUE ? pimGetImgCount(HandleFile(h)) : 0;  // 1,000 now; the walk of 999 is
        const double w = Since(t0);                                           // what the header call made
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        ok = ok && a >= 0 && a2 >= 0 && b >= 0 && pages == 1000;
        first = std::min(first, a);
        second = std::min(second, a2);
        thousandth = std::min(thousandth, b);
        walk = std::min(walk, w * 999.0 / 1000.0);
    }
    GlobalFree(page.dib);
    GlobalFree(small.dib);
    std::remove(seed.c_str());
    std::remove(work.c_str());
    if (!ok) {
        std::printf("\npage append failed (module ErrorCode %d, %d pages)\n", ErrorCode, pages);
        return false;
    }
    const double rest = thousandth - walk;
    std::printf("\n%-34s %10s\n", "page append (1000 x 1000 RGB, none)", "ms");
    std::printf("%-34s %10.2f\n", "page 1 (empty file)", first * 1e3);
    std::printf("%-34s %10.2f\n", "page 2 (behind 1 page)", second * 1e3);
    std::printf("%-34s %10.2f\n", "page 1,000 (behind 999 pages)", thousandth * 1e3);
    std::printf("%-34s %10.2f  (%.0f%% of page 1,000)\n", "  of which the page count walk", walk * 1e3,
                100.0 * walk / thousandth);
    std::printf("%-34s %10.2f  ratio to page 2: %.2f (goal 1.00 +- 0.05)\n", "page 1,000 less the walk", rest * 1e3,
                rest / second);
    std::printf("%-34s %10s  ratio to page 2: %.2f\n", "page 1,000 with the walk", "", thousandth / second);
    return true;
}

// kRounds rounds of `one` and `other`, the best time of each. false, with the case's
// failure line printed, when a save failed in any round.
template <typename One, typename Other>
bool BestOfRounds(const char* name, One one, Other other, double& bestOne, double& bestOther) {
    bestOne = bestOther = 1e30;
    bool failed = false;
    for (int r = 0; r < kRounds; ++r) {
        const double a = one();
        const double b = other();
        if (a < 0 || b < 0) failed = true;
        bestOne = std::min(bestOne, a);
        bestOther = std::min(bestOther, b);
    }
    if (failed) std::printf("%-16s failed (module ErrorCode %d)\n", name, ErrorCode);
    return !failed;
}

struct Case {
    const char* name;
    const Picture* picture;
    int option;
    uint16_t compression;
    double goal;
};

}  // namespace

int main() {
    if (!LoadCodecLibraries()) std::fprintf(stderr, "bench_write: codec libraries not all bound (G4 may fail)\n");
    char folder[] = "/tmp/pim-bench-write-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    const std::string dir = folder;
    g_settings = dir + "/ZOZEDO.INI";
    pimSetZozedoIniPath(g_settings.c_str());

    std::printf("making the pictures ...\n");
    const Picture rgb = Rgb(), text = Text(), dither = Dither(), photo = Photo();
    const Case cases[] = {
        {"rgb none", &rgb, 0, COMPRESSION_NONE, 1.0},         {"rgb lzw", &rgb, 2, COMPRESSION_LZW, 0.9},
        {"text packbits", &text, 1, COMPRESSION_PACKBITS, 1.0}, {"dither packbits", &dither, 1, COMPRESSION_PACKBITS, 1.0},
        {"text g4", &text, 4, COMPRESSION_CCITTFAX4, 0.6},     {"dither g4", &dither, 4, COMPRESSION_CCITTFAX4, 0.6},
        {"photo jpeg", &photo, 5, COMPRESSION_JPEG, 1.05},
    };
    std::printf("\n%-16s %12s %12s %10s %10s %7s %5s %9s %9s  %s\n", "case", "module bytes", "libtiff bytes",
                "module ms", "libtiff ms", "ratio", "goal", "peak KiB", "peak KiB", "libtiff reads the module's file");
    std::printf("%-16s %12s %12s %10s %10s %7s %5s %9s %9s\n", "", "", "", "", "", "", "", "module", "libtiff");
    int status = 0;
    // BENCH_ONLY=<case name> runs one case (for a profiler).
    const char* only = getenv("BENCH_ONLY");
    for (const Case& c : cases) {
        if (only && std::strcmp(only, c.name) != 0) continue;
        const std::string mine = dir + "/module.tif", theirs = dir + "/libtiff.tif";
        double best, bestLib;
        if (!BestOfRounds(
                c.name, [&] { return ModuleWrite(*c.picture, c.option, mine); },
                [&] { return LibtiffWrite(*c.picture, c.compression, theirs); }, best, bestLib)) {
            status = 1;
            continue;
        }
        const double ratio = best / bestLib;
        // One more untimed save of each side for its memory peak.
        const long modulePeak = bench::PeakGrowthKb([&] { ModuleWrite(*c.picture, c.option, mine); });
        const long libtiffPeak = bench::PeakGrowthKb([&] { LibtiffWrite(*c.picture, c.compression, theirs); });
        std::printf("%-16s %12ld %12ld %10.1f %10.1f %7.2f %5.2f %9ld %9ld  %s%s\n", c.name, FileBytes(mine),
                    FileBytes(theirs), best * 1e3, bestLib * 1e3, ratio, c.goal, modulePeak, libtiffPeak,
                    Check(*c.picture, mine, c.compression == COMPRESSION_JPEG).c_str(),
                    ratio <= c.goal ? "" : "  (above goal)");
    }
    std::printf("\"peak KiB\": growth of the resident size during one more save of each side after the timed\n"
                "rounds (the picture and libtiff's strip are made beforehand; a save that reuses heap the\n"
                "timed rounds grew shows less than it takes).\n");
    // Streaming: the same saves through pimEncodeImg, rows handed over by a callback.
    std::printf("\n%-16s %10s %10s %7s %5s  %s\n", "streaming case", "stream ms", "save ms", "ratio", "goal",
                "libtiff reads the streamed file");
    const struct {
        const char* name;
        const Picture* picture;
        int option;
        int32_t subformat;
    } streams[] = {{"rgb none", &rgb, 0, 0}, {"text packbits", &text, 1, 5}, {"text g4", &text, 4, 4},
                   {"dither g4", &dither, 4, 4}};
    for (const auto& c : streams) {
        if (only && std::strcmp(only, c.name) != 0) continue;
        const std::string mine = dir + "/module.tif", streamed = dir + "/stream.tif";
        double best, bestStream;
        if (!BestOfRounds(
                c.name, [&] { return ModuleWrite(*c.picture, c.option, mine); },
                [&] { return StreamWrite(*c.picture, c.subformat, streamed); }, best, bestStream)) {
            status = 1;
            continue;
        }
        const double ratio = bestStream / best;
        std::printf("%-16s %10.1f %10.1f %7.2f %5.2f  %s%s\n", c.name, bestStream * 1e3, best * 1e3, ratio, 1.1,
                    Check(*c.picture, streamed).c_str(), ratio <= 1.1 ? "" : "  (above goal)");
        unlink(streamed.c_str());
    }
    std::printf("ratio = pimEncodeImg / pimSaveHeader + pimSaveDIBImg of the same picture (best of %d rounds).\n",
                kRounds);
    if (!only || std::strcmp(only, "append") == 0) {
        if (!BenchAppend(dir)) status = 1;
    }
    if (!getenv("BENCH_KEEP")) unlink((dir + "/module.tif").c_str());
    unlink((dir + "/libtiff.tif").c_str());
    unlink(g_settings.c_str());
    rmdir(folder);
    return status;
}
