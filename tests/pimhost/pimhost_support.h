// What the pimhost suites share: running the executable in a private temporary folder,
// reading back the files it writes, and parsing the BMPs it writes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/tiff_builder.h"

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace pimhosttest {

using pimtest::Bytes;
using pimtest::TempPath;
namespace fs = std::filesystem;

// ---- Running pimhost ----------------------------------------------------------------------

#ifdef _WIN32
inline const char* const kPimhost = "pimhost.exe";
#else
inline const char* const kPimhost = "./pimhost";
#endif

// A private temporary folder for pimhost and for the fixtures, so that a test can see
// that nothing is left behind in it.
class TempFolder : public ::testing::Environment {
public:
    void SetUp() override {
        path = fs::path(TempPath("-pimhost"));
        fs::create_directories(path);
        std::string folder = path.string();
#ifdef _WIN32
        _putenv_s("PIMHOST_TEST_CLOSE_BOXES", "1");  // a box the module shows must not wait for a user
        _putenv_s("TMP", folder.c_str());
        _putenv_s("TEMP", folder.c_str());
#else
        setenv("TMPDIR", folder.c_str(), 1);
#endif
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};
inline TempFolder* const g_temp = static_cast<TempFolder*>(::testing::AddGlobalTestEnvironment(new TempFolder));

inline std::string InTemp(const std::string& name) { return (g_temp->path / name).string(); }

inline void SetEnv(const char* name, const char* value) {
#ifdef _WIN32
    _putenv_s(name, value ? value : "");
#else
    if (value) setenv(name, value, 1);
    else unsetenv(name);
#endif
}

struct RunResult {
    int status = -1;
    std::string errors;  // what pimhost printed on stderr
};

inline RunResult RunPimhost(const std::string& command, const std::string& arguments) {
    const std::string errPath = InTemp("stderr.txt");
    const std::string line = std::string(kPimhost) + " " + command + " " + arguments + " 2>\"" + errPath + "\"";
    RunResult r;
    const int raw = std::system(line.c_str());
#ifdef _WIN32
    r.status = raw;
#else
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
    std::ifstream in(errPath, std::ios::binary);
    r.errors.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    in.close();
    fs::remove(errPath);
    return r;
}

inline std::string Quote(const std::string& s) { return "\"" + s + "\""; }

inline Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Files in the temporary folder (pimhost's temporary stores live there too).
inline size_t FilesInTemp() {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(g_temp->path)) n += e.is_regular_file();
    return n;
}

// ---- The BMP as written ------------------------------------------------------------------------

inline uint32_t Le(const Bytes& b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b.at(at + i);
    return v;
}

struct Bmp {
    int32_t width = 0, height = 0;
    int bits = 0;
    std::vector<uint32_t> colours;  // 0xRRGGBB
    Bytes data;
    size_t bitsAt = 0;
    size_t stride = 0;

    // Sample c of pixel (x, y), y = 0 the top row; c indexes the bytes of a pixel.
    uint32_t At(int x, int y, int c = 0) const {
        const size_t row = bitsAt + size_t(height - 1 - y) * stride;
        if (bits >= 8) return data.at(row + size_t(x) * (bits / 8) + c);
        const size_t bit = size_t(x) * bits;
        return (data.at(row + bit / 8) >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
    }
};

// Parses and checks the headers a viewer relies on.
inline void ParseBmp(const std::string& path, Bmp& bmp) {
    bmp.data = ReadAll(path);
    const Bytes& d = bmp.data;
    ASSERT_GE(d.size(), 54u) << path;
    ASSERT_EQ(d[0], 'B');
    ASSERT_EQ(d[1], 'M');
    EXPECT_EQ(Le(d, 2, 4), d.size()) << "bfSize";
    EXPECT_EQ(Le(d, 14, 4), 40u) << "biSize";
    bmp.width = int32_t(Le(d, 18, 4));
    bmp.height = int32_t(Le(d, 22, 4));
    EXPECT_EQ(Le(d, 26, 2), 1u) << "biPlanes";
    bmp.bits = int(Le(d, 28, 2));
    EXPECT_EQ(Le(d, 30, 4), 0u) << "biCompression";
    const uint32_t colours = Le(d, 46, 4);
    EXPECT_EQ(colours, bmp.bits <= 8 ? 1u << bmp.bits : 0u) << "biClrUsed";
    for (uint32_t i = 0; i < colours; ++i) bmp.colours.push_back(Le(d, 54 + 4 * i, 3));
    bmp.bitsAt = Le(d, 10, 4);
    EXPECT_EQ(bmp.bitsAt, 54 + 4 * colours) << "bfOffBits";
    bmp.stride = (size_t(bmp.bits) * bmp.width + 31) / 32 * 4;
    EXPECT_EQ(Le(d, 34, 4), bmp.stride * bmp.height) << "biSizeImage";
    ASSERT_EQ(d.size(), bmp.bitsAt + bmp.stride * bmp.height) << path;
}

}  // namespace pimhosttest
