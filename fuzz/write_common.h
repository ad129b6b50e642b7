// The save path driven as a host drives it, from a fuzz input: a header (bit count, image
// type, size, palette), the settings file the option comes from (well-formed or raw
// bytes), the DIB in any kind of store, and one of the save forms. Shared by the targets
// that read the result back (write_file through the module, write_libtiff through
// libtiff).
//
// Input layout (missing bytes read as 0):
//   0      save form (Form below)
//   1      bit count: 1, 4, 8, 16, 24, 32, 48, or the next two bytes as a raw number
//   2      image type: the usual one for the bit count, or the byte itself
//   3..4   width - 1 (at most kMaxWidth)
//   5      height - 1 (at most 64)
//   6      option 0 ... 7 (7: a raw settings file of byte 7's length from the data)
//   7      length of the raw settings file
//   8      store kind
//   9      bits offset / base pick
//   10     palette entries (0: none)
//   then   the raw settings file, the palette (4 bytes an entry), and the DIB's bytes
//          (repeated as needed to fill the store).
#pragma once

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frame/descriptor.h"
#include "frame/imgobject.h"
#include "frame/startup.h"
#include "frame/state.h"
#include "options/settings.h"
#include "pimtif32.h"
#include "tiffread/parser.h"
#include "tiffwrite/dirwriter.h"
#include "win32api.h"
#include "tests/support/module_reset.h"

namespace fuzzwrite {

using Bytes = std::vector<uint8_t>;

constexpr int32_t kMaxWidth = 700;
constexpr int32_t kMaxHeight = 64;

enum class Form { Img, Dib, Ext, AppendEmpty, AppendPage, Alpha32, Alpha24, Count };
enum class Kind { Global, Pointer, Mapping, StorageFile, FileKind, Count };

[[noreturn]] inline void Fail(const char* target, const char* what) {
    std::fprintf(stderr, "%s: %s\n", target, what);
    std::abort();
}

// Refusals show a box: answered at once, and silently.
inline int QuietBox(void*, HWND, LPCSTR, LPCSTR, UINT) { return IDOK; }

inline void ResetModule() { pimtest::ResetModuleState(); }

// A file in memory, as a host's open file descriptor.
struct MemFile {
    int fd;
    MemFile() : fd(memfd_create("fuzz.file", 0)) {
        if (fd < 0) std::abort();
    }
    ~MemFile() { close(fd); }
    MemFile(const MemFile&) = delete;
    MemFile& operator=(const MemFile&) = delete;
    HFILE hfile() const { return fd; }
    HANDLE handle() const { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd)); }
    Bytes contents() const {
        struct stat st;
        if (fstat(fd, &st) != 0) std::abort();
        Bytes all(static_cast<size_t>(st.st_size));
        if (!all.empty() && pread(fd, all.data(), all.size(), 0) != static_cast<ssize_t>(all.size())) std::abort();
        return all;
    }
    void put(const Bytes& b) {
        if (!b.empty() && write(fd, b.data(), b.size()) != static_cast<ssize_t>(b.size())) std::abort();
    }
};

// The host's DIB, `content` exactly, wherever `kind` says; memory stores are no larger, so
// a read outside them is caught by the address sanitizer.
struct SourceStore {
    ImgObject obj{};
    HGLOBAL global = nullptr;
    uint8_t* pointer = nullptr;
    MemFile* file = nullptr;
    HANDLE mapping = nullptr;
    Bytes content;

    SourceStore(const Bytes& bytes, Kind kind) : content(bytes) {
        obj.size = static_cast<int32_t>(bytes.size());
        const size_t n = std::max<size_t>(bytes.size(), 1);
        if (kind == Kind::Pointer) {
            pointer = static_cast<uint8_t*>(std::malloc(n));
            std::memcpy(pointer, bytes.data(), bytes.size());
            obj.kind = PIM_KIND_POINTER;
            obj.handle = pointer;
            return;
        }
        if (kind == Kind::Global) {
            global = GlobalAlloc(GMEM_MOVEABLE, n);
            if (!global) std::abort();
            std::memcpy(GlobalLock(global), bytes.data(), bytes.size());
            GlobalUnlock(global);
            obj.kind = PIM_KIND_GLOBAL;
            obj.handle = global;
            return;
        }
        file = new MemFile;
        file->put(bytes);
        if (bytes.empty() && ftruncate(file->fd, 1) != 0) std::abort();
        lseek(file->fd, 0, SEEK_SET);
        if (kind == Kind::FileKind) {
            obj.kind = PIM_KIND_FILE;
            obj.handle = file->handle();
            return;
        }
        global = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 64);
        obj.kind = PIM_KIND_GLOBAL;
        obj.handle = global;
        if (kind == Kind::Mapping) {
            mapping = CreateFileMappingA(file->handle(), nullptr, PAGE_READWRITE, 0, 0, nullptr);
            obj.storage = PIM_STORAGE_MAPPING;
            obj.granularity = 65536;
            obj.storageHandle = mapping;
        } else {
            obj.storage = PIM_STORAGE_FILE;
            obj.storageHandle = file->handle();
        }
    }
    ~SourceStore() {
        if (mapping) CloseHandle(mapping);
        if (global) GlobalFree(global);
        std::free(pointer);
        delete file;
    }
    SourceStore(const SourceStore&) = delete;
    SourceStore& operator=(const SourceStore&) = delete;

    // A save only reads the store: its bytes must be as the host left them.
    bool unchanged() const {
        if (pointer) return std::memcmp(pointer, content.data(), content.size()) == 0;
        if (file) {
            Bytes now = file->contents();
            now.resize(std::max(now.size(), content.size()), 0);
            return std::memcmp(now.data(), content.data(), content.size()) == 0;
        }
        auto* p = static_cast<const uint8_t*>(GlobalLock(global));
        const bool same = std::memcmp(p, content.data(), content.size()) == 0;
        GlobalUnlock(global);
        return same;
    }
};

// What the input asks for.
struct Plan {
    Form form = Form::Img;
    int16_t bitCount = 1, imageType = 0;
    int32_t width = 1, height = 1;
    int option = 0;
    std::string rawSettings;  // non-empty: the settings file's bytes
    Kind kind = Kind::Global;
    int32_t bitsOffset = 0;
    uint32_t base = 0;
    std::vector<PALETTEENTRY> palette;
    Bytes fill;  // the DIB's bytes, repeated

    int64_t stride() const { return (static_cast<int64_t>(bitCount) * width + 31) / 32 * 4; }
    bool alpha() const { return form == Form::Alpha32 || form == Form::Alpha24; }
    bool append() const { return form == Form::AppendEmpty || form == Form::AppendPage; }
};

inline Plan PlanOf(const uint8_t* data, size_t size) {
    auto at = [&](size_t i) -> uint8_t { return i < size ? data[i] : 0; };
    Plan p;
    p.form = static_cast<Form>(at(0) % static_cast<int>(Form::Count));
    static const int16_t kBits[] = {1, 4, 8, 16, 24, 32, 48};
    const uint8_t b = at(1) % 8;
    p.bitCount = b < 7 ? kBits[b] : static_cast<int16_t>(at(11) | at(12) << 8);
    if (p.alpha()) p.bitCount = p.form == Form::Alpha32 ? 32 : 24;
    switch (p.bitCount) {
    case 1: p.imageType = PIM_IMAGE_BILEVEL; break;
    case 4: p.imageType = at(2) & 1 ? PIM_IMAGE_PALETTE4 : PIM_IMAGE_GREY4; break;
    case 8: p.imageType = at(2) & 1 ? PIM_IMAGE_PALETTE8 : PIM_IMAGE_GREY8; break;
    case 16: p.imageType = PIM_IMAGE_BITS16; break;
    case 48: p.imageType = PIM_IMAGE_RGB48; break;
    default: p.imageType = PIM_IMAGE_RGB24; break;
    }
    if (at(2) >= 0xF0) p.imageType = static_cast<int16_t>(static_cast<int8_t>(at(2)));
    p.width = 1 + (at(3) | at(4) << 8) % kMaxWidth;
    p.height = 1 + at(5) % kMaxHeight;
    if (at(2) == 0xEF) p.height = -p.height;  // a top-down DIB (alpha forms) or a refused header
    p.option = at(6) % 8;
    p.kind = static_cast<Kind>(at(8) % static_cast<int>(Kind::Count));
    static const int32_t kOffsets[] = {40, 0, 1064, 3, 0x7FFF, -1, 0x10028, 40};
    p.bitsOffset = kOffsets[at(9) % 8];
    static const uint32_t kBases[] = {0, 1000, 7, 0};
    p.base = kBases[(at(9) >> 3) % 4];
    size_t pos = 13;
    if (p.option == 7) {
        const size_t n = std::min<size_t>(at(7), size > pos ? size - pos : 0);
        p.rawSettings.assign(reinterpret_cast<const char*>(data) + std::min(pos, size), n);
        pos += n;
    }
    const size_t entries = at(10);
    for (size_t i = 0; i < entries; ++i, pos += 4)
        p.palette.push_back({at(pos), at(pos + 1), at(pos + 2), 0});
    if (pos < size) p.fill.assign(data + pos, data + size);
    if (p.fill.empty()) p.fill.push_back(0x5A);
    return p;
}

// The DIB: `fill` repeated over every byte of every row, pads included.
inline Bytes DibOf(const Plan& p, int32_t bitCount, int64_t bitsOffset) {
    const int64_t stride = (static_cast<int64_t>(bitCount) * p.width + 31) / 32 * 4;
    const int64_t rows = p.height < 0 ? -static_cast<int64_t>(p.height) : p.height;
    Bytes dib(static_cast<size_t>(std::max<int64_t>(bitsOffset, 0) + stride * rows), 0x28);
    for (size_t i = static_cast<size_t>(std::max<int64_t>(bitsOffset, 0)), j = 0; i < dib.size(); ++i, ++j)
        dib[i] = p.fill[j % p.fill.size()];
    return dib;
}

class OwnedPalette {
public:
    explicit OwnedPalette(const std::vector<PALETTEENTRY>& entries) {
        if (entries.empty()) return;
        std::vector<uint8_t> block(sizeof(LOGPALETTE) + entries.size() * sizeof(PALETTEENTRY));
        auto* log = reinterpret_cast<LOGPALETTE*>(block.data());
        log->palVersion = 0x300;
        log->palNumEntries = static_cast<WORD>(entries.size());
        for (size_t i = 0; i < entries.size(); ++i) log->palPalEntry[i] = entries[i];
        handle_ = CreatePalette(log);
    }
    ~OwnedPalette() {
        if (handle_) DeleteObject(handle_);
    }
    HPALETTE handle() const { return handle_; }

private:
    HPALETTE handle_ = nullptr;
};

// A settings file of the plan's option (or its raw bytes), named for the module.
struct Settings {
    std::string path;
    explicit Settings(const Plan& p) {
        char name[] = "/tmp/pimfuzz-XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) std::abort();
        path = name;
        std::string text = p.rawSettings;
        if (p.option != 7) text = "[TIFF]\r\nCompressType=" + std::to_string(p.option) + "\r\n[JPEG]\r\nQFACTOR=75\r\n";
        if (!text.empty() && write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
        close(fd);
        pimSetZozedoIniPath(path.c_str());
    }
    ~Settings() { unlink(path.c_str()); }
};

// The result of one save.
struct Saved {
    int32_t header = 0;   // the save-header call's result
    int32_t image = 0;    // the image call's result (0 when not made)
    int32_t option = -1;  // the option the module took
    int32_t pagesBefore = 0;
    Bytes file;           // the TIFF (from base for the Ext form)
    Bytes dib;            // the store's content
    int32_t bitsOffset = 0;
    Bytes alphaPlane;     // Alpha24: the plane handed in
};

inline int32_t PIMAPI GoOn(int32_t, int32_t, int32_t) { return 0; }

// Runs the plan's save. Every store check that needs no reader is made here.
inline Saved Save(const char* target, const Plan& p, const Bytes& firstPage) {
    Saved r;
    MemFile out;
    ResetModule();
    pimSetWaitingCallback(GoOn);
    Settings settings(p);
    OwnedPalette palette(p.palette);

    if (p.form == Form::AppendPage) {
        out.put(firstPage);
        r.pagesBefore = 1;
    }
    if (p.form == Form::Ext) out.put(Bytes(p.base, 0x11));
    else lseek(out.fd, 0, SEEK_SET);

    int32_t offset = 0;
    switch (p.form) {
    case Form::Alpha32:
    case Form::Alpha24: {
        BITMAPINFOHEADER info{};
        info.biSize = sizeof info;
        info.biWidth = p.width;
        info.biHeight = p.height;
        info.biPlanes = 1;
        info.biBitCount = static_cast<WORD>(p.bitCount);
        info.biCompression = p.fill[0] == 0xFF ? BI_RLE8 : BI_RGB;
        info.biXPelsPerMeter = 11811;
        info.biYPelsPerMeter = 11811;
        r.header = pimSaveHeaderWithAlpha(out.hfile(), &info);
        r.option = CompressOption;
        if (!r.header) break;
        offset = p.bitsOffset;
        r.dib = DibOf(p, p.bitCount, offset);
        SourceStore store(r.dib, p.kind);
        if (p.form == Form::Alpha24) {
            const int64_t rows = p.height < 0 ? -int64_t(p.height) : p.height;
            const int64_t alphaStride = (int64_t(p.width) + 3) / 4 * 4;
            r.alphaPlane.assign(static_cast<size_t>(alphaStride * rows), 0);
            for (size_t i = 0; i < r.alphaPlane.size(); ++i) r.alphaPlane[i] = static_cast<uint8_t>(p.fill[(i * 7) % p.fill.size()] ^ i);
            SourceStore alpha(r.alphaPlane, p.kind == Kind::Pointer ? Kind::Pointer : Kind::Global);
            r.image = pimSaveImageWithAlpha(out.hfile(), &store.obj, offset, &alpha.obj, 0);
            if (!alpha.unchanged()) Fail(target, "the alpha store was written to");
        } else {
            r.image = pimSaveImageWithAlpha(out.hfile(), &store.obj, offset, nullptr, 0);
        }
        if (!store.unchanged()) Fail(target, "the colour store was written to");
        break;
    }
    default: {
        ImageHeader h{};
        h.imageType = p.imageType;
        h.width = p.width;
        h.height = p.height;
        h.bitCount = p.bitCount;
        h.xResolution = h.yResolution = 300;
        h.palette = palette.handle();
        if (p.form == Form::Ext) {
            // The header call lays the TIFF out from byte 0; a host embedding it writes
            // that at its base, and the image call writes the strip from there.
            MemFile header;
            r.header = pimSaveHeader(header.hfile(), &h, 0, 0);
            out.put(header.contents());
        } else {
            r.header = p.append() ? pimSaveHeaderM(out.hfile(), &h, 0, 0) : pimSaveHeader(out.hfile(), &h, 0, 0);
        }
        r.option = CompressOption;
        if (!r.header) break;
        const int64_t bits = std::max<int64_t>(p.bitCount, 1);
        offset = p.form == Form::Img ? 0 : p.bitsOffset;
        r.dib = DibOf(p, static_cast<int32_t>(bits), static_cast<int16_t>(offset));
        SourceStore store(r.dib, p.kind);
        if (p.form == Form::Img) r.image = pimSaveImg(out.hfile(), &store.obj);
        else if (p.form == Form::Ext) r.image = pimSaveDIBImgExt(out.hfile(), &store.obj, offset, p.base, 0);
        else r.image = pimSaveDIBImg(out.hfile(), &store.obj, offset);
        if (!store.unchanged()) Fail(target, "the source store was written to");
        break;
    }
    }
    r.bitsOffset = static_cast<int16_t>(offset);
    r.file = out.contents();
    if (const char* dump = std::getenv("PIM_FUZZ_DUMP_RAW")) {  // the whole file, for looking at one input
        if (FILE* f = std::fopen(dump, "wb")) {
            std::fwrite(r.file.data(), 1, r.file.size(), f);
            std::fclose(f);
        }
    }
    if (p.form == Form::Ext) {
        if (r.file.size() < p.base || !std::all_of(r.file.begin(), r.file.begin() + p.base, [](uint8_t v) { return v == 0x11; }))
            Fail(target, "bytes before the embedded TIFF's base were changed");
        r.file.erase(r.file.begin(), r.file.begin() + p.base);
    }
    return r;
}

// The page an append form adds to: 5 x 3 grey, uncompressed, written by the module.
inline Plan FirstPagePlan() {
    Plan p;
    p.form = Form::Dib;
    p.bitCount = 8;
    p.imageType = PIM_IMAGE_GREY8;
    p.width = 5;
    p.height = 3;
    p.bitsOffset = 0;
    p.fill = {0x10, 0x80, 0xF0, 0x33, 0x00, 0xFF, 0x01};
    return p;
}
inline Bytes FirstPage(const char* target) {
    const Saved s = Save(target, FirstPagePlan(), {});
    if (s.header != 1 || s.image != 1) Fail(target, "the first page could not be written");
    return s.file;
}

// The DIB bits as the host meant them: the colour of pixel x of image row y (0 = top),
// as R, G, B; false where the module's file cannot say (no comparison then).
struct Expect {
    const Plan& p;
    const Saved& s;
    int64_t stride;
    Expect(const Plan& plan, const Saved& saved) : p(plan), s(saved), stride(plan.stride()) {}

    // 1-bit images keep only black and white: whether a bit is the bright one follows the
    // palette's first two entries (as the writer's choice of photometric does).
    bool brightOne() const {
        if (p.palette.size() < 2) return true;
        const int a = p.palette[0].peRed + p.palette[0].peGreen + p.palette[0].peBlue;
        const int b = p.palette[1].peRed + p.palette[1].peGreen + p.palette[1].peBlue;
        return !(a > b);
    }
    const uint8_t* row(int32_t y) const {
        return s.dib.data() + s.bitsOffset + static_cast<size_t>((p.height - 1 - y) * stride);
    }
    bool paletteImage() const {
        return (p.bitCount == 4 && p.imageType == PIM_IMAGE_PALETTE4) || (p.bitCount == 8 && p.imageType == PIM_IMAGE_PALETTE8);
    }
    void colour(int32_t x, int32_t y, uint8_t rgb[3]) const {
        const uint8_t* r = row(y);
        switch (p.bitCount) {
        case 1: {
            const bool one = (r[x / 8] >> (7 - x % 8)) & 1;
            const uint8_t v = one == brightOne() ? 255 : 0;
            rgb[0] = rgb[1] = rgb[2] = v;
            return;
        }
        case 4:
        case 8: {
            const unsigned v = p.bitCount == 4 ? (r[x / 2] >> (x % 2 ? 0 : 4)) & 15 : r[x];
            if (paletteImage()) {
                PALETTEENTRY e = v < p.palette.size() ? p.palette[v] : PALETTEENTRY{0, 0, 0, 0};
                rgb[0] = e.peRed, rgb[1] = e.peGreen, rgb[2] = e.peBlue;
            } else {
                rgb[0] = rgb[1] = rgb[2] = static_cast<uint8_t>(p.bitCount == 4 ? v * 17 : v);
            }
            return;
        }
        default: {
            const int n = p.bitCount == 32 ? 4 : 3;
            rgb[0] = r[n * x + 2], rgb[1] = r[n * x + 1], rgb[2] = r[n * x];
        }
        }
    }
};

}  // namespace fuzzwrite
