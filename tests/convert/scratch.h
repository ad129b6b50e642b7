// A scratch file in the temp folder, opened read-write, that removes itself: the
// conversions that read rows take an open HFILE, and only a real file shows what a
// host's handle does on both platforms.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame/state.h"
#include "support/scratch_file.h"
#include "win32api.h"

using ConvertScratchFile = pimtest::ScratchFile;
