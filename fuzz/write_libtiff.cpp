// The save path as write_file drives it (see write_common.h for the input layout), the
// result read by libtiff instead of the module: every file the module writes must open
// without an error, hold the pages it should, and decode; where the coding is lossless
// (none, PackBits, LZW, G3, G4) libtiff must see the colours that went in. Slower than
// write_file (libtiff decodes to RGBA), so it runs beside it rather than instead of it.
#include <tiffio.h>

#include "write_common.h"

using namespace fuzzwrite;

namespace {

const char* const kTarget = "write_libtiff";
Bytes gFirstPage;
bool gLibtiffError = false;

void OnError(const char*, const char*, va_list) { gLibtiffError = true; }

void Check(const Plan& p, const Saved& s, bool compare) {
    MemFile f;
    f.put(s.file);
    lseek(f.fd, 0, SEEK_SET);
    gLibtiffError = false;
    TIFF* tif = TIFFFdOpen(dup(f.fd), "written.tif", "r");
    if (!tif) Fail(kTarget, "libtiff does not open the file");
    if (TIFFNumberOfDirectories(tif) != static_cast<tdir_t>(s.pagesBefore + 1)) Fail(kTarget, "libtiff counts other pages");
    for (int page = 0; page <= s.pagesBefore; ++page) {
        if (!TIFFSetDirectory(tif, static_cast<tdir_t>(page))) Fail(kTarget, "libtiff does not reach a page");
        uint32_t w = 0, h = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
        std::vector<uint32_t> px(static_cast<size_t>(w) * h);
        if (!TIFFReadRGBAImageOriented(tif, w, h, px.data(), ORIENTATION_TOPLEFT, 1) || gLibtiffError)
            Fail(kTarget, "libtiff does not decode a page");
        if (page < s.pagesBefore) {
            const Plan first = FirstPagePlan();
            const Bytes dib = DibOf(first, 8, 0);
            for (uint32_t y = 0; y < 3; ++y)
                for (uint32_t x = 0; x < 5; ++x)
                    if (TIFFGetR(px[y * 5 + x]) != dib[(2 - y) * 8 + x]) Fail(kTarget, "the first page's pixels changed");
            continue;
        }
        if (!compare) continue;
        if (w != static_cast<uint32_t>(p.width) || h != static_cast<uint32_t>(p.height)) Fail(kTarget, "libtiff sees another size");
        const Expect want(p, s);
        for (int32_t y = 0; y < p.height; ++y)
            for (int32_t x = 0; x < p.width; ++x) {
                if (want.paletteImage()) {
                    const uint8_t* r = want.row(y);
                    const unsigned v = p.bitCount == 4 ? (r[x / 2] >> (x % 2 ? 0 : 4)) & 15 : r[x];
                    if (v >= p.palette.size()) continue;
                }
                uint8_t e[3];
                want.colour(x, y, e);
                const uint32_t g = px[static_cast<size_t>(y) * w + x];
                if (TIFFGetR(g) != e[0] || TIFFGetG(g) != e[1] || TIFFGetB(g) != e[2]) {
                    std::fprintf(stderr, "pixel %d,%d: wrote %d %d %d, libtiff %u %u %u\n", x, y, e[0], e[1], e[2],
                                 TIFFGetR(g), TIFFGetG(g), TIFFGetB(g));
                    Fail(kTarget, "libtiff sees another pixel");
                }
            }
    }
    TIFFClose(tif);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (LoadCodecLibraries() != 1) Fail(kTarget, "the codec libraries could not be bound");
    PimSetMessageBoxSink(QuietBox, nullptr);
    TIFFSetErrorHandler(OnError);
    TIFFSetWarningHandler(nullptr);
    gFirstPage = FirstPage(kTarget);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Plan p = PlanOf(data, size);
    const Saved s = Save(kTarget, p, gFirstPage);
    if (s.header != 1 || s.image != 1) return 0;
    const bool lossless = s.option >= 0 && s.option <= 4;
    const bool comparable = !p.alpha() && lossless && p.height > 0 &&
                            (p.bitCount == 1 || p.bitCount == 4 || p.bitCount == 8 || p.bitCount == 24);
    Check(p, s, comparable);
    return 0;
}
