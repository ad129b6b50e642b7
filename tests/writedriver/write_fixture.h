// Shared pieces of the image-writing suite: the host's DIB in every kind of store, the
// file prepared as a save-header call leaves it (header, directory, slots reserved), the
// image call in each of its forms, and what the call left in the file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "frame/descriptor.h"
#include "frame/state.h"
#include "tests/readdriver/read_fixture.h"
#include "tiffwrite/dirwriter.h"
#include "tiffwrite/writedriver.h"

namespace writetest {

using pimtest::Bytes;
using pimtest::ScratchFile;
using readtest::Where;
using readtest::WhereName;

inline const Where kWheres[] = {Where::Global, Where::Pointer, Where::Mapping, Where::File, Where::FileKind};

inline uint32_t Get32(const Bytes& b, size_t at) {
    if (at + 4 > b.size()) return 0xDEADBEEF;
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// A store holding `content` (a bottom-up DIB, with whatever header the test puts before
// the bits) wherever `where` says; `size` is what the ImgObject claims.
class SourceStore {
public:
    SourceStore(Where where, const Bytes& content, uint32_t granularity = 65536)
        : where_(where), content_(content),
          file_(where == Where::Global || where == Where::Pointer ? Bytes() : content) {
        obj_.size = static_cast<int32_t>(content.size());
        if (where == Where::FileKind) {
            obj_.kind = PIM_KIND_FILE;
            obj_.handle = file_.handle();
            return;
        }
        if (where == Where::Pointer) {
            pointer_ = content;
            if (pointer_.empty()) pointer_.push_back(0);
            obj_.kind = PIM_KIND_POINTER;
            obj_.handle = pointer_.data();
            return;
        }
        // Global memory; for the mapped and file storages only the host's own header.
        const size_t block = where == Where::Global ? content.size() : 64;
        global_ = GlobalAlloc(GMEM_MOVEABLE, block ? block : 1);
        auto* p = static_cast<uint8_t*>(GlobalLock(global_));
        if (where == Where::Global) std::memcpy(p, content.data(), content.size());
        else std::memset(p, 0, block);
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
    ~SourceStore() {
        if (mapping_) CloseHandle(mapping_);
        if (global_) GlobalFree(global_);
    }
    SourceStore(const SourceStore&) = delete;
    SourceStore& operator=(const SourceStore&) = delete;

    ImgObject* obj() { return &obj_; }
    // The pixels are still those the host put there.
    bool unchanged() const {
        if (where_ == Where::Pointer) return content_.empty() || pointer_ == content_;
        if (where_ == Where::Global) {
            auto* p = static_cast<uint8_t*>(GlobalLock(global_));
            const bool same = std::memcmp(p, content_.data(), content_.size()) == 0;
            GlobalUnlock(global_);
            return same;
        }
        return file_.contents() == content_;
    }

private:
    Where where_;
    Bytes content_;
    ScratchFile file_;
    ImgObject obj_{};
    HGLOBAL global_ = nullptr;
    HANDLE mapping_ = nullptr;
    Bytes pointer_;
};

// The image as the save header describes it in the descriptor.
struct Image {
    int32_t width = 1, height = 1;
    int16_t bitsPerSample = 8, samples = 1, photometric = 1;
    int16_t compression = kCompressionNone;
};

inline int32_t Bits(const Image& im) { return im.bitsPerSample * im.samples; }
inline size_t DibStrideOf(const Image& im) { return readtest::Stride(static_cast<uint32_t>(Bits(im)), static_cast<uint32_t>(im.width)); }
inline size_t TiffRowBytes(const Image& im) { return (static_cast<size_t>(im.width) * Bits(im) + 7) / 8; }

inline void SetDescriptor(const Image& im) {
    Descriptor = {};
    Descriptor.width = im.width;
    Descriptor.height = im.height;
    Descriptor.bitsPerSample = im.bitsPerSample;
    Descriptor.samplesPerPixel = im.samples;
    Descriptor.photometric = im.photometric;
    Descriptor.compression = im.compression;
    Descriptor.planarConfig = 1;
    Descriptor.rowsPerStrip = static_cast<uint32_t>(im.height);
    Descriptor.stripCount = 1;
    Descriptor.xResolution = Descriptor.yResolution = 72;
}

// What a save-header call leaves for `im`, by hand: the 8-byte header and a directory of
// 14 entries (16 for YCbCr) at offset 8 whose StripOffsets and StripByteCounts value
// fields are at 90 and 126, then the out-of-line values; the strip follows. The TIFF lies
// `base` bytes into the file (the bytes before it are 0x11). Sets the descriptor and the
// slots as the header call does.
inline Bytes PreparedFile(const Image& im, uint32_t base = 0) {
    SetDescriptor(im);
    const bool ycbcr = im.photometric == 6;
    const uint32_t entries = ycbcr ? 16 : 14;
    const uint32_t dirEnd = 8 + 2 + 12 * entries + 4;
    const uint32_t bpsAt = dirEnd;
    const uint32_t bpsBytes = im.samples > 1 ? 2u * static_cast<uint32_t>(im.samples) : 0;
    const uint32_t xresAt = bpsAt + bpsBytes, yresAt = xresAt + 8, stripAt = yresAt + 8;
    Bytes t = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto p16 = [&t](uint32_t v) { t.push_back(uint8_t(v)); t.push_back(uint8_t(v >> 8)); };
    auto p32 = [&](uint32_t v) { p16(v & 0xFFFF); p16(v >> 16); };
    auto e = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) { p16(tag); p16(type); p32(count); p32(value); };
    p16(entries);
    e(254, 4, 1, 0);
    e(256, 4, 1, static_cast<uint32_t>(im.width));
    e(257, 4, 1, static_cast<uint32_t>(im.height));
    e(258, 3, static_cast<uint32_t>(im.samples), im.samples > 1 ? bpsAt : static_cast<uint32_t>(im.bitsPerSample));
    e(259, 3, 1, static_cast<uint16_t>(im.compression));
    e(262, 3, 1, static_cast<uint32_t>(im.photometric));
    e(273, 4, 1, 0);  // offset: the image call's
    e(277, 3, 1, static_cast<uint32_t>(im.samples));
    e(278, 4, 1, static_cast<uint32_t>(im.height));
    e(279, 4, 1, 0);  // byte count: the image call's
    e(282, 5, 1, xresAt);
    e(283, 5, 1, yresAt);
    e(284, 3, 1, 1);
    e(296, 3, 1, 2);
    if (ycbcr) {
        e(530, 3, 2, 2 | 1 << 16);
        e(531, 3, 1, 2);
    }
    p32(0);
    for (uint32_t i = 0; i < bpsBytes / 2; ++i) p16(static_cast<uint32_t>(im.bitsPerSample));
    p32(72), p32(1), p32(72), p32(1);
    EXPECT_EQ(t.size(), stripAt);
    Descriptor.stripOffsetsField = stripAt;
    offsetSlot = 90;
    countSlot = 126;
    Bytes file(base, 0x11);
    file.insert(file.end(), t.begin(), t.end());
    return file;
}

enum class Form { Img, Dib, Ext };

struct Call {
    Form form = Form::Img;
    int32_t bitsOffset = 0;  // Dib and Ext
    uint32_t base = 0;       // Ext
};

// What an image call left.
struct Saved {
    int32_t result = -1;
    int32_t error = -1;
    Bytes file;
    uint32_t offset = 0;  // the value in the offset slot
    uint32_t count = 0;   // the value in the count slot
    Bytes strip;          // `count` bytes from base + offset (as far as the file holds them)
    uint32_t stripAt = 0; // where the prepared directory said the strip starts
};

inline int32_t CallImage(HFILE file, ImgObject* obj, const Call& c) {
    switch (c.form) {
    case Form::Img: return pimSaveImg(file, obj);
    case Form::Dib: return pimSaveDIBImg(file, obj, c.bitsOffset);
    case Form::Ext: return pimSaveDIBImgExt(file, obj, c.bitsOffset, c.base, 0);
    }
    return -1;
}

inline Saved Collect(const ScratchFile& out, int32_t result, uint32_t base) {
    Saved s;
    s.result = result;
    s.error = ErrorCode;
    s.file = out.contents();
    s.offset = Get32(s.file, base + 90);
    s.count = Get32(s.file, base + 126);
    s.stripAt = Descriptor.stripOffsetsField;
    const size_t from = static_cast<size_t>(base) + s.offset;
    if (from <= s.file.size()) {
        const size_t n = std::min<size_t>(s.count, s.file.size() - from);
        s.strip.assign(s.file.begin() + static_cast<std::ptrdiff_t>(from), s.file.begin() + static_cast<std::ptrdiff_t>(from + n));
    }
    return s;
}

// Prepares a file for `im`, makes the image call with `store` and collects the result.
inline Saved Save(const Image& im, ImgObject* store, const Call& c = {}) {
    ScratchFile out(PreparedFile(im, c.form == Form::Ext ? c.base : 0));
    FileSeek(out.hfile(), 0, 2);
    return Collect(out, CallImage(out.hfile(), store, c), c.form == Form::Ext ? c.base : 0);
}

// A DIB (bottom-up) whose image rows, top first, are `rows` (each row's bytes, padded to
// the stride with zeros), behind `lead` bytes of 0x5C.
inline Bytes DibOf(const std::vector<Bytes>& rows, size_t stride, size_t lead = 0) {
    Bytes dib(lead, 0x5C);
    for (size_t r = rows.size(); r-- > 0;) {
        Bytes slot = rows[r];
        slot.resize(stride, 0);
        dib.insert(dib.end(), slot.begin(), slot.end());
    }
    return dib;
}

inline Bytes Concat(const std::vector<Bytes>& rows) {
    Bytes all;
    for (const Bytes& r : rows) all.insert(all.end(), r.begin(), r.end());
    return all;
}

class WriteTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset() {
        LastError = 0;
        ErrorCode = 0;
        WaitingCallback = nullptr;
        ProgressEnabled = 0;
        ProgressRowCount = 0;
        Descriptor = {};
        offsetSlot = countSlot = 0;
        readtest::g_calls.clear();
        readtest::g_abortAt = -1;
#if !defined(_WIN32)
        PimPosixResetFaults();
#endif
    }
};

}  // namespace writetest
