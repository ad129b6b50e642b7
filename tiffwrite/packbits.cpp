#include "tiffwrite/packbits.h"

#include <cstring>

namespace {

// A literal of k bytes (1 ... 128): header k - 1, then the bytes.
inline uint8_t* Literal(uint8_t* o, const uint8_t* from, size_t k) {
    *o++ = static_cast<uint8_t>(k - 1);
    std::memcpy(o, from, k);
    return o + k;
}
// A run of k copies (1 ... 128): header 1 - k as a byte (257 - k, 0 for k = 1), the byte.
inline uint8_t* Run(uint8_t* o, uint8_t byte, size_t k) {
    *o++ = static_cast<uint8_t>(257 - k);
    *o++ = byte;
    return o;
}
inline uint8_t* Segment(uint8_t* o, const uint8_t* row, size_t seg, size_t k, bool run) {
    return run ? Run(o, row[seg], k) : Literal(o, row + seg, k);
}

}  // namespace

// One pass over the row with a pending segment (seg, count, run). A byte equal to the one
// before it turns a literal into a run only when the byte after it is equal too; a byte
// that differs ends a run of two or more; a segment of 128 bytes is emitted as it stands.
size_t PackBitsEncode(const uint8_t* row, size_t n, uint8_t* out) {
    if (n == 0) return 0;
    uint8_t* o = out;
    size_t seg = 0, count = 1;
    bool run = true;
    for (size_t i = 1; i < n; ++i) {
        const uint8_t cur = row[i];
        if (cur == row[i - 1]) {
            if (!run) {
                const bool nextEqual = i + 1 < n && row[i + 1] == cur;
                if (count > 1 && nextEqual) {
                    o = Literal(o, row + seg, count - 1);
                    seg = i - 1;
                    count = 1;
                }
                run = nextEqual;
            }
        } else if (run) {
            if (count > 1) {
                o = Run(o, row[seg], count);
                seg = i;
                count = 0;
            }
            run = false;
        }
        if (count == 128) {
            o = Segment(o, row, seg, 128, run);
            seg = i;
            count = 0;
        }
        ++count;
    }
    o = Segment(o, row, seg, count, run);
    return static_cast<size_t>(o - out);
}

int64_t PackBitsRow(FileWriter& out, const uint8_t* row, size_t n, uint8_t* scratch) {
    const size_t coded = PackBitsEncode(row, n, scratch);
    if (coded == 0) return 0;
    if (out.Write(scratch, static_cast<uint32_t>(coded)) != coded) return -1;
    return static_cast<int64_t>(coded);
}
