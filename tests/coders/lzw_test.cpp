// The LZW strip coder: the bytes of the stream, its code widths and Clears read back by
// an independent decoder, the byte count in its slot, progress, abort and failures.
#include <algorithm>
#include <numeric>

#include "codecs/lzw_codes.h"
#include "coders_fixture.h"
#include "tiffwrite/lzw.h"

#ifndef _WIN32
#include "support/message_boxes.h"
#endif

using namespace coders_test;

namespace {

Image BytesImage(const Bytes& bytes, int32_t width) {
    Image im;
    im.width = width;
    im.height = static_cast<int32_t>(bytes.size() / size_t(width));
    im.rows = bytes;
    return im;
}

std::vector<uint32_t> CodesOf(const LzwDecoded& d) {
    std::vector<uint32_t> codes;
    for (const LzwCode& c : d.codes) codes.push_back(c.code);
    return codes;
}

// The family's coder as its description gives it, step for step: code, prefix and suffix
// tables of 5,003 slots, the probe with steps 1, 3, 5, ..., and the 260-byte output
// buffer written whenever 254 whole bytes are full.
Bytes FamilyLzw(const Bytes& image) {
    constexpr int kSlots = 5003;
    std::vector<uint32_t> code(kSlots), prefix(kSlots);
    std::vector<uint8_t> suffix(kSlots);
    uint8_t buffer[260] = {};
    uint32_t bitPos = 0, width = 9, limit = 512, next = 258;
    Bytes file;
    auto reset = [&] {
        width = 9;
        limit = 512;
        next = 258;
        std::fill(code.begin(), code.end(), 0);
    };
    auto put = [&](uint32_t c) {
        if (bitPos / 8 >= 254) {
            file.insert(file.end(), buffer, buffer + bitPos / 8);
            buffer[0] = buffer[bitPos / 8];
            bitPos %= 8;
        }
        // A byte is started whole: what follows the last code in it is 0.
        for (int k = int(width) - 1; k >= 0; --k, ++bitPos) {
            if (bitPos % 8 == 0) buffer[bitPos / 8] = 0;
            if ((c >> k) & 1) buffer[bitPos / 8] |= uint8_t(0x80 >> (bitPos % 8));
        }
    };
    reset();
    put(256);
    if (!image.empty()) {
        uint32_t ent = image[0];
        for (size_t i = 1; i < image.size(); ++i) {
            const uint32_t b = image[i];
            int slot = int(((b << 5) ^ ent) % kSlots);
            bool known = false;
            for (int d = 1; code[size_t(slot)] != 0; d += 2) {
                if (prefix[size_t(slot)] == ent && suffix[size_t(slot)] == b) {
                    known = true;
                    break;
                }
                slot += d;
                if (slot >= kSlots) slot -= kSlots;
            }
            if (known) {
                ent = code[size_t(slot)];
                continue;
            }
            put(ent);
            const uint32_t k = next;
            if (k <= 4095) {
                prefix[size_t(slot)] = ent;
                suffix[size_t(slot)] = uint8_t(b);
                code[size_t(slot)] = k;
                next = k + 1;
            }
            if (k == limit - 1 && width < 12) {
                ++width;
                limit *= 2;
            }
            if (k == 4094) {
                put(256);
                reset();
            }
            ent = b;
        }
        put(ent);
    }
    put(257);
    file.insert(file.end(), buffer, buffer + (bitPos + 7) / 8);
    return file;
}

class Lzw : public CoderTest {};

TEST_F(Lzw, BytesAreThoseOfTheFamilysCoder) {
    std::vector<Image> images = {GreyImage(300, 200, 21), GreyImage(640, 480, 22, 5), GreyImage(77, 3, 23, 2),
                                 BilevelImage(1728, 120, 24), BytesImage(Bytes(50000, 0), 500)};
    Image ramp = GreyImage(4000, 30, 25);
    for (size_t i = 0; i < ramp.rows.size(); ++i) ramp.rows[i] = uint8_t(i / 3 + (i % 7 == 0 ? i >> 8 : 0));
    images.push_back(ramp);
    for (const Image& im : images) {
        SCOPED_TRACE(::testing::Message() << im.width << " x " << im.height);
        ErrorCode = 0;
        const Coded c = RunCoderOn(LzwEncodeStrip, im, kCompressionLzw);
        ASSERT_EQ(c.result, 1);
        EXPECT_TRUE(c.strip == FamilyLzw(im.rows)) << "coded " << c.strip.size() << " bytes";
        EXPECT_EQ(c.count, c.strip.size());
    }
}

TEST_F(Lzw, StreamStartsWithClearAndPacksMsbFirst) {
    // p q r s t u v, then "s t" again: the ninth code (after Clear and seven bytes) is
    // 261 = "s t", and it starts on a byte boundary: 1 0000 0101 gives 0x82 and then a
    // byte whose top bit is 1.
    const Bytes input = {'p', 'q', 'r', 's', 't', 'u', 'v', 's', 't', 'x'};
    const Coded c = RunCoderOn(LzwEncodeStrip, BytesImage(input, 10), kCompressionLzw);
    ASSERT_EQ(c.result, 1);
    ASSERT_GE(c.strip.size(), 11u);
    EXPECT_EQ(c.strip[0], 0x80);
    EXPECT_EQ(c.strip[1] & 0x80, 0);
    EXPECT_EQ(c.strip[9], 0x82);
    EXPECT_EQ(c.strip[10] & 0x80, 0x80);
    const LzwDecoded d = LzwDecode(c.strip);
    EXPECT_EQ(d.error, "");
    EXPECT_EQ(CodesOf(d), (std::vector<uint32_t>{256, 'p', 'q', 'r', 's', 't', 'u', 'v', 261, 'x', 257}));
    EXPECT_EQ(d.bytes, input);
    // 11 codes of 9 bits: 99 bits, 13 bytes, all counted.
    EXPECT_EQ(c.count, 13u);
    EXPECT_EQ(c.strip.size(), 13u);
    EXPECT_EQ(c.countSlotAfter, 4u);
}

TEST_F(Lzw, EqualBytesMakeGrowingStringsAcrossRows) {
    // 3 rows of 7 equal bytes: one stream, no reset at row ends: strings of 1, 2, 3, 4, 5
    // bytes and the 6 left over (21 = 1 + 2 + 3 + 4 + 5 + 6).
    const Coded c = RunCoderOn(LzwEncodeStrip, BytesImage(Bytes(21, 0x41), 7), kCompressionLzw);
    ASSERT_EQ(c.result, 1);
    const LzwDecoded d = LzwDecode(c.strip);
    EXPECT_EQ(d.error, "");
    EXPECT_EQ(CodesOf(d), (std::vector<uint32_t>{256, 0x41, 258, 259, 260, 261, 262, 257}));
    EXPECT_EQ(d.bytes, Bytes(21, 0x41));
    EXPECT_EQ(c.count, c.strip.size());
}

TEST_F(Lzw, OnlyRowBytesOfEachSlotAreCoded) {
    // 1-bit rows 10 pixels wide are 2 bytes in the file; the DIB slot is 4 (pad 0xEE).
    Image im = BilevelImage(10, 9, 3);
    const Coded c = RunCoderOn(LzwEncodeStrip, im, kCompressionLzw);
    ASSERT_EQ(c.result, 1);
    const LzwDecoded d = LzwDecode(c.strip);
    EXPECT_EQ(d.error, "");
    EXPECT_EQ(d.bytes, im.rows);
}

// Images long enough for several tables: every code width is used, each Clear inside the
// stream follows the assignment of code 4,094, and the decoder gets the image back.
TEST_F(Lzw, WidthsGrowAt511And1023And2047AndClearFollows4094) {
    struct Case {
        const char* name;
        Image im;
    };
    std::vector<Case> cases = {
        {"noise", GreyImage(300, 200, 11)},
        {"few levels", GreyImage(512, 300, 12, 4)},
        {"rgb-like ramp", [] {
             Image im = GreyImage(999, 101, 1);
             for (size_t i = 0; i < im.rows.size(); ++i) im.rows[i] = uint8_t((i * 7 / 3) ^ (i >> 9));
             return im;
         }()},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ErrorCode = 0;
        const Coded c = RunCoderOn(LzwEncodeStrip, k.im, kCompressionLzw);
        ASSERT_EQ(c.result, 1);
        EXPECT_EQ(c.count, c.strip.size());
        const LzwDecoded d = LzwDecode(c.strip);
        ASSERT_EQ(d.error, "");
        ASSERT_TRUE(d.endSeen);
        EXPECT_TRUE(d.bytes == k.im.rows);
        EXPECT_EQ((d.bitsRead + 7) / 8, c.strip.size());
        int clears = 0;
        for (size_t i = 0; i < d.codes.size(); ++i) {
            const LzwCode& code = d.codes[i];
            EXPECT_NE(code.code, 4095u);
            // The decoder's table lags one code behind the coder's: next 511 means the
            // coder has just assigned 511, so this code is the first of 10 bits.
            const uint32_t want = code.nextCode >= 2047 ? 12 : code.nextCode >= 1023 ? 11 : code.nextCode >= 511 ? 10 : 9;
            ASSERT_EQ(code.width, want) << "code #" << i;
            if (code.code == kLzwClear && i > 0) {
                ++clears;
                EXPECT_EQ(code.nextCode, kLzwLastCode) << "code #" << i;
            }
        }
        EXPECT_GE(clears, 2);
    }
}

TEST_F(Lzw, ImageWithoutRowsGivesClearAndEndOnly) {
    Image im;
    im.width = 5;
    im.height = 0;
    const Coded c = RunCoderOn(LzwEncodeStrip, im, kCompressionLzw);
    EXPECT_EQ(c.result, 1);
    const LzwDecoded d = LzwDecode(c.strip);
    EXPECT_EQ(CodesOf(d), (std::vector<uint32_t>{256, 257}));
    EXPECT_EQ(c.count, 3u);
}

TEST_F(Lzw, ByteCountGoesToTheSlotBehindBase) {
    const Image im = GreyImage(64, 20, 5);
    DescribeForSave(im, kCompressionLzw);
    DibStore store(im.rows, im.rowBytes(), im.stride(), im.height);
    const Coded c = RunCoder(LzwEncodeStrip, &store.obj, 1000);
    ASSERT_EQ(c.result, 1);
    EXPECT_EQ(c.count, c.strip.size());
    EXPECT_EQ(c.countSlotAfter, 4u);  // advanced by 4, base not added to it
    EXPECT_EQ(LzwDecode(c.strip).bytes, im.rows);
}

TEST_F(Lzw, PollsEveryFifthRowAndAbortLeavesNoByteCount) {
    const Image im = GreyImage(40, 12, 6);
    StartProgress(im.height);
    Coded c = RunCoderOn(LzwEncodeStrip, im, kCompressionLzw);
    EXPECT_EQ(c.result, 1);
    EXPECT_EQ(g_positions, (std::vector<int32_t>{0, 5, 10}));

    ErrorCode = 0;
    StartProgress(im.height, 10);
    c = RunCoderOn(LzwEncodeStrip, im, kCompressionLzw);
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.error, PIM_ERR_ABORT);
    EXPECT_TRUE(c.countUntouched);
    EXPECT_EQ(c.countSlotAfter, 0u);
}

TEST_F(Lzw, ShortReadCodesOnAndFails) {
    // A file-kind store holding only the bottom 4 of 10 slots: the top rows read short
    // (as zeros), the stream is still complete and counted.
    const Image im = GreyImage(16, 10, 8);
    DescribeForSave(im, kCompressionLzw);
    DibStore full(im.rows, im.rowBytes(), im.stride(), im.height);
    pimtest::ScratchFile pixels(Bytes(full.bits.begin(), full.bits.begin() + 4 * im.stride()));
    ImgObject obj{};
    obj.kind = PIM_KIND_FILE;
    obj.handle = pixels.handle();
    obj.size = static_cast<int32_t>(4 * im.stride());
    const Coded c = RunCoder(LzwEncodeStrip, &obj);
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.error, PIM_ERR_SHORTREAD);
    EXPECT_EQ(c.count, c.strip.size());
    const LzwDecoded d = LzwDecode(c.strip);
    ASSERT_TRUE(d.endSeen);
    Bytes want(im.rows.size(), 0);
    std::copy(im.rows.end() - 4 * 16, im.rows.end(), want.end() - 4 * 16);
    EXPECT_EQ(d.bytes, want);
}

#ifndef _WIN32
TEST_F(Lzw, TablesThatCannotBeHadShowTheMemoryBox) {
    const Image im = GreyImage(8, 2, 9);
    DescribeForSave(im, kCompressionLzw);
    DibStore store(im.rows, im.rowBytes(), im.stride(), im.height);
    pimtest::ScratchFile file(Bytes(4, 0xCC));
    countSlot = 0;
    RowSource rows;
    ASSERT_TRUE(rows.Open(&store.obj, 0, 0));
    pimtest::MessageBoxRecorder boxes;
    int result;
    {
        FileWriter out(file.hfile());
        out.Seek(4, 0);
        PimPosixResetFaults();
        PimPosixFailCall("malloc", 1);
        result = LzwEncodeStrip(out, rows, 0);
        PimPosixResetFaults();
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ErrorCode, PIM_ERR_MEMORY);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, "Insufficient memory!");
    EXPECT_EQ(boxes.boxes()[0].caption, "File I/O DLL");
    EXPECT_EQ(boxes.boxes()[0].style, 0x830u);
    EXPECT_EQ(file.contents(), Bytes(4, 0xCC));  // nothing written, no byte count
}
#endif

}  // namespace
