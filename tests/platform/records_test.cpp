// Records whose layout crosses binaries and files: sizes and offsets as Windows has them.
#include "platform_test.h"

#include <gtest/gtest.h>
#include <stddef.h>

// Pins sizes and field offsets at compile time, so a wrong type width or packing stops the build,
// and then checks unnamed union members and constants at run time.
static_assert(sizeof(BITMAPINFOHEADER) == 40);
static_assert(offsetof(BITMAPINFOHEADER, biBitCount) == 14);
static_assert(offsetof(BITMAPINFOHEADER, biClrImportant) == 36);
static_assert(sizeof(BITMAPFILEHEADER) == 14);
// Needs packing to two bytes: natural alignment would move this field to offset 4 and make the
// record 16 bytes.
static_assert(offsetof(BITMAPFILEHEADER, bfSize) == 2);
static_assert(offsetof(BITMAPFILEHEADER, bfOffBits) == 10);
// Blue comes first here but red comes first in PALETTEENTRY, so offset 2 is red in one and blue in
// the other.
static_assert(sizeof(RGBQUAD) == 4 && offsetof(RGBQUAD, rgbRed) == 2);
static_assert(sizeof(PALETTEENTRY) == 4 && offsetof(PALETTEENTRY, peBlue) == 2);
static_assert(offsetof(LOGPALETTE, palPalEntry) == 4);
static_assert(offsetof(BITMAPINFO, bmiColors) == 40);
static_assert(sizeof(OFSTRUCT) == 136 && offsetof(OFSTRUCT, szPathName) == 8);
static_assert(sizeof(WORD) == 2 && sizeof(DWORD) == 4 && sizeof(LONG) == 4 && sizeof(BOOL) == 4);
static_assert(sizeof(HANDLE) == sizeof(void*) && sizeof(LPARAM) == sizeof(void*) && sizeof(SIZE_T) == sizeof(void*));

TEST(PlatformRecords, NamelessMembersAndConstants) {
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  EXPECT_NE(si.wProcessorArchitecture, 0xFFFF);
  OVERLAPPED ov = {};
  ov.Offset = 1;
  EXPECT_EQ(ov.OffsetHigh + ov.Offset, 1u);
  LARGE_INTEGER li;
  // High half 1, low half 2.
  li.QuadPart = 0x100000002LL;
  EXPECT_EQ(li.LowPart, 2u);
  EXPECT_EQ(li.HighPart, 1);
  EXPECT_EQ(HFILE_ERROR, -1);
  EXPECT_EQ(INVALID_SET_FILE_POINTER, 0xFFFFFFFFu);
  EXPECT_EQ((UINT_PTR)INVALID_HANDLE_VALUE, ~UINT_PTR(0));
  EXPECT_EQ(GHND, GMEM_MOVEABLE | GMEM_ZEROINIT);
  EXPECT_EQ(MAX_PATH, 260);
}
