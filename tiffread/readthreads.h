// How many worker threads a read may use (frame/workers.h runs them).
#pragma once

#include <cstdint>

// Strips an image must have before its read is shared out at all.
inline constexpr uint32_t kMinThreadedStrips = 4;

// Workers a read of an image of `strips` independent strips should use: 0 (read on the
// caller's thread alone) for fewer than kMinThreadedStrips strips, when the settings
// file's "ReadThreads" key says 0 or 1, or when the process may run on one processor
// only (a host that wants the module on one core sets the process's affinity to it).
// Otherwise the key's value when it is above 1, else the processors the process may run
// on; never more than WorkerPool::kMaxWorkers or than the strips. Reads the settings file.
// With `onlyWhenAsked`, a missing key counts as 0: for work that pays off on workers
// only where the host says so (PackBits rows).
int ReadWorkerCount(uint32_t strips, bool onlyWhenAsked = false);
