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

#include "boxes.h"
#include "commands.h"
#include "hostcommon.h"
#include "imagein.h"
#include "progress.h"
#include "store.h"

namespace {

namespace fs = std::filesystem;

// none, packbits, lzw, g3 and g4: the options append takes.
constexpr size_t kAppendOptions = 5;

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
    auto option = [&](const std::string& s, ArgCursor& c) {
        if (s != "--compress" && s != "--settings") return Taken::No;
        const std::string* v = c.Value(s.c_str());
        if (!v) return Taken::Refused;
        if (s == "--settings") {
            a.settings = *v;
            return Taken::Yes;
        }
        a.option = CompressOptionByName(*v, kAppendOptions);
        if (a.option < 0) {
            c.error = "--compress takes none, packbits, lzw, g3 or g4";
            return Taken::Refused;
        }
        return Taken::Yes;
    };
    return ParseCommandArgs(args, option, "give one picture to read (BMP, PGM or PPM) and the TIFF file to add it to",
                            a.in, a.out, a.quiet, error);
}

int Fail(const AppendArgs& a, const std::string& why, int status = 1) {
    return CommandFailed("append", a.in, why, status);
}
int Stopped() { return CommandStopped("append", "the pages that were there are kept"); }

}  // namespace

int RunAppend(const PimApi& api, const std::vector<std::string>& args) {
    AppendArgs a;
    std::string error;
    if (!ParseArgs(args, a, error)) return UsageError(error);
    InstallInterruptHandler();

    InputImage image;
    if (!LoadPicture(a.in, image, error)) return Fail(a, error);
    if (Interrupted()) return Stopped();

    // A file this run creates is deleted unless the page was added; a file that was there
    // is always kept.
    SaveRun run;
    if (!PrepareSettings(api, a.settings, SettingsOption(a.option, a.settings), std::string(), run, error))
        return Fail(a, error);

    ImageHeader header;
    std::string prefix;
    if (!StorePicture(image, StoreKind::Memory, true, run, header, prefix, error)) return Fail(a, error);

    // Read and write, created when missing: the module reads the chain before it adds.
    std::error_code ec;
    const bool existed = fs::exists(fs::path(a.out), ec);
    run.file = existed ? _lopen(a.out.c_str(), OF_READWRITE) : _lcreat(a.out.c_str(), 0);
    if (run.file == HFILE_ERROR) return Fail(a, "cannot open " + a.out + " for reading and writing");
    if (!existed) run.removeUnlessKept = a.out;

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
    if (!run.CloseFile()) return Fail(a, "cannot finish " + a.out);
    run.keep = true;
    if (!a.quiet)
        std::printf("%s: %d x %d, %d bits -> page %d of %s (%d pages)\n", a.in.c_str(), image.width, image.height,
                    image.bits, before + 1, a.out.c_str(), pages);
    return 0;
}
