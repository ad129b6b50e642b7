// JPEG saves through the save calls: the directory and tables the header call writes, the
// strip the image call codes from every kind of store, held against plain libjpeg and the
// module's own reader; the rows handed per library call; the quality the settings file
// holds; what is refused; an abort and failing writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/jpegwrite.h"
#include "frame/startup.h"
#include "jpeg/jpeg_support.h"
#include "options/settings.h"
#include "support/message_boxes.h"
#include "tests/savehdr/savehdr_support.h"
#include "tests/writedriver/write_fixture.h"

namespace {

using pimtest::Bytes;
using pimtest::ScratchFile;
using readtest::Where;

int BitsOf(const Image& im) { return im.components * 8; }
size_t StrideOf(const Image& im) { return readtest::Stride(static_cast<uint32_t>(BitsOf(im)), static_cast<uint32_t>(im.width)); }

// The host's bottom-up DIB of a top-first image (grey, or B, G, R); pads hold 0x5A, which
// must never reach the coded picture.
Bytes DibOf(const Image& im) {
    const size_t stride = StrideOf(im), row = size_t(im.width) * im.components;
    Bytes dib(stride * im.height, 0x5A);
    for (int y = 0; y < im.height; ++y) std::memcpy(&dib[stride * (im.height - 1 - y)], im.Row(y), row);
    return dib;
}

Image Photo(int components, int width, int height) { return MakePhoto(width, height, components, 3); }

struct JpegSave {
    int32_t header = -1, image = -1, error = -1;
    Bytes file;  // the whole file, the TIFF `base` bytes into it
};

// What a JPEG TIFF holds, read from its bytes.
struct JpegParts {
    savetest::Directory dir;
    Bytes tables, strip;
    uint32_t stripAt = 0, stripCount = 0;
};

JpegParts PartsOf(const Bytes& file, uint32_t base = 0) {
    JpegParts p;
    const Bytes tiff(file.begin() + std::min<size_t>(base, file.size()), file.end());
    p.dir = savetest::ReadDirectory(tiff);
    if (const savetest::Entry* t = p.dir.find(347); t && t->value + uint64_t{t->count} <= tiff.size())
        p.tables.assign(tiff.begin() + t->value, tiff.begin() + t->value + t->count);
    const savetest::Entry* o = p.dir.find(273);
    const savetest::Entry* c = p.dir.find(279);
    if (o && c) {
        p.stripAt = o->value;
        p.stripCount = c->value;
        if (o->value + uint64_t{c->value} <= tiff.size())
            p.strip.assign(tiff.begin() + o->value, tiff.begin() + o->value + c->value);
    }
    return p;
}

// The DIB the module's reader makes of a TIFF lying `base` bytes into `file`.
Bytes ModuleRead(const Bytes& file, const Image& like, uint32_t base = 0) {
    pimtest::TempTiff tiff(file);
    ImageHeader h{};
    if ((base ? pimReadHeaderExt(tiff.handle(), &h, 0, base) : pimReadHeader(tiff.handle(), &h, 0)) != 1) return {};
    readtest::HostStore store(Where::Global, StrideOf(like) * like.height);
    const int32_t ok = base ? pimReadDIBImgExt(tiff.handle(), store.obj(), 0, base, static_cast<uint32_t>(file.size()))
                            : pimReadImg(tiff.handle(), store.obj());
    return ok == 1 ? store.contents() : Bytes();
}

// Top-first rows of a DIB, pads dropped.
Image ImageOfDib(const Bytes& dib, const Image& like) {
    Image im{like.width, like.height, like.components, {}};
    const size_t stride = StrideOf(like), row = size_t(like.width) * like.components;
    if (dib.size() < stride * like.height) return im;
    for (int y = 0; y < like.height; ++y) {
        const uint8_t* r = &dib[stride * (like.height - 1 - y)];
        im.pixels.insert(im.pixels.end(), r, r + row);
    }
    return im;
}

// Luminance quantisation value 0 of a tables stream (its first DQT), -1 when there is none.
int FirstQuantValue(const Bytes& tables) {
    return tables.size() > 7 && tables[2] == 0xFF && tables[3] == 0xDB ? tables[7] : -1;
}

class JpegWriteTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(LoadCodecLibraries(), 1);
        saved_ = CodecEntryTable;
        settings_ = pimtest::TempPath(".ini");
        pimSetZozedoIniPath(settings_.c_str());
        Reset();
        Settings("5", "50");
    }
    void TearDown() override {
        CodecEntryTable = saved_;
        DeleteFileA(settings_.c_str());
        Reset();
    }
    static void Reset() {
        LastError = ErrorCode = 0;
        Descriptor = {};
        CompressOption = 0;
        offsetSlot = countSlot = 0;
        WaitingCallback = nullptr;
        ProgressEnabled = 0;
        readtest::g_calls.clear();
        readtest::g_abortAt = -1;
#ifndef _WIN32
        PimPosixResetFaults();
#endif
    }
    // The option and QFACTOR as a host's settings file holds them; a null quality: no key.
    void Settings(const char* option, const char* quality) {
        WritePrivateProfileStringA("TIFF", "CompressType", option, settings_.c_str());
        WritePrivateProfileStringA("JPEG", "QFACTOR", quality, settings_.c_str());
    }

    // Header call, then the image call from a store of `where` (the embedded form when
    // `base` is given: the header call's bytes moved `base` bytes into a larger file).
    static JpegSave Save(const Image& im, Where where = Where::Global, uint32_t base = 0, int16_t bitCount = 0) {
        JpegSave s;
        const int16_t type = im.components == 1 ? PIM_IMAGE_GREY8 : PIM_IMAGE_RGB24;
        const ImageHeader h = savetest::Header(type, im.width, im.height, bitCount ? bitCount : int16_t(BitsOf(im)));
        ScratchFile file;
        s.header = pimSaveHeader(file.hfile(), &h, 0, 0);
        s.error = ErrorCode;
        s.file = file.contents();
        if (s.header != 1) return s;
        writetest::SourceStore store(where, DibOf(im));
        if (base == 0) {
            s.image = pimSaveImg(file.hfile(), store.obj());
            s.error = ErrorCode;
            s.file = file.contents();
        } else {
            Bytes moved(base, 0x11);
            moved.insert(moved.end(), s.file.begin(), s.file.end());
            ScratchFile embedded(moved);
            s.image = pimSaveDIBImgExt(embedded.hfile(), store.obj(), 0, base, 0);
            s.error = ErrorCode;
            s.file = embedded.contents();
        }
        EXPECT_TRUE(store.unchanged());
        return s;
    }

    CodecEntryPoints saved_{};
    std::string settings_;
};

// Grey and colour at the ends and the middle of the quality range: the file's directory is
// well formed, its tables and abbreviated strip decode with plain libjpeg to the picture
// within the floor, and the module reads back exactly what libjpeg decodes.
TEST_F(JpegWriteTest, GreyAndColourDecodeWithPlainLibjpeg) {
    struct Case {
        int components;
        const char* quality;
        double floor;  // PSNR in dB against the source (measured 58.4, 39.9, 26.6; 42.1, 38.6, 25.1)
    };
    const Case cases[] = {
        {1, "0", 55}, {1, "50", 38}, {1, "99", 25}, {3, "0", 40}, {3, "50", 36}, {3, "99", 23},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.components) + " components, quality " + k.quality);
        Reset();
        Settings("5", k.quality);
        const Image src = Photo(k.components, 203, 77);
        const JpegSave s = Save(src);
        ASSERT_EQ(s.header, 1);
        ASSERT_EQ(s.image, 1);
        EXPECT_EQ(s.error, 0);
        const JpegParts p = PartsOf(s.file);

        // Each tag once, ascending; the YCbCr entries as the coded data has them.
        std::vector<uint16_t> tags = p.dir.tags(), sorted = tags;
        std::sort(sorted.begin(), sorted.end());
        sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
        EXPECT_EQ(tags, sorted);
        EXPECT_EQ(p.dir.find(259)->value, 7u);
        EXPECT_EQ(p.dir.find(262)->value, k.components == 1 ? 1u : 6u);
        EXPECT_EQ(p.dir.find(530)->first(), k.components == 1 ? 1 : 2);
        EXPECT_EQ(p.dir.find(530)->second(), k.components == 1 ? 1 : 2);
        EXPECT_EQ(p.dir.find(531), nullptr);  // centred, the default
        const savetest::Entry* rbw = p.dir.find(532);
        if (k.components == 3) {
            ASSERT_NE(rbw, nullptr);
            EXPECT_EQ(rbw->value % 2, 0u);
            EXPECT_EQ(savetest::Longs(s.file, rbw->value, 6), (std::vector<uint32_t>{0, 255, 128, 255, 128, 255}));
        } else {
            EXPECT_EQ(rbw, nullptr);
        }
        EXPECT_EQ(p.stripAt % 2, 0u);
        EXPECT_EQ(p.stripAt + uint64_t{p.stripCount}, s.file.size());

        // Tables alone in JPEGTables, none in the strip.
        const std::vector<uint8_t> tableMarkers = MarkersOf(p.tables);
        ASSERT_FALSE(tableMarkers.empty());
        EXPECT_EQ(tableMarkers.front(), 0xD8);
        EXPECT_EQ(tableMarkers.back(), 0xD9);
        EXPECT_EQ(std::count(tableMarkers.begin(), tableMarkers.end(), 0xDB), k.components == 1 ? 1 : 2);
        const std::vector<uint8_t> stripMarkers = MarkersOf(p.strip);
        EXPECT_EQ(std::count(stripMarkers.begin(), stripMarkers.end(), 0xDB), 0);
        EXPECT_EQ(std::count(stripMarkers.begin(), stripMarkers.end(), 0xC4), 0);

        Image decoded;
        ASSERT_TRUE(LibjpegDecode(p.tables, p.strip, &decoded));
        EXPECT_GE(Psnr(decoded, src), k.floor);
        EXPECT_EQ(ImageOfDib(ModuleRead(s.file, src), src).pixels, decoded.pixels);
    }
}

// The same picture gives the same file from every kind of store, and from the embedded
// form at a base: there the slots and the strip lie behind the base, the values stored
// relative to it, and the module reads it back at that base.
TEST_F(JpegWriteTest, EveryStoreAndTheEmbeddedFormGiveTheSameFile) {
    for (int components : {1, 3}) {
        SCOPED_TRACE(components);
        const Image src = Photo(components, 37, 19);
        Reset();
        const JpegSave plain = Save(src);
        ASSERT_EQ(plain.image, 1);
        for (Where where : writetest::kWheres) {
            SCOPED_TRACE(readtest::WhereName(where));
            Reset();
            const JpegSave s = Save(src, where);
            EXPECT_EQ(s.image, 1);
            EXPECT_EQ(s.file, plain.file);
        }
        for (uint32_t base : {1u, 4099u}) {
            SCOPED_TRACE("base " + std::to_string(base));
            Reset();
            const JpegSave s = Save(src, Where::Global, base);
            ASSERT_EQ(s.image, 1);
            EXPECT_EQ(s.error, 0);
            ASSERT_EQ(s.file.size(), base + plain.file.size());
            EXPECT_TRUE(std::all_of(s.file.begin(), s.file.begin() + base, [](uint8_t b) { return b == 0x11; }));
            EXPECT_EQ(Bytes(s.file.begin() + base, s.file.end()), plain.file);
            Reset();
            EXPECT_EQ(ModuleRead(s.file, src, base), ModuleRead(plain.file, src));
        }
    }
}

// QFACTOR: 0 to 99 as it stands (higher gives less data), anything else 50; 0 codes at
// libjpeg quality 100 (all ones), 99 at 1 (baseline tables clamp to 255).
TEST_F(JpegWriteTest, QualityComesFromTheSettingsFile) {
    const Image src = Photo(3, 64, 32);
    auto tablesAt = [&](const char* quality) {
        Reset();
        Settings("5", quality);
        const JpegSave s = Save(src);
        EXPECT_EQ(s.image, 1);
        return PartsOf(s.file);
    };
    const JpegParts fifty = tablesAt("50");
    EXPECT_EQ(FirstQuantValue(fifty.tables), 16);
    for (const char* same : {"100", "150", "-1", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(same ? same : "missing");
        EXPECT_EQ(tablesAt(same).tables, fifty.tables);
    }
    const JpegParts best = tablesAt("0"), worst = tablesAt("99");
    EXPECT_EQ(FirstQuantValue(best.tables), 1);
    EXPECT_EQ(FirstQuantValue(worst.tables), 255);
    EXPECT_GT(best.strip.size(), fifty.strip.size());
    EXPECT_LT(worst.strip.size(), fifty.strip.size());
}

// ---- the rows handed to the library -----------------------------------------------------

struct Spy {
    static inline JpegCompressEntry realBuffer, realOpen, realData;
    static inline std::vector<uint16_t> rows;
    static inline uint32_t openOutBytes = 0;
    static inline bool smallOutput = false;
    static uint16_t PIM_CODEC_CALL Buffer(JpegCompressParams* b) {
        const uint16_t r = realBuffer(b);
        if (smallOutput) b->outBytes = 200;
        return r;
    }
    static uint16_t PIM_CODEC_CALL Open(JpegCompressParams* b) {
        openOutBytes = b->outBytes;
        return realOpen(b);
    }
    static uint16_t PIM_CODEC_CALL Data(JpegCompressParams* b) {
        rows.push_back(b->rows);
        return realData(b);
    }
};

// At most 8 rows and 10,240 bytes per Data call, one row when a row alone is longer; the
// last call takes what is left. A library asking for a 200-byte output gets 1,024.
TEST_F(JpegWriteTest, RowsPerCallAndOutputSize) {
    struct Case {
        int components, width, height;
        std::vector<uint16_t> calls;
    };
    const Case cases[] = {
        {3, 1024, 7, {3, 3, 1}},       // rows of 3 × 1024 bytes
        {1, 1000, 17, {8, 8, 1}},      // 10 would fit 10,240 bytes
        {1, 10241, 2, {1, 1}},         // one row is longer than 10,240
        {1, 16, 25, {8, 8, 8, 1}},
    };
    Spy::realBuffer = CodecEntryTable.jpegCompressBuffer;
    Spy::realOpen = CodecEntryTable.jpegCompressOpen;
    Spy::realData = CodecEntryTable.jpegCompressData;
    CodecEntryTable.jpegCompressBuffer = Spy::Buffer;
    CodecEntryTable.jpegCompressOpen = Spy::Open;
    CodecEntryTable.jpegCompressData = Spy::Data;
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.width) + " x " + std::to_string(k.height));
        for (bool small : {false, true}) {
            Reset();
            Spy::rows.clear();
            Spy::smallOutput = small;
            const Image src = Photo(k.components, k.width, k.height);
            const JpegSave s = Save(src);
            ASSERT_EQ(s.image, 1);
            EXPECT_EQ(Spy::rows, k.calls);
            EXPECT_GE(Spy::openOutBytes, 1024u);
            Image decoded;
            const JpegParts p = PartsOf(s.file);
            ASSERT_TRUE(LibjpegDecode(p.tables, p.strip, &decoded));
            EXPECT_GE(Psnr(decoded, src), 30);
        }
    }
}

// ---- refusals and failures ----------------------------------------------------------------

// What JPEG cannot code is refused by the header call with ErrorCode 7 and the box "Do not
// support this kind of image type.", before a byte is written; 65,500 still goes.
TEST_F(JpegWriteTest, RefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* name;
        int components, width, height;
        int16_t bitCount;
    };
    const Case refused[] = {
        {"colour 65501 wide", 3, 65501, 2, 24},
        {"grey 65501 tall", 1, 3, 65501, 8},
        {"32-bit colour", 3, 5, 5, 32},
        {"4-bit grey", 1, 5, 5, 4},
    };
    for (const Case& k : refused) {
        SCOPED_TRACE(k.name);
        Reset();
        Image im{k.width, k.height, k.components, {}};
        im.pixels.assign(size_t(k.width) * k.height * k.components, 0);
        pimtest::MessageBoxRecorder boxes;
        const JpegSave s = Save(im, Where::Global, 0, k.bitCount);
        EXPECT_EQ(s.header, 0);
        EXPECT_EQ(s.error, PIM_ERR_JPEGLAYOUT);
        EXPECT_TRUE(s.file.empty());
        if (savetest::BoxesVisible()) {
            ASSERT_EQ(boxes.boxes().size(), 1u);
            EXPECT_EQ(boxes.boxes()[0].text, "Do not support this kind of image type.");
        }
    }
    Reset();
    const JpegSave widest = Save(Photo(1, 65500, 1));
    EXPECT_EQ(widest.image, 1);
    EXPECT_EQ(PartsOf(widest.file).dir.find(256)->value, 65500u);
}

struct FakeTables {
    static inline uint16_t result = 0;
    static uint16_t PIM_CODEC_CALL Tables(JpegCompressParams*) { return result; }
};

// A tables step that writes nothing, or fails, fails the header call (ErrorCode 2).
TEST_F(JpegWriteTest, NoTablesNoFile) {
    CodecEntryTable.jpegCompressTables = FakeTables::Tables;
    for (uint16_t result : {uint16_t(kJpegOk), uint16_t(kJpegCodecError)}) {
        Reset();
        FakeTables::result = result;
        const JpegSave s = Save(Photo(3, 8, 8));
        EXPECT_EQ(s.header, 0);
        EXPECT_EQ(s.error, PIM_ERR_WRITE);
    }
}

// An abort at row 8 stops the strip: ErrorCode 8, result 0, the count slot still says
// what reached the file; a file-kind store cut short fails with ErrorCode 1.
TEST_F(JpegWriteTest, AbortAndUnreadableStore) {
    const Image src = Photo(1, 64, 40);
    readtest::g_abortAt = 8;
    WaitingCallback = readtest::Record;
    JpegSave s = Save(src, Where::FileKind);
    EXPECT_EQ(s.image, 0);
    EXPECT_EQ(s.error, PIM_ERR_ABORT);
    JpegParts p = PartsOf(s.file);
    EXPECT_EQ(p.stripAt + uint64_t{p.stripCount}, s.file.size());

    Reset();
    const ImageHeader h = savetest::Header(PIM_IMAGE_GREY8, src.width, src.height, 8);
    ScratchFile file;
    ASSERT_EQ(pimSaveHeader(file.hfile(), &h, 0, 0), 1);
    Bytes dib = DibOf(src);
    dib.resize(dib.size() / 2);  // the top rows are missing
    writetest::SourceStore store(Where::FileKind, dib);
    EXPECT_EQ(pimSaveImg(file.hfile(), store.obj()), 0);
    EXPECT_EQ(ErrorCode, PIM_ERR_SHORTREAD);
}

#if !defined(_WIN32)
// Every write of the image call that fails makes the call fail with ErrorCode 2.
TEST_F(JpegWriteTest, EveryWriteFailureIsReported) {
    const Image src = Photo(3, 640, 480);
    const ImageHeader h = savetest::Header(PIM_IMAGE_RGB24, src.width, src.height, 24);
    writetest::SourceStore store(Where::Pointer, DibOf(src));
    auto run = [&](int failAt) {
        Reset();
        ScratchFile file;
        EXPECT_EQ(pimSaveHeader(file.hfile(), &h, 0, 0), 1);
        PimPosixResetFaults();
        if (failAt > 0) PimPosixFailCall("write", failAt);
        const int32_t r = pimSaveImg(file.hfile(), store.obj());
        const long writes = PimPosixCallCount("write");
        PimPosixResetFaults();
        return std::make_pair(r, writes);
    };
    const auto [ok, writes] = run(0);
    ASSERT_EQ(ok, 1);
    ASSERT_GE(writes, 3);  // offset slot, strip, count slot
    for (int n = 1; n <= writes; ++n) {
        SCOPED_TRACE("write " + std::to_string(n));
        EXPECT_EQ(run(n).first, 0);
        EXPECT_EQ(ErrorCode, PIM_ERR_WRITE);
    }
}
#endif

}  // namespace
