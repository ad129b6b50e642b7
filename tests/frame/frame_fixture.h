// Shared pieces of the frame suite: a scratch file, a recording progress callback, a
// fixture that puts the module's process-wide state back to its load-time zero, and the
// four kinds of pixel store a host hands over (memory, file mapping, file, file kind),
// built from the real Win32 calls so the suite means the same against Windows and
// against our POSIX layer.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "frame/descriptor.h"
#include "frame/imgobject.h"
#include "frame/state.h"
#include "support/scratch_file.h"
#include "win32api.h"

using Bytes = std::vector<uint8_t>;

// A file in the temp folder holding `content`, open read-write at position 0.
using FrameScratchFile = pimtest::ScratchFile;

// Every call the module makes to the host's progress callback, and when to say "abort".
struct ProgressCall {
    int32_t minimum, maximum, position;
    bool operator==(const ProgressCall&) const = default;
};
inline std::vector<ProgressCall> g_progressCalls;
inline int32_t g_abortAtPosition = -1;  // answer non-zero for this position (-1: never)

inline int32_t PIMAPI RecordProgress(int32_t minimum, int32_t maximum, int32_t position) {
    g_progressCalls.push_back({minimum, maximum, position});
    return position == g_abortAtPosition ? 1 : 0;
}

inline void PrintTo(const ProgressCall& c, std::ostream* os) {
    *os << "(" << c.minimum << ", " << c.maximum << ", " << c.position << ")";
}

// Puts the process-wide state back to what a freshly loaded module has.
class FrameTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset() {
        LastError = 0;
        ErrorCode = 0;
        WaitingCallback = nullptr;
        ProgressMinimum = ProgressMaximum = 0;
        ProgressEnabled = 0;
        ProgressRowCount = 0;
        DibStrideBytes = 0;
        Descriptor = {};
        g_progressCalls.clear();
        g_abortAtPosition = -1;
    }
};

constexpr uint8_t kFill = 0xEE;  // what a store holds before the module writes to it

// A host's pixel store: `bitsOffset` bytes of DIB header (kFill) followed by `height` slots
// of `stride` bytes (kFill), wherever `where` says the bits live.
enum class Where { Memory, Mapping, File, FileKind };

inline const char* WhereName(Where w) {
    switch (w) {
    case Where::Memory: return "memory";
    case Where::Mapping: return "mapping";
    case Where::File: return "file";
    case Where::FileKind: return "file kind";
    }
    return "?";
}

class TestStore {
public:
    TestStore(Where where, int64_t stride, int64_t height, int32_t bitsOffset, uint32_t granularity = 0)
        : where_(where), stride_(stride), height_(height), bitsOffset_(bitsOffset),
          file_(Bytes(static_cast<size_t>(bitsOffset + stride * height), kFill)) {
        const size_t total = static_cast<size_t>(bitsOffset + stride * height);
        obj_.size = static_cast<int32_t>(total);
        if (where == Where::FileKind) {
            obj_.kind = PIM_KIND_FILE;
            obj_.handle = file_.handle();
            return;
        }
        // The memory of `handle` holds the whole DIB for storage 0; for the others the
        // host still passes a block (the header), which the module leaves alone.
        global_ = GlobalAlloc(GMEM_MOVEABLE, where == Where::Memory ? total : 64);
        base_ = static_cast<uint8_t*>(GlobalLock(global_));
        std::memset(base_, kFill, where == Where::Memory ? total : 64);
        obj_.kind = PIM_KIND_GLOBAL;
        obj_.handle = global_;
        if (where == Where::Mapping) {
            SYSTEM_INFO info;
            GetSystemInfo(&info);
            obj_.granularity = granularity ? granularity : info.dwAllocationGranularity;
            obj_.storage = PIM_STORAGE_MAPPING;
            mapping_ = CreateFileMappingA(file_.handle(), nullptr, PAGE_READWRITE, 0, 0, nullptr);
            obj_.storageHandle = mapping_;
        } else if (where == Where::File) {
            obj_.storage = PIM_STORAGE_FILE;
            obj_.storageHandle = file_.handle();
        }
    }
    ~TestStore() {
        if (mapping_) CloseHandle(mapping_);
        if (global_) {
            GlobalUnlock(global_);
            GlobalFree(global_);
        }
    }
    TestStore(const TestStore&) = delete;
    TestStore& operator=(const TestStore&) = delete;

    bool ok() const {
        if (!file_.ok()) return false;
        if (where_ == Where::Mapping && !mapping_) return false;
        return where_ == Where::FileKind || base_ != nullptr;
    }
    ImgObject* obj() { return &obj_; }
    Where where() const { return where_; }
    FrameScratchFile& file() { return file_; }

    // The DIB as a host would read it back: header and slots.
    Bytes contents() const {
        if (where_ == Where::Memory) return Bytes(base_, base_ + obj_.size);
        return file_.contents();
    }

    // Places `rows` (all rowLength bytes) as image rows 0, 1, ... in blocks of the given
    // sizes, the way the read driver does: the first block at the top row's slot, then
    // cursor and position lowered by each block. Stops at the first failing block and
    // returns its result (1 when every block was placed).
    int place(const std::vector<Bytes>& rows, const std::vector<uint32_t>& blocks, int dibMode = 1) {
        DibStrideBytes = stride_;
        int64_t position = (height_ - 1) * stride_;
        const int64_t start = dibMode ? bitsOffset_ : 0;
        uint8_t* cursor = where_ == Where::Memory ? base_ + start + position : nullptr;
        Bytes staging(static_cast<size_t>(stride_), kFill);
        if (where_ == Where::FileKind) {
            cursor = staging.data();
            FileSeek(file_.hfile(), start + position, FILE_BEGIN);
        }
        size_t next = 0;
        for (uint32_t count : blocks) {
            Bytes packed;
            for (uint32_t i = 0; i < count; ++i) packed.insert(packed.end(), rows[next + i].begin(), rows[next + i].end());
            const uint32_t rowLength = static_cast<uint32_t>(rows[next].size());
            const int ok = PlaceRowBlock(packed.data(), cursor, count, rowLength, &obj_, dibMode, position, bitsOffset_);
            if (!ok) return ok;
            next += count;
            position -= count * stride_;
            if (where_ == Where::Memory) cursor -= count * stride_;
        }
        return 1;
    }

    // The store as it must be after the first `placed` of `rows` went in: each in the slot
    // of its image row, padded with zeros to the stride; everything else as the host left it.
    Bytes expected(const std::vector<Bytes>& rows, size_t placed, int dibMode = 1) const {
        Bytes want(static_cast<size_t>(obj_.size), kFill);
        const int64_t start = dibMode ? bitsOffset_ : 0;
        for (size_t r = 0; r < placed; ++r) {
            const int64_t slot = start + (height_ - 1 - static_cast<int64_t>(r)) * stride_;
            const size_t copy = std::min(rows[r].size(), static_cast<size_t>(stride_));
            std::copy(rows[r].begin(), rows[r].begin() + copy, want.begin() + slot);
            std::fill(want.begin() + slot + copy, want.begin() + slot + stride_, 0);
        }
        return want;
    }

private:
    Where where_;
    int64_t stride_;
    int64_t height_;
    int32_t bitsOffset_;
    FrameScratchFile file_;
    ImgObject obj_{};
    HGLOBAL global_ = nullptr;
    uint8_t* base_ = nullptr;
    HANDLE mapping_ = nullptr;
};

// `count` distinct rows of `length` bytes: row r, byte j is (r * 31 + j * 7 + 1) mod 256,
// never kFill or 0 in its first bytes, so a misplaced or lost row shows.
inline std::vector<Bytes> DistinctRows(size_t count, size_t length) {
    std::vector<Bytes> rows(count, Bytes(length));
    for (size_t r = 0; r < count; ++r)
        for (size_t j = 0; j < length; ++j) {
            uint8_t v = static_cast<uint8_t>(r * 31 + j * 7 + 1);
            if (v == kFill || v == 0) v = 0x5A;
            rows[r][j] = v;
        }
    return rows;
}
