// The module's read path against arbitrary files, driven as a host drives it: the
// header calls (first page, page count, a few pages, the palette), then the pixels of a
// page into a store sized from its header, the alpha plane where the header announces
// one, and line reading where the image allows it.
//
// Stores are exactly as large as the header asks for (no slack), so any write outside
// a memory store is caught by the address sanitizer, and a file behind a store must not
// grow. The last input byte picks the kind of store. Run with -malloc_limit_mb=256: no
// store is larger, so a bigger block can only be sized from the file's numbers.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "frame/descriptor.h"
#include "frame/imgobject.h"
#include "frame/startup.h"
#include "frame/state.h"
#include "fuzz/fuzz_store.h"
#include "pimtif32.h"
#include "tiffread/parser.h"
#include "win32api.h"
#include "tests/support/module_reset.h"

namespace {

// Larger images are not read: the module visits every row with its own file calls, and
// such inputs would take most of the fuzzing time.
constexpr int64_t kMaxStoreBytes = 16ll << 20;
constexpr int32_t kMaxRows = 8192;
constexpr int32_t kMaxPages = 4;
constexpr int32_t kMaxLines = 64;
constexpr int32_t kBitsOffset = 40;             // a BITMAPINFOHEADER before the bits

// The offset of the bits a host passes to pimReadDIBImg, picked by the input's second-
// to-last byte: the usual ones, odd ones, and ones the module reduces to 16 bits
// (0x10028 is 40; -1 is negative and must be refused before anything is written).
constexpr int32_t kOffsets[8] = {40, 40, 0, 1064, 3, 0x7FFF, -1, 0x10028};

int32_t PIMAPI GoOn(int32_t, int32_t, int32_t) { return 0; }

// PIM_FUZZ_VERBOSE set: every call's result on stderr (for looking at one input).
bool Verbose = false;
int32_t Say(const char* call, int32_t result) {
    if (Verbose) std::fprintf(stderr, "%s -> %d (error %d, code %d)\n", call, result, pimGetError(), ErrorCode);
    return result;
}

void ResetModule() { pimtest::ResetModuleState(); }

void DropPalette(HPALETTE& palette) {
    if (palette) DeleteObject(palette);
    palette = nullptr;
}

int64_t AlphaStride(int64_t width) { return (width + 3) / 4 * 4; }

// The pixels of the page whose header is in `h` (result `headerResult` of the call).
void ReadPixels(HFILE file, const ImageHeader& h, int32_t headerResult, Kind kind, int32_t offset) {
    // Images without rows are read too: their width alone must not size anything.
    if (h.width <= 0 || h.height < 0 || h.height > kMaxRows || h.rowBytes <= 0) return;
    const int64_t bits = static_cast<int64_t>(h.rowBytes) * h.height;
    if (bits + 0x7FFF > kMaxStoreBytes) return;

    if (headerResult == 3) {
        // Four samples reported as 24-bit: colour and plane in one pass, then the
        // plane alone, and a store with room for 32-bit pixels.
        const int64_t plane = AlphaStride(h.width) * h.height;
        if (plane + 20 > kMaxStoreBytes) return;
        {
            Store colour(bits + kBitsOffset, kind);
            Store alpha(plane + 20, Kind::Global);
            if (colour.ok() && alpha.ok())
                Say("pimReadImageWithAlpha", pimReadImageWithAlpha(file, &colour.obj, kBitsOffset, &alpha.obj, 20));
        }
        {
            Store alpha(plane, kind == Kind::Pointer ? Kind::Pointer : Kind::Global);
            if (alpha.ok()) Say("pimReadAlpha", pimReadAlpha(file, &alpha.obj, 0));
        }
        const int64_t wide = 4ll * h.width * h.height;
        if (wide <= kMaxStoreBytes) {
            Store store(wide, kind);
            if (store.ok()) Say("pimReadImg", pimReadImg(file, &store.obj));
        }
    } else {
        const int32_t taken = static_cast<int16_t>(offset);  // as the module reads it
        Store store(bits + std::max(taken, 0), kind);
        if (store.ok()) {
            const int32_t r = Say("pimReadDIBImg", pimReadDIBImg(file, &store.obj, offset));
            if (taken < 0 && (r != 0 || !store.untouched())) {
                std::fprintf(stderr, "read_file: a negative bits offset was not refused untouched\n");
                std::abort();
            }
        }
    }

    // Lines, for images that can be read so: a few from the top, then from the middle.
    if (pimIsCompress() == 0 && h.rowBytes <= kMaxStoreBytes) {
        std::vector<uint8_t> line(static_cast<size_t>(h.rowBytes));
        if (Say("pimSkipDIBImgLine", pimSkipDIBImgLine(file, 0))) {
            int32_t i = 0;
            while (i < std::min(kMaxLines, h.height) && pimReadCurDIBImgLine(file, line.data())) ++i;
            Say("lines read", i);
        }
        if (h.height > 1 && pimSkipDIBImgLine(file, h.height / 2)) {
            for (int32_t i = 0; i < 4; ++i)
                if (!pimReadCurDIBImgLine(file, line.data())) break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Verbose = std::getenv("PIM_FUZZ_VERBOSE") != nullptr;
    // The codec libraries sit beside this binary.
    if (LoadCodecLibraries() != 1) {
        std::fprintf(stderr, "read_file: the codec libraries could not be bound\n");
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = memfd_create("fuzz.tif", 0);
    if (fd < 0) std::abort();
    if (size && write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
    lseek(fd, 0, SEEK_SET);
    const HFILE file = fd;
    const Kind kind = KindOf(size ? data[size - 1] : 0);
    const int32_t offset = kOffsets[size > 1 ? data[size - 2] % 8 : 0];

    ResetModule();
    pimSetWaitingCallback(GoOn);

    ImageHeader h{};
    Say("pimReadHeader", pimReadHeader(file, &h, 1));
    DropPalette(h.palette);
    h = {};
    // The TIFF as if it lay inside a larger file from byte 0, its strips without byte
    // counts running to the end of the input.
    if (Say("pimReadHeaderExt", pimReadHeaderExt(file, &h, 0, 0)) && h.width > 0 && h.height >= 0 && h.height <= kMaxRows &&
        h.rowBytes > 0 &&
        static_cast<int64_t>(h.rowBytes) * h.height + kBitsOffset <= kMaxStoreBytes) {
        Store store(static_cast<int64_t>(h.rowBytes) * h.height + kBitsOffset, kind);
        if (store.ok())
            Say("pimReadDIBImgExt",
                pimReadDIBImgExt(file, &store.obj, kBitsOffset, 0, static_cast<uint32_t>(size)));
    }
    DropPalette(h.palette);
    if (HPALETTE p = reinterpret_cast<HPALETTE>(pimReadPalette(file))) DeleteObject(p);

    const int32_t pages = Say("pimGetImgCount", pimGetImgCount(file));
    for (int32_t page = 0; page < std::min(pages, kMaxPages); ++page) {
        h = {};
        const int32_t r = Say("pimReadHeaderM", pimReadHeaderM(file, &h, 1, page));
        DropPalette(h.palette);
        if (r == 0) continue;
        // The first page and the last one looked at are read in full.
        if (page == 0 || page == std::min(pages, kMaxPages) - 1) {
            pimSetWaitingCallback(GoOn);
            ReadPixels(file, h, r, kind, offset);
        }
    }
    close(fd);
    return 0;
}
