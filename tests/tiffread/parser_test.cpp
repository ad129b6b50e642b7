// The header calls and the directory parser: what a host sees after pimReadHeader,
// pimReadHeaderExt and pimIsCorrectHeader, and what the parser leaves in the descriptor
// for the image calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "frame/descriptor.h"
#include "tests/tiffread/helpers.h"
#include "support/legacy_lzw.h"
#include "tiffread/parser.h"

using namespace pimtest;

namespace {

const ByteOrder kOrders[] = {ByteOrder::Intel, ByteOrder::Motorola};

const char* Name(ByteOrder o) { return o == ByteOrder::Intel ? "II" : "MM"; }

// Parses the built file with pimReadHeader (no palette); the header and result.
struct HeaderRead {
    int32_t result;
    ImageHeader header;
};

// The temporary file lives only inside this call, but the parser's globals (Descriptor,
// MotorolaOrder, ErrorCode, LastError) outlive it, so callers check them straight after. With
// wantPalette nonzero the returned header can carry a palette handle, which the caller must take
// over, as the palette tests do with OwnedPalette.
HeaderRead ReadHeader(const Bytes& file, int32_t wantPalette = 0) {
    TempTiff t(file);
    HeaderRead r;
    // Zeroing first gives the fields a defined value even when the call fails before filling them
    // in.
    std::memset(&r.header, 0, sizeof r.header);
    r.result = pimReadHeader(t.handle(), &r.header, wantPalette);
    return r;
}

// The builder takes entry values as 64-bit integers, so a FLOAT has to go in as its bit pattern; a
// plain conversion would store 299 for 299.9f instead of the encoded float.
uint64_t FloatBits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

uint64_t DoubleBits(double d) {
    uint64_t b;
    std::memcpy(&b, &d, 8);
    return b;
}

TEST(ReadHeader, BasicImageInBothOrders) {
    for (ByteOrder o : kOrders) {
        SCOPED_TRACE(Name(o));
        TiffBuilder b(o);
        // 640 pixels of three 8-bit samples make 24 bits a pixel and 640 * 3 = 1,920 bytes a row,
        // already a multiple of 4, so no padding shows in rowBytes.
        b.image(640, 480, 8, 3, 2);
        HeaderRead r = ReadHeader(b.build());
        ASSERT_EQ(r.result, 1);
        EXPECT_EQ(r.header.width, 640);
        EXPECT_EQ(r.header.height, 480);
        EXPECT_EQ(r.header.bitCount, 24);
        EXPECT_EQ(r.header.imageType, PIM_IMAGE_RGB24);
        EXPECT_EQ(r.header.rowBytes, 1920);
        EXPECT_EQ(r.header.xResolution, 72);
        EXPECT_EQ(r.header.yResolution, 72);
        EXPECT_EQ(r.header.palette, nullptr);
        // The byte order is a global left by the last parse, so it has to change in both
        // directions as the loop goes from Intel to Motorola.
        EXPECT_EQ(MotorolaOrder, o == ByteOrder::Motorola ? 1 : 0);
        EXPECT_EQ(Descriptor.samplesPerPixel, 3);
        EXPECT_EQ(Descriptor.compression, kCompressionNone);
    }
}

TEST(ReadHeader, FixedFieldsAndSpareLeftAlone) {
    TiffBuilder b;
    b.image(10, 2, 1, 1, 0);
    TempTiff t(b.build());
    ImageHeader h;
    // A nonzero fill tells a field the call skips from one it sets to zero: spare must still hold
    // the pattern afterwards, while the reserved fields and formatId must have been overwritten.
    std::memset(&h, 0x5A, sizeof h);
    ASSERT_EQ(pimReadHeader(t.handle(), &h, 0), 1);
    EXPECT_EQ(h.reserved1, -1);
    EXPECT_EQ(h.reserved2, -1);
    EXPECT_EQ(h.formatId, 6);
    EXPECT_EQ(h.reserved3, 1);
    EXPECT_EQ(h.spare, 0x5A5A5A5Au);
    // Ten 1-bit pixels need 2 bytes, and rows are padded to a multiple of 4.
    EXPECT_EQ(h.rowBytes, 4);
    EXPECT_EQ(h.imageType, PIM_IMAGE_BILEVEL);
}

// Widths and heights: a SHORT is unsigned, a LONG whole; in a Motorola file a lone SHORT
// sits in the upper half of the value field.
TEST(ReadHeader, SizeValuesByTypeAndOrder) {
    struct Case { uint16_t type; uint32_t width; };
    // 40,000 turns negative if a SHORT is taken as signed, and the two LONG widths do not fit 16
    // bits: 70,000 would be cut to 4,464 and 100,000 to 34,464.
    const Case cases[] = {{kShort, 640}, {kShort, 40000}, {kLong, 100000}, {kLong, 70000}};
    for (ByteOrder o : kOrders)
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << Name(o) << " type " << c.type << " width " << c.width);
            TiffBuilder b(o);
            // Three samples of 1 bit are an unusual mix, chosen so that bitCount, 3 * 1 = 3,
            // depends on SamplesPerPixel having been read from the correct half of the field.
            b.entry(256, c.type, {c.width}).entry(257, c.type, {3}).entry(258, kShort, {1})
                .entry(259, kShort, {1}).entry(262, kShort, {1}).entry(277, kShort, {3})
                .strips({Bytes(16)});
            HeaderRead r = ReadHeader(b.build());
            ASSERT_EQ(r.result, 1);
            EXPECT_EQ(r.header.width, static_cast<int32_t>(c.width));
            EXPECT_EQ(r.header.height, 3);
            EXPECT_EQ(Descriptor.samplesPerPixel, 3);  // not 196,608 in MM
            EXPECT_EQ(r.header.bitCount, 3);
        }
}

TEST(ReadHeader, RgbaReportsAlphaAs24Bit) {
    for (ByteOrder o : kOrders) {
        TiffBuilder b(o);
        // Result 3 is the success value for an image with alpha. The header still describes three
        // colour samples: 5 * 3 = 15 bytes, padded to 16, where four samples would have given 20.
        b.image(5, 5, 8, 4, 2);
        HeaderRead r = ReadHeader(b.build());
        EXPECT_EQ(r.result, 3) << Name(o);
        EXPECT_EQ(r.header.bitCount, 24);
        EXPECT_EQ(r.header.imageType, PIM_IMAGE_RGB24);
        EXPECT_EQ(r.header.rowBytes, 16);
    }
}

TEST(ReadHeader, TrueRowBytesForWideRows) {
    TiffBuilder b;
    b.image(11000, 1, 8, 3, 2);
    HeaderRead r = ReadHeader(b.build());
    ASSERT_EQ(r.result, 1);
    EXPECT_EQ(r.header.rowBytes, 33000);  // not the 16-bit -32,536
}

// Header and first-directory failures, each with the error states it leaves.
TEST(ReadHeader, FailuresAndTheirErrorStates) {
    LegacyLzwAnswers legacy;  // Deflate is an unknown compression only where the settings say so
    TiffBuilder good;
    good.image(8, 8, 8, 1, 1);
    const Bytes valid = good.build();
    // The cuts and patches below are placed relative to the directory's real offset, so they stay
    // right if the builder lays the file out differently.
    const uint32_t dir = good.directoryOffsets[0];

    struct Case {
        const char* what;
        Bytes file;
        int32_t errorCode, lastError;
    };
    std::vector<Case> cases;
    // The TIFF header is 8 bytes long, so one byte short is a failed read: code 1, with LastError
    // not written at all.
    cases.push_back({"seven header bytes", Bytes(valid.begin(), valid.begin() + 7), 1, kUntouched});
    // Both bytes of the mark must agree and be upper case. These are complete files with a wrong
    // format, hence LastError 4, unlike the short reads that leave it alone.
    for (const char* m : {"MI", "IM", "XY", "ii"}) {
        Bytes f = valid;
        f[0] = static_cast<uint8_t>(m[0]);
        f[1] = static_cast<uint8_t>(m[1]);
        cases.push_back({m, f, 1, 4});
    }
    // One byte of the two-byte entry count remains.
    cases.push_back({"entry count cut", Bytes(valid.begin(), valid.begin() + dir + 1), 1, kUntouched});
    // After the 2 count bytes, 28 bytes remain: two whole 12-byte entries and 4 bytes of a third.
    cases.push_back({"entry table cut", Bytes(valid.begin(), valid.begin() + dir + 30), 1, kUntouched});
    {
        Bytes f = valid;
        // Bytes 4 to 7 of the header hold the offset of the first directory. The value is still
        // positive as a signed 32-bit number, so the failure comes from the file's end and not
        // from a negative position.
        Put32(f, 4, 0x7FFFFFF0, ByteOrder::Intel);
        cases.push_back({"first directory beyond the end", f, 1, kUntouched});
    }
    {
        Bytes f = valid;
        // At 12 bytes an entry, 2,731 entries take 32,772 bytes, the first count to pass 32,767;
        // 2,730 take 32,760. The count is refused with its own code 3, not reported as the cut
        // table's code 1.
        Put16(f, dir, 2731, ByteOrder::Intel);
        cases.push_back({"2,731 entries", f, 3, 1});
    }
    {
        TiffBuilder b;
        // Three SHORTs take 6 bytes, more than the 4-byte value field, so the field is a file
        // offset. BitsPerSample is a tag the parser needs, so failing to fetch it fails the whole
        // read.
        b.image(8, 8, 8, 1, 1).entryField(258, kShort, 3, 0x00FFFFF0);
        cases.push_back({"out-of-line value beyond the end", b.build(), 1, kUntouched});
    }
    {
        TiffBuilder b;
        b.entry(256, kShort, {8}).entry(257, kShort, {8}).entry(259, kShort, {1});
        cases.push_back({"no StripOffsets", b.build(), 4, 4});
    }
    {
        TiffBuilder b;
        // Tags 322 to 325 describe tiles. With no StripOffsets beside them, the file ends in the
        // same error states as one that has no image data entry at all.
        b.entry(256, kShort, {8}).entry(257, kShort, {8}).entry(259, kShort, {1})
            .entry(322, kShort, {16}).entry(323, kShort, {16}).entry(324, kLong, {300})
            .entry(325, kLong, {64});
        cases.push_back({"tiled", b.build(), 4, 4});
    }
    {
        Bytes f = valid;
        // An empty directory is 2 count bytes and the 4-byte offset of the next directory. It
        // reads without error and then fails for want of StripOffsets, giving code 4 instead of
        // the read failure's 1.
        f.resize(dir + 6, 0);
        Put16(f, dir, 0, ByteOrder::Intel);
        cases.push_back({"no entries", f, 4, 4});
    }
    for (uint16_t c : {6, 8, 32946}) {
        TiffBuilder b;
        b.entry(256, kShort, {8}).entry(257, kShort, {8}).entry(259, kShort, {c}).strips({Bytes(64)});
        cases.push_back({"compression not read", b.build(), 5, 4});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both states get the sentinel before each case, so kUntouched in the table proves the
        // call did not write that state, and nothing is carried over from the previous case.
        SetSentinels();
        HeaderRead r = ReadHeader(c.file);
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(ErrorCode, c.errorCode);
        EXPECT_EQ(LastError, c.lastError);
    }
}

TEST(ReadHeader, InvalidHandle) {
    SetSentinels();
    ImageHeader h{};
    // ErrorCode is expected to be 0, not the sentinel: the call itself resets it, and reports the
    // bad handle through LastError alone.
    EXPECT_EQ(pimReadHeader(HFILE_ERROR, &h, 1), 0);
    EXPECT_EQ(ErrorCode, 0);
    EXPECT_EQ(LastError, 2);
    EXPECT_EQ(pimReadHeaderExt(HFILE_ERROR, &h, 0, 0), 0);
    EXPECT_EQ(pimReadPalette(HFILE_ERROR), 0);
}

// What real writers leave out or get wrong around the image must not make it unreadable:
// a missing Compression entry means none (TIFF's default), and data of a tag the module
// does not use is not fetched, wherever it points.
TEST(ReadHeader, ToleratesMissingCompressionAndUnusedTagData) {
    TiffBuilder noCompression;
    noCompression.entry(256, kShort, {8}).entry(257, kShort, {8}).entry(258, kShort, {8})
        .entry(262, kShort, {1}).strips({Bytes(64)});
    HeaderRead r = ReadHeader(noCompression.build());
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(Descriptor.compression, kCompressionNone);

    TiffBuilder privateTag;
    // Fifty ASCII bytes cannot fit the value field, so this entry points far past the end, at the
    // same offset that makes BitsPerSample fail in the table of failures. Here the parse must
    // succeed because tag 305 is not fetched.
    privateTag.image(8, 8, 8, 1, 1).entryField(305, kAscii, 50, 0x00FFFFF0);
    EXPECT_EQ(ReadHeader(privateTag.build()).result, 1);
}

// Version 42 only: BigTIFF (43) and any other version are no file this module reads.
TEST(ReadHeader, VersionOtherThan42IsRefused) {
    for (ByteOrder order : kOrders) {
        // 42 is the control: it shows that the patched header bytes still parse, so the refusals
        // come from the version value and not from the patching.
        for (uint16_t version : {42, 43, 0, 0xBEEF}) {
            TiffBuilder b(order);
            b.image(4, 4, 8, 1, 1);
            Bytes f = b.build();
            // The version is a 16-bit number at bytes 2 and 3 in the file's own order. For 0xBEEF
            // an Intel file gets EF BE and a Motorola file BE EF.
            f[order == ByteOrder::Intel ? 2 : 3] = static_cast<uint8_t>(version);
            f[order == ByteOrder::Intel ? 3 : 2] = static_cast<uint8_t>(version >> 8);
            SetSentinels();
            const HeaderRead r = ReadHeader(f);
            EXPECT_EQ(r.result, version == 42 ? 1 : 0) << Name(order) << " " << version;
            if (version != 42) {
                EXPECT_EQ(LastError, 4) << version;
                EXPECT_EQ(ErrorCode, PIM_ERR_FORMAT) << version;
            }
        }
    }
}

// Where the settings keep the old answer, LZW parses (so pimIsCorrectHeader and
// pimReadHeaderExt accept it) but pimReadHeader refuses it without touching the error states.
TEST(ReadHeader, LzwRefusedOnlyByReadHeader) {
    LegacyLzwAnswers legacy;
    TiffBuilder b;
    b.entry(256, kShort, {8}).entry(257, kShort, {8}).entry(258, kShort, {8})
        .entry(259, kShort, {5}).entry(262, kShort, {1}).strips({Bytes(10)});
    const Bytes f = b.build();
    TempTiff t(f);
    // Set after the file is built and directly before the call, so that a refusal which wrote
    // either state would show.
    SetSentinels();
    ImageHeader h{};
    EXPECT_EQ(pimReadHeader(t.handle(), &h, 0), 0);
    EXPECT_EQ(ErrorCode, kUntouched);
    EXPECT_EQ(LastError, kUntouched);
    // The handle was already used by the refused call, so this one must find the header by itself
    // and not rely on the current file position.
    EXPECT_EQ(pimReadHeaderExt(t.handle(), &h, 0, 0), 1);
    EXPECT_EQ(h.imageType, PIM_IMAGE_GREY8);
    EXPECT_EQ(pimIsCorrectHeader(t.path().c_str()), 1);
}

TEST(ReadHeader, ResetsTheLineReader) {
    TiffBuilder b;
    b.image(4, 4, 8, 1, 1);
    // A nonzero start value stands for a line reader stopped midway through an earlier image;
    // opening a new one must bring it back to row 0.
    currentLine = 3;
    EXPECT_EQ(ReadHeader(b.build()).result, 1);
    EXPECT_EQ(currentLine, 0u);
}

TEST(IsCorrectHeader, OpensParsesAndCloses) {
    TiffBuilder b;
    b.image(4, 4, 8, 1, 1);
    TempTiff good(b.build());
    EXPECT_EQ(pimIsCorrectHeader(good.path().c_str()), 1);
    // Ten bytes are enough for the 8-byte header, so this file is rejected for its byte order mark
    // and not for being short.
    TempTiff bad(Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0});
    EXPECT_EQ(pimIsCorrectHeader(bad.path().c_str()), 0);
    SetSentinels();
    // A file that cannot be opened gives the same 0 as a bad one, but no parse takes place, so
    // both error states keep their sentinels.
    EXPECT_EQ(pimIsCorrectHeader(TempPath(".missing").c_str()), 0);
    EXPECT_EQ(ErrorCode, kUntouched);
    EXPECT_EQ(LastError, kUntouched);
}

// XResolution and YResolution in dots per inch, whatever type the file uses; no value
// may trap (a zero denominator, INT_MIN / -1).
TEST(ReadHeader, ResolutionValues) {
    struct Case {
        const char* what;
        uint16_t type;
        std::vector<uint64_t> values;
        int32_t expected;
    };
    // Fractions are dropped, not rounded: 1181/4 is 295.25 and gives 295, 299.9 gives 299, 1/3
    // gives 0. Results too large for int32_t stop at INT32_MAX: INT_MIN / -1 would be
    // 2,147,483,648, one too many, and 1e300 is far beyond. A zero denominator yields 0.
    const Case cases[] = {
        {"300/1", kRational, {300, 1}, 300},
        {"144/2", kRational, {144, 2}, 72},
        {"1181/4", kRational, {1181, 4}, 295},
        {"1/3", kRational, {1, 3}, 0},
        {"40000/1", kRational, {40000, 1}, 40000},
        {"denominator 0", kRational, {300, 0}, 0},
        {"INT_MIN / -1", kRational, {0x80000000u, 0xFFFFFFFFu}, INT32_MAX},
        {"SRATIONAL -300/2", kSRational, {static_cast<uint32_t>(-300), 2}, -150},
        {"SHORT 300", kShort, {300}, 300},
        {"SHORT 40000", kShort, {40000}, 40000},
        {"LONG 600", kLong, {600}, 600},
        {"two LONGs 96, 1", kLong, {96, 1}, 96},
        {"BYTE 200", kByte, {200}, 200},
        {"FLOAT 299.9", kFloat, {FloatBits(299.9f)}, 299},
        {"DOUBLE 150.5", kDouble, {DoubleBits(150.5)}, 150},
        {"DOUBLE 1e300", kDouble, {DoubleBits(1e300)}, INT32_MAX},
    };
    for (ByteOrder o : kOrders)
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << Name(o) << " " << c.what);
            TiffBuilder b(o);
            b.entry(256, kShort, {8}).entry(257, kShort, {8}).entry(259, kShort, {1})
                .entry(282, c.type, c.values).entry(283, c.type, c.values).strips({Bytes(64)});
            HeaderRead r = ReadHeader(b.build());
            ASSERT_EQ(r.result, 1);
            EXPECT_EQ(r.header.xResolution, c.expected);
            EXPECT_EQ(r.header.yResolution, c.expected);
        }
    // A RATIONAL entry with no values at all.
    TiffBuilder b;
    // With a count of 0 there is nothing to fetch, so 12345 must not be followed as an offset; it
    // lies past the end of this small file. The resolution becomes 0 and the image stays readable.
    b.entry(256, kShort, {8}).entry(257, kShort, {8}).entry(259, kShort, {1})
        .entryField(282, kRational, 0, 12345).strips({Bytes(64)});
    HeaderRead r = ReadHeader(b.build());
    ASSERT_EQ(r.result, 1);
    EXPECT_EQ(r.header.xResolution, 0);
}

// Field types outside TIFF 6.0 have size 0: their own value field is the value, and no
// out-of-line read is made whatever the count says.
TEST(Parser, UnknownFieldTypesUseTheValueField) {
    for (ByteOrder o : kOrders)
        for (uint16_t type : {13, 16, 255, 65535}) {
            SCOPED_TRACE(testing::Message() << Name(o) << " type " << type);
            TiffBuilder b(o);
            // The field is taken as one 32-bit number, so BitsPerSample is 4 in both orders. The
            // shift that a lone SHORT needs in a Motorola file must not be applied to these types.
            b.entry(256, kShort, {8}).entry(257, kShort, {8})
                .entryField(258, type, 0xFFFFFFFFu, 4)  // count would be 4 G values
                .entry(259, kShort, {1}).entryField(320, type, 48, 0x7FFFFFFF)
                .entry(262, kShort, {3}).strips({Bytes(32)});
            // A palette is requested to reach the ColorMap entry as well. Its count of 48 is right
            // for 16 colours (3 * 16), but the unknown type rules out fetching it from the offset,
            // so the default palette is expected.
            HeaderRead r = ReadHeader(b.build(), 1);
            ASSERT_EQ(r.result, 1);
            OwnedPalette p(r.header.palette);
            EXPECT_EQ(Descriptor.bitsPerSample, 4);
            EXPECT_EQ(r.header.imageType, PIM_IMAGE_PALETTE4);
            EXPECT_EQ(Colours(p.handle).size(), 16u);  // the default: nothing to build from
        }
    // 12, DOUBLE, is the last type TIFF 6.0 defines and 13 the first beyond it. The largest 32-bit
    // value must also give 0, since the type comes straight from the file.
    EXPECT_EQ(FieldTypeSize(12), 8);
    EXPECT_EQ(FieldTypeSize(13), 0);
    EXPECT_EQ(FieldTypeSize(0xFFFFFFFFu), 0);
}

// Counts and byte sizes are not cut to 16 bits: a BitsPerSample array of 32,768 SHORTs
// (65,536 bytes, 0 in 16 bits) is still read out of line, and 70,000 strips stay 70,000.
TEST(Parser, CountsAndSizesAreWhole) {
    for (ByteOrder o : kOrders) {
        SCOPED_TRACE(Name(o));
        TiffBuilder b(o);
        std::vector<uint64_t> offsets(10, 4096);
        // 140,000 rows at 2 per strip make exactly 70,000 strips, so the count and RowsPerStrip
        // agree. Cut to 16 bits, the strip count would come out as 4,464.
        b.entry(256, kShort, {8}).entry(257, kLong, {140000})
            .entryCount(258, kShort, 32768, {8, 8, 8, 8})
            .entry(259, kShort, {1}).entry(262, kShort, {1})
            .entryCount(273, kLong, 70000, offsets)
            .entry(278, kShort, {2})
            .entryCount(279, kLong, 70000, offsets);
        HeaderRead r = ReadHeader(b.build());
        ASSERT_EQ(r.result, 1);
        EXPECT_EQ(Descriptor.bitsPerSample, 8);
        EXPECT_EQ(Descriptor.stripCount, 70000u);
        EXPECT_EQ(Descriptor.rowsPerStrip, 2u);
        EXPECT_EQ(Descriptor.stripOffsetsType, kLong);
        EXPECT_EQ(Descriptor.stripByteCountsType, kLong);
        EXPECT_EQ(Descriptor.hasStripByteCounts, 1);
    }
}

// RowsPerStrip is always a usable divisor between 1 and the height.
TEST(Parser, RowsPerStripRules) {
    struct Case {
        const char* what;
        uint32_t height, strips;
        int rowsType;  // 0: no entry
        uint32_t rows;
        uint32_t expected;
    };
    // Without a usable entry the value is the height divided by the strip count, rounded up: 100 /
    // 3 gives 34, because 33 would leave a row in no strip. A zero entry counts as absent. Values
    // above the height are lowered to it, so 4,294,967,295 becomes 100, and a height of 0 still
    // yields 1, so that dividing by it works.
    const Case cases[] = {
        {"absent, 4 strips of 100 rows", 100, 4, 0, 0, 25},
        {"absent, 3 strips of 100 rows", 100, 3, 0, 0, 34},
        {"0", 100, 4, kShort, 0, 25},
        {"SHORT 16", 100, 7, kShort, 16, 16},
        {"SHORT 40000", 50000, 2, kShort, 40000, 40000},
        {"LONG 70000", 140000, 2, kLong, 70000, 70000},
        {"LONG 4,294,967,295", 100, 1, kLong, 0xFFFFFFFFu, 100},
        {"SHORT 65535", 100, 1, kShort, 65535, 100},
        {"height 0", 0, 1, 0, 0, 1},
        {"height 0, rows given", 0, 1, kShort, 8, 1},
    };
    for (ByteOrder o : kOrders)
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << Name(o) << " " << c.what);
            TiffBuilder b(o);
            b.entry(256, kShort, {8}).entry(257, kLong, {c.height}).entry(259, kShort, {1});
            if (c.rowsType) b.entry(278, static_cast<uint16_t>(c.rowsType), {c.rows});
            // Two bytes per strip are far less than these images need; the header calls succeed
            // regardless, since the number of strips is what matters here.
            b.strips(std::vector<Bytes>(c.strips, Bytes(2)));
            ASSERT_EQ(ReadHeader(b.build()).result, 1);
            EXPECT_EQ(Descriptor.stripCount, c.strips);
            EXPECT_EQ(Descriptor.rowsPerStrip, c.expected);
        }
}

TEST(Parser, DescriptorDefaultsAndLastEntryWins) {
    TiffBuilder b(ByteOrder::Motorola);
    // ImageWidth appears twice with different types, and the later LONG 20 must replace the SHORT
    // 10, type and all. In this Motorola file a SHORT is shifted and a LONG is not, so mixing the
    // two up would give a wrong width.
    b.entry(256, kShort, {10}).entry(256, kLong, {20}).entry(257, kShort, {5})
        .entry(259, kShort, {32773}).entry(266, kShort, {2}).entry(284, kShort, {1})
        .entry(292, kLong, {5}).entryCount(347, kUndefined, 300, std::vector<uint64_t>(40, 0xD8))
        .strips({Bytes(40)});
    const Bytes f = b.build();
    HeaderRead r = ReadHeader(f);
    ASSERT_EQ(r.result, 1);
    EXPECT_EQ(r.header.width, 20);
    // No entry gives SamplesPerPixel or PhotometricInterpretation, so 1 and 0 are the parser's
    // defaults. They must be set anew by each parse, because Descriptor is a global that still
    // holds the previous file's values.
    EXPECT_EQ(Descriptor.samplesPerPixel, 1);
    EXPECT_EQ(Descriptor.photometric, 0);
    EXPECT_EQ(Descriptor.compression, kCompressionPackBits);
    EXPECT_EQ(Descriptor.fillOrder, 2);
    EXPECT_EQ(Descriptor.planarConfig, 1);
    EXPECT_EQ(Descriptor.t4Options, 5u);
    EXPECT_EQ(Descriptor.jpegTablesCount, 300u);
    // Stops the test before the next line would index outside the file. The JPEG tables themselves
    // are not loaded by the parse; the descriptor keeps just their count and offset, which must
    // lead to the first 0xD8.
    ASSERT_LT(Descriptor.jpegTablesOffset, f.size());
    EXPECT_EQ(f[Descriptor.jpegTablesOffset], 0xD8);
    EXPECT_EQ(Descriptor.bitsPerPixel, 0);  // the drivers set it
}

// The strip tables' fields as the strip readers need them: a lone value is the value
// itself (a SHORT moved to the low half in MM), an array's field is its file offset.
TEST(Parser, StripFieldsAndTheirTypes) {
    for (ByteOrder o : kOrders) {
        SCOPED_TRACE(Name(o));
        TiffBuilder b(o);
        b.entry(256, kShort, {8}).entry(257, kShort, {8}).entry(259, kShort, {1})
            .entry(273, kShort, {1000}).entry(279, kShort, {64});
        ASSERT_EQ(ReadHeader(b.build()).result, 1);
        // The offset 1000 is not followed by the header call, so it need not lie inside the file.
        // In a Motorola file the unshifted field would read 65,536,000.
        EXPECT_EQ(Descriptor.stripOffsetsField, 1000u);
        EXPECT_EQ(Descriptor.stripByteCountsField, 64u);
        EXPECT_EQ(Descriptor.stripOffsetsType, kShort);
        EXPECT_EQ(Descriptor.stripByteCountsType, kShort);

        for (uint16_t type : {kLong, kShort}) {
            TiffBuilder m(o);
            m.entry(256, kShort, {8}).entry(257, kShort, {8}).entry(259, kShort, {1})
                .stripType(type).strips({Bytes(32, 0xAB), Bytes(32), Bytes(32)});
            const Bytes f = m.build();
            ASSERT_EQ(ReadHeader(f).result, 1);
            EXPECT_EQ(Descriptor.stripCount, 3u);
            // Eight rows in three strips, rounded up.
            EXPECT_EQ(Descriptor.rowsPerStrip, 3u);
            EXPECT_EQ(Descriptor.stripOffsetsType, type);
            EXPECT_EQ(Descriptor.stripByteCountsType, type);
            // The field points at the array, whose first value is the first strip.
            const uint32_t at = Descriptor.stripOffsetsField;
            // Three LONGs take 12 bytes, the longest table of the two types, so this covers the
            // bytes read below.
            ASSERT_LT(at + 12, f.size());
            uint32_t first = 0;
            // Builds the first table value by hand, low byte first, independently of the module's
            // own reading. For a Motorola SHORT, n is 2: i = 0 takes the byte at + 1 as the low
            // half and i = 1 the byte at + 0 as the high half.
            for (uint32_t i = 0, n = TypeSize(type); i < n; ++i)
                first |= static_cast<uint32_t>(f[at + (o == ByteOrder::Intel ? i : n - 1 - i)]) << (8 * i);
            ASSERT_LT(first, f.size());
            EXPECT_EQ(f[first], 0xAB);
        }
    }
}

// A TIFF stored inside a larger file reads exactly as the same TIFF on its own; all its
// offsets are relative to its start.
TEST(ReadHeaderExt, EmbeddedTiffMatchesStandalone) {
    for (ByteOrder o : kOrders) {
        SCOPED_TRACE(Name(o));
        TiffBuilder b(o);
        b.image(33, 17, 8, 1, 3).entry(320, kShort, ColorMapValues(256, 0, 10, 20))
            .entry(296, kShort, {2});
        const Bytes tiff = b.build();
        // The 0xEE filler ahead of the TIFF is neither a valid header nor a plausible directory,
        // so a read that forgets the base of 1,000 cannot pass by chance.
        Bytes outer(1000 + tiff.size(), 0xEE);
        std::copy(tiff.begin(), tiff.end(), outer.begin() + 1000);

        TempTiff alone(tiff), inside(outer);
        ImageHeader h1{}, h2{};
        ASSERT_EQ(pimReadHeader(alone.handle(), &h1, 1), 1);
        OwnedPalette p1(h1.palette);
        // Copied because the next header call overwrites the global Descriptor.
        const ImageDescriptor d1 = Descriptor;
        ASSERT_EQ(pimReadHeaderExt(inside.handle(), &h2, 1, 1000), 1);
        OwnedPalette p2(h2.palette);
        EXPECT_EQ(h2.width, 33);
        EXPECT_EQ(h2.height, 17);
        EXPECT_EQ(h2.imageType, PIM_IMAGE_PALETTE8);
        EXPECT_EQ(h2.rowBytes, h1.rowBytes);
        EXPECT_EQ(h2.xResolution, h1.xResolution);
        // The stored offset stays relative to the start of the TIFF. It is not raised by 1,000, so
        // whoever reads the strips has to add the base.
        EXPECT_EQ(Descriptor.stripOffsetsField, d1.stripOffsetsField);
        EXPECT_EQ(Descriptor.rowsPerStrip, d1.rowsPerStrip);
        const auto c1 = Colours(p1.handle), c2 = Colours(p2.handle);
        ASSERT_EQ(c2.size(), 256u);
        // Both sizes are asserted before the loop indexes the two palettes up to 255.
        ASSERT_EQ(c1.size(), 256u);
        for (size_t i = 0; i < 256; ++i) {
            EXPECT_TRUE(Same(c2[i], c1[i].peRed, c1[i].peGreen, c1[i].peBlue)) << i;
            // The second check compares with the colours put into the file, so two equally wrong
            // palettes do not pass. The components wrap at 256: for i = 250, green is 260 & 0xFF =
            // 4 and blue is 270 & 0xFF = 14.
            EXPECT_TRUE(Same(c2[i], static_cast<int>(i), (10 + i) & 0xFF, (20 + i) & 0xFF)) << i;
        }
        // Not embedded, the base is ignored.
        EXPECT_EQ(ParseDirectory(alone.handle(), 0, 0, 1000), 1);
    }
}

TEST(ReadHeaderExt, NeverReturns3AndKeepsTheLineReader) {
    TiffBuilder b;
    // The same kind of RGBA image makes pimReadHeader return 3; this call reports plain success,
    // so its callers learn nothing about alpha from the result.
    b.image(3, 3, 8, 4, 2);
    TempTiff t(b.build());
    ImageHeader h{};
    // An arbitrary row that must survive the call, in contrast to pimReadHeader, which sets
    // currentLine back to 0.
    currentLine = 9;
    EXPECT_EQ(pimReadHeaderExt(t.handle(), &h, 0, 0), 1);
    EXPECT_EQ(h.bitCount, 24);
    EXPECT_EQ(currentLine, 9u);
}

}  // namespace
