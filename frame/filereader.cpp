/*
 * Serves reads from a window of file bytes, tracking the caller's position (pos_) apart from where
 * the file itself stands (filePos_). Seek changes only pos_; Fill and large direct reads call
 * Place to bring the file there first. Read and Window refill once pos_ lies outside the window.
 */
#include "frame/filereader.h"

#include <algorithm>
#include <cstring>

#include "frame/state.h"

namespace {

alignas(64) uint8_t gBuffer[FileReader::kBufferBytes];
bool gBufferTaken = false;

}  // namespace

FileReader::FileReader(HFILE file) : file_(file), buffer_(small_), capacity_(sizeof small_) {
    if (!gBufferTaken) {
        gBufferTaken = true;
        buffer_ = gBuffer;
        capacity_ = kBufferBytes;
    }
    const int64_t at = FileSeek(file_, 0, 1);
    pos_ = at < 0 ? 0 : at;
    // A failed query leaves -1 here while pos_ becomes 0, so the first read from the file seeks to
    // its start.
    filePos_ = at;
}

FileReader::~FileReader() {
    if (filePos_ != pos_) FileSeek(file_, pos_, 0);
    if (buffer_ == gBuffer) gBufferTaken = false;
}

int64_t FileReader::Seek(int64_t offset) {
    if (offset < 0) return -1;
    pos_ = offset;
    return pos_;
}

bool FileReader::Place() {
    if (filePos_ == pos_) return true;
    if (FileSeek(file_, pos_, 0) != pos_) {
        filePos_ = -1;
        return false;
    }
    filePos_ = pos_;
    return true;
}

bool FileReader::Fill() {
    // Emptied first, so a failed refill leaves no old bytes that Read or Window could take as
    // current.
    len_ = 0;
    bufStart_ = pos_;
    if (!Place()) return false;
    const int32_t got = FileRead(file_, buffer_, capacity_);
    if (got <= 0) {
        filePos_ = -1;
        return false;
    }
    len_ = static_cast<uint32_t>(got);
    // After a short read the file's place counts as unknown, which makes the next Place seek.
    filePos_ = got == static_cast<int32_t>(capacity_) ? pos_ + got : -1;
    return true;
}

const uint8_t* FileReader::Window(uint32_t& available) {
    if (pos_ < bufStart_ || pos_ >= bufStart_ + len_) {
        if (!Fill()) {
            available = 0;
            return nullptr;
        }
    }
    const uint32_t at = static_cast<uint32_t>(pos_ - bufStart_);
    available = len_ - at;
    return buffer_ + at;
}

uint32_t FileReader::Read(void* data, uint32_t count) {
    auto* out = static_cast<uint8_t*>(data);
    uint32_t done = 0;
    while (done < count) {
        const uint32_t rest = count - done;
        if (pos_ >= bufStart_ && pos_ < bufStart_ + len_) {
            const uint32_t at = static_cast<uint32_t>(pos_ - bufStart_);
            const uint32_t take = std::min(rest, len_ - at);
            std::memcpy(out + done, buffer_ + at, take);
            pos_ += take;
            done += take;
            continue;
        }
        // Judged on what is still missing: of 10,000 bytes with 3,000 in the window, the remaining
        // 7,000 are below 8,192 and go through Fill.
        if (rest >= kDirectBytes) {
            if (!Place()) break;
            const int32_t got = FileRead(file_, out + done, rest);
            if (got <= 0) {
                filePos_ = -1;
                break;
            }
            pos_ += got;
            done += static_cast<uint32_t>(got);
            filePos_ = static_cast<uint32_t>(got) == rest ? pos_ : -1;
            if (static_cast<uint32_t>(got) < rest) break;
            continue;
        }
        if (!Fill()) break;
    }
    return done;
}
