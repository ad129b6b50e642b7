// The whole save protocol with the LZW and CCITT options: pimSaveHeader with the option
// from the settings file, then pimSaveDIBImg from a global block; the strip is found
// through the directory the header call wrote, and read back (CCITT through this
// module's reader, LZW through the suite's decoder; the reader refuses LZW).
#include "coders_fixture.h"
#include "frame/startup.h"
#include "options/settings.h"

using namespace coders_test;

namespace {

// Saves an image with a chosen compression option and checks the resulting TIFF bytes. Save puts
// the option into the fixture's settings file, runs the header and image calls on one scratch file
// and returns its contents. TagValue then picks tags out of the first directory, and the tests use
// the strip's offset and length to decode it or to check where it ends. Expected pixels are held
// top-down and packed in Image, while the DIBs given to the library and received from it are
// bottom-up with padded rows, so BottomUp and the final comparison both reverse the row order.
uint32_t Get32(const Bytes& b, size_t at) {
    if (at + 4 > b.size()) return 0xDEADBEEF;
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// The value of a tag in the first directory of an Intel file (0xFFFFFFFF: absent).
uint32_t TagValue(const Bytes& f, uint16_t tag) {
    // Get32 answers 0xDEADBEEF when fewer than four bytes are left, so a file shorter than 8 bytes
    // yields an offset that fails the size test below instead of being used as an index.
    const uint32_t dir = Get32(f, 4);
    if (dir + 2 > f.size()) return 0xFFFFFFFF;
    const uint32_t n = uint32_t(f[dir]) | uint32_t(f[dir + 1]) << 8;
    for (uint32_t i = 0; i < n; ++i) {
        // Entries are 12 bytes each and follow the two-byte count: tag at 0, type at 2, count at
        // 4, value at 8. With the directory at 8, entry 1 starts at 8 + 2 + 12 = 22.
        const size_t e = dir + 2 + 12 * size_t(i);
        if (e + 12 > f.size()) break;
        if ((uint32_t(f[e]) | uint32_t(f[e + 1]) << 8) != tag) continue;
        const uint32_t type = uint32_t(f[e + 2]) | uint32_t(f[e + 3]) << 8;
        // Type 3 is a 16-bit SHORT, which fills just the first two bytes of the value field, so
        // the other two are left out. Other types give the whole field, which is an offset when
        // the values do not fit in it.
        return type == 3 ? (uint32_t(f[e + 8]) | uint32_t(f[e + 9]) << 8) : Get32(f, e + 8);
    }
    return 0xFFFFFFFF;
}

// Holds what outlives a single Save call: the settings path and the current palette. Save may be
// called repeatedly in one test, since it rewrites the option key and opens a new scratch file
// each time.
class SaveCoded : public CoderTest {
protected:
    void SetUp() override {
        CoderTest::SetUp();
        settings_ = pimtest::TempPath(".ini");
        pimSetZozedoIniPath(settings_.c_str());
    }
    void TearDown() override {
        DeleteFileA(settings_.c_str());
        if (palette_) DeleteObject(palette_);
        CoderTest::TearDown();
    }

    // A bilevel palette: white at index 0 makes the image WhiteIsZero, else BlackIsZero.
    HPALETTE Palette(bool whiteFirst) {
        // LOGPALETTE declares just one entry, so this local struct repeats its layout with room
        // for two. GDI expects 0x300 as the version.
        struct {
            WORD version, count;
            PALETTEENTRY entries[2];
        } lp{0x300, 2, {{0, 0, 0, 0}, {255, 255, 255, 0}}};
        if (whiteFirst) std::swap(lp.entries[0], lp.entries[1]);
        // The fixture owns the palette. A handle returned earlier dies here, so it must not be
        // used after the next call or after TearDown.
        if (palette_) DeleteObject(palette_);
        palette_ = CreatePalette(reinterpret_cast<LOGPALETTE*>(&lp));
        return palette_;
    }

    // Saves the bottom-up `dib` (behind a 40-byte header) with `option`; the file's bytes.
    Bytes Save(int option, int16_t imageType, int16_t bitCount, int32_t width, int32_t height, const Bytes& dib,
               HPALETTE palette = nullptr) {
        WritePrivateProfileStringA("TIFF", "CompressType", std::to_string(option).c_str(), settings_.c_str());
        ImageHeader h{};
        h.imageType = imageType;
        h.width = width;
        h.height = height;
        h.bitCount = bitCount;
        h.xResolution = h.yResolution = 200;
        h.palette = palette;
        pimtest::ScratchFile file;
        EXPECT_EQ(pimSaveHeader(file.hfile(), &h, 0, 0), 1) << "ErrorCode " << ErrorCode;
        // Filler stands where the 40-byte header would be. The image call is told that the pixels
        // start at 40, so a wrong start would bring 0x28 bytes into the picture and fail the
        // comparison.
        Bytes withHeader(40, 0x28);
        withHeader.insert(withHeader.end(), dib.begin(), dib.end());
        // A moveable block has no fixed address until it is locked, hence the lock around the
        // copy. Save keeps ownership and frees the block once the image call has returned.
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, withHeader.size());
        std::memcpy(GlobalLock(block), withHeader.data(), withHeader.size());
        GlobalUnlock(block);
        ImgObject obj{};
        obj.kind = PIM_KIND_GLOBAL;
        obj.handle = block;
        obj.size = static_cast<int32_t>(withHeader.size());
        EXPECT_EQ(pimSaveDIBImg(file.hfile(), &obj, 40), 1) << "ErrorCode " << ErrorCode;
        GlobalFree(block);
        return file.contents();
    }

    std::string settings_;
    HPALETTE palette_ = nullptr;
};

// `im` supplies the geometry and `rows` the pixels, so callers can pass altered pixels. Row r
// lands in slot height - 1 - r, so of 45 rows the first goes to slot 44. Row padding keeps the
// value 0xEE, which would show if it were saved as pixels.
Bytes BottomUp(const Image& im, const Bytes& rows) {
    Bytes dib(size_t(im.stride()) * im.height, 0xEE);
    for (int32_t r = 0; r < im.height; ++r)
        std::memcpy(dib.data() + size_t((im.height - 1 - r) * im.stride()), rows.data() + size_t(r * im.rowBytes()),
                    size_t(im.rowBytes()));
    return dib;
}

TEST_F(SaveCoded, LzwStripIsTheImageInFileOrder) {
    struct Case {
        const char* name;
        int16_t imageType, bitCount;
        Image im;
    };
    // Built as a grey image 3 * 77 = 231 samples wide and then relabelled as 77 RGB pixels. A row
    // is 231 bytes either way, so the data needs no rearranging.
    Image rgb = GreyImage(3 * 77, 31, 2);
    rgb.width = 77;
    rgb.samples = 3;
    rgb.photometric = 2;
    const Case cases[] = {{"grey", PIM_IMAGE_GREY8, 8, GreyImage(301, 45, 1)}, {"rgb", PIM_IMAGE_RGB24, 24, rgb}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Bytes dibRows = k.im.rows;  // the DIB holds B, G, R
        // Rows are packed and 231 is a multiple of 3, so one pass over the whole buffer stays on
        // pixel boundaries.
        if (k.im.samples == 3)
            for (size_t i = 0; i + 2 < dibRows.size(); i += 3) std::swap(dibRows[i], dibRows[i + 2]);
        const Bytes f = Save(kOptionLzw, k.imageType, k.bitCount, k.im.width, k.im.height, BottomUp(k.im, dibRows));
        EXPECT_EQ(TagValue(f, 259), 5u);
        const uint32_t at = TagValue(f, 273), count = TagValue(f, 279);
        // This must stop the test, because the iterators below would otherwise run past the end.
        // The sum is 64-bit because an absent tag gives 0xFFFFFFFF, which would wrap in 32 bits.
        ASSERT_LE(uint64_t(at) + count, f.size());
        EXPECT_EQ(uint64_t(at) + count, f.size());  // the strip ends the file
        const LzwDecoded d = LzwDecode(Bytes(f.begin() + at, f.begin() + at + count));
        EXPECT_EQ(d.error, "");
        // Equality with the original rows shows that the saver undid both the bottom-up order and
        // the B, G, R order.
        EXPECT_TRUE(d.bytes == k.im.rows);
    }
}

TEST_F(SaveCoded, CcittStripsReadBackInBothPolarities) {
    ASSERT_EQ(LoadCodecLibraries(), 1);
    // Widths 1 and 13 end in a partly used byte, while 1728 fills exactly 216 bytes.
    for (int option : {kOptionG3, kOptionG4})
        for (int32_t width : {1, 13, 1728})
            for (bool whiteFirst : {false, true}) {
                SCOPED_TRACE(::testing::Message() << "option " << option << " width " << width << " white first "
                                                  << whiteFirst);
                ErrorCode = 0;
                // The host's bits: 1 is white with black first in the palette, 0 with white first.
                const Image im = BilevelImage(width, 29, uint32_t(width) * 3 + whiteFirst);
                Bytes host = im.rows;
                // im.rows uses 0 for white. Turning the bits over for the black-first palette
                // makes both palettes describe the same picture, so the expected file is the same
                // too.
                if (!whiteFirst)
                    for (auto& b : host) b = uint8_t(~b);
                const Bytes f = Save(option, PIM_IMAGE_BILEVEL, 1, width, im.height, BottomUp(im, host),
                                     Palette(whiteFirst));
                EXPECT_EQ(TagValue(f, 259), option == kOptionG3 ? 3u : 4u);
                EXPECT_EQ(TagValue(f, 262), 0u);  // WhiteIsZero either way
                const uint32_t t4 = TagValue(f, 292);
                EXPECT_TRUE(t4 == 0xFFFFFFFF || t4 == 0) << "T4Options " << t4;  // 1-D, no fill bits
                const uint32_t at = TagValue(f, 273), count = TagValue(f, 279);
                EXPECT_EQ(uint64_t(at) + count, f.size());

                pimtest::TempTiff back(f);
                ImageHeader h{};
                ASSERT_EQ(pimReadHeader(back.handle(), &h, 0), 1);
                Bytes dib(size_t(im.stride()) * im.height, 0x55);
                ImgObject obj{};
                obj.kind = PIM_KIND_POINTER;
                obj.handle = dib.data();
                obj.size = static_cast<int32_t>(dib.size());
                ASSERT_EQ(pimReadImg(back.handle(), &obj), 1) << "ErrorCode " << ErrorCode;
                // The reader hands WhiteIsZero pixels over with 1 = white.
                const uint8_t last = uint8_t(0xFF << ((8 - width % 8) % 8));
                for (int32_t r = 0; r < im.height; ++r)
                    for (int64_t b = 0; b < im.rowBytes(); ++b) {
                        // Only the pixels in the last byte count. For width 13 the shift is 8 - 5
                        // = 3 and the mask 0xF8, leaving five bits. For 1728 the outer % 8 turns a
                        // shift of 8 into 0, which keeps the full byte in the comparison.
                        const uint8_t mask = b + 1 == im.rowBytes() ? last : 0xFF;
                        const uint8_t got = dib[size_t((im.height - 1 - r) * im.stride() + b)];
                        const uint8_t want = uint8_t(~im.rows[size_t(r * im.rowBytes() + b)]);
                        ASSERT_EQ(got & mask, want & mask) << "row " << r << " byte " << b;
                    }
            }
}

}  // namespace
