// The nine entry points of the CCITT codec library, as it exports them. The module
// binds them by name at run time (see codecs/ccitt_contract.h for the contract); this
// header is for the library itself and for code that links it directly.
#pragma once

#include "codecs/ccitt_contract.h"

extern "C" {
PIM_CODEC_EXPORT uint16_t PIM_CODEC_CALL OxaCCITTInitTable(CcittParams *block);
PIM_CODEC_EXPORT uint16_t PIM_CODEC_CALL OxaCCITTCompressBuffer(CcittParams *block);
PIM_CODEC_EXPORT uint16_t PIM_CODEC_CALL OxaCCITTCompressOpen(CcittParams *block);
PIM_CODEC_EXPORT uint16_t PIM_CODEC_CALL OxaCCITTCompressData(CcittParams *block);
PIM_CODEC_EXPORT uint16_t PIM_CODEC_CALL OxaCCITTCompressClose(CcittParams *block);
PIM_CODEC_EXPORT uint16_t PIM_CODEC_CALL OxaCCITTExpandBuffer(CcittParams *block);
PIM_CODEC_EXPORT uint16_t PIM_CODEC_CALL OxaCCITTExpandOpen(CcittParams *block);
PIM_CODEC_EXPORT uint16_t PIM_CODEC_CALL OxaCCITTExpandData(CcittParams *block);
PIM_CODEC_EXPORT uint16_t PIM_CODEC_CALL OxaCCITTExpandClose(CcittParams *block);
}
