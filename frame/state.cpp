/*
 * Holds the shared error and progress variables and wraps the Win32 file calls with 64-bit
 * positions. ProgressStart fixes the range in which ProgressPoll reports, and ProgressFinish shows
 * the end and drops the callback, so the host must install it again for the next operation.
 */
#include "frame/state.h"

int32_t LastError = 0;
int32_t ErrorCode = 0;
PimWaitingCallback WaitingCallback = nullptr;
int32_t ProgressMinimum = 0;
int32_t ProgressMaximum = 0;
int32_t ProgressEnabled = 0;
int32_t ProgressRowCount = 0;

namespace {
// The callback protocol carries 16-bit signed quantities, sign-extended.
int32_t As16(int32_t v) { return static_cast<int16_t>(v); }

constexpr int32_t kProgressTop = 0x7FFF;
// The unscaled maximum of an operation whose range does not fit 16 bits, else 0.
int32_t ProgressSpan = 0;

// A position as the host sees it: exact within 16 bits, else scaled into 0 ... 32,767 so
// that a tall image still shows a rising position rather than one that wraps.
int32_t HostPosition(int32_t position) {
    if (ProgressSpan == 0) return As16(position);
    if (position <= 0) return 0;
    if (position >= ProgressSpan) return kProgressTop;
    // The product is taken in 64 bits because a tall image would overflow 32. With a span of
    // 65,534, position 1,000 is shown as 500.
    return static_cast<int32_t>(static_cast<int64_t>(position) * kProgressTop / ProgressSpan);
}
}

void ProgressStart(int32_t minimum, int32_t maximum) {
    ProgressMinimum = As16(minimum);
    ProgressSpan = maximum > kProgressTop ? maximum : 0;
    ProgressMaximum = ProgressSpan ? kProgressTop : As16(maximum);
    ProgressRowCount = 0;
    if (WaitingCallback) WaitingCallback(ProgressMinimum, ProgressMaximum, ProgressMinimum);
}

int ProgressPoll(int32_t position) {
    if (!WaitingCallback) return 1;
    // The callback answers non-zero to abort, the reverse of this function's result.
    return WaitingCallback(ProgressMinimum, ProgressMaximum, HostPosition(position)) == 0 ? 1 : 0;
}

void ProgressFinish() {
    if (!WaitingCallback) return;
    WaitingCallback(ProgressMinimum, ProgressMaximum, ProgressMaximum);
    WaitingCallback = nullptr;
}

int32_t FileRead(HFILE file, void* buffer, uint32_t count) {
    return static_cast<int32_t>(_lread(file, buffer, count));
}

uint32_t FileWrite(HFILE file, const void* buffer, uint32_t count) {
    DWORD written = 0;
    if (!WriteFile(FileHandle(file), buffer, count, &written, nullptr)) {
        LastError = PIM_LASTERROR_WRITE;
        return 0;
    }
    // This can be less than count although the call succeeded, and LastError is then untouched, so
    // callers must compare.
    return written;
}

int64_t FileSeek(HFILE file, int64_t offset, int origin) {
    // The signed high half carries negative offsets: -1 splits into high -1 and low 0xFFFFFFFF.
    LONG high = static_cast<LONG>(offset >> 32);
    SetLastError(NO_ERROR);
    DWORD low = SetFilePointer(FileHandle(file), static_cast<LONG>(offset & 0xFFFFFFFF), &high,
                               static_cast<DWORD>(origin));
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return -1;
    // low is unsigned and widens with zeros, leaving the high half intact.
    return (static_cast<int64_t>(high) << 32) | low;
}

int64_t FileLength(HFILE file) {
    DWORD high = 0;
    SetLastError(NO_ERROR);
    DWORD low = GetFileSize(FileHandle(file), &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return -1;
    return (static_cast<int64_t>(high) << 32) | low;
}

extern "C" {

PIM_EXPORT int32_t PIMAPI pimGetError(void) { return LastError; }

// Zero and positive codes both read as 0 here.
PIM_EXPORT int32_t PIMAPI pimGetErrorCode(void) { return ErrorCode < 0 ? ErrorCode : 0; }

PIM_EXPORT LONG_PTR PIMAPI pimSetWaitingCallback(PimWaitingCallback callback) {
    WaitingCallback = callback;
    // The result is the callback just installed, not the one it replaced.
    return reinterpret_cast<LONG_PTR>(callback);
}

}
