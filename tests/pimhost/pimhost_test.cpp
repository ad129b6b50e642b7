// pimhost read, end to end: the executable loads the module, reads a fixture TIFF into
// each kind of pixel store and writes a BMP (and a PGM for alpha). The files it writes
// are checked byte for byte against the samples the fixture was built from, so both the
// module's rows and pimhost's BMP forms (reduced depths, colour tables, alpha) show.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "pimhost_support.h"
#include "support/tiff_builder.h"

using namespace pimtest;
using namespace pimhosttest;

namespace {

RunResult Pimhost(const std::string& arguments) { return RunPimhost("read", arguments); }

// ---- Fixtures -------------------------------------------------------------------------------------

uint32_t Sample(int x, int y, int c, uint32_t top) { return (uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u ^ uint32_t(c) * 977u) % (top + 1); }

struct Fixture {
    const char* name;
    int width, height, bits, samples, photometric;
    ByteOrder order;
    int bmpBits;                                          // what pimhost must write
    // The BMP value at (x, y, byte c) from the file's samples (sample(x, y, s)).
    std::function<uint32_t(const std::function<uint32_t(int, int, int)>&, int, int, int)> expect;
    std::function<uint32_t(int)> colour;                  // colour table entry i, or null
};

// One strip of all rows, samples packed as the photometric needs them.
Bytes BuildTiff(const Fixture& f) {
    TiffBuilder b(f.order);
    b.image(uint32_t(f.width), uint32_t(f.height), uint16_t(f.bits), uint16_t(f.samples), uint16_t(f.photometric));
    if (f.samples == 4) b.entry(338, kShort, {2});  // ExtraSamples: unassociated alpha
    const size_t rowBytes = (size_t(f.width) * f.bits * f.samples + 7) / 8;
    Bytes strip(rowBytes * f.height);
    const uint32_t top = f.bits >= 16 ? 0xFFFF : (1u << f.bits) - 1;
    for (int y = 0; y < f.height; ++y) {
        uint8_t* row = strip.data() + y * rowBytes;
        for (int x = 0; x < f.width; ++x) {
            for (int c = 0; c < f.samples; ++c) {
                const uint32_t v = Sample(x, y, c, top);
                const size_t i = size_t(x) * f.samples + c;
                if (f.bits == 16) {
                    const bool mm = f.order == ByteOrder::Motorola;
                    row[2 * i] = uint8_t(mm ? v >> 8 : v);
                    row[2 * i + 1] = uint8_t(mm ? v : v >> 8);
                } else if (f.bits == 8) {
                    row[i] = uint8_t(v);
                } else {
                    row[i * f.bits / 8] |= uint8_t(v << (8 - f.bits - (i * f.bits) % 8));
                }
            }
        }
    }
    b.strips({strip});
    return b.build();
}

uint32_t Grey(int v) { return uint32_t(v) * 0x010101u; }

const Fixture kFixtures[] = {
    {"bilevel WhiteIsZero", 29, 7, 1, 1, 0, ByteOrder::Intel, 1,
     [](auto s, int x, int y, int) { return 1 - s(x, y, 0); },  // the module shows 0 as black
     [](int i) { return i ? 0xFFFFFFu : 0u; }},
    {"grey8", 13, 5, 8, 1, 1, ByteOrder::Motorola, 8, [](auto s, int x, int y, int) { return s(x, y, 0); },
     [](int i) { return Grey(i); }},
    {"grey16 reduced to 8 bits", 11, 6, 16, 1, 1, ByteOrder::Intel, 8,
     [](auto s, int x, int y, int) { return s(x, y, 0) >> 8; }, [](int i) { return Grey(i); }},
    {"grey2 widened to 4 bits", 9, 4, 2, 1, 1, ByteOrder::Intel, 4, [](auto s, int x, int y, int) { return s(x, y, 0); },
     nullptr},
    {"rgb24", 10, 4, 8, 3, 2, ByteOrder::Intel, 24, [](auto s, int x, int y, int c) { return s(x, y, 2 - c); },
     nullptr},
    {"rgb48 reduced to 24 bits", 7, 5, 16, 3, 2, ByteOrder::Motorola, 24,
     [](auto s, int x, int y, int c) { return s(x, y, 2 - c) >> 8; }, nullptr},
    {"rgba as 32 bits", 6, 3, 8, 4, 2, ByteOrder::Intel, 32,
     [](auto s, int x, int y, int c) { return s(x, y, c == 3 ? 3 : 2 - c); }, nullptr},
};

class PimhostRead : public ::testing::TestWithParam<Fixture> {};

TEST_P(PimhostRead, EveryStoreWritesTheSameViewableBmp) {
    const Fixture& f = GetParam();
    const std::string in = InTemp("in.tif");
    WriteAll(in, BuildTiff(f));
    const uint32_t top = f.bits >= 16 ? 0xFFFF : (1u << f.bits) - 1;
    auto sample = [&](int x, int y, int c) { return Sample(x, y, c, top); };
    const size_t filesBefore = FilesInTemp();
    for (const char* store : {"memory", "pointer", "mapping", "file"}) {
        SCOPED_TRACE(std::string(f.name) + " / " + store);
        const std::string out = InTemp("out.bmp");
        RunResult r = Pimhost(Quote(in) + " " + Quote(out) + " --quiet --store " + store);
        ASSERT_EQ(r.status, 0) << r.errors;
        Bmp bmp;
        ParseBmp(out, bmp);
        ASSERT_EQ(bmp.width, f.width);
        ASSERT_EQ(bmp.height, f.height);
        ASSERT_EQ(bmp.bits, f.bmpBits);
        if (f.colour) {
            for (size_t i = 0; i < bmp.colours.size(); ++i) ASSERT_EQ(bmp.colours[i], f.colour(int(i))) << "colour " << i;
        }
        int wrong = 0;
        const int bytes = f.bmpBits >= 8 ? f.bmpBits / 8 : 1;
        for (int y = 0; y < f.height; ++y)
            for (int x = 0; x < f.width; ++x)
                for (int c = 0; c < bytes; ++c)
                    if (bmp.At(x, y, c) != f.expect(sample, x, y, c) && wrong++ < 3)
                        ADD_FAILURE() << "(" << x << ", " << y << ") byte " << c << ": " << bmp.At(x, y, c) << ", want "
                                      << f.expect(sample, x, y, c);
        fs::remove(out);
        EXPECT_EQ(FilesInTemp(), filesBefore) << "pimhost left a file behind";
    }
    fs::remove(in);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PimhostRead, ::testing::ValuesIn(kFixtures), [](const auto& info) {
    std::string s;
    for (const char* p = info.param.name; *p; ++p) s += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return s;
});

TEST(PimhostReadAlpha, ColourIn24BitsAndAlphaPlaneAsPgm) {
    const Fixture& f = kFixtures[6];
    const std::string in = InTemp("rgba.tif"), out = InTemp("rgba.bmp"), pgm = InTemp("rgba.pgm");
    WriteAll(in, BuildTiff(f));
    RunResult r = Pimhost(Quote(in) + " " + Quote(out) + " --quiet --alpha " + Quote(pgm));
    ASSERT_EQ(r.status, 0) << r.errors;
    Bmp bmp;
    ParseBmp(out, bmp);
    ASSERT_EQ(bmp.bits, 24);
    const std::string head = "P5\n" + std::to_string(f.width) + " " + std::to_string(f.height) + "\n255\n";
    const Bytes plane = ReadAll(pgm);
    ASSERT_EQ(plane.size(), head.size() + size_t(f.width) * f.height);
    EXPECT_EQ(std::string(plane.begin(), plane.begin() + head.size()), head);
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            for (int c = 0; c < 3; ++c) EXPECT_EQ(bmp.At(x, y, c), Sample(x, y, 2 - c, 255));
            EXPECT_EQ(plane[head.size() + size_t(y) * f.width + x], Sample(x, y, 3, 255)) << x << ", " << y;
        }
    // An image without alpha has no plane to give: refused before anything is written.
    const std::string rgb = InTemp("rgb.tif");
    WriteAll(rgb, BuildTiff(kFixtures[4]));
    fs::remove(out);
    fs::remove(pgm);
    r = Pimhost(Quote(rgb) + " " + Quote(out) + " --alpha " + Quote(pgm));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.errors.find("no alpha"), std::string::npos) << r.errors;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(pgm));
    fs::remove(in);
    fs::remove(rgb);
}

TEST(PimhostReadPages, PageOptionPicksTheDirectory) {
    TiffBuilder b;
    b.image(4, 2, 8, 1, 1).strips({Bytes(8, 10)});
    b.page().image(3, 2, 8, 1, 1).strips({Bytes(6, 200)});
    const std::string in = InTemp("pages.tif"), out = InTemp("pages.bmp");
    WriteAll(in, b.build());
    RunResult r = Pimhost(Quote(in) + " " + Quote(out) + " --quiet --page 1");
    ASSERT_EQ(r.status, 0) << r.errors;
    Bmp bmp;
    ParseBmp(out, bmp);
    EXPECT_EQ(bmp.width, 3);
    EXPECT_EQ(bmp.At(2, 1), 200u);
    fs::remove(out);
    r = Pimhost(Quote(in) + " " + Quote(out) + " --page 2");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.errors.find("no page 2"), std::string::npos) << r.errors;
    EXPECT_FALSE(fs::exists(out));
    fs::remove(in);
}

// The reading keys reach the module through --settings, and a read kept to one processor
// (or to one thread by ReadThreads=0) writes the same BMP as one shared out to workers.
TEST(PimhostReadSettings, OneCoreAndOneThreadReadTheSame) {
    // 40 PackBits strips of two rows, each row one literal run of 24 grey samples.
    TiffBuilder b;
    std::vector<Bytes> strips;
    for (int s = 0; s < 40; ++s) {
        Bytes strip;
        for (int row = 0; row < 2; ++row) {
            strip.push_back(23);
            for (int x = 0; x < 24; ++x) strip.push_back(uint8_t(s * 5 + row * 3 + x));
        }
        strips.push_back(strip);
    }
    b.image(24, 80, 8, 1, 1).entry(259, 3, {32773}).entry(278, 3, {2}).strips(strips);
    const std::string in = InTemp("threads.tif"), ini = InTemp("threads.ini");
    WriteAll(in, b.build());
    std::vector<std::string> bmps;
    for (const std::string& options : std::vector<std::string>{"", " --one-core", " --settings " + Quote(ini)}) {
        SCOPED_TRACE(options);
        std::ofstream(ini) << "[TIFF]\nReadThreads=0\n";
        const std::string out = InTemp("threads.bmp");
        RunResult r = Pimhost(Quote(in) + " " + Quote(out) + " --quiet" + options);
        ASSERT_EQ(r.status, 0) << r.errors;
        {
            std::ifstream f(out, std::ios::binary);
            bmps.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        }
        Bmp bmp;
        ParseBmp(out, bmp);
        EXPECT_EQ(bmp.At(3, 79), uint32_t(39 * 5 + 3 + 3));  // the last strip's second row, pixel 3
        fs::remove(out);
    }
    EXPECT_EQ(bmps[1], bmps[0]);
    EXPECT_EQ(bmps[2], bmps[0]);
    // The settings reach the module: with reading LZW turned off there, an LZW file is refused.
    b = TiffBuilder();
    b.image(8, 1, 8, 1, 1).entry(259, 3, {5}).strips({Bytes{0x80, 0x10, 0x20, 0x50, 0x38, 0x14, 0x04}});
    WriteAll(in, b.build());
    std::ofstream(ini) << "[TIFF]\nReadLZW=0\n";
    const std::string out = InTemp("threads.bmp");
    EXPECT_EQ(Pimhost(Quote(in) + " " + Quote(out) + " --quiet").status, 0);
    fs::remove(out);
    EXPECT_NE(Pimhost(Quote(in) + " " + Quote(out) + " --quiet --settings " + Quote(ini)).status, 0);
    EXPECT_FALSE(fs::exists(out));
    fs::remove(in);
    fs::remove(ini);
}

TEST(PimhostReadFailures, ReasonInWordsAndNoOutput) {
    const std::string in = InTemp("not.tif"), out = InTemp("not.bmp");
    WriteAll(in, Bytes{'P', 'K', 3, 4, 0, 0, 0, 0, 0, 0});
    RunResult r = Pimhost(Quote(in) + " " + Quote(out));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.errors.find("not a TIFF file"), std::string::npos) << r.errors;
    EXPECT_FALSE(fs::exists(out));
    // A file that ends inside its strip: the read fails and nothing is left behind.
    TiffBuilder b;
    b.image(64, 64, 8, 1, 1);
    Bytes cut = b.build();
    cut.resize(cut.size() - 1000);
    WriteAll(in, cut);
    for (const char* store : {"memory", "file"}) {
        r = Pimhost(Quote(in) + " " + Quote(out) + " --store " + store);
        EXPECT_EQ(r.status, 1) << store;
        EXPECT_NE(r.errors.find("could not be read"), std::string::npos) << r.errors;
        EXPECT_FALSE(fs::exists(out)) << store;
    }
    EXPECT_EQ(Pimhost("--store disk a.tif b.bmp").status, 2);
    fs::remove(in);
}

// Ctrl-C during a read large enough for progress reports: the callback answers abort,
// pimhost deletes what it wrote (the output and any temporary store) and exits 130.
TEST(PimhostReadInterrupt, CtrlCStopsCleanlyInEveryStore) {
    TiffBuilder b;
    b.image(1100, 800, 8, 3, 2);  // a 2.6 MB store: above the module's progress threshold
    const std::string in = InTemp("big.tif"), out = InTemp("big.bmp");
    WriteAll(in, b.build());
    const size_t filesBefore = FilesInTemp();
    SetEnv("PIMHOST_TEST_SIGINT_AT", "200");
    for (const char* store : {"memory", "pointer", "mapping", "file"}) {
        RunResult r = Pimhost(Quote(in) + " " + Quote(out) + " --store " + store);
        EXPECT_EQ(r.status, 130) << store << ": " << r.errors;
        EXPECT_NE(r.errors.find("interrupted"), std::string::npos) << r.errors;
        EXPECT_FALSE(fs::exists(out)) << store;
        EXPECT_EQ(FilesInTemp(), filesBefore) << store << ": a temporary store was left behind";
    }
    SetEnv("PIMHOST_TEST_SIGINT_AT", nullptr);
    // Without Ctrl-C the same read shows a bar that ends at 100 %.
    RunResult r = Pimhost(Quote(in) + " " + Quote(out) + " --store file");
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_NE(r.errors.find("100%"), std::string::npos) << r.errors;
    fs::remove(out);
    fs::remove(in);
}

}  // namespace
