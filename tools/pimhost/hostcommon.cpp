// What the pimhost commands share (hostcommon.h).
#include "hostcommon.h"

#include <cstdint>
#include <cstdio>
#include <system_error>

#include "bmp.h"
#include "progress.h"

namespace fs = std::filesystem;

namespace {

struct CompressOption {
    const char* name;
    int value;  // CompressType
};
// The order matters: CompressOptionByName searches only the first `count` entries, so a count of 5
// takes none to g4 and leaves out jpeg and ycbcr.
constexpr CompressOption kCompressOptions[kAllCompressOptions] = {
    {"none", 0}, {"packbits", 1}, {"lzw", 2}, {"g3", 3}, {"g4", 4}, {"jpeg", 5}, {"ycbcr", 6},
};

// A fresh folder under the temporary directory for ZOZEDO.INI; the path of the file.
bool TemporarySettings(SaveRun& run, std::string& path, std::string& error) {
    char folder[MAX_PATH];
    const DWORD n = GetTempPathA(MAX_PATH, folder);
    // GetTempPathA returns 0 on failure and the size it needs when the buffer is too small, so
    // both must be ruled out before `folder` is used.
    if (n == 0 || n >= MAX_PATH) {
        error = "no temporary folder for the settings file";
        return false;
    }
    std::error_code ec;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate =
            fs::path(folder) / ("pimhost-" + std::to_string(GetTickCount()) + "-" + std::to_string(attempt));
        // create_directory returns false without an error when the folder already exists, as when
        // two runs share a tick count; the next attempt then changes the last number. Only a
        // folder made here is accepted, since it is deleted with all its contents later.
        if (fs::create_directory(candidate, ec)) {
            // Recorded as soon as the folder exists, so that the destructor of `run` removes it
            // whatever fails afterwards.
            run.settingsFolder = candidate;
            path = (candidate / "ZOZEDO.INI").string();
            return true;
        }
    }
    error = "cannot create a folder for the settings file under " + std::string(folder);
    return false;
}

// The ImageHeader a host passes for the picture (the table at the top of write.cpp).
ImageHeader HeaderFor(const InputImage& image, HPALETTE palette) {
    ImageHeader h = {};
    switch (image.bits) {
    case 1: h.imageType = PIM_IMAGE_BILEVEL; break;
    case 4: h.imageType = PIM_IMAGE_PALETTE4; break;
    case 8: h.imageType = image.grey ? PIM_IMAGE_GREY8 : PIM_IMAGE_PALETTE8; break;
    case 16: h.imageType = PIM_IMAGE_BITS16; break;
    case 24: h.imageType = PIM_IMAGE_RGB24; break;
    case 48: h.imageType = PIM_IMAGE_RGB48; break;
    // A depth without a type of its own is passed as the type number, leaving the decision to the
    // module: a 32-bit BMP goes in as type 32.
    default: h.imageType = static_cast<int16_t>(image.bits); break;
    }
    h.width = image.width;
    h.height = image.height;
    h.rowBytes = static_cast<int32_t>(image.stride);  // not read on save; what a host would hold
    h.bitCount = static_cast<int16_t>(image.bits);
    // A picture that states no resolution is given 72 dpi. StorePicture puts these same values in
    // the DIB header, so both agree.
    h.xResolution = image.dpiX > 0 ? image.dpiX : 72;
    h.yResolution = image.dpiY > 0 ? image.dpiY : 72;
    h.palette = palette;
    return h;
}

// Null means either that the picture has no colours or that the palette could not be created;
// StorePicture tells the two apart by looking at image.colours. The caller owns the palette and
// must delete it.
HPALETTE PaletteFor(const InputImage& image) {
    if (image.colours.empty()) return nullptr;
    // LOGPALETTE already contains one entry, so the block is one entry larger than needed.
    std::vector<uint8_t> block(sizeof(LOGPALETTE) + image.colours.size() * sizeof(PALETTEENTRY));
    LOGPALETTE* lp = reinterpret_cast<LOGPALETTE*>(block.data());
    lp->palVersion = 0x300;
    lp->palNumEntries = static_cast<WORD>(image.colours.size());
    for (size_t i = 0; i < image.colours.size(); ++i) {
        const uint32_t c = image.colours[i];
        // Colours are held as 0x00RRGGBB: 0xFF8000 becomes red 255, green 128, blue 0.
        lp->palPalEntry[i] = PALETTEENTRY{static_cast<BYTE>(c >> 16), static_cast<BYTE>(c >> 8), static_cast<BYTE>(c), 0};
    }
    return CreatePalette(lp);
}

}  // namespace

// Called with `i` on the option itself. It moves `i` onto the value, so the loop in
// ParseCommandArgs then steps past both. The pointer refers into `args` and lasts only as long as
// they do.
const std::string* ArgCursor::Value(const char* name) {
    if (i + 1 >= args.size()) {
        error = std::string(name) + " needs a value";
        return nullptr;
    }
    return &args[++i];
}

bool ParseCommandArgs(const std::vector<std::string>& args, const std::function<Taken(const std::string&, ArgCursor&)>& option,
                      const char* twoFiles, std::string& first, std::string& second, bool& quiet, std::string& error) {
    std::vector<std::string> files;
    // The cursor refers to the caller's `error`, so what a handler writes there is the message
    // returned when it answers Refused.
    ArgCursor cursor{args, error};
    for (; cursor.i < args.size(); ++cursor.i) {
        const std::string& a = args[cursor.i];
        // The handler sees each word before the common rules do, file names included, so it must
        // answer No to whatever is not its own.
        const Taken taken = option(a, cursor);
        if (taken == Taken::Refused) return false;
        if (taken == Taken::Yes) continue;
        if (a == "--quiet") {
            // A lone "-" is not taken for an option; it counts as a file name.
            quiet = true;
        } else if (a.size() > 1 && a[0] == '-') {
            error = "unknown option " + a;
            return false;
        } else {
            files.push_back(a);
        }
    }
    if (files.size() != 2) {
        error = twoFiles;
        return false;
    }
    // The two names are set only on success, but `quiet` and whatever the handler stored may
    // already have changed when the walk is refused.
    first = files[0];
    second = files[1];
    return true;
}

Taken TakeStoreOption(ArgCursor& cursor, StoreKind& kind) {
    const std::string* v = cursor.Value("--store");
    if (!v) return Taken::Refused;
    if (!ParseStoreKind(*v, kind)) {
        cursor.error = "--store takes memory, pointer, mapping or file";
        return Taken::Refused;
    }
    return Taken::Yes;
}

int CompressOptionByName(const std::string& name, size_t count) {
    for (size_t i = 0; i < count && i < kAllCompressOptions; ++i)
        if (name == kCompressOptions[i].name) return kCompressOptions[i].value;
    return -1;
}

const char* CompressOptionName(int value) {
    // The -1 that SettingsOption gives for an option left to the named file matches no entry and
    // so gets the fallback text.
    for (const CompressOption& o : kCompressOptions)
        if (o.value == value) return o.name;
    return "the settings file's";
}

int CommandFailed(const char* command, const std::string& in, const std::string& why, int status) {
    EndProgress();
    std::fprintf(stderr, "pimhost %s: %s: %s\n", command, in.c_str(), why.c_str());
    return status;
}

int CommandStopped(const char* command, const char* what) {
    EndProgress();
    std::fprintf(stderr, "pimhost %s: stopped; %s\n", command, what);
    return kInterruptedStatus;
}

std::string ErrorStates(const PimApi& api) {
    const int32_t lastError = api.GetError();
    return "pimGetError() = " + std::to_string(lastError) + " (" + DescribeLastError(lastError) +
           "), pimGetErrorCode() = " + std::to_string(api.GetErrorCode());
}

SaveRun::~SaveRun() {
    // The file is closed before the output is removed further down, because Windows does not
    // delete a file that is still open here.
    if (file != HFILE_ERROR) _lclose(file);
    if (palette) DeleteObject(palette);
    ReleaseStore(store);
    if (alpha) GlobalFree(alpha);
    if (!keep && !removeUnlessKept.empty()) std::remove(removeUnlessKept.c_str());
    if (!settingsFolder.empty()) {
        std::error_code ignored;
        fs::remove_all(settingsFolder, ignored);
    }
}

// The handle is forgotten before the close, so the destructor does not close it a second time even
// when this close fails. Set `keep` only after this returns true, or an output whose last writes
// failed would be left behind.
bool SaveRun::CloseFile() {
    const HFILE closing = file;
    file = HFILE_ERROR;
    return _lclose(closing) != HFILE_ERROR;
}

bool PrepareSettings(const PimApi& api, const std::string& named, int option, const std::string& quality, SaveRun& run,
                     std::string& error) {
    std::string settings;
    if (!named.empty()) {
        std::error_code ec;
        settings = fs::absolute(fs::path(named), ec).string();
        if (ec) {
            error = "cannot resolve the settings path " + named;
            return false;
        }
    } else if (!TemporarySettings(run, settings, error)) {
        return false;
    }
    // 0 is a real option (none), so only a negative value means leave it alone. With -1 and an
    // empty quality nothing is written, and the named file stays as it was.
    if ((option >= 0 &&
         !WritePrivateProfileStringA("TIFF", "CompressType", std::to_string(option).c_str(), settings.c_str())) ||
        (!quality.empty() && !WritePrivateProfileStringA("JPEG", "QFACTOR", quality.c_str(), settings.c_str()))) {
        error = "cannot write the settings file " + settings;
        return false;
    }
    // Comes last, so the module is pointed at the file only once the options are in it.
    api.SetZozedoIniPath(settings.c_str());
    return true;
}

bool StorePicture(InputImage& image, StoreKind kind, bool withDibHeader, SaveRun& run, ImageHeader& header,
                  std::string& prefix, std::string& error) {
    // Stored in `run` at once so that it is released on any later failure. It must exist before
    // the header and the prefix, which both take it.
    run.palette = PaletteFor(image);
    if (!image.colours.empty() && !run.palette) {
        error = "cannot create the picture's palette";
        return false;
    }
    header = HeaderFor(image, run.palette);
    prefix = withDibHeader ? DibHeader(image.width, image.height, image.bits, run.palette, header.xResolution,
                                       header.yResolution)
                           : std::string();
    // The store is sized for the prefix and all rows first; only then can the pixels be put in
    // behind the prefix.
    if (!CreateStore(run.store, kind, prefix, image.stride, image.height, nullptr, error)) return false;
    if (!PutStoreBits(run.store, image.pixels.data(), static_cast<int64_t>(image.pixels.size()), error)) return false;
    image.pixels = {};  // the store holds them now
    return true;
}
