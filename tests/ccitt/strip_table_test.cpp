// CCITT strips located through the image's strip table: strips read in one seek and one
// read into a block kept for the image (those that follow each other in the file
// together), with the answers the per-strip lookup gave for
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
    ForEachStripCaseRead(img, [&](const StripCase& c, const ReadOptions& o) {
        const ReadSeen got = ReadImage(c.tiff, storeBytes, o);
        EXPECT_EQ(got.result, c.result);
        EXPECT_EQ(got.errorCode, c.errorCode);
        EXPECT_EQ(got.lastError, 0);
        EXPECT_TRUE(StoreMatches(img, c, got.store));
    });
}

// A strip larger than the 65,535 bytes the codec takes at a time, after small ones: the
// block grows to it, and the codec gets it in pieces.
TEST_F(CcittStripTable, AStripOfSeveralCodecPiecesAfterSmallOnes) {
    pimtest::ReadThreads sequential(0);
    const Bilevel img = MakeImage(1728, 600, 5, 200);  // rows 200 on: noise
    Layout l;
    l.rowsPerStrip = 200;
    const Bytes tiff = CcittFile(img, l);
    ASSERT_LT(StripEntry(tiff, l, 279, 0), 20000u);
    ASSERT_GT(StripEntry(tiff, l, 279, 1), kCcittWindowBytes);
    const ReadSeen got = ReadImage(tiff, readtest::Stride(1, img.width) * img.height);
    EXPECT_EQ(got.result, 1);
    EXPECT_EQ(got.errorCode, 0);
    EXPECT_EQ(got.store, ExpectedStore(img, 200, {0, 1, 2}));
}

#ifndef _WIN32
// One image call of `tiff` into a global store, its `failRead`-th read call failing (and
// with `persist` every one after it; 0: none): what the host sees, and the read and seek
// calls it made.
struct ImageCall {
    int32_t result = 0, errorCode = 0;
    Bytes store;
    long reads = 0, seeks = 0;
};
ImageCall CallImage(const Bytes& tiff, size_t storeBytes, int failRead = 0, BOOL persist = FALSE) {
    pimtest::TempTiff t(tiff);
    ImageHeader header{};
    EXPECT_EQ(pimReadHeader(t.handle(), &header, 0), 1);
    HostStore store(Where::Global, storeBytes);
    ErrorCode = 0;
    PimPosixResetFaults();
    if (failRead) PimPosixFailCalls("read", failRead, persist);
    ImageCall c;
    c.result = pimReadDIBImg(t.handle(), store.obj(), 0);
    c.reads = PimPosixCallCount("read");
    c.seeks = PimPosixCallCount("lseek");
    PimPosixResetFaults();
    c.errorCode = ErrorCode;
    c.store = store.contents();
    return c;
}

// The read and seek calls of a clean image call.
ImageCall ImageCalls(const Bytes& tiff, size_t storeBytes) {
    const ImageCall c = CallImage(tiff, storeBytes);
    EXPECT_EQ(c.result, 1);
    return c;
}

// Strips that follow each other in the file are read together, in one seek and one
// read, however many there are; strips apart are each one seek and one read.
TEST_F(CcittStripTable, StripsThatFollowEachOtherAreReadInOne) {
    pimtest::ReadThreads sequential(0);
    const Bilevel img = StripCaseImage();
    const size_t storeBytes = readtest::Stride(1, img.width) * img.height;
    for (Layout::Spacing spacing : {Layout::kFollowing, Layout::kApart}) {
        SCOPED_TRACE(spacing == Layout::kFollowing ? "following" : "apart");
        Layout fives, tens;
        fives.rowsPerStrip = 5;
        fives.spacing = tens.spacing = spacing;
        const ImageCall five = ImageCalls(CcittFile(img, tens), storeBytes);
        const ImageCall ten = ImageCalls(CcittFile(img, fives), storeBytes);
        EXPECT_EQ(ten.reads - five.reads, spacing == Layout::kFollowing ? 0 : 5);
        EXPECT_EQ(ten.seeks - five.seeks, spacing == Layout::kFollowing ? 0 : 5);
    }
}

// A strip whose read fails reaches the codec as zeros, which hold no rows: the strips
// after it move up, and the read reports the short read. With the strips apart, the
// image call's reads end with one read a strip.
TEST_F(CcittStripTable, AFailedStripReadGivesTheCodecZeros) {
    pimtest::ReadThreads sequential(0);
    const Bilevel img = StripCaseImage();
    Layout apart;
    apart.spacing = Layout::kApart;
    const Bytes tiff = CcittFile(img, apart);
    const size_t storeBytes = readtest::Stride(1, img.width) * img.height;
    const long reads = ImageCalls(tiff, storeBytes).reads;
    struct FailCase {
        uint32_t strip;
        std::vector<uint32_t> placed;
    };
    for (const FailCase& f : {FailCase{4, {0, 1, 2, 3}}, FailCase{2, {0, 1, 3, 4}}}) {
        SCOPED_TRACE(testing::Message() << "strip " << f.strip << "'s read fails");
        const ImageCall got = CallImage(tiff, storeBytes, int(reads - (4 - f.strip)));
        EXPECT_EQ(got.result, 0);
        EXPECT_EQ(got.errorCode, PIM_ERR_SHORTREAD);
        EXPECT_EQ(got.store, ExpectedStore(img, 10, f.placed));
    }
}

// Strips read together whose one read fails are read again each on its own: a read
// that fails once costs nothing; one that fails from there on leaves every strip zeros.
TEST_F(CcittStripTable, AFailedReadOfStripsTogetherIsReadAgainStripByStrip) {
    pimtest::ReadThreads sequential(0);
    const Bilevel img = StripCaseImage();
    Layout following;
    following.spacing = Layout::kFollowing;
    const Bytes tiff = CcittFile(img, following);
    const size_t storeBytes = readtest::Stride(1, img.width) * img.height;
    const long reads = ImageCalls(tiff, storeBytes).reads;  // the last is the strips' read
    for (BOOL persist : {FALSE, TRUE}) {
        const ImageCall got = CallImage(tiff, storeBytes, int(reads), persist);
        EXPECT_EQ(got.result, persist ? 0 : 1);
        EXPECT_EQ(got.errorCode, persist ? PIM_ERR_SHORTREAD : 0);
        EXPECT_EQ(got.store, ExpectedStore(img, 10, persist ? std::vector<uint32_t>{} : std::vector<uint32_t>{0, 1, 2, 3, 4}));
    }
}
#endif

}  // namespace
}  // namespace ccittread
