// Memory a call takes at its peak, in KiB, for the benchmarks' "peak KiB" columns: the
// process's peak resident size is reset (/proc/self/clear_refs), the call runs, and the
// new peak is set against the resident size before it. Touch stores and buffers
// beforehand, so that what grows is the call's own memory. -1 where the kernel offers no
// reset (or no /proc).
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench {

inline long StatusKb(const char* key) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    const size_t n = std::strlen(key);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, key, n) == 0) kb = std::atol(line + n);
    std::fclose(f);
    return kb;
}

template <class Call>
long PeakGrowthKb(Call call) {
    FILE* reset = std::fopen("/proc/self/clear_refs", "w");
    if (!reset || std::fputs("5", reset) < 0) {
        if (reset) std::fclose(reset);
        return -1;
    }
    std::fclose(reset);
    const long before = StatusKb("VmRSS:");
    call();
    const long peak = StatusKb("VmHWM:");
    return before < 0 || peak < 0 ? -1 : std::max(0L, peak - before);
}

}  // namespace bench
