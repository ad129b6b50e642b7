// What the options suite sets up around a test: the locale the POSIX layer takes the
// resource language from, a Windows directory of the test's own, and whole files.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "support/tiff_builder.h"
#include "win32api.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace pimtest {

inline std::string ReadText(const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
        std::fclose(f);
    }
    return text;
}

inline void WriteText(const std::string& path, const std::string& text) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
}

#ifndef _WIN32

// Sets (or, for null, unsets) one environment variable and puts it back.
class EnvScope {
public:
    EnvScope(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~EnvScope() {
        if (old_) setenv(name_.c_str(), old_->c_str(), 1);
        else unsetenv(name_.c_str());
    }
    EnvScope(const EnvScope&) = delete;
    EnvScope& operator=(const EnvScope&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// The three locale variables, in the order of precedence; null unsets one.
class LocaleScope {
public:
    explicit LocaleScope(const char* lang, const char* messages = nullptr, const char* all = nullptr)
        : all_("LC_ALL", all), messages_("LC_MESSAGES", messages), lang_("LANG", lang) {}

private:
    EnvScope all_, messages_, lang_;
};

#endif

// A folder of the test's own as the Windows directory, removed with what the test left
// in it. Windows keeps its own directory: there the scope only reports it.
class WindowsDirScope {
public:
    WindowsDirScope() {
#ifndef _WIN32
        path_ = TempPath(".windows");
        mkdir(path_.c_str(), 0777);
        env_.emplace("PIM_WINDOWS_DIR", path_.c_str());
#else
        char dir[MAX_PATH];
        GetWindowsDirectoryA(dir, MAX_PATH);
        path_ = dir;
#endif
    }
    ~WindowsDirScope() {
#ifndef _WIN32
        env_.reset();
        rmdir(path_.c_str());
#endif
    }
    WindowsDirScope(const WindowsDirScope&) = delete;
    WindowsDirScope& operator=(const WindowsDirScope&) = delete;

    // The full name of file in that folder.
    std::string file(const char* name) const {
#ifdef _WIN32
        return path_ + "\\" + name;
#else
        return path_ + "/" + name;
#endif
    }

private:
    std::string path_;
#ifndef _WIN32
    std::optional<EnvScope> env_;
#endif
};

}  // namespace pimtest
