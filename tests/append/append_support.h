// Pages for the append and alpha suites (and their interop twins): a host's picture of
// each kind as a bottom-up DIB with its header and palette, appended with pimSaveHeaderM
// and an image call, and read back through the module's page calls.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frame/startup.h"
#include "savehdr/savehdr_support.h"

namespace appendtest {

using pimtest::Bytes;
using pimtest::ScratchFile;
using savetest::Palette;

enum class Kind { Bilevel, Grey, Palette4, Palette8, Rgb };

// Settings-file option and the picture it is saved with.
struct PageSpec {
    Kind kind;
    int option;  // CompressType
    int32_t width, height;
};

constexpr int kJpegOption = 5;
// The largest sample difference a JPEG page may show against its picture (smooth
// content at the default quality; colour through 2 x 2 chroma subsampling), 0 for the
// lossless options.
inline int Tolerance(const PageSpec& s) { return s.option == kJpegOption ? 4 : 0; }

inline const char* KindName(Kind k) {
    switch (k) {
    case Kind::Bilevel: return "bilevel";
    case Kind::Grey: return "grey";
    case Kind::Palette4: return "palette4";
    case Kind::Palette8: return "palette8";
    case Kind::Rgb: return "rgb";
    }
    return "?";
}

inline int BitsOf(Kind k) {
    switch (k) {
    case Kind::Bilevel: return 1;
    case Kind::Palette4: return 4;
    case Kind::Grey:
    case Kind::Palette8: return 8;
    default: return 24;
    }
}

inline int64_t StrideOf(int bits, int32_t width) { return (static_cast<int64_t>(bits) * width + 31) / 32 * 4; }

// A picture a host would save: header, palette (bilevel black then white, palettes of
// distinct colours) and bottom-up DIB bits whose content depends on `seed`, with zero
// pad bytes (the reader gives zero pads back).
struct Picture {
    PageSpec spec;
    int bits = 0;
    int64_t stride = 0;
    std::vector<PALETTEENTRY> colours;
    Bytes dib;

    Picture(const PageSpec& s, uint32_t seed) : spec(s), bits(BitsOf(s.kind)), stride(StrideOf(bits, s.width)) {
        if (s.kind == Kind::Bilevel) colours = {{0, 0, 0, 0}, {255, 255, 255, 0}};
        if (s.kind == Kind::Palette4 || s.kind == Kind::Palette8) {
            colours.resize(s.kind == Kind::Palette4 ? 16 : 256);
            for (size_t i = 0; i < colours.size(); ++i)
                colours[i] = {static_cast<BYTE>(i * 7 + seed), static_cast<BYTE>(255 - i), static_cast<BYTE>(i * 3), 0};
        }
        dib.assign(static_cast<size_t>(stride * s.height), 0);
        const int64_t used = (static_cast<int64_t>(bits) * s.width + 7) / 8;
        for (int32_t y = 0; y < s.height; ++y)
            for (int64_t x = 0; x < used; ++x) {
                uint32_t v = static_cast<uint32_t>(x * 31 + y * 17 + seed * 101);
                // Bilevel: runs, so the fax coders have something to code.
                if (s.kind == Kind::Bilevel) v = ((x / 3 + y / 4 + seed) & 1) ? 0xF0 : 0x0F;
                // JPEG: smooth, so the lossy coding stays close.
                if (s.option == kJpegOption) v = static_cast<uint32_t>(x / 3 + y * 2 + seed * 9);
                dib[static_cast<size_t>(y * stride + x)] = static_cast<uint8_t>(v);
            }
        // The bits of a 1- or 4-bit row past its width are padding the reader leaves 0.
        if (bits < 8 && (s.width * bits) % 8)
            for (int32_t y = 0; y < s.height; ++y)
                dib[static_cast<size_t>(y * stride + used - 1)] &= static_cast<uint8_t>(0xFF << (8 - (s.width * bits) % 8));
    }

    int16_t imageType() const {
        switch (spec.kind) {
        case Kind::Bilevel: return PIM_IMAGE_BILEVEL;
        case Kind::Grey: return PIM_IMAGE_GREY8;
        case Kind::Palette4: return PIM_IMAGE_PALETTE4;
        case Kind::Palette8: return PIM_IMAGE_PALETTE8;
        default: return PIM_IMAGE_RGB24;
        }
    }
    // R, G, B of pixel (x, y), y = 0 the top row, as the picture shows it.
    void Rgb(int32_t x, int32_t y, uint8_t rgb[3]) const {
        const uint8_t* row = dib.data() + static_cast<size_t>((spec.height - 1 - y) * stride);
        uint32_t index = 0;
        switch (bits) {
        case 1: index = row[x / 8] >> (7 - x % 8) & 1; break;
        case 4: index = row[x / 2] >> (x % 2 ? 0 : 4) & 15; break;
        case 8: index = row[x]; break;
        default:
            rgb[0] = row[3 * x + 2], rgb[1] = row[3 * x + 1], rgb[2] = row[3 * x];
            return;
        }
        if (colours.empty()) {
            rgb[0] = rgb[1] = rgb[2] = static_cast<uint8_t>(index);
            return;
        }
        rgb[0] = colours[index].peRed, rgb[1] = colours[index].peGreen, rgb[2] = colours[index].peBlue;
    }
};

// A pixel store behind a pointer (kind 0) holding `bits`.
struct PointerStore {
    Bytes bytes;
    ImgObject obj{};
    explicit PointerStore(Bytes bits) : bytes(std::move(bits)) {
        if (bytes.empty()) bytes.push_back(0);
        obj.kind = PIM_KIND_POINTER;
        obj.handle = bytes.data();
        obj.size = static_cast<int32_t>(bytes.size());
    }
};

// A global-memory store (kind 1) of `bits`, for progress reports (above 786,432 bytes).
struct GlobalStore {
    HGLOBAL global = nullptr;
    ImgObject obj{};
    explicit GlobalStore(const Bytes& bits) {
        global = GlobalAlloc(GMEM_MOVEABLE, bits.size());
        std::memcpy(GlobalLock(global), bits.data(), bits.size());
        GlobalUnlock(global);
        obj.kind = PIM_KIND_GLOBAL;
        obj.handle = global;
        obj.size = static_cast<int32_t>(bits.size());
    }
    ~GlobalStore() { GlobalFree(global); }
    GlobalStore(const GlobalStore&) = delete;
    GlobalStore& operator=(const GlobalStore&) = delete;
};

// The module's state back to zero, a settings file of its own, the codec libraries bound.
class AppendTest : public savetest::SaveHeaderTest {
protected:
    void SetUp() override {
        SaveHeaderTest::SetUp();
        LoadCodecLibraries();
    }
    void TearDown() override {
        pimSetWaitingCallback(nullptr);
        SaveHeaderTest::TearDown();
    }

    // pimSaveHeaderM with the picture's option (put into the settings file unless the
    // test did so itself); 1 or 0.
    int32_t AppendHeader(HFILE file, const Picture& p, bool chooseOption = true) {
        if (chooseOption) Option(p.spec.option);
        Palette palette(p.colours);
        const ImageHeader h =
            savetest::Header(p.imageType(), p.spec.width, p.spec.height, static_cast<int16_t>(p.bits),
                             p.colours.empty() ? nullptr : palette.handle(), 150);
        return pimSaveHeaderM(file, &h, 0, 0);
    }
    // Header and image call; 1 when both succeeded.
    int32_t Append(HFILE file, const Picture& p, bool chooseOption = true) {
        if (!AppendHeader(file, p, chooseOption)) return 0;
        PointerStore store(p.dib);
        return pimSaveImg(file, &store.obj);
    }
};

// What the module reads of page `page`: its header and the DIB bits (empty on failure).
struct ReadBack {
    int32_t result = 0;
    ImageHeader header{};
    Bytes dib;
    std::vector<PALETTEENTRY> colours;
};

inline ReadBack ReadPage(HFILE file, int32_t page) {
    ReadBack r;
    r.result = pimReadHeaderM(file, &r.header, 1, page);
    if (r.result == 0) return r;
    if (r.header.palette) {
        const UINT n = GetPaletteEntries(r.header.palette, 0, 0, nullptr);
        r.colours.resize(n);
        if (n) GetPaletteEntries(r.header.palette, 0, n, r.colours.data());
        DeleteObject(r.header.palette);
        r.header.palette = nullptr;
    }
    PointerStore store(Bytes(static_cast<size_t>(StrideOf(r.header.bitCount, r.header.width) * r.header.height), 0xEE));
    if (!pimReadImg(file, &store.obj)) {
        r.result = 0;
        return r;
    }
    r.dib = store.bytes;
    return r;
}

// Largest difference between the picture and what was read, sample by sample through
// both palettes; -1 when the sizes differ.
inline int PictureDifference(const Picture& p, const ReadBack& r) {
    if (r.header.width != p.spec.width || r.header.height != p.spec.height) return -1;
    Picture got = p;
    got.bits = r.header.bitCount;
    got.stride = StrideOf(got.bits, p.spec.width);
    got.dib = r.dib;
    if (got.bits != 24) got.colours = r.colours;
    // A bilevel page comes back with the palette the reader gives for its polarity.
    if (got.bits < 24 && got.colours.empty() && got.bits == 1) got.colours = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    if (got.dib.size() != static_cast<size_t>(got.stride * p.spec.height)) return -1;
    int worst = 0;
    for (int32_t y = 0; y < p.spec.height; ++y)
        for (int32_t x = 0; x < p.spec.width; ++x) {
            uint8_t a[3], b[3];
            p.Rgb(x, y, a);
            got.Rgb(x, y, b);
            for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int{a[c]} - int{b[c]}));
        }
    return worst;
}

// Whether a page read back (its PictureDifference `difference`) shows the picture: the
// same size, and no sample further off than the page's coding allows.
inline ::testing::AssertionResult Shows(const PageSpec& s, int difference) {
    if (difference < 0) return ::testing::AssertionFailure() << "a page of another size, or none";
    if (difference > Tolerance(s))
        return ::testing::AssertionFailure() << "samples off by up to " << difference << ", more than "
                                             << Tolerance(s) << " (" << KindName(s.kind) << ", option " << s.option
                                             << ")";
    return ::testing::AssertionSuccess();
}

// The mixed pages of a document: fax pages, grey and palette scans, colour photographs.
inline PageSpec MixedPage(int i) {
    static const PageSpec kKinds[] = {
        {Kind::Bilevel, 4, 173, 41},   // G4
        {Kind::Grey, 0, 37, 23},
        {Kind::Palette8, 0, 29, 17},
        {Kind::Rgb, 0, 31, 13},
        {Kind::Bilevel, 1, 61, 9},     // PackBits
        {Kind::Palette4, 0, 27, 11},
        {Kind::Bilevel, 3, 100, 7},    // G3
        {Kind::Rgb, 0, 3, 2},
        {Kind::Grey, 5, 45, 19},       // JPEG
        {Kind::Rgb, 5, 51, 17},        // JPEG, YCbCr
    };
    return kKinds[i % (sizeof kKinds / sizeof kKinds[0])];
}

}  // namespace appendtest
