// Walking a failure over every system call an operation makes, as SQLite's tests walk a
// failed malloc or I/O call over theirs: the operation runs once to count its calls, then
// once for each n with the n-th call failing (once, and again with every call from the
// n-th on failing, as memory or a disk that stays gone). Each run starts from a fresh
// fixture made before the failure is armed, and is checked by the case: a success must
// give exactly what the run without a failure gave, a failure a documented code. Nothing
// the layer counts (global and heap blocks, virtual regions, views, mappings, palettes)
// and no descriptor may outlive the run.
#pragma once

#include <gtest/gtest.h>
#include <dirent.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frame/descriptor.h"
#include "frame/imgobject.h"
#include "frame/startup.h"
#include "frame/state.h"
#include "options/settings.h"
#include "pimtif32.h"
#include "tiffread/parser.h"
#include "tiffwrite/dirwriter.h"
#include "win32api.h"
#include "tests/support/module_reset.h"

namespace faults {

using Bytes = std::vector<uint8_t>;

inline long OpenDescriptors() {
    long n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

struct Live {
    PimPosixLiveObjects objects{};
    long descriptors = 0;
    static Live Now() {
        Live l;
        PimPosixCountLive(&l.objects);
        l.descriptors = OpenDescriptors();
        return l;
    }
    std::string Differences(const Live& after) const {
        std::string s;
        auto one = [&s](const char* what, long a, long b) {
            if (a != b) s += std::string(what) + " " + std::to_string(a) + " -> " + std::to_string(b) + "; ";
        };
        one("global blocks", objects.globalBlocks, after.objects.globalBlocks);
        one("heap blocks", objects.heapBlocks, after.objects.heapBlocks);
        one("virtual regions", objects.virtualRegions, after.objects.virtualRegions);
        one("views", objects.views, after.objects.views);
        one("mappings", objects.mappings, after.objects.mappings);
        one("palettes", objects.palettes, after.objects.palettes);
        one("descriptors", descriptors, after.descriptors);
        return s;
    }
};

inline void ResetModule() { pimtest::ResetModuleState(); }

// What one run of an operation gave: its result and whatever the case wants to compare
// between a faulted success and the clean run (pixels, file bytes).
struct Outcome {
    int32_t result = 0;
    int32_t lastError = 0;
    int32_t errorCode = 0;
    Bytes seen;
    bool outside = false;  // something was written outside a store (or a file store grew)
};

// A case: make() builds a fixture (files, stores) with no failure armed and returns the
// operation to run on it; the fixture lives in the returned closure and dies with it.
using Operation = std::function<Outcome()>;
using Fixture = std::function<Operation()>;

// The codes a failing call may leave: LastError 1 to 5, or an ErrorCode of the module's.
inline bool DocumentedFailure(const Outcome& o) {
    static const int32_t codes[] = {PIM_ERR_SHORTREAD, PIM_ERR_WRITE, PIM_ERR_MEMORY, PIM_ERR_FORMAT,
                                    PIM_ERR_COMPRESSION, PIM_ERR_JPEGLAYOUT, PIM_ERR_JPEGDECODE,
                                    PIM_ERR_ENCODE, PIM_ERR_CCITTOPEN};
    bool code = false;
    for (int32_t c : codes) code = code || o.errorCode == c;
    return code || (o.lastError >= PIM_LASTERROR_MEMORY && o.lastError <= PIM_LASTERROR_ALPHA_LZW);
}

// Ends the failures of a run: an operation calls it as soon as the module has returned, so
// that what it then looks at (stores, files) is seen through a layer that works.
inline long& CallsMade() {
    static long calls = 0;
    return calls;
}
inline int32_t Disarm(int32_t result) {
    CallsMade() = PimPosixCallCount("*");
    PimPosixResetFaults();
    return result;
}

inline Outcome Finish(int32_t result, Bytes seen = {}) {
    Outcome o;
    o.result = result;
    o.lastError = LastError;
    o.errorCode = ErrorCode;
    o.seen = std::move(seen);
    return o;
}

struct WalkStats {
    long calls = 0;  // calls the clean run made
    long runs = 0;
    long silent = 0;  // failures that left no code
};

// Runs the walk for one case. `successIs` says what a run's result means (most calls: 1);
// `extra` checks each faulted run's outcome further (null: nothing more); `alsoRight` lists
// other results a success may give (a save whose settings file cannot be read writes with
// the default option, as it does when the file is missing).
inline WalkStats WalkFaults(const std::string& what, const Fixture& make,
                            const std::function<bool(int32_t)>& successIs = [](int32_t r) { return r == 1; },
                            const std::function<void(const Outcome&, long n, bool persist)>& extra = nullptr,
                            const std::vector<Bytes>& alsoRight = {}) {
    WalkStats stats;
    Outcome clean;
    {
        Operation op = make();
        ResetModule();
        PimPosixResetFaults();
        CallsMade() = -1;
        clean = op();
        stats.calls = CallsMade();
    }
    EXPECT_GE(stats.calls, 0) << what << ": the operation does not disarm";
    EXPECT_TRUE(successIs(clean.result)) << what << ": the run without a failure fails (error "
                                         << clean.lastError << ", code " << clean.errorCode << ")";
    for (int persist = 0; persist < 2; ++persist) {
        for (long n = 1; n <= stats.calls; ++n) {
            const Live before = Live::Now();
            Outcome o;
            {
                Operation op = make();
                ResetModule();
                PimPosixResetFaults();
                PimPosixFailCalls("*", static_cast<int>(n), persist);
                o = op();
                PimPosixResetFaults();
            }
            ++stats.runs;
            EXPECT_FALSE(o.outside) << what << ", call " << n << ": wrote outside a store";
            const std::string at = what + ", call " + std::to_string(n) + " of " + std::to_string(stats.calls) +
                                   (persist ? " and every one after" : " alone");
            const std::string leaked = before.Differences(Live::Now());
            EXPECT_TRUE(leaked.empty()) << at << ": left behind " << leaked;
            if (successIs(o.result)) {
                bool other = false;
                for (const Bytes& b : alsoRight) other = other || o.seen == b;
                if (!other) EXPECT_EQ(o.seen, clean.seen) << at << ": reported success with another result";
            } else if (o.lastError == 0 && o.errorCode == 0) {
                // Failures the module documents without a code (a view that cannot be
                // mapped, a file pimIsCorrectHeader cannot open, a page search that finds
                // no directory): counted.
                ++stats.silent;
            } else {
                EXPECT_TRUE(DocumentedFailure(o)) << at << ": failed with result " << o.result << ", error "
                                                  << o.lastError << ", code " << o.errorCode;
            }
            if (extra) extra(o, n, persist);
            if (::testing::Test::HasFailure()) return stats;  // the first fault says enough
        }
    }
    return stats;
}

}  // namespace faults
