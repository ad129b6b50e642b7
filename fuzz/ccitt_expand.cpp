// The CCITT library's expand contract driven directly with arbitrary coded data.
//
// Input: 8 bytes of set-up, then the coded strip.
//   0     flag bits: 0x01 T.6, 0x02 EOL, 0x04 no fill, 0x08 MSB first, 0x10 zero is
//         white, 0x20 the ignored 0x0800; 0x40 mode 2
//   1-2   width (little-endian; 0 becomes 1)
//   3-4   rows per strip (0: no limit)
//   5     low 2 bits: extra bytes per row; the rest: rows the output window holds - 1
//   6-7   seed of the piece sizes the strip is cut into (1 to 4096 bytes each)
//
// Every piece sits in a block of its own, freed as soon as the library asks for the
// next, and the window and work memory are exactly as large as asked for, so a read
// or write outside them, or a piece used after it was given back, is caught. The
// contract's promises about the block (rows within the window, input consumed from the
// front) are checked after every call.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codeclibs/ruri3432/ruri3432.h"

namespace {

// Where the rows handed over are read, so that every one of them is looked at.
volatile uint8_t Touched;

[[noreturn]] void Broken(const char* what) {
    std::fprintf(stderr, "ccitt_expand: contract broken: %s\n", what);
    std::abort();
}

struct Pieces {
    const uint8_t* data;
    size_t left;
    uint32_t seed;
    uint8_t* held = nullptr;  // the piece the library holds now

    // The next piece into a block of its own; 0 when the strip is used up.
    uint16_t Next(CcittParams& p) {
        std::free(held);
        held = nullptr;
        if (left == 0) return 0;
        seed = seed * 1103515245u + 12345u;
        size_t n = 1 + (seed >> 16) % 4096;
        if (n > left) n = left;
        held = static_cast<uint8_t*>(std::malloc(n));
        std::memcpy(held, data, n);
        data += n;
        left -= n;
        p.codedData = held;
        p.codedBytes = static_cast<uint16_t>(n);
        return static_cast<uint16_t>(n);
    }
    ~Pieces() { std::free(held); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    const uint8_t f = data[0];
    uint16_t flags = 0x2000;
    if (f & 0x01) flags |= kCcittT6;
    if (f & 0x02) flags |= kCcittEol;
    if (f & 0x04) flags |= kCcittNoFill;
    if (f & 0x08) flags |= kCcittMsbFirst;
    if (f & 0x10) flags |= kCcittZeroIsWhite;
    if (f & 0x20) flags |= kCcittIgnored0800;
    const uint16_t mode = (f & 0x40) ? 2 : 1;
    uint32_t width = data[1] | data[2] << 8;
    if (width == 0) width = 1;
    const uint16_t stripRows = static_cast<uint16_t>(data[3] | data[4] << 8);
    const uint32_t rowBytes = (width + 7) / 8 + (data[5] & 3);
    if (rowBytes > 0xFFFF) return 0;
    const uint32_t capacity = 1 + (data[5] >> 2);
    const uint32_t seed = data[6] | data[7] << 8;

    CcittParams p{};
    if (OxaCCITTInitTable(&p) != kCcittOk) Broken("InitTable failed");
    std::vector<uint8_t> table(p.tableBytes);
    if (p.tableBytes) {
        p.table = table.data();
        OxaCCITTInitTable(&p);
    }
    p.mode = mode;
    p.flags = flags;
    p.width = static_cast<uint16_t>(width);
    p.rowBytes = static_cast<uint16_t>(rowBytes);
    p.rows = stripRows;
    if (OxaCCITTExpandBuffer(&p) != kCcittOk) return 0;
    void* work = std::calloc(p.workBytes ? p.workBytes : 1, 1);
    p.work = work;
    uint8_t* window = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(capacity) * rowBytes));

    Pieces pieces{data + 8, size - 8, seed};
    pieces.Next(p);
    p.rowData = window;
    p.rows = static_cast<uint16_t>(capacity);
    if (OxaCCITTExpandOpen(&p) == kCcittOk) {
        // Every call makes a row or takes a piece; allow far more calls than that needs.
        uint64_t calls = 0;
        const uint64_t callLimit = 64 * static_cast<uint64_t>(size) + 4 * (stripRows + 1u) + 4096;
        for (;;) {
            const uint8_t* before = p.codedData;
            const uint16_t beforeBytes = p.codedBytes;
            const int r = static_cast<int16_t>(OxaCCITTExpandData(&p));
            if (++calls > callLimit) Broken("no end to the data calls");
            if (r <= 0 || r > kCcittOutputFull) break;
            if (p.rows > capacity) Broken("more rows than the window holds");
            if (pieces.held &&
                (p.codedData < before || p.codedData + p.codedBytes != before + beforeBytes))
                Broken("input not consumed from the front of the piece");
            if (r == kCcittNeedInput) {
                if (p.codedBytes != 0) Broken("asks for input with input left");
                if (pieces.Next(p) == 0) break;
                continue;
            }
            // Take the rows, hand the window back.
            uint8_t sum = 0;
            for (uint32_t i = 0; i < static_cast<uint32_t>(p.rows) * rowBytes; ++i) sum ^= window[i];
            Touched = sum;
            p.rowData = window;
            p.rows = static_cast<uint16_t>(capacity);
            if (r == kCcittStripDone) break;
        }
        OxaCCITTExpandClose(&p);
        if (p.rows > capacity) Broken("Close reports more rows than the window holds");
    }
    std::free(window);
    std::free(work);
    return 0;
}
