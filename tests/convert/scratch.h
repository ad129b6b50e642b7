// A scratch file in the temp folder, opened read-write, that removes itself: the
// conversions that read rows take an open HFILE, and only a real file shows what a
// host's handle does on both platforms.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame/state.h"
#include "win32api.h"

class ConvertScratchFile {
public:
    explicit ConvertScratchFile(const std::vector<uint8_t>& content) {
        char folder[MAX_PATH];
        char name[MAX_PATH];
        GetTempPathA(sizeof folder, folder);
        GetTempFileNameA(folder, "pcv", 0, name);
        path_ = name;
        handle_ = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        if (!content.empty()) WriteFile(handle_, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
        SetFilePointer(handle_, 0, nullptr, FILE_BEGIN);
    }
    ~ConvertScratchFile() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        DeleteFileA(path_.c_str());
    }
    ConvertScratchFile(const ConvertScratchFile&) = delete;
    ConvertScratchFile& operator=(const ConvertScratchFile&) = delete;

    bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }
    HFILE hfile() const { return HandleFile(handle_); }
    int64_t position() const { return FileSeek(hfile(), 0, FILE_CURRENT); }

private:
    std::string path_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};
