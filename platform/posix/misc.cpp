// Last-error state, errno translation, the object registry, paths, system folders and time.
#include "internal.h"

#include <errno.h>
#include <limits.h>
#include <mutex>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>
#include <unordered_map>

namespace pim::posix {
namespace {

// Keeps the state and small helpers that the other Win32 calls build on. Each thread has its own
// last error, set directly or translated from errno. A table under one mutex records the kind of
// each registered object, so a handle can be checked before it is followed. The rest turns paths,
// folders and time into the forms Win32 callers expect.
thread_local DWORD tLastError = 0;

std::mutex gObjectsLock;
// Built on first use, so it is ready even for code that runs during static initialisation. Callers
// hold gObjectsLock while they use the reference.
std::unordered_map<const void*, Kind>& Objects() {
  static std::unordered_map<const void*, Kind> objects;
  return objects;
}

constexpr const char kDefaultWindowsDir[] = "/usr/local/share/pim/windows";

// Copies text to a Win32 caller's buffer by the folder-query rules: the length without the
// terminator when it fits, else the size needed with it (and the buffer untouched).
UINT CopyFolder(const std::string& text, LPSTR buffer, UINT size) {
  // A result below size means success: "/usr" needs size 5 and returns 4, while size 4 returns 5.
  if (text.size() + 1 > size || !buffer) return UINT(text.size() + 1);
  memcpy(buffer, text.c_str(), text.size() + 1);
  return UINT(text.size());
}

}  // namespace

DWORD ErrorFromErrno(int error) {
  // Some errno names share a value on Linux, such as EAGAIN with EWOULDBLOCK and ENOTSUP with
  // EOPNOTSUPP; adding the second name would be a duplicate case.
  switch (error) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES: case EPERM: case EISDIR: case EROFS: case ETXTBSY: case EXDEV:
      return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENOSPC: case EDQUOT: case EFBIG: return ERROR_DISK_FULL;
    case EMFILE: case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EINVAL: case ESPIPE: case EOVERFLOW: return ERROR_INVALID_PARAMETER;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ENOSYS: case ENOTSUP: return ERROR_NOT_SUPPORTED;
    case EFAULT: return ERROR_NOACCESS;
    case EBUSY: case EAGAIN: return ERROR_SHARING_VIOLATION;
    default: return ERROR_GEN_FAILURE;
  }
}

// Call it right after the failure, before cleanup such as close can overwrite errno.
void SetErrorFromErrno() { tLastError = ErrorFromErrno(errno); }

int DescriptorOf(HANDLE file) {
  uintptr_t value = reinterpret_cast<uintptr_t>(file);
  // File handles are descriptor numbers in pointer form. Zero would be a null handle, and
  // INVALID_HANDLE_VALUE, all ones, falls to the upper limit.
  if (value == 0 || value >= kDescriptorLimit) {
    tLastError = ERROR_INVALID_HANDLE;
    return -1;
  }
  return int(value);
}

void RegisterObject(const void* object, Kind kind) {
  std::lock_guard<std::mutex> guard(gObjectsLock);
  Objects()[object] = kind;
}

Kind KindOf(const void* object) {
  std::lock_guard<std::mutex> guard(gObjectsLock);
  auto it = Objects().find(object);
  return it == Objects().end() ? Kind::None : it->second;
}

bool IsObject(const void* object, Kind kind) { return object && KindOf(object) == kind; }

void UnregisterObject(const void* object) {
  std::lock_guard<std::mutex> guard(gObjectsLock);
  Objects().erase(object);
}

std::string PosixPath(const char* path) {
  std::string p = path ? path : "";
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

// Moves a descriptor out of 0 to 2, the standard streams. The old one is closed even if the
// duplication fails, and errno is kept across that close for the caller to translate.
int KeepDescriptor(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int moved = SysDupAbove(fd, 3);
  int saved = errno;
  ::close(fd);
  errno = saved;
  return moved;
}

std::string WindowsDirectory() {
  const char* dir = getenv("PIM_WINDOWS_DIR");
  std::string d = PosixPath(dir && *dir ? dir : kDefaultWindowsDir);
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  return d;
}

}  // namespace pim::posix

using namespace pim::posix;

extern "C" {

WINBASEAPI DWORD WINAPI GetLastError(void) { return tLastError; }
WINBASEAPI void WINAPI SetLastError(DWORD code) { tLastError = code; }

WINBASEAPI UINT WINAPI GetWindowsDirectoryA(LPSTR buffer, UINT size) {
  return CopyFolder(WindowsDirectory(), buffer, size);
}

WINBASEAPI UINT WINAPI GetSystemDirectoryA(LPSTR buffer, UINT size) {
  const char* dir = getenv("PIM_SYSTEM_DIR");
  std::string d = dir && *dir ? PosixPath(dir) : WindowsDirectory() + "/system";
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  return CopyFolder(d, buffer, size);
}

WINBASEAPI DWORD WINAPI GetTickCount(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Wraps to 0 after 2^32 ms, about 49.7 days; unsigned subtraction of two readings still gives
  // the right interval across one wrap.
  return DWORD(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}

WINBASEAPI void WINAPI Sleep(DWORD milliseconds) {
  struct timespec ts = {time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000L};
  // nanosleep stores the time left in ts, so a signal resumes the wait instead of restarting it.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

WINBASEAPI void WINAPI OutputDebugStringA(LPCSTR text) {
  if (text && getenv("PIM_DEBUG_OUTPUT")) fputs(text, stderr);
}

}  // extern "C"
