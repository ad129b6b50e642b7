#include "tiffread/readthreads.h"

#include "frame/workers.h"
#include "options/settings.h"
#include "platform/win32api.h"

namespace {

// Processors the process may run on (the affinity mask's bits); 1 when it cannot be told.
int ProcessorsOfProcess() {
    DWORD_PTR mine = 0, all = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &mine, &all)) return 1;
    int n = 0;
    for (; mine; mine &= mine - 1) ++n;
    return n > 0 ? n : 1;
}

}  // namespace

int ReadWorkerCount(uint32_t strips, bool onlyWhenAsked) {
    if (strips < kMinThreadedStrips) return 0;
    const int processors = ProcessorsOfProcess();
    if (processors <= 1) return 0;
    const int32_t setting = ReadThreadsSetting();
    if (setting == 0 || setting == 1 || (onlyWhenAsked && setting < 0)) return 0;
    // The key names a ceiling; the processors are the rest of it. More workers than
    // strips would only wait.
    int workers = setting > 1 ? (setting < WorkerPool::kMaxWorkers ? setting : WorkerPool::kMaxWorkers)
                              : (processors < WorkerPool::kMaxWorkers ? processors : WorkerPool::kMaxWorkers);
    if (static_cast<uint32_t>(workers) > strips) workers = static_cast<int>(strips);
    return workers;
}
