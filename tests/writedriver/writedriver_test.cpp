// The image call of the save protocol: the strip and the two slots it leaves in the
// file, from every kind of store and every form of the call, the conversions to TIFF
// order, the failures and what they leave.
#include "tests/writedriver/write_fixture.h"

#include "tiffwrite/packbits.h"
#include "tiffwrite/rowsource.h"

using namespace writetest;

namespace {

// R, G, B rows as the DIB holds them (B, G, R).
std::vector<Bytes> SwapRB(std::vector<Bytes> rows) {
    for (Bytes& r : rows)
        for (size_t i = 0; i + 2 < r.size(); i += 3) std::swap(r[i], r[i + 2]);
    return rows;
}

TEST_F(WriteTest, EveryStoreKindAndForm) {
    Image im;
    im.width = 5;
    im.height = 6;
    im.samples = 3;
    im.photometric = 2;
    const auto rgb = readtest::DistinctRows(im.height, 15);
    const size_t stride = DibStrideOf(im);
    ASSERT_EQ(stride, 16u);
    const Call calls[] = {{Form::Img, 0, 0}, {Form::Dib, 40, 0}, {Form::Ext, 40, 1000}};
    for (const Call& c : calls) {
        for (Where w : kWheres) {
            SCOPED_TRACE(std::string(c.form == Form::Img ? "pimSaveImg" : c.form == Form::Dib ? "pimSaveDIBImg" : "pimSaveDIBImgExt") +
                         " from " + WhereName(w));
            Reset();
            SourceStore store(w, DibOf(SwapRB(rgb), stride, c.form == Form::Img ? 0 : 40));
            const Saved s = Save(im, store.obj(), c);
            EXPECT_EQ(s.result, 1);
            EXPECT_EQ(s.error, 0);
            EXPECT_EQ(s.stripAt, 204u);
            EXPECT_EQ(s.offset, 204u);  // the value stays relative to the TIFF
            EXPECT_EQ(s.count, 90u);
            EXPECT_EQ(s.strip, Concat(rgb));
            EXPECT_EQ(s.file.size(), c.base + 204u + 90u);
            EXPECT_EQ(offsetSlot, 94u);
            EXPECT_EQ(countSlot, 130u);
            EXPECT_TRUE(store.unchanged());
        }
    }
}

// The embedded form seeks base + every recorded position and stores the values as they
// were: the bytes before the TIFF stay the host's.
TEST_F(WriteTest, EmbeddedAtBase1000) {
    Image im;
    im.width = 8;
    im.height = 2;
    const auto rows = readtest::DistinctRows(2, 8);
    SourceStore store(Where::Pointer, DibOf(rows, 8));
    const Saved s = Save(im, store.obj(), {Form::Ext, 0, 1000});
    ASSERT_EQ(s.result, 1);
    EXPECT_EQ(Get32(s.file, 1090), 198u);
    EXPECT_EQ(Get32(s.file, 1126), 16u);
    EXPECT_EQ(Bytes(s.file.begin() + 1198, s.file.end()), Concat(rows));
    EXPECT_EQ(Bytes(s.file.begin(), s.file.begin() + 1000), Bytes(1000, 0x11));
    // And the module reads it back from there.
    ScratchFile back(s.file);
    ImageHeader h{};
    ASSERT_EQ(pimReadHeaderExt(back.hfile(), &h, 0, 1000), 1);
    readtest::HostStore dst(Where::Pointer, 16);
    ASSERT_EQ(pimReadDIBImgExt(back.hfile(), dst.obj(), 0, 1000, static_cast<uint32_t>(s.file.size() - 1000)), 1);
    EXPECT_EQ(dst.contents(), DibOf(rows, 8));
}

struct Conversion {
    const char* name;
    int16_t bitsPerSample, samples, photometric;
    int32_t width;
    Bytes dibRow;    // one DIB row's pixel bytes (the slot is padded with zeros)
    Bytes tiffRow;   // what the strip must hold
};

TEST_F(WriteTest, RowsAreConvertedToTiffOrder) {
    const Conversion cases[] = {
        {"1-bit, 10 pixels: rowBytes, not the stride", 1, 1, 1, 10, {0xA5, 0xC0}, {0xA5, 0xC0}},
        {"4-bit palette as it lies", 4, 1, 3, 3, {0x12, 0x30}, {0x12, 0x30}},
        {"8-bit grey as it lies", 8, 1, 1, 3, {7, 8, 9}, {7, 8, 9}},
        {"16-bit grey: least significant byte first", 16, 1, 1, 2, {0x01, 0x02, 0x03, 0x04}, {0x02, 0x01, 0x04, 0x03}},
        {"24-bit B=10 G=20 R=30", 8, 3, 2, 1, {10, 20, 30}, {30, 20, 10}},
        {"48-bit", 16, 3, 2, 1, {0x00, 0x01, 0x00, 0x02, 0x00, 0x03}, {0x03, 0x00, 0x02, 0x00, 0x01, 0x00}},
        {"32-bit B,G,R,A = 1,2,3,0", 8, 4, 2, 2, {1, 2, 3, 0, 9, 8, 7, 200}, {3, 2, 1, 255, 7, 8, 9, 55}},
    };
    for (const Conversion& c : cases) {
        for (Where w : {Where::Pointer, Where::FileKind}) {
            SCOPED_TRACE(std::string(c.name) + " from " + WhereName(w));
            Reset();
            Image im;
            im.width = c.width;
            im.bitsPerSample = c.bitsPerSample;
            im.samples = c.samples;
            im.photometric = c.photometric;
            SourceStore store(w, DibOf({c.dibRow}, DibStrideOf(im)));
            const Saved s = Save(im, store.obj());
            EXPECT_EQ(s.result, 1);
            EXPECT_EQ(s.count, c.tiffRow.size());
            EXPECT_EQ(s.strip, c.tiffRow);
            EXPECT_TRUE(store.unchanged());
        }
    }
}

struct YccCase {
    const char* name;
    uint8_t r, g, b;
    uint8_t y, cb, cr;
};

TEST_F(WriteTest, YCbCrSamples) {
    const YccCase cases[] = {
        {"white", 255, 255, 255, 255, 128, 128}, {"black", 0, 0, 0, 0, 128, 128},
        {"grey 59", 59, 59, 59, 59, 128, 128},   {"red", 255, 0, 0, 76, 85, 255},
        {"green", 0, 255, 0, 150, 43, 21},
    };
    for (const YccCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A pair of the colour, then a lone last pixel: its chroma is stored as it is.
        const uint8_t rgb[9] = {c.r, c.g, c.b, c.r, c.g, c.b, c.r, c.g, c.b};
        uint8_t units[8];
        std::memset(units, 0xEE, sizeof units);
        RgbRowToYCbCr(rgb, 3, units);
        EXPECT_EQ(Bytes(units, units + 8), (Bytes{c.y, c.y, c.cb, c.cr, c.y, 0, c.cb, c.cr}));
    }
    // Chroma of a pair comes from its first pixel alone.
    const uint8_t mixed[6] = {255, 0, 0, 0, 255, 0};
    uint8_t units[4];
    RgbRowToYCbCr(mixed, 2, units);
    EXPECT_EQ(Bytes(units, units + 4), (Bytes{76, 150, 85, 255}));
}

// Through the driver: B, G, R DIB rows become data units, an odd row's last unit whole.
TEST_F(WriteTest, YCbCrStripOfAnOddWidth) {
    Image im;
    im.width = 3;
    im.height = 2;
    im.samples = 3;
    im.photometric = 6;
    const Bytes red = {0, 0, 255, 0, 0, 255, 0, 0, 255};
    const Bytes white(9, 255);
    SourceStore store(Where::Global, DibOf({red, white}, DibStrideOf(im)));
    const Saved s = Save(im, store.obj());
    ASSERT_EQ(s.result, 1);
    EXPECT_EQ(s.count, 16u);
    EXPECT_EQ(s.strip, (Bytes{76, 76, 85, 255, 76, 0, 85, 255, 255, 255, 128, 128, 255, 0, 128, 128}));
}

TEST_F(WriteTest, PackBitsRowsInTheStrip) {
    Image im;
    im.width = 24;  // 3 bytes a row
    im.height = 3;
    im.bitsPerSample = 1;
    im.compression = kCompressionPackBits;
    const std::vector<Bytes> rows = {{0x41, 0x41, 0x42}, {0xFF, 0xFF, 0xFF}, {0x41, 0x42, 0x43}};
    SourceStore store(Where::Mapping, DibOf(rows, 4));
    const Saved s = Save(im, store.obj());
    ASSERT_EQ(s.result, 1);
    EXPECT_EQ(s.strip, (Bytes{0xFF, 0x41, 0x00, 0x42, 0xFE, 0xFF, 0x02, 0x41, 0x42, 0x43}));
    EXPECT_EQ(s.count, 10u);
}

int32_t PIMAPI AbortAlways(int32_t, int32_t, int32_t) { return 1; }

TEST_F(WriteTest, ProgressEveryFifthRow) {
    Image im;
    im.width = 8;
    im.height = 23;
    const auto rows = readtest::DistinctRows(23, 8);
    // A file store reports progress whatever its size.
    SourceStore store(Where::FileKind, DibOf(rows, 8));
    pimSetWaitingCallback(readtest::Record);
    const Saved s = Save(im, store.obj());
    ASSERT_EQ(s.result, 1);
    std::vector<readtest::ProgressCall> want = {{0, 22, 0}};
    for (int32_t r = 0; r < 23; r += 5) want.push_back({0, 22, r});
    want.push_back({0, 22, 22});
    EXPECT_EQ(readtest::g_calls, want);
    EXPECT_EQ(WaitingCallback, nullptr);
    EXPECT_EQ(ProgressEnabled, 0);

    // A memory store of 786,432 bytes or less reports none, and keeps the callback.
    Reset();
    SourceStore small(Where::Global, DibOf(rows, 8));
    pimSetWaitingCallback(readtest::Record);
    EXPECT_EQ(Save(im, small.obj()).result, 1);
    EXPECT_TRUE(readtest::g_calls.empty());
    EXPECT_NE(WaitingCallback, nullptr);

    // Above it, progress again.
    Reset();
    Image big;
    big.width = 1024;
    big.height = 769;  // 787,456 bytes
    SourceStore large(Where::Pointer, Bytes(1024 * 769, 0x3C));
    pimSetWaitingCallback(readtest::Record);
    EXPECT_EQ(Save(big, large.obj()).result, 1);
    ASSERT_FALSE(readtest::g_calls.empty());
    EXPECT_EQ(readtest::g_calls.back(), (readtest::ProgressCall{0, 768, 768}));
    EXPECT_EQ(readtest::g_calls.size(), 2u + (768 / 5 + 1));
}

TEST_F(WriteTest, AbortAtTheFirstPoll) {
    for (int16_t compression : {kCompressionNone, kCompressionPackBits}) {
        Reset();
        Image im;
        im.width = 16;
        im.height = 10;
        im.bitsPerSample = 1;
        im.compression = compression;
        SourceStore store(Where::FileKind, Bytes(40, 0x0F));
        pimSetWaitingCallback(AbortAlways);
        const Saved s = Save(im, store.obj());
        EXPECT_EQ(s.result, 0);
        EXPECT_EQ(s.error, PIM_ERR_ABORT);
        EXPECT_EQ(s.count, 0u);
        EXPECT_EQ(s.offset, s.stripAt);
        EXPECT_EQ(s.file.size(), s.stripAt);
        EXPECT_EQ(WaitingCallback, nullptr);
    }
}

TEST_F(WriteTest, InvalidFileTouchesNothing) {
    Image im;
    SetDescriptor(im);
    offsetSlot = 90;
    countSlot = 126;
    ErrorCode = 77;
    LastError = 66;
    SourceStore store(Where::Pointer, Bytes(4, 1));
    EXPECT_EQ(pimSaveImg(HFILE_ERROR, store.obj()), 0);
    EXPECT_EQ(pimSaveDIBImg(HFILE_ERROR, store.obj(), 0), 0);
    EXPECT_EQ(pimSaveDIBImgExt(HFILE_ERROR, store.obj(), 0, 1000, 0), 0);
    EXPECT_EQ(ErrorCode, 77);
    EXPECT_EQ(LastError, 66);
    EXPECT_EQ(offsetSlot, 90u);
    EXPECT_EQ(countSlot, 126u);
}

// Refusals that come before anything is written: the file is as the header call left it.
TEST_F(WriteTest, RefusedBeforeAnythingIsWritten) {
    Image im;
    im.width = 8;
    im.height = 4;
    const size_t prepared = PreparedFile(im).size();

    // A store that does not hold every slot.
    {
        SCOPED_TRACE("store one byte short");
        SourceStore store(Where::Global, Bytes(8 * 4 - 1, 1));
        const Saved s = Save(im, store.obj());
        EXPECT_EQ(s.result, 0);
        EXPECT_EQ(s.error, PIM_ERR_MEMORY);
        EXPECT_EQ(LastError, PIM_LASTERROR_MEMORY);
        EXPECT_EQ(s.file.size(), prepared);
        EXPECT_EQ(s.offset, 0u);
    }
    {
        SCOPED_TRACE("mapped store one byte short");
        Reset();
        SourceStore store(Where::Mapping, Bytes(8 * 4 + 40 - 1, 1));
        const Saved s = Save(im, store.obj(), {Form::Dib, 40, 0});
        EXPECT_EQ(s.error, PIM_ERR_MEMORY);
        EXPECT_EQ(s.file.size(), prepared);
    }
    {
        SCOPED_TRACE("null pointer store");
        Reset();
        ImgObject obj{};
        obj.size = 32;
        const Saved s = Save(im, &obj);
        EXPECT_EQ(s.result, 0);
        EXPECT_EQ(s.error, PIM_ERR_MEMORY);
        EXPECT_EQ(s.file.size(), prepared);
    }
    {
        SCOPED_TRACE("a compression the writer does not produce");
        Reset();
        Image odd = im;
        odd.compression = 6;
        SourceStore store(Where::Pointer, Bytes(32, 1));
        const Saved s = Save(odd, store.obj());
        EXPECT_EQ(s.result, 0);
        EXPECT_EQ(s.error, PIM_ERR_COMPRESSION);
        EXPECT_EQ(s.file.size(), prepared);
    }
    {
        SCOPED_TRACE("an alpha plane with PackBits");
        Reset();
        Image rgba = im;
        rgba.samples = 4;
        rgba.photometric = 2;
        rgba.compression = kCompressionPackBits;
        SourceStore colour(Where::Pointer, Bytes(24 * 4, 1));
        SourceStore alpha(Where::Pointer, Bytes(8 * 4, 1));
        ScratchFile out(PreparedFile(rgba));
        FileSeek(out.hfile(), 0, 2);
        int32_t result;
        {
            FileWriter w(out.hfile());
            result = SaveImgCore(w, colour.obj(), 1, 0, alpha.obj(), 0, 0, 0);
        }
        EXPECT_EQ(result, 0);
        EXPECT_EQ(ErrorCode, PIM_ERR_COMPRESSION);
        EXPECT_EQ(out.contents().size(), PreparedFile(rgba).size());
    }
}

// The 32-bit image with an alpha plane beside a 24-bit DIB, uncompressed.
TEST_F(WriteTest, AlphaPlaneMergedIntoTheRows) {
    Image im;
    im.width = 2;
    im.height = 2;
    im.samples = 4;
    im.photometric = 2;
    SourceStore colour(Where::Pointer, DibOf({{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}}, 8));
    SourceStore alpha(Where::Global, DibOf({{0, 255}, {55, 100}}, 4, 6));
    ScratchFile out(PreparedFile(im));
    FileSeek(out.hfile(), 0, 2);
    int32_t result;
    {
        FileWriter w(out.hfile());
        result = SaveImgCore(w, colour.obj(), 1, 0, alpha.obj(), 6, 0, 0);
    }
    ASSERT_EQ(result, 1);
    const Saved s = Collect(out, result, 0);
    EXPECT_EQ(s.strip, (Bytes{3, 2, 1, 255, 6, 5, 4, 0, 9, 8, 7, 200, 12, 11, 10, 155}));
}

// A view of a mapped store that cannot be had ends the call with a reason.
TEST_F(WriteTest, UnmappableViewFailsWithMemory) {
    Image im;
    im.width = 8;
    im.height = 4;
    SourceStore store(Where::Mapping, Bytes(32, 1));
    store.obj()->storageHandle = nullptr;
    const Saved s = Save(im, store.obj());
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(s.error, PIM_ERR_MEMORY);
    EXPECT_EQ(LastError, PIM_LASTERROR_MEMORY);
    EXPECT_EQ(s.count, 0u);  // no byte count
}

// A short read from a file store writes the row it got, then stops with code 1.
TEST_F(WriteTest, ShortFileStore) {
    Image im;
    im.width = 8;
    im.height = 4;
    // The file holds 12 of the 32 bytes: the top row lies beyond them.
    SourceStore store(Where::FileKind, Bytes(12, 1));
    const Saved s = Save(im, store.obj());
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(s.error, PIM_ERR_SHORTREAD);
    EXPECT_EQ(s.count, 8u);
}

TEST_F(WriteTest, OtherCodersAreDispatched) {
    {
        SCOPED_TRACE("LZW");
        Image im;
        im.width = 64;
        im.height = 8;
        im.compression = kCompressionLzw;
        SourceStore store(Where::Pointer, Bytes(64 * 8, 0x42));
        const Saved s = Save(im, store.obj());
        EXPECT_EQ(s.result, 1);
        ASSERT_FALSE(s.strip.empty());
        EXPECT_EQ(s.strip[0], 0x80);  // Clear in 9 bits
        EXPECT_EQ(s.file.size(), s.stripAt + s.count);
    }
    {
        SCOPED_TRACE("JPEG");
        Reset();
        Image im;
        im.width = 8;
        im.height = 8;
        im.compression = kCompressionJpeg;
        SourceStore store(Where::Pointer, Bytes(64, 0x42));
        const Saved s = Save(im, store.obj());
        EXPECT_EQ(s.result, 0);
        EXPECT_EQ(s.error, PIM_ERR_ENCODE);
        EXPECT_EQ(offsetSlot, 90u);
    }
}

#if !defined(_WIN32)
// The N-th write of the call fails, for every N the call makes: result 0, code 2, and
// LastError 3, whether the failure is met by a row, a slot or the final flush.
TEST_F(WriteTest, EveryWriteFailureIsReported) {
    for (int16_t compression : {kCompressionNone, kCompressionPackBits}) {
        Image im;
        im.width = 2048;
        im.height = 4500;  // 1,152,000 bytes: more than the writer's buffer
        im.bitsPerSample = 1;
        im.compression = compression;
        Bytes dib(256 * 4500);
        for (size_t i = 0; i < dib.size(); ++i) dib[i] = static_cast<uint8_t>(i * 7 / 3);
        SourceStore store(Where::Pointer, dib);
        Reset();
        ScratchFile probe(PreparedFile(im));
        PimPosixResetFaults();
        ASSERT_EQ(pimSaveImg(probe.hfile(), store.obj()), 1);
        const long writes = PimPosixCallCount("write");
        ASSERT_GE(writes, 4);
        for (int n = 1; n <= writes; ++n) {
            SCOPED_TRACE("compression " + std::to_string(compression) + ", write " + std::to_string(n));
            Reset();
            ScratchFile out(PreparedFile(im));
            PimPosixFailCall("write", n);
            EXPECT_EQ(pimSaveImg(out.hfile(), store.obj()), 0);
            EXPECT_EQ(ErrorCode, PIM_ERR_WRITE);
            EXPECT_EQ(LastError, PIM_LASTERROR_WRITE);
            PimPosixResetFaults();
        }
    }
}

// A working row that cannot be allocated fails with a reason, before anything is written:
// the store's row (the first allocation of the call) and the YCbCr units (the second).
TEST_F(WriteTest, AllocationFailureIsMemory) {
    for (int16_t photometric : {int16_t(2), int16_t(6)}) {
        SCOPED_TRACE(photometric);
        Reset();
        Image im;
        im.width = 8;
        im.height = 4;
        im.samples = 3;
        im.photometric = photometric;
        SourceStore store(Where::Pointer, Bytes(24 * 4, 1));
        ScratchFile out(PreparedFile(im));
        const size_t prepared = out.contents().size();
        PimPosixFailCall("malloc", photometric == 6 ? 2 : 1);
        EXPECT_EQ(pimSaveImg(out.hfile(), store.obj()), 0);
        PimPosixResetFaults();
        EXPECT_EQ(ErrorCode, PIM_ERR_MEMORY);
        EXPECT_EQ(LastError, PIM_LASTERROR_MEMORY);
        EXPECT_EQ(out.contents().size(), prepared);
    }
}
#endif

}  // namespace
