// Files by HFILE and by HANDLE: both are the descriptor. Win32 return conventions are kept to
// the letter because callers test them (HFILE_ERROR, INVALID_SET_FILE_POINTER, BOOL + count).
#include "internal.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>

namespace pim::posix {
namespace {

// Opens path for a Win32 caller: refuses folders (as Windows does without backup semantics)
// and keeps the descriptor off the standard streams. -1 with the last error set on failure.
int OpenFileAt(const std::string& path, int flags, mode_t mode) {
  // An empty path is refused here with a Win32 error and never reaches the system.
  if (path.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return -1;
  }
  // The descriptor itself becomes the HANDLE, so descriptor 0 would turn into a null handle, which
  // CloseHandle does not take for a file. KeepDescriptor rules that out.
  int fd = KeepDescriptor(SysOpen(path.c_str(), flags, mode));
  if (fd < 0) {
    SetErrorFromErrno();
    return -1;
  }
  // A folder opens without complaint when the flags are read-only, so it takes the mode from fstat
  // to recognise one.
  struct stat st;
  if (SysFstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    DWORD error = S_ISDIR(st.st_mode) ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno);
    ::close(fd);
    SetLastError(error);
    return -1;
  }
  return fd;
}

// The access mode sits in the low two bits and the rest is masked off: 0x42 & 3 is 2, which gives
// O_RDWR. The value 3 falls to read-only.
int AccessFlags(int win16Mode) {
  switch (win16Mode & 3) {
    case OF_WRITE: return O_WRONLY;
    case OF_READWRITE: return O_RDWR;
    default: return O_RDONLY;
  }
}

// Moves the file position as SetFilePointer does: the target is checked (not negative, at most
// limit) before the file moves, so a refused seek leaves the position where it was.
bool SeekTo(int fd, int64_t distance, DWORD method, int64_t limit, int64_t* position) {
  // FILE_BEGIN keeps this zero base; the other two methods replace it with the current position or
  // the file size.
  int64_t base = 0;
  if (method == FILE_CURRENT) {
    off_t here = SysLseek(fd, 0, SEEK_CUR);
    if (here < 0) return SetErrorFromErrno(), false;
    base = here;
  } else if (method == FILE_END) {
    struct stat st;
    if (SysFstat(fd, &st) != 0) return SetErrorFromErrno(), false;
    base = st.st_size;
  } else if (method != FILE_BEGIN) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  int64_t target;
  // The sum is checked for overflow before it is used. With FILE_END on a 10-byte file, distance
  // -4 gives target 6, while -11 gives -1 and ends in ERROR_NEGATIVE_SEEK below. A target beyond
  // the end of the file is allowed up to limit, and seeking there does not grow the file.
  if (__builtin_add_overflow(base, distance, &target) || target > limit) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (target < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return false;
  }
  if (SysLseek(fd, off_t(target), SEEK_SET) < 0) return SetErrorFromErrno(), false;
  *position = target;
  return true;
}

// The absolute form of path for OFSTRUCT, cut to what the record holds.
void FillPathName(OFSTRUCT* info, const std::string& path) {
  char full[PATH_MAX];
  std::string text = path;
  // realpath works only for something that exists. A relative name that does not exist yet is
  // joined to the current folder instead, with any ".." left in it, and an absolute one is kept as
  // given.
  if (realpath(path.c_str(), full)) {
    text = full;
  } else if (!path.empty() && path[0] != '/' && getcwd(full, sizeof full)) {
    text = std::string(full) + "/" + path;
  }
  snprintf(info->szPathName, sizeof info->szPathName, "%s", text.c_str());
}

}  // namespace
}  // namespace pim::posix

using namespace pim::posix;

extern "C" {

// ---- HFILE ------------------------------------------------------------------------------------

WINBASEAPI HFILE WINAPI _lopen(LPCSTR path, int mode) {
  // The mode is 0 because nothing is created: AccessFlags does not yield O_CREAT.
  return OpenFileAt(PosixPath(path), AccessFlags(mode), 0);
}

// The permission bits apply only when the file is new; an existing file is emptied and keeps its
// own. With the read-only attribute the descriptor returned here can still write, since 0444
// affects later opens.
WINBASEAPI HFILE WINAPI _lcreat(LPCSTR path, int attribute) {
  return OpenFileAt(PosixPath(path), O_RDWR | O_CREAT | O_TRUNC,
                    (attribute & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666);
}

WINBASEAPI UINT WINAPI _lread(HFILE file, LPVOID buffer, UINT bytes) {
  // ReadFull repeats short reads, so a count below bytes means the end of the file, not a reason
  // to call again.
  ssize_t n = ReadFull(file, buffer, bytes);
  if (n < 0) return SetErrorFromErrno(), UINT(HFILE_ERROR);
  return UINT(n);
}

WINBASEAPI LONG WINAPI _hread(HFILE file, LPVOID buffer, LONG bytes) {
  // The sign is tested before the cast, because -1 would otherwise become a request for
  // 4,294,967,295 bytes.
  if (bytes < 0) return SetLastError(ERROR_INVALID_PARAMETER), HFILE_ERROR;
  return LONG(_lread(file, buffer, UINT(bytes)));
}

// Writing no bytes sets the end of the file at the current position, as it always has.
WINBASEAPI UINT WINAPI _lwrite(HFILE file, LPCSTR buffer, UINT bytes) {
  if (bytes == 0) return SetEndOfFile(HandleOf(file)) ? 0 : UINT(HFILE_ERROR);
  // A short count is returned as it is, without an error being set, so the caller has to compare
  // it with bytes to notice a full device.
  ssize_t n = WriteFull(file, buffer, bytes);
  if (n < 0) return SetErrorFromErrno(), UINT(HFILE_ERROR);
  return UINT(n);
}

WINBASEAPI LONG WINAPI _hwrite(HFILE file, LPCSTR buffer, LONG bytes) {
  // As in _hread, a negative count must not reach the unsigned cast. A count of 0 passes through
  // and sets the end of the file.
  if (bytes < 0) return SetLastError(ERROR_INVALID_PARAMETER), HFILE_ERROR;
  return LONG(_lwrite(file, buffer, UINT(bytes)));
}

WINBASEAPI LONG WINAPI _llseek(HFILE file, LONG offset, int origin) {
  // Passing no high half makes SetFilePointer treat offset as signed 32-bit and refuse results
  // that need more than 32 bits.
  DWORD low = SetFilePointer(HandleOf(file), offset, nullptr, DWORD(origin));
  return low == INVALID_SET_FILE_POINTER ? HFILE_ERROR : LONG(low);
}

// Once closed, the number may be handed out again by a later open, so the caller must drop its
// copy.
WINBASEAPI HFILE WINAPI _lclose(HFILE file) {
  if (SysClose(file) != 0) return SetErrorFromErrno(), HFILE_ERROR;
  return 0;
}

WINBASEAPI HFILE WINAPI OpenFile(LPCSTR name, LPOFSTRUCT info, UINT style) {
  OFSTRUCT scratch;
  if (!info) info = &scratch;
  // The name is copied into path before FillPathName runs, because with OF_REOPEN it comes from
  // the same szPathName that gets overwritten.
  std::string path = PosixPath((style & OF_REOPEN) ? info->szPathName : name);
  info->cBytes = sizeof(OFSTRUCT);
  info->fFixedDisk = 1;
  info->nErrCode = 0;
  FillPathName(info, path);
  // Copies the last error into the record, so the error must be set before this is called; the
  // comma expression in the delete branch keeps that order.
  auto fail = [&]() {
    info->nErrCode = WORD(GetLastError());
    return HFILE_ERROR;
  };

  // Parsing ends here: the record is filled in, but no file is opened, created or deleted.
  if (style & OF_PARSE) return 0;
  if (style & OF_DELETE) {
    if (SysUnlink(path.c_str()) != 0) return SetErrorFromErrno(), fail();
    // The 1 only signals success; it is not a descriptor to use or close.
    return 1;
  }
  int flags = AccessFlags(int(style));
  // Truncating needs write access, so creating with OF_READ opens for reading and writing; only
  // OF_WRITE stays write-only.
  if (style & OF_CREATE) flags = ((style & 3) == OF_WRITE ? O_WRONLY : O_RDWR) | O_CREAT | O_TRUNC;
  int fd = OpenFileAt(path, flags, 0666);
  if (fd < 0) return fail();
  FillPathName(info, path);  // now that it exists
  // For an existence test the returned number is already closed. It only says that the open worked
  // and must not be used for I/O.
  if (style & OF_EXIST) ::close(fd);
  return fd;
}

// ---- HANDLE -----------------------------------------------------------------------------------

WINBASEAPI HANDLE WINAPI CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                                     DWORD disposition, DWORD flags, HANDLE templateFile) {
  std::string path = PosixPath(name);
  // Access without any generic right, as used to query a file, also ends up read-only, since POSIX
  // has no open mode without access.
  int accessFlags = O_RDONLY;
  if ((access & GENERIC_READ) && (access & GENERIC_WRITE)) accessFlags = O_RDWR;
  else if (access & GENERIC_WRITE) accessFlags = O_WRONLY;
  if (access & GENERIC_ALL) accessFlags = O_RDWR;
  if (flags & FILE_FLAG_WRITE_THROUGH) accessFlags |= O_DSYNC;
  mode_t mode = (flags & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;

  int fd = -1;
  bool existed = false;
  switch (disposition) {
    case CREATE_NEW:
      // O_EXCL makes the test for an existing file and its creation a single step in the system.
      fd = OpenFileAt(path, accessFlags | O_CREAT | O_EXCL, mode);
      break;
    case CREATE_ALWAYS:
    case OPEN_ALWAYS:
      // Try creating first so that we can tell the caller whether the file was there.
      fd = OpenFileAt(path, accessFlags | O_CREAT | O_EXCL, mode);
      // Only an existing file leads to the second open; any other error is final. That open leaves
      // out O_CREAT, so it fails if the file has vanished in between.
      if (fd < 0 && GetLastError() == ERROR_FILE_EXISTS) {
        existed = true;
        fd = OpenFileAt(path, accessFlags | (disposition == CREATE_ALWAYS ? O_TRUNC : 0), mode);
      }
      break;
    case OPEN_EXISTING:
      fd = OpenFileAt(path, accessFlags, mode);
      break;
    case TRUNCATE_EXISTING:
      // O_TRUNC needs a writable descriptor, so a request without write access is refused before
      // the file is touched.
      if (!(access & (GENERIC_WRITE | GENERIC_ALL))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
      }
      fd = OpenFileAt(path, accessFlags | O_TRUNC, mode);
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
  }
  if (fd < 0) return INVALID_HANDLE_VALUE;
  // The open file lives on until it is closed; only the name goes now.
  if (flags & FILE_FLAG_DELETE_ON_CLOSE) SysUnlink(path.c_str());
  // The last error carries information even on success. Setting it also clears the
  // ERROR_FILE_EXISTS left by the first attempt above.
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return HandleOf(fd);
}

WINBASEAPI BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD bytes, LPDWORD read, LPOVERLAPPED ov) {
  // Cleared first, so that every failure below reports 0 bytes.
  if (read) *read = 0;
  int fd = DescriptorOf(file);
  if (fd < 0) return FALSE;
  // Transfers use the file's own position, so a request that brings its own offset is refused.
  if (ov) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  // At the end of the file n is 0, and the call still succeeds: TRUE with a count of 0 is how the
  // caller sees the end.
  ssize_t n = ReadFull(fd, buffer, bytes);
  if (n < 0) return SetErrorFromErrno(), FALSE;
  if (read) *read = DWORD(n);
  return TRUE;
}

WINBASEAPI BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD bytes, LPDWORD written,
                                 LPOVERLAPPED ov) {
  if (written) *written = 0;
  int fd = DescriptorOf(file);
  if (fd < 0) return FALSE;
  if (ov) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  ssize_t n = WriteFull(fd, buffer, bytes);
  if (n < 0) return SetErrorFromErrno(), FALSE;
  if (written) *written = DWORD(n);
  // A partial write is a failure here, unlike in _lwrite, but the count is already stored and
  // those bytes are in the file.
  if (DWORD(n) < bytes) return SetLastError(ERROR_DISK_FULL), FALSE;
  return TRUE;
}

// Without distanceHigh the distance is a signed 32-bit value and the result must fit in 32 bits;
// with it, both are 64-bit split in two halves.
WINBASEAPI DWORD WINAPI SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method) {
  int fd = DescriptorOf(file);
  if (fd < 0) return INVALID_SET_FILE_POINTER;
  // With a high half the low one is unsigned: high -1 and low -10 give -10, but high 0 and low -10
  // give 4,294,967,286. The uint32_t casts keep the sign of the low half from spreading into the
  // upper bits.
  int64_t move = distanceHigh ? int64_t((uint64_t(uint32_t(*distanceHigh)) << 32) | uint32_t(distance))
                              : int64_t(distance);
  int64_t position;
  if (!SeekTo(fd, move, method, distanceHigh ? INT64_MAX : int64_t(UINT32_MAX), &position))
    return INVALID_SET_FILE_POINTER;
  // Written only after the seek worked, so a refused one leaves the caller's high half alone.
  if (distanceHigh) *distanceHigh = LONG(uint64_t(position) >> 32);
  SetLastError(NO_ERROR);  // a low half of 0xFFFFFFFF is then told apart by the caller
  return DWORD(uint64_t(position));
}

WINBASEAPI BOOL WINAPI SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPos,
                                        DWORD method) {
  int fd = DescriptorOf(file);
  if (fd < 0) return FALSE;
  int64_t position;
  // The position comes back separately from the success flag, so no value is ambiguous and the
  // full 64-bit range is allowed.
  if (!SeekTo(fd, distance.QuadPart, method, INT64_MAX, &position)) return FALSE;
  if (newPos) newPos->QuadPart = position;
  return TRUE;
}

WINBASEAPI BOOL WINAPI FlushFileBuffers(HANDLE file) {
  int fd = DescriptorOf(file);
  if (fd < 0) return FALSE;
  if (SysFsync(fd) != 0) return SetErrorFromErrno(), FALSE;
  return TRUE;
}

WINBASEAPI DWORD WINAPI GetFileSize(HANDLE file, LPDWORD sizeHigh) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size)) return INVALID_FILE_SIZE;
  if (sizeHigh) *sizeHigh = DWORD(uint64_t(size.QuadPart) >> 32);
  // A size of 0x1FFFFFFFF has the low half 0xFFFFFFFF, the same value as INVALID_FILE_SIZE.
  // NO_ERROR is what tells the caller that it is a real size.
  SetLastError(NO_ERROR);
  return DWORD(uint64_t(size.QuadPart));
}

WINBASEAPI BOOL WINAPI GetFileSizeEx(HANDLE file, PLARGE_INTEGER size) {
  int fd = DescriptorOf(file);
  if (fd < 0) return FALSE;
  struct stat st;
  if (SysFstat(fd, &st) != 0) return SetErrorFromErrno(), FALSE;
  if (size) size->QuadPart = st.st_size;
  return TRUE;
}

WINBASEAPI BOOL WINAPI SetEndOfFile(HANDLE file) {
  int fd = DescriptorOf(file);
  if (fd < 0) return FALSE;
  // The file is cut, or extended with zeros, to the current position, which itself does not move.
  // _lwrite relies on this for a write of no bytes.
  off_t here = SysLseek(fd, 0, SEEK_CUR);
  if (here < 0 || SysFtruncate(fd, here) != 0) return SetErrorFromErrno(), FALSE;
  return TRUE;
}

WINBASEAPI BOOL WINAPI CloseHandle(HANDLE object) {
  uintptr_t value = reinterpret_cast<uintptr_t>(object);
  // Small non-zero values are descriptors. Anything else is looked up by address in the registry,
  // so INVALID_HANDLE_VALUE, with all bits set, falls through to ERROR_INVALID_HANDLE. So does a
  // palette, which belongs to DeleteObject.
  if (value != 0 && value < kDescriptorLimit) {
    if (SysClose(int(value)) != 0) return SetErrorFromErrno(), FALSE;
    return TRUE;
  }
  if (IsObject(object, Kind::Mapping)) return CloseMapping(object) ? TRUE : FALSE;
  if (IsObject(object, Kind::Thread)) return CloseThread(object) ? TRUE : FALSE;
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

// ---- Names ------------------------------------------------------------------------------------

WINBASEAPI BOOL WINAPI DeleteFileA(LPCSTR name) {
  std::string path = PosixPath(name);
  struct stat st;
  if (SysStat(path.c_str(), &st) != 0) return SetErrorFromErrno(), FALSE;
  // Tested here so that a folder gives ERROR_ACCESS_DENIED whatever errno unlink would choose for
  // it.
  if (S_ISDIR(st.st_mode)) return SetLastError(ERROR_ACCESS_DENIED), FALSE;
  if (SysUnlink(path.c_str()) != 0) return SetErrorFromErrno(), FALSE;
  return TRUE;
}

WINBASEAPI BOOL WINAPI MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags) {
  std::string source = PosixPath(from), target = PosixPath(to);
  struct stat st;
  if (SysStat(source.c_str(), &st) != 0) return SetErrorFromErrno(), FALSE;
  // rename replaces an existing target without asking, so the Win32 refusal has to be made
  // beforehand. The source is checked first, so a missing source is reported even if the target
  // exists.
  if (!(flags & MOVEFILE_REPLACE_EXISTING) && SysStat(target.c_str(), &st) == 0)
    return SetLastError(ERROR_ALREADY_EXISTS), FALSE;
  if (SysRename(source.c_str(), target.c_str()) != 0) return SetErrorFromErrno(), FALSE;
  return TRUE;
}

WINBASEAPI BOOL WINAPI MoveFileA(LPCSTR from, LPCSTR to) { return MoveFileExA(from, to, 0); }

WINBASEAPI DWORD WINAPI GetFileAttributesA(LPCSTR name) {
  std::string path = PosixPath(name);
  struct stat st;
  if (SysStat(path.c_str(), &st) != 0) return SetErrorFromErrno(), INVALID_FILE_ATTRIBUTES;
  DWORD attributes = 0;
  if (S_ISDIR(st.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  // Looks at the owner's write bit alone, whoever is asking; a file created with mode 0444
  // therefore reads back as read-only.
  if (!(st.st_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
  // FILE_ATTRIBUTE_NORMAL stands for no other attribute, so it is returned alone and the result is
  // never 0.
  return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

WINBASEAPI DWORD WINAPI GetTempPathA(DWORD size, LPSTR buffer) {
  const char* dir = getenv("TMPDIR");
  std::string path = PosixPath(dir && *dir ? dir : "/tmp");
  if (path.back() != '/') path += '/';
  // Too small a buffer returns the size needed with the terminator, success the length without it.
  // For "/tmp/", size 5 returns 6 and writes nothing, while size 6 returns 5.
  if (path.size() + 1 > size || !buffer) return DWORD(path.size() + 1);
  memcpy(buffer, path.c_str(), path.size() + 1);
  return DWORD(path.size());
}

// "<folder>/<up to 3 prefix characters><4 hex digits>.tmp". With unique 0 the file is created
// (and the number chosen so that it did not exist); otherwise only the name is made.
WINBASEAPI UINT WINAPI GetTempFileNameA(LPCSTR folder, LPCSTR prefix, UINT unique, LPSTR name) {
  if (!folder || !name) return SetLastError(ERROR_INVALID_PARAMETER), 0;
  std::string base = PosixPath(folder);
  // An empty folder gets no slash, which keeps the name relative to the current folder instead of
  // the root.
  if (!base.empty() && base.back() != '/') base += '/';
  base.append(prefix ? prefix : "", prefix ? strnlen(prefix, 3) : 0);
  // Builds the name for one number and reports whether it fits in MAX_PATH with its terminator.
  // Only the low 16 bits count: 0x1A2B3 becomes "A2B3".
  auto make = [&](UINT number, std::string* out) {
    char digits[8];
    snprintf(digits, sizeof digits, "%04X", number & 0xFFFF);
    *out = base + digits + ".tmp";
    return out->size() < MAX_PATH;
  };
  std::string path;
  if (unique != 0) {
    if (!make(unique, &path)) return SetLastError(ERROR_FILENAME_EXCED_RANGE), 0;
    memcpy(name, path.c_str(), path.size() + 1);
    return unique & 0xFFFF;
  }
  struct stat st;
  // The folder is checked before the search, so a bad one gives ERROR_PATH_NOT_FOUND instead of an
  // error from the first open.
  if (SysStat(base.empty() ? "." : PosixPath(folder).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return SetLastError(ERROR_PATH_NOT_FOUND), 0;
  // Mixing process id and time spreads the starting points, so that callers seldom walk through
  // the same taken numbers.
  UINT start = UINT(getpid() ^ time(nullptr)) & 0xFFFF;
  for (UINT i = 0; i < 0x10000; ++i) {
    UINT number = (start + i) & 0xFFFF;
    // 0 is the failure result, so it cannot be used as a number: from 0xFFFF the search goes on to
    // 1.
    if (number == 0) continue;
    if (!make(number, &path)) return SetLastError(ERROR_FILENAME_EXCED_RANGE), 0;
    int fd = SysOpen(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
      ::close(fd);
      memcpy(name, path.c_str(), path.size() + 1);
      return number;
    }
    // Only a taken name is worth another number; other errors, such as a folder without write
    // permission, end the search at once.
    if (errno != EEXIST) return SetErrorFromErrno(), 0;
  }
  // Reached only when all 65,535 usable numbers are taken.
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}

// Every folder we can reach is a fixed disk, except network file systems.
WINBASEAPI UINT WINAPI GetDriveTypeA(LPCSTR root) {
  std::string path = root ? PosixPath(root) : std::string(".");
  struct stat st;
  if (path.empty() || SysStat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return DRIVE_NO_ROOT_DIR;
  struct statfs fs;
  if (statfs(path.c_str(), &fs) == 0) {
    // f_type may be a signed type, so it is made unsigned to compare properly with constants that
    // have the top bit set. If statfs fails, the folder counts as fixed.
    switch (static_cast<unsigned long>(fs.f_type)) {
      case 0x6969UL:      // NFS
      case 0x517BUL:      // SMB
      case 0xFF534D42UL:  // CIFS
      case 0xFE534D42UL:  // SMB2
        return DRIVE_REMOTE;
    }
  }
  return DRIVE_FIXED;
}

}  // extern "C"
