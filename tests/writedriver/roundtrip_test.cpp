// The whole save protocol (pimSaveHeader with the option from the settings file, then the
// image call) and back through this module's reader: the DIB the host gets back is the
// one it saved.
#include "tests/writedriver/write_fixture.h"

#include <random>

#include "options/settings.h"

using namespace writetest;

namespace {

// Adds a temporary settings file to the fixture, so a save takes its compression from the file as
// a host's would. A test builds a DIB, SaveAndRead() writes the option, saves, reads back and
// returns rows without padding, and the test compares them with Slots() of its own DIB.
class RoundTrip : public WriteTest {
protected:
    void SetUp() override {
        WriteTest::SetUp();
        settings_ = pimtest::TempPath(".ini");
        // Reset() does not touch this path, so tests can call it between combinations and still
        // use the same settings file.
        pimSetZozedoIniPath(settings_.c_str());
    }
    void TearDown() override {
        DeleteFileA(settings_.c_str());
        WriteTest::TearDown();
    }
    void Option(int value) {
        WritePrivateProfileStringA("TIFF", "CompressType", std::to_string(value).c_str(), settings_.c_str());
    }

    // Saves `dib` (bottom-up, `stride` a row, behind a 40-byte header) with `option` and
    // reads it back into a global block: the slots' first rowBytes bytes, bottom-up.
    Bytes SaveAndRead(int option, int16_t imageType, int16_t bitCount, int32_t width, int32_t height, const Bytes& dib,
                      size_t rowBytes, Bytes* fileOut = nullptr) {
        // The option has to be in the file before pimSaveHeader, which takes the compression from
        // there.
        Option(option);
        ImageHeader h{};
        h.imageType = imageType;
        h.width = width;
        h.height = height;
        h.bitCount = bitCount;
        h.xResolution = h.yResolution = 300;
        ScratchFile file;
        EXPECT_EQ(pimSaveHeader(file.hfile(), &h, 0, 0), 1) << "ErrorCode " << ErrorCode;
        // These 40 bytes are filler, not a valid bitmap header: the image call is told to start 40
        // bytes in. The read below uses offset 0, so its store is 40 bytes smaller.
        Bytes withHeader(40, 0x28);
        withHeader.insert(withHeader.end(), dib.begin(), dib.end());
        SourceStore store(Where::Global, withHeader);
        EXPECT_EQ(pimSaveDIBImg(file.hfile(), store.obj(), 40), 1) << "ErrorCode " << ErrorCode;
        EXPECT_TRUE(store.unchanged());
        if (fileOut) *fileOut = file.contents();

        // The same handle was just used for writing, so it goes back to the start before the
        // header is read.
        FileSeek(file.hfile(), 0, 0);
        ImageHeader back{};
        EXPECT_EQ(pimReadHeader(file.hfile(), &back, 0), 1);
        EXPECT_EQ(back.width, width);
        EXPECT_EQ(back.height, height);
        EXPECT_EQ(back.bitCount, bitCount);
        // Recovers the stride from the sizes, so `dib` must hold exactly `height` whole slots: 13
        // RGB pixels in 5 rows give 200 / 5 = 40.
        const size_t stride = dib.size() / static_cast<size_t>(height);
        readtest::HostStore dst(Where::Global, dib.size());
        EXPECT_EQ(pimReadDIBImg(file.hfile(), dst.obj(), 0), 1) << "ErrorCode " << ErrorCode;
        return Slots(dst.contents(), stride, rowBytes);
    }

    // Drops the padding, which the TIFF does not store and the read cannot restore. With stride 4
    // and rowBytes 3, 8 bytes become 6. The stride must be above zero, or the loop would not
    // advance, and rowBytes must not exceed it.
    static Bytes Slots(const Bytes& dib, size_t stride, size_t rowBytes) {
        Bytes out;
        for (size_t at = 0; at + stride <= dib.size(); at += stride)
            out.insert(out.end(), dib.begin() + static_cast<std::ptrdiff_t>(at), dib.begin() + static_cast<std::ptrdiff_t>(at + rowBytes));
        return out;
    }

    std::string settings_;
};

// Rows with runs, pairs and noise, so PackBits codes every kind of segment.
Bytes Texture(size_t bytes, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(bytes);
    for (size_t i = 0; i < bytes;) {
        // One run in three may reach 200 bytes, past the 128 that a single PackBits segment can
        // hold; the others are 1 to 3 bytes long. Runs ignore row boundaries and fill the padding
        // too.
        const size_t len = 1 + rng() % (rng() % 3 == 0 ? 200 : 3);
        // Roughly a third each of 0x00, 0xFF and arbitrary values.
        const uint8_t v = static_cast<uint8_t>(rng() % 3 == 0 ? 0x00 : rng() % 2 ? 0xFF : rng());
        for (size_t j = 0; j < len && i < bytes; ++j) b[i++] = v;
    }
    return b;
}

struct Kind {
    const char* name;
    int option;
    int16_t imageType, bitCount;
};

TEST_F(RoundTrip, NoneAndPackBitsAtEveryWidth) {
    const Kind kinds[] = {
        {"bilevel, none", kOptionNone, PIM_IMAGE_BILEVEL, 1},
        {"grey, none", kOptionNone, PIM_IMAGE_GREY8, 8},
        {"RGB, none", kOptionNone, PIM_IMAGE_RGB24, 24},
        {"bilevel, PackBits", kOptionPackBits, PIM_IMAGE_BILEVEL, 1},
    };
    for (const Kind& k : kinds) {
        // For bilevel, 1 and 13 pixels end inside a byte, while 1728 fill 216 bytes with no
        // padding.
        for (int32_t width : {1, 13, 1728}) {
            for (int32_t height : {1, 5}) {
                SCOPED_TRACE(std::string(k.name) + " " + std::to_string(width) + " x " + std::to_string(height));
                Reset();
                const size_t stride = readtest::Stride(static_cast<uint32_t>(k.bitCount), static_cast<uint32_t>(width));
                // Rounds up to whole bytes: 13 bilevel pixels give (13 + 7) / 8 = 2, so the three
                // unused bits of the last byte are compared as well.
                const size_t rowBytes = (static_cast<size_t>(width) * k.bitCount + 7) / 8;
                const Bytes dib = Texture(stride * height, static_cast<unsigned>(width + height));
                EXPECT_EQ(SaveAndRead(k.option, k.imageType, k.bitCount, width, height, dib, rowBytes),
                          Slots(dib, stride, rowBytes));
            }
        }
    }
}

// 70,000 rows: more than a 16-bit row counter, or a SHORT RowsPerStrip, could carry.
TEST_F(RoundTrip, TallBilevelImage) {
    for (int option : {kOptionNone, kOptionPackBits}) {
        SCOPED_TRACE(option);
        Reset();
        const int32_t height = 70000;
        Bytes dib = Texture(4 * static_cast<size_t>(height), 99);
        Bytes file;
        EXPECT_EQ(SaveAndRead(option, PIM_IMAGE_BILEVEL, 1, 20, height, dib, 3, &file), Slots(dib, 4, 3));
        if (option == kOptionNone) {
            // 126 is the value field of the tenth directory entry, StripByteCounts: 8 + 2 + 9 * 12
            // + 8. Uncompressed, 20 pixels take 3 bytes, so the count is 210,000; with PackBits it
            // depends on the data.
            EXPECT_EQ(Get32(file, 126), 3u * height);
        }
    }
}

// Neutral greys come back exactly; colours (one per pixel pair, as the 2 x 1 subsampling
// keeps them) within the truncations of the two conversions.
TEST_F(RoundTrip, YCbCr) {
    for (int32_t width : {1, 13, 1728}) {
        for (bool grey : {true, false}) {
            SCOPED_TRACE(std::to_string(width) + (grey ? " grey" : " colour"));
            Reset();
            const int32_t height = 5;
            const size_t stride = readtest::Stride(24, static_cast<uint32_t>(width));
            std::mt19937 rng(static_cast<unsigned>(width));
            Bytes dib(stride * height, 0);
            for (int32_t r = 0; r < height; ++r)
                for (int32_t x = 0; x < width; x += 2) {
                    // Colours away from the edges, where no chroma sample clamps.
                    const uint8_t b = static_cast<uint8_t>(grey ? rng() : 64 + rng() % 128);
                    const uint8_t g = grey ? b : static_cast<uint8_t>(64 + rng() % 128);
                    const uint8_t red = grey ? b : static_cast<uint8_t>(64 + rng() % 128);
                    // Both pixels of a pair get the same colour, so sharing chroma loses nothing.
                    // At an odd width the bound leaves the last pixel alone: for 13, x = 12 fills
                    // one pixel.
                    for (int32_t k = x; k < std::min(x + 2, width); ++k) {
                        uint8_t* p = &dib[r * stride + 3 * static_cast<size_t>(k)];
                        p[0] = b, p[1] = g, p[2] = red;
                    }
                }
            const Bytes back = SaveAndRead(kOptionYCbCr, PIM_IMAGE_RGB24, 24, width, height, dib, 3 * width);
            const Bytes want = Slots(dib, stride, 3 * width);
            // Stops here on a size mismatch, because the loop below indexes `back` by the length
            // of `want`.
            ASSERT_EQ(back.size(), want.size());
            if (grey) {
                EXPECT_EQ(back, want);
                continue;
            }
            int worst = 0;
            for (size_t i = 0; i < want.size(); ++i) worst = std::max(worst, std::abs(int(back[i]) - int(want[i])));
            // The limit applies to single B, G or R bytes, not to a pixel's summed error.
            EXPECT_LE(worst, 3);
        }
    }
}

}  // namespace
