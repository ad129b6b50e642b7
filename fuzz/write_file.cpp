// The save path against arbitrary headers, options, settings files and DIBs (see
// write_common.h for the input layout), every save form into a fresh file, every kind of
// source store. A save the module accepts must read back through the module as the
// picture that went in, wherever the coding is lossless and readable (none, PackBits,
// G3, G4; LZW and JPEG are not read back here, YCbCr is lossy): the same size, the same
// colours, the alpha plane too. An appended page keeps the page before it.
#include "write_common.h"

using namespace fuzzwrite;

namespace {

const char* const kTarget = "write_file";
Bytes gFirstPage;

// The colour at x of image row y of what the module read back into `dib` (bottom-up,
// `stride` a row), through the palette it handed out.
void BackColour(const uint8_t* dib, int64_t stride, int32_t height, int16_t bits, bool grey,
                const std::vector<PALETTEENTRY>& pal, int32_t x, int32_t y, uint8_t rgb[3]) {
    const uint8_t* r = dib + (height - 1 - y) * stride;
    unsigned v;
    switch (bits) {
    case 1: v = (r[x / 8] >> (7 - x % 8)) & 1; break;
    case 4: v = (r[x / 2] >> (x % 2 ? 0 : 4)) & 15; break;
    case 8: v = r[x]; break;
    default: rgb[0] = r[3 * x + 2], rgb[1] = r[3 * x + 1], rgb[2] = r[3 * x]; return;
    }
    if (grey) {  // the module's grey palettes are its own (16 x i for 4 bits): the index counts
        rgb[0] = rgb[1] = rgb[2] = static_cast<uint8_t>(bits == 4 ? v * 17 : v);
        return;
    }
    if (v < pal.size()) {
        rgb[0] = pal[v].peRed, rgb[1] = pal[v].peGreen, rgb[2] = pal[v].peBlue;
    } else {
        rgb[0] = rgb[1] = rgb[2] = static_cast<uint8_t>(v);
    }
    if (bits == 1) {  // black or white: the brighter of the two entries is white
        const int me = rgb[0] + rgb[1] + rgb[2];
        uint8_t other[3];
        const unsigned o = v ^ 1;
        if (o < pal.size()) other[0] = pal[o].peRed, other[1] = pal[o].peGreen, other[2] = pal[o].peBlue;
        else other[0] = other[1] = other[2] = static_cast<uint8_t>(o);
        const uint8_t w = me > other[0] + other[1] + other[2] ? 255 : 0;
        rgb[0] = rgb[1] = rgb[2] = w;
    }
}

std::vector<PALETTEENTRY> EntriesOf(HPALETTE palette) {
    std::vector<PALETTEENTRY> e;
    if (!palette) return e;
    const UINT n = GetPaletteEntries(palette, 0, 0, nullptr);
    e.resize(n);
    if (n) GetPaletteEntries(palette, 0, n, e.data());
    DeleteObject(palette);
    return e;
}

// Reads page `page` of `file` back into a global block; checks its size and colours
// against the plan's picture when `compare`.
void ReadBack(const Plan& p, const Saved& s, bool compare) {
    if (const char* dump = std::getenv("PIM_FUZZ_DUMP")) {  // the file written, for looking at one input
        if (FILE* out = std::fopen(dump, "wb")) {
            std::fwrite(s.file.data(), 1, s.file.size(), out);
            std::fclose(out);
        }
    }
    MemFile f;
    f.put(s.file);
    lseek(f.fd, 0, SEEK_SET);
    ResetModule();
    const int32_t pages = pimGetImgCount(f.hfile());
    if (pages != s.pagesBefore + 1) Fail(kTarget, "the saved page is not in the chain");
    if (s.pagesBefore) {  // the page that was there reads as before
        ImageHeader h0{};
        if (pimReadHeaderM(f.hfile(), &h0, 0, 0) != 1 || h0.width != 5 || h0.height != 3 || h0.bitCount != 8)
            Fail(kTarget, "the first page's header changed");
        Bytes got(8 * 3, 0xEE);
        ImgObject o{};
        o.kind = PIM_KIND_POINTER;
        o.size = static_cast<int32_t>(got.size());
        o.handle = got.data();
        const Plan first = FirstPagePlan();
        const Bytes want = DibOf(first, 8, 0);
        if (pimReadImg(f.hfile(), &o) != 1) Fail(kTarget, "the first page no longer reads");
        for (int y = 0; y < 3; ++y)
            if (std::memcmp(got.data() + 8 * y, want.data() + 8 * y, 5) != 0) Fail(kTarget, "the first page's pixels changed");
    }
    ImageHeader h{};
    const int32_t hr = pimReadHeaderM(f.hfile(), &h, 1, s.pagesBefore);
    const std::vector<PALETTEENTRY> pal = EntriesOf(h.palette);
    // LZW pages are written but not read by this module (libtiff reads them: write_libtiff).
    if (!p.alpha() && s.option == 2) return;
    if (hr == 0) Fail(kTarget, "the saved page's header does not read");
    if (!compare) return;
    const int16_t wantBits = p.alpha() ? 24 : p.bitCount;
    if (h.width != p.width || h.height != p.height || h.bitCount != wantBits) Fail(kTarget, "the header read back differs");
    const int64_t stride = (int64_t(h.bitCount) * h.width + 31) / 32 * 4;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<SIZE_T>(stride * h.height));
    ImgObject o{};
    o.kind = PIM_KIND_GLOBAL;
    o.size = static_cast<int32_t>(stride * h.height);
    o.handle = block;
    const int64_t alphaStride = (int64_t(h.width) + 3) / 4 * 4;
    Bytes alpha(static_cast<size_t>(alphaStride * h.height), 0xEE);
    ImgObject a{};
    a.kind = PIM_KIND_POINTER;
    a.size = static_cast<int32_t>(alpha.size());
    a.handle = alpha.data();
    const int32_t rr = p.alpha() ? pimReadImageWithAlpha(f.hfile(), &o, 0, &a, 0) : pimReadImg(f.hfile(), &o);
    if (rr != 1) Fail(kTarget, "the saved page does not read back");
    const auto* dib = static_cast<const uint8_t*>(GlobalLock(block));
    const Expect want(p, s);
    for (int32_t y = 0; y < h.height; ++y)
        for (int32_t x = 0; x < h.width; ++x) {
            uint8_t e[3], g[3];
            want.colour(x, y, e);
            // A store with room for 32-bit pixels (a 24-bit one of width 1 or 3) gets them,
            // alpha included, and the plane is not written.
            const bool kept32 = p.alpha() && stride >= 4 * int64_t(h.width);
            if (kept32) {
                const uint8_t* px = dib + (h.height - 1 - y) * stride + 4 * x;
                g[0] = px[2], g[1] = px[1], g[2] = px[0];
            } else BackColour(dib, stride, h.height, h.bitCount, (p.bitCount == 4 || p.bitCount == 8) && !want.paletteImage(), pal, x, y, g);
            if (want.paletteImage()) {
                const uint8_t* r = want.row(y);
                const unsigned v = p.bitCount == 4 ? (r[x / 2] >> (x % 2 ? 0 : 4)) & 15 : r[x];
                if (v >= p.palette.size()) continue;  // an index the host gave no colour
            }
            if (std::memcmp(e, g, 3) != 0) {
                std::fprintf(stderr, "pixel %d,%d: wrote %d %d %d, read %d %d %d\n", x, y, e[0], e[1], e[2], g[0], g[1], g[2]);
                Fail(kTarget, "a pixel read back differs");
            }
            if (p.alpha()) {
                const uint8_t wa = p.form == Form::Alpha32
                                       ? want.row(y)[4 * x + 3]
                                       : s.alphaPlane[static_cast<size_t>((p.height - 1 - y) * alphaStride + x)];
                const uint8_t ga = kept32 ? dib[(h.height - 1 - y) * stride + 4 * x + 3]
                                          : alpha[static_cast<size_t>((h.height - 1 - y) * alphaStride + x)];
                if (ga != wa) std::fprintf(stderr, "alpha %d,%d: wrote %d, read %d\n", x, y, wa, ga);
                if (ga != wa)
                    Fail(kTarget, "an alpha sample read back differs");
            }
        }
    GlobalUnlock(block);
    GlobalFree(block);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (LoadCodecLibraries() != 1) Fail(kTarget, "the codec libraries could not be bound");
    PimSetMessageBoxSink(QuietBox, nullptr);
    gFirstPage = FirstPage(kTarget);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Plan p = PlanOf(data, size);
    const Saved s = Save(kTarget, p, gFirstPage);
    if (s.header != 1 || s.image != 1) return 0;
    const bool lossless = s.option == 0 || s.option == 1 || s.option == 3 || s.option == 4;
    const bool alphaForm = p.alpha();
    const bool comparable = (alphaForm ? p.height > 0 : (p.bitCount == 1 || p.bitCount == 4 || p.bitCount == 8 || p.bitCount == 24)) &&
                            (alphaForm || lossless);
    ReadBack(p, s, comparable);
    return 0;
}
