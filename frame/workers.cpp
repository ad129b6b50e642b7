#include "frame/workers.h"

WorkerPool::~WorkerPool() { Stop(); }

int WorkerPool::Start(int workers) {
    if (ready_ || workers <= 0) return wanted_;
    if (workers > kMaxWorkers) workers = kMaxWorkers;
    InitializeCriticalSection(&lock_);
    InitializeConditionVariable(&work_);
    InitializeConditionVariable(&done_);
    ready_ = true;
    if (!StartOne()) {
        DeleteCriticalSection(&lock_);
        ready_ = false;
        noMore_ = false;
        return 0;
    }
    wanted_ = workers;
    return wanted_;
}

bool WorkerPool::StartOne() {
    HANDLE thread = CreateThread(nullptr, 0, ThreadMain, this, 0, nullptr);
    if (!thread) {
        noMore_ = true;  // fewer workers, or none: the read goes on without them
        return false;
    }
    handles_[threads_++] = thread;
    return true;
}

void WorkerPool::Submit(WorkerTask* task) {
    task->done_ = false;
    task->next_ = nullptr;
    EnterCriticalSection(&lock_);
    if (tail_) tail_->next_ = task;
    else head_ = task;
    tail_ = task;
    WakeConditionVariable(&work_);
    LeaveCriticalSection(&lock_);
    // One more thread at each task until the pool is full: the count depends on the
    // tasks submitted alone, never on how fast the workers are, so a read makes the same
    // calls in the same order every time.
    if (threads_ < wanted_ && !noMore_) StartOne();
}

void WorkerPool::Wait(WorkerTask* task) {
    if (!ready_) return;
    EnterCriticalSection(&lock_);
    while (!task->done_) SleepConditionVariableCS(&done_, &lock_, INFINITE);
    LeaveCriticalSection(&lock_);
}

DWORD WINAPI WorkerPool::ThreadMain(LPVOID pool) {
    static_cast<WorkerPool*>(pool)->Loop();
    return 0;
}

// Takes tasks until the queue is empty and the pool is stopping: a stop never leaves a
// submitted task unrun.
void WorkerPool::Loop() {
    EnterCriticalSection(&lock_);
    for (;;) {
        while (!head_ && !stopping_) SleepConditionVariableCS(&work_, &lock_, INFINITE);
        WorkerTask* task = head_;
        if (!task) break;
        head_ = task->next_;
        if (!head_) tail_ = nullptr;
        LeaveCriticalSection(&lock_);
        task->run(task);
        EnterCriticalSection(&lock_);
        task->done_ = true;
        WakeAllConditionVariable(&done_);
    }
    LeaveCriticalSection(&lock_);
}

void WorkerPool::Stop() {
    if (!ready_) return;
    EnterCriticalSection(&lock_);
    stopping_ = true;
    WakeAllConditionVariable(&work_);
    LeaveCriticalSection(&lock_);
    for (int i = 0; i < threads_; ++i) {
        WaitForSingleObject(handles_[i], INFINITE);
        CloseHandle(handles_[i]);
        handles_[i] = nullptr;
    }
    threads_ = 0;
    wanted_ = 0;
    noMore_ = false;
    DeleteCriticalSection(&lock_);
    ready_ = false;
    stopping_ = false;
}
