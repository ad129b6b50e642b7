// A JPEG image of many strips read with its strips on worker threads (ReadThreads=4),
// with a failure at each system call the read makes (threads that cannot be started,
// task blocks that cannot be had, strip reads that fail): a success gives exactly the
// pixels of the clean run, a failure a documented code, and no block, view or thread
// outlives the read. See fault_walk.h.
#include "tests/faults/fault_walk.h"

#include <tiffio.h>

#include <cstdio>

#include "tests/readdriver/read_fixture.h"

using namespace faults;
using readtest::HostStore;
using readtest::Where;

namespace {

// 120 x 96 YCbCr in 6 strips of 16 rows, as libtiff writes it (JPEGTables, 2x2).
Bytes LibtiffJpeg() {
    const std::string path = pimtest::TempPath(".tif");
    TIFF* t = TIFFOpen(path.c_str(), "w");
    const uint32_t width = 120, height = 96;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
    std::vector<uint8_t> row(width * 3);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t i = 0; i < row.size(); ++i) row[i] = uint8_t((i * 7 + y * 13 + (i % 3) * 60) & 0xFF);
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

class JpegThreadedFaults : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(LoadCodecLibraries(), 1);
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

TEST_F(JpegThreadedFaults, EveryCallOfAThreadedReadIntoEveryStore) {
    const Bytes tiff = LibtiffJpeg();
    ASSERT_GT(tiff.size(), 1000u);
    PimPosixLiveObjects live{};
    PimPosixCountLive(&live);
    const long threads = live.threads;
    for (Where where : {Where::Global, Where::Pointer, Where::Mapping, Where::File, Where::FileKind}) {
        const std::string what = std::string("threaded JPEG, ") + readtest::WhereName(where);
        const Fixture make = [&tiff, where]() -> Operation {
            auto file = std::make_shared<pimtest::ScratchFile>(tiff);
            const size_t bytes = 40 + size_t(360) * 96;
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
            HostStore store(where, 40 + size_t(360) * 96);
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

}  // namespace
