// Run-time libraries and module names.
#include "platform_test.h"

#include <gtest/gtest.h>
#include <string.h>
#include <string>

namespace {

#ifdef _WIN32
const char kLibrary[] = "kernel32.dll";
const char kLibraryFile[] = "kernel32.dll";
#else
const char kLibrary[] = "pimwin32.dll";  // libpimwin32.so, found beside the test
const char kLibraryFile[] = "libpimwin32.so";
#endif

// Only s is lowered, so tail must be given in lower case. The size test comes first because the
// start position would wrap around for a shorter s.
bool EndsWith(std::string s, std::string tail) {
  for (char& c : s) c = char(tolower(static_cast<unsigned char>(c)));
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

TEST(PlatformLibrary, LoadsByWin32NameAndFindsExports) {
  HMODULE lib = LoadLibraryA(kLibrary);
  ASSERT_NE(lib, nullptr);
  FARPROC f = GetProcAddress(lib, "GlobalAlloc");
  ASSERT_NE(f, nullptr);
  // The cast must match the real signature and calling convention of GlobalAlloc, as nothing
  // checks it at the call.
  auto alloc = reinterpret_cast<HGLOBAL(WINAPI*)(UINT, SIZE_T)>(reinterpret_cast<void*>(f));
  // Allocated through the looked-up function, but measured and freed by the directly called ones,
  // which works only if both share one heap.
  HGLOBAL h = alloc(GHND, 8);
  EXPECT_EQ(GlobalSize(h), 8u) << "the same global memory as ours";
  GlobalFree(h);
  EXPECT_EQ(GetProcAddress(lib, "NoSuchFunctionAnywhere"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(lib, path, MAX_PATH);
  ASSERT_GT(n, 0u);
  EXPECT_TRUE(EndsWith(path, kLibraryFile)) << path;
  EXPECT_TRUE(FreeLibrary(lib));
}

TEST(PlatformLibrary, MissingLibrariesFail) {
  EXPECT_EQ(LoadLibraryA("nosuchlib4711.dll"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
}

TEST(PlatformLibrary, ExecutableNameAndTruncation) {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(n, DWORD(lstrlenA(path)));
  EXPECT_NE(std::string(path).find("test_platform"), std::string::npos) << path;
  char cut[16];
  // Zeroed so that a write past the 5 bytes offered would show in cut[5].
  memset(cut, 0, sizeof cut);
  // A size of 5 leaves room for 4 characters and a terminator, so only 4 are compared below. The
  // return value is the buffer size, not the length copied.
  EXPECT_EQ(GetModuleFileNameA(nullptr, cut, 5), 5u) << "cut: the buffer size";
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(std::string(cut, 4), std::string(path, 4));
  EXPECT_EQ(cut[5], 0) << "nothing beyond the buffer";
}
