// A read with its strips shared out to workers (ReadThreads=4) held against the same read
// on the caller's thread alone (ReadThreads=0): a host must not be able to tell them
// apart, by the result, ErrorCode, LastError, the progress callback's calls, the store's
// bytes or (where a suite records them) the file's position and the Escapes posted.
// Shared by the threaded suites of every coding.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "readdriver/read_fixture.h"
#include "support/read_threads.h"
#include "tiffread/readthreads.h"

namespace readtest {

// The two reads alike, each thing a host sees on its own so that a failure names it; the
// store's bytes are not printed (they run to megabytes).
inline ::testing::AssertionResult SameRead(const ReadSeen& threaded, const ReadSeen& sequential) {
    ::testing::AssertionResult differs = ::testing::AssertionFailure();
    bool alike = true;
    auto one = [&](const char* what, auto a, auto b) {
        if (a == b) return;
        alike = false;
        differs << what << " " << ::testing::PrintToString(a) << " on workers, " << ::testing::PrintToString(b)
                << " on one thread; ";
    };
    one("result", threaded.result, sequential.result);
    one("ErrorCode", threaded.errorCode, sequential.errorCode);
    one("LastError", threaded.lastError, sequential.lastError);
    one("file position", threaded.position, sequential.position);
    one("Escapes", threaded.escapes, sequential.escapes);
    if (threaded.progress != sequential.progress) {
        alike = false;
        differs << "progress calls " << ::testing::PrintToString(threaded.progress) << " on workers, "
                << ::testing::PrintToString(sequential.progress) << " on one thread; ";
    }
    if (threaded.store != sequential.store) {
        alike = false;
        differs << "store bytes differ (" << threaded.store.size() << " on workers, " << sequential.store.size()
                << " on one thread)";
    }
    return alike ? ::testing::AssertionSuccess() : differs;
}

struct BothWays {
    ReadSeen sequential, threaded;
};
inline ::testing::AssertionResult SameRead(const BothWays& b) { return SameRead(b.threaded, b.sequential); }

// What the read with workers must show of its threads (the layer counts them on POSIX):
// kStarted some, kNone none, kWherePossible some wherever ReadWorkerCount gives an image
// of `strips` strips workers (on a single processor both reads are the sequential one).
struct Workers {
    enum Expect { kStarted, kNone, kWherePossible } expect = kStarted;
    uint32_t strips = 0;
};
inline Workers WorkersFor(uint32_t strips) { return {Workers::kWherePossible, strips}; }

// `read()` (one read, as a host sees it) with ReadThreads=0, then with ReadThreads=4.
template <class Read>
BothWays ReadBothWays(const Read& read, Workers workers = {}) {
    BothWays both;
    {
        pimtest::ReadThreads off(0);
        both.sequential = read();
    }
    pimtest::ReadThreads on(4);
#ifndef _WIN32
    const long before = PimPosixCallCount("thread");
#endif
    both.threaded = read();
#ifndef _WIN32
    const long started = PimPosixCallCount("thread") - before;
    if (workers.expect == Workers::kNone) {
        EXPECT_EQ(started, 0) << "the read stayed on the caller's thread";
    } else if (workers.expect == Workers::kStarted || ReadWorkerCount(workers.strips) > 0) {
        EXPECT_GT(started, 0) << "the read was shared out";
    }
#else
    (void)workers;
#endif
    return both;
}

}  // namespace readtest
