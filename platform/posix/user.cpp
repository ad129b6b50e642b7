// The user-interface calls, reported to sinks a host or a test may install.
#include "internal.h"

#include <mutex>
#include <stdio.h>

namespace pim::posix {
namespace {

// Passes message boxes, beeps and posted messages to replaceable callbacks, with a built-in result
// when none is set. This one lock guards each sink together with its context, and the record of
// the last post. A call copies the pair under the lock and runs the sink after releasing it, so a
// sink may call back in here without deadlock. A sink just replaced may therefore still run with
// its old context.
std::mutex gLock;
PimMessageBoxSink gBoxSink = nullptr;
void* gBoxContext = nullptr;
PimMessageBeepSink gBeepSink = nullptr;
void* gBeepContext = nullptr;
PimPostMessageSink gPostSink = nullptr;
void* gPostContext = nullptr;
PimPostedMessage gLastPosted = {};

}  // namespace
}  // namespace pim::posix

using namespace pim::posix;

extern "C" {

// GetActiveWindow is the running dialog's: dialog.cpp.

WINUSERAPI BOOL WINAPI PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  PimPostMessageSink sink;
  void* ctx;
  {
    std::lock_guard<std::mutex> guard(gLock);
    // Read before the assignment below overwrites the whole record: the first post after a reset
    // stores 1, the next 2.
    DWORD count = gLastPosted.count + 1;
    gLastPosted = PimPostedMessage{window, message, wParam, lParam, count};
    sink = gPostSink;
    ctx = gPostContext;
  }
  if (sink) sink(ctx, window, message, wParam, lParam);
  return TRUE;
}

WINUSERAPI BOOL WINAPI MessageBeep(UINT type) {
  PimMessageBeepSink sink;
  void* ctx;
  {
    std::lock_guard<std::mutex> guard(gLock);
    sink = gBeepSink;
    ctx = gBeepContext;
  }
  if (sink) sink(ctx, type);
  return TRUE;
}

WINUSERAPI int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  PimMessageBoxSink sink;
  void* ctx;
  {
    std::lock_guard<std::mutex> guard(gLock);
    sink = gBoxSink;
    ctx = gBoxContext;
  }
  if (sink) return sink(ctx, owner, text, caption, type);
  // A null must not reach %s: text "Disk full" with a null caption prints "Error: Disk full".
  fprintf(stderr, "%s: %s\n", caption ? caption : "Error", text ? text : "");
  return IDOK;
}

PIMWIN32_API void PimSetMessageBoxSink(PimMessageBoxSink sink, void* ctx) {
  std::lock_guard<std::mutex> guard(gLock);
  gBoxSink = sink;
  gBoxContext = ctx;
}

PIMWIN32_API void PimSetMessageBeepSink(PimMessageBeepSink sink, void* ctx) {
  std::lock_guard<std::mutex> guard(gLock);
  gBeepSink = sink;
  gBeepContext = ctx;
}

PIMWIN32_API void PimSetPostMessageSink(PimPostMessageSink sink, void* ctx) {
  std::lock_guard<std::mutex> guard(gLock);
  gPostSink = sink;
  gPostContext = ctx;
}

PIMWIN32_API BOOL PimGetLastPostedMessage(PimPostedMessage* out) {
  std::lock_guard<std::mutex> guard(gLock);
  // A null out is allowed and just asks whether anything was posted.
  if (out) *out = gLastPosted;
  return gLastPosted.count != 0;
}

PIMWIN32_API void PimResetPostedMessages(void) {
  std::lock_guard<std::mutex> guard(gLock);
  // Clears the count too, but leaves the sink installed.
  gLastPosted = PimPostedMessage{};
}

}  // extern "C"
