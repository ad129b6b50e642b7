// Placeholder until the CCITT strip coder lands: refuses to code.
#include "tiffwrite/ccittwrite.h"

#include "frame/state.h"

int CcittEncodeStrip(FileWriter&, RowSource&, uint32_t) {
    ErrorCode = PIM_ERR_COMPRESSION;
    return 0;
}
