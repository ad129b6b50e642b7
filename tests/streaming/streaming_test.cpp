// The streaming calls: pimDecodeImg hands over the rows pimReadImg would place, for every
// coding it walks; pimEncodeImg writes files that pimDecodeImg and pimReadImg read back as
// the host's rows, with the subformat's coding, in bounded CCITT batches, whatever state
// earlier calls left.
#include <algorithm>

#include "codecs/streaming.h"
#include "frame/startup.h"
#include "options/settings.h"
#include "streaming_support.h"
#include "tiffwrite/packbits.h"
#include "support/legacy_lzw.h"

using namespace streaming_test;
using pimtest::kLong;
using pimtest::kShort;
using pimtest::TiffBuilder;

namespace {

// Runs images through pimEncodeImg and pimDecodeImg and checks the rows, tags and codes that come
// out against pimReadImg or the host image itself. MakeImage or random bytes supply the pixels,
// Encode or ChunkyFile turns them into a file, and Decode collects the rows in callback order. The
// module works through globals, so SetUp clears the codes, Descriptor and CompressOption, loads
// the codec libraries and only then copies CodecEntryTable. Some tests replace an entry in that
// table with a recording function that calls the real one; they take the real pointer from the
// copy, and TearDown puts the table back.
class Streaming : public ::testing::Test {
protected:
    void SetUp() override {
        ErrorCode = 0;
        LastError = 0;
        Descriptor = {};
        CompressOption = 0;
        ASSERT_EQ(LoadCodecLibraries(), 1);
        saved_ = CodecEntryTable;
    }
    // Restores the entries even when a fatal assertion ends a test early, so no recording function
    // stays for the next test.
    void TearDown() override { CodecEntryTable = saved_; }
    CodecEntryPoints saved_{};
};

std::vector<int32_t> Sequence(int32_t n) {
    std::vector<int32_t> v(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) v[size_t(i)] = i;
    return v;
}

// Works on its own copy, so the caller's rows stay as they were. Unused bits after the width flip
// too; ExpectSamePixels masks them out.
Bytes Complemented(Bytes b) {
    for (auto& x : b) x = uint8_t(~x);
    return b;
}

// A chunky uncompressed file of `rows` (top first, as the file holds them), one strip
// per `rowsPerStrip` rows; PackBits-coded row by row when asked.
Bytes ChunkyFile(uint32_t width, uint32_t height, uint16_t bits, uint16_t samples, uint16_t photometric,
                 const Bytes& rows, uint32_t rowsPerStrip, bool packBits,
                 pimtest::ByteOrder order = pimtest::ByteOrder::Intel) {
    const size_t rb = size_t(RowBytesFor(int32_t(width), bits * samples));
    std::vector<Bytes> strips;
    for (uint32_t y = 0; y < height; y += rowsPerStrip) {
        Bytes s;
        // The last strip holds what is left: 9 rows at 2 a strip make five strips, the last with
        // one row. Without the min the copy would run past the end of rows.
        for (uint32_t r = y; r < std::min(height, y + rowsPerStrip); ++r) {
            const uint8_t* row = rows.data() + r * rb;
            if (packBits) {
                // Coded data can be longer than the row, so the buffer starts at the worst-case
                // size and is then cut to the length the encoder returns. Each row is coded by
                // itself, as TIFF requires, so no run crosses into the next.
                Bytes coded(PackBitsWorstBytes(rb));
                coded.resize(PackBitsEncode(row, rb, coded.data()));
                s.insert(s.end(), coded.begin(), coded.end());
            } else {
                s.insert(s.end(), row, row + rb);
            }
        }
        strips.push_back(s);
    }
    TiffBuilder b(order);
    // BitsPerSample needs one value per sample: {8, 8, 8} for 24-bit RGB.
    std::vector<uint64_t> bps(samples, bits);
    b.entry(256, kLong, {width}).entry(257, kLong, {height}).entry(258, kShort, bps)
        .entry(259, kShort, {packBits ? 32773u : 1u}).entry(262, kShort, {photometric})
        .entry(277, kShort, {samples}).entry(278, kLong, {rowsPerStrip}).strips(strips);
    return b.build();
}

// ---- decoding ----------------------------------------------------------------------------

TEST_F(Streaming, ThreeGreyRowsAreHandedOverTopFirst) {
    const Bytes rows = {1, 2, 3, 4, 5, 10, 20, 30, 40, 50, 9, 8, 7, 6, 5};
    const Decoded d = Decode(ChunkyFile(5, 3, 8, 1, 1, rows, 3, false), 5);
    EXPECT_EQ(d.result, 1);
    EXPECT_EQ(d.host.indexes, Sequence(3));
    EXPECT_EQ(d.host.reserved, std::vector<int32_t>(3, 0));
    EXPECT_EQ(d.host.rows, rows);
}

// Each layout the row loop converts, in strips of a few rows, plain and PackBits: the rows
// delivered are the rows pimReadImg places.
TEST_F(Streaming, DecodedRowsAreThoseTheReaderPlaces) {
    struct Case {
        const char* name;
        uint32_t width, height;
        uint16_t bits, samples, photometric;
        pimtest::ByteOrder order;
    };
    const Case cases[] = {
        {"bilevel WhiteIsZero", 13, 9, 1, 1, 0, pimtest::ByteOrder::Intel},
        {"bilevel BlackIsZero", 1, 5, 1, 1, 1, pimtest::ByteOrder::Intel},
        {"grey WhiteIsZero", 7, 6, 8, 1, 0, pimtest::ByteOrder::Motorola},
        {"RGB 24", 5, 7, 8, 3, 2, pimtest::ByteOrder::Intel},
        {"grey 16 Intel", 3, 4, 16, 1, 1, pimtest::ByteOrder::Intel},
        {"RGB 48 Intel", 3, 4, 16, 3, 2, pimtest::ByteOrder::Intel},
        {"RGB 48 Motorola", 3, 4, 16, 3, 2, pimtest::ByteOrder::Motorola},
    };
    for (const Case& c : cases)
        for (bool packBits : {false, true}) {
            const std::string what = std::string(c.name) + (packBits ? " PackBits" : "");
            // These bytes go into the file as they are, so they are input and not the expected
            // result: inversion or a change of sample order may alter them on the way out. The
            // reader's rows serve as the reference instead.
            const HostImage im = MakeImage(int32_t(c.width), int32_t(c.height), int16_t(c.bits * c.samples), 7);
            const Bytes file = ChunkyFile(c.width, c.height, c.bits, c.samples, c.photometric, im.rows, 2, packBits, c.order);
            const ReadBack ref = ReadWithModule(file, im.rowBytes());
            ASSERT_EQ(ref.result, 1) << what;
            const Decoded d = Decode(file, im.rowBytes());
            EXPECT_EQ(d.result, 1) << what;
            EXPECT_EQ(d.host.indexes, Sequence(int32_t(c.height))) << what;
            EXPECT_EQ(d.host.rows, ref.rows) << what;
        }
}

TEST_F(Streaming, FourBitPlanesAreMergedAsTheReaderMergesThem) {
    const uint32_t w = 11, h = 5;
    // 11 pixels take (11 + 7) / 8 = 2 bytes in each plane; merged at 4 bits a pixel they take (11
    // + 1) / 2 = 6, the rb used below.
    const size_t planeRow = (w + 7) / 8;
    std::vector<Bytes> strips;
    std::mt19937 rng(3);
    for (int p = 0; p < 4; ++p) {
        Bytes s(planeRow * h);
        for (auto& b : s) b = uint8_t(rng());
        strips.push_back(s);
    }
    TiffBuilder b;
    // PlanarConfiguration (284) is 2, so each of the four strips holds one whole plane of h rows.
    b.entry(256, kLong, {w}).entry(257, kLong, {h}).entry(258, kShort, {1, 1, 1, 1}).entry(259, kShort, {1})
        .entry(262, kShort, {1}).entry(277, kShort, {4}).entry(278, kLong, {h}).entry(284, kShort, {2}).strips(strips);
    const Bytes file = b.build();
    const size_t rb = (w + 1) / 2;
    const ReadBack ref = ReadWithModule(file, rb);
    ASSERT_EQ(ref.result, 1);
    const Decoded d = Decode(file, rb);
    EXPECT_EQ(d.result, 1);
    EXPECT_EQ(d.host.rows, ref.rows);
}

// LZW (where the settings keep the old answer), JPEG and separate planes it has no merge
// for: refused before any row, not reported as an image without rows.
TEST_F(Streaming, WhatCannotBeWalkedIsRefusedWithoutACallback) {
    pimtest::LegacyLzwAnswers legacy;
    // The strip is sixteen zero bytes rather than coded data. That is enough, because the refusal
    // has to come before any row is handed over.
    auto withCompression = [](uint16_t c) {
        TiffBuilder b;
        b.entry(256, kLong, {8}).entry(257, kLong, {2}).entry(258, kShort, {8}).entry(259, kShort, {c})
            .entry(262, kShort, {1}).entry(278, kLong, {2}).strips({Bytes(16, 0)});
        return b.build();
    };
    TiffBuilder planes;
    planes.entry(256, kLong, {4}).entry(257, kLong, {2}).entry(258, kShort, {8, 8, 8}).entry(259, kShort, {1})
        .entry(262, kShort, {2}).entry(277, kShort, {3}).entry(278, kLong, {2}).entry(284, kShort, {2})
        .strips({Bytes(8, 1), Bytes(8, 2), Bytes(8, 3)});
    const std::pair<const char*, Bytes> files[] = {
        {"LZW", withCompression(5)}, {"JPEG", withCompression(7)}, {"three 8-bit planes", planes.build()}};
    for (const auto& [name, file] : files) {
        const Decoded d = Decode(file, 8);
        EXPECT_EQ(d.result, 0) << name;
        EXPECT_EQ(d.lastError, PIM_LASTERROR_NOTTIFF) << name;
        EXPECT_TRUE(d.host.indexes.empty()) << name;
    }
}

TEST_F(Streaming, DecodeOfNoFileOrACutFile) {
    const Decoded none = Decode(HFILE_ERROR, 1);
    EXPECT_EQ(none.result, 0);
    EXPECT_TRUE(none.host.indexes.empty());

    // The strip ends inside row 2 of 4: every row is still delivered, the result says the
    // data was short.
    Bytes file = ChunkyFile(10, 4, 8, 1, 1, Bytes(40, 7), 4, false);
    // Cutting 15 of the 40 strip bytes leaves 25: rows 0 and 1 whole and five bytes of row 2.
    file.resize(file.size() - 15);
    const Decoded cut = Decode(file, 10);
    EXPECT_EQ(cut.result, 0);
    EXPECT_EQ(cut.error, PIM_ERR_SHORTREAD);
    // The number of callbacks follows the directory's height and not the bytes found, so a host
    // gets all 4 rows and has to look at the result to learn that some lack their data.
    EXPECT_EQ(cut.host.indexes, Sequence(4));
}

// A TIFF inside a larger file: the second argument is where it starts, and every offset
// in it counts from there, for row strips and CCITT strips alike.
TEST_F(Streaming, AnEmbeddedTiffIsDecodedFromItsBase) {
    const HostImage grey = MakeImage(9, 7, 8, 4);
    const HostImage fax = MakeImage(300, 20, 1, 6);
    const Encoded g4 = Encode(fax, 4);
    ASSERT_EQ(g4.result, 1);
    const std::pair<const HostImage*, Bytes> tiffs[] = {{&grey, ChunkyFile(9, 7, 8, 1, 1, grey.rows, 3, true)},
                                                        {&fax, g4.file}};
    for (const auto& [im, tiff] : tiffs) {
        // 777 filler bytes put the TIFF at an odd position. An offset counted from the start of
        // the outer file instead of the base would land in the wrong place and spoil the rows.
        Bytes outer(777, 0xEE);
        outer.insert(outer.end(), tiff.begin(), tiff.end());
        outer.resize(outer.size() + 50, 0xEE);
        pimtest::TempTiff file(outer);
        const Decoded d = Decode(file.handle(), im->rowBytes(), 777);
        EXPECT_EQ(d.result, 1);
        ExpectSamePixels(*im, d.host.rows, std::to_string(im->bits) + "-bit embedded");
    }
}

// ---- CCITT polarity --------------------------------------------------------------------------

std::vector<uint16_t> g_expandFlags;
// A codec entry is a plain function pointer with no room for test data, so the hook reaches its
// list and the real entry through globals.
CcittEntry g_realExpandOpen = nullptr;
uint16_t PIM_CODEC_CALL RecordExpandOpen(CcittParams* p) {
    g_expandFlags.push_back(p->flags);
    return g_realExpandOpen(p);
}

// The codec is always asked for TIFF polarity; rows are complemented exactly for
// WhiteIsZero, so a fax decodes as pimReadImg places it, in either PhotometricInterpretation.
TEST_F(Streaming, CcittRowsFollowThePhotometricLikeTheReader) {
    const HostImage im = MakeImage(1728, 40, 1, 11);
    for (int32_t subformat : {2, 4}) {
        const Encoded e = Encode(im, subformat);
        ASSERT_EQ(e.result, 1);
        ASSERT_EQ(TagValue(e.file, 262), 0);
        // Only the tag changes and the coded data stays, so the same bits now mean the opposite
        // colours. That is why the rows expected from this copy are the complement.
        Bytes blackIsZero = e.file;
        // The Photometric entry is the directory's sixth: its value at 8 + 2 + 5 * 12 + 8.
        ASSERT_EQ(blackIsZero[78], 0);
        blackIsZero[78] = 1;
        for (const auto& [file, want] : {std::pair{e.file, im.rows}, std::pair{blackIsZero, Complemented(im.rows)}}) {
            g_expandFlags.clear();
            // Set before the hook goes in, since the hook calls through it.
            g_realExpandOpen = saved_.ccittExpandOpen;
            CodecEntryTable.ccittExpandOpen = RecordExpandOpen;
            const Decoded d = Decode(file, im.rowBytes());
            // Taken out before ReadWithModule runs, so the recorded flags come from pimDecodeImg
            // alone.
            CodecEntryTable.ccittExpandOpen = saved_.ccittExpandOpen;
            EXPECT_EQ(d.result, 1);
            HostImage expected = im;
            expected.rows = want;
            ExpectSamePixels(expected, d.host.rows, "decoded, subformat " + std::to_string(subformat));
            ASSERT_FALSE(g_expandFlags.empty());
            EXPECT_TRUE(g_expandFlags[0] & kCcittZeroIsWhite);
            const ReadBack ref = ReadWithModule(file, im.rowBytes());
            EXPECT_EQ(d.host.rows, ref.rows);
        }
    }
}

// ---- encoding ----------------------------------------------------------------------------

struct SubformatCase {
    int32_t subformat;
    // What CompressOption holds after the call. Its numbering differs from the subformat's:
    // subformat 3 sets option 2, and subformat 5 sets option 1.
    int32_t option;
    int64_t compression;
};
const SubformatCase kSubformats[] = {
    {0, 0, 1}, {1, 3, 3}, {2, 3, 3}, {3, 2, 5}, {4, 4, 4}, {5, 1, 32773}, {6, 4, 4},
};

// Every subformat at every bit count it codes, odd widths and a single row: the file holds
// the subformat's Compression, the handle is closed, and pimDecodeImg and pimReadImg give
// back the host's rows (LZW is not read by the module; the interop suite reads it).
TEST_F(Streaming, EncodedFilesReadBackAsTheHostsRows) {
    for (const SubformatCase& sc : kSubformats)
        for (int16_t bits : {1, 8, 24}) {
            const bool ccitt = sc.compression >= 2 && sc.compression <= 4;
            // The CCITT codings take bilevel rows only; refusals at 8 and 24 bits are tested
            // further down.
            if (ccitt && bits != 1) continue;
            for (const auto& [w, h] : {std::pair{1, 1}, std::pair{13, 37}, std::pair{1728, 3}}) {
                const std::string what = "subformat " + std::to_string(sc.subformat) + ", " + std::to_string(bits) +
                                         " bits, " + std::to_string(w) + " x " + std::to_string(h);
                const HostImage im = MakeImage(w, h, bits, uint32_t(w + h + bits));
                // A value no subformat in the table uses, so the check after the call proves that
                // pimEncodeImg set the option.
                CompressOption = 99;
                const Encoded e = Encode(im, sc.subformat, /*fillStride=*/true);
                ASSERT_EQ(e.result, 1) << what << " error " << e.error;
                // A successful encode closes the host's handle. After the refusals and failed
                // writes tested below it is still open, and closing it is then up to the host.
                EXPECT_FALSE(e.handleOpen) << what;
                EXPECT_EQ(e.indexes, Sequence(h)) << what;
                EXPECT_EQ(CompressOption, sc.option) << what;
                EXPECT_EQ(TagValue(e.file, 259), sc.compression) << what;
                EXPECT_EQ(TagValue(e.file, 262), bits == 24 ? 2 : ccitt ? 0 : 1) << what;
                if (sc.compression == 1) {
                    // At 24 bits and 13 x 37 the packed strip is 39 × 37 = 1443 bytes. With each
                    // row padded to the 40-byte DIB stride it would be 1480, and the host's 0xA5
                    // bytes would be in the file.
                    EXPECT_EQ(TagValue(e.file, 279), int64_t(im.rowBytes()) * h) << what << ": the strip holds no pad";
                }
                if (sc.compression == 5) continue;
                const Decoded d = Decode(e.file, im.rowBytes());
                EXPECT_EQ(d.result, 1) << what;
                ExpectSamePixels(im, d.host.rows, what + ", pimDecodeImg");
                const ReadBack ref = ReadWithModule(e.file, im.rowBytes());
                EXPECT_EQ(ref.result, 1) << what;
                ExpectSamePixels(im, ref.rows, what + ", pimReadImg");
            }
        }
}

TEST_F(Streaming, RefusalsWriteNothingAndLeaveTheHandleOpen) {
    const HostImage bilevel = MakeImage(16, 4, 1, 1);
    struct Case {
        const char* name;
        int32_t subformat;
        int16_t bits;
        LONG width, height;
        int32_t error;
    };
    const Case cases[] = {
        {"subformat 7", 7, 1, 16, 4, PIM_ERR_SUBFORMAT},
        {"subformat -1", -1, 1, 16, 4, PIM_ERR_SUBFORMAT},
        {"4 bits", 0, 4, 16, 4, PIM_ERR_FORMAT},
        {"16 bits", 0, 16, 16, 4, PIM_ERR_FORMAT},
        {"32 bits", 5, 32, 16, 4, PIM_ERR_FORMAT},
        {"Group 4 of grey", 4, 8, 16, 4, PIM_ERR_COMPRESSION},
        {"Group 3 of colour", 2, 24, 16, 4, PIM_ERR_COMPRESSION},
        {"no rows", 0, 1, 16, 0, PIM_ERR_FORMAT},
        {"top-down height", 0, 1, 16, -4, PIM_ERR_FORMAT},
        {"no columns", 5, 1, 0, 4, PIM_ERR_FORMAT},
    };
    for (const Case& c : cases) {
        BITMAPINFOHEADER bi = InfoFor(bilevel);
        bi.biBitCount = WORD(c.bits);
        bi.biWidth = c.width;
        bi.biHeight = c.height;
        // A refused call leaves the option as the host had it, unlike a successful one, which
        // replaces it.
        CompressOption = 1;
        const Encoded e = Encode(bilevel, c.subformat, false, &bi);
        EXPECT_EQ(e.result, 0) << c.name;
        EXPECT_EQ(e.error, c.error) << c.name;
        EXPECT_TRUE(e.handleOpen) << c.name;
        EXPECT_TRUE(e.file.empty()) << c.name;
        EXPECT_TRUE(e.indexes.empty()) << c.name;
        EXPECT_EQ(CompressOption, 1) << c.name;
    }
}

TEST_F(Streaming, ResolutionIsConvertedToDotsPerInch) {
    // Dots per metre times 0.0254, rounded to the nearest: 19 gives 0.48 and so 0, 20 gives 0.51
    // and so 1. 7874 gives 199.9996, which has to become 200, so truncation would fail.
    const std::pair<LONG, int32_t> table[] = {{0, 0}, {19, 0}, {20, 1}, {59, 1}, {60, 2}, {2835, 72}, {7874, 200},
                                              {11811, 300}};
    for (const auto& [ppm, dpi] : table) EXPECT_EQ(DotsPerInch(ppm), dpi) << ppm;

    const HostImage im = MakeImage(8, 2, 8, 5);
    const BITMAPINFOHEADER bi = InfoFor(im, 20, 0);
    const Encoded e = Encode(im, 0, false, &bi);
    ASSERT_EQ(e.result, 1);
    const ReadBack rb = ReadWithModule(e.file, im.rowBytes());
    EXPECT_EQ(rb.header.xResolution, 1);
    EXPECT_EQ(rb.header.yResolution, 0);
}

// ---- CCITT batches ---------------------------------------------------------------------------

std::vector<uint16_t> g_batches;
// True after a call that returned kCcittOutputFull. The next call then goes on with the same
// batch, so it is not counted as a new one.
bool g_continuing = false;
CcittEntry g_realCompressData = nullptr;
uint16_t PIM_CODEC_CALL RecordCompressData(CcittParams* p) {
    if (!g_continuing) g_batches.push_back(p->rows);
    const uint16_t r = g_realCompressData(p);
    g_continuing = r == kCcittOutputFull;
    return r;
}

// A fax page 1728 pixels wide (216 bytes a row) goes to the codec 296 rows at a time, the
// last batch holding what is left, and reads back whole.
TEST_F(Streaming, CcittRowsGoToTheCodecInBatchesOf64000Bytes) {
    // 64000 / 216 allows 296 whole rows, 63,936 bytes; a 297th would make 64,152. The second
    // argument is the number of rows left and caps the result: 100 on the next line, and 3 where
    // 64000 / 8192 would allow 7.
    EXPECT_EQ(CcittBatchRows(216, 600), 296u);
    EXPECT_EQ(CcittBatchRows(216, 100), 100u);
    EXPECT_EQ(CcittBatchRows(8192, 3), 3u);
    // 592 is exactly two batches and must not end with an empty third; 600 leaves 8 rows over.
    const std::pair<int32_t, std::vector<uint16_t>> pages[] = {{592, {296, 296}}, {600, {296, 296, 8}}};
    for (int32_t subformat : {2, 4})
        for (const auto& [height, batches] : pages) {
            const HostImage im = MakeImage(1728, height, 1, uint32_t(height));
            g_batches.clear();
            // A flag left true by an earlier page would hide this page's first batch.
            g_continuing = false;
            g_realCompressData = saved_.ccittCompressData;
            CodecEntryTable.ccittCompressData = RecordCompressData;
            const Encoded e = Encode(im, subformat);
            CodecEntryTable.ccittCompressData = saved_.ccittCompressData;
            ASSERT_EQ(e.result, 1);
            EXPECT_EQ(g_batches, batches) << height << " rows";
            // Indexes run on across batches rather than starting again at 0.
            EXPECT_EQ(e.indexes, Sequence(height));
            const Decoded d = Decode(e.file, im.rowBytes());
            ExpectSamePixels(im, d.host.rows, std::to_string(height) + " rows");
        }
}

// ---- state from earlier calls ------------------------------------------------------------

// What a save header, a read or an LZW encode left in the descriptor and the option does
// not change what pimEncodeImg writes.
TEST_F(Streaming, EarlierStateDoesNotReachTheFile) {
    const HostImage im = MakeImage(45, 6, 1, 9);
    for (int32_t invert : {0, 1})
        for (int32_t subformat : {0, 2, 4, 5}) {
            // Values an earlier call could have left: an inversion flag and LZW as the coding. If
            // they were used, rows could come out complemented or the strip coded by the wrong
            // method.
            Descriptor.invertOnWrite = invert;
            Descriptor.compression = kCompressionLzw;
            CompressOption = kOptionLzw;
            const Encoded e = Encode(im, subformat);
            ASSERT_EQ(e.result, 1) << "subformat " << subformat << " after invertOnWrite " << invert;
            const ReadBack rb = ReadWithModule(e.file, im.rowBytes());
            ExpectSamePixels(im, rb.rows, "subformat " + std::to_string(subformat));
        }
    // An LZW encode, then every other subformat still works.
    ASSERT_EQ(Encode(im, 3).result, 1);
    // The subformat 3 encode leaves LZW as the option, so the two encodes below start from that
    // state.
    EXPECT_EQ(CompressOption, kOptionLzw);
    EXPECT_EQ(Encode(im, 4).result, 1);
    EXPECT_EQ(Encode(im, 0).result, 1);
}

// A handle that refuses writes: nothing is reported written, the handle stays the host's.
TEST_F(Streaming, AFailedWriteIsAFailure) {
    const HostImage im = MakeImage(64, 8, 8, 2);
    const std::string path = pimtest::TempPath(".tif");
    HANDLE made = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(made, INVALID_HANDLE_VALUE);
    // The file was created with share mode 0, so it cannot be opened again until this handle is
    // closed.
    CloseHandle(made);
    HANDLE readOnly = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(readOnly, INVALID_HANDLE_VALUE);
    EncodeHost host{&im, {}, false};
    const BITMAPINFOHEADER bi = InfoFor(im);
    for (int32_t subformat : {0, 3, 5}) {
        LastError = 0;
        EXPECT_EQ(pimEncodeImg(HandleFile(readOnly), &bi, subformat, GiveRow, reinterpret_cast<LONG_PTR>(&host)), 0);
        EXPECT_EQ(ErrorCode, PIM_ERR_WRITE);
        EXPECT_EQ(LastError, PIM_LASTERROR_WRITE);
        // Seeking by 0 from the current position moves nothing; it only shows that the handle can
        // still be used.
        EXPECT_GE(FileSeek(HandleFile(readOnly), 0, FILE_CURRENT), 0) << "the handle stays open";
    }
    // The module left the handle open, so the test closes it. It was opened without delete
    // sharing, and DeleteFileA would fail while it stays open.
    CloseHandle(readOnly);
    DeleteFileA(path.c_str());
}

}  // namespace
