// Global, local and heap memory.
//
// A GMEM_FIXED handle is the data pointer, with the block's record just before it. A moveable
// handle is the address of a separate record that points at the data, so GlobalReAlloc may move
// the data while the handle stays. Every live handle is in a table, so a stale or foreign handle
// is refused (null, FALSE, ERROR_INVALID_HANDLE) instead of being followed.
#include "internal.h"

#include <atomic>
#include <mutex>
#include <string.h>
#include <unordered_map>

namespace pim::posix {
namespace {

struct alignas(16) GlobalBlock {
  uint32_t magic;
  UINT flags;    // GMEM_MOVEABLE, GMEM_DISCARDABLE as allocated
  SIZE_T size;   // bytes the caller asked for
  UINT locks;    // moveable blocks only: fixed blocks never count locks
  void* data;    // null while a moveable block is discarded
};
constexpr uint32_t kGlobalMagic = 0x424C4750;  // "PGLB"
constexpr size_t kFixedHeader = sizeof(GlobalBlock);
static_assert(kFixedHeader % 16 == 0);

std::mutex gLock;
std::atomic<long> gHeapBlocks{0};  // HeapAlloc blocks not yet freed
std::unordered_map<const void*, GlobalBlock*> gHandles;  // handle -> record
std::unordered_map<const void*, GlobalBlock*> gMoveableData;  // data of a moveable block -> record

bool IsMoveable(const GlobalBlock* b) { return b->flags & GMEM_MOVEABLE; }
const void* HandleOfBlock(const GlobalBlock* b) { return IsMoveable(b) ? static_cast<const void*>(b) : b->data; }

GlobalBlock* Find(const void* handle) {
  auto it = gHandles.find(handle);
  if (it == gHandles.end() || it->second->magic != kGlobalMagic) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return it->second;
}

void* AllocData(SIZE_T bytes, bool zero) { return zero ? SysCalloc(1, bytes) : SysMalloc(bytes); }

HGLOBAL Alloc(UINT flags, SIZE_T bytes) {
  bool zero = flags & GMEM_ZEROINIT;
  GlobalBlock* b;
  if (flags & GMEM_MOVEABLE) {
    b = static_cast<GlobalBlock*>(SysMalloc(sizeof(GlobalBlock)));
    void* data = bytes ? AllocData(bytes, zero) : nullptr;  // size 0: born discarded
    if (!b || (bytes && !data)) {
      SysFree(b);
      SysFree(data);
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    *b = GlobalBlock{kGlobalMagic, flags & (GMEM_MOVEABLE | GMEM_DISCARDABLE), bytes, 0, data};
  } else {
    size_t total;
    if (AddOverflows(kFixedHeader, bytes, &total) || !(b = static_cast<GlobalBlock*>(AllocData(total, zero)))) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    *b = GlobalBlock{kGlobalMagic, 0, bytes, 0, reinterpret_cast<char*>(b) + kFixedHeader};
  }
  std::lock_guard<std::mutex> guard(gLock);
  gHandles[HandleOfBlock(b)] = b;
  if (IsMoveable(b) && b->data) gMoveableData[b->data] = b;
  return const_cast<void*>(HandleOfBlock(b));
}

// Resizes the data of b to bytes, zeroing growth when asked; returns the block (a fixed one may
// have moved) or null. The caller holds gLock.
GlobalBlock* Resize(GlobalBlock* b, SIZE_T bytes, UINT flags) {
  bool zero = flags & GMEM_ZEROINIT;
  if (!IsMoveable(b)) {
    if (bytes <= b->size) {  // shrink in place: the handle is the data and must not move
      b->size = bytes;
      return b;
    }
    size_t total;
    void* moved = nullptr;
    // A fixed block may only move (and so change its handle) when the caller allows it.
    if (!(flags & GMEM_MOVEABLE) || AddOverflows(kFixedHeader, bytes, &total) ||
        !(moved = SysRealloc(b, total))) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    GlobalBlock* nb = static_cast<GlobalBlock*>(moved);
    if (zero) memset(reinterpret_cast<char*>(nb) + kFixedHeader + nb->size, 0, bytes - nb->size);
    gHandles.erase(gHandles.find(nb->data));  // the old address, still stored in the record
    nb->data = reinterpret_cast<char*>(nb) + kFixedHeader;
    nb->size = bytes;
    gHandles[nb->data] = nb;
    return nb;
  }
  if (bytes == 0) {  // discard: the handle stays, the data goes
    if (b->locks) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    if (b->data) gMoveableData.erase(b->data);
    SysFree(b->data);
    b->data = nullptr;
    b->size = 0;
    return b;
  }
  void* data = b->data ? SysRealloc(b->data, bytes) : AllocData(bytes, false);
  if (!data) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  SIZE_T kept = b->data ? b->size : 0;
  if (zero && bytes > kept) memset(static_cast<char*>(data) + kept, 0, bytes - kept);
  if (b->data) gMoveableData.erase(b->data);
  b->data = data;
  b->size = bytes;
  gMoveableData[data] = b;
  return b;
}

struct alignas(16) HeapBlock {
  uint64_t magic;
  SIZE_T size;
};
constexpr uint64_t kHeapMagic = 0x50414548504D4950ull;  // "PIMPHEAP"
struct ProcessHeap {
  uint32_t magic;
} gProcessHeap = {0x50414548};

HeapBlock* HeapBlockOf(LPCVOID mem) {
  HeapBlock* b = const_cast<HeapBlock*>(static_cast<const HeapBlock*>(mem)) - 1;
  return b->magic == kHeapMagic ? b : nullptr;
}

}  // namespace

long LiveGlobalBlocks() {
  std::lock_guard<std::mutex> guard(gLock);
  return long(gHandles.size());
}
long LiveHeapBlocks() { return gHeapBlocks.load(); }

}  // namespace pim::posix

using namespace pim::posix;

extern "C" {

// ---- Global -----------------------------------------------------------------------------------

WINBASEAPI HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes) { return Alloc(flags, bytes); }

WINBASEAPI HGLOBAL WINAPI GlobalReAlloc(HGLOBAL mem, SIZE_T bytes, UINT flags) {
  std::lock_guard<std::mutex> guard(gLock);
  GlobalBlock* b = Find(mem);
  if (!b) return nullptr;
  if (flags & GMEM_MODIFY) {  // only the discardable attribute changes
    if (IsMoveable(b)) b->flags = (b->flags & ~UINT(GMEM_DISCARDABLE)) | (flags & GMEM_DISCARDABLE);
    return mem;
  }
  b = Resize(b, bytes, flags);
  if (!b) return nullptr;
  return const_cast<void*>(HandleOfBlock(b));
}

WINBASEAPI LPVOID WINAPI GlobalLock(HGLOBAL mem) {
  std::lock_guard<std::mutex> guard(gLock);
  GlobalBlock* b = Find(mem);
  if (!b) return nullptr;
  if (IsMoveable(b) && b->data && b->locks < GMEM_LOCKCOUNT) ++b->locks;
  return b->data;
}

WINBASEAPI BOOL WINAPI GlobalUnlock(HGLOBAL mem) {
  std::lock_guard<std::mutex> guard(gLock);
  GlobalBlock* b = Find(mem);
  if (!b) return FALSE;
  if (!IsMoveable(b)) return TRUE;  // a fixed block counts no locks and stays "locked"
  if (b->locks == 0) return SetLastError(ERROR_NOT_LOCKED), FALSE;
  if (--b->locks > 0) return TRUE;
  SetLastError(NO_ERROR);
  return FALSE;
}

WINBASEAPI HGLOBAL WINAPI GlobalFree(HGLOBAL mem) {
  if (!mem) return nullptr;
  std::lock_guard<std::mutex> guard(gLock);
  GlobalBlock* b = Find(mem);
  if (!b) return mem;
  gHandles.erase(mem);
  b->magic = 0;
  if (IsMoveable(b)) {
    if (b->data) gMoveableData.erase(b->data);
    SysFree(b->data);
  }
  SysFree(b);
  return nullptr;
}

WINBASEAPI SIZE_T WINAPI GlobalSize(HGLOBAL mem) {
  std::lock_guard<std::mutex> guard(gLock);
  GlobalBlock* b = Find(mem);
  return b ? b->size : 0;
}

WINBASEAPI HGLOBAL WINAPI GlobalHandle(LPCVOID data) {
  std::lock_guard<std::mutex> guard(gLock);
  auto moveable = gMoveableData.find(data);
  if (moveable != gMoveableData.end()) return moveable->second;
  auto fixed = gHandles.find(data);
  if (fixed != gHandles.end() && !IsMoveable(fixed->second)) return const_cast<void*>(data);
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

WINBASEAPI UINT WINAPI GlobalFlags(HGLOBAL mem) {
  std::lock_guard<std::mutex> guard(gLock);
  GlobalBlock* b = Find(mem);
  if (!b) return GMEM_INVALID_HANDLE;
  if (!IsMoveable(b)) return 0;
  return b->locks | (b->flags & GMEM_DISCARDABLE) | (b->data ? 0 : GMEM_DISCARDED);
}

// ---- Local: the same blocks as global ones (the flag values agree) ----------------------------

WINBASEAPI HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T bytes) { return GlobalAlloc(flags, bytes); }
WINBASEAPI HLOCAL WINAPI LocalReAlloc(HLOCAL mem, SIZE_T bytes, UINT flags) { return GlobalReAlloc(mem, bytes, flags); }
WINBASEAPI LPVOID WINAPI LocalLock(HLOCAL mem) { return GlobalLock(mem); }
WINBASEAPI BOOL WINAPI LocalUnlock(HLOCAL mem) { return GlobalUnlock(mem); }
WINBASEAPI HLOCAL WINAPI LocalFree(HLOCAL mem) { return GlobalFree(mem); }
WINBASEAPI SIZE_T WINAPI LocalSize(HLOCAL mem) { return GlobalSize(mem); }

// ---- Heap: malloc with a small record that remembers the size ---------------------------------

WINBASEAPI HANDLE WINAPI GetProcessHeap(void) { return &gProcessHeap; }

static bool IsProcessHeap(HANDLE heap) {
  if (heap == &gProcessHeap) return true;
  SetLastError(ERROR_INVALID_HANDLE);
  return false;
}

WINBASEAPI LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
  if (!IsProcessHeap(heap)) return nullptr;
  size_t total;
  void* raw = nullptr;
  if (AddOverflows(sizeof(HeapBlock), bytes, &total) ||
      !(raw = (flags & HEAP_ZERO_MEMORY) ? SysCalloc(1, total) : SysMalloc(total))) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  HeapBlock* b = static_cast<HeapBlock*>(raw);
  *b = HeapBlock{kHeapMagic, bytes};
  ++gHeapBlocks;
  return b + 1;
}

WINBASEAPI LPVOID WINAPI HeapReAlloc(HANDLE heap, DWORD flags, LPVOID mem, SIZE_T bytes) {
  if (!IsProcessHeap(heap)) return nullptr;
  HeapBlock* b = mem ? HeapBlockOf(mem) : nullptr;
  if (!b) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
  SIZE_T old = b->size;
  if (bytes <= old || (flags & HEAP_REALLOC_IN_PLACE_ONLY)) {
    if (bytes > old) return SetLastError(ERROR_NOT_ENOUGH_MEMORY), nullptr;
    b->size = bytes;
    return mem;
  }
  size_t total;
  void* raw = nullptr;
  if (AddOverflows(sizeof(HeapBlock), bytes, &total) || !(raw = SysRealloc(b, total))) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  b = static_cast<HeapBlock*>(raw);
  b->size = bytes;
  if (flags & HEAP_ZERO_MEMORY) memset(reinterpret_cast<char*>(b + 1) + old, 0, bytes - old);
  return b + 1;
}

WINBASEAPI BOOL WINAPI HeapFree(HANDLE heap, DWORD flags, LPVOID mem) {
  if (!IsProcessHeap(heap)) return FALSE;
  if (!mem) return TRUE;
  HeapBlock* b = HeapBlockOf(mem);
  if (!b) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  b->magic = 0;
  SysFree(b);
  --gHeapBlocks;
  return TRUE;
}

WINBASEAPI SIZE_T WINAPI HeapSize(HANDLE heap, DWORD flags, LPCVOID mem) {
  if (!IsProcessHeap(heap)) return SIZE_T(-1);
  HeapBlock* b = mem ? HeapBlockOf(mem) : nullptr;
  if (!b) return SetLastError(ERROR_INVALID_PARAMETER), SIZE_T(-1);
  return b->size;
}

}  // extern "C"
