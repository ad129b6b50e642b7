// Files the module writes, held against libtiff and Pillow: every bit count with every
// option the save header takes for it, written through the exported save calls from a
// global-memory store, must
//   (a) be read by libtiff without a warning or an error, showing the DIB's picture
//       through its palette (TIFFReadRGBAImage; 16-, 32- and 48-bit samples and very
//       tall bilevel images by their decoded strip or scanlines);
//   (b) be opened by Pillow with the same pixels (skipped when python3 with PIL is not
//       installed);
//   (c) come back through the module's own read calls as the same DIB (not LZW files,
//       which the module writes but does not read).
// YCbCr files are compared within the difference between the module's colour
// conversion and libtiff's and Pillow's (kYCbCrTolerance).
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "frame/startup.h"
#include "pimtif32.h"
#include "support/message_boxes.h"

namespace {

// ---- The cases ------------------------------------------------------------------------------

enum class Kind { BlackWhite, WhiteBlack, Palette, Grey, Colour };

struct Case {
    // Also the file name, the key of WriteCase's cache and the gtest parameter name, so it must be
    // unique and made of letters, digits and underscores.
    const char* name;
    int bits;          // DIB bits per pixel
    // Selects the colour table in MakeDib and, at 8 bits, tells a palette image from a grey one in
    // ImageType.
    Kind kind;
    // One of the words OptionValue knows. The tests also compare it with "lzw" and "ycbcr"
    // directly.
    const char* option;
    int32_t width, height;
};

// gtest finds this by argument-dependent lookup; without it a failing case would be printed as the
// raw bytes of the struct.
void PrintTo(const Case& k, std::ostream* os) { *os << k.name; }

// The result goes into the INI file as CompressType. A word not listed falls through to 6, so a
// new option needs its own line here.
int OptionValue(const std::string& option) {
    if (option == "none") return 0;
    if (option == "packbits") return 1;
    if (option == "lzw") return 2;
    if (option == "g3") return 3;
    if (option == "g4") return 4;
    return 6;  // ycbcr
}

constexpr Kind BW = Kind::BlackWhite, WB = Kind::WhiteBlack, PAL = Kind::Palette, GREY = Kind::Grey,
               RGB = Kind::Colour;

// The sizes aim at edges: 213 pixels leave spare bits in the last byte, 301 pixels at 24 bits need
// a padding byte, and 70000 rows do not fit in 16 bits. TiffinfoHasNothingToComplainAbout looks
// some cases up by name, so renaming one means changing it there too.
const Case kCases[] = {
    {"bilevel_none_bw", 1, BW, "none", 213, 61},
    {"bilevel_none_wb", 1, WB, "none", 213, 61},
    {"bilevel_none_1x1", 1, BW, "none", 1, 1},
    {"bilevel_packbits_bw", 1, BW, "packbits", 213, 61},
    {"bilevel_packbits_wb", 1, WB, "packbits", 213, 61},
    {"bilevel_packbits_1x70000", 1, WB, "packbits", 1, 70000},
    {"bilevel_g3_bw", 1, BW, "g3", 213, 61},
    {"bilevel_g3_wb", 1, WB, "g3", 213, 61},
    {"bilevel_g3_1728x1", 1, BW, "g3", 1728, 1},
    {"bilevel_g4_bw", 1, BW, "g4", 213, 61},
    {"bilevel_g4_wb", 1, WB, "g4", 213, 61},
    {"bilevel_g4_1728x70000", 1, WB, "g4", 1728, 70000},
    {"palette4_none", 4, PAL, "none", 37, 11},
    {"palette4_none_width1", 4, PAL, "none", 1, 9},
    {"palette4_lzw", 4, PAL, "lzw", 37, 11},
    {"palette8_none", 8, PAL, "none", 45, 19},
    {"palette8_lzw", 8, PAL, "lzw", 45, 19},
    {"grey8_none", 8, GREY, "none", 45, 19},
    {"grey8_lzw", 8, GREY, "lzw", 45, 19},
    {"grey16_none", 16, GREY, "none", 33, 14},
    {"grey16_lzw", 16, GREY, "lzw", 33, 14},
    {"rgb24_none_odd", 24, RGB, "none", 301, 17},
    {"rgb24_none_width1", 24, RGB, "none", 1, 5},
    {"rgb24_none_11000", 24, RGB, "none", 11000, 3},
    {"rgb24_lzw_odd", 24, RGB, "lzw", 301, 17},
    {"rgb24_lzw_1728", 24, RGB, "lzw", 1728, 40},
    {"rgb24_lzw_11000", 24, RGB, "lzw", 11000, 3},
    {"rgb24_ycbcr_even", 24, RGB, "ycbcr", 300, 17},
    {"rgb24_ycbcr_odd", 24, RGB, "ycbcr", 301, 17},
    {"rgb24_ycbcr_11000", 24, RGB, "ycbcr", 11000, 2},
    {"rgba32_none", 32, RGB, "none", 41, 27},
    {"rgba32_lzw", 32, RGB, "lzw", 41, 27},
    {"rgb48_none", 48, RGB, "none", 33, 17},
    {"rgb48_lzw", 48, RGB, "lzw", 33, 17},
};

// The module converts with luma weights 0.299, 0.589 (sic), 0.114, truncating; libtiff
// and Pillow convert back with 0.299, 0.587, 0.114 and round. Measured: at most 2 per
// sample on the smooth pictures below.
constexpr int kYCbCrTolerance = 3;

// ---- The host's DIB ----------------------------------------------------------------------------

uint32_t Hash(uint32_t x, uint32_t y, uint32_t c) {
    // Unsigned overflow wraps and is part of the mixing. The result depends on the arguments
    // alone, so a case gives the same picture in every run.
    uint32_t h = x * 73856093u ^ y * 19349663u ^ (c + 1) * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    return h ^ (h >> 15);
}

// Rows are padded to whole 32-bit words: 213 pixels at 1 bit give 244 / 32 = 7 words, 28 bytes;
// 301 pixels at 24 bits give 226 words, 904 bytes for 903 bytes of pixels.
int64_t Stride(int bits, int64_t width) { return (bits * width + 31) / 32 * 4; }

// The accessors count y from the top of the picture while the rows are stored from the bottom, so
// code that goes through them can compare directly with top-down TIFF rows.
struct Dib {
    int32_t width = 0, height = 0;
    int bits = 0;
    int64_t stride = 0;
    std::vector<uint32_t> colours;  // 0xRRGGBB, for 1, 4 and 8 bits; none for grey
    std::vector<uint8_t> pixels;    // bottom-up

    // With 61 rows, y = 0 is the last stored row, number 60.
    const uint8_t* Row(int32_t y) const { return pixels.data() + size_t(height - 1 - y) * stride; }
    uint32_t Index(int32_t x, int32_t y) const {
        const uint8_t* row = Row(y);
        if (bits == 8) return row[x];
        const int64_t bit = int64_t(x) * bits;
        // The leftmost pixel sits in the highest bits. At 4 bits, x = 2 starts at bit 8 and is
        // shifted by 4, the high half of byte 1; x = 3 starts at bit 12 and is shifted by 0, the
        // low half.
        return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
    }
    // The colour shown at (x, y) of a 1-, 4-, 8- or 24-bit DIB, 0xRRGGBB.
    uint32_t Shown(int32_t x, int32_t y) const {
        // Without a table the index is a grey level, spread over the three channels: 0x80 becomes
        // 0x808080. With one, at() throws for an index beyond its end.
        if (bits <= 8) return colours.empty() ? Index(x, y) * 0x010101u : colours.at(Index(x, y));
        const uint8_t* p = Row(y) + 3 * size_t(x);
        return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
    // Sample c (file order: R, G, B, A or grey) of pixel (x, y) of a 16-, 32- or 48-bit DIB,
    // as the TIFF must hold it.
    uint32_t FileSample(int32_t x, int32_t y, int c) const {
        const uint8_t* row = Row(y);
        // 16-bit samples lie high byte first in the DIB, so bytes 0x12 0x34 mean 0x1234. Colours
        // are stored blue first, so c = 0 (red) reads offset 2 at 32 bits and offset 4 at 48. The
        // fourth byte of a 32-bit pixel is the complement of the file's alpha: 0 in the DIB must
        // be 255 in the TIFF.
        switch (bits) {
        case 16: return uint32_t(row[2 * x]) << 8 | row[2 * x + 1];
        case 32: return c == 3 ? 255 - row[4 * size_t(x) + 3] : row[4 * size_t(x) + 2 - c];
        case 48: {
            const uint8_t* s = row + 6 * size_t(x) + 2 * (2 - c);
            return uint32_t(s[0]) << 8 | s[1];
        }
        }
        return 0;
    }
};

// The picture follows from the case alone, so a test may build it again and compare it with a file
// that WriteCase made earlier.
Dib MakeDib(const Case& k) {
    Dib d;
    d.width = k.width;
    d.height = k.height;
    d.bits = k.bits;
    d.stride = Stride(k.bits, k.width);
    // The zeros matter twice: the 1- and 4-bit pixels are ORed in, and the row padding must be
    // known for the whole-buffer comparison in ModuleReadsTheDibBack.
    d.pixels.assign(size_t(d.stride * d.height), 0);
    // The two bilevel kinds differ only in the table: index 1 is white for BW and black for WB.
    // Grey and true colour get no table.
    if (k.kind == BW) d.colours = {0x000000, 0xFFFFFF};
    if (k.kind == WB) d.colours = {0xFFFFFF, 0x000000};
    if (k.kind == PAL)
        for (int i = 0; i < (1 << k.bits); ++i) d.colours.push_back(Hash(uint32_t(i), 7, 7) & 0xFFFFFF);
    const bool ycbcr = std::string(k.option) == "ycbcr";
    for (int32_t y = 0; y < d.height; ++y) {
        uint8_t* row = d.pixels.data() + size_t(d.height - 1 - y) * d.stride;
        for (int32_t x = 0; x < d.width; ++x) {
            const uint32_t ux = uint32_t(x), uy = uint32_t(y);
            if (k.bits == 1) {
                // Runs of many lengths with specks, as on a scanned page.
                const uint32_t v = ((ux / (3 + uy % 7)) + uy / 5) % 3 == 0 || Hash(ux, uy, 0) % 31 == 0;
                row[x / 8] |= uint8_t(v << (7 - x % 8));
            } else if (k.bits == 4) {
                // The left half is a regular pattern and the right half noise, so a coder meets
                // both repeating and irregular data in one row.
                const uint32_t v = x < d.width / 2 ? (ux + uy) % 16 : Hash(ux, uy, 1) % 16;
                row[x / 2] |= uint8_t(x % 2 ? v : v << 4);
            } else if (k.bits == 8) {
                row[x] = uint8_t(x < d.width / 2 ? (ux * 3 + uy) % 256 : Hash(ux, uy, 2) % 256);
            } else if (ycbcr) {
                // Smooth, pixel pairs alike: one chroma pair stands for two pixels.
                const uint32_t px = ux / 2;
                // Pixels 0 and 1 share px = 0, pixels 2 and 3 share px = 1. If the two differed,
                // their shared chroma could push the result beyond kYCbCrTolerance.
                uint8_t* p = row + 3 * size_t(x);
                p[0] = uint8_t((px * 3 + uy * 5) % 256);
                p[1] = uint8_t((px * 2 + 90) % 256);
                p[2] = uint8_t(255 - (px + uy * 9) % 256);
            } else {
                const int bytes = k.bits / 8;
                // The byte number enters the value, so exchanged channels or exchanged halves of a
                // 16-bit sample show up as wrong pixels.
                for (int b = 0; b < bytes; ++b)
                    row[size_t(x) * bytes + b] =
                        uint8_t(x < d.width / 2 ? (ux * 7 + uy * 13 + uint32_t(b) * 5) % 256 : Hash(ux, uy, uint32_t(b)));
            }
        }
    }
    return d;
}

// ---- Writing with the module --------------------------------------------------------------------

std::string TempFolder() {
    static std::string folder = [] {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal. The static makes every call return the same folder.
        char pattern[] = "/tmp/pim-interop-write-XXXXXX";
        const char* made = mkdtemp(pattern);
        return std::string(made ? made : "/tmp");
    }();
    return folder;
}

class CodecLibraries : public ::testing::Environment {
public:
    void SetUp() override { LoadCodecLibraries(); }
    void TearDown() override {
        const std::string command = "rm -rf '" + TempFolder() + "'";
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", TempFolder().c_str());
    }
};
// Registered during static initialisation, which puts it before the tests run. gtest takes
// ownership of the object, so it is not deleted here.
const auto* const kCodecs = ::testing::AddGlobalTestEnvironment(new CodecLibraries);

// Eight bits alone do not tell the type, so the kind decides. 32 bits has no case of its own and
// passes the bit count itself as the type.
int16_t ImageType(const Case& k) {
    switch (k.bits) {
    case 1: return PIM_IMAGE_BILEVEL;
    case 4: return PIM_IMAGE_PALETTE4;
    case 8: return k.kind == PAL ? PIM_IMAGE_PALETTE8 : PIM_IMAGE_GREY8;
    case 16: return PIM_IMAGE_BITS16;
    case 24: return PIM_IMAGE_RGB24;
    case 48: return PIM_IMAGE_RGB48;
    default: return int16_t(k.bits);
    }
}

struct Written {
    // When this is false, failure says which step stopped the write. The boxes are kept in either
    // case.
    bool ok = false;
    std::string path;
    std::string failure;
    std::vector<pimtest::RecordedBox> boxes;
};

// Writes the case once (pimSaveHeader + pimSaveDIBImg from a global-memory store holding
// a DIB header, the colour table and the bits) and remembers the file.
const Written& WriteCase(const Case& k, const Dib& d) {
    // Several tests share one file per case, so the write happens once for each name. References
    // into a std::map survive later insertions, which lets the fixture keep a pointer to the
    // entry.
    static std::map<std::string, Written> done;
    auto found = done.find(k.name);
    if (found != done.end()) return found->second;
    // The entry exists before anything is written, so a failed write is remembered too and
    // reported again to the next test instead of being retried.
    Written& w = done[k.name];
    w.path = TempFolder() + "/" + k.name + ".tif";
    const std::string ini = TempFolder() + "/ZOZEDO.INI";
    // All cases share this INI file, so the value is rewritten for each one, and before
    // pimSaveHeader, which takes the option.
    WritePrivateProfileStringA("TIFF", "CompressType", std::to_string(OptionValue(k.option)).c_str(), ini.c_str());
    pimSetZozedoIniPath(ini.c_str());

    HPALETTE palette = nullptr;
    if (!d.colours.empty()) {
        // LOGPALETTE already contains one entry, so the block has room for one more than is used.
        std::vector<uint8_t> block(sizeof(LOGPALETTE) + d.colours.size() * sizeof(PALETTEENTRY));
        auto* lp = reinterpret_cast<LOGPALETTE*>(block.data());
        lp->palVersion = 0x300;
        lp->palNumEntries = WORD(d.colours.size());
        // A PALETTEENTRY holds red first, while the colour table in the DIB below holds blue
        // first. Both are filled from the same 0xRRGGBB value.
        for (size_t i = 0; i < d.colours.size(); ++i)
            lp->palPalEntry[i] = {BYTE(d.colours[i] >> 16), BYTE(d.colours[i] >> 8), BYTE(d.colours[i]), 0};
        palette = CreatePalette(lp);
    }
    ImageHeader h = {};
    h.imageType = ImageType(k);
    h.width = d.width;
    h.height = d.height;
    h.bitCount = int16_t(d.bits);
    h.xResolution = 300;
    h.yResolution = 300;
    h.palette = palette;

    // The bits follow the 40-byte header and four bytes per colour: offset 48 for bilevel, 104 for
    // 16 colours, 1064 for 256, and 40 where there is no table.
    const int32_t bitsOffset = 40 + 4 * int32_t(d.colours.size());
    const size_t total = size_t(bitsOffset) + d.pixels.size();
    HGLOBAL global = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, total);
    uint8_t* p = static_cast<uint8_t*>(GlobalLock(global));
    BITMAPINFOHEADER bi = {};
    bi.biSize = 40;
    bi.biWidth = d.width;
    // A positive height means the rows run from the bottom up, which is how Dib stores them.
    bi.biHeight = d.height;
    bi.biPlanes = 1;
    bi.biBitCount = WORD(d.bits);
    bi.biClrUsed = DWORD(d.colours.size());
    std::memcpy(p, &bi, 40);
    for (size_t i = 0; i < d.colours.size(); ++i) {
        const uint32_t c = d.colours[i];
        const uint8_t quad[4] = {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), 0};
        std::memcpy(p + 40 + 4 * i, quad, 4);
    }
    std::memcpy(p + bitsOffset, d.pixels.data(), d.pixels.size());
    // Unlocked before the handle goes to the module; p must not be used after this.
    GlobalUnlock(global);
    ImgObject obj = {};
    // The largest case, 1728 x 70000 at 1 bit, has 216 bytes per row and about 15 million in all,
    // well within 32 bits.
    obj.size = int32_t(total);
    obj.kind = PIM_KIND_GLOBAL;
    obj.handle = global;

    // Has to be in place before the save calls, so that a message box they raise is recorded; its
    // list is copied out before it goes out of scope.
    pimtest::MessageBoxRecorder boxes;
    HFILE file = _lcreat(w.path.c_str(), 0);
    if (file == HFILE_ERROR) {
        w.failure = "cannot create " + w.path;
    } else if (!pimSaveHeader(file, &h, 0, 0)) {
        w.failure = "pimSaveHeader refused it, pimGetError() " + std::to_string(pimGetError());
    } else if (!pimSaveDIBImg(file, &obj, bitsOffset)) {
        w.failure = "pimSaveDIBImg failed, pimGetError() " + std::to_string(pimGetError());
    } else {
        w.ok = true;
    }
    // Closed before any reader opens the file by its path.
    if (file != HFILE_ERROR) _lclose(file);
    w.boxes = boxes.boxes();
    GlobalFree(global);
    if (palette) DeleteObject(palette);
    return w;
}

class WriteInterop : public ::testing::TestWithParam<Case> {
protected:
    // Runs before each test of a case. The DIB is rebuilt every time, but WriteCase writes the
    // file only on its first call for that name.
    void SetUp() override {
        dib_ = MakeDib(GetParam());
        written_ = &WriteCase(GetParam(), dib_);
        // Being fatal, this keeps the test body from reading a file that was not written
        // completely.
        ASSERT_TRUE(written_->ok) << written_->failure;
        for (const auto& b : written_->boxes) ADD_FAILURE() << "message box: " << b.caption << ": " << b.text;
    }
    bool YCbCr() const { return std::string(GetParam().option) == "ycbcr"; }
    Dib dib_;
    const Written* written_ = nullptr;
};

// ---- (a) libtiff -----------------------------------------------------------------------------------

std::vector<std::string>& LibtiffMessages() {
    // Held in a function because libtiff's handlers receive no user pointer, so the list must be
    // reachable from a plain function.
    static std::vector<std::string> messages;
    return messages;
}

void OnLibtiffMessage(const char* module, const char* format, va_list args) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    LibtiffMessages().push_back(std::string(module ? module : "") + ": " + text);
}

// Lives for one test: it starts with an empty list and puts the previous handlers back on
// destruction, also when an ASSERT leaves the test early.
struct LibtiffHandlers {
    LibtiffHandlers() {
        LibtiffMessages().clear();
        warning = TIFFSetWarningHandler(OnLibtiffMessage);
        error = TIFFSetErrorHandler(OnLibtiffMessage);
    }
    ~LibtiffHandlers() {
        TIFFSetWarningHandler(warning);
        TIFFSetErrorHandler(error);
    }
    TIFFErrorHandler warning, error;
};

// Largest difference of the R, G, B (and A) bytes of two packed colours.
int Difference(uint32_t a, uint32_t b) {
    int d = 0;
    // Compares byte by byte, as ints so that the subtraction cannot wrap: 0xFF102030 against
    // 0xFF122030 gives 2.
    for (int c = 0; c < 4; ++c) d = std::max(d, std::abs(int((a >> 8 * c) & 255) - int((b >> 8 * c) & 255)));
    return d;
}

// Takes one of three routes: raw samples for 16, 32 and 48 bits, libtiff's RGBA raster for
// pictures up to 4 Mi pixels, and single scanlines for taller bilevel ones. libtiff's messages are
// checked after the pixels, so those from decoding are included.
TEST_P(WriteInterop, LibtiffReadsTheDibsPictureWithoutComplaint) {
    const Case& k = GetParam();
    LibtiffHandlers handlers;
    // "c": no strip chopping, so libtiff shows the strips as the file holds them.
    TIFF* t = TIFFOpen(written_->path.c_str(), "rc");
    ASSERT_NE(t, nullptr);
    // Closes the file on every way out, including the early return of a failed ASSERT.
    std::unique_ptr<TIFF, void (*)(TIFF*)> closer(t, TIFFClose);
    uint32_t width = 0, height = 0, rowsPerStrip = 0;
    uint16_t photometric = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    ASSERT_EQ(width, uint32_t(k.width));
    ASSERT_EQ(height, uint32_t(k.height));
    // The module must write the whole picture as one strip; the sample branch below reads strip 0
    // only and expects all rows in it.
    EXPECT_EQ(TIFFNumberOfStrips(t), 1u) << "RowsPerStrip " << rowsPerStrip;
    int wrong = 0, worst = 0;
    auto expect = [&](int32_t x, int32_t y, uint32_t got, uint32_t want, int tolerance) {
        const int d = Difference(got, want);
        worst = std::max(worst, d);
        // Reports at most five pixels, while worst keeps following the largest difference for the
        // recorded property.
        if (d > tolerance && wrong++ < 5)
            ADD_FAILURE() << "(" << x << ", " << y << "): libtiff " << std::hex << got << ", DIB " << want;
    };

    if (k.bits == 16 || k.bits == 32 || k.bits == 48) {
        // The samples as decoded: Intel order in the file, so native here.
        const tmsize_t size = TIFFStripSize(t);
        // TIFFStripSize is signed and may report failure, so a size that is not positive becomes
        // an empty buffer.
        std::vector<uint8_t> strip(size_t(size > 0 ? size : 0));
        // The RGBA interface delivers 8 bits per channel and would lose the low bytes of 16-bit
        // samples, so the decoded strip is compared exactly instead.
        ASSERT_EQ(TIFFReadEncodedStrip(t, 0, strip.data(), size), size);
        const int samples = k.bits == 16 ? 1 : k.bits == 32 ? 4 : 3;
        const int sampleBytes = k.bits == 32 ? 1 : 2;
        for (int32_t y = 0; y < k.height; ++y)
            for (int32_t x = 0; x < k.width; ++x)
                for (int c = 0; c < samples; ++c) {
                    // Decoded rows have no DIB padding. For 48 bits and width 33, pixel (1, 0),
                    // sample 2 is at (1 * 3 + 2) * 2 = 10.
                    const size_t at = ((size_t(y) * k.width + x) * samples + c) * sampleBytes;
                    const uint32_t got = sampleBytes == 1 ? strip[at] : (uint32_t(strip[at + 1]) << 8 | strip[at]);
                    const uint32_t want = dib_.FileSample(x, y, c);
                    if (got != want && wrong++ < 5)
                        ADD_FAILURE() << "(" << x << ", " << y << ") sample " << c << ": " << got << ", want " << want;
                }
    } else if (uint64_t(width) * height <= 4u << 20) {
        // The limit is 4,194,304 pixels: 1 x 70000 comes through here, while 1728 x 70000, about
        // 121 million, takes the scanline branch.
        std::vector<uint32_t> rgba(size_t(width) * height);
        // The top-left orientation puts the top row first, matching Shown; plain TIFFReadRGBAImage
        // starts at the bottom.
        ASSERT_TRUE(TIFFReadRGBAImageOriented(t, width, height, rgba.data(), ORIENTATION_TOPLEFT, 0));
        for (int32_t y = 0; y < k.height; ++y)
            for (int32_t x = 0; x < k.width; ++x) {
                const uint32_t p = rgba[size_t(y) * width + x];
                // libtiff's raster keeps red in the lowest byte, so the channels are repacked into
                // the 0xAARRGGBB form used for the wanted value.
                const uint32_t got = TIFFGetR(p) << 16 | TIFFGetG(p) << 8 | TIFFGetB(p) | TIFFGetA(p) << 24;
                expect(x, y, got, 0xFF000000u | dib_.Shown(x, y), YCbCr() ? kYCbCrTolerance : 0);
            }
        if (YCbCr()) RecordProperty("largest_difference", worst);
    } else {
        // Too tall for an RGBA raster: bilevel rows as libtiff decodes them.
        ASSERT_EQ(k.bits, 1);
        std::vector<uint8_t> row(size_t(TIFFScanlineSize(t)));
        // Rows are read in order, as compressed data requires, and the loop gives up after five
        // wrong pixels.
        for (int32_t y = 0; y < k.height && wrong < 5; ++y) {
            ASSERT_GE(TIFFReadScanline(t, row.data(), uint32_t(y), 0), 0) << "row " << y;
            for (int32_t x = 0; x < k.width; ++x) {
                const bool bit = (row[x / 8] >> (7 - x % 8)) & 1;
                // A set bit is black under WhiteIsZero and a clear bit is black under BlackIsZero;
                // in both cases the two sides of the comparison are equal.
                const uint32_t got = bit == (photometric == PHOTOMETRIC_MINISWHITE) ? 0x000000 : 0xFFFFFF;
                expect(x, y, got, dib_.Shown(x, y), 0);
            }
        }
    }
    for (const std::string& m : LibtiffMessages()) ADD_FAILURE() << "libtiff said " << m;
}

// tiffinfo, run once on a few files of different layouts, prints no warning.
TEST(WriteInteropTools, TiffinfoHasNothingToComplainAbout) {
    // The shell returns the status of its last command, so only command -v decides and the status
    // of the first tiffinfo call is ignored.
    if (std::system("tiffinfo >/dev/null 2>&1 </dev/null; command -v tiffinfo >/dev/null") != 0)
        GTEST_SKIP() << "tiffinfo is not installed";
    for (const char* name : {"bilevel_g4_wb", "palette8_lzw", "rgb24_ycbcr_odd", "rgba32_none", "rgb48_lzw",
                             "bilevel_g4_1728x70000"}) {
        const Case* k = nullptr;
        for (const Case& c : kCases)
            if (std::string(c.name) == name) k = &c;
        ASSERT_NE(k, nullptr);
        // Writes the file if no earlier test has, so this test also works alone or under a filter.
        const Written& w = WriteCase(*k, MakeDib(*k));
        ASSERT_TRUE(w.ok) << name << ": " << w.failure;
        const std::string out = TempFolder() + "/tiffinfo.txt";
        // With -D tiffinfo decodes the image data as well as the tags. Redirecting stderr puts the
        // warnings into the text searched below.
        const std::string command = "tiffinfo -D '" + w.path + "' >'" + out + "' 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << name;
        std::FILE* f = std::fopen(out.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        std::string text;
        char chunk[4096];
        size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, got);
        std::fclose(f);
        // A warning need not change the exit status, so the text is searched too.
        EXPECT_EQ(text.find("Warning"), std::string::npos) << name << ":\n" << text;
        EXPECT_EQ(text.find("Error"), std::string::npos) << name << ":\n" << text;
    }
}

// ---- (b) Pillow ----------------------------------------------------------------------------------------

// A python3 that has PIL, or empty.
const std::string& PythonWithPil() {
    // The probe runs once and its answer is kept. The second candidate helps when the python3
    // found first on the path has no PIL.
    static const std::string python = [] {
        for (const char* candidate : {"python3", "/usr/bin/python3"}) {
            const std::string probe = std::string(candidate) + " -c 'import PIL.Image' >/dev/null 2>&1";
            if (std::system(probe.c_str()) == 0) return std::string(candidate);
        }
        return std::string();
    }();
    return python;
}

struct PillowImage {
    std::string mode;
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> data;  // pil_pixels.py's form of the pixels
};

// The script gets the image path and a dump path, must print mode, width and height (such as RGB
// 301 17) and leave the pixels in the dump. If it fails or prints something else, error holds all
// it said, including stderr.
bool OpenWithPillow(const std::string& path, PillowImage& out, std::string& error) {
    const std::string dump = path + ".pil";
    const std::string command = PythonWithPil() + " '" + PIM_WRITE_PIL_SCRIPT + "' '" + path + "' '" + dump + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return false;
    char line[512] = {};
    std::string said;
    while (std::fgets(line, sizeof line, pipe)) said += line;
    // Waits for the script to end, so the dump is complete before it is opened.
    const int status = pclose(pipe);
    char mode[32] = {};
    // %31s leaves room for the terminating zero in mode.
    if (status != 0 || std::sscanf(said.c_str(), "%31s %u %u", mode, &out.width, &out.height) != 3) {
        error = said;
        return false;
    }
    out.mode = mode;
    std::FILE* f = std::fopen(dump.c_str(), "rb");
    if (!f) return false;
    char chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.data.insert(out.data.end(), chunk, chunk + got);
    std::fclose(f);
    std::remove(dump.c_str());
    return true;
}

// The mode Pillow reports chooses the layout of the dump: packed bits, 16-bit grey or RGBA. Each
// branch checks the size of the data before indexing into it.
TEST_P(WriteInterop, PillowShowsTheSamePixels) {
    if (PythonWithPil().empty()) GTEST_SKIP() << "python3 with PIL is not installed";
    const Case& k = GetParam();
    PillowImage img;
    std::string error;
    ASSERT_TRUE(OpenWithPillow(written_->path, img, error)) << error;
    ASSERT_EQ(img.width, uint32_t(k.width));
    ASSERT_EQ(img.height, uint32_t(k.height));
    const size_t pixels = size_t(k.width) * k.height;
    int wrong = 0, worst = 0;
    if (img.mode == "1") {
        // Packed rows as Pillow holds them, 1 = white.
        const size_t rowBytes = (size_t(k.width) + 7) / 8;
        ASSERT_EQ(img.data.size(), rowBytes * k.height);
        for (int32_t y = 0; y < k.height && wrong < 5; ++y)
            for (int32_t x = 0; x < k.width; ++x) {
                const bool white = (img.data[y * rowBytes + x / 8] >> (7 - x % 8)) & 1;
                if ((white ? 0xFFFFFFu : 0u) != dib_.Shown(x, y) && wrong++ < 5)
                    ADD_FAILURE() << "(" << x << ", " << y << "): Pillow shows " << (white ? "white" : "black");
            }
    } else if (img.mode.rfind("I;16", 0) == 0) {
        // The rfind above is a prefix test, so every mode name beginning with I;16 arrives here.
        // Samples are assembled low byte first.
        ASSERT_EQ(k.bits, 16);
        ASSERT_EQ(img.data.size(), 2 * pixels);
        for (size_t i = 0; i < pixels; ++i) {
            // Pixel 40 of a picture 33 wide is x = 7, y = 1.
            const int32_t x = int32_t(i % k.width), y = int32_t(i / k.width);
            const uint32_t got = uint32_t(img.data[2 * i + 1]) << 8 | img.data[2 * i];
            if (got != dib_.FileSample(x, y, 0) && wrong++ < 5)
                ADD_FAILURE() << "(" << x << ", " << y << "): Pillow " << got << ", want " << dib_.FileSample(x, y, 0);
        }
    } else {
        // Anything else, converted to RGBA by Pillow.
        ASSERT_EQ(img.data.size(), 4 * pixels) << img.mode;
        for (size_t i = 0; i < pixels; ++i) {
            const int32_t x = int32_t(i % k.width), y = int32_t(i / k.width);
            const uint8_t* p = img.data.data() + 4 * i;
            const uint32_t got = uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
            uint32_t want;
            if (k.bits == 32) {
                // Alpha is compared as well here; in the other cases it must be fully opaque.
                want = dib_.FileSample(x, y, 3) << 24 | dib_.FileSample(x, y, 0) << 16 | dib_.FileSample(x, y, 1) << 8 |
                       dib_.FileSample(x, y, 2);
            } else if (k.bits == 48) {
                // Pillow keeps the high byte of each 16-bit sample.
                want = 0xFF000000u | (dib_.FileSample(x, y, 0) >> 8) << 16 | (dib_.FileSample(x, y, 1) >> 8) << 8 |
                       dib_.FileSample(x, y, 2) >> 8;
            } else {
                want = 0xFF000000u | dib_.Shown(x, y);
            }
            const int d = Difference(got, want);
            worst = std::max(worst, d);
            if (d > (YCbCr() ? kYCbCrTolerance : 0) && wrong++ < 5)
                ADD_FAILURE() << "(" << x << ", " << y << ") mode " << img.mode << ": Pillow " << std::hex << got
                              << ", want " << want;
        }
        if (YCbCr()) RecordProperty("largest_difference", worst);
    }
}

// ---- (c) the module's own read -------------------------------------------------------------------------

TEST_P(WriteInterop, ModuleReadsTheDibBack) {
    const Case& k = GetParam();
    // This is the one option that is left out; the other two tests still cover the LZW files.
    if (std::string(k.option) == "lzw") GTEST_SKIP() << "the module writes LZW but does not read it";
    HFILE file = _lopen(written_->path.c_str(), OF_READ);
    ASSERT_NE(file, HFILE_ERROR);
    ImageHeader h = {};
    const int32_t header = pimReadHeader(file, &h, 1);
    ASSERT_NE(header, 0) << "pimGetError() " << pimGetError();
    std::vector<PALETTEENTRY> palette;
    if (h.palette) {
        // Called without a buffer, GetPaletteEntries returns the number of entries; the second
        // call fills them in. The palette is deleted once its colours are copied.
        palette.resize(GetPaletteEntries(h.palette, 0, 0, nullptr));
        GetPaletteEntries(h.palette, 0, UINT(palette.size()), palette.data());
        DeleteObject(h.palette);
    }
    EXPECT_EQ(h.width, k.width);
    EXPECT_EQ(h.height, k.height);
    // The value WriteCase put into the header before saving.
    EXPECT_EQ(h.xResolution, 300);
    const int bits = k.bits == 32 ? 32 : h.bitCount;  // a store with room for 32-bit pixels keeps them
    EXPECT_EQ(bits, k.bits);
    Dib back;
    back.width = h.width;
    back.height = h.height;
    back.bits = bits;
    back.stride = Stride(bits, h.width);
    for (const PALETTEENTRY& e : palette) back.colours.push_back(uint32_t(e.peRed) << 16 | uint32_t(e.peGreen) << 8 | e.peBlue);
    // Leaves room for a full colour table of 4 bytes times 2 to the power of bits: offsets 48, 104
    // and 1064 for 1, 4 and 8 bits. An 8-bit grey image gets this room too, although WriteCase
    // stored it without a table.
    const int32_t bitsOffset = 40 + (bits <= 8 ? 4 << bits : 0);
    const size_t bytes = size_t(back.stride * back.height);
    // Zeroed, so row padding the module does not touch equals the zeros MakeDib left there.
    HGLOBAL global = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bitsOffset + bytes);
    ImgObject obj = {};
    obj.size = int32_t(bitsOffset + bytes);
    obj.kind = PIM_KIND_GLOBAL;
    obj.handle = global;
    // The result is checked only after the file is closed and the memory freed, because a failing
    // ASSERT returns at once.
    const int32_t read = pimReadDIBImg(file, &obj, bitsOffset);
    _lclose(file);
    const uint8_t* p = static_cast<uint8_t*>(GlobalLock(global));
    back.pixels.assign(p + bitsOffset, p + bitsOffset + bytes);
    GlobalUnlock(global);
    GlobalFree(global);
    ASSERT_EQ(read, 1) << "pimGetError() " << pimGetError();

    if (k.bits <= 8 || YCbCr()) {
        // Through the palettes (a WhiteIsZero file comes back with black first).
        int wrong = 0;
        // Compares colours and not indices: a picture saved with white first may return with black
        // first, its bits inverted, and still show the same.
        for (int32_t y = 0; y < k.height && wrong < 5; ++y)
            for (int32_t x = 0; x < k.width; ++x) {
                const uint32_t want = dib_.Shown(x, y);
                if (Difference(back.Shown(x, y), want) > (YCbCr() ? kYCbCrTolerance : 0) && wrong++ < 5)
                    ADD_FAILURE() << "(" << x << ", " << y << "): " << std::hex << back.Shown(x, y) << ", want " << want;
            }
        // With the same palette the indices are the same too (the bits behind the last
        // pixel of a row are nobody's: a CCITT round trip may set them).
        if (dib_.colours == back.colours && !YCbCr()) {
            // Shares the count with the loop above, so the two together report no more than five
            // pixels.
            for (int32_t y = 0; y < k.height && wrong < 5; ++y)
                for (int32_t x = 0; x < k.width; ++x)
                    if (back.Index(x, y) != dib_.Index(x, y) && wrong++ < 5)
                        ADD_FAILURE() << "(" << x << ", " << y << "): index " << back.Index(x, y) << ", want "
                                      << dib_.Index(x, y);
        }
    } else {
        // Compares the buffers whole, padding included: a 24-bit row of 301 pixels has one byte of
        // it. The 16-, 24-, 32- and 48-bit cases come here, apart from YCbCr, which does not
        // return exact values.
        EXPECT_TRUE(back.pixels == dib_.pixels) << "the DIB read back differs";
    }
}

// Runs every TEST_P above once per case and uses the case name as suffix, so a single case can be
// picked with a gtest filter such as *grey8_none.
INSTANTIATE_TEST_SUITE_P(Options, WriteInterop, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
