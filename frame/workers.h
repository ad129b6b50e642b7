// Worker threads for one image read: strips that do not depend on each other are
// decoded side by side while the caller's thread alone reads the file, places rows in
// the host's store, reports progress and answers an abort.
//
// A worker runs nothing but the task's own function: it never touches the module's
// process-wide state (descriptor, error states, progress, the file), the host's store
// or the platform layer. Everything a task reads or writes is set up by the caller
// before Submit and looked at again only after Wait; Submit and Wait are the only
// points where the two threads meet, and they order the memory both ways.
//
// The pool lives for one image call. Its destructor waits for every task submitted and
// then ends its threads, so a read that stops early may simply return: no task is left
// running over a buffer that goes out of scope after the pool. (Declare the tasks and
// their buffers before the pool.)
#pragma once

#include <cstdint>

#include "platform/win32api.h"

struct WorkerTask {
    // Runs on a worker thread. Must not fail in a way the caller cannot see: a task
    // records its outcome in its own fields.
    void (*run)(WorkerTask* task) = nullptr;

    // Owned by the pool between Submit and the Wait that returns.
    WorkerTask* next_ = nullptr;
    bool done_ = true;
};

class WorkerPool {
public:
    WorkerPool() = default;
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Readies a pool of up to `workers` threads (at most kMaxWorkers) and starts the
    // first; the others start one at a time as tasks are submitted, so the first tasks
    // are decoded while the later threads are still being made (a thread costs tens of
    // microseconds, a small image's whole read a millisecond or two). The number of
    // workers the pool runs with, or 0 when not even one thread could be had: the read
    // then runs on the caller's thread alone. A later thread that cannot be had leaves
    // fewer workers, which is no error.
    int Start(int workers);
    int Size() const { return wanted_; }
    int Started() const { return threads_; }

    // Queues the task (first in, first out). Only after Start returned more than 0.
    // Starts one more thread while the pool has fewer than it was readied for.
    void Submit(WorkerTask* task);
    // Returns once the task has run. A task not submitted returns at once.
    void Wait(WorkerTask* task);

    static constexpr int kMaxWorkers = 8;

private:
    static DWORD WINAPI ThreadMain(LPVOID pool);
    void Loop();
    void Stop();

    CRITICAL_SECTION lock_{};
    CONDITION_VARIABLE work_{};  // a task was queued, or the pool is stopping
    CONDITION_VARIABLE done_{};  // a task has run
    bool ready_ = false;         // lock_ and the variables are initialised
    bool stopping_ = false;
    WorkerTask* head_ = nullptr;
    WorkerTask* tail_ = nullptr;
    bool StartOne();

    HANDLE handles_[kMaxWorkers] = {};
    int threads_ = 0;      // started (the caller's thread alone changes it)
    int wanted_ = 0;       // what Start was asked for, held to kMaxWorkers
    bool noMore_ = false;  // a thread could not be had: no more are tried
};

// How many workers an image read uses is decided in tiffread/readthreads.h.
