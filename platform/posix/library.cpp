// Run-time libraries over the dynamic loader: "x.dll" is "libx.so".
#include "internal.h"

#include <ctype.h>
#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace pim::posix {
namespace {

bool EndsWithNoCase(const std::string& s, const char* tail) {
  size_t n = strlen(tail);
  return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, tail) == 0;
}

// The shared-object names to try for a Win32 library name, best first: the folder stays,
// "x.dll" (or plain "x", which Windows completes with ".dll") becomes "libx.so", then the
// same in lower case. A name that already is a shared object is taken as it stands.
int CandidatesFor(const char* name, std::string out[2]) {
  std::string path = PosixPath(name);
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string base = path.substr(folder.size());
  if (EndsWithNoCase(base, ".so") || base.find(".so.") != std::string::npos) {
    out[0] = path;
    return 1;
  }
  if (EndsWithNoCase(base, ".dll")) base.resize(base.size() - 4);
  else if (!base.empty() && base.back() == '.') base.pop_back();  // "x." means no extension
  out[0] = folder + "lib" + base + ".so";
  std::string lower = base;
  for (char& c : lower) c = char(tolower(static_cast<unsigned char>(c)));
  if (lower == base) return 1;
  out[1] = folder + "lib" + lower + ".so";
  return 2;
}

std::string ExecutablePath() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, size_t(n)) : std::string();
}

// A bare name that names a file in the executable's own folder is that file, as on
// Windows, where that folder is searched first; any other bare name is left to the
// dynamic loader. (The loader's own search depends on which object calls dlopen, its
// run path, which a wrapper such as a sanitizer runtime changes.) One load attempt per
// candidate name either way.
void* OpenLibrary(const char* name, int flags) {
  std::string names[2];
  int n = CandidatesFor(name, names);
  std::string folder;
  if (!strchr(names[0].c_str(), '/')) {
    std::string exe = ExecutablePath();
    size_t slash = exe.rfind('/');
    if (slash != std::string::npos) folder = exe.substr(0, slash + 1);
  }
  for (int i = 0; i < n; ++i) {
    std::string local = folder.empty() ? std::string() : folder + names[i];
    const char* path = !local.empty() && access(local.c_str(), F_OK) == 0 ? local.c_str() : names[i].c_str();
    if (void* h = SysDlopen(path, flags)) return h;
  }
  return nullptr;
}

}  // namespace
}  // namespace pim::posix

using namespace pim::posix;

extern "C" {

WINBASEAPI HMODULE WINAPI LoadLibraryA(LPCSTR name) {
  if (!name || !*name) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
  void* h = OpenLibrary(name, RTLD_NOW | RTLD_LOCAL);
  if (!h) return SetLastError(ERROR_MOD_NOT_FOUND), nullptr;
  return static_cast<HMODULE>(h);
}

WINBASEAPI BOOL WINAPI FreeLibrary(HMODULE module) {
  if (!module || dlclose(module) != 0) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
  return TRUE;
}

// Names only: there are no ordinals in a shared object.
WINBASEAPI FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name) {
  if (reinterpret_cast<uintptr_t>(name) < 0x10000) return SetLastError(ERROR_PROC_NOT_FOUND), nullptr;
  void* library = module ? static_cast<void*>(module) : dlopen(nullptr, RTLD_LAZY);
  dlerror();
  void* symbol = dlsym(library, name);
  if (!symbol) return SetLastError(ERROR_PROC_NOT_FOUND), nullptr;
  FARPROC f;
  static_assert(sizeof f == sizeof symbol);
  memcpy(&f, &symbol, sizeof f);
  return f;
}

// A library already loaded, without taking a reference (the handle stays valid while it is).
WINBASEAPI HMODULE WINAPI GetModuleHandleA(LPCSTR name) {
  void* h = name ? OpenLibrary(name, RTLD_LAZY | RTLD_NOLOAD) : dlopen(nullptr, RTLD_LAZY);
  if (!h) return SetLastError(ERROR_MOD_NOT_FOUND), nullptr;
  if (name) dlclose(h);
  return static_cast<HMODULE>(h);
}

WINBASEAPI BOOL WINAPI GetModuleHandleExA(DWORD flags, LPCSTR nameOrAddress, HMODULE* module) {
  if (!module) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  *module = nullptr;
  void* h;
  if (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
    Dl_info info;
    if (!dladdr(nameOrAddress, &info) || !info.dli_fname) return SetLastError(ERROR_MOD_NOT_FOUND), FALSE;
    h = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (!h) h = dlopen(nullptr, RTLD_LAZY);  // the executable itself
  } else {
    h = nameOrAddress ? OpenLibrary(nameOrAddress, RTLD_LAZY | RTLD_NOLOAD) : dlopen(nullptr, RTLD_LAZY);
  }
  if (!h) return SetLastError(ERROR_MOD_NOT_FOUND), FALSE;
  if (flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) dlclose(h);
  *module = static_cast<HMODULE>(h);
  return TRUE;
}

// The full path of module (null: the executable). A name longer than the buffer is cut to
// size - 1 characters, terminated, and size is returned with ERROR_INSUFFICIENT_BUFFER.
WINBASEAPI DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
  std::string path;
  if (module) {
    struct link_map* map = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map) return SetLastError(ERROR_INVALID_HANDLE), 0;
    path = map->l_name ? map->l_name : "";
    if (!path.empty() && path[0] != '/') {
      char full[PATH_MAX];
      if (realpath(path.c_str(), full)) path = full;
    }
  }
  if (path.empty()) path = ExecutablePath();
  if (!buffer || size == 0) return SetLastError(ERROR_INSUFFICIENT_BUFFER), 0;
  if (path.size() >= size) {
    memcpy(buffer, path.c_str(), size - 1);
    buffer[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  memcpy(buffer, path.c_str(), path.size() + 1);
  SetLastError(ERROR_SUCCESS);
  return DWORD(path.size());
}

}  // extern "C"
