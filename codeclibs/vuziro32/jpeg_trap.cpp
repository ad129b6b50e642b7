/*
 * Turns libjpeg's fatal errors into 16-bit results by jumping out of the library instead of
 * exiting the process. TrapInstall hooks the handlers into an object, then RunTrapped arms the
 * jump and runs a body. OnErrorExit and TrapFail record a failure in the shared JpegTrap and jump
 * back there.
 */
#include "codeclibs/vuziro32/jpeg_trap.h"

#include <cstring>

#include <jerror.h>

namespace {

JpegTrap *TrapOf(jpeg_common_struct *object) {
  return reinterpret_cast<JpegTrap *>(object->err);
}

uint16_t ResultFor(int messageCode) {
  switch (messageCode) {
  case JERR_OUT_OF_MEMORY:
  case JERR_NO_BACKING_STORE:
  case JERR_TFILE_CREATE:
  case JERR_BAD_ALLOC_CHUNK:
    return kJpegNoMemory;
  case JERR_IMAGE_TOO_BIG:
  case JERR_BAD_PRECISION:
  case JERR_COMPONENT_COUNT:
  case JERR_CONVERSION_NOTIMPL:
  case JERR_NOT_COMPILED:
    return kJpegUnsupported;
  default:
    return kJpegCodecError;
  }
}

void OnErrorExit(jpeg_common_struct *object) {
  JpegTrap *trap = TrapOf(object);
  // RunTrapped resets failure before each body, so a result already recorded here is kept.
  if (trap->failure == kJpegOk) {
    trap->failure = ResultFor(trap->mgr.msg_code);
  }
  longjmp(trap->jump, 1);
}

// Warnings (level -1) go on; the ones that say the decoder had to invent data mark
// the stream damaged. Trace messages (level >= 0) are dropped. Nothing is printed.
void OnMessage(jpeg_common_struct *object, int level) {
  JpegTrap *trap = TrapOf(object);
  if (level >= 0) {
    return;
  }
  trap->mgr.num_warnings++;
  switch (trap->mgr.msg_code) {
  case JWRN_HIT_MARKER:
  case JWRN_JPEG_EOF:
  case JWRN_HUFF_BAD_CODE:
  case JWRN_ARITH_BAD_CODE:
  case JWRN_MUST_RESYNC:
  case JWRN_NOT_SEQUENTIAL:
    trap->damaged = true;
    break;
  default:
    break;
  }
}

void OnOutput(jpeg_common_struct *) {}

}  // namespace

void TrapInstall(JpegTrap *trap, jpeg_common_struct *object) {
  // jpeg_std_error fills in every handler, so the overrides must come after it.
  object->err = jpeg_std_error(&trap->mgr);
  trap->mgr.error_exit = OnErrorExit;
  trap->mgr.emit_message = OnMessage;
  trap->mgr.output_message = OnOutput;
  trap->failure = kJpegOk;
  trap->damaged = false;
}

void TrapFail(jpeg_common_struct *object, uint16_t result) {
  JpegTrap *trap = TrapOf(object);
  trap->failure = result;
  longjmp(trap->jump, 1);
}

uint16_t RunTrapped(JpegTrap *trap, uint16_t (*body)(void *), void *context) {
  // Only failure is reset; damaged persists across trapped calls until TrapInstall runs again.
  trap->failure = kJpegOk;
  if (setjmp(trap->jump) != 0) {
    // A jump never reads as success, even if TrapFail was given kJpegOk.
    return trap->failure != kJpegOk ? trap->failure : static_cast<uint16_t>(kJpegCodecError);
  }
  return body(context);
}

void *StateInWork(void *work, uint32_t workBytes, size_t stateSize) {
  if (work == nullptr || workBytes < WorkBytesFor(stateSize)) {
    return nullptr;
  }
  uintptr_t at = reinterpret_cast<uintptr_t>(work);
  uintptr_t align = alignof(std::max_align_t);
  // Rounds up to the alignment: with 16, 0x1009 becomes 0x1010. At most align - 1 bytes are
  // skipped, which WorkBytesFor's extra align bytes cover.
  at = (at + align - 1) & ~(align - 1);
  return reinterpret_cast<void *>(at);
}
