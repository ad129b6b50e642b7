// The failure walk over an image read whose strips go to worker threads (ReadThreads=4):
// a file libtiff writes, read through pimReadHeader and pimReadDIBImg into every kind of
// store, with each system call failed in turn (threads that cannot be started, task
// blocks that cannot be had, strip reads that fail). Over fault_walk.h's checks, no
// thread may outlive a run. Shared by the JPEG and the LZW/Deflate suites.
#pragma once

#include <tiffio.h>

#include <cstdio>
#include <memory>
#include <string>

#include "tests/faults/fault_walk.h"
#include "tests/readdriver/read_fixture.h"

namespace faults {

// A chunky 8-bit RGB (or YCbCr) image as libtiff writes it: compression 0 leaves the
// field alone, so do predictor 0 and jpegColorMode 0 (JPEG with YCbCr wants
// JPEGCOLORMODE_RGB so that libtiff converts the rows it is given).
struct LibtiffImage {
    uint32_t width = 0, height = 0, rowsPerStrip = 0;
    uint16_t photometric = PHOTOMETRIC_RGB;
    uint16_t compression = COMPRESSION_NONE;
    uint16_t predictor = 0;
    int jpegColorMode = 0;
    uint8_t (*sample)(uint32_t i, uint32_t y) = nullptr;  // byte i of row y
};

inline Bytes LibtiffFile(const LibtiffImage& im) {
    const std::string path = pimtest::TempPath(".tif");
    TIFF* t = TIFFOpen(path.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, im.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, im.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, im.photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, im.compression);
    if (im.jpegColorMode) TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, im.jpegColorMode);
    if (im.predictor) TIFFSetField(t, TIFFTAG_PREDICTOR, im.predictor);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, im.rowsPerStrip);
    std::vector<uint8_t> row(im.width * 3);
    for (uint32_t y = 0; y < im.height; ++y) {
        for (uint32_t i = 0; i < row.size(); ++i) row[i] = im.sample(i, y);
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

// ReadThreads=4 in a settings file of the case's own, the module and the layer's
// failures as at load.
class ThreadedFaultsTest : public ::testing::Test {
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

// Walks the failures over the header and image calls of `tiff` into a store of
// `storeBytes` bytes (the bits 40 bytes in) of every kind; `what` names the file in the
// messages. The clean read into a global store must start threads, or the walk would
// not be of a threaded read. Stops at the first store kind that fails.
inline void WalkThreadedReadIntoEveryStore(const std::string& what, const Bytes& tiff, size_t storeBytes) {
    using readtest::HostStore;
    using readtest::Where;
    PimPosixLiveObjects live{};
    PimPosixCountLive(&live);
    const long threads = live.threads;
    for (Where where : {Where::Global, Where::Pointer, Where::Mapping, Where::File, Where::FileKind}) {
        const std::string at = what + ", " + readtest::WhereName(where);
        const Fixture make = [&tiff, where, storeBytes]() -> Operation {
            auto file = std::make_shared<pimtest::ScratchFile>(tiff);
            auto store = std::make_shared<HostStore>(where, storeBytes);
            return [file, store, storeBytes]() {
                ImageHeader h{};
                int32_t r = pimReadHeader(file->hfile(), &h, 0);
                if (r) r = pimReadDIBImg(file->hfile(), store->obj(), 40);
                Disarm(r);
                Outcome o = Finish(r, store->contents());
                o.outside = !store->guardIntact() || o.seen.size() != storeBytes;
                return o;
            };
        };
        if (where == Where::Global) {  // the clean read does share its strips out
            pimtest::ScratchFile file(tiff);
            HostStore store(where, storeBytes);
            ImageHeader h{};
            PimPosixResetFaults();
            EXPECT_EQ(pimReadHeader(file.hfile(), &h, 0) == 1 && pimReadDIBImg(file.hfile(), store.obj(), 40), 1);
            EXPECT_GT(PimPosixCallCount("thread"), 0);
        }
        const WalkStats stats = WalkFaults(at, make, [](int32_t r) { return r == 1; },
                                           [threads](const Outcome&, long n, bool) {
                                               PimPosixLiveObjects now{};
                                               PimPosixCountLive(&now);
                                               EXPECT_EQ(now.threads, threads) << "call " << n << ": threads left";
                                           });
        EXPECT_GT(stats.calls, 8) << at;
        if (::testing::Test::HasFailure()) return;
    }
}

}  // namespace faults
