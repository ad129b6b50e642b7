// The read calls into every kind of pixel store and every form of the call: the DIB the
// host reads back, slot by slot, bottom-up, with the bytes around it left alone.
#include "tests/readdriver/read_fixture.h"
#include "support/legacy_lzw.h"

using namespace readtest;

namespace {

const Where kWheres[] = {Where::Global, Where::Pointer, Where::Mapping, Where::File, Where::FileKind};

// R, G, B file rows to B, G, R DIB rows.
std::vector<Bytes> SwapRB(std::vector<Bytes> rows) {
    for (Bytes& r : rows)
        for (size_t i = 0; i + 2 < r.size(); i += 3) std::swap(r[i], r[i + 2]);
    return rows;
}

enum class Form { Img, Dib, Ext };

struct FormCase {
    Form form;
    int32_t bitsOffset;
    const char* name;
};

TEST_F(ReadTest, EveryStoreKindAndForm) {
    Image im;
    im.width = 5;
    im.height = 6;
    im.samples = 3;
    im.photometric = 2;
    im.rowsPerStrip = 4;
    const auto rows = DistinctRows(im.height, FileRowBytes(im));
    const Bytes tiff = ChunkyTiff(im, rows);
    const size_t stride = Stride(24, im.width);
    ASSERT_EQ(stride, 16u);

    const FormCase forms[] = {{Form::Img, 0, "pimReadImg"}, {Form::Dib, 40, "pimReadDIBImg"}, {Form::Ext, 40, "pimReadDIBImgExt"}};
    for (const FormCase& f : forms) {
        for (Where w : kWheres) {
            SCOPED_TRACE(std::string(f.name) + " into " + WhereName(w));
            Reset();
            const size_t start = f.form == Form::Img ? 0 : static_cast<size_t>(f.bitsOffset);
            HostStore store(w, start + im.height * stride);
            int32_t result;
            if (f.form == Form::Ext) {
                // The TIFF inside a larger file: junk before and after it.
                const uint32_t base = 300;
                Bytes outer(base, 0x11);
                outer.insert(outer.end(), tiff.begin(), tiff.end());
                outer.insert(outer.end(), 50, 0x22);
                TempTiff file(outer);
                ImageHeader h{};
                ASSERT_EQ(pimReadHeaderExt(file.handle(), &h, 0, base), 1);
                result = pimReadDIBImgExt(file.handle(), store.obj(), f.bitsOffset, base, static_cast<uint32_t>(tiff.size()));
            } else {
                OpenTiff file(tiff);
                ASSERT_EQ(file.headerResult, 1);
                result = f.form == Form::Img ? pimReadImg(file.handle(), store.obj())
                                             : pimReadDIBImg(file.handle(), store.obj(), f.bitsOffset);
            }
            EXPECT_EQ(result, 1);
            EXPECT_EQ(ErrorCode, 0);
            EXPECT_EQ(store.contents(), ExpectedStore(start + im.height * stride, SwapRB(rows), stride, start,
                                                      store.writesWholeSlots()));
            EXPECT_TRUE(store.guardIntact());
        }
    }
}

// Views of a mapping start at multiples of its granularity; a slot that straddles a
// 65,536-byte boundary is reached through one view that holds all of it.
TEST_F(ReadTest, MappedStoreRowsStraddleTheGranularity) {
    Image im;
    im.width = 1000;
    im.height = 70;
    im.rowsPerStrip = 16;
    const auto rows = DistinctRows(im.height, im.width);
    OpenTiff file(ChunkyTiff(im, rows));
    const size_t start = 40;  // slot 65 covers 65,040 ... 66,039
    HostStore store(Where::Mapping, start + 70 * 1000, 65536);
    ASSERT_EQ(pimReadDIBImg(file.handle(), store.obj(), static_cast<int32_t>(start)), 1);
    EXPECT_EQ(store.contents(), ExpectedStore(start + 70 * 1000, rows, 1000, start, false));
}

// A file-kind store gets its rows from the last slot to the first, and the file is left
// at the start of the bits, never before it.
TEST_F(ReadTest, FileKindStoreFilledBottomUpFromEmpty) {
    Image im;
    im.width = 10;
    im.height = 9;
    im.bitsPerSample = 1;
    im.rowsPerStrip = 2;
    const auto rows = DistinctRows(im.height, FileRowBytes(im));
    OpenTiff file(ChunkyTiff(im, rows));
    HostStore store(Where::FileKind, 0, 0, /*emptyFile=*/true);
    ASSERT_EQ(pimReadDIBImg(file.handle(), store.obj(), 20), 1);
    // The store file had nothing: every slot was written, the header area before them not.
    Bytes want = ExpectedStore(20 + 9 * 4, rows, 4, 20, true);
    std::fill(want.begin(), want.begin() + 20, 0);
    EXPECT_EQ(store.contents(), want);
    EXPECT_EQ(FileSeek(HandleFile(store.obj()->handle), 0, 1), 20);
}

// The same image read twice without a new header call gives the same DIB.
TEST_F(ReadTest, TwoReadsInARow) {
    Image im;
    im.width = 7;
    im.height = 12;
    im.rowsPerStrip = 5;
    im.compression = 32773;
    const auto rows = DistinctRows(im.height, im.width);
    OpenTiff file(ChunkyTiff(im, rows));
    for (int pass = 0; pass < 2; ++pass) {
        HostStore store(Where::Global, 12 * 8);
        ASSERT_EQ(pimReadImg(file.handle(), store.obj()), 1) << pass;
        EXPECT_EQ(store.contents(), ExpectedStore(12 * 8, rows, 8, 0, false)) << pass;
    }
}

TEST_F(ReadTest, EmptyImageReadsNothingAndSucceeds) {
    Image im;
    im.width = 4;
    im.height = 0;
    OpenTiff file(ChunkyTiff(im, {}));
    ASSERT_EQ(file.headerResult, 1);
    HostStore store(Where::Pointer, 16);
    EXPECT_EQ(pimReadDIBImg(file.handle(), store.obj(), 0), 1);
    EXPECT_TRUE(store.untouched());
}

// Rows of these widths would need gigabytes of working memory (plane rows, a file
// store's staging row); an image without rows takes none and still succeeds.
TEST_F(ReadTest, AnEmptyImageOfAnyWidthTakesNoRowBuffers) {
    struct Case {
        const char* name;
        uint32_t width;
        uint16_t samples, photometric, planar;
        Where where;
    };
    const Case cases[] = {
        {"separate planes", 600000000, 3, 2, 2, Where::Pointer},
        {"file store", 2000000000, 1, 1, 1, Where::FileKind},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        Image im;
        im.width = c.width;
        im.height = 0;
        im.samples = c.samples;
        im.photometric = c.photometric;
        im.planar = c.planar;
        OpenTiff file(c.planar == 2 ? PlanarTiff(im, {}) : ChunkyTiff(im, {}));
        ASSERT_EQ(file.headerResult, 1);
        HostStore store(c.where, 16);
        EXPECT_EQ(pimReadDIBImg(file.handle(), store.obj(), 0), 1);
        EXPECT_EQ(ErrorCode, 0);
        EXPECT_TRUE(store.untouched());
    }
}

TEST_F(ReadTest, InvalidHandleTouchesNothing) {
    ErrorCode = 77;
    LastError = 77;
    HostStore store(Where::Pointer, 16);
    ImgObject* obj = store.obj();
    EXPECT_EQ(pimReadImg(HFILE_ERROR, obj), 0);
    EXPECT_EQ(pimReadDIBImg(HFILE_ERROR, obj, 0), 0);
    EXPECT_EQ(pimReadDIBImgExt(HFILE_ERROR, obj, 0, 0, 0), 0);
    EXPECT_EQ(pimReadImageWithAlpha(HFILE_ERROR, obj, 0, obj, 0), 0);
    EXPECT_EQ(ErrorCode, 77);
    EXPECT_EQ(LastError, 77);
    EXPECT_TRUE(store.untouched());
}

// A file that ends inside its last strip: the read goes on to the last slot (the file
// store, empty at the start, ends up holding every slot), reports ErrorCode 1 and 0.
TEST_F(ReadTest, FileCutInsideItsLastStrip) {
    Image im;
    im.width = 8;
    im.height = 10;
    im.rowsPerStrip = 4;
    const auto rows = DistinctRows(im.height, im.width);
    Bytes tiff = ChunkyTiff(im, rows);
    tiff.resize(tiff.size() - 12);  // row 8 loses 4 bytes, row 9 all of its 8
    OpenTiff file(tiff);
    HostStore store(Where::FileKind, 0, 0, /*emptyFile=*/true);
    EXPECT_EQ(pimReadDIBImg(file.handle(), store.obj(), 0), 0);
    EXPECT_EQ(ErrorCode, PIM_ERR_SHORTREAD);
    const Bytes got = store.contents();
    ASSERT_EQ(got.size(), 10u * 8);
    for (int r = 0; r < 8; ++r)
        EXPECT_EQ(Bytes(got.begin() + (9 - r) * 8, got.begin() + (10 - r) * 8), rows[r]) << r;
    EXPECT_EQ(Bytes(got.begin() + 8, got.begin() + 12), Bytes(rows[8].begin(), rows[8].begin() + 4));
}

// Where the settings keep the old answer, LZW is not read: pimReadHeaderExt lets it
// through, the image call returns 0 at once and leaves the error state as the header call
// left it.
TEST_F(ReadTest, LzwRefusedWithErrorStateUnchanged) {
    pimtest::LegacyLzwAnswers legacy;
    Image im;
    im.width = 4;
    im.height = 2;
    im.compression = 5;
    const Bytes tiff = ChunkyTiff(im, DistinctRows(2, 4));
    TempTiff file(tiff);
    ImageHeader h{};
    ASSERT_EQ(pimReadHeaderExt(file.handle(), &h, 0, 0), 1);
    ErrorCode = 77;
    LastError = 77;
    HostStore store(Where::Global, 8);
    EXPECT_EQ(pimReadDIBImgExt(file.handle(), store.obj(), 0, 0, static_cast<uint32_t>(tiff.size())), 0);
    EXPECT_EQ(ErrorCode, 77);
    EXPECT_EQ(LastError, 77);
    EXPECT_TRUE(store.untouched());
}

// A store that cannot be locked (a null store; a global handle that is no block).
TEST_F(ReadTest, StoreThatCannotBeLocked) {
    Image im;
    im.width = 4;
    im.height = 2;
    OpenTiff file(ChunkyTiff(im, DistinctRows(2, 4)));
    EXPECT_EQ(pimReadImg(file.handle(), nullptr), 0);
    EXPECT_EQ(ErrorCode, PIM_ERR_MEMORY);
    EXPECT_EQ(LastError, PIM_LASTERROR_MEMORY);

    ErrorCode = LastError = 0;
    ImgObject pointerless{};
    pointerless.size = 8;
    pointerless.kind = PIM_KIND_POINTER;  // a null pointer
    EXPECT_EQ(pimReadImg(file.handle(), &pointerless), 0);
    EXPECT_EQ(ErrorCode, PIM_ERR_MEMORY);
    EXPECT_EQ(LastError, PIM_LASTERROR_MEMORY);
}

}  // namespace
