// The system-call table. Each entry counts its calls and may be told to fail the n-th next one,
// or every one from the n-th on, so a test can walk a failure over every call site of an
// operation (PimPosixFailCall, PimPosixFailCalls). One more counter, "*", counts the calls of
// every kind together, so one walk covers them all.
#include "internal.h"

#include <atomic>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace pim::posix {
namespace {

struct Syscall {
  const char* name;
  int error;                  // errno of an injected failure
  std::atomic<long> calls;    // made so far
  std::atomic<long> failAt;   // the call number that fails, 0 for none
  std::atomic<bool> persist;  // every call from failAt on fails, not only that one
};

Syscall gCalls[] = {
    {"open", EACCES, {0}, {0}, {false}},    {"close", EIO, {0}, {0}, {false}},
    {"read", EIO, {0}, {0}, {false}},       {"write", EIO, {0}, {0}, {false}},
    {"lseek", EINVAL, {0}, {0}, {false}},   {"fstat", EIO, {0}, {0}, {false}},
    {"stat", ENOENT, {0}, {0}, {false}},    {"fsync", EIO, {0}, {0}, {false}},
    {"ftruncate", EIO, {0}, {0}, {false}},  {"unlink", EACCES, {0}, {0}, {false}},
    {"rename", EACCES, {0}, {0}, {false}},  {"malloc", ENOMEM, {0}, {0}, {false}},
    {"mmap", ENOMEM, {0}, {0}, {false}},    {"munmap", EINVAL, {0}, {0}, {false}},
    {"mprotect", ENOMEM, {0}, {0}, {false}}, {"msync", EIO, {0}, {0}, {false}},
    {"dlopen", ENOENT, {0}, {0}, {false}},  {"mkstemp", EACCES, {0}, {0}, {false}},
    {"dup", EMFILE, {0}, {0}, {false}},     {"thread", EAGAIN, {0}, {0}, {false}},
};
// "*": the calls of every kind but the releases (close, munmap), in the order they are made.
// A release that fails leaves its object behind whatever the caller does, so a walk over
// every call would only find the layer's own leaks there; they are failed by name.
Syscall gAny = {"*", 0, {0}, {0}, {false}};
static_assert(sizeof(gCalls) / sizeof(gCalls[0]) == size_t(Sys::Count));

Syscall* Find(const char* name) {
  if (!name) return nullptr;
  if (strcmp(name, gAny.name) == 0) return &gAny;
  for (Syscall& s : gCalls)
    if (strcmp(s.name, name) == 0) return &s;
  return nullptr;
}

// Counts a call on s; true when this one is to fail.
bool Due(Syscall& s) {
  long n = ++s.calls;
  long at = s.failAt.load();
  if (at == 0 || n < at) return false;
  if (s.persist.load()) return true;
  return n == at && s.failAt.compare_exchange_strong(at, 0);
}

}  // namespace

bool FaultNow(Sys which) {
  Syscall& s = gCalls[size_t(which)];
  bool fail = Due(s);
  if (which != Sys::Close && which != Sys::Munmap) fail = Due(gAny) || fail;
  if (fail) {
    // PIM_FAULT_TRACE set: each injected failure is named on stderr, for finding a call site.
    static const bool trace = getenv("PIM_FAULT_TRACE") != nullptr;
    if (trace) fprintf(stderr, "pimwin32: injected failure of %s (its call %ld)\n", s.name, s.calls.load());
    errno = s.error;
  }
  return fail;
}

int SysOpen(const char* path, int flags, mode_t mode) {
  return FaultNow(Sys::Open) ? -1 : ::open(path, flags | O_CLOEXEC, mode);
}
// A close that fails has still released the descriptor (as Linux's does on EIO).
int SysClose(int fd) {
  if (!FaultNow(Sys::Close)) return ::close(fd);
  ::close(fd);
  errno = EIO;
  return -1;
}
ssize_t SysRead(int fd, void* b, size_t n) { return FaultNow(Sys::Read) ? -1 : ::read(fd, b, n); }
ssize_t SysWrite(int fd, const void* b, size_t n) { return FaultNow(Sys::Write) ? -1 : ::write(fd, b, n); }
off_t SysLseek(int fd, off_t o, int w) { return FaultNow(Sys::Lseek) ? off_t(-1) : ::lseek(fd, o, w); }
int SysFstat(int fd, struct stat* st) { return FaultNow(Sys::Fstat) ? -1 : ::fstat(fd, st); }
int SysStat(const char* p, struct stat* st) { return FaultNow(Sys::Stat) ? -1 : ::stat(p, st); }
int SysFsync(int fd) { return FaultNow(Sys::Fsync) ? -1 : ::fsync(fd); }
int SysFtruncate(int fd, off_t n) { return FaultNow(Sys::Ftruncate) ? -1 : ::ftruncate(fd, n); }
int SysUnlink(const char* p) { return FaultNow(Sys::Unlink) ? -1 : ::unlink(p); }
int SysRename(const char* a, const char* b) { return FaultNow(Sys::Rename) ? -1 : ::rename(a, b); }
// No single block beyond kMaxAllocation: such a request fails as memory running out would,
// rather than reaching an allocator that may abort on it (sanitizers do).
static bool TooLarge(size_t n) { return n > kMaxAllocation && (errno = ENOMEM, true); }
void* SysMalloc(size_t n) { return FaultNow(Sys::Malloc) || TooLarge(n) ? nullptr : ::malloc(n ? n : 1); }
void* SysCalloc(size_t c, size_t n) {
  size_t total;
  if (FaultNow(Sys::Malloc) || __builtin_mul_overflow(c, n, &total) || TooLarge(total)) return errno = ENOMEM, nullptr;
  return ::calloc(c ? c : 1, n ? n : 1);
}
void* SysRealloc(void* p, size_t n) { return FaultNow(Sys::Malloc) || TooLarge(n) ? nullptr : ::realloc(p, n ? n : 1); }
void SysFree(void* p) { ::free(p); }
void* SysMmap(void* a, size_t n, int prot, int flags, int fd, off_t o) {
  return FaultNow(Sys::Mmap) ? MAP_FAILED : ::mmap(a, n, prot, flags, fd, o);
}
int SysMunmap(void* a, size_t n) { return FaultNow(Sys::Munmap) ? -1 : ::munmap(a, n); }
int SysMprotect(void* a, size_t n, int prot) { return FaultNow(Sys::Mprotect) ? -1 : ::mprotect(a, n, prot); }
int SysMsync(void* a, size_t n, int f) { return FaultNow(Sys::Msync) ? -1 : ::msync(a, n, f); }
void* SysDlopen(const char* name, int flags) { return FaultNow(Sys::Dlopen) ? nullptr : ::dlopen(name, flags); }
int SysMkstemp(char* pattern) { return FaultNow(Sys::Mkstemp) ? -1 : ::mkostemp(pattern, O_CLOEXEC); }
int SysDupAbove(int fd, int lowest) { return FaultNow(Sys::Dup) ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, lowest); }

ssize_t ReadFull(int fd, void* buffer, size_t bytes) {
  size_t done = 0;
  while (done < bytes) {
    ssize_t n = SysRead(fd, static_cast<char*>(buffer) + done, bytes - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += size_t(n);
  }
  return ssize_t(done);
}

ssize_t WriteFull(int fd, const void* buffer, size_t bytes) {
  size_t done = 0;
  while (done < bytes) {
    ssize_t n = SysWrite(fd, static_cast<const char*>(buffer) + done, bytes - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += size_t(n);
  }
  return ssize_t(done);
}

}  // namespace pim::posix

using namespace pim::posix;

extern "C" {

PIMWIN32_API BOOL PimPosixFailCalls(const char* name, int nth, BOOL persist) {
  Syscall* s = Find(name);
  if (!s) return FALSE;
  s->failAt.store(0);
  s->persist.store(persist != FALSE);
  s->failAt.store(nth > 0 ? s->calls.load() + nth : 0);
  return TRUE;
}

PIMWIN32_API BOOL PimPosixFailCall(const char* name, int nth) { return PimPosixFailCalls(name, nth, FALSE); }

PIMWIN32_API long PimPosixCallCount(const char* name) {
  Syscall* s = Find(name);
  return s ? s->calls.load() : -1;
}

PIMWIN32_API void PimPosixResetFaults(void) {
  for (Syscall& s : gCalls) {
    s.failAt.store(0);
    s.persist.store(false);
    s.calls.store(0);
  }
  gAny.failAt.store(0);
  gAny.persist.store(false);
  gAny.calls.store(0);
}

PIMWIN32_API void PimPosixCountLive(PimPosixLiveObjects* live) {
  if (!live) return;
  live->globalBlocks = LiveGlobalBlocks();
  live->heapBlocks = LiveHeapBlocks();
  live->virtualRegions = LiveRegions();
  live->views = LiveViews();
  live->mappings = LiveMappings();
  live->palettes = LivePalettes();
  live->threads = LiveThreads();
}

}  // extern "C"
