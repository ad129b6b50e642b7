// Placeholder until the save header lands.
#include "tiffwrite/saveheader.h"

extern "C" {
PIM_EXPORT int32_t PIMAPI pimSaveHeader(HFILE, const ImageHeader*, int32_t, int32_t) { return 0; }
PIM_EXPORT int32_t PIMAPI pimSavePalette(int32_t, int32_t) { return 0; }
PIM_EXPORT int32_t PIMAPI pimSaveData(int32_t, int32_t, int32_t, int32_t) { return 1; }
}
