// Private profile (INI) files: read on every call, rewritten whole on every change, with every
// line we do not change kept byte for byte (comments, blank lines, other sections, line ends).
// Section and key names compare without regard to case and surrounding blanks, as on Windows.
// A rewrite goes to a new file that then replaces the old one, so a failure never leaves half
// a settings file behind.
#include "internal.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace pim::posix {
namespace {

constexpr size_t kMaxProfileBytes = 16u << 20;  // a settings file larger than this is refused

struct Line {
  std::string text;  // without its line end
  std::string end;   // "\n", "\r\n" or "" for a last line without one
};

struct Profile {
  std::vector<Line> lines;
  std::string newline = "\n";  // what new lines end with: the file's own convention
};

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// "[name]" lines open a section.
bool SectionOf(const std::string& line, std::string_view* name) {
  std::string_view t = Trim(line);
  if (t.empty() || t.front() != '[') return false;
  t.remove_prefix(1);
  size_t close = t.find(']');
  *name = Trim(close == std::string_view::npos ? t : t.substr(0, close));
  return true;
}

// "key=value" lines; comments (';') and other lines carry no key.
bool KeyOf(const std::string& line, std::string_view* key, std::string_view* value) {
  std::string_view t = Trim(line);
  if (t.empty() || t.front() == ';' || t.front() == '[') return false;
  size_t eq = t.find('=');
  if (eq == std::string_view::npos) return false;
  *key = Trim(t.substr(0, eq));
  *value = Trim(t.substr(eq + 1));
  return true;
}

std::string PathOf(LPCSTR file) {
  if (!file || !*file) file = "win.ini";
  if (strchr(file, '/') || strchr(file, '\\')) return PosixPath(file);
  return WindowsDirectory() + "/" + file;
}

// Reads the file; a missing file is an empty profile. False (last error set) when it cannot
// be read or is beyond the size limit.
bool Load(const std::string& path, Profile* profile) {
  int fd = SysOpen(path.c_str(), O_RDONLY);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    return SetErrorFromErrno(), false;
  }
  std::string data;
  char chunk[8192];
  for (;;) {
    ssize_t n = ReadFull(fd, chunk, sizeof chunk);
    if (n < 0) {
      SetErrorFromErrno();
      ::close(fd);
      return false;
    }
    if (data.size() + size_t(n) > kMaxProfileBytes) {
      ::close(fd);
      return SetLastError(ERROR_NOT_ENOUGH_MEMORY), false;
    }
    data.append(chunk, size_t(n));
    if (size_t(n) < sizeof chunk) break;
  }
  ::close(fd);
  bool sawNewline = false;
  for (size_t at = 0; at < data.size();) {
    size_t nl = data.find('\n', at);
    Line line;
    if (nl == std::string::npos) {
      line.text = data.substr(at);
      at = data.size();
    } else {
      size_t stop = nl > at && data[nl - 1] == '\r' ? nl - 1 : nl;
      line.text = data.substr(at, stop - at);
      line.end = data.substr(stop, nl + 1 - stop);
      if (!sawNewline) profile->newline = line.end;
      sawNewline = true;
      at = nl + 1;
    }
    profile->lines.push_back(std::move(line));
  }
  return true;
}

bool Save(const std::string& requested, const Profile& profile) {
  std::string path = requested;
  char resolved[PATH_MAX];
  struct stat st;
  bool existed = ::lstat(path.c_str(), &st) == 0;
  if (existed && S_ISLNK(st.st_mode) && realpath(path.c_str(), resolved)) path = resolved;  // keep the link
  existed = SysStat(path.c_str(), &st) == 0;

  std::string data;
  for (const Line& l : profile.lines) data += l.text + l.end;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = path + ".new" + std::to_string(getpid()) + "-" + std::to_string(attempt);
    fd = SysOpen(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return SetErrorFromErrno(), false;
  if (existed) fchmod(fd, st.st_mode & 07777);
  bool ok = WriteFull(fd, data.data(), data.size()) == ssize_t(data.size());
  if (!ok && errno == 0) errno = ENOSPC;
  int saved = errno;
  if (SysClose(fd) != 0 && ok) ok = false, saved = errno;
  if (ok && SysRename(temp.c_str(), path.c_str()) != 0) ok = false, saved = errno;
  if (!ok) {
    ::unlink(temp.c_str());
    errno = saved;
    return SetErrorFromErrno(), false;
  }
  return true;
}

// The first line of section, and the line after its last line; false when it is not there.
bool FindSection(const Profile& p, std::string_view section, size_t* begin, size_t* end) {
  std::string_view name;
  for (size_t i = 0; i < p.lines.size(); ++i) {
    if (!SectionOf(p.lines[i].text, &name) || !SameName(name, section)) continue;
    size_t j = i + 1;
    while (j < p.lines.size() && !SectionOf(p.lines[j].text, &name)) ++j;
    *begin = i;
    *end = j;
    return true;
  }
  return false;
}

bool FindKey(const Profile& p, size_t begin, size_t end, std::string_view key, size_t* at,
             std::string_view* value) {
  std::string_view k, v;
  for (size_t i = begin + 1; i < end; ++i) {
    if (KeyOf(p.lines[i].text, &k, &v) && SameName(k, key)) {
      *at = i;
      *value = v;
      return true;
    }
  }
  return false;
}

// Copies one string to a caller's buffer, cut to fit; returns the characters copied.
DWORD CopyValue(std::string_view value, LPSTR out, DWORD size) {
  size_t n = value.size() < size - 1 ? value.size() : size - 1;
  memcpy(out, value.data(), n);
  out[n] = 0;
  return DWORD(n);
}

// Copies names as "a\0b\0\0". When they do not fit, the last one is cut so that the list still
// ends in two terminators, and size - 2 is returned, as Windows does.
DWORD CopyList(const std::vector<std::string_view>& names, LPSTR out, DWORD size) {
  if (size < 2) {
    out[0] = 0;
    return 0;
  }
  size_t at = 0;
  for (std::string_view name : names) {
    if (at + name.size() + 1 > size - 1) {
      size_t n = size - 2 - at;
      memcpy(out + at, name.data(), n);
      out[size - 2] = 0;
      out[size - 1] = 0;
      return size - 2;
    }
    memcpy(out + at, name.data(), name.size());
    at += name.size();
    out[at++] = 0;
  }
  out[at] = 0;
  return DWORD(at ? at : 0);
}

std::string_view Unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return v.substr(1, v.size() - 2);
  return v;
}

}  // namespace
}  // namespace pim::posix

using namespace pim::posix;

extern "C" {

WINBASEAPI DWORD WINAPI GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR fallback, LPSTR out,
                                                 DWORD size, LPCSTR file) {
  if (!out || size == 0) return 0;
  Profile p;
  bool loaded = Load(PathOf(file), &p);
  std::string_view name;
  if (!section) {
    std::vector<std::string_view> names;
    for (const Line& l : p.lines)
      if (SectionOf(l.text, &name)) names.push_back(name);
    return CopyList(names, out, size);
  }
  size_t begin = 0, end = 0;
  bool haveSection = loaded && FindSection(p, section, &begin, &end);
  if (!key) {
    std::vector<std::string_view> keys;
    std::string_view value;
    for (size_t i = begin + 1; haveSection && i < end; ++i)
      if (KeyOf(p.lines[i].text, &name, &value)) keys.push_back(name);
    return CopyList(keys, out, size);
  }
  size_t at;
  std::string_view value;
  if (haveSection && FindKey(p, begin, end, key, &at, &value)) return CopyValue(Unquote(value), out, size);
  std::string_view def = fallback ? fallback : "";
  while (!def.empty() && def.back() == ' ') def.remove_suffix(1);
  return CopyValue(def, out, size);
}

// The number the value starts with (decimal, or hexadecimal after "0x", with an optional sign);
// the fallback when the key is missing or empty.
WINBASEAPI UINT WINAPI GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT fallback, LPCSTR file) {
  if (!section || !key) return UINT(fallback);
  Profile p;
  size_t begin = 0, end = 0, at = 0;
  std::string_view value;
  if (!Load(PathOf(file), &p) || !FindSection(p, section, &begin, &end) ||
      !FindKey(p, begin, end, key, &at, &value))
    return UINT(fallback);
  value = Unquote(value);
  if (value.empty()) return UINT(fallback);
  size_t i = 0;
  bool negative = false;
  if (value[i] == '-' || value[i] == '+') negative = value[i++] == '-';
  uint32_t n = 0;
  if (value.size() - i > 2 && value[i] == '0' && (value[i + 1] == 'x' || value[i + 1] == 'X')) {
    for (i += 2; i < value.size() && isxdigit(static_cast<unsigned char>(value[i])); ++i)
      n = n * 16u + uint32_t(isdigit(static_cast<unsigned char>(value[i])) ? value[i] - '0' : (value[i] | 0x20) - 'a' + 10);
  } else {
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) n = n * 10u + uint32_t(value[i] - '0');
  }
  return negative ? 0u - n : n;
}

WINBASEAPI BOOL WINAPI WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file) {
  if (!section) {
    if (!key && !value) return TRUE;  // "flush the cache": there is none
    return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  }
  std::string path = PathOf(file);
  Profile p;
  if (!Load(path, &p)) return FALSE;
  size_t begin = 0, end = 0, at = 0;
  std::string_view old;
  bool haveSection = FindSection(p, section, &begin, &end);
  if (!key) {  // remove the section with all its lines
    if (!haveSection) return TRUE;
    p.lines.erase(p.lines.begin() + long(begin), p.lines.begin() + long(end));
    return Save(path, p);
  }
  bool haveKey = haveSection && FindKey(p, begin, end, key, &at, &old);
  if (!value) {  // remove the key
    if (!haveKey) return TRUE;
    p.lines.erase(p.lines.begin() + long(at));
    return Save(path, p);
  }
  std::string_view keyName = Trim(key);
  if (haveKey) {
    std::string_view existingKey, existingValue;
    KeyOf(p.lines[at].text, &existingKey, &existingValue);
    p.lines[at].text = std::string(existingKey) + "=" + value;
    return Save(path, p);
  }
  if (!p.lines.empty() && p.lines.back().end.empty()) p.lines.back().end = p.newline;
  Line entry{std::string(keyName) + "=" + value, p.newline};
  if (haveSection) {
    // After the section's last key (or its header): blank lines and comments that close the
    // section stay where they are, in front of the next one.
    size_t last = begin + 1;
    std::string_view k, v;
    for (size_t i = begin + 1; i < end; ++i)
      if (KeyOf(p.lines[i].text, &k, &v)) last = i + 1;
    p.lines.insert(p.lines.begin() + long(last), entry);
  } else {
    p.lines.push_back(Line{"[" + std::string(Trim(section)) + "]", p.newline});
    p.lines.push_back(entry);
  }
  return Save(path, p);
}

}  // extern "C"
