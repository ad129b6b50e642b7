// Shared by the files of libpimwin32: the system-call table, error translation, the object
// registry and path handling. Nothing here is exported.
#pragma once

#include "win32api.h"

#include <stdint.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace pim::posix {

// ---- System calls ---------------------------------------------------------------------------
// Every call the layer makes into the system goes through one of these, so that a test can make
// the n-th one fail (PimPosixFailCall). Each behaves exactly as the call it is named after.
enum class Sys {
  Open, Close, Read, Write, Lseek, Fstat, Stat, Fsync, Ftruncate, Unlink, Rename, Malloc,
  Mmap, Munmap, Mprotect, Msync, Dlopen, Mkstemp, Dup, Thread, Count
};

// Counts one call of s; true when the test asked this call to fail.
bool FaultNow(Sys s);

// Live objects of each kind, for PimPosixCountLive: each file counts its own.
long LiveGlobalBlocks();  // memory.cpp: global and local handles
long LiveHeapBlocks();    // memory.cpp: HeapAlloc blocks not yet freed
long LiveRegions();       // mapping.cpp: VirtualAlloc regions
long LiveViews();         // mapping.cpp: mapped views
long LiveMappings();      // mapping.cpp: file-mapping objects
long LivePalettes();      // gdi.cpp: palettes
long LiveThreads();       // threads.cpp: thread handles not yet closed

// The largest single allocation the layer asks for (see PIM_MAX_ALLOCATION in win32api.h).
constexpr size_t kMaxAllocation = PIM_MAX_ALLOCATION;

int SysOpen(const char* path, int flags, mode_t mode = 0);
int SysClose(int fd);
ssize_t SysRead(int fd, void* buffer, size_t bytes);
ssize_t SysWrite(int fd, const void* buffer, size_t bytes);
off_t SysLseek(int fd, off_t offset, int whence);
int SysFstat(int fd, struct stat* st);
int SysStat(const char* path, struct stat* st);
int SysFsync(int fd);
int SysFtruncate(int fd, off_t size);
int SysUnlink(const char* path);
int SysRename(const char* from, const char* to);
void* SysMalloc(size_t bytes);
void* SysCalloc(size_t count, size_t bytes);
void* SysRealloc(void* block, size_t bytes);
void SysFree(void* block);
void* SysMmap(void* address, size_t bytes, int prot, int flags, int fd, off_t offset);
int SysMunmap(void* address, size_t bytes);
int SysMprotect(void* address, size_t bytes, int prot);
int SysMsync(void* address, size_t bytes, int flags);
void* SysDlopen(const char* name, int flags);
int SysMkstemp(char* pattern);
int SysDupAbove(int fd, int lowest); // fcntl F_DUPFD_CLOEXEC

// Loops over short transfers and EINTR. Returns the bytes moved (fewer only at end of file, or
// when the device takes no more), or -1 with errno set.
ssize_t ReadFull(int fd, void* buffer, size_t bytes);
ssize_t WriteFull(int fd, const void* buffer, size_t bytes);

// ---- Errors -----------------------------------------------------------------------------------
DWORD ErrorFromErrno(int error);
void SetErrorFromErrno();  // SetLastError(ErrorFromErrno(errno))

// ---- Handles ----------------------------------------------------------------------------------
// File HANDLEs are descriptors below this value; everything else we hand out is an address.
constexpr uintptr_t kDescriptorLimit = uintptr_t(1) << 20;
// The descriptor behind a file HANDLE, or -1 (with ERROR_INVALID_HANDLE) for anything else.
int DescriptorOf(HANDLE file);
inline HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd)); }

// Objects we hand out as handles (mappings, palettes) are registered by address, so that a
// stale or foreign handle is refused instead of being read.
enum class Kind : uint32_t { None, Mapping, Palette, Thread };
void RegisterObject(const void* object, Kind kind);
bool IsObject(const void* object, Kind kind);
Kind KindOf(const void* object);
void UnregisterObject(const void* object);

bool CloseMapping(HANDLE mapping);  // mapping.cpp: CloseHandle on a mapping
bool CloseThread(HANDLE thread);    // threads.cpp: CloseHandle on a thread

// ---- Paths ------------------------------------------------------------------------------------
// A Win32 path argument as a POSIX path: '\\' separates folders like '/'.
std::string PosixPath(const char* path);
// A new descriptor for a file just opened, never 0, 1 or 2 (so that a file HANDLE is never
// null and never a standard stream); closes fd on failure.
int KeepDescriptor(int fd);
// The folder the Windows directory stands for (PIM_WINDOWS_DIR or the default).
std::string WindowsDirectory();

// ---- Overflow-checked sizes ------------------------------------------------------------------
inline bool AddOverflows(size_t a, size_t b, size_t* sum) { return __builtin_add_overflow(a, b, sum); }

}  // namespace pim::posix
