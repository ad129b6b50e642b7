// The worker pool an image read shares its strips out to, the threads under it, and how
// many workers a read is given.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "frame/workers.h"
#include "support/read_threads.h"
#include "tiffread/readthreads.h"
#include "win32api.h"

namespace {

// A task that sums a stretch of numbers, slowly enough that tasks overlap.
struct SumTask {
    WorkerTask task;
    uint64_t from = 0, to = 0, sum = 0;
    static void Run(WorkerTask* t) {
        auto* self = reinterpret_cast<SumTask*>(t);
        uint64_t s = 0;
        for (uint64_t i = self->from; i < self->to; ++i) s += i * i % 7919;
        self->sum = s;
    }
};

uint64_t Expected(uint64_t from, uint64_t to) {
    uint64_t s = 0;
    for (uint64_t i = from; i < to; ++i) s += i * i % 7919;
    return s;
}

TEST(WorkerPoolThreaded, TasksRunAndAreWaitedForOneByOne) {
    std::vector<SumTask> tasks(200);
    WorkerPool pool;
    ASSERT_EQ(pool.Start(4), 4);
    for (size_t i = 0; i < tasks.size(); ++i) {
        tasks[i].task.run = SumTask::Run;
        tasks[i].from = i * 5000;
        tasks[i].to = (i + 1) * 5000 + i;
        pool.Submit(&tasks[i].task);
    }
    for (size_t i = 0; i < tasks.size(); ++i) {
        pool.Wait(&tasks[i].task);
        EXPECT_EQ(tasks[i].sum, Expected(tasks[i].from, tasks[i].to)) << i;
    }
}

TEST(WorkerPoolThreaded, AStopRunsEveryTaskSubmitted) {
    std::vector<SumTask> tasks(64);
    {
        WorkerPool pool;
        ASSERT_GT(pool.Start(3), 0);
        for (size_t i = 0; i < tasks.size(); ++i) {
            tasks[i].task.run = SumTask::Run;
            tasks[i].from = i;
            tasks[i].to = i + 20000;
            pool.Submit(&tasks[i].task);
        }
        // Not one Wait: the pool's end must still run them all before it goes.
    }
    for (size_t i = 0; i < tasks.size(); ++i) EXPECT_EQ(tasks[i].sum, Expected(i, i + 20000)) << i;
}

TEST(WorkerPoolThreaded, CountsAreBounded) {
    WorkerPool none;
    EXPECT_EQ(none.Start(0), 0);
    SumTask t;
    none.Wait(&t.task);  // not submitted, no threads: returns at once
    std::vector<SumTask> tasks(20);  // before the pool, whose end waits for them
    WorkerPool many;
    EXPECT_EQ(many.Start(1000), WorkerPool::kMaxWorkers);
    for (SumTask& t : tasks) {
        t.task.run = SumTask::Run;
        many.Submit(&t.task);
    }
    EXPECT_EQ(many.Started(), WorkerPool::kMaxWorkers);  // one more a task, up to the bound
}

#ifndef _WIN32
// A thread that cannot be had leaves fewer workers, or none; nothing is left behind.
TEST(WorkerPoolThreaded, ThreadsThatCannotBeHad) {
    PimPosixLiveObjects before{}, after{};
    PimPosixCountLive(&before);
    {
        PimPosixResetFaults();
        PimPosixFailCalls("thread", 3, TRUE);
        std::vector<SumTask> tasks(8);
        WorkerPool pool;
        EXPECT_EQ(pool.Start(6), 6);
        EXPECT_EQ(pool.Started(), 1);  // the rest come with the tasks
        for (size_t i = 0; i < tasks.size(); ++i) {
            tasks[i].task.run = SumTask::Run;
            tasks[i].to = 1000 + i;
            pool.Submit(&tasks[i].task);
        }
        EXPECT_EQ(pool.Started(), 2);  // the third could not be had, and none is tried after it
        for (size_t i = 0; i < tasks.size(); ++i) {
            pool.Wait(&tasks[i].task);
            EXPECT_EQ(tasks[i].sum, Expected(0, 1000 + i));
        }
        PimPosixFailCalls("thread", 1, TRUE);
        WorkerPool empty;
        EXPECT_EQ(empty.Start(4), 0);
        PimPosixResetFaults();
    }
    PimPosixCountLive(&after);
    EXPECT_EQ(after.threads, before.threads);
    EXPECT_EQ(after.heapBlocks, before.heapBlocks);
}

TEST(WorkerPoolThreaded, TheLayersThreadCalls) {
    struct Arg {
        int in, out;
    } arg{20, 0};
    HANDLE t = CreateThread(nullptr, 0, [](LPVOID p) -> DWORD {
        auto* a = static_cast<Arg*>(p);
        a->out = a->in * 2;
        return 7;
    }, &arg, 0, nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);  // an ended thread stays signalled
    EXPECT_EQ(arg.out, 40);
    EXPECT_TRUE(CloseHandle(t));
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_FAILED);  // closed: no longer a thread

    CRITICAL_SECTION cs;
    CONDITION_VARIABLE cv;
    InitializeCriticalSection(&cs);
    InitializeConditionVariable(&cv);
    EnterCriticalSection(&cs);
    EnterCriticalSection(&cs);  // its owner may enter again
    EXPECT_FALSE(SleepConditionVariableCS(&cv, &cs, 10));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    DeleteCriticalSection(&cs);

    DWORD_PTR mine = 0, all = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &mine, &all));
    EXPECT_NE(mine, 0u);
    EXPECT_EQ(mine & ~all, 0u);
}
#endif

int Processors() {
    DWORD_PTR mine = 0, all = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &mine, &all)) return 1;
    int n = 0;
    for (; mine; mine &= mine - 1) ++n;
    return n;
}

TEST(WorkerPoolThreaded, WorkersAReadIsGiven) {
    const int processors = Processors();
    const int automatic = processors <= 1 ? 0 : std::min(processors, WorkerPool::kMaxWorkers);
    EXPECT_EQ(ReadWorkerCount(1000), automatic);  // no settings file
    EXPECT_EQ(ReadWorkerCount(3), 0);             // too few strips to share
    struct Case {
        int setting;
        uint32_t strips;
        int workers;
    } cases[] = {{0, 1000, 0}, {1, 1000, 0}, {4, 1000, 4}, {4, 5, 4}, {6, 4, 4}, {99, 1000, WorkerPool::kMaxWorkers},
                 {-1, 1000, automatic}, {4, 3, 0}};
    for (const Case& c : cases) {
        pimtest::ReadThreads settings(c.setting);
        EXPECT_EQ(ReadWorkerCount(c.strips), processors <= 1 ? 0 : c.workers) << c.setting << " " << c.strips;
    }
}

// A host that keeps the process on one processor gets reads on its own thread, whatever
// the settings say.
TEST(WorkerPoolThreaded, OneProcessorReadsAlone) {
    DWORD_PTR mine = 0, all = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &mine, &all));
    if ((mine & (mine - 1)) == 0) GTEST_SKIP() << "the process runs on one processor already";
    pimtest::ReadThreads settings(4);
    ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), mine & (~mine + 1)));
    const int alone = ReadWorkerCount(1000);
    ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), mine));
    EXPECT_EQ(alone, 0);
    EXPECT_EQ(ReadWorkerCount(1000), 4);
}

}  // namespace
