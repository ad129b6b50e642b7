// LZW and Deflate images of many strips read with their strips expanded on worker threads
// (ReadThreads=4), with a failure at each system call the read makes (threads that cannot
// be started, task blocks that cannot be had, strip reads that fail): a success gives
// exactly the pixels of the clean run, a failure a documented code, and no block, view or
// thread outlives the read. See fault_walk.h.
#include "tests/faults/fault_walk.h"

#include <tiffio.h>

#include <cstdio>

#include "tests/readdriver/read_fixture.h"

using namespace faults;
using readtest::HostStore;
using readtest::Where;

namespace {

constexpr uint32_t kWidth = 40, kHeight = 24;

// kWidth x kHeight RGB in 12 strips of 2 rows, as libtiff writes it.
Bytes LibtiffFile(uint16_t compression, uint16_t predictor) {
    const std::string path = pimtest::TempPath(".tif");
    TIFF* t = TIFFOpen(path.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(t, TIFFTAG_PREDICTOR, predictor);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 2);
    std::vector<uint8_t> row(kWidth * 3);
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t i = 0; i < row.size(); ++i) row[i] = uint8_t((i * 7 + y * 13 + (i % 3) * 60 + (i * y) % 11) & 0xFF);
        TIFFWriteScanline(t, row.data(), y, 0);
    }
    TIFFClose(t);
    Bytes bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(uint8_t(c));
        std::fclose(f);
    }
    std::remove(path.c_str());
    return bytes;
}

class LzwThreadedFaults : public ::testing::Test {
protected:
    void SetUp() override {
        settings_ = pimtest::TempPath(".ini");
        WritePrivateProfileStringA("TIFF", "ReadThreads", "4", settings_.c_str());
        pimSetZozedoIniPath(settings_.c_str());
        ResetModule();
        PimPosixResetFaults();
    }
    void TearDown() override {
        PimPosixResetFaults();
        pimSetZozedoIniPath("");
        DeleteFileA(settings_.c_str());
    }
    std::string settings_;
};

TEST_F(LzwThreadedFaults, EveryCallOfAThreadedReadIntoEveryStore) {
    PimPosixLiveObjects live{};
    PimPosixCountLive(&live);
    const long threads = live.threads;
    const size_t stride = (kWidth * 3 + 3) / 4 * 4, bytes = 40 + stride * kHeight;
    struct Coding {
        const char* what;
        uint16_t compression, predictor;
    };
    for (const Coding c : {Coding{"LZW", COMPRESSION_LZW, PREDICTOR_NONE},
                           Coding{"Deflate P2", COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL}}) {
        const Bytes tiff = LibtiffFile(c.compression, c.predictor);
        ASSERT_GT(tiff.size(), 500u);
        for (Where where : {Where::Global, Where::Pointer, Where::Mapping, Where::File, Where::FileKind}) {
            const std::string what = std::string("threaded ") + c.what + ", " + readtest::WhereName(where);
            const Fixture make = [&tiff, where, bytes]() -> Operation {
                auto file = std::make_shared<pimtest::ScratchFile>(tiff);
                auto store = std::make_shared<HostStore>(where, bytes);
                return [file, store, bytes]() {
                    ImageHeader h{};
                    int32_t r = pimReadHeader(file->hfile(), &h, 0);
                    if (r) r = pimReadDIBImg(file->hfile(), store->obj(), 40);
                    Disarm(r);
                    Outcome o = Finish(r, store->contents());
                    o.outside = !store->guardIntact() || o.seen.size() != bytes;
                    return o;
                };
            };
            if (where == Where::Global) {  // the clean read does share its strips out
                pimtest::ScratchFile file(tiff);
                HostStore store(where, bytes);
                ImageHeader h{};
                PimPosixResetFaults();
                EXPECT_EQ(pimReadHeader(file.hfile(), &h, 0) == 1 && pimReadDIBImg(file.hfile(), store.obj(), 40), 1);
                EXPECT_GT(PimPosixCallCount("thread"), 0);
            }
            const WalkStats stats = WalkFaults(what, make, [](int32_t r) { return r == 1; },
                                               [threads](const Outcome&, long n, bool) {
                                                   PimPosixLiveObjects now{};
                                                   PimPosixCountLive(&now);
                                                   EXPECT_EQ(now.threads, threads) << "call " << n << ": threads left";
                                               });
            EXPECT_GT(stats.calls, 8) << what;
            if (HasFailure()) return;
        }
    }
}

}  // namespace
