// What the save-header call makes of the host's header and the compression option, and
// what it refuses, with the box the user sees.
#include "savehdr/savehdr_support.h"

#include "support/message_boxes.h"

namespace savetest {
namespace {

// Runs the save-header call on headers of a chosen type, size, depth and palette, then checks the
// returned codes, the TIFF directory in the file and the global Descriptor left in memory. A test
// first picks the compression, with Option or by writing the settings file, then calls Save, then
// reads the outcome. CompressOption, ErrorCode and Descriptor are module globals, so a test sets
// the ones it relies on before the call. Where a refusal's box is checked, the recorder is created
// before Save, and the text is compared only if BoxesVisible allows it.
constexpr int32_t kUntouched = 0x5A5A;

TEST_F(SaveHeaderTest, BilevelPolarityFollowsThePalette) {
    Palette blackWhite({{0, 0, 0, 0}, {255, 255, 255, 0}});
    Palette whiteBlack({{255, 255, 255, 0}, {0, 0, 0, 0}});
    // With one entry there is no second colour to compare, so even white gives 1, the same as no
    // palette.
    Palette oneEntry({{255, 255, 255, 0}});
    // The entries are compared by their plain channel sums. Both are 255 here, so the tie stays at
    // 1; weights for perceived brightness would put red above blue and give 0.
    Palette equalSums({{255, 0, 0, 0}, {0, 0, 255, 0}});
    // 200 against 199: a lead of one is enough to make the first entry the brighter, which gives
    // 0.
    Palette darkerBlue({{0, 0, 200, 0}, {0, 0, 199, 0}});
    const struct {
        const char* name;
        HPALETTE palette;
        uint16_t photometric;
    } cases[] = {
        {"black, white", blackWhite.handle(), 1}, {"white, black", whiteBlack.handle(), 0},
        {"none", nullptr, 1},                     {"one entry", oneEntry.handle(), 1},
        {"equal sums", equalSums.handle(), 1},    {"first brighter by one", darkerBlue.handle(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Saved s = Save(Header(PIM_IMAGE_BILEVEL, 8, 8, 1, c.palette));
        ASSERT_EQ(s.result, 1);
        EXPECT_EQ(s.dir().find(262)->first(), c.photometric);
        EXPECT_EQ(Descriptor.invertOnWrite, 0);
        EXPECT_EQ(Descriptor.palette, nullptr);  // a bilevel image has no colour map
        EXPECT_EQ(s.dir().find(320), nullptr);
    }
}

// The fax codings store WhiteIsZero: a BlackIsZero image is to be inverted on writing.
TEST_F(SaveHeaderTest, FaxOptionsWriteWhiteIsZero) {
    Palette whiteBlack({{255, 255, 255, 0}, {0, 0, 0, 0}});
    for (int option : {3, 4}) {
        for (HPALETTE palette : {HPALETTE{nullptr}, whiteBlack.handle()}) {
            SCOPED_TRACE("option " + std::to_string(option) + (palette ? " white first" : " black first"));
            Option(option);
            const Saved s = Save(Header(PIM_IMAGE_BILEVEL, 1728, 100, 1, palette));
            ASSERT_EQ(s.result, 1);
            // For 3 and 4 the option equals the TIFF Compression value. That is not a general
            // rule: option 1 gives 32773 and option 2 gives 5.
            EXPECT_EQ(s.dir().find(259)->first(), option);
            EXPECT_EQ(s.dir().find(262)->first(), 0);
            // White first is already WhiteIsZero, so the rows go out as they are. No palette
            // counts as BlackIsZero, and there the flag must be set, or tag 262, which is 0 either
            // way, would describe the pixels wrongly.
            EXPECT_EQ(Descriptor.invertOnWrite, palette ? 0 : 1);
        }
    }
}

// Option 6 changes only the photometric: it writes uncompressed data (1) marked as YCbCr (6),
// where option 0 marks the same RGB image as 2.
TEST_F(SaveHeaderTest, OptionsChooseTheCompression) {
    const struct {
        int option;
        int16_t type, bits;
        uint16_t compression, photometric;
    } cases[] = {
        {0, PIM_IMAGE_BILEVEL, 1, 1, 1},       {0, PIM_IMAGE_RGB24, 24, 1, 2},
        {1, PIM_IMAGE_BILEVEL, 1, 32773, 1},   {2, PIM_IMAGE_RGB24, 24, 5, 2},
        {2, PIM_IMAGE_GREY8, 8, 5, 1},         {2, PIM_IMAGE_RGB48, 48, 5, 2},
        {6, PIM_IMAGE_RGB24, 24, 1, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("option " + std::to_string(c.option) + " bits " + std::to_string(c.bits));
        Option(c.option);
        const Saved s = Save(Header(c.type, 40, 30, c.bits));
        ASSERT_EQ(s.result, 1);
        EXPECT_EQ(s.dir().find(259)->first(), c.compression);
        EXPECT_EQ(s.dir().find(262)->first(), c.photometric);
        // The descriptor keeps the code as a signed 16-bit value: 32773 is held as 32773 - 65536 =
        // -32763, so the PackBits row matches only with the cast.
        EXPECT_EQ(Descriptor.compression, static_cast<int16_t>(c.compression));
        EXPECT_EQ(Descriptor.bitsPerPixel, c.bits);
        EXPECT_EQ(Descriptor.planarConfig, 1);
        EXPECT_EQ(Descriptor.stripCount, 1u);
    }
}

// The option comes from the settings file at every call, not from what was in memory.
TEST_F(SaveHeaderTest, OptionIsReadFromTheSettingsFile) {
    // Memory and file disagree on purpose, here and again below with the values swapped, so a call
    // that used the value in memory would fail both times.
    CompressOption = 0;
    WriteSettingsOption(4);
    const Saved fax = Save(Header(PIM_IMAGE_BILEVEL, 64, 64, 1));
    ASSERT_EQ(fax.result, 1);
    EXPECT_EQ(fax.dir().find(259)->first(), 4);

    CompressOption = 4;
    WriteSettingsOption(0);
    const Saved plain = Save(Header(PIM_IMAGE_BILEVEL, 64, 64, 1));
    ASSERT_EQ(plain.result, 1);
    EXPECT_EQ(plain.dir().find(259)->first(), 1);

    pimtest::MessageBoxRecorder boxes;
    WriteSettingsOption(9);
    const Saved refused = Save(Header(PIM_IMAGE_BILEVEL, 64, 64, 1));
    EXPECT_EQ(refused.result, 0);
    EXPECT_EQ(refused.errorCode, PIM_ERR_COMPRESSION);
    // The value read from the file stays in CompressOption even though it was refused.
    EXPECT_EQ(CompressOption, 9);
    if (BoxesVisible()) {
        ASSERT_EQ(boxes.boxes().size(), 1u);
        EXPECT_EQ(boxes.boxes()[0].text, "Unknown subformat!");
    }
}

// Refusals come before anything is written, with the box the user sees; the JPEG one
// leaves ErrorCode as it was.
struct Refusal {
    const char* name;
    int option;
    int16_t type, bits;
    int32_t width, height;
    int32_t code;  // kUntouched: ErrorCode stays
    const char* text;
};

TEST_F(SaveHeaderTest, RefusedCombinationsShowTheirBox) {
    // Passed in every case, bilevel and RGB too, so a missing palette cannot be the cause of a
    // refusal.
    Palette palette(Palette::Greys(256));
    const char* subformat = "Unknown subformat!";
    const char* fileType = "File type error!";
    const char* kind = "Do not support this kind of image type.";
    const Refusal cases[] = {
        {"PackBits, 8-bit palette", 1, PIM_IMAGE_PALETTE8, 8, 10, 10, PIM_ERR_COMPRESSION, subformat},
        {"PackBits, 4-bit palette", 1, PIM_IMAGE_PALETTE4, 4, 10, 10, PIM_ERR_COMPRESSION, subformat},
        {"LZW, bilevel", 2, PIM_IMAGE_BILEVEL, 1, 10, 10, PIM_ERR_COMPRESSION, subformat},
        {"G3, RGB", 3, PIM_IMAGE_RGB24, 24, 10, 10, PIM_ERR_COMPRESSION, subformat},
        {"G4, grey", 4, PIM_IMAGE_GREY8, 8, 10, 10, PIM_ERR_COMPRESSION, subformat},
        {"option 7", 7, PIM_IMAGE_BILEVEL, 1, 10, 10, PIM_ERR_COMPRESSION, subformat},
        {"option -1", -1, PIM_IMAGE_RGB24, 24, 10, 10, PIM_ERR_COMPRESSION, subformat},
        {"YCbCr, 4-bit palette", 6, PIM_IMAGE_PALETTE4, 4, 10, 10, PIM_ERR_FORMAT, fileType},
        {"YCbCr, grey", 6, PIM_IMAGE_GREY8, 8, 10, 10, PIM_ERR_FORMAT, fileType},
        {"JPEG, bilevel", 5, PIM_IMAGE_BILEVEL, 1, 10, 10, kUntouched, kind},
        {"JPEG, 4-bit palette", 5, PIM_IMAGE_PALETTE4, 4, 10, 10, kUntouched, kind},
        {"bit count 2", 0, 2, 2, 10, 10, PIM_ERR_FORMAT, fileType},
        {"bit count 12", 0, 12, 12, 10, 10, PIM_ERR_FORMAT, fileType},
        {"bit count 0", 0, PIM_IMAGE_RGB24, 0, 10, 10, PIM_ERR_FORMAT, fileType},
        {"width 0", 0, PIM_IMAGE_RGB24, 24, 0, 10, PIM_ERR_FORMAT, fileType},
        {"width -3", 0, PIM_IMAGE_BILEVEL, 1, -3, 10, PIM_ERR_FORMAT, fileType},
        {"height 0", 0, PIM_IMAGE_BILEVEL, 1, 10, 0, PIM_ERR_FORMAT, fileType},
        {"height -1", 1, PIM_IMAGE_BILEVEL, 1, 10, -1, PIM_ERR_FORMAT, fileType},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        Option(c.option);
        // A new recorder for each case, so its list holds this case's box alone and its size can
        // be compared with 1.
        pimtest::MessageBoxRecorder boxes;
        // Set just before Save: a refusal that stores no code leaves this value, which is how the
        // JPEG rows are told from those that store one.
        ErrorCode = kUntouched;
        const Saved s = Save(Header(c.type, c.width, c.height, c.bits, palette.handle()));
        EXPECT_EQ(s.result, 0);
        EXPECT_EQ(s.errorCode, c.code);
        EXPECT_EQ(s.lastError, 0);
        EXPECT_TRUE(s.file.empty());
        if (!BoxesVisible()) continue;
        const std::vector<pimtest::RecordedBox> shown = boxes.boxes();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].caption, "File I/O DLL");
        EXPECT_EQ(shown[0].text, c.text);
        // 0xF0 keeps the icon part of the style. The button bits lie in the low four and do not
        // affect the comparison.
        EXPECT_EQ(shown[0].style & 0xF0u, static_cast<unsigned>(MB_ICONEXCLAMATION));
        if (boxes.beeps() >= 0) {
            EXPECT_EQ(boxes.beeps(), 1);
        }
    }
}

// A refused header still leaves the descriptor of what was asked for, and a bit count
// without a layout keeps no palette from an earlier call.
TEST_F(SaveHeaderTest, RefusalStoresTheChosenCompression) {
    // PackBits is refused for 8-bit grey, yet the fields below hold this call's values. The
    // descriptor must therefore be filled in before the refusal; a check moved ahead of that would
    // fail here.
    Option(1);
    pimtest::MessageBoxRecorder boxes;
    EXPECT_EQ(Save(Header(PIM_IMAGE_GREY8, 10, 12, 8)).result, 0);
    EXPECT_EQ(Descriptor.compression, kCompressionPackBits);
    EXPECT_EQ(Descriptor.width, 10);
    EXPECT_EQ(Descriptor.height, 12);
    EXPECT_EQ(Descriptor.bitsPerSample, 8);
    EXPECT_EQ(Descriptor.photometric, 1);
}

TEST_F(SaveHeaderTest, SuccessLeavesErrorCodeAlone) {
    pimtest::MessageBoxRecorder boxes;
    ErrorCode = 0;
    EXPECT_EQ(Save(Header(PIM_IMAGE_RGB24, 10, 10, 24)).result, 1);
    EXPECT_EQ(ErrorCode, 0);
    EXPECT_TRUE(boxes.boxes().empty());
}

// The strip must end where 32-bit offsets still reach: the largest strip the chosen
// coding can make of the image, behind the directory, ends at 0xFFFFFFFF at most.
TEST_F(SaveHeaderTest, StripMustStayWithinReachOfItsOffset) {
    // The limit works on worst-case sizes. PackBits adds a header byte for each 128 bytes begun: a
    // 129-byte row takes 131, so 32,000,000 rows make 4,192,000,000 bytes and fit, while
    // 33,000,000 make 4,323,000,000 and do not; with one header a row they still would. For CCITT,
    // 1000 pixels take 9 × 1000 + 64 = 9064 bits, or 1133 bytes, which gives 3.4e9 bytes for
    // 3,000,000 rows and 4.5e9 for 4,000,000.
    const struct {
        const char* name;
        int option;
        int16_t type, bits;
        int32_t width, height;
        int32_t result;
    } cases[] = {
        // 3 bytes a row behind 198 bytes: 198 + 3 × 1,431,655,699 = 0xFFFFFFFF exactly.
        {"bilevel, last row that fits", 0, PIM_IMAGE_BILEVEL, 1, 24, 1431655699, 1},
        {"bilevel, one row more", 0, PIM_IMAGE_BILEVEL, 1, 24, 1431655700, 0},
        // PackBits: one byte a row plus its header byte.
        {"PackBits, last row that fits", 1, PIM_IMAGE_BILEVEL, 1, 8, 2147483548, 1},
        {"PackBits, one row more", 1, PIM_IMAGE_BILEVEL, 1, 8, 2147483549, 0},
        {"PackBits, 129-byte rows", 1, PIM_IMAGE_BILEVEL, 1, 1032, 32000000, 1},
        {"PackBits, 129-byte rows, refused", 1, PIM_IMAGE_BILEVEL, 1, 1032, 33000000, 0},
        // LZW: about 1.5 bytes per input byte.
        {"LZW, 2.0e9 bytes", 2, PIM_IMAGE_GREY8, 8, 20000, 100000, 1},
        {"LZW, 2.9e9 bytes", 2, PIM_IMAGE_GREY8, 8, 29000, 100000, 0},
        {"uncompressed, 2.9e9 bytes", 0, PIM_IMAGE_GREY8, 8, 29000, 100000, 1},
        // CCITT: 9 bits a pixel and 64 bits a row.
        {"G4, 3.4e9 coded", 4, PIM_IMAGE_BILEVEL, 1, 1000, 3000000, 1},
        {"G3, 4.5e9 coded", 3, PIM_IMAGE_BILEVEL, 1, 1000, 4000000, 0},
        {"uncompressed bilevel, same image", 0, PIM_IMAGE_BILEVEL, 1, 1000, 4000000, 1},
        // YCbCr pads an odd width: 4 bytes for a 1-pixel row where RGB takes 3.
        {"RGB, 1 wide", 0, PIM_IMAGE_RGB24, 24, 1, 1100000000, 1},
        {"YCbCr, 1 wide", 6, PIM_IMAGE_RGB24, 24, 1, 1100000000, 0},
        // Products beyond 64 bits.
        {"48-bit, largest", 0, PIM_IMAGE_RGB48, 48, 2147483647, 2147483647, 0},
        {"LZW 48-bit, largest", 2, PIM_IMAGE_RGB48, 48, 2147483647, 2147483647, 0},
        {"G4, widest", 4, PIM_IMAGE_BILEVEL, 1, 2147483647, 2147483647, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Option(c.option);
        pimtest::MessageBoxRecorder boxes;
        // Only the dimensions are passed, so images of billions of bytes need no pixel memory
        // here.
        const Saved s = Save(Header(c.type, c.width, c.height, c.bits));
        EXPECT_EQ(s.result, c.result);
        if (c.result) {
            EXPECT_EQ(s.errorCode, 0);
            EXPECT_EQ(s.dir().find(257)->value, static_cast<uint32_t>(c.height));
            EXPECT_TRUE(boxes.boxes().empty());
        } else {
            EXPECT_EQ(s.errorCode, PIM_ERR_FORMAT);
            EXPECT_TRUE(s.file.empty());
            if (BoxesVisible()) {
                ASSERT_EQ(boxes.boxes().size(), 1u);
                EXPECT_EQ(boxes.boxes()[0].text, "File type error!");
            }
        }
    }
}

// The results do not depend on the arguments: pimSavePalette gives 0 and pimSaveData gives 1 for
// zeros and for odd values alike, so the 0 is no sign of a failed save.
TEST_F(SaveHeaderTest, PaletteAndDataCallsDoNothing) {
    EXPECT_EQ(pimSavePalette(0, 0), 0);
    EXPECT_EQ(pimSavePalette(-1, 12345), 0);
    EXPECT_EQ(pimSaveData(0, 0, 0, 0), 1);
    EXPECT_EQ(pimSaveData(-1, 7, 8, 9), 1);
}

}  // namespace
}  // namespace savetest
