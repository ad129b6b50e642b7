// Faults the fuzz targets found, each as the smallest case that shows it. The inputs that
// found them are kept under inputs/<target>/ and replayed through the targets by CI.
#include "support/message_boxes.h"
#include "tests/savehdr/savehdr_support.h"

using namespace savetest;

namespace {

// Option 6 converts 24-bit rows only: a 32- or 48-bit header once went out as RGB rows
// under a YCbCr label (4 samples: a file libtiff refuses to open). Refused now, nothing
// written, as other images the option cannot take.
TEST_F(SaveHeaderTest, YCbCrOptionTakesOnly24BitRows) {
    Option(kOptionYCbCr);
    for (int16_t bits : {32, 48}) {
        pimtest::MessageBoxRecorder boxes;  // the refusal's box, answered at once
        const Saved s = Save(Header(PIM_IMAGE_RGB24, 5, 3, bits));
        EXPECT_EQ(s.result, 0) << bits;
        EXPECT_EQ(s.errorCode, PIM_ERR_FORMAT) << bits;
        EXPECT_TRUE(s.file.empty()) << bits;
        ASSERT_EQ(boxes.boxes().size(), 1u) << bits;
        EXPECT_EQ(boxes.boxes()[0].text, "File type error!") << bits;
    }
    const Saved ok = Save(Header(PIM_IMAGE_RGB24, 5, 3, 24));
    EXPECT_EQ(ok.result, 1);
    EXPECT_EQ(ok.dir().find(262)->first(), 6);
}

}  // namespace
