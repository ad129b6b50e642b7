// The file a save-header call leaves: header, directory, out-of-line values, and where
// the strip is to go, byte for byte.
#include "savehdr/savehdr_support.h"

namespace savetest {
namespace {

// TIFF field type codes. A SHORT takes 2 bytes and a LONG 4, so one of either fits an entry's
// 4-byte value field; a RATIONAL is two LONGs, 8 bytes, and lies elsewhere in the file with its
// offset in the field.
constexpr uint16_t kShortType = 3, kLongType = 4, kRationalType = 5;

// The layouts every kind of image gets, with the offsets of its out-of-line values.
struct LayoutCase {
    // One row of the layout table. The offsets are absolute file positions; colorMapAt is 0 for a
    // kind without a colour map, and stripAt doubles as the expected file size, since the header
    // call writes no pixels.
    const char* name;
    int16_t imageType, bitCount;
    int option;
    std::vector<uint16_t> tags;
    uint32_t bitsPerSampleAt;  // 0: one sample, in line
    uint32_t xAt, yAt, colorMapAt, stripAt;
};

// The 14 tags common to the layouts below, in the ascending order TIFF asks for. With the
// directory at 8 they end at 8 + 2 + 14 × 12 + 4 = 182, where the first out-of-line value goes.
const std::vector<uint16_t> kBase = {254, 256, 257, 258, 259, 262, 273, 277, 278, 279, 282, 283, 284, 296};

// Appends without sorting, so the result stays ascending only while the added tags are above 296
// and given in order, as 320, 338 and 530, 531 are. The vector is taken by value, which leaves
// kBase as it was.
std::vector<uint16_t> With(std::vector<uint16_t> tags, std::initializer_list<uint16_t> more) {
    tags.insert(tags.end(), more);
    return tags;
}

// Out-of-line values follow the directory in a fixed order: bits per sample, x resolution, y
// resolution, colour map. For rgb24 that is 182 + 6 = 188, + 8 = 196, + 8 = 204 for the strip; for
// palette8 the 15 entries end at 194, the map starts at 210 and its 768 SHORTs end at 1746.
TEST_F(SaveHeaderTest, EveryImageKindGetsItsLayout) {
    Palette greys(Palette::Greys(256));
    const LayoutCase cases[] = {
        {"bilevel", PIM_IMAGE_BILEVEL, 1, 0, kBase, 0, 182, 190, 0, 198},
        {"rgb24", PIM_IMAGE_RGB24, 24, 0, kBase, 182, 188, 196, 0, 204},
        {"palette8", PIM_IMAGE_PALETTE8, 8, 0, With(kBase, {320}), 0, 194, 202, 210, 1746},
        {"rgba32", PIM_IMAGE_RGB24, 32, 0, With(kBase, {338}), 194, 202, 210, 0, 218},
        {"ycbcr24", PIM_IMAGE_RGB24, 24, 6, With(kBase, {530, 531}), 206, 212, 220, 0, 228},
        {"palette4", PIM_IMAGE_PALETTE4, 4, 0, With(kBase, {320}), 0, 194, 202, 210, 210 + 96},
        {"grey8", PIM_IMAGE_GREY8, 8, 0, kBase, 0, 182, 190, 0, 198},
        {"grey16", PIM_IMAGE_BITS16, 16, 0, kBase, 0, 182, 190, 0, 198},
        {"rgb48", PIM_IMAGE_RGB48, 48, 0, kBase, 182, 188, 196, 0, 204},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Set for each case, 0 included, because the option outlives a save: the 6 of the ycbcr24
        // case would otherwise still hold for palette4.
        Option(c.option);
        // The grey palette is handed to all kinds, so the tag check below also shows that a kind
        // without a colour map ignores it.
        const Saved s = Save(Header(c.imageType, 33, 17, c.bitCount, greys.handle()));
        ASSERT_EQ(s.result, 1);
        EXPECT_EQ(s.errorCode, 0);
        const Directory dir = s.dir();
        EXPECT_EQ(Bytes(s.file.begin(), s.file.begin() + 8), kIntelHeader);
        EXPECT_EQ(dir.tags(), c.tags);
        EXPECT_EQ(dir.next, 0u);
        // Each further tag adds 12 bytes: 14 tags end at 182, 15 at 194 and 16 at 206.
        EXPECT_EQ(dir.end, c.tags.size() == 14 ? 182u : c.tags.size() == 15 ? 194u : 206u);

        const Entry* bps = dir.find(258);
        const uint16_t samples = dir.find(277)->first();
        // With several samples the entry holds the offset of a list of SHORTs, one per sample:
        // rgba32 gives four of 32 / 4 = 8, rgb48 three of 48 / 3 = 16. A single sample has its
        // depth in the value field itself.
        if (c.bitsPerSampleAt) {
            EXPECT_EQ(bps->count, samples);
            EXPECT_EQ(bps->value, c.bitsPerSampleAt);
            EXPECT_EQ(Shorts(s.file, c.bitsPerSampleAt, samples),
                      std::vector<uint16_t>(samples, static_cast<uint16_t>(c.bitCount / samples)));
        } else {
            EXPECT_EQ(samples, 1);
            EXPECT_EQ(bps->count, 1u);
            EXPECT_EQ(bps->first(), c.bitCount);
        }
        EXPECT_EQ(dir.find(282)->value, c.xAt);
        EXPECT_EQ(dir.find(283)->value, c.yAt);
        // Numerator then denominator: the 300 dpi that Header() fills in by default, over 1.
        EXPECT_EQ(Longs(s.file, c.xAt, 2), (std::vector<uint32_t>{300, 1}));
        EXPECT_EQ(Longs(s.file, c.yAt, 2), (std::vector<uint32_t>{300, 1}));
        if (c.colorMapAt) {
            EXPECT_EQ(dir.find(320)->value, c.colorMapAt);
        }

        // The strip goes behind the last value; the slots point at its two value fields.
        EXPECT_EQ(s.file.size(), c.stripAt);
        // The file pointer is left at the strip's start, so bytes written next land where
        // StripOffsets points. The descriptor and StripDataOffsetFor have to agree with it.
        EXPECT_EQ(s.position, c.stripAt);
        EXPECT_EQ(Descriptor.stripOffsetsField, c.stripAt);
        EXPECT_EQ(StripDataOffsetFor(Descriptor), c.stripAt);
        // Tag 273 is the seventh entry, so its value field lies at 8 + 2 + 6 × 12 + 8 = 90; tag
        // 279 is the tenth, at 8 + 2 + 9 × 12 + 8 = 126. A tag inserted before either one moves
        // these slots.
        EXPECT_EQ(offsetSlot, 90u);
        EXPECT_EQ(countSlot, 126u);
        EXPECT_EQ(U32(s.file, 90), c.stripAt);
        // The strip's byte count is still zero after the header call, while its offset is already
        // final.
        EXPECT_EQ(U32(s.file, 126), 0u);
        EXPECT_EQ(dir.find(273)->count, 1u);
        EXPECT_EQ(dir.find(279)->count, 1u);
    }
}

// 640 × 480 RGB at 300 dpi, every byte of the file.
TEST_F(SaveHeaderTest, RgbFileByteForByte) {
    const Saved s = Save(Header(PIM_IMAGE_RGB24, 640, 480, 24));
    ASSERT_EQ(s.result, 1);
    Bytes want = kIntelHeader;
    // Low byte first, as the II header says; bits above 16 are dropped by the casts.
    auto u16 = [&want](uint32_t v) {
        want.push_back(static_cast<uint8_t>(v));
        want.push_back(static_cast<uint8_t>(v >> 8));
    };
    auto u32 = [&u16](uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    // Tag, type, count and value field. The fields are all written as 32 bits, which for a lone
    // SHORT puts the number in the first two bytes and zeros in the other two. 182, 188 and 196
    // are offsets, and 204 is the strip's.
    const uint32_t entries[][4] = {
        {254, kLongType, 1, 0},      {256, kLongType, 1, 640},    {257, kLongType, 1, 480},
        {258, kShortType, 3, 182},   {259, kShortType, 1, 1},     {262, kShortType, 1, 2},
        {273, kLongType, 1, 204},    {277, kShortType, 1, 3},     {278, kShortType, 1, 480},
        {279, kLongType, 1, 0},      {282, kRationalType, 1, 188}, {283, kRationalType, 1, 196},
        {284, kShortType, 1, 1},     {296, kShortType, 1, 2},
    };
    u16(14);
    for (const auto& e : entries) {
        u16(e[0]);
        u16(e[1]);
        u32(e[2]);
        u32(e[3]);
    }
    // A next-directory offset of 0 ends the chain: the file has one page.
    u32(0);
    // The out-of-line values from 182 on: three sample depths up to 188, then the x and y
    // resolutions up to 204. Comparing the whole vector checks the length too, so a stray byte at
    // the end would fail.
    for (uint32_t v : {8, 8, 8}) u16(v);
    for (uint32_t v : {300, 1, 300, 1}) u32(v);
    EXPECT_EQ(s.file, want);
}

TEST_F(SaveHeaderTest, BilevelEntriesCarryTheHeader) {
    const Saved s = Save(Header(PIM_IMAGE_BILEVEL, 1728, 2200, 1, nullptr, 204));
    ASSERT_EQ(s.result, 1);
    const Directory dir = s.dir();
    EXPECT_EQ(dir.find(254)->value, 0u);
    EXPECT_EQ(dir.find(256)->value, 1728u);
    EXPECT_EQ(dir.find(257)->value, 2200u);
    EXPECT_EQ(dir.find(259)->first(), 1);
    EXPECT_EQ(dir.find(262)->first(), 1);
    EXPECT_EQ(dir.find(278)->type, kShortType);
    EXPECT_EQ(dir.find(278)->first(), 2200);
    EXPECT_EQ(dir.find(284)->first(), 1);
    EXPECT_EQ(dir.find(296)->first(), 2);
    // Both resolutions in one read, as they lie back to back at 182 and 190 when no list of sample
    // depths comes before them.
    EXPECT_EQ(Longs(s.file, 182, 4), (std::vector<uint32_t>{204, 1, 204, 1}));
    // A lone SHORT fills half of its value field; the unused upper half has to be zero, so a
    // reader that takes all 32 bits still gets the right number.
    for (const Entry& e : dir.entries)
        if (e.type == kShortType && e.count == 1) {
            EXPECT_EQ(e.second(), 0) << "tag " << e.tag;
        }
}

// The one strip holds every row: a height beyond 16 bits needs a LONG RowsPerStrip.
TEST_F(SaveHeaderTest, RowsPerStripIsTheWholeHeight) {
    // The heights sit on both sides of two limits: 32767 and 32768 would show a signed 16-bit
    // slip, 65535 is the last height a SHORT can hold and 65536 the first that needs a LONG.
    const struct {
        int32_t height;
        uint16_t type;
    } cases[] = {{1, kShortType}, {32767, kShortType}, {32768, kShortType}, {65535, kShortType},
                 {65536, kLongType}, {70000, kLongType}, {2000000, kLongType}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.height);
        const Saved s = Save(Header(PIM_IMAGE_BILEVEL, 16, c.height, 1));
        ASSERT_EQ(s.result, 1);
        const Directory dir = s.dir();
        EXPECT_EQ(dir.find(257)->value, static_cast<uint32_t>(c.height));
        EXPECT_EQ(dir.find(278)->type, c.type);
        EXPECT_EQ(dir.find(278)->count, 1u);
        EXPECT_EQ(dir.find(278)->value, static_cast<uint32_t>(c.height));
        EXPECT_EQ(Descriptor.rowsPerStrip, static_cast<uint32_t>(c.height));
    }
}

TEST_F(SaveHeaderTest, ColorMapHoldsEachComponentTimes257) {
    // The map is stored by component, not by entry: 16 reds, then 16 greens, then 16 blues, so
    // entry i is found at i, 16 + i and 32 + i. Multiplying by 257 spreads 0..255 over the full
    // 0..65535: 255 gives 65535 and 128 gives 32896.
    std::vector<PALETTEENTRY> entries = Palette::Greys(16);
    entries[0] = {255, 0, 0, 0};
    entries[5] = {1, 2, 128, 0};
    Palette palette(entries);
    const Saved s = Save(Header(PIM_IMAGE_PALETTE4, 10, 10, 4, palette.handle()));
    ASSERT_EQ(s.result, 1);
    const Directory dir = s.dir();
    const Entry* map = dir.find(320);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->type, kShortType);
    EXPECT_EQ(map->count, 48u);
    const std::vector<uint16_t> v = Shorts(s.file, map->value, 48);
    EXPECT_EQ(v[0], 65535);   // red of entry 0
    EXPECT_EQ(v[16], 0);      // its green
    EXPECT_EQ(v[32], 0);      // its blue
    EXPECT_EQ(v[5], 257);
    EXPECT_EQ(v[16 + 5], 514);
    EXPECT_EQ(v[32 + 5], 32896);
    // Entry 15 kept its grey, so the last red and the last blue both read 3855; this pins the end
    // of the first and third runs.
    EXPECT_EQ(v[15], 15 * 257);
    EXPECT_EQ(v[47], 15 * 257);
}

TEST_F(SaveHeaderTest, PaletteImagesTakeWhatTheirColorMapNeeds) {
    // A larger palette lends its first entries; a smaller one, or none, fails the header.
    Palette p256(Palette::Greys(256)), p200(Palette::Greys(200)), p16(Palette::Greys(16)), p15(Palette::Greys(15));
    // An 8-bit image needs 256 entries and a 4-bit one 16, so 200 and 15 fall short while 256 is
    // more than enough for 4 bits.
    const struct {
        const char* name;
        int16_t type, bits;
        HPALETTE palette;
        int32_t result;
    } cases[] = {
        {"8-bit, 256", PIM_IMAGE_PALETTE8, 8, p256.handle(), 1},
        {"8-bit, 200", PIM_IMAGE_PALETTE8, 8, p200.handle(), 0},
        {"8-bit, none", PIM_IMAGE_PALETTE8, 8, nullptr, 0},
        {"4-bit, 256", PIM_IMAGE_PALETTE4, 4, p256.handle(), 1},
        {"4-bit, 16", PIM_IMAGE_PALETTE4, 4, p16.handle(), 1},
        {"4-bit, 15", PIM_IMAGE_PALETTE4, 4, p15.handle(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Save() copies LastError without clearing it. Starting from 0 shows that a palette that
        // is missing or too small sets ErrorCode but leaves LastError alone, unlike a failed
        // write.
        LastError = 0;
        const Saved s = Save(Header(c.type, 8, 8, c.bits, c.palette));
        EXPECT_EQ(s.result, c.result);
        EXPECT_EQ(s.errorCode, c.result ? 0 : PIM_ERR_WRITE);
        EXPECT_EQ(s.lastError, 0);
        if (c.result) {
            // With 15 entries the directory ends at 194 and the two resolutions at 210, whatever
            // the depth. The map is 3 × 256 or 3 × 16 SHORTs, and element 3 is the red of grey
            // entry 3, 771.
            const std::vector<uint16_t> map = Shorts(s.file, 210, c.bits == 8 ? 768 : 48);
            EXPECT_EQ(map[3], 3 * 257);
        }
    }
}

// Grey and palette images of the same depth, and each save after another.
TEST_F(SaveHeaderTest, SuccessiveHeadersAreIndependent) {
    Palette palette(Palette::Greys(256));
    const Saved first = Save(Header(PIM_IMAGE_PALETTE8, 20, 20, 8, palette.handle()));
    // Descriptor is module state that the next save overwrites, so it has to be looked at between
    // the saves; the Saved copies can wait until the end.
    EXPECT_EQ(Descriptor.hasColorMap, 1);
    EXPECT_EQ(Descriptor.palette, palette.handle());
    // The grey image is given a palette on purpose: the descriptor must drop both the handle and
    // the colour map flag left by the palette image before it.
    const Saved grey = Save(Header(PIM_IMAGE_GREY8, 20, 20, 8, palette.handle()));
    EXPECT_EQ(Descriptor.hasColorMap, 0);
    EXPECT_EQ(Descriptor.palette, nullptr);
    const Saved rgba = Save(Header(PIM_IMAGE_RGB24, 20, 20, 32));
    const Saved bilevel = Save(Header(PIM_IMAGE_BILEVEL, 20, 20, 1));
    const Saved again = Save(Header(PIM_IMAGE_PALETTE8, 20, 20, 8, palette.handle()));
    for (const Saved* s : {&first, &grey, &rgba, &bilevel, &again}) ASSERT_EQ(s->result, 1);

    // The same header before and after three other kinds gives the same bytes, so nothing of those
    // kinds stays behind in the module.
    EXPECT_EQ(first.file, again.file);
    EXPECT_EQ(first.dir().find(262)->first(), 3);
    EXPECT_NE(first.dir().find(320), nullptr);
    EXPECT_EQ(grey.dir().find(262)->first(), 1);
    EXPECT_EQ(grey.dir().find(320), nullptr);
    EXPECT_EQ(grey.file.size(), 198u);
    EXPECT_EQ(rgba.dir().find(338)->value, 2u);
    EXPECT_EQ(rgba.dir().find(338)->count, 1u);
    // The list of four SHORTs of the RGBA image leaves nothing in the bilevel one.
    const Directory bilevelDir = bilevel.dir();
    // find() returns a pointer into the Directory's own entries, so the directory is kept in a
    // local; a pointer taken from the temporary dir() returns would dangle after its statement.
    const Entry* bps = bilevelDir.find(258);
    EXPECT_EQ(bps->count, 1u);
    EXPECT_EQ(bps->value, 1u);
    EXPECT_EQ(bilevel.dir().find(338), nullptr);
    EXPECT_EQ(bilevel.file.size(), 198u);
}

TEST_F(SaveHeaderTest, YCbCrOptionEndsWithSubsamplingAndPositioning) {
    Option(6);
    const Saved s = Save(Header(PIM_IMAGE_RGB24, 101, 7, 24));
    ASSERT_EQ(s.result, 1);
    const Directory dir = s.dir();
    ASSERT_EQ(dir.entries.size(), 16u);
    EXPECT_EQ(dir.find(259)->first(), 1);
    EXPECT_EQ(dir.find(262)->first(), 6);
    // The added group comes last, at indexes 14 and 15. Two SHORTs fit one value field, so the
    // subsampling pair 2, 1 (halved across, full down) is stored in line with 2 in the lower half.
    const Entry& sub = dir.entries[14];
    const Entry& pos = dir.entries[15];
    EXPECT_EQ(sub.tag, 530);
    EXPECT_EQ(sub.type, kShortType);
    EXPECT_EQ(sub.count, 2u);
    EXPECT_EQ(sub.first(), 2);
    EXPECT_EQ(sub.second(), 1);
    EXPECT_EQ(pos.tag, 531);
    EXPECT_EQ(pos.count, 1u);
    EXPECT_EQ(pos.first(), 2);
    EXPECT_EQ(dir.find(532), nullptr);
}

// Until JPEG tables can be written, a JPEG directory is not written either; the option's
// changes to the descriptor are made first.
TEST_F(SaveHeaderTest, JpegDirectoryFailsWithoutTables) {
    Option(5);
    const Saved s = Save(Header(PIM_IMAGE_RGB24, 16, 16, 24));
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(s.errorCode, PIM_ERR_WRITE);
    EXPECT_EQ(Descriptor.compression, kCompressionJpeg);
    EXPECT_EQ(Descriptor.photometric, 6);

    // The descriptor the failed save left is written again directly. WriteDirectory itself reports
    // the encoding error, whereas the header call ended with the general write error.
    ScratchFile file;
    FileWriter out(file.hfile());
    EXPECT_EQ(WriteDirectory(out), 0);
    EXPECT_EQ(ErrorCode, PIM_ERR_ENCODE);
}

// A directory placed behind what a file already holds (an appended page), and one that
// would lie beyond 32-bit offsets.
TEST_F(SaveHeaderTest, DirectoryAtAnyOffset) {
    const ImageHeader h = Header(PIM_IMAGE_RGB24, 5, 4, 24);
    // The descriptor is filled by hand instead of through pimSaveHeader. Photometric 6 is set so
    // that the missing YCbCr group can be put down to the false passed to WriteDirectoryAt.
    ASSERT_TRUE(DescriptorFromHeader(Descriptor, &h));
    Descriptor.compression = kCompressionNone;
    Descriptor.photometric = 6;
    ScratchFile file(Bytes(1000, 0xAB));
    {
        FileWriter out(file.hfile());
        ASSERT_EQ(WriteDirectoryAt(out, 1000, false), 1);
    }
    const Bytes bytes = file.contents();
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 1000), Bytes(1000, 0xAB));
    const Directory dir = ReadDirectory(bytes, 1000);
    EXPECT_EQ(dir.tags(), kBase);  // no YCbCr group for an appended page
    // The offsets count from the start of the file, not of the directory: 1174 + 6 = 1180 for the
    // x resolution and 1180 + 16 = 1196 for the strip. The slots move likewise, to 1000 + 2 + 72 +
    // 8 = 1082 and 1000 + 2 + 108 + 8 = 1118.
    EXPECT_EQ(dir.find(258)->value, 1174u);  // 1000 + 2 + 14 × 12 + 4
    EXPECT_EQ(dir.find(282)->value, 1180u);
    EXPECT_EQ(offsetSlot, 1082u);
    EXPECT_EQ(countSlot, 1118u);
    EXPECT_EQ(U32(bytes, 1082), 1196u);
    EXPECT_EQ(Descriptor.stripOffsetsField, 1196u);
    EXPECT_EQ(StripDataOffsetFor(Descriptor, 1000, false), 1196u);
    EXPECT_EQ(bytes.size(), 1196u);
    EXPECT_EQ(file.position(), 1196);

    // The second offset leaves 160 bytes below 4 GiB, fewer than the 174 that even 14 entries
    // need, so the start fits and the end does not. The file stays empty, which means the range is
    // checked before anything is written.
    for (uint32_t at : {0xFFFFFFFFu, 0xFFFFFF60u}) {
        SCOPED_TRACE(at);
        ScratchFile distant;
        FileWriter out(distant.hfile());
        ErrorCode = 0;
        EXPECT_EQ(WriteDirectoryAt(out, at, true), 0);
        EXPECT_EQ(ErrorCode, PIM_ERR_WRITE);
        EXPECT_TRUE(distant.contents().empty());
    }
}

TEST_F(SaveHeaderTest, InvalidHandleWritesNothing) {
    {
        FileWriter out(HFILE_ERROR);
        // A value no call here sets, so that the 0 expected below proves WriteDirectory cleared
        // it; the failed write shows in LastError instead. The header call further down reports
        // through both.
        ErrorCode = 77;
        EXPECT_EQ(WriteDirectory(out), 0);
        EXPECT_EQ(ErrorCode, 0);
        EXPECT_EQ(LastError, PIM_LASTERROR_WRITE);
    }
    LastError = 0;
    const ImageHeader h = Header(PIM_IMAGE_BILEVEL, 8, 8, 1);
    EXPECT_EQ(pimSaveHeader(HFILE_ERROR, &h, 0, 0), 0);
    EXPECT_EQ(ErrorCode, PIM_ERR_WRITE);
    EXPECT_EQ(LastError, PIM_LASTERROR_WRITE);
}

// A handle that takes no bytes: the header call fails as a short write.
TEST_F(SaveHeaderTest, RefusedWriteIsAShortWrite) {
    ScratchFile file;
    HANDLE readOnly = file.openReadOnly();
    ASSERT_NE(readOnly, INVALID_HANDLE_VALUE);
    const ImageHeader h = Header(PIM_IMAGE_RGB24, 8, 8, 24);
    EXPECT_EQ(pimSaveHeader(HandleFile(readOnly), &h, 0, 0), 0);
    EXPECT_EQ(ErrorCode, PIM_ERR_WRITE);
    EXPECT_EQ(LastError, PIM_LASTERROR_WRITE);
    CloseHandle(readOnly);
}

#ifndef _WIN32
// The colour map's memory is the one allocation of a directory.
TEST_F(SaveHeaderTest, ColorMapWithoutMemory) {
    // WriteColorMap takes its palette from the descriptor, so no header is needed. Palette and
    // file are made before the fault is set, which keeps their own allocations from using it up.
    Palette palette(Palette::Greys(16));
    Descriptor.palette = palette.handle();
    ScratchFile file;
    FileWriter out(file.hfile());
    ASSERT_TRUE(PimPosixFailCall("malloc", 1));
    EXPECT_EQ(WriteColorMap(out, 16), 0);
    EXPECT_EQ(ErrorCode, PIM_ERR_MEMORY);
    EXPECT_EQ(LastError, PIM_LASTERROR_MEMORY);
    // With the fault gone the same writer and palette succeed, so the failed attempt left nothing
    // behind that blocks a retry.
    PimPosixResetFaults();
    ErrorCode = 0;
    EXPECT_EQ(WriteColorMap(out, 16), 1);
    EXPECT_EQ(ErrorCode, 0);
}

// Every write and every seek the call makes, failed in turn: each one fails the call as a
// short write and none is left unreported.
TEST_F(SaveHeaderTest, EveryFailedWriteOrSeekFailsTheHeader) {
    Palette palette(Palette::Greys(256));
    // One kind with just the two resolutions out of line, one with a colour map and one with a
    // list of sample depths, so that the writes for each sort of value get their turn to fail.
    const ImageHeader headers[] = {
        Header(PIM_IMAGE_BILEVEL, 64, 64, 1),
        Header(PIM_IMAGE_PALETTE8, 64, 64, 8, palette.handle()),
        Header(PIM_IMAGE_RGB24, 64, 64, 32),
    };
    for (const char* call : {"write", "lseek"}) {
        for (const ImageHeader& h : headers) {
            SCOPED_TRACE(std::string(call) + " bits " + std::to_string(h.bitCount));
            ScratchFile clean;
            // A clean run counts the calls, and the loop then fails call 1, 2 and so on up to that
            // count. The faults are reset after the scratch file is made, here and in the loop, so
            // that counting starts with the header call.
            PimPosixResetFaults();
            ASSERT_EQ(pimSaveHeader(clean.hfile(), &h, 0, 0), 1);
            const long calls = PimPosixCallCount(call);
            ASSERT_GT(calls, 0);
            for (int n = 1; n <= calls; ++n) {
                SCOPED_TRACE(n);
                ScratchFile file;
                PimPosixResetFaults();
                LastError = 0;
                ErrorCode = 0;
                ASSERT_TRUE(PimPosixFailCall(call, n));
                EXPECT_EQ(pimSaveHeader(file.hfile(), &h, 0, 0), 0);
                EXPECT_EQ(ErrorCode, PIM_ERR_WRITE);
                // LastError is checked for failed writes; for a failed seek the test asks for no
                // more than the ErrorCode.
                if (std::string(call) == "write") {
                    EXPECT_EQ(LastError, PIM_LASTERROR_WRITE);
                }
            }
        }
    }
}
#endif

}  // namespace
}  // namespace savetest
