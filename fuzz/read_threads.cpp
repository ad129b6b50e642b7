// A read shared out to worker threads against the same read on the caller's thread
// alone: for every input, the first page is read twice into stores of one kind, once with
// the settings' ReadThreads=0 and once with ReadThreads=4, and both reads must leave the
// same bytes in the store, return the same result, end with the same ErrorCode and
// LastError and make the same progress calls. The host aborts at a progress call the
// input picks (or never), so aborts are compared too.
//
// Input: a TIFF file; its last byte picks the kind of store (as read_file), the one
// before it the call (pimReadDIBImg or pimReadDIBImgExt), the one before that the
// progress call that aborts (255: none).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "frame/descriptor.h"
#include "frame/startup.h"
#include "frame/state.h"
#include "fuzz/fuzz_store.h"
#include "pimtif32.h"
#include "tiffread/parser.h"
#include "win32api.h"
#include "tests/support/module_reset.h"

namespace {

constexpr int64_t kMaxStoreBytes = 8ll << 20;
constexpr int32_t kMaxRows = 8192;
constexpr int32_t kBitsOffset = 40;

std::string SequentialIni, ThreadedIni;

struct Call {
    int32_t minimum, maximum, position;
    bool operator==(const Call&) const = default;
};
std::vector<Call> Calls;
size_t AbortAtCall = SIZE_MAX;

int32_t PIMAPI Record(int32_t minimum, int32_t maximum, int32_t position) {
    Calls.push_back({minimum, maximum, position});
    return Calls.size() - 1 == AbortAtCall ? 1 : 0;
}

void ResetModule() { pimtest::ResetModuleState(); }

struct Outcome {
    int32_t header = 0, result = 0, errorCode = 0, lastError = 0;
    std::vector<Call> calls;
    std::vector<uint8_t> store;
};

// One read of the first page with the settings file `ini`. false: the page is not one
// to read here (no header, too large).
bool ReadOnce(HFILE file, size_t size, const std::string& ini, Kind kind, bool ext, Outcome& out) {
    pimSetZozedoIniPath(ini.c_str());
    ResetModule();
    lseek(file, 0, SEEK_SET);
    ImageHeader h{};
    out.header = ext ? pimReadHeaderExt(file, &h, 0, 0) : pimReadHeaderM(file, &h, 1, 0);
    if (h.palette) DeleteObject(h.palette);
    if (out.header == 0 || h.width <= 0 || h.height < 0 || h.height > kMaxRows || h.rowBytes <= 0) return false;
    const int64_t bytes = static_cast<int64_t>(h.rowBytes) * h.height + kBitsOffset;
    if (bytes > kMaxStoreBytes) return false;
    Store store(bytes, kind);
    if (!store.ok()) std::abort();
    Calls.clear();
    pimSetWaitingCallback(Record);
    out.result = ext ? pimReadDIBImgExt(file, &store.obj, kBitsOffset, 0, static_cast<uint32_t>(size))
                     : pimReadDIBImg(file, &store.obj, kBitsOffset);
    pimSetWaitingCallback(nullptr);
    out.errorCode = ErrorCode;
    out.lastError = LastError;
    out.calls = Calls;
    out.store = store.Contents();
    return true;
}

void Differ(const char* what) {
    std::fprintf(stderr, "read_threads: the threaded read differs from the sequential one in %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (LoadCodecLibraries() != 1) {
        std::fprintf(stderr, "read_threads: the codec libraries could not be bound\n");
        std::abort();
    }
    char folder[] = "/tmp/pim-fuzz-threads-XXXXXX";
    if (!mkdtemp(folder)) std::abort();
    SequentialIni = std::string(folder) + "/one.ini";
    ThreadedIni = std::string(folder) + "/four.ini";
    for (const auto& [path, n] : {std::pair{SequentialIni, 0}, std::pair{ThreadedIni, 4}}) {
        FILE* f = std::fopen(path.c_str(), "w");
        if (!f) std::abort();
        std::fprintf(f, "[TIFF]\nReadThreads=%d\n", n);
        std::fclose(f);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    const int fd = memfd_create("fuzz.tif", 0);
    if (fd < 0) std::abort();
    if (write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
    const Kind kind = KindOf(data[size - 1]);
    const bool ext = data[size - 2] & 1;
    AbortAtCall = data[size - 3] == 255 ? SIZE_MAX : data[size - 3] % 64;

    Outcome one, four;
    const bool readOne = ReadOnce(fd, size, SequentialIni, kind, ext, one);
    const bool readFour = ReadOnce(fd, size, ThreadedIni, kind, ext, four);
    if (readOne != readFour || one.header != four.header) Differ("the header call");
    if (readOne) {
        if (one.result != four.result) Differ("the result");
        if (one.errorCode != four.errorCode) Differ("ErrorCode");
        if (one.lastError != four.lastError) Differ("LastError");
        if (one.calls != four.calls) Differ("the progress calls");
        if (one.store != four.store) Differ("the store's bytes");
    }
    pimSetZozedoIniPath("");
    close(fd);
    return 0;
}
