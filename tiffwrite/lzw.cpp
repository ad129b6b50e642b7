// Placeholder until the LZW coder lands: refuses to code.
#include "tiffwrite/lzw.h"

#include "frame/state.h"

int LzwEncodeStrip(FileWriter&, RowSource&, uint32_t) {
    ErrorCode = PIM_ERR_COMPRESSION;
    return 0;
}
