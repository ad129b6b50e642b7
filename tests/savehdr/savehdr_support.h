// Shared pieces of the save-header suite: a fixture that puts the module's state back to
// its load-time zero and points the settings at a scratch file, a header and a palette of
// a few lines, and a decoder for the directory the module wrote, so each test states
// what lies in the file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "frame/descriptor.h"
#include "frame/filewriter.h"
#include "frame/state.h"
#include "options/settings.h"
#include "pimtif32.h"
#include "support/scratch_file.h"
#include "support/tiff_builder.h"
#include "tiffwrite/dirwriter.h"
#include "tiffwrite/saveheader.h"
#include "win32api.h"

namespace savetest {

using pimtest::Bytes;
using pimtest::ScratchFile;

inline uint16_t U16(const Bytes& b, size_t at) {
    return at + 2 <= b.size() ? static_cast<uint16_t>(b[at] | b[at + 1] << 8) : 0xDEAD;
}
inline uint32_t U32(const Bytes& b, size_t at) {
    return at + 4 <= b.size() ? U16(b, at) | static_cast<uint32_t>(U16(b, at + 2)) << 16 : 0xDEADBEEF;
}

struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
    uint16_t first() const { return static_cast<uint16_t>(value); }    // a SHORT in the field
    uint16_t second() const { return static_cast<uint16_t>(value >> 16); }
};

// The directory at `at` of an Intel-order file, as the bytes say.
struct Directory {
    std::vector<Entry> entries;
    uint32_t next = 0xFFFFFFFF;
    uint32_t end = 0;  // first byte behind it

    const Entry* find(uint16_t tag) const {
        for (const Entry& e : entries)
            if (e.tag == tag) return &e;
        return nullptr;
    }
    std::vector<uint16_t> tags() const {
        std::vector<uint16_t> t;
        for (const Entry& e : entries) t.push_back(e.tag);
        return t;
    }
};

inline Directory ReadDirectory(const Bytes& file, uint32_t at = 8) {
    Directory d;
    const uint16_t n = U16(file, at);
    if (n == 0xDEAD) return d;
    for (uint32_t i = 0; i < n; ++i) {
        const size_t e = at + 2 + 12 * i;
        d.entries.push_back({U16(file, e), U16(file, e + 2), U32(file, e + 4), U32(file, e + 8)});
    }
    d.end = at + 2 + 12 * n + 4;
    d.next = U32(file, d.end - 4);
    return d;
}

// `count` SHORTs at `at`.
inline std::vector<uint16_t> Shorts(const Bytes& file, size_t at, size_t count) {
    std::vector<uint16_t> v;
    for (size_t i = 0; i < count; ++i) v.push_back(U16(file, at + 2 * i));
    return v;
}
inline std::vector<uint32_t> Longs(const Bytes& file, size_t at, size_t count) {
    std::vector<uint32_t> v;
    for (size_t i = 0; i < count; ++i) v.push_back(U32(file, at + 4 * i));
    return v;
}

// A logical palette the test owns.
class Palette {
public:
    explicit Palette(const std::vector<PALETTEENTRY>& entries) {
        std::vector<uint8_t> block(sizeof(LOGPALETTE) + entries.size() * sizeof(PALETTEENTRY));
        auto* log = reinterpret_cast<LOGPALETTE*>(block.data());
        log->palVersion = 0x300;
        log->palNumEntries = static_cast<WORD>(entries.size());
        for (size_t i = 0; i < entries.size(); ++i) log->palPalEntry[i] = entries[i];
        handle_ = CreatePalette(log);
    }
    // `count` grey entries i, i, i.
    static std::vector<PALETTEENTRY> Greys(size_t count) {
        std::vector<PALETTEENTRY> e(count);
        for (size_t i = 0; i < count; ++i) {
            const BYTE v = static_cast<BYTE>(i);
            e[i] = {v, v, v, 0};
        }
        return e;
    }
    ~Palette() {
        if (handle_) DeleteObject(handle_);
    }
    Palette(const Palette&) = delete;
    Palette& operator=(const Palette&) = delete;
    HPALETTE handle() const { return handle_; }

private:
    HPALETTE handle_ = nullptr;
};

inline ImageHeader Header(int16_t imageType, int32_t width, int32_t height, int16_t bitCount,
                          HPALETTE palette = nullptr, int32_t dpi = 300) {
    ImageHeader h = {};
    h.imageType = imageType;
    h.width = width;
    h.height = height;
    h.bitCount = bitCount;
    h.xResolution = dpi;
    h.yResolution = dpi;
    h.palette = palette;
    h.rowBytes = 0x7BAD;  // never read on save
    return h;
}

// What a save-header call left behind.
struct Saved {
    int32_t result = -1;
    int32_t errorCode = -1;
    int32_t lastError = -1;
    int64_t position = -1;  // the file pointer afterwards
    Bytes file;
    Directory dir() const { return ReadDirectory(file); }
};

// Puts the module's state back to its load-time zero and keeps a settings file of its
// own, so the compression option is what the test chose, read the way a host's is.
class SaveHeaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        Reset();
        settings_ = pimtest::TempPath(".ini");
        pimSetZozedoIniPath(settings_.c_str());
        Option(0);
    }
    void TearDown() override {
        DeleteFileA(settings_.c_str());
        Reset();
    }
    static void Reset() {
        LastError = 0;
        ErrorCode = 0;
        Descriptor = {};
        CompressOption = 0;
        offsetSlot = countSlot = 0;
#ifndef _WIN32
        PimPosixResetFaults();
#endif
    }

    // Chooses the compression option as the save dialog would: in the settings file, and
    // in memory for the time before the file is read.
    void Option(int value) {
        WriteSettingsOption(value);
        CompressOption = value;
    }
    void WriteSettingsOption(int value) {
        const std::string text = std::to_string(value);
        WritePrivateProfileStringA("TIFF", "CompressType", text.c_str(), settings_.c_str());
    }

    static Saved Save(const ImageHeader& header) {
        ScratchFile file;
        Saved s;
        s.result = pimSaveHeader(file.hfile(), &header, 0, 0);
        s.errorCode = ErrorCode;
        s.lastError = LastError;
        s.position = file.position();
        s.file = file.contents();
        return s;
    }

    std::string settings_;
};

// Under Wine a message box is shown (and so recorded) only when there is a display; on
// Windows and natively the recorder always sees it.
inline bool BoxesVisible() {
#ifdef _WIN32
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    const bool wine = ntdll && GetProcAddress(ntdll, "wine_get_version");
    return !wine || GetEnvironmentVariableA("DISPLAY", nullptr, 0) > 0;
#else
    return true;
#endif
}

// The eight-byte header every written file starts with, and the directory offset.
inline const Bytes kIntelHeader = {'I', 'I', 42, 0, 8, 0, 0, 0};

}  // namespace savetest
