// pimDecodeImg against arbitrary files, plain or embedded at a base: every row is handed
// over once, top first, each readable for its whole packed length while the callback
// runs; and when the decode says every row came from whole data, the rows are those the
// module's reader places for the same file (1, 8 and 24 bits).
//
// The last input byte picks the base (0, or the file behind that many bytes of another
// file's data), the byte before it whether the reader's rows are compared.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "frame/descriptor.h"
#include "frame/imgobject.h"
#include "frame/startup.h"
#include "frame/state.h"
#include "pimtif32.h"
#include "tiffread/convert.h"
#include "tiffread/parser.h"
#include "win32api.h"
#include "tests/support/module_reset.h"

namespace {

constexpr int64_t kMaxBytes = 8ll << 20;  // larger images are only parsed

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "decode_img: %s\n", what);
    std::abort();
}

void ResetModule() { pimtest::ResetModuleState(); }

struct Host {
    size_t rowBytes = 0;
    int32_t next = 0;
    std::vector<uint8_t> rows;
};

int32_t PIMAPI OnRow(const uint8_t* row, LONG_PTR user, int32_t index, int32_t reserved) {
    Host& h = *reinterpret_cast<Host*>(user);
    if (index != h.next || reserved != 0) Fail("rows out of order");
    ++h.next;
    if (!row) Fail("a null row");
    h.rows.insert(h.rows.end(), row, row + h.rowBytes);  // the whole row must be readable
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (LoadCodecLibraries() != 1) Fail("the codec libraries could not be bound");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint32_t base = size ? (data[size - 1] % 4 == 3 ? data[size - 1] : 0) : 0;
    const bool compare = size > 1 && data[size - 2] % 2 == 0;
    const int fd = memfd_create("fuzz.tif", 0);
    if (fd < 0) std::abort();
    const std::vector<uint8_t> before(base, 0x49);
    if ((base && write(fd, before.data(), base) != ssize_t(base)) || (size && write(fd, data, size) != ssize_t(size)))
        std::abort();
    lseek(fd, 0, SEEK_SET);

    ResetModule();
    ImageHeader h{};
    const int32_t hr = pimReadHeaderExt(fd, &h, 0, base);
    if (h.palette) DeleteObject(h.palette);
    Host host;
    if (hr) {
        if (h.width <= 0 || h.height < 0 || h.bitCount <= 0) {
            close(fd);
            return 0;
        }
        host.rowBytes = size_t(RowBytesFor(h.width, h.bitCount == 32 ? 24 : h.bitCount));
        if (int64_t(host.rowBytes) * h.height > kMaxBytes || int64_t(h.rowBytes) * h.height > kMaxBytes) {
            close(fd);
            return 0;
        }
    }
    ResetModule();
    const int32_t dr = pimDecodeImg(fd, base, 0, OnRow, reinterpret_cast<LONG_PTR>(&host), 0);
    if (!hr && host.next) Fail("rows of a file whose header does not read");
    // Uncompressed and PackBits walks hand over every row; a CCITT strip the codec cannot
    // decode gives fewer (never more, never out of order).
    const bool ccitt = Descriptor.compression >= 2 && Descriptor.compression <= 4;
    if (hr && host.next > h.height) Fail("more rows than the image has");
    if (hr && host.next && host.next != h.height && !ccitt) {
        std::fprintf(stderr, "%d of %d rows, result %d, ErrorCode %d\n", host.next, h.height, dr, ErrorCode);
        Fail("not every row was handed over");
    }

    if (compare && dr == 1 && host.next == h.height && (h.bitCount == 1 || h.bitCount == 8 || h.bitCount == 24) && h.height > 0) {
        ResetModule();
        ImageHeader again{};
        if (pimReadHeaderExt(fd, &again, 0, base) != 1) Fail("the header reads once only");
        if (again.palette) DeleteObject(again.palette);
        const int64_t stride = (int64_t(h.bitCount) * h.width + 31) / 32 * 4;
        std::vector<uint8_t> dib(size_t(stride * h.height));
        ImgObject o{};
        o.kind = PIM_KIND_POINTER;
        o.size = int32_t(dib.size());
        o.handle = dib.data();
        struct stat st;
        fstat(fd, &st);
        if (pimReadDIBImgExt(fd, &o, 0, base, uint32_t(st.st_size) - base) == 1) {
            const int tail = int((int64_t(h.width) * h.bitCount) % 8);
            for (int32_t y = 0; y < h.height; ++y) {
                const uint8_t* want = dib.data() + (h.height - 1 - y) * stride;
                const uint8_t* got = host.rows.data() + size_t(y) * host.rowBytes;
                const size_t whole = tail ? host.rowBytes - 1 : host.rowBytes;
                bool same = std::memcmp(want, got, whole) == 0;
                if (tail) {
                    const uint8_t mask = uint8_t(0xFF00 >> tail);
                    same = same && (want[whole] & mask) == (got[whole] & mask);
                }
                if (!same) {
                    std::fprintf(stderr, "row %d differs from the reader's\n", y);
                    Fail("a streamed row is not the row the reader places");
                }
            }
        }
    }
    close(fd);
    return 0;
}
