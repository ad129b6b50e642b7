// Virtual memory and file mappings over mmap.
//
// Views and virtual regions are remembered (base -> length) because munmap needs the length
// that UnmapViewOfFile and VirtualFree(MEM_RELEASE, 0) do not pass. View offsets follow the
// Windows rule: multiples of the 64 KiB allocation granularity, whatever the page size.
#include "internal.h"

#include <errno.h>
#include <fcntl.h>
#include <atomic>
#include <map>
#include <mutex>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace pim::posix {
namespace {

// Implements the Win32 virtual memory, system information and file mapping calls with mmap,
// mprotect, munmap and msync. Reserved regions go into one table and mapped views into another;
// freeing, committing, decommitting and flushing look an address up there first, so an address
// these calls did not hand out is refused. A mapping object holds a descriptor and a size, and a
// view is cut from it. One mutex guards both tables, while the count of open mapping objects is
// atomic. Failures set the thread's last error and return null or FALSE.
constexpr DWORD kGranularity = 65536;

struct Mapping {
  int fd;          // our own descriptor: the mapping outlives the file handle it was made from
  uint64_t size;   // bytes a view may reach
  bool writable;   // made with PAGE_READWRITE
};

std::mutex gLock;
std::map<uintptr_t, size_t> gViews;    // base -> length
std::map<uintptr_t, size_t> gRegions;  // VirtualAlloc base -> length
std::atomic<long> gMappings{0};         // mapping objects not yet closed

// Asked of the system once; the static keeps the answer for later calls. The rounding masks in
// this code rely on it being a power of two.
size_t PageSize() {
  static const size_t page = size_t(sysconf(_SC_PAGESIZE));
  return page;
}

// The entry of map whose range holds [address, address + bytes), or end().
std::map<uintptr_t, size_t>::iterator Containing(std::map<uintptr_t, size_t>& map, uintptr_t address,
                                                 size_t bytes) {
  // upper_bound finds the first entry that starts after address, so the one before it is the only
  // candidate. With an entry at 0x10000 of length 0x3000, address 0x11000 gives offset 0x1000 and
  // leaves room for 0x2000 bytes, not 0x2001. Comparing bytes with what is left, instead of adding
  // it to address, cannot overflow. A range that runs over into a neighbouring entry is refused.
  auto it = map.upper_bound(address);
  if (it == map.begin()) return map.end();
  --it;
  size_t offset = address - it->first;
  if (offset >= it->second || bytes > it->second - offset) return map.end();
  return it;
}

bool ProtectionOf(DWORD protect, int* prot) {
  // The low byte carries exactly one access value, so two values combined, such as PAGE_READONLY
  // with PAGE_READWRITE, match no case. Modifiers above it, such as PAGE_GUARD, do not affect the
  // result. On false, *prot is left unset.
  switch (protect & 0xFF) {
    case PAGE_NOACCESS: *prot = PROT_NONE; return true;
    case PAGE_READONLY: *prot = PROT_READ; return true;
    case PAGE_READWRITE: case PAGE_WRITECOPY: *prot = PROT_READ | PROT_WRITE; return true;
    case PAGE_EXECUTE: *prot = PROT_EXEC; return true;
    case PAGE_EXECUTE_READ: *prot = PROT_READ | PROT_EXEC; return true;
    case PAGE_EXECUTE_READWRITE: *prot = PROT_READ | PROT_WRITE | PROT_EXEC; return true;
    default: return false;
  }
}

// Reserves bytes of address space at a multiple of the granularity, as Windows places regions.
void* MapAligned(size_t bytes, int prot) {
  // mmap aligns only to pages, so enough is added for an aligned start to fall inside. With
  // 4096-byte pages extra is 61440: if raw is 0x7f0000003000, aligned is 0x7f0000010000, the 53248
  // bytes before it are unmapped, and so are the 8192 left over after the block. bytes must
  // already be a multiple of the page size, or the tail's munmap would get an unaligned address.
  size_t extra = kGranularity > PageSize() ? kGranularity - PageSize() : 0;
  size_t total;
  if (AddOverflows(bytes, extra, &total)) return errno = ENOMEM, MAP_FAILED;
  void* raw = SysMmap(nullptr, total, prot, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (raw == MAP_FAILED) return MAP_FAILED;
  uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  uintptr_t aligned = (start + kGranularity - 1) & ~uintptr_t(kGranularity - 1);
  if (aligned > start) ::munmap(raw, aligned - start);
  uintptr_t end = start + total, want = aligned + bytes;
  if (end > want) ::munmap(reinterpret_cast<void*>(want), end - want);
  return reinterpret_cast<void*>(aligned);
}

}  // namespace

// Does no check of its own, so the handle must already be known to be a live mapping. Views made
// from it stay usable, because mmap keeps its own reference to the file after the descriptor is
// closed.
bool CloseMapping(HANDLE handle) {
  Mapping* m = static_cast<Mapping*>(handle);
  // Must come before SysFree: once the memory is free, a new object may get the same address and
  // register it, and a later unregister would remove that object's entry.
  UnregisterObject(m);
  ::close(m->fd);
  SysFree(m);
  --gMappings;
  return true;
}

long LiveRegions() {
  std::lock_guard<std::mutex> guard(gLock);
  return long(gRegions.size());
}
long LiveViews() {
  std::lock_guard<std::mutex> guard(gLock);
  return long(gViews.size());
}
long LiveMappings() { return gMappings.load(); }

}  // namespace pim::posix

using namespace pim::posix;

extern "C" {

// ---- Virtual memory ---------------------------------------------------------------------------

WINBASEAPI LPVOID WINAPI VirtualAlloc(LPVOID address, SIZE_T bytes, DWORD type, DWORD protect) {
  // Three ways through: committing inside an existing region, refusing a reservation at a given
  // address, and making a new region. MEM_COMMIT without an address reserves and commits in one
  // step.
  int prot;
  if (bytes == 0 || !(type & (MEM_COMMIT | MEM_RESERVE)) || !ProtectionOf(protect, &prot))
    return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
  size_t page = PageSize();
  std::lock_guard<std::mutex> guard(gLock);
  if (address && !(type & MEM_RESERVE)) {
    // Commit pages of a region reserved before: they become accessible (and read as zero).
    uintptr_t first = reinterpret_cast<uintptr_t>(address) & ~uintptr_t(page - 1);
    size_t span;
    // Widens the request to whole pages. For address 0x11800 and 0x1000 bytes with 4096-byte
    // pages, first is 0x11000, span becomes 0x1800 and then rounds up to 0x2000, so both touched
    // pages are committed.
    if (AddOverflows(reinterpret_cast<uintptr_t>(address) - first, bytes, &span) ||
        AddOverflows(span, page - 1, &span))
      return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
    span &= ~(page - 1);
    // The whole span must lie in one region; otherwise mprotect could change the access of memory
    // that does not come from VirtualAlloc.
    if (Containing(gRegions, first, span) == gRegions.end())
      return SetLastError(ERROR_INVALID_ADDRESS), nullptr;
    if (SysMprotect(reinterpret_cast<void*>(first), span, prot) != 0) return SetErrorFromErrno(), nullptr;
    return reinterpret_cast<void*>(first);
  }
  if (address) return SetLastError(ERROR_INVALID_ADDRESS), nullptr;  // no placement at a chosen address
  size_t span;
  if (AddOverflows(bytes, page - 1, &span)) return SetLastError(ERROR_NOT_ENOUGH_MEMORY), nullptr;
  span &= ~(page - 1);
  // A region that is only reserved gets PROT_NONE, so touching it faults until a later commit
  // raises the access.
  void* base = MapAligned(span, (type & MEM_COMMIT) ? prot : PROT_NONE);
  if (base == MAP_FAILED) return SetLastError(ERROR_NOT_ENOUGH_MEMORY), nullptr;
  // The rounded length is stored, since release and the range checks work in whole pages: a
  // request for 1 byte is remembered as 4096 on a system with such pages.
  gRegions[reinterpret_cast<uintptr_t>(base)] = span;
  return base;
}

// MEM_RELEASE gives back a whole region and needs its exact base and bytes 0. MEM_DECOMMIT takes
// any address within a region and keeps the table entry, so the pages can be committed again and
// the region released later.
WINBASEAPI BOOL WINAPI VirtualFree(LPVOID address, SIZE_T bytes, DWORD type) {
  std::lock_guard<std::mutex> guard(gLock);
  uintptr_t at = reinterpret_cast<uintptr_t>(address);
  if (type == MEM_RELEASE) {
    auto it = gRegions.find(at);
    if (bytes != 0) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    if (it == gRegions.end()) return SetLastError(ERROR_INVALID_ADDRESS), FALSE;
    // The entry goes only after munmap succeeds, so a failed release can be tried again. Holding
    // the lock over both steps matters: another thread may be given the same address at once, and
    // its new entry must not be the one erased.
    if (SysMunmap(address, it->second) != 0) return SetErrorFromErrno(), FALSE;
    gRegions.erase(it);
    return TRUE;
  }
  if (type == MEM_DECOMMIT) {
    size_t page = PageSize();
    uintptr_t first = at & ~uintptr_t(page - 1);
    auto it = Containing(gRegions, first, 1);
    if (it == gRegions.end()) return SetLastError(ERROR_INVALID_ADDRESS), FALSE;
    // bytes 0 means from first to the region's end: for a region at 0x10000 of length 0x4000 and
    // first 0x12000, that is 0x2000.
    size_t span = bytes ? ((at - first + bytes + page - 1) & ~(page - 1)) : it->first + it->second - first;
    // MAP_FIXED replaces whatever is mapped in its range, so the span must be proved to stay in
    // this region before the call.
    if (Containing(gRegions, first, span) != it) return SetLastError(ERROR_INVALID_ADDRESS), FALSE;
    void* p = reinterpret_cast<void*>(first);
    // Fresh zero pages replace the old ones; access faults until they are committed again.
    if (SysMmap(p, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0) == MAP_FAILED)
      return SetErrorFromErrno(), FALSE;
    return TRUE;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

WINBASEAPI void WINAPI GetSystemInfo(LPSYSTEM_INFO info) {
  if (!info) return;
  memset(info, 0, sizeof *info);
#if defined(__x86_64__)
  info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
  info->dwProcessorType = 8664;
#elif defined(__i386__)
  info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_INTEL;
  info->dwProcessorType = 586;
#elif defined(__aarch64__)
  info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_ARM64;
#elif defined(__arm__)
  info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_ARM;
#else
  info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_UNKNOWN;
#endif
  info->dwPageSize = DWORD(PageSize());
  info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(uintptr_t(kGranularity));
  info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(~uintptr_t(0) >> 1);
  long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  info->dwNumberOfProcessors = cpus > 0 ? DWORD(cpus) : 1;
  // One bit for each processor: 8 of them give 0xFF. A shift by the full width of the type is
  // undefined, so that many processors or more take the all-ones branch.
  info->dwActiveProcessorMask = info->dwNumberOfProcessors >= sizeof(DWORD_PTR) * 8
                                    ? ~DWORD_PTR(0)
                                    : (DWORD_PTR(1) << info->dwNumberOfProcessors) - 1;
  info->dwAllocationGranularity = kGranularity;
}

WINBASEAPI void WINAPI GetNativeSystemInfo(LPSYSTEM_INFO info) { GetSystemInfo(info); }

// ---- File mappings ----------------------------------------------------------------------------

WINBASEAPI HANDLE WINAPI CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES sa, DWORD protect,
                                            DWORD sizeHigh, DWORD sizeLow, LPCSTR name) {
  DWORD page = protect & 0xFF;
  if (page != PAGE_READONLY && page != PAGE_READWRITE && page != PAGE_WRITECOPY &&
      page != PAGE_EXECUTE_READ && page != PAGE_EXECUTE_READWRITE)
    return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
  // PAGE_WRITECOPY does not count as writable, because changes made through its copy views never
  // reach the file; a descriptor open for reading is enough.
  bool writable = page == PAGE_READWRITE || page == PAGE_EXECUTE_READWRITE;
  // The two halves form one 64-bit size: high 1 and low 0 mean 4 GiB. The limit below exists
  // because file sizes and offsets are signed.
  uint64_t size = (uint64_t(sizeHigh) << 32) | sizeLow;
  if (size > uint64_t(INT64_MAX)) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;

  int fd;
  if (file == INVALID_HANDLE_VALUE) {
    // Memory not backed by a named file: an unlinked temporary file of the asked size.
    if (size == 0) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
    const char* dir = getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/pimwin32-XXXXXX";
    // mkstemp writes the chosen name into pattern, which is why the unlink below uses the same
    // string. The file's storage lives on until the last descriptor and view are gone.
    fd = KeepDescriptor(SysMkstemp(pattern.data()));
    if (fd < 0) return SetErrorFromErrno(), nullptr;
    ::unlink(pattern.c_str());
    if (SysFtruncate(fd, off_t(size)) != 0) {
      SetErrorFromErrno();
      ::close(fd);
      return nullptr;
    }
  } else {
    int source = DescriptorOf(file);
    if (source < 0) return nullptr;
    int mode = fcntl(source, F_GETFL);
    if (mode < 0) return SetLastError(ERROR_INVALID_HANDLE), nullptr;
    mode &= O_ACCMODE;
    // mmap needs a descriptor open for reading even for a view that writes, and a shared writable
    // view needs one open for both.
    if (mode == O_WRONLY || (writable && mode != O_RDWR)) return SetLastError(ERROR_ACCESS_DENIED), nullptr;
    struct stat st;
    if (SysFstat(source, &st) != 0) return SetErrorFromErrno(), nullptr;
    uint64_t fileSize = uint64_t(st.st_size);
    if (size == 0) {
      if (fileSize == 0) return SetLastError(ERROR_FILE_INVALID), nullptr;
      size = fileSize;
    } else if (size > fileSize) {
      // Windows grows the file to the mapping's size when the mapping may write.
      if (!writable) return SetLastError(ERROR_NOT_ENOUGH_MEMORY), nullptr;
      if (SysFtruncate(source, off_t(size)) != 0) return SetErrorFromErrno(), nullptr;
    }
    fd = SysDupAbove(source, 3);
    if (fd < 0) return SetErrorFromErrno(), nullptr;
  }
  Mapping* m = static_cast<Mapping*>(SysMalloc(sizeof(Mapping)));
  if (!m) {
    ::close(fd);
    return SetLastError(ERROR_NOT_ENOUGH_MEMORY), nullptr;
  }
  *m = Mapping{fd, size, writable};
  RegisterObject(m, Kind::Mapping);
  ++gMappings;
  // Clears any older error, because Win32 callers look at the last error even after success, to
  // learn whether a mapping already existed.
  SetLastError(ERROR_SUCCESS);
  return m;
}

WINBASEAPI LPVOID WINAPI MapViewOfFile(HANDLE handle, DWORD access, DWORD offsetHigh, DWORD offsetLow,
                                       SIZE_T bytes) {
  if (!IsObject(handle, Kind::Mapping)) return SetLastError(ERROR_INVALID_HANDLE), nullptr;
  const Mapping* m = static_cast<const Mapping*>(handle);
  uint64_t offset = (uint64_t(offsetHigh) << 32) | offsetLow;
  if (offset % kGranularity != 0) return SetLastError(ERROR_MAPPED_ALIGNMENT), nullptr;
  // Subtracting only after offset is known to be below size keeps the unsigned arithmetic from
  // wrapping. With size 100000 and offset 65536, up to 34464 bytes can be asked for, and bytes 0
  // takes them all.
  if (offset >= m->size || bytes > m->size - offset) return SetLastError(ERROR_ACCESS_DENIED), nullptr;
  uint64_t length = bytes ? bytes : m->size - offset;
  if (length > SIZE_MAX) return SetLastError(ERROR_NOT_ENOUGH_MEMORY), nullptr;

  int prot, flags = MAP_SHARED;
  // FILE_MAP_ALL_ACCESS contains the copy bit as well as the write bit, so write must be ruled out
  // here or such a view would become private and its changes would not reach the file.
  if (access & FILE_MAP_COPY && !(access & FILE_MAP_WRITE)) {
    prot = PROT_READ | PROT_WRITE;
    flags = MAP_PRIVATE;
  } else if (access & FILE_MAP_WRITE) {
    if (!m->writable) return SetLastError(ERROR_ACCESS_DENIED), nullptr;
    prot = PROT_READ | PROT_WRITE;
  } else if (access & FILE_MAP_READ) {
    prot = PROT_READ;
  } else {
    return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
  }
  void* base = SysMmap(nullptr, size_t(length), prot, flags, m->fd, off_t(offset));
  if (base == MAP_FAILED) return SetLastError(ERROR_NOT_ENOUGH_MEMORY), nullptr;
  std::lock_guard<std::mutex> guard(gLock);
  gViews[reinterpret_cast<uintptr_t>(base)] = size_t(length);
  return base;
}

WINBASEAPI BOOL WINAPI UnmapViewOfFile(LPCVOID base) {
  std::lock_guard<std::mutex> guard(gLock);
  auto it = gViews.find(reinterpret_cast<uintptr_t>(base));
  if (it == gViews.end()) return SetLastError(ERROR_INVALID_ADDRESS), FALSE;
  if (SysMunmap(const_cast<void*>(base), it->second) != 0) return SetErrorFromErrno(), FALSE;
  gViews.erase(it);
  return TRUE;
}

// bytes 0 flushes to the end of the view that holds address.
WINBASEAPI BOOL WINAPI FlushViewOfFile(LPCVOID address, SIZE_T bytes) {
  std::lock_guard<std::mutex> guard(gLock);
  uintptr_t at = reinterpret_cast<uintptr_t>(address);
  auto it = Containing(gViews, at, 1);
  if (it == gViews.end()) return SetLastError(ERROR_INVALID_ADDRESS), FALSE;
  // Requests past the view's end are cut to it. msync wants a page-aligned start, so the range is
  // stretched back: with 4096-byte pages, address 0x12345 and 0x100 bytes become 0x12000 and
  // 0x445. The start cannot fall before the view, whose base is itself page-aligned.
  size_t rest = it->first + it->second - at;
  size_t span = bytes == 0 || bytes > rest ? rest : bytes;
  uintptr_t first = at & ~uintptr_t(PageSize() - 1);
  if (SysMsync(reinterpret_cast<void*>(first), span + (at - first), MS_SYNC) != 0) return SetErrorFromErrno(), FALSE;
  return TRUE;
}

}  // extern "C"
