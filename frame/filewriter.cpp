/*
 * Gathers small writes in one static block and hands them to the file in order; a write too large
 * to gather goes straight out, after whatever is pending. The first short write marks the writer
 * failed for good.
 */
#include "frame/filewriter.h"

#include <cstring>

#include "frame/state.h"

namespace {

alignas(64) uint8_t gBuffer[FileWriter::kBufferBytes];
bool gBufferTaken = false;

}  // namespace

FileWriter::FileWriter(HFILE file) : file_(file), buffer_(nullptr) {
    if (!gBufferTaken) {
        gBufferTaken = true;
        buffer_ = gBuffer;
    }
}

FileWriter::~FileWriter() {
    Flush();
    if (buffer_) gBufferTaken = false;
}

bool FileWriter::Flush() {
    if (failed_) return false;
    if (used_ == 0) return true;
    const uint32_t n = used_;
    // Cleared whether or not the write succeeds, so queued bytes are handed to the file at most
    // once.
    used_ = 0;
    if (FileWrite(file_, buffer_, n) != n) failed_ = true;
    return !failed_;
}

uint32_t FileWriter::Write(const void* data, uint32_t count) {
    if (failed_) return 0;
    if (count == 0) return 0;
    if (buffer_ && count < kBufferBytes) {
        // With 1,048,000 bytes queued, 576 more still fit; 577 force a flush first.
        if (count > kBufferBytes - used_ && !Flush()) return 0;
        std::memcpy(buffer_ + used_, data, count);
        used_ += count;
        return count;
    }
    if (!Flush()) return 0;
    if (FileWrite(file_, data, count) != count) {
        failed_ = true;
        return 0;
    }
    return count;
}

uint8_t* FileWriter::Reserve(uint32_t count) {
    if (failed_ || !buffer_ || count >= kBufferBytes) return nullptr;
    if (count > kBufferBytes - used_ && !Flush()) return nullptr;
    return buffer_ + used_;
}

int64_t FileWriter::Seek(int64_t offset, int origin) {
    if (!Flush()) return -1;
    return FileSeek(file_, offset, origin);
}
