// The writing calls put their bytes through one buffer per call instead of one system call
// per PackBits segment or LZW block.
//
// Guarantees, whatever the caller does between them:
//   - bytes reach the file in the order they were written and at the positions that
//     unbuffered writes at the same file positions would have given them;
//   - the buffer is flushed before every Seek, by Flush, and when the writer goes away, so
//     nothing is left pending when an exported call returns (also after a failure or an
//     abort); a caller that reads the file it writes flushes first;
//   - a write the file does not take whole is reported: the Write (or Seek, or Flush) whose
//     flush met it returns failure, FileWrite has set LastError 3, and the writer stays
//     failed: every later Write returns 0, Seek -1 and Flush false. The file keeps what
//     reached it. A handle that stops accepting bytes is what such a failure normally
//     means, so nothing is retried.
//
// One writer is meant to be alive at a time (the module runs one call at a time). Its
// buffer is a fixed block inside the module, so making a writer cannot fail; a second
// writer alive at the same time writes through unbuffered.
#pragma once

#include <cstdint>
#include "win32api.h"

class FileWriter {
public:
    explicit FileWriter(HFILE file);
    ~FileWriter();
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    HFILE file() const { return file_; }

    // Queues `count` bytes at the current position. `count` when they are queued or
    // written, 0 when the writer has failed (now or earlier).
    uint32_t Write(const void* data, uint32_t count);
    // Flushes, then moves the file pointer (origin 0 start, 1 current, 2 end). The new
    // position, or -1 when the flush or the seek failed. A failed seek alone does not
    // make the writer fail.
    int64_t Seek(int64_t offset, int origin = 0);
    // true when every queued byte has reached the file.
    bool Flush();
    // Room for `count` bytes at the current position inside the buffer, for a caller that
    // builds its bytes in place (saving a copy); it hands them over with Commit(count).
    // null when the writer has no buffer, has failed (now, at the flush that made room, or
    // earlier) or `count` is not below kBufferBytes: the caller writes with Write then.
    uint8_t* Reserve(uint32_t count);
    void Commit(uint32_t count) { used_ += count; }
    bool Failed() const { return failed_; }

    // Size of the fixed buffer: writes of this size or more go to the file directly. Large
    // enough that a strip of many rows costs few system calls.
    static constexpr uint32_t kBufferBytes = 1024 * 1024;

private:
    HFILE file_;
    uint8_t* buffer_;     // null: unbuffered
    uint32_t used_ = 0;
    bool failed_ = false;
};
