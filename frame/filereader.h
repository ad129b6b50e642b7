// The reading calls take their bytes through one read-ahead buffer per call instead of a
// system call per row, per PackBits segment or per strip-array entry. The counterpart of
// FileWriter: one fixed block inside the module, one reader alive at a time.
//
// Guarantees:
//   - a Read returns exactly the bytes an unbuffered read at the same position would
//     have returned (fewer only where the file ends or a read of the file fails);
//   - Seek costs no system call: the position is only recorded, and the file is moved
//     when bytes must come from it and it does not already stand there;
//   - the window is bounded (kBufferBytes); reads of kDirectBytes or more go from the
//     file straight into the caller's buffer, so a large row is not copied twice;
//   - when the reader goes away the file stands at Tell(), where unbuffered reads would
//     have left it, so code after it may read the file directly.
//
// A second reader alive at the same time works through a small buffer of its own.
#pragma once

#include <cstdint>
#include "win32api.h"

class FileReader {
public:
    explicit FileReader(HFILE file);
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    HFILE file() const { return file_; }

    // Moves the read position to `offset` from the start of the file. The position, or
    // -1 for a negative offset (the position is kept).
    int64_t Seek(int64_t offset);
    int64_t Tell() const { return pos_; }
    // Reads up to `count` bytes at the position into data. The bytes read; fewer than
    // `count` only where the file ended or failed.
    uint32_t Read(void* data, uint32_t count);
    // The bytes held from the position on, refilled from the file when none are held.
    // `available` is 0 at the end of the file (or a failed read); the pointer is then null.
    const uint8_t* Window(uint32_t& available);
    // Steps the position on by n bytes of those Window offered.
    void Skip(uint32_t n) { pos_ += n; }
    // Someone moved the file behind the reader's back: the next read positions it again.
    void Forget() { filePos_ = -1; }

    static constexpr uint32_t kBufferBytes = 256 * 1024;
    static constexpr uint32_t kDirectBytes = 8 * 1024;

private:
    bool Place();  // the file moved to pos_; false when it cannot be
    bool Fill();   // the window refilled from pos_; false at the end of the file

    HFILE file_;
    uint8_t* buffer_;
    uint32_t capacity_;
    int64_t pos_ = 0;        // the reader's position
    int64_t filePos_ = -1;   // where the file stands, -1 unknown
    int64_t bufStart_ = 0;   // file offset of buffer_[0]
    uint32_t len_ = 0;       // bytes held
    uint8_t small_[4096];
};
