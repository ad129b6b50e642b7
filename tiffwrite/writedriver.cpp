// Placeholder until the write driver lands.
#include "tiffwrite/writedriver.h"

extern "C" {
PIM_EXPORT int32_t PIMAPI pimSaveImg(HFILE, ImgObject*) { return 0; }
PIM_EXPORT int32_t PIMAPI pimSaveDIBImg(HFILE, ImgObject*, int32_t) { return 0; }
PIM_EXPORT int32_t PIMAPI pimSaveDIBImgExt(HFILE, ImgObject*, int32_t, uint32_t, int32_t) { return 0; }
}
