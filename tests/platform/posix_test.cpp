// What only our POSIX layer has: its settings, its hooks, and its behaviour under failing
// system calls (driven through PimPosixFailCall).
#ifndef _WIN32

#include "platform_test.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <string>
#include <vector>

using namespace pimtest;

namespace {

// Sets an environment variable for the scope of a test.
struct ScopedEnv {
  // The value to put back is held as a copy, because the pointer from getenv may not survive a
  // later setenv.
  std::string name, old;
  // Tells a variable that was unset from one set to an empty string; old is empty in both cases.
  bool had;
  ScopedEnv(const char* n, const char* value) : name(n) {
    const char* v = getenv(n);
    had = v != nullptr;
    if (had) old = v;
    // A null value means the variable must be absent during the scope, which is how a test reaches
    // the built-in defaults.
    if (value) setenv(n, value, 1);
    else unsetenv(n);
  }
  // Runs on an early return from a failed ASSERT too, so a changed variable does not leak into
  // later tests.
  ~ScopedEnv() {
    if (had) setenv(name.c_str(), old.c_str(), 1);
    else unsetenv(name.c_str());
  }
};

// Clears planned failures at both ends of a test. A failure that was armed but never reached would
// otherwise strike a system call in whichever test runs next.
struct NoFaults {
  NoFaults() { PimPosixResetFaults(); }
  ~NoFaults() { PimPosixResetFaults(); }
};

// Cuts at the last slash, so "/tmp/a.tmp" gives "/tmp". A path without a slash comes back whole,
// since find_last_of then returns npos.
std::string Folder(const char* path) {
  std::string p = path;
  return p.substr(0, p.find_last_of('/'));
}

}  // namespace

TEST(PlatformPosix, WindowsAndSystemDirectoriesComeFromTheEnvironment) {
  char dir[MAX_PATH];
  {
    // Both variables are removed to reach the defaults. The inner block restores them before the
    // outer scope sets its own value.
    ScopedEnv w("PIM_WINDOWS_DIR", nullptr);
    ScopedEnv s("PIM_SYSTEM_DIR", nullptr);
    GetWindowsDirectoryA(dir, MAX_PATH);
    EXPECT_STREQ(dir, "/usr/local/share/pim/windows");
    GetSystemDirectoryA(dir, MAX_PATH);
    EXPECT_STREQ(dir, "/usr/local/share/pim/windows/system");
  }
  TempFile t;
  std::string folder = Folder(t.path);
  // The folder is given with a trailing slash and must be reported without it; the returned length
  // leaves out the terminator as well.
  ScopedEnv w("PIM_WINDOWS_DIR", (folder + "/").c_str());
  EXPECT_EQ(GetWindowsDirectoryA(dir, MAX_PATH), folder.size());
  EXPECT_EQ(dir, folder);
  // A profile named without a folder lives in the Windows directory.
  std::string base = std::string(t.path).substr(folder.size() + 1);
  // The bare name resolves to the very file that t made, so t.path can be used to read back what
  // was written.
  EXPECT_TRUE(WritePrivateProfileStringA("Save", "Compression", "7", base.c_str()));
  EXPECT_EQ(ReadBytes(t.path), "[Save]\nCompression=7\n");
  EXPECT_EQ(GetPrivateProfileIntA("Save", "Compression", 0, base.c_str()), 7u);

  ScopedEnv tmp("TMPDIR", folder.c_str());
  // Unlike the Windows directory, the temporary path ends in a slash, hence one character more
  // than the folder.
  EXPECT_EQ(GetTempPathA(MAX_PATH, dir), folder.size() + 1);
  EXPECT_EQ(std::string(dir), folder + "/");
}

// Windows rewrites a profile from what it parsed; we keep every line we do not change as it
// was, blank lines, odd spacing and Unix line ends included.
TEST(PlatformPosix, ProfileRewritesKeepLinesByteForByte) {
  TempFile t;
  WriteBytes(t.path, "[Save]\nCompression =  5\n\n  ; note\n[Other]\nA = 1 \n");
  // The new key goes after the last key of its section, ahead of the blank line and the note that
  // follow it.
  EXPECT_TRUE(WritePrivateProfileStringA("Save", "Predictor", "2", t.path));
  EXPECT_TRUE(WritePrivateProfileStringA("Other", "B", "x", t.path));
  EXPECT_EQ(ReadBytes(t.path), "[Save]\nCompression =  5\nPredictor=2\n\n  ; note\n[Other]\nA = 1 \nB=x\n");
}

TEST(PlatformPosix, BackslashesSeparateFolders) {
  TempFile t;
  std::string windowsStyle = t.path;
  // Every slash is turned, the leading one included, so the call succeeds only if the layer
  // translates the whole path.
  for (char& c : windowsStyle)
    if (c == '/') c = '\\';
  WriteBytes(t.path, "abc");
  HANDLE h = CreateFileA(windowsStyle.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileSize(h, nullptr), 3u);
  CloseHandle(h);
  // Deletes through the backslash spelling as well. The later delete in the destructor of t then
  // finds no file, and its result is ignored.
  EXPECT_TRUE(DeleteFileA(windowsStyle.c_str()));
  EXPECT_FALSE(Exists(t.path));
}

TEST(PlatformPosix, LibraryNamesMapToSharedObjects) {
  HMODULE self = LoadLibraryA("pimwin32.dll");
  ASSERT_NE(self, nullptr);
  char path[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(self, path, MAX_PATH), 0u);
  std::string folder = Folder(path);
  // Three spellings of one file: upper case with the DLL extension, a backslash with no extension,
  // and the shared object's own name.
  for (std::string name : {folder + "/PIMWIN32.DLL", folder + "\\pimwin32", folder + "/libpimwin32.so"}) {
    SCOPED_TRACE(name);
    HMODULE h = LoadLibraryA(name.c_str());
    EXPECT_EQ(h, self) << "the same library, loaded once";
    // Each successful load adds a reference, so it is given back here; the one held by self lasts
    // until the end of the test.
    if (h) FreeLibrary(h);
  }
  EXPECT_EQ(LoadLibraryA((folder + "/nosuch/pimwin32.dll").c_str()), nullptr) << "a folder is kept";
  EXPECT_EQ(GetModuleHandleA("pimwin32.dll"), self);
  HMODULE byAddress = nullptr;
  // Looks the module up by the address of one of its functions. The reference count is left
  // unchanged, so byAddress must not be freed.
  EXPECT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 reinterpret_cast<LPCSTR>(&GlobalAlloc), &byAddress));
  EXPECT_EQ(byAddress, self);
  FreeLibrary(self);
}

TEST(PlatformPosix, StaleAndForeignHandlesAreRefused) {
  HGLOBAL h = GlobalAlloc(GHND, 10);
  ASSERT_EQ(GlobalFree(h), nullptr);
  // The handle was freed just above. It has to be recognised as stale without touching the memory
  // it once named.
  EXPECT_EQ(GlobalLock(h), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_EQ(GlobalFree(h), h) << "failure returns the handle";
  // The address of a stack variable stands in for a pointer that no allocator handed out.
  int local = 0;
  EXPECT_EQ(GlobalSize(&local), 0u);
  EXPECT_EQ(GlobalFlags(&local), UINT(GMEM_INVALID_HANDLE));

  LOGPALETTE lp = {0x300, 1, {{1, 2, 3, 0}}};
  HPALETTE pal = CreatePalette(&lp);
  ASSERT_TRUE(DeleteObject(pal));
  EXPECT_FALSE(DeleteObject(pal));
  EXPECT_EQ(GetPaletteEntries(pal, 0, 0, nullptr), 0u);
  HGLOBAL block = GlobalAlloc(GPTR, 4);
  EXPECT_FALSE(CloseHandle(block)) << "memory is not a kernel object";
  GlobalFree(block);
  EXPECT_EQ(MapViewOfFile(&local, FILE_MAP_READ, 0, 0, 0), nullptr);
}

TEST(PlatformPosix, UserInterfaceSinks) {
  struct Seen {
    std::string text, caption;
    UINT type = 0, beep = 0;
  } seen;
  // The lambda captures nothing, so its state travels through the context pointer. As seen is a
  // local, both sinks must be removed before the test ends.
  PimSetMessageBoxSink(
      [](void* ctx, HWND, LPCSTR text, LPCSTR caption, UINT type) {
        auto* s = static_cast<Seen*>(ctx);
        s->text = text;
        s->caption = caption;
        s->type = type;
        // An MB_OK box offers no Cancel button, so getting IDCANCEL back shows that the caller
        // receives the sink's own answer.
        return IDCANCEL;
      },
      &seen);
  PimSetMessageBeepSink([](void* ctx, UINT type) { static_cast<Seen*>(ctx)->beep = type; }, &seen);
  EXPECT_EQ(MessageBoxA(GetActiveWindow(), "Not a TIFF file", "TIFF", MB_OK | MB_ICONEXCLAMATION), IDCANCEL);
  EXPECT_EQ(seen.text, "Not a TIFF file");
  EXPECT_EQ(seen.caption, "TIFF");
  EXPECT_EQ(seen.type, UINT(MB_OK | MB_ICONEXCLAMATION));
  EXPECT_TRUE(MessageBeep(MB_ICONWARNING));
  EXPECT_EQ(seen.beep, UINT(MB_ICONWARNING));
  PimSetMessageBoxSink(nullptr, nullptr);
  PimSetMessageBeepSink(nullptr, nullptr);
  EXPECT_EQ(MessageBoxA(nullptr, "reported on stderr", "pimwin32 test", MB_OK), IDOK);

  // Forgets messages posted earlier in the process, so the first query has to report that there is
  // none.
  PimResetPostedMessages();
  PimPostedMessage m;
  EXPECT_FALSE(PimGetLastPostedMessage(&m));
  EXPECT_TRUE(PostMessageA(nullptr, WM_KEYDOWN, VK_ESCAPE, 1));
  EXPECT_TRUE(PostMessageA(nullptr, WM_CHAR, 'x', 2));
  ASSERT_TRUE(PimGetLastPostedMessage(&m));
  EXPECT_EQ(m.message, UINT(WM_CHAR));
  EXPECT_EQ(m.wParam, WPARAM('x'));
  EXPECT_EQ(m.lParam, 2);
  // The fields describe only the last message, while the count covers both posts since the reset.
  EXPECT_EQ(m.count, 2u);
}

TEST(PlatformPosixFaults, FailuresAreReportedNotHidden) {
  NoFaults guard;
  TempFile t;
  WriteBytes(t.path, "0123456789");
  HFILE f = _lopen(t.path, OF_READWRITE);
  ASSERT_NE(f, HFILE_ERROR);
  char buf[4];

  EXPECT_FALSE(PimPosixFailCall("nosuchcall", 1));
  // Arms the next read to fail. The failure is spent once it strikes, so the second read below
  // gets its four bytes.
  ASSERT_TRUE(PimPosixFailCall("read", 1));
  EXPECT_EQ(_lread(f, buf, 4), UINT(HFILE_ERROR));
  EXPECT_NE(GetLastError(), DWORD(NO_ERROR));
  EXPECT_EQ(_lread(f, buf, 4), 4u) << "the failure happens once";

  PimPosixFailCall("write", 1);
  // Starts non-zero so that the check sees WriteFile set the count to 0 on failure.
  DWORD n = 5;
  EXPECT_FALSE(WriteFile(AsHandle(f), "ab", 2, &n, nullptr));
  EXPECT_EQ(n, 0u);
  PimPosixFailCall("write", 1);
  EXPECT_EQ(_lwrite(f, "ab", 2), UINT(HFILE_ERROR));

  PimPosixFailCall("lseek", 3);  // the third from now: a seek's second system call
  // Position 4 comes from the one read that succeeded; neither the failed read nor the failed
  // writes moved it.
  EXPECT_EQ(_llseek(f, 0, 1), 4);
  EXPECT_EQ(_llseek(f, 2, 1), HFILE_ERROR);
  EXPECT_EQ(_llseek(f, 0, 1), 4) << "a failed seek does not move";
  _lclose(f);
  EXPECT_EQ(ReadBytes(t.path), "0123456789");
}

TEST(PlatformPosixFaults, FailedAllocationsLeaveBlocksIntact) {
  NoFaults guard;
  // Failing each allocation in turn covers both ways out of GlobalAlloc, the second of which
  // already holds a handle record.
  for (int nth = 1; nth <= 2; ++nth) {  // the handle record, then the data
    PimPosixFailCall("malloc", nth);
    SetLastError(0);
    EXPECT_EQ(GlobalAlloc(GHND, 100), nullptr) << nth;
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
  }
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 4);
  ASSERT_NE(h, nullptr);
  memcpy(GlobalLock(h), "keep", 4);
  GlobalUnlock(h);
  // The resize must obtain its new memory before giving up the old, so that on failure the size
  // and the four bytes remain.
  PimPosixFailCall("malloc", 1);
  EXPECT_EQ(GlobalReAlloc(h, 1 << 20, GMEM_MOVEABLE), nullptr);
  EXPECT_EQ(GlobalSize(h), 4u);
  EXPECT_EQ(memcmp(GlobalLock(h), "keep", 4), 0);
  GlobalUnlock(h);
  GlobalFree(h);

  PimPosixFailCall("malloc", 1);
  EXPECT_EQ(HeapAlloc(GetProcessHeap(), 0, 10), nullptr);
  PimPosixFailCall("mmap", 1);
  EXPECT_EQ(VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_READWRITE), nullptr);

  TempFile t;
  WriteBytes(t.path, std::string(100, 'm'));
  HFILE f = _lopen(t.path, OF_READ);
  HANDLE m = CreateFileMappingA(AsHandle(f), nullptr, PAGE_READONLY, 0, 0, nullptr);
  ASSERT_NE(m, nullptr);
  // Only the view is made to fail. The mapping object stays usable, and the next attempt succeeds
  // because the failure is used up.
  PimPosixFailCall("mmap", 1);
  EXPECT_EQ(MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0), nullptr);
  const void* v = MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0);
  EXPECT_NE(v, nullptr);
  UnmapViewOfFile(v);
  CloseHandle(m);
  _lclose(f);
}

// A settings file is never left half written: whichever system call fails, the file holds
// either all of its old text or all of its new text.
TEST(PlatformPosixFaults, ProfileWritesAreAllOrNothing) {
  NoFaults guard;
  TempFile t;
  const std::string before = "[Save]\nCompression=5\n; keep me\n[Other]\nA=1\n";
  const std::string after = "[Save]\nCompression=8\n; keep me\n[Other]\nA=1\n";
  const char* calls[] = {"open", "read", "write", "close", "rename", "stat", "fstat"};
  WriteBytes(t.path, before);
  // This first write runs without faults and records how often it makes each system call; those
  // counts set the range of the sweep below.
  PimPosixResetFaults();
  ASSERT_TRUE(WritePrivateProfileStringA("Save", "Compression", "8", t.path));
  std::vector<long> counts;
  for (const char* c : calls) counts.push_back(PimPosixCallCount(c));
  ASSERT_EQ(ReadBytes(t.path), after);

  int failures = 0;
  for (size_t i = 0; i < sizeof calls / sizeof calls[0]; ++i) {
    // If the clean run made two write calls, the save is repeated with the first failing and then
    // the second. A call that was not made is skipped.
    for (long nth = 1; nth <= counts[i]; ++nth) {
      SCOPED_TRACE(testing::Message() << calls[i] << " #" << nth);
      WriteBytes(t.path, before);
      // Numbering has to start afresh for each round, or nth would not point at a call inside this
      // write.
      PimPosixResetFaults();
      PimPosixFailCall(calls[i], int(nth));
      BOOL ok = WritePrivateProfileStringA("Save", "Compression", "8", t.path);
      std::string now = ReadBytes(t.path);
      // The result must match the file: TRUE demands the new text and FALSE the old. A failed call
      // that does no harm may still end in TRUE.
      EXPECT_EQ(now, ok ? after : before);
      failures += !ok;
    }
  }
  // Keeps the sweep from passing without effect, as it would if the armed failures never made a
  // write fail.
  EXPECT_GT(failures, 3);
  PimPosixResetFaults();
  std::string leftover = std::string(t.path) + ".new" + std::to_string(getpid()) + "-0";
  EXPECT_FALSE(Exists(leftover.c_str())) << "no temporary file stays behind";
}

#endif  // !_WIN32
