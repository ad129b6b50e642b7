// pimhost read: one page of a TIFF file into a BMP, through the module's header and
// image calls, as an imaging application reads a file.
//
//   pimhost read IN.tif OUT.bmp [--page N] [--store memory|pointer|mapping|file]
//                               [--alpha OUT.pgm] [--settings FILE] [--one-core] [--quiet]
//
// --settings names the settings file the module reads its reading keys from (ReadLZW,
// ReadThreads); --one-core keeps the process on one processor, as a host does that wants
// the module to read on its own thread alone.
//
// The header comes from pimReadHeaderM (with the module's palette), the pixels from
// pimReadDIBImg into a store of the chosen kind that holds a BITMAPINFOHEADER, the colour
// table and the bits. A file store is the output BMP itself when the DIB goes into the
// BMP unchanged (1, 4, 8 and 24 bits); otherwise it is a temporary file converted on
// the way out.
//
// Images with alpha (pimReadHeaderM answers 3: four samples read as 24-bit):
//   - without --alpha the store is made large enough for 32-bit pixels, so the module
//     keeps them: a 32-bit BMP with the alpha in each pixel's fourth byte;
//   - with --alpha the colour goes into a 24-bit BMP and the alpha plane, read beside it
//     in the same pass (pimReadImageWithAlpha), into an 8-bit PGM.
//
// Exit status: 0 done, 1 the file could not be read or written, 2 bad arguments,
// 130 stopped by Ctrl-C (what had been written is deleted).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bmp.h"
#include "commands.h"
#include "hostcommon.h"
#include "progress.h"
#include "store.h"

namespace {

struct ReadArgs {
    std::string in, out, alphaOut;
    std::string settings;
    int32_t page = 0;
    StoreKind store = StoreKind::Memory;
    bool quiet = false;
    bool oneCore = false;
};

int UsageError(const char* what) {
    std::fprintf(stderr, "pimhost read: %s\n"
                         "usage: pimhost read IN.tif OUT.bmp [--page N] [--store memory|pointer|mapping|file]\n"
                         "                    [--alpha OUT.pgm] [--settings FILE] [--one-core] [--quiet]\n",
                 what);
    return 2;
}

bool ParseArgs(const std::vector<std::string>& args, ReadArgs& r, std::string& error) {
    auto option = [&](const std::string& a, ArgCursor& c) {
        if (a == "--store") return TakeStoreOption(c, r.store);
        if (a == "--one-core") {
            r.oneCore = true;
            return Taken::Yes;
        }
        if (a != "--page" && a != "--alpha" && a != "--settings") return Taken::No;
        const std::string* v = c.Value(a.c_str());
        if (!v) return Taken::Refused;
        if (a == "--alpha") {
            r.alphaOut = *v;
            return Taken::Yes;
        }
        if (a == "--settings") {
            r.settings = *v;
            return Taken::Yes;
        }
        char* end = nullptr;
        long n = std::strtol(v->c_str(), &end, 10);
        if (v->empty() || *end || n < 0 || n > INT32_MAX) {
            c.error = "--page takes a page number from 0";
            return Taken::Refused;
        }
        r.page = static_cast<int32_t>(n);
        return Taken::Yes;
    };
    return ParseCommandArgs(args, option, "give one TIFF file to read and one BMP file to write", r.in, r.out, r.quiet,
                            error);
}

// Everything one run holds, released on every way out.
struct Run {
    HFILE file = HFILE_ERROR;
    HPALETTE palette = nullptr;
    PixelStore store;
    HGLOBAL alpha = nullptr;
    std::FILE* bmp = nullptr;
    std::FILE* pgm = nullptr;
    std::string bmpPath, pgmPath;  // outputs to delete unless the run succeeds
    bool keepOutputs = false;

    ~Run() {
        if (file != HFILE_ERROR) _lclose(file);
        if (palette) DeleteObject(palette);
        if (bmp) std::fclose(bmp);
        if (pgm) std::fclose(pgm);
        ReleaseStore(store, keepOutputs);
        if (alpha) GlobalFree(alpha);
        if (!keepOutputs) {
            if (!bmpPath.empty()) std::remove(bmpPath.c_str());
            if (!pgmPath.empty()) std::remove(pgmPath.c_str());
        }
    }
};

int Fail(const ReadArgs& a, const std::string& why) { return CommandFailed("read", a.in, why); }
int Stopped() { return CommandStopped("read", "nothing was written"); }

// Writes the DIB of the store as a BMP, converting each row.
bool WriteBmpFromStore(Run& run, const std::string& bmpPath, const std::string& dibHeaderOfBmp, int32_t width,
                       int32_t height, int dibBits, std::string& error) {
    const int bmpBits = BmpBitsFor(dibBits);
    const int64_t bmpStride = DibStride(bmpBits, width);
    run.bmpPath = bmpPath;
    run.bmp = std::fopen(run.bmpPath.c_str(), "wb");
    if (!run.bmp) {
        error = "cannot create " + run.bmpPath;
        return false;
    }
    const std::string fileHeader = BmpFileHeader(static_cast<int64_t>(dibHeaderOfBmp.size()), bmpStride * height);
    bool ok = std::fwrite(fileHeader.data(), 1, fileHeader.size(), run.bmp) == fileHeader.size() &&
              std::fwrite(dibHeaderOfBmp.data(), 1, dibHeaderOfBmp.size(), run.bmp) == dibHeaderOfBmp.size();
    std::vector<uint8_t> scratch, row(static_cast<size_t>(bmpStride > 0 ? bmpStride : 1));
    for (int32_t slot = 0; ok && slot < height; ++slot) {
        if (Interrupted()) return false;
        const uint8_t* in = StoreRow(run.store, slot, scratch);
        if (!in) {
            error = "cannot read the pixel store back";
            return false;
        }
        ConvertRowForBmp(in, row.data(), width, dibBits);
        ok = std::fwrite(row.data(), 1, static_cast<size_t>(bmpStride), run.bmp) == static_cast<size_t>(bmpStride);
    }
    ok = ok && std::fclose(run.bmp) == 0;
    run.bmp = nullptr;
    if (!ok) error = "cannot write " + run.bmpPath;
    return ok;
}

// Narrows the process to the lowest processor it may run on now.
void KeepToOneProcessor() {
    DWORD_PTR mine = 0, all = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &mine, &all) && mine)
        SetProcessAffinityMask(GetCurrentProcess(), mine & (~mine + 1));
}

}  // namespace

int RunRead(const PimApi& api, const std::vector<std::string>& args) {
    ReadArgs a;
    std::string error;
    if (!ParseArgs(args, a, error)) return UsageError(error.c_str());
    InstallInterruptHandler();
    if (!a.settings.empty()) {
        std::error_code ec;
        const std::string full = std::filesystem::absolute(a.settings, ec).string();
        api.SetZozedoIniPath(ec ? a.settings.c_str() : full.c_str());
    }
    if (a.oneCore) KeepToOneProcessor();

    Run run;
    OFSTRUCT of = {};
    run.file = OpenFile(a.in.c_str(), &of, OF_READ);
    if (run.file == HFILE_ERROR) return Fail(a, "cannot open the file");

    const int32_t errorBefore = api.GetError();
    const int32_t pages = api.GetImgCount(run.file);
    if (pages <= 0) return Fail(a, std::string("not readable: ") + DescribeLastError(api.GetError()));
    if (a.page >= pages) {
        return Fail(a, "there is no page " + std::to_string(a.page) + " (the file has " + std::to_string(pages) +
                           (pages == 1 ? " page)" : " pages)"));
    }
    ImageHeader h = {};
    const int32_t headerResult = api.ReadHeaderM(run.file, &h, 1, a.page);
    run.palette = h.palette;
    if (headerResult == 0) {
        return Fail(a, "page " + std::to_string(a.page) + " not readable: " +
                           DescribeHeaderFailure(api, a.in.c_str(), errorBefore));
    }
    const bool hasAlpha = headerResult == 3;
    const bool wantAlpha = !a.alphaOut.empty();
    if (wantAlpha && !hasAlpha) return Fail(a, "the image has no alpha channel to write to " + a.alphaOut);

    // The DIB the module will fill: 32-bit pixels are kept only when the store has room
    // for them and no separate alpha plane was asked for.
    const int dibBits = hasAlpha ? (wantAlpha ? 24 : 32) : h.bitCount;
    const int bmpBits = BmpBitsFor(dibBits);
    if (bmpBits == 0) return Fail(a, "a BMP cannot hold " + std::to_string(dibBits) + "-bit pixels");
    const int32_t width = h.width, height = h.height;
    if (width < 0 || height < 0) return Fail(a, "the image has a negative size");
    const int64_t stride = DibStride(dibBits, width);

    const std::string dibHeader = DibHeader(width, height, dibBits, run.palette, h.xResolution, h.yResolution);
    const std::string bmpHeader = DibHeader(width, height, bmpBits, run.palette, h.xResolution, h.yResolution);
    // A file store that is the BMP itself: the module writes the rows where they belong.
    const bool inPlace = a.store == StoreKind::File && BmpTakesRowsAsThey(dibBits);
    const std::string prefix =
        inPlace ? BmpFileHeader(static_cast<int64_t>(dibHeader.size()), stride * height) + dibHeader : dibHeader;

    if (inPlace) run.bmpPath = a.out;
    if (!CreateStore(run.store, a.store, prefix, stride, height, inPlace ? a.out.c_str() : nullptr, error))
        return Fail(a, error);

    ImgObject alphaObj = {};
    const int64_t alphaStride = DibStride(8, width);
    if (wantAlpha) {
        const int64_t bytes = alphaStride * height;
        if (bytes > INT32_MAX) return Fail(a, "the alpha plane is too large for one store");
        run.alpha = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<SIZE_T>(bytes ? bytes : 1));
        if (!run.alpha) return Fail(a, "not enough memory for the alpha plane");
        alphaObj.size = static_cast<int32_t>(bytes);
        alphaObj.kind = PIM_KIND_GLOBAL;
        alphaObj.handle = run.alpha;
    }

    ArmProgress(api, "reading", a.quiet);
    const int32_t errorBeforeRead = api.GetError();
    const int32_t ok = wantAlpha ? api.ReadImageWithAlpha(run.file, &run.store.obj, run.store.bitsOffset, &alphaObj, 0)
                                 : api.ReadDIBImg(run.file, &run.store.obj, run.store.bitsOffset);
    api.SetWaitingCallback(nullptr);  // a read too small to report progress leaves it installed
    EndProgress();
    if (Interrupted()) return Stopped();
    if (!ok) {
        const int32_t lastError = api.GetError();
        return Fail(a, std::string("the image could not be read: ") +
                           (lastError != errorBeforeRead ? DescribeLastError(lastError)
                                : "its data is damaged or cut short"));
    }

    if (!inPlace && !WriteBmpFromStore(run, a.out, bmpHeader, width, height, dibBits, error)) {
        if (Interrupted()) return Stopped();
        return Fail(a, error);
    }
    if (wantAlpha) {
        run.pgmPath = a.alphaOut;
        run.pgm = std::fopen(run.pgmPath.c_str(), "wb");
        if (!run.pgm) return Fail(a, "cannot create " + run.pgmPath);
        const uint8_t* plane = static_cast<const uint8_t*>(GlobalLock(run.alpha));
        bool written = plane && WriteAlphaPgm(run.pgm, plane, width, height, alphaStride);
        GlobalUnlock(run.alpha);
        written = std::fclose(run.pgm) == 0 && written;
        run.pgm = nullptr;
        if (!written) return Fail(a, "cannot write " + run.pgmPath);
    }
    if (Interrupted()) return Stopped();

    run.keepOutputs = true;
    if (!a.quiet) {
        std::printf("%s page %d: %d x %d, %d bits -> %s (%d-bit BMP)%s%s\n", a.in.c_str(), a.page, width, height,
                    h.bitCount, a.out.c_str(), bmpBits, wantAlpha ? ", alpha -> " : "",
                    wantAlpha ? a.alphaOut.c_str() : "");
    }
    return 0;
}
