// pimhost write: a BMP, PGM or PPM picture into a TIFF file, through the module's save
// protocol, as an imaging application saves a file.
//
//   pimhost write IN OUT.tif [--compress none|packbits|lzw|g3|g4|jpeg|ycbcr] [--quality Q]
//                            [--settings FILE] [--alpha ALPHA.pgm]
//                            [--store memory|pointer|mapping|file] [--call dib|img|ext] [--quiet]
//
// The module takes its compression choice from the family's settings file (section
// "TIFF", key "CompressType"), never from its caller. pimhost writes the chosen option
// there and names the file with pimSetZozedoIniPath before the header call:
//   - with --settings FILE, into FILE (its other lines are kept); without --compress the
//     option FILE already holds is used as it stands;
//   - otherwise into a ZOZEDO.INI in a fresh folder under the temporary directory, which
//     is deleted at the end (no --compress: option none).
// --quality Q goes in the same way, as "QFACTOR" in section "JPEG", the quality JPEG is
// coded at (0 to 99, higher gives smaller files; the module takes any other value as 50).
// Without it the settings file's own QFACTOR stands (none in a fresh file: 50).
//
// The picture (imagein.h) becomes the host's ImageHeader:
//   bits   imageType                       palette
//   1      0 (bilevel)                     the BMP's two colours; their brightness tells
//                                          the module the polarity
//   4, 8   2, 3 (palette)                  the BMP's colour table, all 16 or 256 entries
//   8      5 (grey), from a PGM            none
//   16     10                              none
//   24     1                               none
//   32     32 (the bit count itself)       none
//   48     9                               none
// 32-bit pictures carry the bit count as their type, as the module's own table of types
// has it, rather than 1: the uncompressed YCbCr option is for 24-bit colour only and the
// header call tells them apart by the type alone. The resolution is the BMP's (pixels per
// metre, rounded to dots per inch) or 72 dpi.
//
// The pixels go into a store of the chosen kind (store.h), then to the image call:
//   dib  pimSaveDIBImg, the store holding a DIB header and colour table before the bits
//   img  pimSaveImg, the store holding the bits alone
//   ext  pimSaveDIBImgExt with base 0 (the DLL's _pimSaveDIBImgExt@20), as dib
//
// --alpha ALPHA.pgm gives a 24-bit picture an alpha channel: an 8-bit PGM of the same
// size whose samples are the alpha A of each pixel (0 transparent, 255 opaque), as
// pimhost read --alpha writes it. The picture's DIB header goes to pimSaveHeaderWithAlpha
// and the pixels, with the plane beside them in global memory holding 255 - A (as the
// module takes alpha), to pimSaveImageWithAlpha; the file gets four samples with
// unassociated alpha, uncompressed whatever the option (--compress other than none is
// refused, as is --call other than dib: the alpha image call is a DIB call). A 32-bit
// BMP carries its own alpha in each pixel and takes no --alpha.
//
// The header call may refuse an option that does not suit the picture (PackBits, G3 and
// G4 are for bilevel pictures, LZW is not, YCbCr is for 24-bit colour, JPEG for 8-bit grey
// and 24-bit colour of at most 65,500 × 65,500 pixels): the module says why in a message box (its text also printed on stderr as "caption: text", boxes.h),
// pimhost names the error states it can see and exits with status 3.
//
// Exit status: 0 done, 1 the picture could not be read or the file not written, 2 bad
// arguments, 3 the module refused the picture with this option, 130 stopped by Ctrl-C.
// OUT is deleted whenever the status is not 0.
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
constexpr Option kOptions[] = {
    {"none", 0}, {"packbits", 1}, {"lzw", 2}, {"g3", 3}, {"g4", 4}, {"jpeg", 5}, {"ycbcr", 6},
};

enum class Call { Dib, Img, Ext };

struct WriteArgs {
    std::string in, out, settings;
    int option = -1;  // -1: not given
    std::string quality;  // QFACTOR as given; empty: not given
    std::string alpha;    // the alpha plane's PGM; empty: none
    bool callGiven = false;
    StoreKind store = StoreKind::Memory;
    Call call = Call::Dib;
    bool quiet = false;
};

const char* OptionName(int value) {
    for (const Option& o : kOptions)
        if (o.value == value) return o.name;
    return "the settings file's";
}

int UsageError(const std::string& what) {
    std::fprintf(stderr,
                 "pimhost write: %s\n"
                 "usage: pimhost write IN OUT.tif [--compress none|packbits|lzw|g3|g4|jpeg|ycbcr] [--quality Q]\n"
                 "                     [--settings FILE] [--alpha ALPHA.pgm]\n"
                 "                     [--store memory|pointer|mapping|file] [--call dib|img|ext] [--quiet]\n",
                 what.c_str());
    return 2;
}

bool ParseArgs(const std::vector<std::string>& args, WriteArgs& w, std::string& error) {
    std::vector<std::string> files;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](const char* name) -> const std::string* {
            if (i + 1 >= args.size()) {
                error = std::string(name) + " needs a value";
                return nullptr;
            }
            return &args[++i];
        };
        if (a == "--compress") {
            const std::string* v = value("--compress");
            if (!v) return false;
            w.option = -1;
            for (const Option& o : kOptions)
                if (*v == o.name) w.option = o.value;
            if (w.option < 0) {
                error = "--compress takes none, packbits, lzw, g3, g4, jpeg or ycbcr";
                return false;
            }
        } else if (a == "--quality") {
            const std::string* v = value("--quality");
            if (!v) return false;
            char* end = nullptr;
            const long q = std::strtol(v->c_str(), &end, 10);
            if (v->empty() || *end != '\0' || q < -99999 || q > 99999) {
                error = "--quality takes a whole number (0 to 99)";
                return false;
            }
            w.quality = std::to_string(q);
        } else if (a == "--settings") {
            const std::string* v = value("--settings");
            if (!v) return false;
            w.settings = *v;
        } else if (a == "--store") {
            const std::string* v = value("--store");
            if (!v) return false;
            if (!ParseStoreKind(*v, w.store)) {
                error = "--store takes memory, pointer, mapping or file";
                return false;
            }
        } else if (a == "--alpha") {
            const std::string* v = value("--alpha");
            if (!v) return false;
            w.alpha = *v;
        } else if (a == "--call") {
            const std::string* v = value("--call");
            if (!v) return false;
            w.callGiven = true;
            if (*v == "dib") w.call = Call::Dib;
            else if (*v == "img") w.call = Call::Img;
            else if (*v == "ext") w.call = Call::Ext;
            else {
                error = "--call takes dib, img or ext";
                return false;
            }
        } else if (a == "--quiet") {
            w.quiet = true;
        } else if (a.size() > 1 && a[0] == '-') {
            error = "unknown option " + a;
            return false;
        } else {
            files.push_back(a);
        }
    }
    if (files.size() != 2) {
        error = "give one picture to read (BMP, PGM or PPM) and one TIFF file to write";
        return false;
    }
    w.in = files[0];
    w.out = files[1];
    if (!w.alpha.empty() && w.option > 0) {
        error = "a picture with --alpha is written uncompressed; --compress takes only none with it";
        return false;
    }
    if (!w.alpha.empty() && w.callGiven && w.call != Call::Dib) {
        error = "a picture with --alpha is written through the DIB form of the alpha image call; --call takes only dib with it";
        return false;
    }
    return true;
}

// Everything one run holds, released on every way out.
struct Run {
    HFILE file = HFILE_ERROR;
    HPALETTE palette = nullptr;
    PixelStore store;
    HGLOBAL alpha = nullptr;  // the alpha plane, when one goes beside the picture
    std::string outPath;      // deleted unless the run succeeds
    fs::path settingsFolder;  // a folder of our own for the settings file, deleted at the end
    bool keepOutput = false;

    ~Run() {
        if (file != HFILE_ERROR) _lclose(file);
        if (palette) DeleteObject(palette);
        ReleaseStore(store);
        if (alpha) GlobalFree(alpha);
        if (!keepOutput && !outPath.empty()) std::remove(outPath.c_str());
        if (!settingsFolder.empty()) {
            std::error_code ignored;
            fs::remove_all(settingsFolder, ignored);
        }
    }
};

int Fail(const WriteArgs& w, const std::string& why, int status = 1) {
    EndProgress();
    std::fprintf(stderr, "pimhost write: %s: %s\n", w.in.c_str(), why.c_str());
    return status;
}

int Stopped() {
    EndProgress();
    std::fprintf(stderr, "pimhost write: stopped; nothing was written\n");
    return kInterruptedStatus;
}

// A fresh folder under the temporary directory for ZOZEDO.INI; the path of the file.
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

// The ImageHeader a host passes for the picture (see the table at the top).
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
    h.rowBytes = static_cast<int32_t>(image.stride);  // not read on save; what a host would hold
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

int RunWrite(const PimApi& api, const std::vector<std::string>& args) {
    WriteArgs w;
    std::string error;
    if (!ParseArgs(args, w, error)) return UsageError(error);
    InstallInterruptHandler();

    InputImage image;
    if (!LoadPicture(w.in, image, error)) return Fail(w, error);
    const bool withAlpha = !w.alpha.empty();
    std::vector<uint8_t> plane;
    if (withAlpha) {
        if (image.bits == 32)
            return UsageError("a 32-bit BMP carries its own alpha in each pixel; --alpha goes with a 24-bit picture");
        if (image.bits != 24)
            return UsageError("--alpha goes with a 24-bit picture, not a " + std::to_string(image.bits) + "-bit one");
        if (!LoadAlphaPlane(w.alpha, image.width, image.height, plane, error)) {
            std::fprintf(stderr, "pimhost write: %s: %s\n", w.alpha.c_str(), error.c_str());
            return 1;
        }
    }
    if (Interrupted()) return Stopped();

    Run run;
    // The settings file: named by the user or our own, always by a full path (the profile
    // calls resolve a bare name in the Windows directory).
    std::string settings;
    if (!w.settings.empty()) {
        std::error_code ec;
        settings = fs::absolute(fs::path(w.settings), ec).string();
        if (ec) return Fail(w, "cannot resolve the settings path " + w.settings);
    } else if (!TemporarySettings(run, settings, error)) {
        return Fail(w, error);
    }
    const int option = w.option >= 0 ? w.option : (w.settings.empty() ? 0 : -1);
    if (option >= 0 &&
        !WritePrivateProfileStringA("TIFF", "CompressType", std::to_string(option).c_str(), settings.c_str()))
        return Fail(w, "cannot write the settings file " + settings);
    if (!w.quality.empty() && !WritePrivateProfileStringA("JPEG", "QFACTOR", w.quality.c_str(), settings.c_str()))
        return Fail(w, "cannot write the settings file " + settings);
    api.SetZozedoIniPath(settings.c_str());

    run.palette = PaletteFor(image);
    if (!image.colours.empty() && !run.palette) return Fail(w, "cannot create the picture's palette");
    const ImageHeader header = HeaderFor(image, run.palette);

    const std::string prefix =
        w.call == Call::Img ? std::string()
                            : DibHeader(image.width, image.height, image.bits, run.palette, header.xResolution,
                                        header.yResolution);
    if (!CreateStore(run.store, w.store, prefix, image.stride, image.height, nullptr, error)) return Fail(w, error);
    if (!PutStoreBits(run.store, image.pixels.data(), static_cast<int64_t>(image.pixels.size()), error))
        return Fail(w, error);
    image.pixels = {};  // the store holds them now

    // The alpha plane in a global-memory store of its own, as a host keeps it.
    ImgObject alphaObj = {};
    if (withAlpha) {
        run.alpha = GlobalAlloc(GMEM_MOVEABLE, plane.size());
        uint8_t* bytes = run.alpha ? static_cast<uint8_t*>(GlobalLock(run.alpha)) : nullptr;
        if (!bytes) return Fail(w, "not enough memory for the alpha plane");
        std::memcpy(bytes, plane.data(), plane.size());
        GlobalUnlock(run.alpha);
        plane = {};
        alphaObj.size = static_cast<int32_t>(DibStride(8, image.width) * image.height);
        alphaObj.kind = PIM_KIND_GLOBAL;
        alphaObj.handle = run.alpha;
    }

    run.outPath = w.out;
    run.file = _lcreat(w.out.c_str(), 0);
    if (run.file == HFILE_ERROR) return Fail(w, "cannot create " + w.out);

    int32_t saved = 0;
    {
        BoxWatch boxes;
        if (withAlpha) {
            // The host describes an alpha picture by its DIB's own header.
            BITMAPINFOHEADER info;
            std::memcpy(&info, prefix.data(), sizeof info);
            saved = api.SaveHeaderWithAlpha(run.file, &info);
        } else {
            saved = api.SaveHeader(run.file, &header, 0, 0);
        }
    }
    if (!saved && withAlpha) {
        // A failed write leaves its class in pimGetError; a refusal (a picture too large
        // for the file's 32-bit offsets) does not.
        const int32_t lastError = api.GetError();
        const bool refused = lastError != PIM_LASTERROR_WRITE && lastError != PIM_LASTERROR_BADHANDLE;
        return Fail(w, std::string(refused ? "the module refused to save" : "cannot write") +
                           " the picture with its alpha plane: " + ErrorStates(api),
                    refused ? kRefusedStatus : 1);
    }
    if (!saved) {
        return Fail(w,
                    std::string("the module refused to save a ") + std::to_string(image.bits) + "-bit picture (type " +
                        std::to_string(header.imageType) + ") with option " +
                        (option >= 0 ? OptionName(option) : "the settings file's") + ": " + ErrorStates(api),
                    kRefusedStatus);
    }

    ArmProgress(api, "writing", w.quiet);
    int32_t ok = 0;
    switch (withAlpha ? Call::Dib : w.call) {
    case Call::Dib:
        ok = withAlpha ? api.SaveImageWithAlpha(run.file, &run.store.obj, run.store.bitsOffset, &alphaObj, 0)
                       : api.SaveDIBImg(run.file, &run.store.obj, run.store.bitsOffset); break;
    case Call::Img: ok = api.SaveImg(run.file, &run.store.obj); break;
    case Call::Ext: ok = api.SaveDIBImgExt(run.file, &run.store.obj, run.store.bitsOffset, 0, 0); break;
    }
    api.SetWaitingCallback(nullptr);  // a save too small to report progress leaves it installed
    EndProgress();
    if (Interrupted()) return Stopped();
    if (!ok) return Fail(w, "the image could not be written: " + ErrorStates(api));

    const HFILE file = run.file;
    run.file = HFILE_ERROR;
    if (_lclose(file) == HFILE_ERROR) return Fail(w, "cannot finish " + w.out);
    if (Interrupted()) return Stopped();
    run.keepOutput = true;
    if (!w.quiet) {
        if (withAlpha)
            std::printf("%s: %d x %d, %d bits, alpha from %s -> %s (none)\n", w.in.c_str(), image.width, image.height,
                        image.bits, w.alpha.c_str(), w.out.c_str());
        else
            std::printf("%s: %d x %d, %d bits -> %s (%s)\n", w.in.c_str(), image.width, image.height, image.bits,
                        w.out.c_str(), option >= 0 ? OptionName(option) : "option of the settings file");
    }
    return 0;
}
