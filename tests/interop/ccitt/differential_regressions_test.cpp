// Inputs the differential CCITT fuzz target once found differing from libtiff's decoder,
// replayed through the target itself: it aborts when the two decoders disagree on a
// strip that libtiff reads without complaint.
//   t4-2d-fill-bits-before-first-eol, t4-junk-before-eol-b: T.4 bits where a row would
//     start that are no EOL; libtiff skips them to the next EOL.
//   t4-1d-zero-pair-then-bits-before-eol: a 1-D row starting white 0, black 0 (libtiff
//     leaves no elements for the pair), then stray codes after a finished 2-D row.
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
                           "t4-1d-zero-pair-then-bits-before-eol"}) {
    std::ifstream in(folder + name, std::ios::binary);
    ASSERT_TRUE(in) << name;
    const std::vector<uint8_t> input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(name);
    EXPECT_EQ(LLVMFuzzerTestOneInput(input.data(), input.size()), 0);
  }
}

}  // namespace
