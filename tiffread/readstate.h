// Working state of one image read (ReadImgCore), shared by the row loop, the CCITT strip
// loop and the JPEG strip reader. One read runs at a time; the driver fills it at its
// start and every path releases what it took before the driver returns.
//
// Before any row is placed the driver has checked that every slot of the image (stride ×
// height from the start of the bits, plus bitsOffset) lies inside a memory or mapped
// store, so a path that places at most `height` rows, each at most `stride` bytes, going
// down from the top slot, stays inside the store. PlaceDecodedRows enforces that count.
#pragma once

#include <cstdint>

#include "pimtif32.h"

struct ReadState {
    HFILE file = HFILE_ERROR;
    ImgObject* store = nullptr;
    int dibMode = 0;             // 1: the bits start bitsOffset bytes into the store
    int32_t bitsOffset = 0;      // as the host passed it, reduced to 16 bits (used only with dibMode)
    ImgObject* alphaStore = nullptr;
    int32_t alphaOffset = 0;     // reduced to 16 bits
    int embedded = 0;            // 1: the TIFF lies inside a larger file at base
    uint32_t base = 0;
    uint32_t end = 0;            // extent of the embedded TIFF, for strips without counts

    // Geometry of the DIB being filled.
    int32_t bitsPerPixel = 0;    // of the file's pixels
    int64_t stride = 0;          // bytes between slots of the DIB delivered (24-bit for a
                                 // 32-bit file unless keep32; then 4 × width)
    bool keep32 = false;         // 32-bit file delivered as 32-bit pixels
    bool alphaSamples = false;   // the fourth of four 8-bit samples is alpha (not CMYK's K)
    int64_t rowSize = 0;         // the same as stride (kept for the row loop's wording)
    int64_t rowBytes = 0;        // bytes of one decoded row (one plane for separate planes)
    int64_t alphaStride = 0;

    // Cursors, moving down one slot per image row.
    uint8_t* pixelBase = nullptr;   // locked store address plus the DIB offset (null for kind 2)
    uint8_t* slotPtr = nullptr;     // memory slot of the next row (kind 2: the staging row;
                                    // null once every slot is filled)
    int64_t slotOffset = 0;         // byte offset of that slot from the start of the bits
    uint8_t* alphaBase = nullptr;   // locked alpha address plus alphaOffset
    uint8_t* alphaCursor = nullptr;
    uint8_t* stagingRow = nullptr;  // kind 2 stores: one slot's bytes, pad zeroed
    uint32_t rowsPlaced = 0;        // image rows delivered so far

    // A read without a store (the streaming decoder) hands its decoded blocks to this
    // sink instead: `count` packed rows of rowBytes bytes, in image order. false ends the
    // read as a failed placement does.
    bool (*rowSink)(void* user, const uint8_t* rows, uint32_t count) = nullptr;
    void* rowSinkUser = nullptr;
};

// Places `count` decoded rows of st.rowBytes bytes, packed in `rows`, into the next slots
// (the CCITT loop's hand-over). Rows beyond the image's height are dropped. false: the
// read ends (ErrorCode as the placement left it: 2 a failed write or seek on a file
// store, 8 an abort, unchanged for a view or staging block that could not be had).
bool PlaceDecodedRows(ReadState& st, const uint8_t* rows, uint32_t count);
