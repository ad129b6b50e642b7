// Every input kept under tests/regressions/inputs/<target>/ and every seed under
// fuzz/seeds/<target>/, once through that fuzz target's entry (the targets that go through
// the module's exports). A target stops the process
// on any fault it checks for (and the sanitizer build on any memory fault), so a replay
// that comes back is a pass; the input being replayed is named on stderr first.
#include <gtest/gtest.h>
#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#define PIM_REPLAY_TARGET(name)                                              \
    extern "C" int PimReplay_##name(const uint8_t* data, size_t size);       \
    extern "C" int PimReplayInit_##name(int* argc, char*** argv);
PIM_REPLAY_TARGET(write_file)
PIM_REPLAY_TARGET(write_libtiff)
PIM_REPLAY_TARGET(decode_img)
PIM_REPLAY_TARGET(encode_img)
PIM_REPLAY_TARGET(read_file)
PIM_REPLAY_TARGET(read_threads)

namespace {

struct Target {
    const char* name;
    int (*init)(int*, char***);
    int (*one)(const uint8_t*, size_t);
};

#define PIM_REPLAY_ENTRY(name) {#name, PimReplayInit_##name, PimReplay_##name}
const Target kTargets[] = {
    PIM_REPLAY_ENTRY(write_file),   PIM_REPLAY_ENTRY(write_libtiff), PIM_REPLAY_ENTRY(decode_img),
    PIM_REPLAY_ENTRY(encode_img),   PIM_REPLAY_ENTRY(read_file),     PIM_REPLAY_ENTRY(read_threads),
};

std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> files;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') files.push_back(dir + "/" + e->d_name);
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string SourceDir() {
    const char* s = std::getenv("PIM_SOURCE_DIR");
    return s ? s : PIM_REPLAY_SOURCE_DIR;
}

size_t Replay(const Target& t, const std::vector<std::string>& files) {
    for (const std::string& path : files) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::fprintf(stderr, "replaying %s through %s\n", path.c_str(), t.name);
        t.one(data.data(), data.size());
    }
    return files.size();
}

TEST(Replay, KeptInputsAndSeedsThroughTheirTargets) {
    size_t kept = 0, seeds = 0;
    for (const Target& t : kTargets) {
        if (std::string(t.name) == "read_threads") continue;  // its own test below
        const auto regressions = FilesIn(SourceDir() + "/tests/regressions/inputs/" + t.name);
        const auto seedFiles = FilesIn(SourceDir() + "/fuzz/seeds/" + t.name);
        if (regressions.empty() && seedFiles.empty()) continue;
        int argc = 0;
        char** argv = nullptr;
        t.init(&argc, &argv);
        kept += Replay(t, regressions);
        seeds += Replay(t, seedFiles);
    }
    RecordProperty("kept inputs", std::to_string(kept));
    RecordProperty("seeds", std::to_string(seeds));
    EXPECT_GT(kept, 0u);
    EXPECT_GT(seeds, 0u);
    // Every folder of kept inputs names a target this suite knows.
    for (const std::string& dir : FilesIn(SourceDir() + "/tests/regressions/inputs")) {
        const std::string name = dir.substr(dir.rfind('/') + 1);
        EXPECT_TRUE(std::any_of(std::begin(kTargets), std::end(kTargets), [&](const Target& t) { return name == t.name; }))
            << name << ": inputs kept for a target that is not replayed";
    }
}

// The threaded reads against the sequential ones (also run under ThreadSanitizer).
TEST(ReplayThreaded, ThreadedReadsAgainstReadsOnOneThread) {
    const Target& t = *std::find_if(std::begin(kTargets), std::end(kTargets),
                                    [](const Target& t) { return std::string(t.name) == "read_threads"; });
    int argc = 0;
    char** argv = nullptr;
    t.init(&argc, &argv);
    const size_t n = Replay(t, FilesIn(SourceDir() + "/tests/regressions/inputs/" + t.name)) +
                     Replay(t, FilesIn(SourceDir() + "/fuzz/seeds/" + t.name));
    EXPECT_GT(n, 0u);
}

}  // namespace
