// Threads, critical sections and condition variables over POSIX threads.
#include "internal.h"

#include <atomic>
#include <errno.h>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

namespace pim::posix {
namespace {

// What a thread HANDLE points at. The object lives until CloseHandle; a thread whose handle
// is closed before it is waited for is detached.
struct ThreadObject {
  // Filled in by pthread_create; used later to join or detach, one or the other.
  pthread_t thread;
  LPTHREAD_START_ROUTINE start;
  LPVOID parameter;
  // Set once pthread_join has succeeded. The thread id must not be joined or detached after that,
  // so both WaitForSingleObject and CloseThread look here first, under lock.
  bool joined = false;
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;  // held while joining
};

// Counts thread objects whose handle is still open, not running threads: a finished thread counts
// until CloseThread, and a detached one no longer does.
std::atomic<long> gLiveThreads{0};

// Adapts the Windows thread routine to the signature pthread_create wants. The exit code travels
// as the thread's result, which WaitForSingleObject discards when it joins.
void* Trampoline(void* object) {
  auto* t = static_cast<ThreadObject*>(object);
  return reinterpret_cast<void*>(static_cast<uintptr_t>(t->start(t->parameter)));
}

}  // namespace

long LiveThreads() { return gLiveThreads.load(); }

bool CloseThread(HANDLE handle) {
  auto* t = static_cast<ThreadObject*>(handle);
  // Taken out of the registry before it is freed, so that IsObject no longer finds a handle to a
  // deleted object.
  UnregisterObject(t);
  pthread_mutex_lock(&t->lock);
  // A thread that was not joined has to be detached, or the system would keep its stack and exit
  // status after it ends.
  if (!t->joined) pthread_detach(t->thread);
  pthread_mutex_unlock(&t->lock);
  pthread_mutex_destroy(&t->lock);
  delete t;
  --gLiveThreads;
  return true;
}

}  // namespace pim::posix

using namespace pim::posix;

extern "C" {

WINBASEAPI HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                                      DWORD flags, LPDWORD threadId) {
  // No creation flag is supported, so a request for a suspended thread fails instead of starting
  // it at once. The security attributes and stack size are ignored.
  if (!start || flags != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Asked before anything is allocated, so an injected failure has nothing to undo; FaultNow has
  // already set errno.
  if (FaultNow(Sys::Thread)) {
    SetErrorFromErrno();
    return nullptr;
  }
  auto* t = new (std::nothrow) ThreadObject;
  if (!t) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  t->start = start;
  t->parameter = parameter;
  const int error = pthread_create(&t->thread, nullptr, Trampoline, t);
  if (error != 0) {
    delete t;
    // pthread functions return their error and leave errno alone, so it is copied there for
    // SetErrorFromErrno.
    errno = error;
    SetErrorFromErrno();
    return nullptr;
  }
  RegisterObject(t, Kind::Thread);
  ++gLiveThreads;
  // The id is the low 32 bits of the object's address, not a number the system knows the thread
  // by.
  if (threadId) *threadId = static_cast<DWORD>(reinterpret_cast<uintptr_t>(t));
  return t;
}

// Waits by joining, so WAIT_OBJECT_0 means the routine has ended. Only thread handles are
// accepted.
WINBASEAPI DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD) {
  if (!IsObject(object, Kind::Thread)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  auto* t = static_cast<ThreadObject*>(object);
  // A thread may be joined only once. A second waiter blocks on this lock until the first has
  // joined, then sees joined set and succeeds without joining again.
  pthread_mutex_lock(&t->lock);
  int error = 0;
  if (!t->joined) {
    error = pthread_join(t->thread, nullptr);
    t->joined = error == 0;
  }
  pthread_mutex_unlock(&t->lock);
  if (error != 0) {
    errno = error;
    SetErrorFromErrno();
    return WAIT_FAILED;
  }
  return WAIT_OBJECT_0;
}

WINBASEAPI void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION section) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  // A critical section may be entered again by the thread that owns it; a default mutex could
  // deadlock there. Each enter needs its own leave.
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&section->mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
}
WINBASEAPI void WINAPI EnterCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_lock(&section->mutex); }
WINBASEAPI void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_unlock(&section->mutex); }
WINBASEAPI void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_destroy(&section->mutex); }

WINBASEAPI void WINAPI InitializeConditionVariable(PCONDITION_VARIABLE variable) {
  pthread_cond_init(&variable->cond, nullptr);
}

// The caller must hold the section, entered just once, since the wait gives up a single level of
// the recursive mutex. The section is held again on return, after a timeout too. POSIX allows
// spurious wakeups, so TRUE does not prove that the awaited condition holds: test it again in a
// loop.
WINBASEAPI BOOL WINAPI SleepConditionVariableCS(PCONDITION_VARIABLE variable, PCRITICAL_SECTION section,
                                                DWORD milliseconds) {
  if (milliseconds == INFINITE) {
    pthread_cond_wait(&variable->cond, &section->mutex);
    return TRUE;
  }
  timespec until;
  // pthread_cond_timedwait takes an absolute time, on the realtime clock for a variable
  // initialized with default attributes.
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += milliseconds / 1000;
  until.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  // Nanoseconds must stay below one second or the wait is refused. 1500 ms from 10.7 s gives 11 s
  // and 1200000000 ns, carried to 12.2 s.
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  if (pthread_cond_timedwait(&variable->cond, &section->mutex, &until) == ETIMEDOUT) {
    SetLastError(ERROR_TIMEOUT);
    return FALSE;
  }
  return TRUE;
}

WINBASEAPI void WINAPI WakeConditionVariable(PCONDITION_VARIABLE variable) { pthread_cond_signal(&variable->cond); }
WINBASEAPI void WINAPI WakeAllConditionVariable(PCONDITION_VARIABLE variable) {
  pthread_cond_broadcast(&variable->cond);
}

// A pseudo handle, as on Windows: (HANDLE)-1, which no descriptor or object ever is.
WINBASEAPI HANDLE WINAPI GetCurrentProcess(void) { return reinterpret_cast<HANDLE>(~uintptr_t(0)); }

WINBASEAPI BOOL WINAPI GetProcessAffinityMask(HANDLE process, PDWORD_PTR processMask, PDWORD_PTR systemMask) {
  if (process != GetCurrentProcess() || !processMask || !systemMask) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  constexpr int kBits = int(sizeof(DWORD_PTR) * 8);
  DWORD_PTR mine = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  // If the affinity cannot be read, mine stays 0 and the fallback below reports the online
  // processors instead, or processor 0 alone if their number is unknown too.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    for (int i = 0; i < kBits && i < CPU_SETSIZE; ++i)
      if (CPU_ISSET(i, &set)) mine |= DWORD_PTR(1) << i;
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  DWORD_PTR all = 0;
  for (long i = 0; i < online && i < kBits; ++i) all |= DWORD_PTR(1) << i;
  // The process mask is never empty, and the system mask includes it even when processor numbers
  // have gaps: 4 online with processor 5 allowed gives 0x20 and 0x2F.
  if (mine == 0) mine = all ? all : 1;
  *processMask = mine;
  *systemMask = all | mine;
  return TRUE;
}

WINBASEAPI BOOL WINAPI SetProcessAffinityMask(HANDLE process, DWORD_PTR processMask) {
  if (process != GetCurrentProcess() || processMask == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  // Stops at the width of the mask or of cpu_set_t, whichever is smaller, so neither the shift nor
  // CPU_SET leaves its range.
  for (int i = 0; i < int(sizeof(DWORD_PTR) * 8) && i < CPU_SETSIZE; ++i)
    if (processMask & (DWORD_PTR(1) << i)) CPU_SET(i, &set);
  if (sched_setaffinity(0, sizeof set, &set) != 0) {
    SetErrorFromErrno();
    return FALSE;
  }
  return TRUE;
}

}  // extern "C"
