// Strip access: offsets and byte counts as the directory gives them (both byte orders,
// LONG and SHORT arrays, no StripByteCounts, embedded TIFFs), counts held to what the
// file can back, whole-strip reads and PackBits rows straight from the file.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "frame/descriptor.h"
#include "frame/state.h"
#include "support/tiff_builder.h"
#include "tiffread/parser.h"
#include "tiffread/strips.h"

using namespace pimtest;

namespace {

constexpr uint16_t kTagStripByteCounts = 279;

const char* Name(ByteOrder o) { return o == ByteOrder::Intel ? "II" : "MM"; }

// Strips of distinct sizes and contents: strip i holds `sizes[i]` bytes of value 0x10 + i.
std::vector<Bytes> MakeStrips(const std::vector<size_t>& sizes) {
    std::vector<Bytes> strips;
    for (size_t i = 0; i < sizes.size(); ++i) strips.emplace_back(sizes[i], static_cast<uint8_t>(0x10 + i));
    return strips;
}

// An 8-bit grey image of one row per strip, width `width`, whose strips are `strips`.
Bytes GreyFile(ByteOrder order, uint16_t stripType, const std::vector<Bytes>& strips, uint32_t width = 8) {
    TiffBuilder b(order);
    const uint32_t rows = static_cast<uint32_t>(strips.size());
    b.entry(256, kShort, {width}).entry(257, kShort, {rows}).entry(258, kShort, {8}).entry(259, kShort, {1});
    b.entry(262, kShort, {1}).entry(278, kShort, {1});
    b.stripType(stripType).strips(strips);
    return b.build();
}

// The built file without its StripByteCounts entry (its tag renamed to one nobody reads).
Bytes WithoutByteCounts(Bytes file, ByteOrder order, uint32_t directory) {
    auto get16 = [&](size_t at) {
        return order == ByteOrder::Motorola ? uint16_t(file[at] << 8 | file[at + 1])
                                            : uint16_t(file[at] | file[at + 1] << 8);
    };
    const uint16_t entries = get16(directory);
    for (uint16_t i = 0; i < entries; ++i) {
        const size_t at = directory + 2 + 12 * size_t(i);
        if (get16(at) == kTagStripByteCounts) Put16(file, at, 65000, order);
    }
    return file;
}

// `tiff` inside a larger file: `before` bytes of something else, then it, then `after`.
Bytes Embed(const Bytes& tiff, size_t before, size_t after) {
    Bytes outer(before + tiff.size() + after, 0xEE);
    std::memcpy(outer.data() + before, tiff.data(), tiff.size());
    return outer;
}

int64_t Position(HFILE file) { return FileSeek(file, 0, 1); }

// The byte at the file's position (and the position is left one on).
int NextByte(HFILE file) {
    uint8_t b = 0;
    return FileRead(file, &b, 1) == 1 ? b : -1;
}

struct StripsTest : ::testing::Test {
    void SetUp() override {
        ErrorCode = 0;
        LastError = 0;
    }
    void TearDown() override { FreeStripBuffer(); }
};

TEST_F(StripsTest, OffsetsAndCountsFromEveryArrayForm) {
    // One strip (values in the fields), two (two SHORTs fit in the field itself), three.
    const std::vector<std::vector<size_t>> layouts = {{40}, {40, 7}, {40, 7, 300}};
    for (ByteOrder order : {ByteOrder::Intel, ByteOrder::Motorola})
        for (uint16_t type : {kLong, kShort})
            for (const auto& sizes : layouts) {
                SCOPED_TRACE(testing::Message() << Name(order) << " type " << type << " strips " << sizes.size());
                TempTiff t(GreyFile(order, type, MakeStrips(sizes)));
                ASSERT_EQ(ParseDirectory(t.handle(), 0, 0, 0), 1);
                ErrorCode = 0;
                // The table read once per image holds the same offsets.
                StripOffsetTable table;
                ASSERT_TRUE(table.Load(Descriptor, t.handle(), 0, 0, Descriptor.stripCount));
                ASSERT_TRUE(table.LoadCounts(Descriptor, t.handle(), 0, 0, 0));
                for (uint32_t n = 0; n < sizes.size(); ++n) {
                    const uint32_t offset = GetStripOffset(Descriptor, t.handle(), n, 0, 0);
                    ASSERT_TRUE(table.Has(n));
                    EXPECT_EQ(table.At(n), offset);
                    bool cut = true;
                    ASSERT_TRUE(table.HasCount(n));
                    EXPECT_EQ(table.Count(n, cut), sizes[n]);
                    EXPECT_FALSE(cut);
                    EXPECT_EQ(Position(t.handle()), offset);
                    EXPECT_EQ(NextByte(t.handle()), 0x10 + int(n)) << "the file stands at strip " << n;
                    EXPECT_EQ(GetStripByteCount(Descriptor, t.handle(), n, 0, 0, 0), sizes[n]);
                }
                EXPECT_EQ(ErrorCode, 0);
            }
}

TEST_F(StripsTest, OffsetTableHoldsOnlyEntriesTheFileHolds) {
    // A directory claiming 1,000,000 strips whose LONG array starts 40 bytes before the
    // end of the file: ten entries are there, the rest are not held (and cost nothing).
    Bytes file = GreyFile(ByteOrder::Intel, kLong, MakeStrips({4, 4, 4}));
    const uint32_t arrayAt = static_cast<uint32_t>(file.size());
    for (uint32_t i = 0; i < 10; ++i) file.insert(file.end(), {uint8_t(i), 0, 0, 0});
    TempTiff t(file);
    ASSERT_EQ(ParseDirectory(t.handle(), 0, 0, 0), 1);
    Descriptor.stripCount = 1000000;
    Descriptor.stripOffsetsField = arrayAt;
    Descriptor.stripOffsetsType = kLong;
    StripOffsetTable table;
    ASSERT_TRUE(table.Load(Descriptor, t.handle(), 0, 0, Descriptor.stripCount));
    EXPECT_TRUE(table.Has(9));
    EXPECT_EQ(table.At(9), 9u);
    EXPECT_FALSE(table.Has(10));
    // Only the strips the image visits are read.
    StripOffsetTable few;
    ASSERT_TRUE(few.Load(Descriptor, t.handle(), 0, 0, 3));
    EXPECT_TRUE(few.Has(2));
    EXPECT_FALSE(few.Has(3));
}

TEST_F(StripsTest, MotorolaLongArrayGivesItsNumbers) {
    // Offsets 00 00 01 00 and 00 00 20 00 are 256 and 8192.
    TiffBuilder b(ByteOrder::Motorola);
    b.entry(256, kShort, {4}).entry(257, kShort, {2}).entry(258, kShort, {8}).entry(262, kShort, {1});
    b.entry(273, kLong, {256, 8192}).entry(278, kShort, {1}).entry(279, kLong, {4, 4});
    Bytes file = b.build();
    file.resize(8200, 0);
    TempTiff t(file);
    ASSERT_EQ(ParseDirectory(t.handle(), 0, 0, 0), 1);
    EXPECT_EQ(GetStripOffset(Descriptor, t.handle(), 0, 0, 0), 256u);
    EXPECT_EQ(GetStripOffset(Descriptor, t.handle(), 1, 0, 0), 8192u);
    EXPECT_EQ(Position(t.handle()), 8192);
}

TEST_F(StripsTest, WithoutByteCountsAStripRunsToTheEndOfTheData) {
    for (ByteOrder order : {ByteOrder::Intel, ByteOrder::Motorola}) {
        SCOPED_TRACE(Name(order));
        const std::vector<Bytes> strips = MakeStrips({30, 20, 10});
        Bytes tiff = GreyFile(order, kLong, strips);
        // Where the builder put the directory: right after the 8-byte header.
        tiff = WithoutByteCounts(tiff, order, 8);
        const int64_t length = static_cast<int64_t>(tiff.size());

        {
            TempTiff t(tiff);
            ASSERT_EQ(ParseDirectory(t.handle(), 0, 0, 0), 1);
            ASSERT_EQ(Descriptor.hasStripByteCounts, 0);
            for (uint32_t n = 0; n < 3; ++n) {
                const uint32_t offset = GetStripOffset(Descriptor, t.handle(), n, 0, 0);
                EXPECT_EQ(GetStripByteCount(Descriptor, t.handle(), n, 0, 0, 0), length - offset);
            }
        }
        {
            // Inside a larger file at 100, with 50 bytes of something else behind it.
            const uint32_t base = 100;
            TempTiff t(Embed(tiff, base, 50));
            ASSERT_EQ(ParseDirectory(t.handle(), 0, 1, base), 1);
            const uint32_t end = static_cast<uint32_t>(tiff.size());
            for (uint32_t n = 0; n < 3; ++n) {
                const uint32_t offset = GetStripOffset(Descriptor, t.handle(), n, 1, base);
                EXPECT_EQ(Position(t.handle()), base + offset);
                EXPECT_EQ(NextByte(t.handle()), 0x10 + int(n));
                EXPECT_EQ(GetStripByteCount(Descriptor, t.handle(), n, 1, base, end), end - offset);
            }
            EXPECT_EQ(ErrorCode, 0);
        }
    }
}

TEST_F(StripsTest, CountsAreHeldToWhatTheFileBacks) {
    const std::vector<Bytes> strips = MakeStrips({64, 64});
    const Bytes whole = GreyFile(ByteOrder::Intel, kLong, strips);
    TempTiff full(whole);
    ASSERT_EQ(ParseDirectory(full.handle(), 0, 0, 0), 1);
    const uint32_t last = GetStripOffset(Descriptor, full.handle(), 1, 0, 0);

    struct Case {
        const char* what;
        int64_t cutAt;      // file length; -1 keeps it whole
        int embedded;
        uint32_t end;       // extent for the embedded form
        uint32_t expected;  // byte count of strip 1
        int32_t error;
    };
    const Case cases[] = {
        {"whole file", -1, 0, 0, 64, 0},
        {"cut inside the last strip", last + 10, 0, 0, 10, PIM_ERR_SHORTREAD},
        {"cut at the last strip", last, 0, 0, 0, PIM_ERR_SHORTREAD},
        {"cut before the last strip", last - 4, 0, 0, 0, PIM_ERR_SHORTREAD},
        {"embedded end inside the strip", -1, 1, last + 5, 5, PIM_ERR_SHORTREAD},
        {"embedded end past the file", last + 20, 1, 1u << 30, 20, PIM_ERR_SHORTREAD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes file = whole;
        if (c.cutAt >= 0) file.resize(static_cast<size_t>(c.cutAt));
        TempTiff t(file);
        ASSERT_EQ(ParseDirectory(t.handle(), 0, c.embedded, 0), 1);
        ErrorCode = 0;
        if (c.cutAt < 0 || c.cutAt >= last) {
            EXPECT_EQ(GetStripByteCount(Descriptor, t.handle(), 0, c.embedded, 0, c.end ? c.end : 1u << 30), 64u);
            EXPECT_EQ(ErrorCode, 0);
        }
        EXPECT_EQ(GetStripByteCount(Descriptor, t.handle(), 1, c.embedded, 0, c.end), c.expected);
        EXPECT_EQ(ErrorCode, c.error);
        // The counts read once per image are held the same way.
        StripOffsetTable table;
        ASSERT_TRUE(table.Load(Descriptor, t.handle(), c.embedded, 0, 2));
        ASSERT_TRUE(table.LoadCounts(Descriptor, t.handle(), c.embedded, 0, c.end));
        ASSERT_TRUE(table.HasCount(1));
        bool cut = false;
        EXPECT_EQ(table.Count(1, cut), c.expected);
        EXPECT_EQ(cut, c.error != 0);
        // The strip block is sized from the clipped count, and every byte of it arrives.
        ErrorCode = 0;
        const int64_t got = AllocStripBuffer(t.handle(), 1, c.embedded, 0, c.end);
        if (c.expected == 0) {
            EXPECT_EQ(got, -1);
            EXPECT_EQ(StripBuffer.bytes, 0);
            EXPECT_EQ(StripBuffer.address, nullptr);
        } else {
            ASSERT_EQ(got, c.expected);
            ASSERT_NE(StripBuffer.address, nullptr);
            EXPECT_EQ(ReadStrip(Descriptor, t.handle(), 1, StripBuffer.address, uint32_t(got), c.embedded, 0), got);
            EXPECT_EQ(Bytes(StripBuffer.address, StripBuffer.address + got), Bytes(size_t(got), 0x11));
        }
        FreeStripBuffer();
    }
}

TEST_F(StripsTest, ReadStripFromAnEmbeddedTiff) {
    const std::vector<Bytes> strips = MakeStrips({25000, 3});
    const Bytes tiff = GreyFile(ByteOrder::Motorola, kShort, strips, 3);
    const uint32_t base = 4097;
    TempTiff t(Embed(tiff, base, 0));
    ASSERT_EQ(ParseDirectory(t.handle(), 0, 1, base), 1);
    for (uint32_t n = 0; n < 2; ++n) {
        const int64_t size = AllocStripBuffer(t.handle(), n, 1, base, static_cast<uint32_t>(tiff.size()));
        ASSERT_EQ(size, int64_t(strips[n].size()));
        ASSERT_EQ(ReadStrip(Descriptor, t.handle(), n, StripBuffer.address, uint32_t(size), 1, base), size);
        EXPECT_EQ(Bytes(StripBuffer.address, StripBuffer.address + size), strips[n]);
        FreeStripBuffer();
    }
    EXPECT_EQ(ErrorCode, 0);
}

TEST_F(StripsTest, ReadInPiecesTakesAllOrReportsShort) {
    Bytes data(25001);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    TempTiff t(data);
    Bytes got(data.size() + 10, 0);
    EXPECT_EQ(ReadInPieces(t.handle(), got.data(), 25001), 25001);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), got.begin()));
    EXPECT_EQ(ReadInPieces(t.handle(), got.data(), 0), 0);

    FileSeek(t.handle(), 20000, 0);
    EXPECT_EQ(ReadInPieces(t.handle(), got.data(), 10000), -1) << "the file ends after 5,001 bytes";
#if !defined(_WIN32)
    // A read that fails part way (the second piece) is a short read too.
    FileSeek(t.handle(), 0, 0);
    PimPosixFailCall("read", 2);
    EXPECT_EQ(ReadInPieces(t.handle(), got.data(), 25001), -1);
    PimPosixResetFaults();
#endif
}

// ---- PackBits -----------------------------------------------------------------------

// The reference: one byte at a time, exactly as the format defines it. Decodes `count`
// bytes from data at *pos; false when the data ends first.
bool ReferenceUnpack(const Bytes& data, size_t* pos, Bytes& out, size_t count) {
    out.clear();
    while (out.size() < count) {
        if (*pos >= data.size()) return false;
        const int n = static_cast<int8_t>(data[(*pos)++]);
        if (n == -128) continue;
        if (n >= 0) {
            const size_t k = std::min<size_t>(size_t(n) + 1, count - out.size());
            for (size_t i = 0; i < k; ++i) {
                if (*pos >= data.size()) return false;
                out.push_back(data[(*pos)++]);
            }
        } else {
            const size_t k = std::min<size_t>(size_t(1 - n), count - out.size());
            if (*pos >= data.size()) return false;
            out.insert(out.end(), k, data[(*pos)++]);
        }
    }
    return true;
}

TEST_F(StripsTest, UnpackBitsRowCases) {
    struct Case {
        const char* what;
        Bytes data;
        uint32_t count;
        Bytes expected;    // the first bytes of the destination
        int result;
        int64_t position;  // where the file is left
    };
    const Case cases[] = {
        {"repeat then literal", {0xFE, 0xAA, 0x02, 0x01, 0x02, 0x03}, 6, {0xAA, 0xAA, 0xAA, 0x01, 0x02, 0x03}, 1, 6},
        {"0x80 is skipped", {0xFE, 0xAA, 0x80, 0x02, 0x01, 0x02, 0x03}, 6, {0xAA, 0xAA, 0xAA, 0x01, 0x02, 0x03}, 1, 7},
        {"repeat run of 10, 4 wanted", {0xF7, 0x55, 0x01, 0x02}, 4, {0x55, 0x55, 0x55, 0x55}, 1, 2},
        {"literal run of 10, 4 wanted", {0x09, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 4, {1, 2, 3, 4}, 1, 5},
        {"literal cut by the end", {0x05, 0x01, 0x02}, 6, {0x01, 0x02}, 0, 3},
        {"repeat without its byte", {0x02, 0x01, 0x02, 0x03, 0xFD}, 7, {0x01, 0x02, 0x03}, 0, 5},
        {"no data", {}, 3, {}, 0, 0},
        {"nothing wanted", {0x00, 0x01}, 0, {}, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempTiff t(c.data);
        Bytes out(16, 0xCC);
        EXPECT_EQ(UnpackBitsRow(t.handle(), out.data(), c.count), c.result);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + c.expected.size()), c.expected);
        EXPECT_EQ(out[c.count > c.expected.size() ? c.expected.size() : c.count], 0xCC) << "nothing past the row";
        EXPECT_EQ(Position(t.handle()), c.position);
        // The same row through a read-ahead reader, which stops where the file did.
        ASSERT_EQ(FileSeek(t.handle(), 0, 0), 0);
        Bytes viaReader(16, 0xCC);
        {
            FileReader reader(t.handle());
            EXPECT_EQ(UnpackBitsRow(reader, viaReader.data(), c.count), c.result);
            EXPECT_EQ(reader.Tell(), c.position);
        }
        EXPECT_EQ(viaReader, out);
        EXPECT_EQ(Position(t.handle()), c.position);
    }
}

// A PackBits stream of `rows` rows of `rowBytes` bytes with every kind of run, including
// runs that cross rows and long literals, from a fixed seed.
Bytes RandomPackBits(std::mt19937& rng, size_t totalBytes) {
    Bytes out;
    size_t produced = 0;
    while (produced < totalBytes) {
        const int kind = int(rng() % 4);
        if (kind == 0) {
            const int n = int(rng() % 128);  // literal of n + 1
            out.push_back(uint8_t(n));
            for (int i = 0; i <= n; ++i) out.push_back(uint8_t(rng()));
            produced += size_t(n) + 1;
        } else if (kind == 1) {
            const int n = 1 + int(rng() % 127);  // repeat of n + 1
            out.push_back(uint8_t(-n));
            out.push_back(uint8_t(rng()));
            produced += size_t(n) + 1;
        } else if (kind == 2 && rng() % 8 == 0) {
            out.push_back(0x80);
        } else {
            out.push_back(0x7F);  // a full literal run
            for (int i = 0; i < 128; ++i) out.push_back(uint8_t(rng()));
            produced += 128;
        }
    }
    return out;
}

// Rows decoded through a reader over more data than its window holds, so segments
// straddle every refill; with a second reader alive the first works through its small
// window, and a reader that moves to a saved position goes on from there.
TEST_F(StripsTest, UnpackBitsRowsThroughAReaderMatchTheByteDecoder) {
    std::mt19937 rng(777);
    for (int variant = 0; variant < 4; ++variant)
        for (uint32_t rowBytes : {300u, 50001u}) {
            // Into the caller's working row (whole segments move as blocks) or exactly.
            const bool scratch = variant & 1, smallWindow = variant & 2;
            SCOPED_TRACE(testing::Message() << (scratch ? "scratch row, " : "") << (smallWindow ? "small window, " : "")
                                            << "row of " << rowBytes);
            const int rows = rowBytes > 1000 ? 12 : 2000;
            const Bytes data = RandomPackBits(rng, size_t(rowBytes) * rows + 1000);
            ASSERT_GT(data.size(), size_t(FileReader::kBufferBytes));
            TempTiff t(data);
            FileReader first(t.handle());
            FileReader second(t.handle());
            FileReader& reader = smallWindow ? second : first;
            size_t pos = 0;
            Bytes expected, got(rowBytes);
            for (int r = 0; r < rows; ++r) {
                ASSERT_TRUE(ReferenceUnpack(data, &pos, expected, rowBytes));
                ASSERT_EQ(UnpackBitsRow(reader, got.data(), rowBytes, nullptr, scratch), 1) << "row " << r;
                ASSERT_EQ(got, expected) << "row " << r;
                ASSERT_EQ(reader.Tell(), int64_t(pos)) << "row " << r;
                if (r % 5 == 2) {
                    uint8_t b = 0;
                    ASSERT_EQ(reader.Read(&b, 1), 1u);
                    EXPECT_EQ(b, data[pos]);
                    reader.Seek(int64_t(pos));
                }
            }
            // The data ends inside the next row: what is there is produced, the row fails.
            reader.Seek(int64_t(data.size()) - 1);
            EXPECT_EQ(UnpackBitsRow(reader, got.data(), rowBytes), 0);
        }
}

TEST_F(StripsTest, UnpackBitsRowAfterRowMatchesTheByteDecoder) {
    std::mt19937 rng(12345);
    // Rows narrower than a run, about a read-ahead window, and wider than it.
    for (uint32_t rowBytes : {5u, 300u, 16384u, 50001u}) {
        SCOPED_TRACE(testing::Message() << "row of " << rowBytes);
        const int rows = rowBytes > 1000 ? 6 : 40;
        const Bytes data = RandomPackBits(rng, size_t(rowBytes) * rows + 1000);
        TempTiff t(data);
        size_t pos = 0;
        Bytes expected, got(rowBytes);
        for (int r = 0; r < rows; ++r) {
            ASSERT_TRUE(ReferenceUnpack(data, &pos, expected, rowBytes));
            ASSERT_EQ(UnpackBitsRow(t.handle(), got.data(), rowBytes), 1) << "row " << r;
            ASSERT_EQ(got, expected) << "row " << r;
            ASSERT_EQ(Position(t.handle()), int64_t(pos)) << "row " << r;
            if (r == 2) {
                // A caller may read plainly in between and come back (separate planes).
                EXPECT_EQ(NextByte(t.handle()), data[pos]);
                FileSeek(t.handle(), int64_t(pos), 0);
            }
        }
    }
}

// The expansion over bytes in memory (the rows a worker expands, and the window the
// file decoders share it with): row after row of every kind of run as the byte decoder
// gives them, never a byte written past the row, and without `scratch` never one past
// what was produced; the data ended at every byte of a short stream leaves the bytes
// that were there and the position the byte decoder stops at.
TEST_F(StripsTest, ExpandPackBitsRowMatchesTheByteDecoder) {
    constexpr size_t kGuard = 200;
    std::mt19937 rng(4242);
    for (bool scratch : {false, true})
        for (uint32_t rowBytes : {1u, 7u, 128u, 129u, 300u, 4099u}) {
            SCOPED_TRACE(testing::Message() << (scratch ? "scratch, " : "") << "row of " << rowBytes);
            const Bytes data = RandomPackBits(rng, size_t(rowBytes) * 40 + 500);
            size_t refPos = 0;
            uint32_t pos = 0;
            Bytes expected;
            for (int r = 0; r < 40; ++r) {
                ASSERT_TRUE(ReferenceUnpack(data, &refPos, expected, rowBytes));
                Bytes got(rowBytes + kGuard, 0xCC);
                uint32_t produced = 0;
                ASSERT_TRUE(ExpandPackBitsRow(data.data(), uint32_t(data.size()), pos, got.data(), rowBytes, produced,
                                              scratch));
                ASSERT_EQ(produced, rowBytes);
                ASSERT_EQ(Bytes(got.begin(), got.begin() + rowBytes), expected) << "row " << r;
                ASSERT_EQ(Bytes(got.begin() + rowBytes, got.end()), Bytes(kGuard, 0xCC)) << "row " << r;
                ASSERT_EQ(pos, refPos) << "row " << r;
            }
        }
    // One row of 600 bytes from every prefix of its data.
    const Bytes data = RandomPackBits(rng, 600);
    for (bool scratch : {false, true})
        for (size_t cut = 0; cut <= data.size(); ++cut) {
            SCOPED_TRACE(testing::Message() << (scratch ? "scratch, " : "") << "data cut at " << cut);
            const Bytes part(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(cut));
            size_t refPos = 0;
            Bytes expected;
            const bool whole = ReferenceUnpack(part, &refPos, expected, 600);
            Bytes got(600 + kGuard, 0xCC);
            uint32_t pos = 0, produced = 0;
            ASSERT_EQ(ExpandPackBitsRow(part.data(), uint32_t(part.size()), pos, got.data(), 600, produced, scratch),
                      whole);
            ASSERT_EQ(produced, expected.size());
            ASSERT_EQ(Bytes(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(produced)), expected);
            ASSERT_EQ(pos, refPos);
            const auto untouchedFrom = got.begin() + static_cast<std::ptrdiff_t>(scratch ? 600 : produced);
            ASSERT_EQ(Bytes(untouchedFrom, got.end()), Bytes(size_t(got.end() - untouchedFrom), 0xCC));
        }
}

}  // namespace
