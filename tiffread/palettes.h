// Windows logical palettes for the host: from a file's ColorMap, or a default one for
// each image kind when the file has none of its own. A palette handed to the host is
// the host's; the module never deletes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include "pimtif32.h"

// Entries of the default palette, indexed by imageType 0 to 11.
extern const uint16_t DefaultPaletteSize[12];
// The 16 fixed colours (red, green, blue) that open the 4- and 8-bit default palettes.
extern const uint8_t StandardColors[16][3];

// A palette of `entries` colours from ColorMap data exactly as stored in the file (all
// reds, then greens, then blues, each sample `sampleBytes` wide; `length` bytes in all).
// Values are numbers in the byte order of the file parsed last (MotorolaOrder). When
// every value of the map is below 256 they are the 8-bit components themselves, else
// each component is value >> 8 (v for v × 257 and v × 256). Bytes beyond `length` are
// never read: a missing value counts as 0. Null for 0 entries, for a
// sample width of 0 or when the platform refuses (no error state is set).
HPALETTE PaletteFromColorMap(uint32_t entries, uint32_t sampleBytes, const uint8_t* data, size_t length);

// The default palette of an image kind (see DefaultPaletteSize); kinds outside the
// table, and 11 whose table size is 0, get black and white. Null when the platform
// refuses.
HPALETTE DefaultPalette(int32_t imageType);

// The palette a header call hands to the host after a successful parse: the file's own
// when the descriptor holds one, else the default for imageType.
HPALETTE PaletteForHost(int32_t imageType);
