// Private profile files: reads, writes that keep every other line, names without case.
#include "platform_test.h"

#include <gtest/gtest.h>
#include <string>

#ifndef _WIN32
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace pimtest;

namespace {

// Checks reading, listing, changing and creating private profile files, and where a name without a
// folder leads. The tests that need known content write it with WriteBytes to a file of their own,
// go through the profile calls, and compare the values or the raw bytes. This shared text mixes
// spaced and plain keys, a quoted value and an empty one, so that each form is read and then
// survives or changes under a write.
const char kSettings[] =
    "; settings of the TIFF module\r\n"
    "[Save]\r\n"
    "Compression = 5\r\n"
    "Predictor=2\r\n"
    "[Other]\r\n"
    "Name=\"quoted value\"\r\n"
    "Empty=\r\n";

// Reads one value and checks that the returned length matches the string. The default "none" lets
// a test tell a missing key from an empty value.
std::string Get(const char* section, const char* key, const char* path, const char* fallback = "none") {
  char out[256];
  DWORD n = GetPrivateProfileStringA(section, key, fallback, out, sizeof out, path);
  EXPECT_EQ(n, DWORD(lstrlenA(out)));
  return out;
}

}  // namespace

TEST(PlatformProfile, ReadsValuesWithoutRegardToCase) {
  TempFile t;
  WriteBytes(t.path, kSettings);
  EXPECT_EQ(Get("save", "COMPRESSION", t.path), "5");
  EXPECT_EQ(Get("Save", "Predictor", t.path), "2");
  EXPECT_EQ(Get("Other", "Name", t.path), "quoted value") << "surrounding quotes go";
  EXPECT_EQ(Get("Other", "Empty", t.path), "");
  EXPECT_EQ(Get("Other", "Missing", t.path), "none");
  EXPECT_EQ(Get("Nowhere", "Compression", t.path), "none");
  // A null fallback counts as an empty string.
  EXPECT_EQ(Get("Save", "Missing", t.path, nullptr), "");

  EXPECT_EQ(GetPrivateProfileIntA("SAVE", "compression", 1, t.path), 5u);
  EXPECT_EQ(GetPrivateProfileIntA("Save", "Missing", 77, t.path), 77u);
  // A value that is present but has no leading digits gives 0; the fallback is kept for missing or
  // empty values.
  EXPECT_EQ(GetPrivateProfileIntA("Other", "Name", 77, t.path), 0u) << "not a number";
  EXPECT_EQ(GetPrivateProfileIntA("Other", "Empty", 77, t.path), 77u) << "empty: the fallback";

  char small[4];
  // Four bytes hold three characters and the terminator, and the return value counts only the
  // characters.
  EXPECT_EQ(GetPrivateProfileStringA("Other", "Name", "", small, sizeof small, t.path), 3u);
  EXPECT_STREQ(small, "quo") << "cut to the buffer";
}

TEST(PlatformProfile, ListsSectionsAndKeys) {
  TempFile t;
  WriteBytes(t.path, kSettings);
  char out[64];
  DWORD n = GetPrivateProfileStringA(nullptr, nullptr, "", out, sizeof out, t.path);
  // Each name ends in its own NUL: 4 + 1 + 5 + 1 = 11. The length is spelled out because the
  // literal contains NULs, and the extra NUL that closes the list is not counted.
  EXPECT_EQ(std::string(out, n), std::string("Save\0Other\0", 11));
  EXPECT_EQ(out[n], 0);
  n = GetPrivateProfileStringA("save", nullptr, "", out, sizeof out, t.path);
  EXPECT_EQ(std::string(out, n), std::string("Compression\0Predictor\0", 22));
}

TEST(PlatformProfile, WritingKeepsTheOtherLines) {
  TempFile t;
  WriteBytes(t.path, kSettings);
  // The key is found without regard to case and keeps the file's spelling, but its line is
  // rewritten without the spaces around the equals sign.
  EXPECT_TRUE(WritePrivateProfileStringA("save", "compression", "1", t.path));
  EXPECT_TRUE(WritePrivateProfileStringA("Save", "Quality", "75", t.path));
  // A null value removes the key's line; a null key, further down, removes the whole section.
  EXPECT_TRUE(WritePrivateProfileStringA("Other", "Empty", nullptr, t.path));
  EXPECT_EQ(Get("Save", "Compression", t.path), "1");
  EXPECT_EQ(Get("Save", "Quality", t.path), "75");
  EXPECT_EQ(Get("Other", "Empty", t.path), "none");
  EXPECT_EQ(ReadBytes(t.path),
            "; settings of the TIFF module\r\n"
            "[Save]\r\n"
            "Compression=1\r\n"
            "Predictor=2\r\n"
            "Quality=75\r\n"
            "[Other]\r\n"
            "Name=\"quoted value\"\r\n");

  EXPECT_TRUE(WritePrivateProfileStringA("Save", nullptr, nullptr, t.path));
  EXPECT_EQ(Get("Save", "Predictor", t.path), "none") << "the section is gone";
  EXPECT_EQ(Get("Other", "Name", t.path), "quoted value");
}

TEST(PlatformProfile, WritingCreatesAMissingFile) {
  TempFile t;
  // TempFile has already created the file, so it must go before the missing case can be tested.
  DeleteFileA(t.path);
  EXPECT_EQ(Get("Save", "Compression", t.path), "none");
  EXPECT_FALSE(Exists(t.path)) << "reading creates nothing";
  EXPECT_TRUE(WritePrivateProfileStringA("Save", "Compression", "32773", t.path));
  EXPECT_TRUE(WritePrivateProfileStringA("Alpha", "Keep", "1", t.path));
  EXPECT_EQ(GetPrivateProfileIntA("Save", "Compression", 0, t.path), 32773u);
  EXPECT_EQ(GetPrivateProfileIntA("alpha", "keep", 0, t.path), 1u);
  std::string text = ReadBytes(t.path);
  EXPECT_NE(text.find("[Save]"), std::string::npos);
  EXPECT_LT(text.find("Compression=32773"), text.find("[Alpha]"));
}

TEST(PlatformProfile, NumbersTakeTheLeadingDigits) {
  TempFile t;
  // Covers a sign, a hexadecimal prefix, trailing letters and quotes. The value -5 comes back as
  // unsigned, 4294967291.
  WriteBytes(t.path, "[N]\r\nneg=-5\r\nhex=0x1F\r\nmix=12abc\r\nquoted=\"8\"\r\nplus=+3\r\n");
  struct Case {
    const char* key;
    UINT want;
  } cases[] = {{"neg", UINT(-5)}, {"hex", 31}, {"mix", 12}, {"quoted", 8}, {"plus", 3}};
  // The fallback 99 equals none of the expected values, so a key that was not found cannot pass.
  for (const Case& c : cases) EXPECT_EQ(GetPrivateProfileIntA("N", c.key, 99, t.path), c.want) << c.key;
}

TEST(PlatformProfile, WindowsDirectory) {
  char dir[MAX_PATH];
  UINT n = GetWindowsDirectoryA(dir, MAX_PATH);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(n, UINT(lstrlenA(dir)));
  char tiny[2];
  // On success the length excludes the terminator, but the size reported for a short buffer
  // includes it, hence n + 1.
  EXPECT_EQ(GetWindowsDirectoryA(tiny, sizeof tiny), n + 1) << "too small: the size needed";
}

// A bare file name lives in the Windows directory, for reading and writing alike.
TEST(PlatformProfile, BareNamesLiveInTheWindowsDirectory) {
#ifndef _WIN32
  TempFile folder;  // a unique name, made a folder of its own
  DeleteFileA(folder.path);
  ASSERT_EQ(mkdir(folder.path, 0777), 0);
  const char* old = getenv("PIM_WINDOWS_DIR");
  // Copied before setenv, which may invalidate the pointer from getenv. Afterwards old only tells
  // whether the variable was set.
  std::string saved = old ? old : "";
  setenv("PIM_WINDOWS_DIR", folder.path, 1);
#endif
  char dir[MAX_PATH];
  ASSERT_GT(GetWindowsDirectoryA(dir, MAX_PATH), 0u);
  // This creates a file in the temporary folder, but only its name is used; the profile of that
  // name is a separate file.
  TempFile unique;  // its name, unique, for the bare name
  std::string path = unique.path;
  std::string name = path.substr(path.find_last_of("/\\") + 1);
#ifdef _WIN32
  std::string full = std::string(dir) + "\\" + name;
#else
  std::string full = std::string(dir) + "/" + name;
#endif

  ASSERT_TRUE(WritePrivateProfileStringA("Bare", "Key", "7", name.c_str()));
  EXPECT_TRUE(Exists(full.c_str()));
  EXPECT_EQ(GetPrivateProfileIntA("Bare", "Key", 0, name.c_str()), 7u);
  EXPECT_EQ(GetPrivateProfileIntA("Bare", "Key", 0, full.c_str()), 7u) << "the same file by its full name";
  // The profile has to be deleted first, because rmdir removes only an empty folder.
  DeleteFileA(full.c_str());

#ifndef _WIN32
  rmdir(folder.path);
  if (old) setenv("PIM_WINDOWS_DIR", saved.c_str(), 1);
  else unsetenv("PIM_WINDOWS_DIR");
#endif
}
