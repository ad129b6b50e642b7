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
#include <string>
#include <vector>

#include "bmp.h"
#include "boxes.h"
#include "commands.h"
#include "hostcommon.h"
#include "imagein.h"
#include "progress.h"
#include "store.h"

namespace {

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

int UsageError(const std::string& what) {
    std::fprintf(stderr,
                 "pimhost write: %s\n"
                 "usage: pimhost write IN OUT.tif [--compress none|packbits|lzw|g3|g4|jpeg|ycbcr] [--quality Q]\n"
                 "                     [--settings FILE] [--alpha ALPHA.pgm]\n"
                 "                     [--store memory|pointer|mapping|file] [--call dib|img|ext] [--quiet]\n",
                 what.c_str());
    return 2;
}

// The options of write alone; the rest is ParseCommandArgs's.
Taken TakeOption(const std::string& a, ArgCursor& c, WriteArgs& w) {
    if (a == "--store") return TakeStoreOption(c, w.store);
    const bool known =
        a == "--compress" || a == "--quality" || a == "--settings" || a == "--alpha" || a == "--call";
    if (!known) return Taken::No;
    const std::string* v = c.Value(a.c_str());
    if (!v) return Taken::Refused;
    if (a == "--compress") {
        w.option = CompressOptionByName(*v, kAllCompressOptions);
        if (w.option < 0) {
            c.error = "--compress takes none, packbits, lzw, g3, g4, jpeg or ycbcr";
            return Taken::Refused;
        }
    } else if (a == "--quality") {
        char* end = nullptr;
        const long q = std::strtol(v->c_str(), &end, 10);
        if (v->empty() || *end != '\0' || q < -99999 || q > 99999) {
            c.error = "--quality takes a whole number (0 to 99)";
            return Taken::Refused;
        }
        w.quality = std::to_string(q);
    } else if (a == "--settings") {
        w.settings = *v;
    } else if (a == "--alpha") {
        w.alpha = *v;
    } else {
        w.callGiven = true;
        if (*v == "dib") w.call = Call::Dib;
        else if (*v == "img") w.call = Call::Img;
        else if (*v == "ext") w.call = Call::Ext;
        else {
            c.error = "--call takes dib, img or ext";
            return Taken::Refused;
        }
    }
    return Taken::Yes;
}

bool ParseArgs(const std::vector<std::string>& args, WriteArgs& w, std::string& error) {
    if (!ParseCommandArgs(args, [&](const std::string& a, ArgCursor& c) { return TakeOption(a, c, w); },
                          "give one picture to read (BMP, PGM or PPM) and one TIFF file to write", w.in, w.out,
                          w.quiet, error))
        return false;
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

int Fail(const WriteArgs& w, const std::string& why, int status = 1) { return CommandFailed("write", w.in, why, status); }
int Stopped() { return CommandStopped("write", "nothing was written"); }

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

    SaveRun run;
    const int option = SettingsOption(w.option, w.settings);
    if (!PrepareSettings(api, w.settings, option, w.quality, run, error)) return Fail(w, error);

    ImageHeader header;
    std::string prefix;
    if (!StorePicture(image, w.store, w.call != Call::Img, run, header, prefix, error)) return Fail(w, error);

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

    run.removeUnlessKept = w.out;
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
                        std::to_string(header.imageType) + ") with option " + CompressOptionName(option) + ": " +
                        ErrorStates(api),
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

    if (!run.CloseFile()) return Fail(w, "cannot finish " + w.out);
    if (Interrupted()) return Stopped();
    run.keep = true;
    if (!w.quiet) {
        if (withAlpha)
            std::printf("%s: %d x %d, %d bits, alpha from %s -> %s (none)\n", w.in.c_str(), image.width, image.height,
                        image.bits, w.alpha.c_str(), w.out.c_str());
        else
            std::printf("%s: %d x %d, %d bits -> %s (%s)\n", w.in.c_str(), image.width, image.height, image.bits,
                        w.out.c_str(), option >= 0 ? CompressOptionName(option) : "option of the settings file");
    }
    return 0;
}
