// A JPEG image of many strips read with its strips on worker threads (ReadThreads=4),
// with a failure at each system call the read makes (threads that cannot be started,
// task blocks that cannot be had, strip reads that fail): a success gives exactly the
// pixels of the clean run, a failure a documented code, and no block, view or thread
// outlives the read. See fault_walk.h and threaded_walk.h.
#include "tests/faults/threaded_walk.h"

using namespace faults;

namespace {

// 120 x 96 YCbCr in 6 strips of 16 rows, as libtiff writes it (JPEGTables, 2x2).
Bytes LibtiffJpeg() {
    return LibtiffFile({.width = 120,
                        .height = 96,
                        .rowsPerStrip = 16,
                        .photometric = PHOTOMETRIC_YCBCR,
                        .compression = COMPRESSION_JPEG,
                        .jpegColorMode = JPEGCOLORMODE_RGB,
                        .sample = [](uint32_t i, uint32_t y) { return uint8_t((i * 7 + y * 13 + (i % 3) * 60) & 0xFF); }});
}

class JpegThreadedFaults : public ThreadedFaultsTest {
protected:
    void SetUp() override {
        ASSERT_EQ(LoadCodecLibraries(), 1);
        ThreadedFaultsTest::SetUp();
    }
};

TEST_F(JpegThreadedFaults, EveryCallOfAThreadedReadIntoEveryStore) {
    const Bytes tiff = LibtiffJpeg();
    ASSERT_GT(tiff.size(), 1000u);
    WalkThreadedReadIntoEveryStore("threaded JPEG", tiff, 40 + size_t(360) * 96);
}

}  // namespace
