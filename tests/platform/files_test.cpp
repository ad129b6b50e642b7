// Files by HFILE and by HANDLE, held to the Win32 return conventions callers test.
#include "platform_test.h"

#include <gtest/gtest.h>

using namespace pimtest;

// The third argument of _llseek picks the origin: 0 the start, 1 the current position, 2 the end.
// With 10 bytes in the file, -3 from the end gives 7, so the 16-byte read finds only "789".
TEST(PlatformFiles, HfileWriteSeekReadKeepsWin32Results) {
  TempFile t;
  HFILE f = _lcreat(t.path, 0);
  ASSERT_NE(f, HFILE_ERROR);
  EXPECT_EQ(_lwrite(f, "0123456789", 10), 10u);
  EXPECT_EQ(_llseek(f, 0, 1), 10);
  EXPECT_EQ(_llseek(f, 2, 0), 2);
  EXPECT_EQ(_llseek(f, -3, 2), 7);
  // Zeroed so that the three bytes read are followed by a terminator for the string comparison.
  char buf[16] = {};
  EXPECT_EQ(_lread(f, buf, 16), 3u) << "a read across the end returns what there was";
  EXPECT_STREQ(buf, "789");
  EXPECT_EQ(_lread(f, buf, 16), 0u) << "at the end a read returns 0, not an error";
  // The position is 10 here, so -20 would land at -10.
  EXPECT_EQ(_llseek(f, -20, 1), HFILE_ERROR) << "before the start";
  EXPECT_EQ(_llseek(f, 0, 1), 10) << "a refused seek does not move";
  EXPECT_EQ(_llseek(f, 100, 0), 100) << "beyond the end is allowed";
  // The file is closed with the position at 100 and nothing written there. Seeking alone does not
  // lengthen it, so the read below still finds 10 bytes.
  EXPECT_EQ(_lclose(f), 0);
  EXPECT_EQ(ReadBytes(t.path), "0123456789");
}

// The file is cut at the current position: after a seek to 3, a write of 0 bytes leaves "abc" of
// the eight bytes.
TEST(PlatformFiles, ZeroByteLwriteSetsTheEndOfTheFile) {
  TempFile t;
  WriteBytes(t.path, "abcdefgh");
  HFILE f = _lopen(t.path, OF_READWRITE);
  ASSERT_NE(f, HFILE_ERROR);
  EXPECT_EQ(_llseek(f, 3, 0), 3);
  EXPECT_EQ(_lwrite(f, "", 0), 0u);
  _lclose(f);
  EXPECT_EQ(ReadBytes(t.path), "abc");
}

TEST(PlatformFiles, LopenReportsMissingFilesAndReadOnlyAccess) {
  TempFile t;
  std::string missing = std::string(t.path) + ".missing";
  // Cleared first, so the code checked below must come from this _lopen and not from an earlier
  // call.
  SetLastError(0);
  EXPECT_EQ(_lopen(missing.c_str(), OF_READ), HFILE_ERROR);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));

  WriteBytes(t.path, "xyz");
  HFILE f = _lopen(t.path, OF_READ | OF_SHARE_DENY_WRITE);
  ASSERT_NE(f, HFILE_ERROR);
  // _lwrite returns a UINT, so its failure value is HFILE_ERROR converted to unsigned, not a
  // negative number.
  EXPECT_EQ(_lwrite(f, "q", 1), UINT(HFILE_ERROR)) << "opened for reading only";
  _lclose(f);
  EXPECT_EQ(ReadBytes(t.path), "xyz");
}

TEST(PlatformFiles, OpenFileFillsTheRecordAndReportsErrors) {
  TempFile t;
  WriteBytes(t.path, "data");
  OFSTRUCT of = {};
  HFILE f = OpenFile(t.path, &of, OF_READ | OF_SHARE_DENY_NONE);
  ASSERT_NE(f, HFILE_ERROR);
  EXPECT_EQ(of.cBytes, sizeof(OFSTRUCT));
  EXPECT_EQ(of.nErrCode, 0);
  // The record may hold a fuller path than the one passed in, so only the last component of the
  // name is looked for.
  std::string name = of.szPathName, base = t.path;
  base = base.substr(base.find_last_of("/\\") + 1);
  EXPECT_NE(name.find(base), std::string::npos) << name;
  char buf[8] = {};
  EXPECT_EQ(_lread(f, buf, 8), 4u);
  _lclose(f);

  // OF_EXIST opens the file and closes it again, so the result only tells whether that worked and
  // must not be passed to _lclose.
  EXPECT_NE(OpenFile(t.path, &of, OF_EXIST), HFILE_ERROR);
  std::string missing = std::string(t.path) + ".missing";
  EXPECT_EQ(OpenFile(missing.c_str(), &of, OF_EXIST), HFILE_ERROR);
  EXPECT_EQ(of.nErrCode, ERROR_FILE_NOT_FOUND);

  // The same path that was just reported missing is now created, so the test has to delete this
  // second file itself.
  f = OpenFile(missing.c_str(), &of, OF_CREATE | OF_WRITE);
  ASSERT_NE(f, HFILE_ERROR);
  EXPECT_EQ(_lwrite(f, "new", 3), 3u);
  _lclose(f);
  EXPECT_EQ(ReadBytes(missing.c_str()), "new");
  EXPECT_TRUE(DeleteFileA(missing.c_str()));
}

// Each row sets up a path, opens it with one disposition, then checks the result, the last error
// and what is left on disk.
TEST(PlatformFiles, CreateFileDispositions) {
  TempFile t;
  std::string fresh = std::string(t.path) + ".new";
  struct Case {
    // Points into fresh or t, which must both outlive the table.
    const char* path;
    const char* before;  // null: no file
    DWORD disposition;
    bool opens;
    // On a row that opens, 0 means the last error is not checked.
    DWORD error;  // the last error after the call
    // Null means no file may exist afterwards, while "" means an existing file of no bytes.
    const char* after;
  } cases[] = {
      {fresh.c_str(), nullptr, OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
      {fresh.c_str(), nullptr, TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
      {fresh.c_str(), nullptr, CREATE_NEW, true, 0, ""},
      {fresh.c_str(), nullptr, OPEN_ALWAYS, true, 0, ""},
      {fresh.c_str(), nullptr, CREATE_ALWAYS, true, 0, ""},
      {t.path, "old", CREATE_NEW, false, ERROR_FILE_EXISTS, "old"},
      {t.path, "old", OPEN_EXISTING, true, 0, "old"},
      {t.path, "old", OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, "old"},
      {t.path, "old", CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, ""},
      {t.path, "old", TRUNCATE_EXISTING, true, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "disposition " << c.disposition << (c.before ? " on a file" : " on none"));
    // Rows share paths, so each starts from a clean state. Without this, the file left by the
    // CREATE_NEW row would make the following OPEN_ALWAYS row find an existing one.
    DeleteFileA(c.path);
    if (c.before) WriteBytes(c.path, c.before);
    // A value no row expects, so a stale last error cannot pass for the right one.
    SetLastError(0xDEAD);
    HANDLE h = CreateFileA(c.path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, c.disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    // Read at once, before the checks and CloseHandle can change it.
    DWORD error = GetLastError();
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
    if (c.error || !c.opens) {
      EXPECT_EQ(error, c.error);
    }
    if (h != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(CloseHandle(h));
    }
    // Checked only after the handle is closed, since it was opened for writing and shared for
    // reading only.
    EXPECT_EQ(Exists(c.path), c.after != nullptr);
    if (c.after) {
      EXPECT_EQ(ReadBytes(c.path), c.after);
    }
  }
  DeleteFileA(fresh.c_str());
}

TEST(PlatformFiles, HandleReadWriteSeekSizeAndEnd) {
  TempFile t;
  HANDLE h = CreateFileA(t.path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Starts at a wrong value, as high does below, so the checks prove that the calls stored their
  // results.
  DWORD n = 99;
  EXPECT_TRUE(WriteFile(h, "hello world", 11, &n, nullptr));
  EXPECT_EQ(n, 11u);
  DWORD high = 7;
  EXPECT_EQ(GetFileSize(h, &high), 11u);
  EXPECT_EQ(high, 0u);

  // Of the 11 bytes, 5 remain from position 6, so the 32-byte read below succeeds with n at 5.
  EXPECT_EQ(SetFilePointer(h, 6, nullptr, FILE_BEGIN), 6u);
  char buf[32] = {};
  EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(n, 5u);
  EXPECT_STREQ(buf, "world");
  EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr)) << "end of file is success with 0 bytes";
  EXPECT_EQ(n, 0u);

  // 12 back from the end of 11 bytes would be position -1.
  EXPECT_EQ(SetFilePointer(h, -12, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NEGATIVE_SEEK));
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 11u) << "the refused seek left the position";
  // Given a pointer, SetFilePointer takes it as the upper half of a 64-bit distance and stores the
  // upper half of the new position there. It must therefore be set before the call.
  LONG hi = 0;
  EXPECT_EQ(SetFilePointer(h, 5, &hi, FILE_BEGIN), 5u);
  EXPECT_EQ(hi, 0);
  // Cuts at the current position, so it depends on the seek to 5 just before and leaves "hello".
  EXPECT_TRUE(SetEndOfFile(h));
  EXPECT_EQ(GetFileSize(h, nullptr), 5u);
  EXPECT_TRUE(FlushFileBuffers(h));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(ReadBytes(t.path), "hello");
}

TEST(PlatformFiles, AnHfileWorksWhereAHandleIsExpected) {
  TempFile t;
  WriteBytes(t.path, "ABCDEFGH");
  HFILE f = _lopen(t.path, OF_READWRITE);
  ASSERT_NE(f, HFILE_ERROR);
  // Both values name one open file, so the CloseHandle below is its only close and no _lclose may
  // follow.
  HANDLE h = AsHandle(f);
  EXPECT_EQ(GetFileSize(h, nullptr), 8u);
  EXPECT_EQ(SetFilePointer(h, 4, nullptr, FILE_BEGIN), 4u);
  char buf[4];
  DWORD n = 0;
  EXPECT_TRUE(ReadFile(h, buf, 2, &n, nullptr));
  // The buffer is not zeroed or terminated, so the string is built from the count n.
  EXPECT_EQ(std::string(buf, n), "EF");
  EXPECT_EQ(_llseek(f, 0, 1), 6) << "one file position behind both";
  // The read left the position at 6, so these two bytes replace "GH".
  EXPECT_TRUE(WriteFile(h, "gh", 2, &n, nullptr));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(ReadBytes(t.path), "ABCDEFgh");
}

TEST(PlatformFiles, FoldersAndBadHandlesAreRefused) {
  char dir[MAX_PATH];
  DWORD length = GetTempPathA(MAX_PATH, dir);
  ASSERT_GT(length, 0u);
  EXPECT_EQ(length, DWORD(lstrlenA(dir)));
  char c = dir[length - 1];
  EXPECT_TRUE(c == '\\' || c == '/') << "the temporary folder ends with a separator";
  // A successful call returns the length without the terminator, but the size needed includes it,
  // hence one more.
  EXPECT_EQ(GetTempPathA(1, dir), length + 1) << "too small: the size needed";

  // An ordinary open of a folder fails even for reading, and the last error tells it apart from a
  // missing path.
  HANDLE h = CreateFileA(dir, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  EXPECT_EQ(_lopen(dir, OF_READ), HFILE_ERROR);

  DWORD n;
  char buf[4];
  EXPECT_FALSE(ReadFile(INVALID_HANDLE_VALUE, buf, 4, &n, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(CloseHandle(nullptr));
  EXPECT_EQ(GetFileSize(INVALID_HANDLE_VALUE, nullptr), INVALID_FILE_SIZE);
}

TEST(PlatformFiles, TempNamesDeleteAndDeleteOnClose) {
  char dir[MAX_PATH], a[MAX_PATH], b[MAX_PATH];
  GetTempPathA(MAX_PATH, dir);
  // With number 0 the function picks a free number and creates the file, which is why the second
  // call with the same arguments must give another name.
  UINT ua = GetTempFileNameA(dir, "pimxyz", 0, a);
  UINT ub = GetTempFileNameA(dir, "pimxyz", 0, b);
  ASSERT_NE(ua, 0u);
  ASSERT_NE(ub, 0u);
  EXPECT_STRNE(a, b);
  EXPECT_TRUE(Exists(a)) << "unique 0 creates the file";
  std::string name = a;
  EXPECT_NE(name.find("pim"), std::string::npos);
  EXPECT_EQ(name.find("pimx"), std::string::npos) << "three prefix characters at most";

  char c[MAX_PATH];
  EXPECT_EQ(GetTempFileNameA(dir, "pim", 0x1234, c), 0x1234u);
  EXPECT_FALSE(Exists(c)) << "a given number only makes the name";

  EXPECT_TRUE(DeleteFileA(a));
  EXPECT_FALSE(Exists(a));
  EXPECT_FALSE(DeleteFileA(a));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));

  // b already exists as an empty file from GetTempFileNameA, so CREATE_ALWAYS replaces it.
  // DELETE_ON_CLOSE then removes it at CloseHandle, and no DeleteFileA is needed.
  HANDLE h = CreateFileA(b, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n;
  EXPECT_TRUE(WriteFile(h, "tmp", 3, &n, nullptr));
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_BEGIN), 0u);
  char buf[4] = {};
  EXPECT_TRUE(ReadFile(h, buf, 3, &n, nullptr));
  EXPECT_STREQ(buf, "tmp") << "the open file lives until closed";
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_FALSE(Exists(b));
}

TEST(PlatformFiles, DriveTypes) {
#ifdef _WIN32
  const char* root = "C:\\";
#else
  const char* root = "/";
#endif
  EXPECT_EQ(GetDriveTypeA(root), UINT(DRIVE_FIXED));
  // A root that does not exist gets its own result, distinct from the fixed drive above.
  EXPECT_EQ(GetDriveTypeA("Q:\\no\\such\\folder\\"), UINT(DRIVE_NO_ROOT_DIR));
}
