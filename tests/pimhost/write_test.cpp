// pimhost write, end to end: pictures built here (BMPs of every depth and both row
// orders, PGM and PPM of 8- and 16-bit samples) are written as TIFF with each option the
// module takes for them, then read back with pimhost read; the BMP that comes back must
// show the same picture. Options the module refuses, pictures pimhost refuses, the
// settings file and Ctrl-C are checked on the exit status, stderr and the files left.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "pimhost_support.h"

using namespace pimhosttest;

namespace {

// Both wrappers return pimhost's exit status and its stderr text. The tests below expect status 0
// for success, 1 for a file pimhost cannot use, 2 for wrong arguments, 3 for a refusal by the
// module and 130 for an interrupt.
RunResult Write(const std::string& arguments) { return RunPimhost("write", arguments); }
RunResult Read(const std::string& arguments) { return RunPimhost("read", arguments); }

// Appends the low bytes of v, lowest first: PutLe(b, 0x0102, 4) adds 02 01 00 00. Signed header
// fields are cast to uint32_t by the caller and so go out in two's complement.
void PutLe(Bytes& b, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// A fixed hash in wrapping 32-bit arithmetic, not a random source: the same (x, y, c) gives the
// same value on every run. The code that builds a file and the code that predicts its colours can
// therefore each call it and agree. c + 1 keeps the channel term from vanishing for channel 0.
uint32_t Noise(int x, int y, int c) {
    uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ uint32_t(c + 1) * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    return h ^ (h >> 15);
}

// ---- Pictures ------------------------------------------------------------------------------

// A picture as a viewer shows it: colour(x, y) is 0xAARRGGBB (alpha only for 32 bits).
struct Picture {
    // Find looks a picture up by this name, and the round trip also uses it as the stem of the
    // input file, so it must be unique and valid in a file name.
    std::string name;
    Bytes file;
    int width = 0, height = 0;
    // Only the store comparison reads this, to choose g4 for a 1-bit picture and lzw for the
    // others.
    int dibBits = 0;
    // Row 0 is the top row whatever the row order in the file. Pictures without alpha must leave
    // the top byte 0, because the comparison covers all four bytes and Shown gives 0 there for
    // them.
    std::function<uint32_t(int, int)> colour;
    // Largest difference allowed in each channel after a ycbcr round trip. With -1 even an exact
    // match counts as wrong (0 > -1), so a ycbcr row in kRoundTrips for a picture without a
    // tolerance fails at every pixel.
    int ycbcrTolerance = -1;  // -1: YCbCr is not an option for it
};

// An uncompressed BMP; index(x, y) is the palette index (bits <= 8) or the packed
// pixel value 0xAARRGGBB.
Bytes MakeBmp(int bits, int width, int height, bool topDown, const std::vector<uint32_t>& table,
          const std::function<uint32_t(int, int)>& pixel, int32_t pelsPerMetre = 2835) {
    // BMP rows are padded to a multiple of four bytes. 37 pixels of 4 bits are 148 bits: (148 +
    // 31) / 32 = 5 words, so 20 bytes. 50 pixels of 24 bits take 150 bytes and are stored as 152.
    const size_t stride = (size_t(bits) * width + 31) / 32 * 4;
    // 14 bytes of file header, 40 of info header and 4 for each colour come before the pixels: 118
    // for a 16-colour table, 54 without a table.
    const uint32_t offBits = 54 + 4 * uint32_t(table.size());
    Bytes b = {'B', 'M'};
    PutLe(b, offBits + uint32_t(stride * height), 4);
    PutLe(b, 0, 4);
    PutLe(b, offBits, 4);
    PutLe(b, 40, 4);
    PutLe(b, uint32_t(width), 4);
    // A negative height marks rows stored from the top down; 23 rows are then written as
    // 0xFFFFFFE9. The sign must agree with the row order the loop below uses, or the picture is
    // read upside down.
    PutLe(b, uint32_t(topDown ? -height : height), 4);
    PutLe(b, 1, 2);
    PutLe(b, uint32_t(bits), 2);
    PutLe(b, 0, 4);
    PutLe(b, uint32_t(stride * height), 4);
    PutLe(b, uint32_t(pelsPerMetre), 4);
    PutLe(b, uint32_t(pelsPerMetre), 4);
    // The number of colours used. For 24 and 32 bits the table is empty and this is 0.
    PutLe(b, uint32_t(table.size()), 4);
    PutLe(b, 0, 4);
    // Written low byte first, 0xRRGGBB comes out as B, G, R, and the mask keeps the reserved
    // fourth byte 0.
    for (uint32_t c : table) PutLe(b, c & 0xFFFFFF, 4);
    for (int s = 0; s < height; ++s) {
        // s counts rows as they are stored and y as they are seen. In a bottom-up file of 23 rows
        // the first one stored is y = 22.
        const int y = topDown ? s : height - 1 - s;
        Bytes row(stride, 0);
        for (int x = 0; x < width; ++x) {
            const uint32_t v = pixel(x, y);
            if (bits < 8) {
                // The leftmost pixel takes the highest bits of its byte. With 4 bits, x = 0 is
                // shifted by 4 and x = 1 by 0; with 1 bit, x = 10 lands in byte 1 shifted by 5.
                // The index must be below 1 << bits, since a larger one would spill into its
                // neighbour.
                row[size_t(x) * bits / 8] |= uint8_t(v << (8 - bits - (x * bits) % 8));
            } else {
                // The lowest byte goes first, so 0xAARRGGBB is stored as B, G, R and, for 32 bits,
                // A. An 8-bit pixel is just its index.
                for (int c = 0; c < bits / 8; ++c) row[size_t(x) * (bits / 8) + c] = uint8_t(v >> (8 * c));
            }
        }
        // Bits behind the last pixel of a 1-bit row: set, as careless writers leave them.
        if (bits == 1 && width % 8) row[width / 8] |= uint8_t(0xFF >> (width % 8));
        b.insert(b.end(), row.begin(), row.end());
    }
    return b;
}

// A binary PGM (channels 1) or PPM (3); sample(x, y, c) below maxval + 1.
Bytes Pnm(int channels, int maxval, int width, int height, const std::function<uint32_t(int, int, int)>& sample) {
    // The comment line after the magic number makes pimhost's reader skip a comment before it
    // finds the size. The single newline after maxval ends the header; the samples start right
    // behind it.
    const std::string head = std::string(channels == 1 ? "P5" : "P6") + "\n# pimhost test\n" + std::to_string(width) +
                             " " + std::to_string(height) + "\n" + std::to_string(maxval) + "\n";
    Bytes b(head.begin(), head.end());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) {
                const uint32_t v = sample(x, y, c);
                // Above a maxval of 255 a sample takes two bytes, high byte first, the opposite of
                // the BMP order: 0x1234 becomes 12 34.
                if (maxval > 255) b.push_back(uint8_t(v >> 8));
                b.push_back(uint8_t(v));
            }
    return b;
}

// Fills in what every picture has. The caller must still set file and colour, and the tolerance if
// ycbcr is to be tried.
Picture Named(const char* name, int width, int height, int dibBits) {
    Picture p;
    p.name = name;
    p.width = width;
    p.height = height;
    p.dibBits = dibBits;
    return p;
}

// Copies one byte into all three channels: 0x7F gives 0x7F7F7F. v must not exceed 255, or it
// carries into the next channel, which is why the 16-bit picture shifts its samples down first.
uint32_t Grey(uint32_t v) { return v * 0x010101u; }

std::vector<Picture> MakePictures() {
    std::vector<Picture> p;
    // Bars 3 to 7 pixels wide, their width changing with y % 5, plus scattered single pixels where
    // the noise is a multiple of 17. The 1-bit coders thus meet runs of many lengths and
    // neighbouring rows that differ. The result is 0 or 1, a palette index.
    auto bilevel = [](int x, int y) { return uint32_t(((x / (3 + y % 5)) + y / 4) % 3 == 0 || Noise(x, y, 0) % 17 == 0); };
    {
        Picture k = Named("bilevel_black_white", 61, 23, 1);
        k.file = MakeBmp(1, k.width, k.height, false, {0x000000, 0xFFFFFF}, bilevel);
        // The colour functions are kept in the pictures after MakePictures has returned, so they
        // capture by value; a reference to bilevel, t or v would dangle.
        k.colour = [=](int x, int y) { return bilevel(x, y) ? 0xFFFFFFu : 0u; };
        p.push_back(k);
    }
    {
        Picture k = Named("bilevel_white_black_top_down", 61, 23, 1);
        // Same indices as the picture above but with the table swapped, so index 1 is black here
        // and the picture is its negative. A writer that ignored the colour table would give the
        // wrong colours for one of the two.
        k.file = MakeBmp(1, k.width, k.height, true, {0xFFFFFF, 0x000000}, bilevel);
        k.colour = [=](int x, int y) { return bilevel(x, y) ? 0u : 0xFFFFFFu; };
        p.push_back(k);
    }
    // Arbitrary but fixed colours. Nothing orders them, so a palette that comes back shifted or
    // taken for a grey ramp shows as wrong colours.
    auto table = [](int n) {
        std::vector<uint32_t> t;
        for (int i = 0; i < n; ++i) t.push_back((Noise(i, 0, 9) & 0xFFFFFF));
        return t;
    };
    {
        Picture k = Named("palette4_odd_width", 37, 11, 4);
        const auto t = table(16);
        // The left 18 columns step regularly through all 16 indices and the rest is noise, so LZW
        // gets both repeating and irregular data in each row.
        auto index = [](int x, int y) { return uint32_t(x < 18 ? (x + y) % 16 : Noise(x, y, 1) % 16); };
        k.file = MakeBmp(4, k.width, k.height, false, t, index);
        k.colour = [=](int x, int y) { return t[index(x, y)]; };
        p.push_back(k);
    }
    {
        Picture k = Named("palette8_top_down", 45, 19, 8);
        const auto t = table(256);
        auto index = [](int x, int y) { return uint32_t(x < 20 ? (x * 3 + y) % 256 : Noise(x, y, 2) % 256); };
        k.file = MakeBmp(8, k.width, k.height, true, t, index);
        k.colour = [=](int x, int y) { return t[index(x, y)]; };
        p.push_back(k);
    }
    {
        // Pairs of equal pixels: YCbCr keeps one chroma pair for two pixels.
        Picture k = Named("bmp24", 50, 17, 24);
        // x / 2 gives both pixels of a pair the same colour, and the border at 24 is even, so no
        // pair straddles it. For x = 6, y = 2, px is 3 and the colour is R 60, G 30, B 6, or
        // 0x3C1E06.
        auto pixel = [](int x, int y) {
            const int px = x / 2;
            return x < 24 ? uint32_t((px * 20) % 256) << 16 | uint32_t((y * 15) % 256) << 8 | uint32_t((px * y) % 256)
                          : Noise(px, y, 3) & 0xFFFFFF;
        };
        k.file = MakeBmp(24, k.width, k.height, false, {}, pixel);
        k.colour = pixel;
        k.ycbcrTolerance = 3;
        p.push_back(k);
    }
    {
        Picture k = Named("bmp32_alpha", 29, 13, 32);
        // All 32 bits of the noise are used, so the top byte is a varying alpha that must survive
        // the round trip along with the colour.
        auto pixel = [](int x, int y) { return Noise(x, y, 4); };
        k.file = MakeBmp(32, k.width, k.height, false, {}, pixel);
        k.colour = pixel;
        p.push_back(k);
    }
    {
        Picture k = Named("pgm8", 33, 14, 8);
        auto v = [](int x, int y, int) { return x < 16 ? uint32_t(x * 16 + y) % 256 : Noise(x, y, 5) % 256; };
        k.file = Pnm(1, 255, k.width, k.height, v);
        k.colour = [=](int x, int y) { return Grey(v(x, y, 0)); };
        p.push_back(k);
    }
    {
        Picture k = Named("pgm16", 21, 9, 16);
        auto v = [](int x, int y, int) { return Noise(x, y, 6) % 65536; };
        k.file = Pnm(1, 65535, k.width, k.height, v);
        k.colour = [=](int x, int y) { return Grey(v(x, y, 0) >> 8); };  // pimhost read keeps the high byte
        p.push_back(k);
    }
    {
        Picture k = Named("ppm24_odd_width", 31, 12, 24);
        // The width is odd, so column 30 has no partner for a shared chroma pair. It gets one
        // fixed colour, R 200, G 120, B 40, while the columns before it come in equal pairs.
        auto v = [](int x, int y, int c) { return x < 30 ? (Noise(x / 2, y, c) % 256) : uint32_t(200 - 80 * c); };
        k.file = Pnm(3, 255, k.width, k.height, v);
        k.colour = [=](int x, int y) { return v(x, y, 0) << 16 | v(x, y, 1) << 8 | v(x, y, 2); };
        k.ycbcrTolerance = 3;
        p.push_back(k);
    }
    {
        Picture k = Named("ppm48", 19, 8, 48);
        auto v = [](int x, int y, int c) { return Noise(x, y, 7 + c) % 65536; };
        k.file = Pnm(3, 65535, k.width, k.height, v);
        // Only the high byte of each sample is expected back, as pimhost read reduces 48 bits to
        // 24. The low bytes are in the file but are not compared here.
        k.colour = [=](int x, int y) { return (v(x, y, 0) >> 8) << 16 | (v(x, y, 1) >> 8) << 8 | (v(x, y, 2) >> 8); };
        p.push_back(k);
    }
    return p;
}

const std::vector<Picture>& Pictures() {
    // Built on first use and not changed afterwards, so the references Find returns stay valid for
    // the whole run.
    static const std::vector<Picture> pictures = MakePictures();
    return pictures;
}

const Picture& Find(const std::string& name) {
    for (const Picture& p : Pictures())
        if (p.name == name) return p;
    // An unknown name ends the whole test program rather than failing one test, so the names in
    // the tables below must match those in MakePictures exactly.
    std::abort();
}

// The colour a viewer shows at (x, y) of a BMP that pimhost read wrote.
uint32_t Shown(const Bmp& bmp, int x, int y) {
    // Looks through the BMP's own colour table, so the test compares visible colours and not
    // indices: a palette in another order passes as long as each pixel shows the same colour.
    if (bmp.bits <= 8) return bmp.colours.at(bmp.At(x, y));
    // The bytes of a pixel are stored B, G, R, hence the rising shifts. For 24 bits the top byte
    // stays 0 to match colour().
    uint32_t v = bmp.At(x, y, 0) | bmp.At(x, y, 1) << 8 | bmp.At(x, y, 2) << 16;
    if (bmp.bits == 32) v |= bmp.At(x, y, 3) << 24;
    return v;
}

// ---- Round trips ---------------------------------------------------------------------------

struct RoundTrip {
    const char* picture;
    const char* option;
    const char* store;
};

// GoogleTest finds this by the argument's type and uses it to name the parameter in its messages;
// without it the struct would be printed as raw bytes.
void PrintTo(const RoundTrip& t, std::ostream* os) { *os << t.picture << " / " << t.option << " / " << t.store; }

// Each picture is paired with every option that suits it, and the stores are spread over the rows
// instead of being multiplied out. The store comparison further down covers all stores for three
// of the pictures.
const RoundTrip kRoundTrips[] = {
    {"bilevel_black_white", "none", "memory"},
    {"bilevel_black_white", "packbits", "pointer"},
    {"bilevel_black_white", "g3", "mapping"},
    {"bilevel_black_white", "g4", "file"},
    {"bilevel_white_black_top_down", "none", "file"},
    {"bilevel_white_black_top_down", "packbits", "memory"},
    {"bilevel_white_black_top_down", "g3", "pointer"},
    {"bilevel_white_black_top_down", "g4", "mapping"},
    {"palette4_odd_width", "none", "mapping"},
    {"palette4_odd_width", "lzw", "file"},
    {"palette8_top_down", "none", "pointer"},
    {"palette8_top_down", "lzw", "memory"},
    {"bmp24", "none", "memory"},
    {"bmp24", "lzw", "mapping"},
    {"bmp24", "ycbcr", "file"},
    {"bmp32_alpha", "none", "file"},
    {"bmp32_alpha", "lzw", "pointer"},
    {"pgm8", "none", "pointer"},
    {"pgm8", "lzw", "file"},
    {"pgm16", "none", "mapping"},
    {"pgm16", "lzw", "memory"},
    {"ppm24_odd_width", "none", "memory"},
    {"ppm24_odd_width", "lzw", "file"},
    {"ppm24_odd_width", "ycbcr", "pointer"},
    {"ppm48", "none", "file"},
    {"ppm48", "lzw", "mapping"},
};

class PimhostWrite : public ::testing::TestWithParam<RoundTrip> {};

// Removes the files a test made on every way out, so that a failed test leaves nothing
// that the next one would count.
struct Cleanup {
    std::vector<std::string> paths;
    ~Cleanup() {
        // The error_code form does not throw for a failed removal, which matters in a destructor,
        // and a path that was never created is no error. Paths may therefore be listed before
        // their files exist.
        std::error_code ignored;
        for (const std::string& p : paths) fs::remove(p, ignored);
    }
};

// The value of a SHORT or LONG entry of the first directory of an Intel-order TIFF.
uint32_t TagValue(const Bytes& tif, uint16_t tag) {
    // 0xFFFFFFFF stands for "no such entry" and also for a file that is too short or not in Intel
    // order, so a comparison with an expected value fails in each case.
    if (tif.size() < 8 || tif[0] != 'I') return 0xFFFFFFFF;
    const uint32_t dir = Le(tif, 4, 4);
    const uint32_t n = Le(tif, dir, 2);
    for (uint32_t i = 0; i < n; ++i) {
        // A directory is a 2-byte count followed by 12-byte entries: tag at 0, type at 2, count at
        // 4, value at 8. Type 3, SHORT, uses only the first two bytes of the value field. The
        // count is not looked at, so this suits only entries with a single value; a longer list
        // would yield its offset instead.
        const size_t e = dir + 2 + 12 * i;
        if (Le(tif, e, 2) == tag) return Le(tif, e + 8, Le(tif, e + 2, 2) == 3 ? 2 : 4);
    }
    return 0xFFFFFFFF;
}

// pimhost read of the written TIFF shows the picture that went in (YCbCr within the
// tolerance of its colour conversion), and nothing is left in the temporary folder.  LZW files
// (Compression 5 in the file) read back like the others.
TEST_P(PimhostWrite, ReadGivesThePictureBack) {
    const RoundTrip& t = GetParam();
    const Picture& p = Find(t.picture);
    const std::string in = InTemp(p.name + (p.file[0] == 'B' ? ".bmp" : ".pnm")), tif = InTemp("out.tif"),
                      back = InTemp("back.bmp");
    Cleanup cleanup{{in, tif, back}};
    WriteAll(in, p.file);
    // Counted after the input is written, so a clean run adds exactly one file, the TIFF.
    // RunPimhost has already removed its stderr capture by the time it returns.
    const size_t before = FilesInTemp();
    RunResult r = Write(Quote(in) + " " + Quote(tif) + " --quiet --compress " + t.option + " --store " + t.store);
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(FilesInTemp(), before + 1) << "pimhost write left more than the TIFF behind";
    r = Read(Quote(tif) + " " + Quote(back) + " --quiet");
    // Tag 259 is Compression. Without this check a file saved uncompressed would pass the pixel
    // comparison just as well.
    if (std::string(t.option) == "lzw") EXPECT_EQ(TagValue(ReadAll(tif), 259), 5u);
    ASSERT_EQ(r.status, 0) << r.errors;
    Bmp bmp;
    ParseBmp(back, bmp);
    ASSERT_EQ(bmp.width, p.width);
    ASSERT_EQ(bmp.height, p.height);
    const bool ycbcr = std::string(t.option) == "ycbcr";
    const int tolerance = ycbcr ? p.ycbcrTolerance : 0;
    int worst = 0, wrong = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const uint32_t want = p.colour(x, y), got = Shown(bmp, x, y);
            int d = 0;
            // The largest difference over the four bytes of the pixel. Wanting 0x3C1E06 and
            // getting 0x3D1E04 gives 2, which passes with a tolerance of 3 and fails with 0.
            for (int c = 0; c < 4; ++c) d = std::max(d, std::abs(int((want >> 8 * c) & 255) - int((got >> 8 * c) & 255)));
            worst = std::max(worst, d);
            // Every bad pixel is counted but only the first three are reported, so a wholly wrong
            // picture does not flood the log.
            if (d > tolerance && wrong++ < 3)
                ADD_FAILURE() << "(" << x << ", " << y << "): " << std::hex << got << ", want " << want;
        }
    if (ycbcr) RecordProperty("largest_ycbcr_difference", worst);
}

INSTANTIATE_TEST_SUITE_P(Pictures, PimhostWrite, ::testing::ValuesIn(kRoundTrips), [](const auto& info) {
    // The store is not part of the name. GoogleTest needs unique names, so a second row with the
    // same picture and option but another store would clash.
    return std::string(info.param.picture) + "_" + info.param.option;
});

// Every kind of store and every image call give the same file.
TEST(PimhostWriteStores, EveryStoreAndCallWriteTheSameBytes) {
    for (const char* name : {"bilevel_black_white", "bmp24", "ppm48"}) {
        const Picture& p = Find(name);
        // The PPM is also saved under the name in.bmp, so this test relies on pimhost telling the
        // formats apart by content.
        const std::string in = InTemp("in.bmp"), tif = InTemp("out.tif");
        WriteAll(in, p.file);
        const char* option = p.dibBits == 1 ? "g4" : "lzw";
        Bytes first;
        for (const char* store : {"memory", "pointer", "mapping", "file"})
            for (const char* call : {"dib", "img", "ext"}) {
                SCOPED_TRACE(std::string(name) + " / " + store + " / " + call);
                RunResult r = Write(Quote(in) + " " + Quote(tif) + " --quiet --compress " + option + " --store " +
                                    store + " --call " + call);
                ASSERT_EQ(r.status, 0) << r.errors;
                const Bytes got = ReadAll(tif);
                // The first run, memory store with the dib call, becomes the reference for the
                // eleven others. The TIFF is not removed between runs, so each one must also
                // replace an existing output.
                if (first.empty()) first = got;
                EXPECT_TRUE(got == first) << "differs from the memory store's file";
            }
        fs::remove(in);
        fs::remove(tif);
    }
}

// ---- The settings file -----------------------------------------------------------------------

std::string Text(const std::string& path) {
    const Bytes b = ReadAll(path);
    return std::string(b.begin(), b.end());
}

TEST(PimhostWriteSettings, OptionFromTheNamedFileWhichKeepsItsOtherLines) {
    const Picture& p = Find("bilevel_black_white");
    const std::string in = InTemp("in.bmp"), tif = InTemp("out.tif"), ini = InTemp("family.ini");
    WriteAll(in, p.file);
    // The foreign [JPEG] section and the CRLF line ends are there to be preserved: the first run
    // must leave the file identical, the second may change only the option.
    const std::string original = "[JPEG]\r\nQFACTOR=75\r\n[TIFF]\r\nCompressType=3\r\n";
    WriteAll(ini, Bytes(original.begin(), original.end()));
    // No --compress: the option the file holds (3, Group 3).
    RunResult r = Write(Quote(in) + " " + Quote(tif) + " --quiet --settings " + Quote(ini));
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(TagValue(ReadAll(tif), 259), 3u);
    EXPECT_EQ(Text(ini), original);
    // --compress writes its option into the file and the rest stays.
    r = Write(Quote(in) + " " + Quote(tif) + " --quiet --compress g4 --settings " + Quote(ini));
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(TagValue(ReadAll(tif), 259), 4u);
    const std::string now = Text(ini);
    EXPECT_NE(now.find("CompressType=4"), std::string::npos) << now;
    EXPECT_NE(now.find("QFACTOR=75"), std::string::npos) << now;
    // An option outside the module's list, set by hand: refused.
    const std::string unknown = "[TIFF]\r\nCompressType=9\r\n";
    WriteAll(ini, Bytes(unknown.begin(), unknown.end()));
    r = Write(Quote(in) + " " + Quote(tif) + " --settings " + Quote(ini));
    EXPECT_EQ(r.status, 3) << r.errors;
    // out.tif still exists from the g4 run above, so this demands more than that nothing new is
    // written: after the refusal the old output must be gone too.
    EXPECT_FALSE(fs::exists(tif));
    fs::remove(in);
    fs::remove(ini);
}

// ---- Refusals ----------------------------------------------------------------------------------

// Options the module does not write for the picture: its message, a line with the error
// states, status 3, no output.
TEST(PimhostWriteRefused, ModuleMessageStatusAndNoOutput) {
    struct Refusal {
        const char* picture;
        const char* option;
        const char* message;
    };
    const Refusal refusals[] = {
        {"bmp24", "packbits", "Unknown subformat!"},
        {"palette8_top_down", "g4", "Unknown subformat!"},
        {"bilevel_black_white", "lzw", "Unknown subformat!"},
        {"pgm8", "ycbcr", "File type error!"},
        {"bmp32_alpha", "ycbcr", "File type error!"},
        {"ppm48", "ycbcr", "File type error!"},
    };
    for (const Refusal& f : refusals) {
        SCOPED_TRACE(std::string(f.picture) + " / " + f.option);
        const std::string in = InTemp("in.bmp"), tif = InTemp("out.tif");
        WriteAll(in, Find(f.picture).file);
        RunResult r = Write(Quote(in) + " " + Quote(tif) + " --compress " + f.option);
        EXPECT_EQ(r.status, 3) << r.errors;
        EXPECT_NE(r.errors.find("refused"), std::string::npos) << r.errors;
        EXPECT_NE(r.errors.find("pimGetError() = "), std::string::npos) << r.errors;
        // Outside Windows this stays true and the message text is required. On Windows it is
        // required only if the box's prefix reached stderr; status, the error line and the missing
        // output are checked either way.
        bool boxShown = true;
#ifdef _WIN32
        // Under Wine without a display MessageBoxA fails at once and there is no box to read.
        boxShown = r.errors.find("File I/O DLL") != std::string::npos;
#endif
        if (boxShown) {
            EXPECT_NE(r.errors.find(std::string("File I/O DLL: ") + f.message), std::string::npos) << r.errors;
        }
        EXPECT_FALSE(fs::exists(tif));
        fs::remove(in);
    }
}

// Pictures pimhost does not read: the reason, status 1, no output, the module not asked.
TEST(PimhostWriteRefused, PicturesPimhostDoesNotRead) {
    Bytes rle = Find("palette8_top_down").file;
    rle[30] = 1;  // BI_RLE8
    // A valid 24-bit file whose depth field at offset 28 is then changed to 16. Its size fields
    // still describe 24-bit rows, yet the reason given must be the depth.
    Bytes bits16 = MakeBmp(24, 4, 4, false, {}, [](int, int) { return 0u; });
    bits16[28] = 16;
    Bytes cut = Find("bmp24").file;
    cut.resize(cut.size() - 1);
    const std::string text = "P2\n2 2\n255\n0 0 0 0\n", head12 = "P5\n2 2\n4095\n";
    Bytes p12(head12.begin(), head12.end());
    // Four samples of two bytes each, so the file is complete and its maxval is the only reason to
    // refuse it.
    p12.resize(p12.size() + 8);
    const Bytes cutPnm(Find("ppm24_odd_width").file.begin(), Find("ppm24_odd_width").file.end() - 5);
    struct Bad {
        const char* name;
        Bytes file;
        const char* says;
    };
    const Bad bad[] = {
        {"RLE8 BMP", rle, "only uncompressed BI_RGB"},
        {"16-bit BMP", bits16, "16 bits per pixel"},
        {"BMP cut short", cut, "cut short in its pixels"},
        {"plain PGM", Bytes(text.begin(), text.end()), "only binary PGM (P5) and PPM (P6)"},
        {"12-bit PGM", p12, "maxval 4095"},
        {"PPM cut short", cutPnm, "cut short in its samples"},
        {"TIFF", Bytes{'I', 'I', 42, 0, 8, 0, 0, 0}, "neither a BMP nor"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        const std::string in = InTemp("bad.bin"), tif = InTemp("out.tif");
        WriteAll(in, b.file);
        RunResult r = Write(Quote(in) + " " + Quote(tif));
        EXPECT_EQ(r.status, 1) << r.errors;
        EXPECT_NE(r.errors.find(b.says), std::string::npos) << r.errors;
        EXPECT_FALSE(fs::exists(tif));
        fs::remove(in);
    }
    // Neither a.bmp nor b.tif is created. Status 2 instead of 1 shows that the arguments are
    // judged before a missing input is reported.
    EXPECT_EQ(Write("a.bmp b.tif --compress zip").status, 2);
    EXPECT_EQ(Write("a.bmp").status, 2);
}

// ---- Alpha beside a 24-bit picture ------------------------------------------------------------

// The alpha of pixel (x, y) of the alpha fixtures: both ends and everything between.
uint32_t AlphaAt(int x, int y) {
    if (y == 0 && x < 2) return x == 0 ? 0u : 255u;
    return Noise(x, y, 11) % 256;
}

// The bytes of the single strip of an uncompressed Intel-order TIFF.
Bytes Strip(const Bytes& tif) {
    const uint32_t at = TagValue(tif, 273), count = TagValue(tif, 279);
    // A missing tag or a strip reaching past the end gives an empty result, which the caller's
    // size check turns into a failure before any pixel is touched.
    if (at == 0xFFFFFFFF || count == 0xFFFFFFFF || size_t(at) + count > tif.size()) return {};
    return Bytes(tif.begin() + at, tif.begin() + at + count);
}

// --alpha: the file holds R, G, B and the PGM's A (unassociated, uncompressed even when
// the settings file asks for PackBits), and pimhost read --alpha gives the PGM back byte
// for byte beside the colour, from every kind of store.
TEST(PimhostWriteAlpha, PlaneInTheFileAsAAndBackThroughRead) {
    for (const char* name : {"bmp24", "ppm24_odd_width"}) {
        const Picture& p = Find(name);
        const std::string in = InTemp("in.pic"), alpha = InTemp("alpha.pgm"), tif = InTemp("out.tif"),
                          back = InTemp("back.bmp"), backAlpha = InTemp("back.pgm"), ini = InTemp("alpha.ini");
        Cleanup cleanup{{in, alpha, tif, back, backAlpha, ini}};
        WriteAll(in, p.file);
        const Bytes pgm = Pnm(1, 255, p.width, p.height, [](int x, int y, int) { return AlphaAt(x, y); });
        WriteAll(alpha, pgm);
        const std::string iniText = "[TIFF]\nCompressType=1\n";
        WriteAll(ini, Bytes(iniText.begin(), iniText.end()));
        for (const char* store : {"memory", "pointer", "mapping", "file"}) {
            SCOPED_TRACE(std::string(name) + " / " + store);
            RunResult r = Write(Quote(in) + " " + Quote(tif) + " --quiet --alpha " + Quote(alpha) + " --settings " +
                                Quote(ini) + " --store " + store);
            ASSERT_EQ(r.status, 0) << r.errors;
            const Bytes file = ReadAll(tif);
            EXPECT_EQ(TagValue(file, 259), 1u) << "Compression";
            EXPECT_EQ(TagValue(file, 277), 4u) << "SamplesPerPixel";
            EXPECT_EQ(TagValue(file, 338), 2u) << "ExtraSamples";
            const Bytes strip = Strip(file);
            // Four bytes for each pixel without row padding, 3400 for the 50 x 17 picture. It must
            // be an ASSERT, because the loop below indexes the strip through a bare pointer.
            ASSERT_EQ(strip.size(), size_t(p.width) * p.height * 4);
            int wrong = 0;
            for (int y = 0; y < p.height; ++y)
                for (int x = 0; x < p.width; ++x) {
                    const uint32_t c = p.colour(x, y);
                    const uint8_t* px = strip.data() + (size_t(y) * p.width + x) * 4;
                    const uint32_t want[4] = {c >> 16 & 255, c >> 8 & 255, c & 255, AlphaAt(x, y)};
                    for (int k = 0; k < 4; ++k)
                        if (px[k] != want[k] && wrong++ < 3)
                            ADD_FAILURE() << "(" << x << ", " << y << ") sample " << k << ": " << int(px[k])
                                          << ", want " << want[k];
                }
            r = Read(Quote(tif) + " " + Quote(back) + " --quiet --alpha " + Quote(backAlpha));
            ASSERT_EQ(r.status, 0) << r.errors;
            const Bytes gotPgm = ReadAll(backAlpha);
            // Guards the subtraction from end() in the next step. Only the samples at the tail are
            // compared, since the header made by Pnm carries a comment line that the one read back
            // need not have.
            ASSERT_GE(gotPgm.size(), size_t(p.width) * p.height);
            EXPECT_TRUE(Bytes(gotPgm.end() - p.width * p.height, gotPgm.end()) ==
                        Bytes(pgm.end() - p.width * p.height, pgm.end()))
                << "the alpha plane read back differs from the one written";
            Bmp bmp;
            ParseBmp(back, bmp);
            // The same file read without --alpha would be a 32-bit BMP; asking for the plane
            // separately leaves the colour in 24 bits.
            ASSERT_EQ(bmp.bits, 24);
            for (int y = 0; y < p.height; ++y)
                for (int x = 0; x < p.width; ++x)
                    if (Shown(bmp, x, y) != p.colour(x, y) && wrong++ < 3) ADD_FAILURE() << "colour at " << x << ", " << y;
        }
    }
}

// What --alpha does not go with: status 2 for the wrong arguments or picture, 1 for an
// alpha file that is no fitting PGM; never an output.
TEST(PimhostWriteAlpha, RefusedWithTheReasonAndNoOutput) {
    const Picture& p = Find("bmp24");
    auto alphaOf = [](int width, int height, int maxval) {
        return Pnm(1, maxval, width, height, [](int x, int y, int) { return AlphaAt(x, y); });
    };
    struct Bad {
        const char* what;
        const char* picture;
        Bytes alpha;
        const char* options;
        int status;
        const char* says;
    };
    // The first three planes have exactly the size of their pictures, so a size mismatch cannot be
    // the cause of the refusal. These numbers, and the 49 x 17 in the expected message, must
    // follow any change of size in MakePictures.
    const Bad bad[] = {
        {"32-bit BMP", "bmp32_alpha", alphaOf(29, 13, 255), "", 2, "carries its own alpha"},
        {"grey picture", "pgm8", alphaOf(33, 14, 255), "", 2, "goes with a 24-bit picture"},
        {"48-bit picture", "ppm48", alphaOf(19, 8, 255), "", 2, "goes with a 24-bit picture"},
        {"compressed", "bmp24", alphaOf(p.width, p.height, 255), "--compress lzw", 2, "written uncompressed"},
        {"other call", "bmp24", alphaOf(p.width, p.height, 255), "--call img", 2, "--call takes only dib"},
        {"plane too narrow", "bmp24", alphaOf(p.width - 1, p.height, 255), "", 1, "the alpha plane is 49 x 17"},
        {"16-bit plane", "bmp24", alphaOf(p.width, p.height, 65535), "", 1, "must be an 8-bit PGM"},
        {"colour plane", "bmp24", Pnm(3, 255, p.width, p.height, [](int, int, int) { return 9u; }), "", 1,
         "must be an 8-bit PGM"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        const std::string in = InTemp("in.pic"), alpha = InTemp("alpha.pgm"), tif = InTemp("out.tif");
        Cleanup cleanup{{in, alpha, tif}};
        WriteAll(in, Find(b.picture).file);
        WriteAll(alpha, b.alpha);
        RunResult r = Write(Quote(in) + " " + Quote(tif) + " --alpha " + Quote(alpha) + " " + b.options);
        EXPECT_EQ(r.status, b.status) << r.errors;
        EXPECT_NE(r.errors.find(b.says), std::string::npos) << r.errors;
        EXPECT_FALSE(fs::exists(tif));
    }
    // The picture itself is valid here, so status 1 can only come from the alpha file that does
    // not exist.
    const std::string in = InTemp("in.pic"), tif = InTemp("out.tif");
    Cleanup cleanup{{in}};
    WriteAll(in, p.file);
    RunResult r = Write(Quote(in) + " " + Quote(tif) + " --alpha " + Quote(InTemp("missing.pgm")));
    EXPECT_EQ(r.status, 1) << r.errors;
    EXPECT_NE(r.errors.find("missing.pgm: cannot open"), std::string::npos) << r.errors;
    EXPECT_FALSE(fs::exists(tif));
}

// ---- Ctrl-C ----------------------------------------------------------------------------------------

// A save large enough for progress reports: Ctrl-C makes the callback answer abort, and
// pimhost deletes the partial TIFF, its temporary store and settings folder, status 130.
TEST(PimhostWriteInterrupt, CtrlCStopsCleanlyInEveryStore) {
    const std::string in = InTemp("big.bmp"), tif = InTemp("big.tif");
    WriteAll(in, MakeBmp(24, 1100, 800, false, {}, [](int x, int y) { return uint32_t(x * 7 + y); }));
    // Counts folders as well as files, unlike FilesInTemp, because a write can also leave its
    // settings folder behind.
    auto entries = [] {
        size_t n = 0;
        for (auto it = fs::directory_iterator(g_temp->path); it != fs::directory_iterator(); ++it) ++n;
        return n;
    };
    const size_t before = entries();
    // The variable is set in this process and inherited by each pimhost started below. The loop
    // uses only EXPECT, so a failure does not leave the test before the variable is cleared; if it
    // stayed set, the final run and later tests would be interrupted too.
    SetEnv("PIMHOST_TEST_SIGINT_AT", "200");
    for (const char* store : {"memory", "pointer", "mapping", "file"}) {
        RunResult r = Write(Quote(in) + " " + Quote(tif) + " --compress lzw --store " + store);
        EXPECT_EQ(r.status, 130) << store << ": " << r.errors;
        EXPECT_NE(r.errors.find("interrupted"), std::string::npos) << r.errors;
        EXPECT_FALSE(fs::exists(tif)) << store;
        EXPECT_EQ(entries(), before) << store << ": a temporary file or folder was left behind";
    }
    SetEnv("PIMHOST_TEST_SIGINT_AT", nullptr);
    RunResult r = Write(Quote(in) + " " + Quote(tif));
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_NE(r.errors.find("100%"), std::string::npos) << r.errors;
    fs::remove(tif);
    fs::remove(in);
}

}  // namespace
