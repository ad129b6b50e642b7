// lstr* and wsprintfA.
#include "platform_test.h"

#include <gtest/gtest.h>
#include <string.h>
#include <string>

// Checks string copying, joining and comparing, printf-style formatting with its length limit, and
// scaled integer division. Calls write into local buffers, and the text or the returned value is
// compared with fixed results.
TEST(PlatformStrings, LstrFamily) {
  char buf[32];
  EXPECT_EQ(lstrcpyA(buf, "Tag"), buf);
  EXPECT_EQ(lstrcatA(buf, "Image"), buf);
  EXPECT_STREQ(buf, "TagImage");
  EXPECT_EQ(lstrlenA(buf), 8);
  EXPECT_EQ(lstrlenA(nullptr), 0);
  EXPECT_EQ(lstrcpynA(buf, "abcdef", 4), buf);
  EXPECT_STREQ(buf, "abc") << "size counts the terminator";
  lstrcpynA(buf, "xy", 10);
  EXPECT_STREQ(buf, "xy");
  EXPECT_EQ(lstrcmpiA("Compression", "COMPRESSION"), 0);
  EXPECT_LT(lstrcmpiA("abc", "ABD"), 0);
  EXPECT_GT(lstrcmpiA("b", "A"), 0);
}

TEST(PlatformStrings, WsprintfConversions) {
  char out[1100];
  struct Case {
    // Each result is copied into a string before the next case formats into the same buffer.
    std::string got, want;
  } cases[] = {
      {(wsprintfA(out, "%d", -42), out), "-42"},
      {(wsprintfA(out, "%u", 4000000000u), out), "4000000000"},
      {(wsprintfA(out, "%ld|%lu", LONG(-7), DWORD(7)), out), "-7|7"},
      {(wsprintfA(out, "%x %X %lx", 255, 255u, DWORD(0xDEADBEEF)), out), "ff FF deadbeef"},
      {(wsprintfA(out, "%5d|%-5d|%05d", 12, 12, -12), out), "   12|12   |-0012"},
      {(wsprintfA(out, "%s and %c", "page", 'x'), out), "page and x"},
      {(wsprintfA(out, "%8s|%-4s|%.3s", "ab", "c", "abcdef"), out), "      ab|c   |abc"},
      {(wsprintfA(out, "100%%"), out), "100%"},
      {(wsprintfA(out, "%#x|%#X", 26, 0), out), "0x1a|0X0"},
      {(wsprintfA(out, "%-05d|%.2d|%3c", 7, 3, 'a'), out), "7    |03|  a"},
      {(wsprintfA(out, "%s|%.2s", static_cast<const char*>(nullptr), "abc"), out), "(null)|ab"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
  EXPECT_EQ(wsprintfA(out, "%d of %d", 3, 12), 7);
}

TEST(PlatformStrings, WsprintfStopsAt1024Bytes) {
  std::string longText(2000, 'q');
  char out[2100];
  // The filler makes a write beyond the limit visible: byte 1024 must still be '#'.
  memset(out, '#', sizeof out);
  wsprintfA(out, "%s", longText.c_str());
  EXPECT_EQ(std::string(out).size(), 1023u) << "1,024 bytes with the terminator";
  EXPECT_EQ(out[1024], '#');
}

TEST(PlatformStrings, MulDivRounds) {
  // 3,000,000 / 254 is about 11811.02, which rounds down.
  EXPECT_EQ(MulDiv(300, 10000, 254), 11811);
  // -7.5 rounds away from zero, to -8.
  EXPECT_EQ(MulDiv(-5, 3, 2), -8);
  EXPECT_EQ(MulDiv(1, 2, 0), -1);
  // The product 4294967294 does not fit a signed 32-bit result, so -1 is returned, as for division
  // by zero.
  EXPECT_EQ(MulDiv(0x7FFFFFFF, 2, 1), -1);
}
