// LZW and Deflate images of many strips read with their strips expanded on worker threads
// (ReadThreads=4), with a failure at each system call the read makes (threads that cannot
// be started, task blocks that cannot be had, strip reads that fail): a success gives
// exactly the pixels of the clean run, a failure a documented code, and no block, view or
// thread outlives the read. See fault_walk.h and threaded_walk.h.
#include "tests/faults/threaded_walk.h"

using namespace faults;

namespace {

constexpr uint32_t kWidth = 40, kHeight = 24;

// kWidth x kHeight RGB in 12 strips of 2 rows, as libtiff writes it.
Bytes LibtiffStrips(uint16_t compression, uint16_t predictor) {
    return LibtiffFile({.width = kWidth,
                        .height = kHeight,
                        .rowsPerStrip = 2,
                        .compression = compression,
                        .predictor = predictor,
                        .sample = [](uint32_t i, uint32_t y) {
                            return uint8_t((i * 7 + y * 13 + (i % 3) * 60 + (i * y) % 11) & 0xFF);
                        }});
}

class LzwThreadedFaults : public ThreadedFaultsTest {};

TEST_F(LzwThreadedFaults, EveryCallOfAThreadedReadIntoEveryStore) {
    const size_t stride = (kWidth * 3 + 3) / 4 * 4, bytes = 40 + stride * kHeight;
    struct Coding {
        const char* what;
        uint16_t compression, predictor;
    };
    for (const Coding c : {Coding{"LZW", COMPRESSION_LZW, PREDICTOR_NONE},
                           Coding{"Deflate P2", COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL}}) {
        const Bytes tiff = LibtiffStrips(c.compression, c.predictor);
        ASSERT_GT(tiff.size(), 500u);
        WalkThreadedReadIntoEveryStore(std::string("threaded ") + c.what, tiff, bytes);
        if (HasFailure()) return;
    }
}

}  // namespace
