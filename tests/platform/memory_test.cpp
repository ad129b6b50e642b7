// Global, local, heap and virtual memory as Win32 callers rely on them.
#include "platform_test.h"

#include <gtest/gtest.h>
#include <string.h>

// Exercises the Win32 global, local, heap and virtual allocators from allocation through resizing
// to release. Movable blocks are reached through a handle and touched only between lock and
// unlock, while fixed blocks, heap blocks and virtual regions are used by address. The tests share
// no blocks; where a resize may move a block, the returned pointer replaces the old one.
TEST(PlatformMemory, MoveableBlocksCountLocks) {
  HGLOBAL h = GlobalAlloc(GHND, 100);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GlobalSize(h), 100u);
  BYTE* p = static_cast<BYTE*>(GlobalLock(h));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(p[i], 0) << "GHND zeroes the block";
  EXPECT_EQ(GlobalLock(h), p);
  EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 2u);
  EXPECT_EQ(GlobalHandle(p), h);

  EXPECT_TRUE(GlobalUnlock(h)) << "still locked once";
  // A non-zero error is planted first, so reading NO_ERROR afterwards proves that GlobalUnlock
  // itself wrote it. The same FALSE also stands for an unlock too many, and only the error code
  // tells the two apart.
  SetLastError(0xBEEF);
  EXPECT_FALSE(GlobalUnlock(h));
  EXPECT_EQ(GetLastError(), DWORD(NO_ERROR)) << "FALSE with no error: now unlocked";
  EXPECT_FALSE(GlobalUnlock(h));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_LOCKED));
  EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 0u);
  EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST(PlatformMemory, ReallocatingAMoveableBlockKeepsHandleAndData) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 16);
  ASSERT_NE(h, nullptr);
  memcpy(GlobalLock(h), "0123456789abcdef", 16);
  GlobalUnlock(h);
  // The handle stays valid while the memory behind it may move, so the address from the earlier
  // lock is dead and the block is locked again below.
  EXPECT_EQ(GlobalReAlloc(h, 1 << 20, GMEM_MOVEABLE | GMEM_ZEROINIT), h);
  EXPECT_EQ(GlobalSize(h), size_t(1) << 20);
  BYTE* p = static_cast<BYTE*>(GlobalLock(h));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(memcmp(p, "0123456789abcdef", 16), 0);
  EXPECT_EQ(p[16], 0);
  EXPECT_EQ(p[(1 << 20) - 1], 0) << "the grown part is zeroed";
  GlobalUnlock(h);
  EXPECT_EQ(GlobalReAlloc(h, 8, GMEM_MOVEABLE), h);
  EXPECT_EQ(GlobalSize(h), 8u);
  EXPECT_EQ(memcmp(GlobalLock(h), "01234567", 8), 0);
  GlobalUnlock(h);
  GlobalFree(h);
}

TEST(PlatformMemory, AnEmptyMoveableBlockIsDiscarded) {
  // Zero bytes with GMEM_MOVEABLE give a live handle with no memory behind it, so the lock fails
  // but the handle can still be resized and freed.
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GlobalLock(h), nullptr);
  EXPECT_EQ(GlobalSize(h), 0u);
  EXPECT_TRUE(GlobalFlags(h) & GMEM_DISCARDED);
  EXPECT_EQ(GlobalReAlloc(h, 32, GMEM_MOVEABLE), h) << "a discarded handle can be given memory again";
  void* p = GlobalLock(h);
  EXPECT_NE(p, nullptr);
  memset(p, 1, 32);
  GlobalUnlock(h);
  EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST(PlatformMemory, FixedBlocksAreTheirOwnPointer) {
  HGLOBAL h = GlobalAlloc(GPTR, 64);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GlobalLock(h), h);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(static_cast<BYTE*>(h)[i], 0);
  EXPECT_EQ(GlobalHandle(h), h);
  EXPECT_EQ(GlobalSize(h), 64u);
  GlobalUnlock(h);
  // For a fixed block GMEM_MOVEABLE permits a new address. From here on only grown may be used,
  // since h may already have been released.
  HGLOBAL grown = GlobalReAlloc(h, 4096, GMEM_MOVEABLE | GMEM_ZEROINIT);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(GlobalSize(grown), 4096u);
  EXPECT_EQ(static_cast<BYTE*>(grown)[4095], 0);
  EXPECT_EQ(GlobalFree(grown), nullptr);

  HGLOBAL empty = GlobalAlloc(GMEM_FIXED, 0);
  EXPECT_NE(empty, nullptr) << "a fixed block of 0 bytes is a valid pointer";
  GlobalFree(empty);

  HLOCAL l = LocalAlloc(LPTR, 10);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(static_cast<BYTE*>(l)[9], 0);
  EXPECT_EQ(LocalFree(l), nullptr);
}

TEST(PlatformMemory, ImpossibleSizesFailCleanly) {
  SetLastError(0);
  // Eight below the largest SIZE_T: adding a larger header or rounding up would wrap to a small
  // number, and a tiny block would pass for a huge one.
  EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, ~SIZE_T(0) - 8), nullptr);
  EXPECT_EQ(GlobalAlloc(GMEM_FIXED, ~SIZE_T(0) - 8), nullptr);
  EXPECT_EQ(HeapAlloc(GetProcessHeap(), 0, ~SIZE_T(0) - 8), nullptr);
}

TEST(PlatformMemory, ProcessHeap) {
  HANDLE heap = GetProcessHeap();
  ASSERT_NE(heap, nullptr);
  BYTE* p = static_cast<BYTE*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 300));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(HeapSize(heap, 0, p), 300u);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(p[i], 0);
  memset(p, 7, 300);
  p = static_cast<BYTE*>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, p, 100000));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(HeapSize(heap, 0, p), 100000u);
  // Byte 299 is the last of the old block and 300 the first of the grown part, so both sides of
  // the seam are checked.
  EXPECT_EQ(p[299], 7);
  EXPECT_EQ(p[300], 0);
  EXPECT_EQ(p[99999], 0);
  EXPECT_TRUE(HeapFree(heap, 0, p));
  EXPECT_TRUE(HeapFree(heap, 0, nullptr));
}

TEST(PlatformMemory, VirtualRegionsReserveCommitRelease) {
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  const SIZE_T size = 3 * si.dwAllocationGranularity;
  BYTE* p = static_cast<BYTE*>(VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<UINT_PTR>(p) % si.dwAllocationGranularity, 0u);
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(p[size - 1], 0);
  p[size - 1] = 9;
  // The refused call must leave the region in place, because the release with size 0 below still
  // needs it.
  EXPECT_FALSE(VirtualFree(p, size, MEM_RELEASE)) << "releasing takes size 0";
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));

  BYTE* r = static_cast<BYTE*>(VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS));
  ASSERT_NE(r, nullptr);
  // Commits only the second page of the reservation. The address is already page-aligned, so it
  // comes back unchanged.
  BYTE* c = static_cast<BYTE*>(VirtualAlloc(r + si.dwPageSize, si.dwPageSize, MEM_COMMIT, PAGE_READWRITE));
  ASSERT_EQ(c, r + si.dwPageSize);
  c[0] = 1;
  c[si.dwPageSize - 1] = 2;
  EXPECT_EQ(c[0] + c[si.dwPageSize - 1], 3);
  // Decommitting gives back the page but keeps the address range reserved, so r still has to be
  // released.
  EXPECT_TRUE(VirtualFree(c, si.dwPageSize, MEM_DECOMMIT));
  EXPECT_TRUE(VirtualFree(r, 0, MEM_RELEASE));
  EXPECT_FALSE(VirtualFree(r + si.dwPageSize, 0, MEM_RELEASE)) << "not the base of a region";
}
