// The system-call table. Each entry counts its calls and may be told to fail the n-th next one,
// so a test can walk a failure over every call site of an operation (PimPosixFailCall).
#include "internal.h"

#include <atomic>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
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
};

Syscall gCalls[] = {
    {"open", EACCES, {0}, {0}},    {"close", EIO, {0}, {0}},      {"read", EIO, {0}, {0}},
    {"write", EIO, {0}, {0}},      {"lseek", EINVAL, {0}, {0}},   {"fstat", EIO, {0}, {0}},
    {"stat", ENOENT, {0}, {0}},    {"fsync", EIO, {0}, {0}},      {"ftruncate", EIO, {0}, {0}},
    {"unlink", EACCES, {0}, {0}},  {"rename", EACCES, {0}, {0}},  {"malloc", ENOMEM, {0}, {0}},
    {"mmap", ENOMEM, {0}, {0}},    {"munmap", EINVAL, {0}, {0}},  {"mprotect", ENOMEM, {0}, {0}},
    {"msync", EIO, {0}, {0}},      {"dlopen", ENOENT, {0}, {0}},  {"mkstemp", EACCES, {0}, {0}},
    {"dup", EMFILE, {0}, {0}},
};
static_assert(sizeof(gCalls) / sizeof(gCalls[0]) == size_t(Sys::Count));

Syscall* Find(const char* name) {
  if (!name) return nullptr;
  for (Syscall& s : gCalls)
    if (strcmp(s.name, name) == 0) return &s;
  return nullptr;
}

}  // namespace

bool FaultNow(Sys which) {
  Syscall& s = gCalls[size_t(which)];
  long n = ++s.calls;
  long at = s.failAt.load();
  if (at == 0 || n != at || !s.failAt.compare_exchange_strong(at, 0)) return false;
  errno = s.error;
  return true;
}

int SysOpen(const char* path, int flags, mode_t mode) {
  return FaultNow(Sys::Open) ? -1 : ::open(path, flags | O_CLOEXEC, mode);
}
int SysClose(int fd) { return FaultNow(Sys::Close) ? -1 : ::close(fd); }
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

PIMWIN32_API BOOL PimPosixFailCall(const char* name, int nth) {
  Syscall* s = Find(name);
  if (!s) return FALSE;
  s->failAt.store(nth > 0 ? s->calls.load() + nth : 0);
  return TRUE;
}

PIMWIN32_API long PimPosixCallCount(const char* name) {
  Syscall* s = Find(name);
  return s ? s->calls.load() : -1;
}

PIMWIN32_API void PimPosixResetFaults(void) {
  for (Syscall& s : gCalls) {
    s.failAt.store(0);
    s.calls.store(0);
  }
}

}  // extern "C"
