// The header record a host receives for a parsed directory.
#include "frame_fixture.h"

namespace {

using DescriptorTest = FrameTest;

struct HeaderCase {
    int16_t bitsPerSample, samplesPerPixel, photometric;
    int32_t width;
    int16_t bitCount, imageType;
    int32_t rowBytes, alpha;
};

constexpr HeaderCase kHeaderCases[] = {
    {8, 4, 2, 10, 24, PIM_IMAGE_RGB24, 32, 1},     // RGBA: reported as 24-bit, alpha flagged
    {8, 4, 1, 10, 24, PIM_IMAGE_RGB24, 32, 1},     // grey rules do not touch 24
    {8, 3, 2, 10, 24, PIM_IMAGE_RGB24, 32, 0},
    {4, 1, 3, 10, 4, PIM_IMAGE_PALETTE4, 8, 0},
    {4, 1, 1, 10, 4, PIM_IMAGE_GREY4, 8, 0},
    {4, 1, 0, 10, 4, PIM_IMAGE_GREY4, 8, 0},       // WhiteIsZero is grey too
    {8, 1, 3, 10, 8, PIM_IMAGE_PALETTE8, 12, 0},
    {8, 1, 1, 10, 8, PIM_IMAGE_GREY8, 12, 0},
    {16, 3, 2, 10, 48, PIM_IMAGE_RGB48, 60, 0},
    {16, 1, 1, 10, 16, PIM_IMAGE_BITS16, 20, 0},
    {1, 1, 0, 10, 1, PIM_IMAGE_BILEVEL, 4, 0},
    {2, 1, 1, 10, 2, 2, 4, 0},                     // other counts report themselves
    {4, 3, 2, 10, 12, 12, 16, 0},
    {16, 4, 2, 10, 64, 64, 80, 0},                 // only 32 bits hides a sample
    // The true row size, beyond what 16 bits hold: a host sizes its store from it.
    {8, 3, 2, 11000, 24, PIM_IMAGE_RGB24, 33000, 0},
    {1, 1, 0, 300000, 1, PIM_IMAGE_BILEVEL, 37500, 0},
};

TEST_F(DescriptorTest, FillImageHeaderFromSampleLayout) {
    for (const HeaderCase& c : kHeaderCases) {
        ImageDescriptor d{};
        d.width = c.width;
        d.height = 7;
        d.bitsPerSample = c.bitsPerSample;
        d.samplesPerPixel = c.samplesPerPixel;
        d.photometric = c.photometric;
        ImageHeader h{};
        int32_t alpha = -5;
        FillImageHeader(&h, d, &alpha);
        SCOPED_TRACE(testing::Message() << c.bitsPerSample << "x" << c.samplesPerPixel << " photometric "
                                        << c.photometric << " width " << c.width);
        EXPECT_EQ(h.width, c.width);
        EXPECT_EQ(h.height, 7);
        EXPECT_EQ(h.bitCount, c.bitCount);
        EXPECT_EQ(h.imageType, c.imageType);
        EXPECT_EQ(h.rowBytes, c.rowBytes);
        EXPECT_EQ(alpha, c.alpha);
    }
}

TEST_F(DescriptorTest, FillImageHeaderConstantsAndWhatItLeavesAlone) {
    ImageDescriptor d{};
    d.width = 3;
    d.height = 2;
    d.bitsPerSample = 8;
    d.samplesPerPixel = 4;
    d.xResolution = 300;  // 300/1 as parsed
    d.yResolution = 295;  // 1181/4 as parsed
    ImageHeader h;
    std::memset(&h, 0x5C, sizeof h);
    h.spare = 0xDEADBEEF;
    FillImageHeader(&h, d, nullptr);  // the alpha flag is optional
    EXPECT_EQ(h.xResolution, 300);
    EXPECT_EQ(h.yResolution, 295);
    EXPECT_EQ(h.palette, nullptr);
    EXPECT_EQ(h.reserved1, -1);
    EXPECT_EQ(h.reserved2, -1);
    EXPECT_EQ(h.formatId, 6);
    EXPECT_EQ(h.reserved3, 1);
    EXPECT_EQ(h.spare, 0xDEADBEEFu);
    EXPECT_EQ(h.bitCount, 24);
}

TEST_F(DescriptorTest, ImageTypeForBitCount) {
    const std::pair<int16_t, int16_t> cases[] = {{1, 0}, {4, 2}, {8, 3}, {16, 10}, {24, 1},
                                                 {48, 9}, {2, 2}, {12, 12}, {32, 32}, {0, 0}};
    for (auto [bits, type] : cases) EXPECT_EQ(ImageTypeForBitCount(bits), type) << bits;
}

}  // namespace
