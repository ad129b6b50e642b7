// The nine entry points of the JPEG codec library, as it exports them. The module
// binds them by name at run time (see codecs/jpeg_contract.h for the contract); this
// header is for the library itself and for code that links it directly.
#pragma once

#include "codecs/jpeg_contract.h"

extern "C" {
PIM_CODEC_EXPORT uint16_t PIM_CODEC_CALL OxaJPEGCompressBuffer(JpegCompressParams *block);
PIM_CODEC_EXPORT uint16_t PIM_CODEC_CALL OxaJPEGCompressOpen(JpegCompressParams *block);
PIM_CODEC_EXPORT uint16_t PIM_CODEC_CALL OxaJPEGCompressData(JpegCompressParams *block);
PIM_CODEC_EXPORT uint16_t PIM_CODEC_CALL OxaJPEGCompressClose(JpegCompressParams *block);
PIM_CODEC_EXPORT uint16_t PIM_CODEC_CALL OxaJPEGCompressTables(JpegCompressParams *block);
PIM_CODEC_EXPORT uint16_t PIM_CODEC_CALL OxaJPEGExpandReadHeader(JpegExpandParams *block);
PIM_CODEC_EXPORT uint16_t PIM_CODEC_CALL OxaJPEGExpandOpen(JpegExpandParams *block);
PIM_CODEC_EXPORT uint16_t PIM_CODEC_CALL OxaJPEGExpandData(JpegExpandParams *block);
PIM_CODEC_EXPORT uint16_t PIM_CODEC_CALL OxaJPEGExpandClose(JpegExpandParams *block);
}
