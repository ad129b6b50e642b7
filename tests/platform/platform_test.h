// Helpers of the platform suite. Files are checked through C stdio, not through the calls
// under test, so a fault in the layer cannot hide itself.
#pragma once

#include "platform/win32api.h"

#include <stdio.h>
#include <string>

namespace pimtest {

// A new, empty file in the temporary folder (made by GetTempFileNameA), removed afterwards.
struct TempFile {
  char path[MAX_PATH] = {};
  TempFile() {
    char dir[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    GetTempFileNameA(dir, "pim", 0, path);
  }
  ~TempFile() { DeleteFileA(path); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
};

inline std::string ReadBytes(const char* path) {
  std::string data;
  if (FILE* f = fopen(path, "rb")) {
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) data.append(chunk, n);
    fclose(f);
  }
  return data;
}

inline void WriteBytes(const char* path, const std::string& data) {
  if (FILE* f = fopen(path, "wb")) {
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
  }
}

inline bool Exists(const char* path) {
  FILE* f = fopen(path, "rb");
  if (f) fclose(f);
  return f != nullptr;
}

// A file HFILE passed where Win32 takes a HANDLE, as the module does.
inline HANDLE AsHandle(HFILE file) { return (HANDLE)(INT_PTR)file; }

}  // namespace pimtest
