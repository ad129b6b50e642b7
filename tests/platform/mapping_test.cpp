// File mappings: sizes, views at multiples of the allocation granularity, and what is refused.
#include "platform_test.h"

#include <gtest/gtest.h>
#include <string.h>

using namespace pimtest;

namespace {

constexpr DWORD kGranularity = 65536;

// A file of n bytes where byte i is (i * 7 + i / 65536) & 0xFF, so every view shows its place.
std::string Pattern(size_t n) {
  std::string s(n, 0);
  // 65536 * 7 is a multiple of 256, so without the second term every granularity step would look
  // the same. With it, byte 0 is 0 and byte 65536 is 1.
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 7 + i / kGranularity) & 0xFF);
  return s;
}

// Writes the content and holds the file open for a test. Members are destroyed in reverse order
// after the destructor body, so the handle is closed before t goes away.
struct MappedFile {
  TempFile t;
  HANDLE file = INVALID_HANDLE_VALUE;
  explicit MappedFile(const std::string& content, DWORD access = GENERIC_READ | GENERIC_WRITE) {
    WriteBytes(t.path, content);
    file = CreateFileA(t.path, access, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  ~MappedFile() {
    // A test that closes the handle early must set file back to INVALID_HANDLE_VALUE, or it would
    // be closed twice.
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
};

}  // namespace

TEST(PlatformMapping, SystemInfoReportsGranularityAndPages) {
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  EXPECT_EQ(si.dwAllocationGranularity, kGranularity);
  EXPECT_GE(si.dwPageSize, 4096u);
  // A power of two has a single bit set, so and-ing it with itself minus one gives 0.
  EXPECT_EQ(si.dwPageSize & (si.dwPageSize - 1), 0u);
  EXPECT_GE(si.dwNumberOfProcessors, 1u);
}

TEST(PlatformMapping, ViewsAtGranularityMultiplesSeeTheirPartOfTheFile) {
  // The extra 100 bytes make the last view, at 3 * 65536, end exactly at the end of the file.
  const size_t size = 3 * kGranularity + 100;
  std::string content = Pattern(size);
  MappedFile f(content);
  ASSERT_NE(f.file, INVALID_HANDLE_VALUE);
  HANDLE m = CreateFileMappingA(f.file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  ASSERT_NE(m, nullptr);
  for (DWORD offset : {DWORD(0), kGranularity, 3 * kGranularity}) {
    SCOPED_TRACE(offset);
    const BYTE* v = static_cast<const BYTE*>(MapViewOfFile(m, FILE_MAP_READ, 0, offset, 100));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(memcmp(v, content.data() + offset, 100), 0);
    EXPECT_TRUE(UnmapViewOfFile(v));
  }
  const BYTE* rest = static_cast<const BYTE*>(MapViewOfFile(m, FILE_MAP_READ, 0, 2 * kGranularity, 0));
  ASSERT_NE(rest, nullptr) << "0 bytes: to the end of the mapping";
  EXPECT_EQ(memcmp(rest, content.data() + 2 * kGranularity, kGranularity + 100), 0);
  UnmapViewOfFile(rest);

  // 4096 may be a whole page, but offsets must be multiples of 65536, so all three are refused.
  for (DWORD offset : {DWORD(4096), DWORD(100), kGranularity + 4096}) {
    SCOPED_TRACE(offset);
    SetLastError(0);
    EXPECT_EQ(MapViewOfFile(m, FILE_MAP_READ, 0, offset, 16), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MAPPED_ALIGNMENT));
  }
  // The file has 196708 bytes and this view would end at 196709.
  EXPECT_EQ(MapViewOfFile(m, FILE_MAP_READ, 0, 3 * kGranularity, 101), nullptr) << "one byte beyond";
  EXPECT_EQ(MapViewOfFile(m, FILE_MAP_READ, 0, 4 * kGranularity, 0), nullptr);
  // The third argument is the upper half of the offset, so 1 stands for 4 GiB.
  EXPECT_EQ(MapViewOfFile(m, FILE_MAP_READ, 1, 0, 16), nullptr) << "offset 4 GiB";
  EXPECT_EQ(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 16), nullptr) << "a read-only mapping";
  EXPECT_TRUE(CloseHandle(m));
}

TEST(PlatformMapping, WritingThroughAViewReachesTheFile) {
  MappedFile f(std::string(kGranularity + 10, 'a'));
  ASSERT_NE(f.file, INVALID_HANDLE_VALUE);
  HANDLE m = CreateFileMappingA(f.file, nullptr, PAGE_READWRITE, 0, 0, nullptr);
  ASSERT_NE(m, nullptr);
  // The view covers only the last 10 bytes, from 65536 on. The 'a' just before it is checked at
  // the end to show that nothing else was written.
  BYTE* v = static_cast<BYTE*>(MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, kGranularity, 10));
  ASSERT_NE(v, nullptr);
  memcpy(v, "0123456789", 10);
  EXPECT_TRUE(FlushViewOfFile(v, 0));
  // The view outlives the mapping handle and the file handle.
  EXPECT_TRUE(CloseHandle(m));
  CloseHandle(f.file);
  f.file = INVALID_HANDLE_VALUE;
  // Written after the flush and after both handles are closed, yet it must still reach the file.
  v[0] = 'X';
  EXPECT_TRUE(UnmapViewOfFile(v));
  EXPECT_FALSE(UnmapViewOfFile(v)) << "already gone";
  std::string data = ReadBytes(f.t.path);
  ASSERT_EQ(data.size(), kGranularity + 10u);
  EXPECT_EQ(data.substr(kGranularity), "X123456789");
  EXPECT_EQ(data[kGranularity - 1], 'a');
}

TEST(PlatformMapping, ALargerMappingExtendsTheFile) {
  MappedFile f("abc");
  ASSERT_NE(f.file, INVALID_HANDLE_VALUE);
  // The file has 3 bytes and the mapping asks for 131072, so the file grows as soon as the mapping
  // is made, before any view exists.
  HANDLE m = CreateFileMappingA(f.file, nullptr, PAGE_READWRITE, 0, 2 * kGranularity, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GetFileSize(f.file, nullptr), 2 * kGranularity);
  BYTE* v = static_cast<BYTE*>(MapViewOfFile(m, FILE_MAP_WRITE, 0, kGranularity, kGranularity));
  ASSERT_NE(v, nullptr);
  // The last byte lies in the added part, which reads as zero.
  EXPECT_EQ(v[kGranularity - 1], 0);
  v[kGranularity - 1] = 'z';
  UnmapViewOfFile(v);
  CloseHandle(m);
  CloseHandle(f.file);
  f.file = INVALID_HANDLE_VALUE;
  std::string data = ReadBytes(f.t.path);
  ASSERT_EQ(data.size(), 2 * kGranularity);
  EXPECT_EQ(data.substr(0, 3), "abc");
  EXPECT_EQ(data.back(), 'z');
}

TEST(PlatformMapping, RefusedMappings) {
  MappedFile empty("");
  ASSERT_NE(empty.file, INVALID_HANDLE_VALUE);
  SetLastError(0);
  // Size 0 means the current size of the file, which here leaves nothing to map.
  EXPECT_EQ(CreateFileMappingA(empty.file, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_INVALID)) << "an empty file with size 0";

  MappedFile readOnly("xyz", GENERIC_READ);
  ASSERT_NE(readOnly.file, INVALID_HANDLE_VALUE);
  // The mapping may not ask for more access than the file handle was opened with.
  EXPECT_EQ(CreateFileMappingA(readOnly.file, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  EXPECT_EQ(CreateFileMappingA(readOnly.file, nullptr, PAGE_READONLY, 0, 100, nullptr), nullptr)
      << "a read-only mapping cannot grow the file";
  EXPECT_EQ(GetFileSize(readOnly.file, nullptr), 3u);

  EXPECT_EQ(MapViewOfFile(nullptr, FILE_MAP_READ, 0, 0, 0), nullptr);
  // The address of a local variable was never returned by MapViewOfFile.
  int local = 0;
  EXPECT_FALSE(UnmapViewOfFile(&local));
}

TEST(PlatformMapping, MemoryNotBackedByAFile) {
  // INVALID_HANDLE_VALUE asks for memory without a file. There is no file size to fall back on, so
  // the size must be given.
  HANDLE m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 2 * kGranularity, nullptr);
  ASSERT_NE(m, nullptr);
  BYTE* a = static_cast<BYTE*>(MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, kGranularity, 16));
  // This view starts at 0 and covers the whole mapping, while a starts at 65536, so a[5] and
  // b[65541] are the same byte.
  BYTE* b = static_cast<BYTE*>(MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a[0], 0);
  a[5] = 42;
  EXPECT_EQ(b[kGranularity + 5], 42) << "two views of one mapping share their bytes";
  UnmapViewOfFile(a);
  UnmapViewOfFile(b);
  CloseHandle(m);
}
