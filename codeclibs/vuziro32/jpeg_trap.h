// libjpeg's error exit, trapped at the library's boundary.
//
// libjpeg reports a fatal error by calling error_exit, which must not return. Ours
// longjmps back to the setjmp in RunTrapped, the one place each entry point enters
// libjpeg through. Between that setjmp and any longjmp there are only plain C-style
// frames (libjpeg's, our source and destination managers, the bodies run by
// RunTrapped) and no object with a destructor, so nothing is skipped that should have
// run. Warnings never stop decoding; the ones that mean the data was cut short or
// corrupt are remembered so that Close can say so.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

#include "codecs/jpeg_contract.h"

struct JpegTrap {
  jpeg_error_mgr mgr;  // first member: libjpeg's err pointer is cast back to JpegTrap
  jmp_buf jump;
  uint16_t failure;    // the result a longjmp reports (set before the jump)
  bool damaged;        // a warning said the entropy-coded data was cut short or corrupt
};

// Installs the trap as the error manager of a libjpeg object not yet created.
void TrapInstall(JpegTrap *trap, jpeg_common_struct *object);

// Fails the current trapped call with `result` (used by our own managers).
[[noreturn]] void TrapFail(jpeg_common_struct *object, uint16_t result);

// Runs body(context) with libjpeg's errors trapped: returns body's result, or the
// trap's failure when libjpeg (or TrapFail) bailed out.
uint16_t RunTrapped(JpegTrap *trap, uint16_t (*body)(void *), void *context);

// Where a state structure lives inside caller-provided work memory: `bytes` of it,
// aligned for any type. Returns nullptr when the memory is missing or too small.
void *StateInWork(void *work, uint32_t workBytes, size_t stateSize);

// Work memory to ask for so that StateInWork finds room for a state of stateSize.
constexpr uint32_t WorkBytesFor(size_t stateSize) {
  return static_cast<uint32_t>(stateSize + alignof(std::max_align_t));
}
