// JPEG files the module writes, held against libtiff and Pillow: grey and colour at
// qualities 0, 50 and 99 must be read by libtiff without a warning or an error and show
// the picture within a PSNR floor; libtiff's own JPEG writer, at the same libjpeg quality
// and subsampling, must give the very same pixels (where its tables are baseline too);
// Pillow must show what libtiff shows.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "frame/startup.h"
#include "pimtif32.h"
#include "support/tiff_builder.h"

namespace {

struct Picture {
    int width = 0, height = 0, components = 0;
    std::vector<uint8_t> rgb;  // top first: grey, or R, G, B
};

// A smooth photo-like picture with a little noise.
Picture MakePicture(int width, int height, int components) {
    Picture p{width, height, components, {}};
    uint32_t noise = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double u = double(x) / width, v = double(y) / height;
            const double base = 100 + 60 * u + 40 * v + 25 * std::sin(14 * u) * std::cos(9 * v);
            for (int c = 0; c < components; ++c) {
                noise = noise * 1664525u + 1013904223u;
                const double value = base + (c == 1 ? 30 * v - 15 : c == 2 ? 40 * u - 20 : 0) + double(noise >> 29) - 3.5;
                p.rgb.push_back(uint8_t(std::lround(std::fmin(255, std::fmax(0, value)))));
            }
        }
    return p;
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

std::string Folder() {
    static const std::string folder = [] {
        char pattern[] = "/tmp/pim-interop-jpegwrite-XXXXXX";
        const char* made = mkdtemp(pattern);
        return std::string(made ? made : "/tmp");
    }();
    return folder;
}

// Saves through pimSaveHeader and pimSaveImg from a global-memory DIB at QFACTOR `quality`.
bool ModuleSave(const Picture& p, int quality, const std::string& path) {
    const std::string ini = Folder() + "/ZOZEDO.INI";
    WritePrivateProfileStringA("TIFF", "CompressType", "5", ini.c_str());
    WritePrivateProfileStringA("JPEG", "QFACTOR", std::to_string(quality).c_str(), ini.c_str());
    pimSetZozedoIniPath(ini.c_str());
    const int bits = 8 * p.components;
    const size_t stride = (size_t(bits) * p.width + 31) / 32 * 4;
    HGLOBAL global = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, stride * p.height);
    auto* dib = static_cast<uint8_t*>(GlobalLock(global));
    for (int y = 0; y < p.height; ++y) {
        uint8_t* row = dib + stride * (p.height - 1 - y);
        const uint8_t* src = &p.rgb[size_t(y) * p.width * p.components];
        for (int x = 0; x < p.width; ++x)
            for (int c = 0; c < p.components; ++c) row[x * p.components + c] = src[x * p.components + (p.components - 1 - c)];
    }
    GlobalUnlock(global);
    ImgObject obj = {};
    obj.size = int32_t(stride * p.height);
    obj.kind = PIM_KIND_GLOBAL;
    obj.handle = global;
    ImageHeader h = {};
    h.imageType = p.components == 1 ? PIM_IMAGE_GREY8 : PIM_IMAGE_RGB24;
    h.width = p.width;
    h.height = p.height;
    h.bitCount = int16_t(bits);
    h.xResolution = h.yResolution = 300;
    HFILE file = _lcreat(path.c_str(), 0);
    const bool ok = file != HFILE_ERROR && pimSaveHeader(file, &h, 0, 0) == 1 && pimSaveImg(file, &obj) == 1;
    if (file != HFILE_ERROR) _lclose(file);
    GlobalFree(global);
    return ok;
}

// libtiff's own JPEG writer: one strip, libjpeg quality `libjpegQuality`, colour as YCbCr
// 2 × 2 from RGB rows.
bool LibtiffSave(const Picture& p, int libjpegQuality, const std::string& path) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t) return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, p.components);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, p.height);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    if (p.components == 3) {
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
        TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
    } else {
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    }
    TIFFSetField(t, TIFFTAG_JPEGQUALITY, libjpegQuality);
    if (p.components == 3) TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    std::vector<uint8_t> data = p.rgb;
    const bool ok = TIFFWriteEncodedStrip(t, 0, data.data(), tmsize_t(data.size())) >= 0;
    TIFFClose(t);
    return ok;
}

std::vector<std::string> g_messages;
void OnMessage(const char* module, const char* format, va_list args) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    g_messages.push_back(std::string(module ? module : "") + ": " + text);
}

// The picture libtiff shows (TIFFReadRGBAImageOriented, top first), as grey or R, G, B.
std::vector<uint8_t> LibtiffShows(const std::string& path, int components) {
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t) return {};
    uint32_t w = 0, h = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    std::vector<uint32_t> rgba(size_t(w) * h);
    std::vector<uint8_t> out;
    if (TIFFReadRGBAImageOriented(t, w, h, rgba.data(), ORIENTATION_TOPLEFT, 0)) {
        for (uint32_t px : rgba) {
            out.push_back(uint8_t(TIFFGetR(px)));
            if (components == 3) out.push_back(uint8_t(TIFFGetG(px))), out.push_back(uint8_t(TIFFGetB(px)));
        }
    }
    TIFFClose(t);
    return out;
}

const std::string& PythonWithPil() {
    static const std::string python = [] {
        for (const char* candidate : {"python3", "/usr/bin/python3"}) {
            const std::string probe = std::string(candidate) + " -c 'import PIL.Image' >/dev/null 2>&1";
            if (std::system(probe.c_str()) == 0) return std::string(candidate);
        }
        return std::string();
    }();
    return python;
}

// What Pillow shows, by the write suite's script (R, G, B, A per pixel), as grey or R, G, B.
std::vector<uint8_t> PillowShows(const std::string& path, int components) {
    const std::string dump = path + ".pil";
    const std::string command = PythonWithPil() + " '" + PIM_WRITE_PIL_SCRIPT + "' '" + path + "' '" + dump + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return {};
    std::vector<uint8_t> rgba, out;
    if (std::FILE* f = std::fopen(dump.c_str(), "rb")) {
        char chunk[65536];
        size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) rgba.insert(rgba.end(), chunk, chunk + got);
        std::fclose(f);
    }
    std::remove(dump.c_str());
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
        out.push_back(rgba[i]);
        if (components == 3) out.push_back(rgba[i + 1]), out.push_back(rgba[i + 2]);
    }
    return out;
}

TEST(JpegWriteInterop, LibtiffAndPillowShowThePicture) {
    ASSERT_EQ(LoadCodecLibraries(), 1);
    struct Case {
        int components, quality;
        double floor;  // dB against the source
    };
    const Case cases[] = {
        {1, 0, 50}, {1, 50, 38}, {1, 99, 25}, {3, 0, 40}, {3, 50, 36}, {3, 99, 23},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.components) + " components, quality " + std::to_string(k.quality));
        const Picture p = MakePicture(301, 203, k.components);
        const std::string ours = Folder() + "/module-" + std::to_string(k.components) + "-" + std::to_string(k.quality) + ".tif";
        const std::string theirs = Folder() + "/libtiff-" + std::to_string(k.components) + "-" + std::to_string(k.quality) + ".tif";
        ASSERT_TRUE(ModuleSave(p, k.quality, ours));
        g_messages.clear();
        TIFFErrorHandler warning = TIFFSetWarningHandler(OnMessage), error = TIFFSetErrorHandler(OnMessage);
        const std::vector<uint8_t> shown = LibtiffShows(ours, k.components);
        TIFFSetWarningHandler(warning);
        TIFFSetErrorHandler(error);
        EXPECT_TRUE(g_messages.empty()) << g_messages.front();
        const double psnr = Psnr(shown, p.rgb);
        EXPECT_GE(psnr, k.floor) << "PSNR " << psnr;

        // libtiff codes its tables without the baseline limit: below libjpeg quality 25
        // they hold values above 255, where ours (baseline) stop at 255 and so lose less.
        ASSERT_TRUE(LibtiffSave(p, 100 - k.quality, theirs));
        if (100 - k.quality >= 25) EXPECT_EQ(LibtiffShows(theirs, k.components), shown);
        else EXPECT_GE(psnr, Psnr(LibtiffShows(theirs, k.components), p.rgb));

        if (PythonWithPil().empty()) continue;
        EXPECT_EQ(PillowShows(ours, k.components), shown);
    }
}

}  // namespace
