// Shared pieces of the strip-coder suites: a host's DIB built from top-first TIFF rows,
// a coder run on a scratch file whose byte-count slot the test places itself, a small
// LZW decoder that reports every code it reads with its width, and a progress recorder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "frame/descriptor.h"
#include "frame/filewriter.h"
#include "frame/imgobject.h"
#include "frame/state.h"
#include "support/scratch_file.h"
#include "tiffwrite/dirwriter.h"
#include "tiffwrite/rowsource.h"
#include "win32api.h"

namespace coders_test {

using Bytes = std::vector<uint8_t>;

// An image as the file should hold it: rows top first, rowBytes each.
struct Image {
    int32_t width = 0, height = 0;
    int16_t bitsPerSample = 8, samples = 1;
    int16_t photometric = 1;
    Bytes rows;  // height x rowBytes
    int64_t rowBytes() const { return (static_cast<int64_t>(width) * bitsPerSample * samples + 7) / 8; }
    int64_t stride() const { return DibStride(bitsPerSample * samples, width); }
};

inline Image GreyImage(int32_t width, int32_t height, uint32_t seed, int levels = 256) {
    Image im;
    im.width = width;
    im.height = height;
    im.rows.resize(size_t(width) * height);
    std::mt19937 rng(seed);
    for (auto& b : im.rows) b = static_cast<uint8_t>(rng() % levels);
    return im;
}

// A bilevel image: 1 is black as the TIFF file (WhiteIsZero) holds it.
inline Image BilevelImage(int32_t width, int32_t height, uint32_t seed) {
    Image im;
    im.width = width;
    im.height = height;
    im.bitsPerSample = 1;
    im.photometric = 0;
    im.rows.assign(size_t(im.rowBytes()) * height, 0);
    std::mt19937 rng(seed);
    // Blocks and runs of both colours, so every coding mode shows up.
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const bool black = ((x / 7 + y / 5) % 3 == 0) ^ (rng() % 23 == 0) ^ (x > width / 2 && y % 9 < 2);
            if (black) im.rows[size_t(y) * im.rowBytes() + x / 8] |= uint8_t(0x80 >> (x % 8));
        }
    if (width % 8) {  // the file's pad bits are 0
        const uint8_t keep = uint8_t(0xFF << (8 - width % 8));
        for (int32_t y = 0; y < height; ++y) im.rows[size_t(y) * im.rowBytes() + im.rowBytes() - 1] &= keep;
    }
    return im;
}

// The host's bottom-up DIB of an image whose TIFF rows are `fileRows`: slot height-1-r
// holds row r; the pad bytes up to the stride are 0xEE, which no coder may use.
struct DibStore {
    Bytes bits;
    ImgObject obj{};
    DibStore(const Bytes& fileRows, int64_t rowBytes, int64_t stride, int32_t height) {
        bits.assign(size_t(stride * height) + 1, 0xEE);
        for (int32_t r = 0; r < height; ++r)
            std::memcpy(bits.data() + size_t((height - 1 - r) * stride), fileRows.data() + size_t(r * rowBytes),
                        size_t(rowBytes));
        obj.size = static_cast<int32_t>(bits.size());
        obj.kind = PIM_KIND_POINTER;
        obj.handle = bits.data();
        obj.storage = PIM_STORAGE_MEMORY;
    }
};

// The descriptor a save header leaves for `im`, with `compression`.
inline void DescribeForSave(const Image& im, int16_t compression, int32_t invertOnWrite = 0) {
    Descriptor = {};
    Descriptor.width = im.width;
    Descriptor.height = im.height;
    Descriptor.bitsPerSample = im.bitsPerSample;
    Descriptor.samplesPerPixel = im.samples;
    Descriptor.bitsPerPixel = static_cast<int16_t>(im.bitsPerSample * im.samples);
    Descriptor.photometric = im.photometric;
    Descriptor.compression = compression;
    Descriptor.rowsPerStrip = static_cast<uint32_t>(im.height);
    Descriptor.stripCount = 1;
    Descriptor.invertOnWrite = invertOnWrite;
}

using Coder = int (*)(FileWriter&, RowSource&, uint32_t);

// What one coder run left: the result and ErrorCode, the byte count found in its slot,
// the strip bytes behind it, and where countSlot ended.
struct Coded {
    int result = -1;
    int32_t error = -1;
    uint32_t count = 0;
    Bytes strip;
    uint32_t countSlotAfter = 0;
    bool countUntouched = false;
};

// The scratch file: `base` bytes of an embedding host, then 4 bytes 0xCC where the byte
// count goes (countSlot 0, relative to base), then the strip.
inline constexpr uint32_t kSlotFill = 0xCCCCCCCCu;

inline Coded RunCoder(Coder coder, ImgObject* obj, uint32_t base = 0, int dibMode = 0, int32_t bitsOffset = 0) {
    Coded c;
    pimtest::ScratchFile file(Bytes(base + 4, 0xCC));
    EXPECT_TRUE(file.ok());
    countSlot = 0;
    RowSource rows;
    if (!rows.Open(obj, dibMode, bitsOffset)) {
        ADD_FAILURE() << "RowSource::Open refused the store";
        return c;
    }
    {
        FileWriter out(file.hfile());
        out.Seek(base + 4, 0);
        c.result = coder(out, rows, base);
    }
    rows.Close();
    c.error = ErrorCode;
    c.countSlotAfter = countSlot;
    const Bytes all = file.contents();
    if (all.size() >= base + 4) {
        const uint8_t* q = all.data() + base;
        c.count = uint32_t(q[0]) | uint32_t(q[1]) << 8 | uint32_t(q[2]) << 16 | uint32_t(q[3]) << 24;
        c.countUntouched = c.count == kSlotFill;
        c.strip.assign(all.begin() + base + 4, all.end());
    }
    return c;
}

inline Coded RunCoderOn(Coder coder, const Image& im, int16_t compression, int32_t invertOnWrite = 0,
                        const Bytes* dibRows = nullptr) {
    DescribeForSave(im, compression, invertOnWrite);
    DibStore store(dibRows ? *dibRows : im.rows, im.rowBytes(), im.stride(), im.height);
    return RunCoder(coder, &store.obj);
}

// ---------------------------------------------------------------------------------------
// A plain TIFF LZW decoder (MSB first, early change), independent of the coder: every
// code it reads is reported with its width and with the next code the decoder would
// assign at that moment.
struct LzwCode {
    uint32_t code, width, nextCode;
};
struct LzwDecoded {
    Bytes bytes;
    std::vector<LzwCode> codes;
    bool endSeen = false;
    std::string error;
    uint64_t bitsRead = 0;
};

inline LzwDecoded LzwDecode(const Bytes& in) {
    LzwDecoded d;
    std::vector<Bytes> table(4096);
    for (uint32_t i = 0; i < 256; ++i) table[i] = Bytes{uint8_t(i)};
    uint32_t width = 9, next = 258;
    int64_t prev = -1;
    uint64_t pos = 0;
    const uint64_t limit = uint64_t(in.size()) * 8;
    bool started = false;
    for (;;) {
        if (pos + width > limit) {
            d.error = "the stream ends without EndOfInformation";
            break;
        }
        uint32_t code = 0;
        for (uint32_t k = 0; k < width; ++k, ++pos) code = (code << 1) | ((in[pos / 8] >> (7 - pos % 8)) & 1);
        d.codes.push_back({code, width, next});
        if (!started && code != 256) {
            d.error = "the stream does not start with Clear";
            break;
        }
        started = true;
        if (code == 256) {
            width = 9;
            next = 258;
            prev = -1;
            continue;
        }
        if (code == 257) {
            d.endSeen = true;
            break;
        }
        Bytes entry;
        if (prev < 0) {
            if (code > 255) {
                d.error = "a string code right after Clear";
                break;
            }
            entry = table[code];
        } else {
            if (code < next) entry = table[code];
            else if (code == next) {
                entry = table[size_t(prev)];
                entry.push_back(table[size_t(prev)][0]);
            } else {
                d.error = "code " + std::to_string(code) + " beyond the table (" + std::to_string(next) + ")";
                break;
            }
            if (next > 4095) {
                d.error = "the table overflows";
                break;
            }
            Bytes added = table[size_t(prev)];
            added.push_back(entry[0]);
            table[next++] = std::move(added);
            if (next + 1 >= (1u << width) && width < 12) ++width;
        }
        d.bytes.insert(d.bytes.end(), entry.begin(), entry.end());
        prev = code;
    }
    d.bitsRead = pos;
    return d;
}

// ---------------------------------------------------------------------------------------
// Every call the module makes to the host's progress callback; "abort" at one position.
inline std::vector<int32_t> g_positions;
inline int32_t g_abortAt = -1;
inline int32_t PIMAPI RecordProgress(int32_t, int32_t, int32_t position) {
    g_positions.push_back(position);
    return position == g_abortAt ? 1 : 0;
}

// Progress as the write driver starts it for an image of `height` rows.
inline void StartProgress(int32_t height, int32_t abortAt = -1) {
    g_positions.clear();
    g_abortAt = abortAt;
    WaitingCallback = RecordProgress;
    ProgressEnabled = 1;
    ProgressStart(0, height - 1);
}

// Puts the process-wide state a coder touches back to its load-time zero.
class CoderTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset() {
        ErrorCode = 0;
        LastError = 0;
        WaitingCallback = nullptr;
        ProgressEnabled = 0;
        ProgressRowCount = 0;
        countSlot = offsetSlot = 0;
        Descriptor = {};
        g_positions.clear();
        g_abortAt = -1;
    }
};

}  // namespace coders_test
