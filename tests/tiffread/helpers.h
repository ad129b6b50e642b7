// Shared bits of the header-reading suites: error-state sentinels and palette contents.
#pragma once

#include <vector>

#include "frame/state.h"
#include "pimtif32.h"
#include "support/tiff_builder.h"

namespace pimtest {

// Values no call stores, so a test sees which error state a call left alone.
constexpr int32_t kUntouched = 77;

inline void SetSentinels() {
    LastError = kUntouched;
    ErrorCode = kUntouched;
}

// The entries of a palette (at most 256), or none for a null handle.
inline std::vector<PALETTEENTRY> Colours(HPALETTE palette) {
    std::vector<PALETTEENTRY> out(256);
    UINT n = palette ? GetPaletteEntries(palette, 0, 256, out.data()) : 0;
    out.resize(n);
    return out;
}

inline bool Same(const PALETTEENTRY& e, int r, int g, int b) {
    return e.peRed == r && e.peGreen == g && e.peBlue == b && e.peFlags == 0;
}

// Deletes the palette a header call handed over (the host owns it).
struct OwnedPalette {
    HPALETTE handle = nullptr;
    explicit OwnedPalette(HPALETTE h) : handle(h) {}
    ~OwnedPalette() {
        if (handle) DeleteObject(handle);
    }
    OwnedPalette(const OwnedPalette&) = delete;
    OwnedPalette& operator=(const OwnedPalette&) = delete;
};

// A ColorMap of n entries, colour i = (r0 + i, g0 + i, b0 + i), each 8-bit value v
// written as v × 257 (the usual 16-bit scaling).
inline std::vector<uint64_t> ColorMapValues(int n, int r0, int g0, int b0) {
    std::vector<uint64_t> v;
    for (int base : {r0, g0, b0})
        for (int i = 0; i < n; ++i) v.push_back(static_cast<uint64_t>((base + i) & 0xFF) * 257);
    return v;
}

}  // namespace pimtest
