// The image read driver: strips of the current image (the descriptor of the last header
// call) into the host's pixel store as a bottom-up DIB, plus the pieces the line and
// alpha readers share with it.
#pragma once

#include <cstdint>

#include "pimtif32.h"

// Reads the whole image into `store`. dibMode 1: the bits start bitsOffset (signed
// 16-bit) bytes into the store. alphaStore (optional): 255 - A of a 32-bit image goes
// to its 8-bit plane at alphaOffset. embedded: the TIFF starts at `base` inside a larger
// file; strips without byte counts run to `end`. 1 when ErrorCode is 0 at the end, else 0.
int ReadImgCore(HFILE file, ImgObject* store, int dibMode, int32_t bitsOffset, ImgObject* alphaStore,
                int32_t alphaOffset, int embedded, uint32_t base, uint32_t end);

// Positions `file` at the first byte of strip `strip` of the current image, or leaves it
// where it is when the image has no such strip (rows past the last strip are taken to
// follow on in the file). Offsets are relative to `base` when embedded.
void SeekToStrip(HFILE file, uint32_t strip, int embedded, uint32_t base);
