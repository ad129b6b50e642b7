// Hosts of the streaming calls as a fax driver or scanner pipeline would be: one that
// collects every decoded row with its index, one that hands out the rows of an image it
// holds; and the module's own reader (pimReadImg) as the reference for the same file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "frame/descriptor.h"
#include "pimtif32.h"
#include "frame/state.h"
#include "support/tiff_builder.h"
#include "tiffread/convert.h"

namespace streaming_test {

using Bytes = std::vector<uint8_t>;

// An image as a host holds it: rows top first, packed at rowBytes, DIB sample order.
struct HostImage {
    int32_t width = 0, height = 0;
    int16_t bits = 1;
    Bytes rows;
    size_t rowBytes() const { return size_t(RowBytesFor(width, bits)); }
    const uint8_t* row(int32_t i) const { return rows.data() + size_t(i) * rowBytes(); }
};

// Runs, blocks and noise in every depth, so each coding meets both of its modes.
inline HostImage MakeImage(int32_t width, int32_t height, int16_t bits, uint32_t seed) {
    HostImage im;
    im.width = width;
    im.height = height;
    im.bits = bits;
    im.rows.assign(im.rowBytes() * size_t(height), 0);
    std::mt19937 rng(seed);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* r = im.rows.data() + size_t(y) * im.rowBytes();
        if (bits == 1) {
            for (int32_t x = 0; x < width; ++x) {
                const bool one = ((x / 9 + y / 4) % 3 == 0) ^ (rng() % 29 == 0) ^ (x > width / 2 && y % 7 < 2);
                if (one) r[x / 8] |= uint8_t(0x80 >> (x % 8));
            }
        } else {
            for (size_t b = 0; b < im.rowBytes(); ++b)
                r[b] = (b / 5 + size_t(y)) % 4 == 0 ? uint8_t(rng()) : uint8_t((b / 11) * 37 + size_t(y) / 3);
        }
    }
    return im;
}

// The pixels of two images of im's geometry are equal (bits after width not compared).
inline void ExpectSamePixels(const HostImage& im, const Bytes& got, const std::string& what) {
    ASSERT_EQ(got.size(), im.rows.size()) << what;
    const size_t rb = im.rowBytes();
    const int tailBits = int((int64_t(im.width) * im.bits) % 8);
    const uint8_t last = tailBits ? uint8_t(0xFF << (8 - tailBits)) : 0xFF;
    for (int32_t y = 0; y < im.height; ++y)
        for (size_t b = 0; b < rb; ++b) {
            const uint8_t mask = b + 1 == rb ? last : 0xFF;
            const size_t i = size_t(y) * rb + b;
            ASSERT_EQ(im.rows[i] & mask, got[i] & mask) << what << ": row " << y << " byte " << b;
        }
}

// ---- decoding host -------------------------------------------------------------------------
struct DecodeHost {
    size_t rowBytes = 0;
    std::vector<int32_t> indexes;
    std::vector<int32_t> reserved;
    Bytes rows;  // every row, rowBytes each, in delivery order
};

inline int32_t PIMAPI CollectRow(const uint8_t* row, LONG_PTR user, int32_t index, int32_t reserved) {
    auto& h = *reinterpret_cast<DecodeHost*>(user);
    h.indexes.push_back(index);
    h.reserved.push_back(reserved);
    h.rows.insert(h.rows.end(), row, row + h.rowBytes);
    return 0;
}

struct Decoded {
    int result = -1;
    int32_t error = 0, lastError = 0;
    DecodeHost host;
};

// pimDecodeImg of the file at `handle`, rows of rowBytes bytes.
inline Decoded Decode(HFILE handle, size_t rowBytes, uint32_t base = 0) {
    Decoded d;
    d.host.rowBytes = rowBytes;
    LastError = 0;
    d.result = pimDecodeImg(handle, base, 0, CollectRow, reinterpret_cast<LONG_PTR>(&d.host), 0);
    d.error = ErrorCode;
    d.lastError = LastError;
    return d;
}
inline Decoded Decode(const Bytes& tiff, size_t rowBytes) {
    pimtest::TempTiff file(tiff);
    return Decode(file.handle(), rowBytes);
}

// ---- the module's reader as the reference -----------------------------------------------------
struct ReadBack {
    int headerResult = 0, result = 0;
    ImageHeader header{};
    Bytes rows;  // top first, rowBytes (of the file's bits) each
};

inline ReadBack ReadWithModule(const Bytes& tiff, size_t rowBytes) {
    ReadBack rb;
    pimtest::TempTiff file(tiff);
    rb.headerResult = pimReadHeader(file.handle(), &rb.header, 0);
    if (!rb.headerResult) return rb;
    const int32_t h = rb.header.height;
    const size_t stride = size_t(DibStride(Descriptor.bitsPerSample * Descriptor.samplesPerPixel, rb.header.width));
    Bytes dib(stride * size_t(h) + 1, 0x55);
    ImgObject obj{};
    obj.size = static_cast<int32_t>(dib.size());
    obj.kind = PIM_KIND_POINTER;
    obj.handle = dib.data();
    rb.result = pimReadImg(file.handle(), &obj);
    rb.rows.resize(rowBytes * size_t(h));
    for (int32_t r = 0; r < h; ++r)
        std::memcpy(rb.rows.data() + size_t(r) * rowBytes, dib.data() + size_t(h - 1 - r) * stride, rowBytes);
    return rb;
}

// ---- encoding host -------------------------------------------------------------------------
struct EncodeHost {
    const HostImage* image = nullptr;
    std::vector<int32_t> indexes;
    // Fill the whole DIB stride (pad with 0xA5) as a DIB-minded host may, to show the
    // module keeps that inside its own blocks and out of the file.
    bool fillStride = false;
};

inline int32_t PIMAPI GiveRow(LONG_PTR user, uint8_t* row, int32_t index, int32_t) {
    auto& h = *reinterpret_cast<EncodeHost*>(user);
    h.indexes.push_back(index);
    const HostImage& im = *h.image;
    std::memcpy(row, im.row(index), im.rowBytes());
    if (h.fillStride) {
        const size_t stride = size_t(DibStride(im.bits, im.width));
        std::memset(row + im.rowBytes(), 0xA5, stride - im.rowBytes());
    }
    return 0;
}

inline BITMAPINFOHEADER InfoFor(const HostImage& im, LONG ppmX = 2835, LONG ppmY = 2835) {
    BITMAPINFOHEADER bi{};
    bi.biSize = sizeof bi;
    bi.biWidth = im.width;
    bi.biHeight = im.height;
    bi.biPlanes = 1;
    bi.biBitCount = WORD(im.bits);
    bi.biXPelsPerMeter = ppmX;
    bi.biYPelsPerMeter = ppmY;
    return bi;
}

struct Encoded {
    int result = -1;
    int32_t error = 0, lastError = 0;
    bool handleOpen = false;  // the module left the host's handle open
    Bytes file;
    std::vector<int32_t> indexes;
};

// The whole file at `path` (empty when it cannot be read).
inline Bytes FileBytes(const std::string& path) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    Bytes all;
    if (h == INVALID_HANDLE_VALUE) return all;
    all.resize(GetFileSize(h, nullptr));
    DWORD got = 0;
    if (!all.empty()) ReadFile(h, all.data(), static_cast<DWORD>(all.size()), &got, nullptr);
    all.resize(got);
    CloseHandle(h);
    return all;
}

// pimEncodeImg of `im` with `subformat` into a fresh file; the handle is closed here only
// when the module left it open.
inline Encoded Encode(const HostImage& im, int32_t subformat, bool fillStride = false,
                      const BITMAPINFOHEADER* info = nullptr) {
    Encoded e;
    const std::string path = pimtest::TempPath(".tif");
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    const HFILE file = HandleFile(h);
    EncodeHost host{&im, {}, fillStride};
    const BITMAPINFOHEADER bi = info ? *info : InfoFor(im);
    LastError = 0;
    e.result = pimEncodeImg(file, &bi, subformat, GiveRow, reinterpret_cast<LONG_PTR>(&host));
    e.error = ErrorCode;
    e.lastError = LastError;
    e.indexes = host.indexes;
    e.handleOpen = FileSeek(file, 0, FILE_CURRENT) >= 0;
    if (e.handleOpen) CloseHandle(h);
    e.file = FileBytes(path);
    DeleteFileA(path.c_str());
    return e;
}

// Value of the first directory's entry `tag` in an Intel file (SHORT or LONG in line).
inline int64_t TagValue(const Bytes& f, uint16_t tag) {
    if (f.size() < 8) return -1;
    auto get16 = [&](size_t at) { return uint32_t(f[at]) | uint32_t(f[at + 1]) << 8; };
    auto get32 = [&](size_t at) { return get16(at) | get16(at + 2) << 16; };
    const size_t ifd = get32(4);
    if (ifd + 2 > f.size()) return -1;
    const uint32_t n = get16(ifd);
    for (uint32_t i = 0; i < n && ifd + 2 + 12 * (i + 1) <= f.size(); ++i) {
        const size_t e = ifd + 2 + 12 * i;
        if (get16(e) != tag) continue;
        return get16(e + 2) == 3 ? int64_t(get16(e + 8)) : int64_t(get32(e + 8));
    }
    return -1;
}

}  // namespace streaming_test
