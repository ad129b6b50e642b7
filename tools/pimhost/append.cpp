// pimhost append: a BMP, PGM or PPM picture as one more page of a TIFF file, through the
// module's multi-page save protocol (pimSaveHeaderM, then the image call), as a fax or
// scanning application adds a page.
//
//   pimhost append IN OUT.tif [--compress none|packbits|lzw|g3|g4] [--settings FILE] [--quiet]
//
// OUT is created when it does not exist. The compression option goes through the
// settings file exactly as for pimhost write (see write.cpp); the uncompressed YCbCr
// option is for single pages and the module refuses it here. The picture becomes the
// host's header and a global-memory store with its DIB header, as pimhost write's dib call.
//
// The module links the new page into the file only once the page is whole, so an append
// that fails or is stopped with Ctrl-C leaves the pages that were there readable (a file
// created by this run is deleted then).
//
// Exit status: 0 done, 1 the picture could not be read or the page not written, 2 bad
// arguments, 3 the module refused the picture, the option or the file, 130 stopped by Ctrl-C.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "bmp.h"
#include "boxes.h"
#include "commands.h"
#include "imagein.h"
#include "progress.h"
#include "store.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRefusedStatus = 3;

struct Option {
    const char* name;
    int value;  // CompressType
};
constexpr Option kOptions[] = {{"none", 0}, {"packbits", 1}, {"lzw", 2}, {"g3", 3}, {"g4", 4}};

struct AppendArgs {
    std::string in, out, settings;
    int option = -1;
    bool quiet = false;
};

int UsageError(const std::string& what) {
    std::fprintf(stderr,
                 "pimhost append: %s\n"
                 "usage: pimhost append IN OUT.tif [--compress none|packbits|lzw|g3|g4] [--settings FILE] [--quiet]\n",
                 what.c_str());
    return 2;
}

bool ParseArgs(const std::vector<std::string>& args, AppendArgs& a, std::string& error) {
    std::vector<std::string> files;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& s = args[i];
        if ((s == "--compress" || s == "--settings") && i + 1 >= args.size()) {
            error = s + " needs a value";
            return false;
        }
        if (s == "--compress") {
            const std::string& v = args[++i];
            a.option = -1;
            for (const Option& o : kOptions)
                if (v == o.name) a.option = o.value;
            if (a.option < 0) {
                error = "--compress takes none, packbits, lzw, g3 or g4";
                return false;
            }
        } else if (s == "--settings") {
            a.settings = args[++i];
        } else if (s == "--quiet") {
            a.quiet = true;
        } else if (s.size() > 1 && s[0] == '-') {
            error = "unknown option " + s;
            return false;
        } else {
            files.push_back(s);
        }
    }
    if (files.size() != 2) {
        error = "give one picture to read (BMP, PGM or PPM) and the TIFF file to add it to";
        return false;
    }
    a.in = files[0];
    a.out = files[1];
    return true;
}

// Everything one run holds, released on every way out. A file this run created is
// deleted unless the page was added; a file that was there is always kept.
struct Run {
    HFILE file = HFILE_ERROR;
    HPALETTE palette = nullptr;
    PixelStore store;
    std::string created;
    fs::path settingsFolder;
    bool done = false;

    ~Run() {
        if (file != HFILE_ERROR) _lclose(file);
        if (palette) DeleteObject(palette);
        ReleaseStore(store);
        if (!done && !created.empty()) std::remove(created.c_str());
        if (!settingsFolder.empty()) {
            std::error_code ignored;
            fs::remove_all(settingsFolder, ignored);
        }
    }
};

int Fail(const AppendArgs& a, const std::string& why, int status = 1) {
    EndProgress();
    std::fprintf(stderr, "pimhost append: %s: %s\n", a.in.c_str(), why.c_str());
    return status;
}

int Stopped() {
    EndProgress();
    std::fprintf(stderr, "pimhost append: stopped; the pages that were there are kept\n");
    return kInterruptedStatus;
}

bool TemporarySettings(Run& run, std::string& path, std::string& error) {
    char folder[MAX_PATH];
    const DWORD n = GetTempPathA(MAX_PATH, folder);
    if (n == 0 || n >= MAX_PATH) {
        error = "no temporary folder for the settings file";
        return false;
    }
    std::error_code ec;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate =
            fs::path(folder) / ("pimhost-" + std::to_string(GetTickCount()) + "-" + std::to_string(attempt));
        if (fs::create_directory(candidate, ec)) {
            run.settingsFolder = candidate;
            path = (candidate / "ZOZEDO.INI").string();
            return true;
        }
    }
    error = "cannot create a folder for the settings file under " + std::string(folder);
    return false;
}

// The host's header for the picture, as pimhost write makes it.
ImageHeader HeaderFor(const InputImage& image, HPALETTE palette) {
    ImageHeader h = {};
    switch (image.bits) {
    case 1: h.imageType = PIM_IMAGE_BILEVEL; break;
    case 4: h.imageType = PIM_IMAGE_PALETTE4; break;
    case 8: h.imageType = image.grey ? PIM_IMAGE_GREY8 : PIM_IMAGE_PALETTE8; break;
    case 16: h.imageType = PIM_IMAGE_BITS16; break;
    case 24: h.imageType = PIM_IMAGE_RGB24; break;
    case 48: h.imageType = PIM_IMAGE_RGB48; break;
    default: h.imageType = static_cast<int16_t>(image.bits); break;
    }
    h.width = image.width;
    h.height = image.height;
    h.rowBytes = static_cast<int32_t>(image.stride);
    h.bitCount = static_cast<int16_t>(image.bits);
    h.xResolution = image.dpiX > 0 ? image.dpiX : 72;
    h.yResolution = image.dpiY > 0 ? image.dpiY : 72;
    h.palette = palette;
    return h;
}

HPALETTE PaletteFor(const InputImage& image) {
    if (image.colours.empty()) return nullptr;
    std::vector<uint8_t> block(sizeof(LOGPALETTE) + image.colours.size() * sizeof(PALETTEENTRY));
    LOGPALETTE* lp = reinterpret_cast<LOGPALETTE*>(block.data());
    lp->palVersion = 0x300;
    lp->palNumEntries = static_cast<WORD>(image.colours.size());
    for (size_t i = 0; i < image.colours.size(); ++i) {
        const uint32_t c = image.colours[i];
        lp->palPalEntry[i] = PALETTEENTRY{static_cast<BYTE>(c >> 16), static_cast<BYTE>(c >> 8), static_cast<BYTE>(c), 0};
    }
    return CreatePalette(lp);
}

std::string ErrorStates(const PimApi& api) {
    const int32_t lastError = api.GetError();
    return "pimGetError() = " + std::to_string(lastError) + " (" + DescribeLastError(lastError) +
           "), pimGetErrorCode() = " + std::to_string(api.GetErrorCode());
}

}  // namespace

int RunAppend(const PimApi& api, const std::vector<std::string>& args) {
    AppendArgs a;
    std::string error;
    if (!ParseArgs(args, a, error)) return UsageError(error);
    InstallInterruptHandler();

    InputImage image;
    if (!LoadPicture(a.in, image, error)) return Fail(a, error);
    if (Interrupted()) return Stopped();

    Run run;
    std::string settings;
    if (!a.settings.empty()) {
        std::error_code ec;
        settings = fs::absolute(fs::path(a.settings), ec).string();
        if (ec) return Fail(a, "cannot resolve the settings path " + a.settings);
    } else if (!TemporarySettings(run, settings, error)) {
        return Fail(a, error);
    }
    const int option = a.option >= 0 ? a.option : (a.settings.empty() ? 0 : -1);
    if (option >= 0 &&
        !WritePrivateProfileStringA("TIFF", "CompressType", std::to_string(option).c_str(), settings.c_str()))
        return Fail(a, "cannot write the settings file " + settings);
    api.SetZozedoIniPath(settings.c_str());

    run.palette = PaletteFor(image);
    if (!image.colours.empty() && !run.palette) return Fail(a, "cannot create the picture's palette");
    const ImageHeader header = HeaderFor(image, run.palette);
    const std::string prefix =
        DibHeader(image.width, image.height, image.bits, run.palette, header.xResolution, header.yResolution);
    if (!CreateStore(run.store, StoreKind::Memory, prefix, image.stride, image.height, nullptr, error))
        return Fail(a, error);
    if (!PutStoreBits(run.store, image.pixels.data(), static_cast<int64_t>(image.pixels.size()), error))
        return Fail(a, error);
    image.pixels = {};

    // Read and write, created when missing: the module reads the chain before it adds.
    std::error_code ec;
    const bool existed = fs::exists(fs::path(a.out), ec);
    run.file = existed ? _lopen(a.out.c_str(), OF_READWRITE) : _lcreat(a.out.c_str(), 0);
    if (run.file == HFILE_ERROR) return Fail(a, "cannot open " + a.out + " for reading and writing");
    if (!existed) run.created = a.out;

    const int32_t before = api.GetImgCount(run.file);
    int32_t saved = 0;
    {
        BoxWatch boxes;
        saved = api.SaveHeaderM(run.file, &header, 0, 0);
    }
    if (!saved) {
        return Fail(a,
                    "the module refused to add a " + std::to_string(image.bits) + "-bit picture (type " +
                        std::to_string(header.imageType) + ") to " + a.out + ": " + ErrorStates(api),
                    kRefusedStatus);
    }

    ArmProgress(api, "appending", a.quiet);
    const int32_t ok = api.SaveDIBImg(run.file, &run.store.obj, run.store.bitsOffset);
    api.SetWaitingCallback(nullptr);
    EndProgress();
    if (Interrupted()) return Stopped();
    if (!ok) return Fail(a, "the page could not be written: " + ErrorStates(api));

    const int32_t pages = api.GetImgCount(run.file);
    const HFILE file = run.file;
    run.file = HFILE_ERROR;
    if (_lclose(file) == HFILE_ERROR) return Fail(a, "cannot finish " + a.out);
    run.done = true;
    if (!a.quiet)
        std::printf("%s: %d x %d, %d bits -> page %d of %s (%d pages)\n", a.in.c_str(), image.width, image.height,
                    image.bits, before + 1, a.out.c_str(), pages);
    return 0;
}
