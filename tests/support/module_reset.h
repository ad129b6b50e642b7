// The module's process-wide state put back as it is at load, so that every test case or
// fuzz input starts alike (the compression option aside, which the settings file gives).
#pragma once

#include "frame/descriptor.h"
#include "frame/state.h"
#include "tiffread/parser.h"
#include "tiffwrite/dirwriter.h"

namespace pimtest {

inline void ResetModuleState() {
    LastError = 0;
    ErrorCode = 0;
    WaitingCallback = nullptr;
    ProgressEnabled = 0;
    ProgressRowCount = 0;
    DibStrideBytes = 0;
    Descriptor = {};
    MotorolaOrder = 0;
    currentLine = 0;
    offsetSlot = countSlot = 0;
}

}  // namespace pimtest
