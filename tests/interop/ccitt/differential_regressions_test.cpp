// Inputs the differential CCITT fuzz target once found differing from libtiff's decoder,
// replayed through the target itself: it aborts when the two decoders disagree on a
// strip that libtiff reads without complaint.
//   t4-2d-fill-bits-before-first-eol, t4-junk-before-eol-b: T.4 bits where a row would
//     start that are no EOL; libtiff skips them to the next EOL.
//   t4-1d-zero-pair-then-bits-before-eol: a 1-D row starting white 0, black 0 (libtiff
//     leaves no elements for the pair), then stray codes after a finished 2-D row.
//   mh-last-code-cut-by-data-end-25, -42, t4-2d-fill-row-cut-by-data-end: the strip's
//     data ends inside the last code word of its only row; libtiff reads the missing
//     bits as zeros, which finish that code (black 1, black 13, white 29) and the row.
//   mh-libtiff-pads-row-before-last-a, -b: MH; the data ends in the last row, and libtiff
//     pads its lookup in the row before it with zeros, which moves the last row's byte
//     boundary (its last row reads wrong); held against libtiff with zeros behind the data.
//   t4-1d-eol-after-make-up-code: a row's last run has its make-up code (black 64) and
//     then an EOL instead of the terminating code; libtiff counts the make-up pixels.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/ccitt_differential.cpp"

namespace {

TEST(CcittDifferentialRegressions, LibtiffAndWeAgree) {
  LLVMFuzzerInitialize(nullptr, nullptr);
  const char *source = std::getenv("PIM_SOURCE_DIR");
  const std::string folder = std::string(source ? source : ".") + "/tests/interop/ccitt/regressions/";
  for (const char *name : {"t4-2d-fill-bits-before-first-eol", "t4-junk-before-eol-b",
                           "t4-1d-zero-pair-then-bits-before-eol", "mh-last-code-cut-by-data-end-25",
                           "mh-last-code-cut-by-data-end-42", "t4-2d-fill-row-cut-by-data-end",
                           "mh-libtiff-pads-row-before-last-a", "mh-libtiff-pads-row-before-last-b",
                           "t4-1d-eol-after-make-up-code"}) {
    std::ifstream in(folder + name, std::ios::binary);
    ASSERT_TRUE(in) << name;
    const std::vector<uint8_t> input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(name);
    EXPECT_EQ(LLVMFuzzerTestOneInput(input.data(), input.size()), 0);
  }
}

}  // namespace
