// CCITT strips located through the image's strip table: every strip in one seek and one
// read into a block kept for the image, with the answers the per-strip lookup gave for
// damaged and hostile strip arrays (empty strips, strips and counts past the end of the
// file or of an embedded TIFF, no byte counts, SHORT arrays, both byte orders) and for a
// read of a strip that fails. Read on the caller's thread alone (ReadThreads=0).
#include "ccitt/read_support.h"

#include "support/read_threads.h"
#include "tiffread/ccittread.h"

namespace ccittread {
namespace {

class CcittStripTable : public CcittReadFixture {};

TEST_F(CcittStripTable, DamagedArraysReadAsTheirStripsAllow) {
    pimtest::ReadThreads sequential(0);
    const Bilevel img = StripCaseImage();
    const size_t storeBytes = readtest::Stride(1, img.width) * img.height;
    for (const StripCase& c : StripCases(img))
        for (Where where : {Where::Global, Where::FileKind}) {
            SCOPED_TRACE(testing::Message() << c.what << ", " << readtest::WhereName(where));
            ReadOptions o;
            o.where = where;
            o.base = c.base;
            const Outcome got = ReadImage(c.tiff, storeBytes, o);
            EXPECT_EQ(got.result, c.result);
            EXPECT_EQ(got.errorCode, c.errorCode);
            EXPECT_EQ(got.lastError, 0);
            EXPECT_TRUE(StoreMatches(img, c, got.store));
        }
}

// A strip larger than the 65,535 bytes the codec takes at a time, after small ones: the
// block grows to it, and the codec gets it in pieces.
TEST_F(CcittStripTable, AStripOfSeveralCodecPiecesAfterSmallOnes) {
    pimtest::ReadThreads sequential(0);
    const Bilevel img = MakeImage(1728, 600, 5, 200);  // rows 200 on: noise
    Layout l;
    l.rowsPerStrip = 200;
    const Bytes tiff = G4File(img, l);
    ASSERT_LT(StripEntry(tiff, l, 279, 0), 20000u);
    ASSERT_GT(StripEntry(tiff, l, 279, 1), kCcittWindowBytes);
    const Outcome got = ReadImage(tiff, readtest::Stride(1, img.width) * img.height);
    EXPECT_EQ(got.result, 1);
    EXPECT_EQ(got.errorCode, 0);
    EXPECT_EQ(got.store, ExpectedStore(img, 200, {0, 1, 2}));
}

#ifndef _WIN32
// The platform calls one image call of `tiff` makes into a global store.
struct Calls {
    long reads, seeks;
};
Calls ImageCalls(const Bytes& tiff, size_t storeBytes) {
    pimtest::TempTiff t(tiff);
    ImageHeader header{};
    EXPECT_EQ(pimReadHeader(t.handle(), &header, 0), 1);
    HostStore store(Where::Global, storeBytes);
    PimPosixResetFaults();
    EXPECT_EQ(pimReadDIBImg(t.handle(), store.obj(), 0), 1);
    const Calls calls{PimPosixCallCount("read"), PimPosixCallCount("lseek")};
    PimPosixResetFaults();
    return calls;
}

// The file is asked for each strip once: the image of 10 strips takes one seek and one
// read a strip more than the same image in 5.
TEST_F(CcittStripTable, OneSeekAndOneReadAStrip) {
    pimtest::ReadThreads sequential(0);
    const Bilevel img = StripCaseImage();
    const size_t storeBytes = readtest::Stride(1, img.width) * img.height;
    Layout halves;
    halves.rowsPerStrip = 5;
    const Calls five = ImageCalls(G4File(img), storeBytes);
    const Calls ten = ImageCalls(G4File(img, halves), storeBytes);
    EXPECT_EQ(ten.reads - five.reads, 5);
    EXPECT_EQ(ten.seeks - five.seeks, 5);
}

// A strip whose read fails reaches the codec as zeros, which hold no rows: the strips
// after it move up, and the read reports the short read. The image call's reads end
// with one read a strip.
TEST_F(CcittStripTable, AFailedStripReadGivesTheCodecZeros) {
    pimtest::ReadThreads sequential(0);
    const Bilevel img = StripCaseImage();
    const Bytes tiff = G4File(img);
    const size_t storeBytes = readtest::Stride(1, img.width) * img.height;
    const long reads = ImageCalls(tiff, storeBytes).reads;
    struct FailCase {
        uint32_t strip;
        std::vector<uint32_t> placed;
    };
    for (const FailCase& f : {FailCase{4, {0, 1, 2, 3}}, FailCase{2, {0, 1, 3, 4}}}) {
        SCOPED_TRACE(testing::Message() << "strip " << f.strip << "'s read fails");
        pimtest::TempTiff t(tiff);
        ImageHeader header{};
        ASSERT_EQ(pimReadHeader(t.handle(), &header, 0), 1);
        HostStore store(Where::Global, storeBytes);
        ErrorCode = 0;
        PimPosixResetFaults();
        PimPosixFailCall("read", int(reads - (4 - f.strip)));
        EXPECT_EQ(pimReadDIBImg(t.handle(), store.obj(), 0), 0);
        PimPosixResetFaults();
        EXPECT_EQ(ErrorCode, PIM_ERR_SHORTREAD);
        EXPECT_EQ(store.contents(), ExpectedStore(img, 10, f.placed));
    }
}
#endif

}  // namespace
}  // namespace ccittread
