// The module's one process-wide state: the two error states, the progress callback and
// the file wrappers every reader and writer goes through. All of it is zero at load.
// There is one current image and no locking: the host calls one entry point at a time.
#pragma once

#include <cstdint>
#include "pimtif32.h"

// Coarse class of the most recent failure (pimGetError). Never cleared by the module.
extern int32_t LastError;
// Detailed code of the current or last operation. Drivers clear it when they start and
// succeed exactly when it is still 0 at their end.
extern int32_t ErrorCode;

extern PimWaitingCallback WaitingCallback;
extern int32_t ProgressMinimum;
extern int32_t ProgressMaximum;
// Set by a driver whose operation reports progress; every poll site tests it first.
extern int32_t ProgressEnabled;
// Rows handed over by the row-block routines since the last ProgressStart.
extern int32_t ProgressRowCount;

// Stores the range (as 16-bit values, the callback protocol's width), resets the row
// count and shows the start position. A maximum above 32,767 (an image of more rows) is
// shown as 32,767 and every position is scaled into that range, so the host still sees
// (min, max, min) first, rising positions and (min, max, max) last.
void ProgressStart(int32_t minimum, int32_t maximum);
// 1: go on; 0: the host asked to abort. Without a callback, always go on.
int ProgressPoll(int32_t position);
// Shows the end position and uninstalls the callback.
void ProgressFinish();

// A store of this size or smaller is filled without progress reports.
constexpr int32_t kProgressStoreThreshold = 0xC0000;

// The host's HFILE doubles as the Win32 HANDLE of the positioned calls.
inline HANDLE FileHandle(HFILE file) { return reinterpret_cast<HANDLE>(static_cast<INT_PTR>(file)); }
inline HFILE HandleFile(HANDLE handle) { return static_cast<HFILE>(reinterpret_cast<INT_PTR>(handle)); }

// Bytes read (the platform's error value on failure); stores no error: every caller
// compares the result with what it asked for.
int32_t FileRead(HFILE file, void* buffer, uint32_t count);
// Bytes written, 0 after a failure (which also sets LastError 3).
uint32_t FileWrite(HFILE file, const void* buffer, uint32_t count);
// origin 0 start, 1 current, 2 end. The new position, or -1.
int64_t FileSeek(HFILE file, int64_t offset, int origin);
// Size of the file in bytes, or -1.
int64_t FileLength(HFILE file);
