// The image call of the save protocol: the pixels of the host's bottom-up DIB, top row
// first, converted to TIFF order, coded and written as the one strip at the position the
// save-header call reserved, with its offset and byte count stored in the two slots.
#pragma once

#include <cstdint>

#include "frame/filewriter.h"
#include "pimtif32.h"

// dibMode: the bits start bitsOffset bytes into the store (signed 16-bit). alphaStore:
// an 8-bit plane of 255 - A beside a 24-bit DIB (null: none). embedded: the TIFF lies at
// `base` in the host's file; every position sought is base + the recorded one, while the
// values stored stay relative to the TIFF. 1 on success, else 0 with the reason in
// ErrorCode. The host's store is never modified.
int SaveImgCore(FileWriter& out, ImgObject* obj, int dibMode, int32_t bitsOffset, ImgObject* alphaStore,
                int32_t alphaOffset, int embedded, uint32_t base);

