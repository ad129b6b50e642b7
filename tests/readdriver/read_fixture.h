// Shared pieces of the image, line and alpha reading suites: the host's pixel stores of
// every kind, built from the real Win32 calls; TIFF fixtures of a few lines; the DIB a
// read must leave; a recording progress callback; and a fixture that puts the module's
// process-wide state back to its load-time zero.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "frame/descriptor.h"
#include "frame/imgobject.h"
#include "frame/state.h"
#include "pimtif32.h"
#include "support/module_reset.h"
#include "support/scratch_file.h"
#include "support/tiff_builder.h"
#include "tiffread/parser.h"
#include "win32api.h"

namespace readtest {

using pimtest::Bytes;
using pimtest::ByteOrder;
using pimtest::TempTiff;
using pimtest::TiffBuilder;

constexpr uint8_t kFill = 0xEE;   // what a store holds before the module writes to it
constexpr uint8_t kGuard = 0xD7;  // bytes behind a pointer store's end
constexpr size_t kGuardBytes = 64;

// ---- the host's stores ----------------------------------------------------------------------

enum class Where { Global, Pointer, Mapping, File, FileKind };

inline const char* WhereName(Where w) {
    switch (w) {
    case Where::Global: return "global";
    case Where::Pointer: return "pointer";
    case Where::Mapping: return "mapping";
    case Where::File: return "storage file";
    case Where::FileKind: return "file kind";
    }
    return "?";
}

// A scratch file opened read-write with CreateFileA, holding `content`.
using ScratchFile = pimtest::ScratchFile;

// A store of `bytes` bytes, all kFill, wherever `where` says. `size` is what the ImgObject
// claims (the real size unless a test lies). A pointer store has kGuardBytes of kGuard
// behind it; a file-kind store may start empty (`emptyFile`).
class HostStore {
public:
    HostStore(Where where, size_t bytes, uint32_t granularity = 65536, bool emptyFile = false)
        : where_(where), bytes_(bytes),
          file_(where == Where::Global || where == Where::Pointer || emptyFile ? Bytes() : Bytes(bytes, kFill)) {
        obj_.size = static_cast<int32_t>(bytes);
        switch (where) {
        case Where::FileKind:
            obj_.kind = PIM_KIND_FILE;
            obj_.handle = file_.handle();
            return;
        case Where::Pointer:
            pointer_.assign(bytes + kGuardBytes, kGuard);
            std::fill(pointer_.begin(), pointer_.begin() + static_cast<std::ptrdiff_t>(bytes), kFill);
            obj_.kind = PIM_KIND_POINTER;
            obj_.handle = pointer_.data();
            return;
        default: break;
        }
        // Global memory; for the mapped and file storages it is only the host's header.
        const size_t block = where == Where::Global ? bytes : 64;
        global_ = GlobalAlloc(GMEM_MOVEABLE, block ? block : 1);
        auto* p = static_cast<uint8_t*>(GlobalLock(global_));
        std::memset(p, kFill, block);
        GlobalUnlock(global_);
        obj_.kind = PIM_KIND_GLOBAL;
        obj_.handle = global_;
        if (where == Where::Mapping) {
            obj_.granularity = granularity;
            obj_.storage = PIM_STORAGE_MAPPING;
            mapping_ = CreateFileMappingA(file_.handle(), nullptr, PAGE_READWRITE, 0, 0, nullptr);
            obj_.storageHandle = mapping_;
        } else if (where == Where::File) {
            obj_.storage = PIM_STORAGE_FILE;
            obj_.storageHandle = file_.handle();
        }
    }
    ~HostStore() {
        if (mapping_) CloseHandle(mapping_);
        if (global_) GlobalFree(global_);
    }
    HostStore(const HostStore&) = delete;
    HostStore& operator=(const HostStore&) = delete;

    ImgObject* obj() { return &obj_; }
    Where where() const { return where_; }
    // Whether the module may leave pads as they were (memory and mapped stores) or
    // writes whole slots (file stores: zero pads).
    bool writesWholeSlots() const { return where_ == Where::File || where_ == Where::FileKind; }

    // The store's bytes as the host reads them back (a file store: the whole file).
    Bytes contents() const {
        if (where_ == Where::Pointer) return Bytes(pointer_.begin(), pointer_.begin() + static_cast<std::ptrdiff_t>(bytes_));
        if (where_ == Where::Global) {
            auto* p = static_cast<uint8_t*>(GlobalLock(global_));
            Bytes all(p, p + bytes_);
            GlobalUnlock(global_);
            return all;
        }
        return file_.contents();
    }
    // The bytes behind a pointer store, all kGuard unless the module wrote past the end.
    bool guardIntact() const {
        return where_ != Where::Pointer ||
               std::all_of(pointer_.begin() + static_cast<std::ptrdiff_t>(bytes_), pointer_.end(),
                           [](uint8_t b) { return b == kGuard; });
    }
    bool untouched() const {
        Bytes all = contents();
        return guardIntact() && std::all_of(all.begin(), all.end(), [](uint8_t b) { return b == kFill; });
    }

private:
    Where where_;
    size_t bytes_;
    ScratchFile file_;
    ImgObject obj_{};
    HGLOBAL global_ = nullptr;
    HANDLE mapping_ = nullptr;
    std::vector<uint8_t> pointer_;
};

// ---- TIFF fixtures ---------------------------------------------------------------------------

// An image as a TIFF file states it. rowsPerStrip 0: one strip of all rows.
struct Image {
    uint32_t width = 1, height = 1;
    uint16_t bitsPerSample = 8, samples = 1, photometric = 1;
    uint16_t compression = 1;
    uint32_t rowsPerStrip = 0;
    uint16_t planar = 1;  // 0: no PlanarConfiguration entry
    ByteOrder order = ByteOrder::Intel;
};

inline uint64_t FileRowBytes(const Image& im, bool onePlane = false) {
    const uint64_t bits = static_cast<uint64_t>(im.bitsPerSample) * (onePlane ? 1 : im.samples);
    return (im.width * bits + 7) / 8;
}

// PackBits: repeat runs for three or more equal bytes, literal runs otherwise.
inline Bytes PackBits(const Bytes& in) {
    Bytes out;
    size_t i = 0;
    while (i < in.size()) {
        size_t run = 1;
        while (i + run < in.size() && run < 128 && in[i + run] == in[i]) ++run;
        if (run >= 3) {
            out.push_back(static_cast<uint8_t>(1 - static_cast<int>(run)));
            out.push_back(in[i]);
            i += run;
            continue;
        }
        size_t lit = 0;
        while (i + lit < in.size() && lit < 128) {
            if (i + lit + 2 < in.size() && in[i + lit] == in[i + lit + 1] && in[i + lit] == in[i + lit + 2]) break;
            ++lit;
        }
        out.push_back(static_cast<uint8_t>(lit - 1));
        out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(i), in.begin() + static_cast<std::ptrdiff_t>(i + lit));
        i += lit;
    }
    return out;
}

// The strips of `rows` (file-order rows, top first): rowsPerStrip rows each; PackBits
// codes each row on its own, as the format asks.
inline std::vector<Bytes> StripsOf(const std::vector<Bytes>& rows, uint32_t rowsPerStrip, bool packBits) {
    std::vector<Bytes> strips;
    const size_t per = rowsPerStrip ? rowsPerStrip : std::max<size_t>(rows.size(), 1);
    for (size_t r = 0; r < rows.size(); r += per) {
        Bytes s;
        for (size_t k = r; k < std::min(rows.size(), r + per); ++k) {
            Bytes row = packBits ? PackBits(rows[k]) : rows[k];
            s.insert(s.end(), row.begin(), row.end());
        }
        strips.push_back(s);
    }
    if (strips.empty()) strips.push_back(Bytes());
    return strips;
}

// The directory of `im` with the given strips (the builder adds the strip tags).
inline TiffBuilder& Describe(TiffBuilder& b, const Image& im, std::vector<Bytes> strips) {
    using namespace pimtest;
    const uint16_t sizeType = im.width > 65535 || im.height > 65535 ? kLong : kShort;
    b.entry(256, sizeType, {im.width});
    b.entry(257, sizeType, {im.height});
    b.entry(258, kShort, std::vector<uint64_t>(im.samples, im.bitsPerSample));
    b.entry(259, kShort, {im.compression});
    b.entry(262, kShort, {im.photometric});
    b.entry(277, kShort, {im.samples});
    b.entry(278, kLong, {im.rowsPerStrip ? im.rowsPerStrip : im.height});
    if (im.planar) b.entry(284, kShort, {im.planar});
    b.strips(std::move(strips));
    return b;
}

// A file of `im` whose rows (file order, top first, each FileRowBytes long) are `rows`,
// chunky, coded as im.compression says (1 or PackBits).
inline Bytes ChunkyTiff(const Image& im, const std::vector<Bytes>& rows) {
    TiffBuilder b(im.order);
    Describe(b, im, StripsOf(rows, im.rowsPerStrip, im.compression == 32773));
    return b.build();
}

// The same pixels as separate planes: plane p holds sample p of every pixel; each plane
// has its own strips (plane 0's strips first).
inline Bytes PlanarTiff(const Image& im, const std::vector<Bytes>& chunkyRows) {
    const size_t sampleBytes = im.bitsPerSample / 8;
    std::vector<Bytes> strips;
    for (uint16_t p = 0; p < im.samples; ++p) {
        std::vector<Bytes> planeRows;
        for (const Bytes& row : chunkyRows) {
            Bytes pr;
            for (uint32_t x = 0; x < im.width; ++x)
                for (size_t k = 0; k < sampleBytes; ++k) pr.push_back(row[(x * im.samples + p) * sampleBytes + k]);
            planeRows.push_back(pr);
        }
        auto s = StripsOf(planeRows, im.rowsPerStrip, im.compression == 32773);
        strips.insert(strips.end(), s.begin(), s.end());
    }
    TiffBuilder b(im.order);
    Describe(b, im, strips);
    return b.build();
}

// `count` distinct rows of `length` bytes (never kFill, so a lost row shows).
inline std::vector<Bytes> DistinctRows(size_t count, size_t length, unsigned seed = 1) {
    std::vector<Bytes> rows(count, Bytes(length));
    for (size_t r = 0; r < count; ++r)
        for (size_t j = 0; j < length; ++j) {
            uint8_t v = static_cast<uint8_t>(r * 31 + j * 7 + seed * 13 + 1);
            if (v == kFill) v = 0x5A;
            rows[r][j] = v;
        }
    return rows;
}

// ---- the DIB a read must leave ---------------------------------------------------------------

// The store of `storeBytes` bytes after `dibRows` (image row 0 first, already in DIB
// order) went into slots of `stride` bytes from `start`: each row at its bottom-up slot,
// the pad after it zero (`zeroPads`) or as the host left it; the rest kFill.
inline Bytes ExpectedStore(size_t storeBytes, const std::vector<Bytes>& dibRows, size_t stride, size_t start,
                           bool zeroPads) {
    Bytes want(storeBytes, kFill);
    const size_t h = dibRows.size();
    for (size_t r = 0; r < h; ++r) {
        const size_t slot = start + (h - 1 - r) * stride;
        std::copy(dibRows[r].begin(), dibRows[r].end(), want.begin() + static_cast<std::ptrdiff_t>(slot));
        if (zeroPads)
            std::fill(want.begin() + static_cast<std::ptrdiff_t>(slot + dibRows[r].size()),
                      want.begin() + static_cast<std::ptrdiff_t>(slot + stride), 0);
    }
    return want;
}

inline size_t Stride(uint32_t bits, uint32_t width) { return (static_cast<size_t>(bits) * width + 31) / 32 * 4; }

// ---- progress ---------------------------------------------------------------------------------

struct ProgressCall {
    int32_t minimum, maximum, position;
    bool operator==(const ProgressCall&) const = default;
};
inline void PrintTo(const ProgressCall& c, std::ostream* os) {
    *os << "(" << c.minimum << ", " << c.maximum << ", " << c.position << ")";
}
inline std::vector<ProgressCall> g_calls;
inline int32_t g_abortAt = -1;  // answer "abort" to the first poll at this position

inline int32_t PIMAPI Record(int32_t minimum, int32_t maximum, int32_t position) {
    const bool first = g_calls.size() > 0;  // the start call never aborts
    g_calls.push_back({minimum, maximum, position});
    return first && position == g_abortAt ? 1 : 0;
}

// Everything a host sees of one image read.
struct ReadSeen {
    int32_t result = -1;
    int32_t errorCode = -1;
    int32_t lastError = -1;
    std::vector<ProgressCall> progress;
    Bytes store;
    int64_t position = -1;  // where the file stands after the image call (-1: not looked at)
    int escapes = 0;        // Escapes the read posted
};

// ---- state --------------------------------------------------------------------------------

class ReadTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset() {
        pimtest::ResetModuleState();
        g_calls.clear();
        g_abortAt = -1;
    }
};

// Opens `tiff` and reads its header; the file stays open for the image calls.
class OpenTiff {
public:
    explicit OpenTiff(const Bytes& tiff) : file_(tiff) {
        std::memset(&header, 0, sizeof header);
        headerResult = pimReadHeader(file_.handle(), &header, 0);
    }
    HFILE handle() const { return file_.handle(); }
    ImageHeader header;
    int32_t headerResult;

private:
    TempTiff file_;
};

}  // namespace readtest
