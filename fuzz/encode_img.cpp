// pimEncodeImg with hostile BITMAPINFOHEADERs and subformats: whatever the header says,
// the module asks for rows top first, each filled by the host at the packed row length
// the call documents (the address sanitizer catches a buffer shorter than that); it
// either refuses with the handle open or writes a file, closes the handle, and that file
// reads back through the module as the rows that went in (every subformat but LZW,
// which the module writes and does not read).
//
// Input layout: 0 subformat (signed), 1 bit count (1, 8, 24 or byte 2 as a raw count),
// 3..6 width (signed; small unless byte 15's top bit says raw), 7..8 height (signed),
// 9..10 planes, 11..14 compression, 16..19 biSize, 20..23 resolution; the rest: row bytes.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

namespace {

constexpr int64_t kMaxBytes = 8ll << 20;  // larger images are refused by the harness

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "encode_img: %s\n", what);
    std::abort();
}

void ResetModule() { pimtest::ResetModuleState(); }

struct Host {
    size_t rowBytes = 0;
    int32_t next = 0;
    const uint8_t* fill = nullptr;
    size_t fillSize = 0;
    std::vector<uint8_t> rows;
};

int32_t PIMAPI GiveRow(LONG_PTR user, uint8_t* row, int32_t index, int32_t reserved) {
    Host& h = *reinterpret_cast<Host*>(user);
    if (index != h.next || reserved != 0) Fail("rows asked out of order");
    ++h.next;
    for (size_t i = 0; i < h.rowBytes; ++i) {
        const uint8_t v = h.fillSize ? uint8_t(h.fill[(h.rows.size() + i) % h.fillSize] + index) : uint8_t(index);
        row[i] = v;
    }
    h.rows.insert(h.rows.end(), row, row + h.rowBytes);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (LoadCodecLibraries() != 1) Fail("the codec libraries could not be bound");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto at = [&](size_t i) -> uint8_t { return i < size ? data[i] : 0; };
    auto u32 = [&](size_t i) { return uint32_t(at(i)) | uint32_t(at(i + 1)) << 8 | uint32_t(at(i + 2)) << 16 | uint32_t(at(i + 3)) << 24; };
    const int32_t subformat = int8_t(at(0)) % 10;
    static const WORD kBits[] = {1, 8, 24};
    BITMAPINFOHEADER bi{};
    bi.biBitCount = at(1) % 4 < 3 ? kBits[at(1) % 4] : at(2);
    const bool raw = at(15) & 0x80;
    bi.biWidth = raw ? LONG(u32(3)) : LONG(int16_t(u32(3)) % 2048);
    bi.biHeight = int16_t(at(7) | at(8) << 8) % 300;
    bi.biPlanes = WORD(at(9) | at(10) << 8);
    bi.biCompression = at(11) & 1 ? u32(11) : BI_RGB;
    bi.biSize = at(16) & 1 ? u32(16) : sizeof bi;
    bi.biXPelsPerMeter = LONG(u32(20));
    bi.biYPelsPerMeter = LONG(u32(20) >> 3);

    Host host;
    // The packed length the call documents for the rows it asks for.
    const int64_t w = bi.biWidth, hgt = bi.biHeight;
    host.rowBytes = size_t(bi.biBitCount == 1 ? (w + 7) / 8 : bi.biBitCount == 8 ? w : 3 * w);
    if (w > 0 && hgt > 0 && int64_t(host.rowBytes) * hgt > kMaxBytes) return 0;
    if (size > 24) host.fill = data + 24, host.fillSize = size - 24;

    const int fd = memfd_create("fuzz.tif", 0);
    if (fd < 0) std::abort();
    const int keep = dup(fd);  // the module closes the handle it is given on success
    ResetModule();
    const int32_t r = pimEncodeImg(fd, &bi, subformat, GiveRow, reinterpret_cast<LONG_PTR>(&host));
    const bool open = fcntl(fd, F_GETFD) != -1;
    if (r == 1 && open) Fail("a written file's handle was left open");
    if (r != 1 && !open) Fail("a refused call closed the handle");
    if (open) close(fd);
    struct stat st;
    fstat(keep, &st);
    if (r != 1) {
        close(keep);
        return 0;
    }
    if (host.next != bi.biHeight) Fail("not every row was asked for");
    if (subformat == 3) {  // LZW: written, not read back here
        close(keep);
        return 0;
    }
    lseek(keep, 0, SEEK_SET);
    ResetModule();
    ImageHeader h{};
    if (pimReadHeader(keep, &h, 0) != 1) Fail("the written file's header does not read");
    if (h.palette) DeleteObject(h.palette);
    if (h.width != bi.biWidth || h.height != bi.biHeight || h.bitCount != bi.biBitCount) Fail("another size read back");
    const int64_t stride = (int64_t(h.bitCount) * h.width + 31) / 32 * 4;
    std::vector<uint8_t> dib(size_t(stride * h.height));
    ImgObject o{};
    o.kind = PIM_KIND_POINTER;
    o.size = int32_t(dib.size());
    o.handle = dib.data();
    if (pimReadImg(keep, &o) != 1) Fail("the written file does not read back");
    const int tail = int((w * bi.biBitCount) % 8);
    for (int32_t y = 0; y < h.height; ++y) {
        const uint8_t* got = dib.data() + (h.height - 1 - y) * stride;
        const uint8_t* want = host.rows.data() + size_t(y) * host.rowBytes;
        const size_t whole = tail ? host.rowBytes - 1 : host.rowBytes;
        bool same = std::memcmp(want, got, whole) == 0;
        if (tail) {
            const uint8_t mask = uint8_t(0xFF00 >> tail);
            same = same && (want[whole] & mask) == (got[whole] & mask);
        }
        if (!same) Fail("a row read back differs");
    }
    close(keep);
    return 0;
}
