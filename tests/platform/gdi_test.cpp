// Palettes: the entries round trip, counts are clipped, non-palettes are refused.
#include "platform_test.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <vector>

namespace {

// Entry i gets red i, green 255 - i and blue i * 3 cut to a byte, so entry 100 is (100, 155, 44).
// The caller owns the palette and must pass it to DeleteObject.
HPALETTE MakePalette(int count) {
  std::vector<BYTE> storage(sizeof(LOGPALETTE) + count * sizeof(PALETTEENTRY));
  LOGPALETTE* lp = reinterpret_cast<LOGPALETTE*>(storage.data());
  lp->palVersion = 0x300;
  lp->palNumEntries = WORD(count);
  for (int i = 0; i < count; ++i)
    lp->palPalEntry[i] = PALETTEENTRY{BYTE(i), BYTE(255 - i), BYTE(i * 3), 0};
  return CreatePalette(lp);
}

}  // namespace

TEST(PlatformGdi, PaletteEntriesRoundTrip) {
  HPALETTE pal = MakePalette(256);
  ASSERT_NE(pal, nullptr);
  EXPECT_EQ(GetPaletteEntries(pal, 0, 0, nullptr), 256u) << "no buffer: the entry count";
  PALETTEENTRY e[256];
  ASSERT_EQ(GetPaletteEntries(pal, 0, 256, e), 256u);
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(e[i].peRed, BYTE(i));
    ASSERT_EQ(e[i].peGreen, BYTE(255 - i));
    ASSERT_EQ(e[i].peBlue, BYTE(i * 3));
  }
  PALETTEENTRY tail[16];
  // Entries 250 to 255 are all that remain, so 6 are copied and tail[5] is entry 255.
  EXPECT_EQ(GetPaletteEntries(pal, 250, 16, tail), 6u) << "clipped to the palette";
  EXPECT_EQ(tail[5].peRed, 255);
  EXPECT_EQ(GetPaletteEntries(pal, 256, 1, tail), 0u);

  WORD count = 0;
  // For a palette, GetObjectA stores just the entry count as a WORD, and returns the bytes stored.
  EXPECT_EQ(GetObjectA(pal, sizeof count, &count), int(sizeof(WORD)));
  EXPECT_EQ(count, 256);
  // This is exactly entry 10: red 10, green 255 - 10, blue 10 * 3.
  EXPECT_EQ(GetNearestPaletteIndex(pal, RGB(10, 245, 30)), 10u);
  EXPECT_TRUE(DeleteObject(pal));
}

TEST(PlatformGdi, SmallPalettesAndRefusals) {
  HPALETTE pal = MakePalette(2);
  ASSERT_NE(pal, nullptr);
  PALETTEENTRY e[4] = {};
  EXPECT_EQ(GetPaletteEntries(pal, 0, 4, e), 2u);
  EXPECT_EQ(e[1].peGreen, 254);
  EXPECT_TRUE(DeleteObject(pal));

  EXPECT_FALSE(DeleteObject(nullptr));
  EXPECT_EQ(CreatePalette(nullptr), nullptr);
}
