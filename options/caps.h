// The capability queries: the record a host builds its file-type list from, and the
// family's subformat numbers (0 none, 2 Group 3, 3 LZW, 4 Group 4, 5 PackBits, 7 JPEG).
#pragma once

#include <cstdint>

#include "pimtif32.h"

// The 44-byte capability record with this module's values.
void FillCapability(PimCapability* record);

// The family's subformat number for a compression option: 1 -> 5, 2 -> 3, 3 -> 2, 4 -> 4,
// 5 -> 7, anything else (uncompressed YCbCr and unknown values included) -> 0.
int32_t SubformatOfOption(int32_t option);
