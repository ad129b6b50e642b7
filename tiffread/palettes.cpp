#include "tiffread/palettes.h"

#include "frame/descriptor.h"
#include "frame/globalblock.h"
#include "frame/state.h"
#include "tiffread/parser.h"

const uint16_t DefaultPaletteSize[12] = {2, 256, 16, 256, 16, 256, 256, 256, 256, 256, 256, 0};

const uint8_t StandardColors[16][3] = {
    {0, 0, 0},       {0, 0, 128},   {0, 128, 0},   {0, 128, 128},
    {128, 0, 0},     {128, 0, 128}, {128, 128, 0}, {192, 192, 192},
    {128, 128, 128}, {0, 0, 255},   {0, 255, 0},   {0, 255, 255},
    {255, 0, 0},     {255, 0, 255}, {255, 255, 0}, {255, 255, 255}};

namespace {

// A LOGPALETTE of n entries in a locked global block (version 0x300, count n, all
// entries zero); the block goes away with the guard, the palette outlives it.
struct PaletteBlock {
    LockedGlobalBlock block;
    explicit PaletteBlock(uint32_t n) : block(4 * static_cast<size_t>(n) + 8) {
        if (!block.ok()) return;
        LOGPALETTE* lp = log();
        lp->palVersion = 0x300;
        lp->palNumEntries = static_cast<WORD>(n);
    }
    bool ok() const { return block.ok(); }
    LOGPALETTE* log() const { return static_cast<LOGPALETTE*>(block.address); }
    PALETTEENTRY* entries() const { return log()->palPalEntry; }
    void set(uint32_t i, uint8_t r, uint8_t g, uint8_t b) const {
        entries()[i].peRed = r;
        entries()[i].peGreen = g;
        entries()[i].peBlue = b;
        entries()[i].peFlags = 0;
    }
    HPALETTE create() const { return CreatePalette(log()); }
};

// ColorMap value i (0 when the data ends first), a number in the file's byte order.
uint32_t MapValue(const uint8_t* data, size_t length, uint32_t sampleBytes, size_t i) {
    const size_t at = i * sampleBytes;
    const size_t width = sampleBytes < 4 ? sampleBytes : 4;
    if (at + width > length) return 0;
    if (width == 1) return data[at];
    if (width == 2) return TiffGet16(data + at);
    return TiffGet32(data + at);
}

// The 8-bit default: 16 standard colours, a 6 × 6 × 6 cube, a grey ramp and white.
void FillColourCube(const PaletteBlock& p) {
    static constexpr uint8_t kLevels[6] = {0, 50, 101, 152, 203, 254};
    for (uint32_t i = 0; i < 16; ++i) p.set(i, StandardColors[i][0], StandardColors[i][1], StandardColors[i][2]);
    for (uint32_t r = 0; r < 6; ++r)
        for (uint32_t g = 0; g < 6; ++g)
            for (uint32_t b = 0; b < 6; ++b) p.set(16 + 36 * r + 6 * g + b, kLevels[r], kLevels[g], kLevels[b]);
    for (uint32_t i = 232; i < 255; ++i) {
        const uint8_t v = static_cast<uint8_t>((i - 232) * 11);
        p.set(i, v, v, v);
    }
    p.set(255, 255, 255, 255);
}

}  // namespace

HPALETTE PaletteFromColorMap(uint32_t entries, uint32_t sampleBytes, const uint8_t* data, size_t length) {
    if (entries == 0 || entries > 256 || sampleBytes == 0 || !data) return nullptr;
    PaletteBlock p(entries);
    if (!p.ok()) return nullptr;
    // A map whose every value is below 256 holds 8-bit values (some writers store them
    // so); any other holds 16-bit values, of which the high byte is shown.
    const size_t values = 3 * static_cast<size_t>(entries);
    bool eightBit = true;
    for (size_t i = 0; i < values && eightBit; ++i) eightBit = MapValue(data, length, sampleBytes, i) < 256;
    auto component = [&](size_t i) {
        const uint32_t v = MapValue(data, length, sampleBytes, i);
        const uint32_t c = eightBit ? v : v >> 8;
        return static_cast<uint8_t>(c > 255 ? 255 : c);
    };
    for (uint32_t i = 0; i < entries; ++i) p.set(i, component(i), component(entries + i), component(2 * entries + i));
    return p.create();
}

HPALETTE DefaultPalette(int32_t imageType) {
    const bool inTable = imageType >= 0 && imageType < 12 && DefaultPaletteSize[imageType] != 0;
    const uint32_t n = inTable ? DefaultPaletteSize[imageType] : 2;
    PaletteBlock p(n);
    if (!p.ok()) return nullptr;
    switch (imageType) {
    case PIM_IMAGE_RGB24:
    case PIM_IMAGE_PALETTE8: FillColourCube(p); break;
    case PIM_IMAGE_PALETTE4:
        for (uint32_t i = 0; i < 16; ++i) p.set(i, StandardColors[i][0], StandardColors[i][1], StandardColors[i][2]);
        break;
    case PIM_IMAGE_GREY4:
        for (uint32_t i = 0; i < 15; ++i) p.set(i, static_cast<uint8_t>(16 * i), static_cast<uint8_t>(16 * i), static_cast<uint8_t>(16 * i));
        p.set(15, 255, 255, 255);
        break;
    case PIM_IMAGE_GREY8:
    case PIM_IMAGE_BITS16:
        for (uint32_t i = 0; i < 256; ++i) p.set(i, static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i));
        break;
    default:
        // Bilevel and every kind without colours of its own: black and white; the rest
        // of a 256-entry table stays black.
        p.set(0, 0, 0, 0);
        p.set(1, 255, 255, 255);
        break;
    }
    return p.create();
}

HPALETTE PaletteForHost(int32_t imageType) {
    if (Descriptor.hasColorMap && Descriptor.palette) return Descriptor.palette;
    HPALETTE palette = DefaultPalette(imageType);
    if (!palette) {
        // Only memory (the block or the palette itself) stops a default table.
        ErrorCode = PIM_ERR_MEMORY;
        LastError = PIM_LASTERROR_MEMORY;
    }
    return palette;
}

extern "C" PIM_EXPORT LONG_PTR PIMAPI pimReadPalette(HFILE file) {
    if (!ParseDirectory(file, 1, 0, 0)) return 0;
    ImageHeader header = {};
    FillImageHeader(&header, Descriptor, nullptr);
    return reinterpret_cast<LONG_PTR>(PaletteForHost(header.imageType));
}
