// A scratch file in the temp folder holding `content`, opened read-write at position 0
// with CreateFileA and removed again on destruction. Only a real file shows what a
// host's handle does on both platforms.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame/state.h"
#include "support/tiff_builder.h"
#include "win32api.h"

namespace pimtest {

class ScratchFile {
public:
    explicit ScratchFile(const std::vector<uint8_t>& content = {}) : path_(TempPath(".bin")) {
        handle_ = CreateFileA(path_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        if (!content.empty()) WriteFile(handle_, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
        SetFilePointer(handle_, 0, nullptr, FILE_BEGIN);
    }
    ~ScratchFile() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        DeleteFileA(path_.c_str());
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE handle() const { return handle_; }
    HFILE hfile() const { return HandleFile(handle_); }
    const std::string& path() const { return path_; }
    int64_t position() const { return FileSeek(hfile(), 0, FILE_CURRENT); }

    // The whole file through a second handle, so the first keeps its position.
    std::vector<uint8_t> contents() const {
        HANDLE h = CreateFileA(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        std::vector<uint8_t> all;
        if (h == INVALID_HANDLE_VALUE) return all;
        all.resize(GetFileSize(h, nullptr));
        DWORD got = 0;
        if (!all.empty()) ReadFile(h, all.data(), static_cast<DWORD>(all.size()), &got, nullptr);
        all.resize(got);
        CloseHandle(h);
        return all;
    }
    // A second handle on the file that may only read: writes through it are refused.
    HANDLE openReadOnly() const {
        return CreateFileA(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    }

private:
    std::string path_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace pimtest
