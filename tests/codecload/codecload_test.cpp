// Binding the codec libraries: both from the folder the module runs in, every entry
// point by name, the family's fallback folder under the Windows directory, and what a
// read does when a library it needs is not bound.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <filesystem>
#include <unistd.h>
#endif

#include "frame/descriptor.h"
#include "frame/startup.h"
#include "frame/state.h"
#include "pimtif32.h"
#include "support/tiff_builder.h"

using namespace pimtest;

namespace {

using Generic = void (*)();

template <typename Entry>
Generic G(Entry e) {
    return reinterpret_cast<Generic>(e);
}

Generic Lookup(HMODULE library, const char* name) {
    return reinterpret_cast<Generic>(GetProcAddress(library, name));
}

// The 18 entry points of the table in lookup order, JPEG first.
std::vector<Generic> Entries(const CodecEntryPoints& t) {
    return {G(t.jpegCompressBuffer),   G(t.jpegCompressOpen),  G(t.jpegCompressData),
            G(t.jpegCompressClose),    G(t.jpegCompressTables), G(t.jpegExpandReadHeader),
            G(t.jpegExpandOpen),       G(t.jpegExpandData),    G(t.jpegExpandClose),
            G(t.ccittInitTable),       G(t.ccittCompressBuffer), G(t.ccittCompressOpen),
            G(t.ccittCompressData),    G(t.ccittCompressClose), G(t.ccittExpandBuffer),
            G(t.ccittExpandOpen),      G(t.ccittExpandData),   G(t.ccittExpandClose)};
}

struct CodecLoadTest : ::testing::Test {
    CodecEntryPoints saved;
    void SetUp() override {
        saved = CodecEntryTable;
        CodecEntryTable = {};
    }
    void TearDown() override {
        CodecEntryTable = saved;
#if !defined(_WIN32)
        PimPosixResetFaults();
#endif
    }
};

TEST_F(CodecLoadTest, BindsEveryEntryPointFromTheModulesFolder) {
    ASSERT_EQ(LoadCodecLibraries(), 1);
    const CodecEntryPoints t = CodecEntryTable;
    ASSERT_NE(t.jpegLibrary, nullptr);
    ASSERT_NE(t.ccittLibrary, nullptr);
    const std::vector<Generic> entries = Entries(t);
    for (int i = 0; i < kJpegEntryCount; ++i) {
        SCOPED_TRACE(kJpegEntryNames[i]);
        EXPECT_NE(entries[i], nullptr);
        EXPECT_EQ(entries[i], Lookup(t.jpegLibrary, kJpegEntryNames[i]));
    }
    for (int i = 0; i < kCcittEntryCount; ++i) {
        SCOPED_TRACE(kCcittEntryNames[i]);
        EXPECT_NE(entries[kJpegEntryCount + i], nullptr);
        EXPECT_EQ(entries[kJpegEntryCount + i], Lookup(t.ccittLibrary, kCcittEntryNames[i]));
    }
    EXPECT_TRUE(CcittBound());
    EXPECT_TRUE(JpegBound());

    // Running it again changes nothing.
    ASSERT_EQ(LoadCodecLibraries(), 1);
    EXPECT_EQ(Entries(CodecEntryTable), entries);
    EXPECT_EQ(CodecEntryTable.jpegLibrary, t.jpegLibrary);
}

uint16_t PIM_CODEC_CALL KeptExpandOpen(CcittParams*) { return 0; }

TEST_F(CodecLoadTest, ALaterRunFillsOnlyWhatIsMissing) {
    ASSERT_EQ(LoadCodecLibraries(), 1);
    const std::vector<Generic> bound = Entries(CodecEntryTable);
    CodecEntryTable.jpegExpandReadHeader = nullptr;
    CodecEntryTable.ccittExpandOpen = KeptExpandOpen;
    EXPECT_FALSE(JpegExpandBound());
    ASSERT_EQ(LoadCodecLibraries(), 1);
    EXPECT_EQ(G(CodecEntryTable.jpegExpandReadHeader), bound[5]);
    EXPECT_EQ(G(CodecEntryTable.ccittExpandOpen), G(KeptExpandOpen)) << "a bound entry is left alone";
}

// A Group 4 image and a JPEG image: the two reads that need a codec library.
Bytes CodedImage(uint16_t compression) {
    TiffBuilder b;
    b.entry(256, kShort, {16}).entry(257, kShort, {4}).entry(258, kShort, {compression == 7 ? 8u : 1u});
    b.entry(259, kShort, {compression}).entry(262, kShort, {1}).entry(278, kShort, {4});
    b.strips({Bytes(32, 0)});
    return b.build();
}

TEST_F(CodecLoadTest, AReadWithoutItsCodecFailsWithoutCallingIt) {
    // The table is empty: neither library is bound.
    for (uint16_t compression : {uint16_t(2), uint16_t(3), uint16_t(4), uint16_t(7)}) {
        SCOPED_TRACE(testing::Message() << "Compression " << compression);
        TempTiff t(CodedImage(compression));
        ImageHeader header{};
        ASSERT_EQ(pimReadHeader(t.handle(), &header, 0), 1);
        std::vector<uint8_t> pixels(4096, 0xA5);
        ImgObject store{};
        store.size = static_cast<int32_t>(pixels.size());
        store.kind = PIM_KIND_POINTER;
        store.handle = pixels.data();
        LastError = 0;
        EXPECT_EQ(pimReadDIBImg(t.handle(), &store, 0), 0);
        EXPECT_EQ(ErrorCode, PIM_ERR_COMPRESSION);
        EXPECT_EQ(pimGetError(), PIM_LASTERROR_NOTTIFF);
        EXPECT_EQ(pixels, std::vector<uint8_t>(4096, 0xA5)) << "nothing is written";
    }
}

#if !defined(_WIN32)

// A folder of its own for the Windows directory, removed afterwards.
struct WindowsFolder {
    std::filesystem::path path;
    std::string previous;
    bool hadPrevious = false;
    WindowsFolder() {
        char pattern[] = "/tmp/pimwinXXXXXX";
        path = mkdtemp(pattern);
        if (const char* v = getenv("PIM_WINDOWS_DIR")) {
            previous = v;
            hadPrevious = true;
        }
        setenv("PIM_WINDOWS_DIR", path.c_str(), 1);
    }
    ~WindowsFolder() {
        if (hadPrevious) setenv("PIM_WINDOWS_DIR", previous.c_str(), 1);
        else unsetenv("PIM_WINDOWS_DIR");
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    // Copies of the two built libraries into larkwen/pim under it.
    void installCodecs() {
        const std::filesystem::path pim = path / "larkwen" / "pim";
        std::filesystem::create_directories(pim);
        const std::filesystem::path out = std::filesystem::current_path();  // the suite runs in out/
        for (const char* name : {"libvuziro32.so", "libruri3432.so"})
            std::filesystem::copy_file(out / name, pim / name);
    }
};

std::string ModulePath(HMODULE module) {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(module, path, sizeof path);
    return path;
}

TEST_F(CodecLoadTest, FallsBackToTheFamilysFolderUnderTheWindowsDirectory) {
    WindowsFolder windows;
    windows.installCodecs();
    // The normal search fails for the JPEG library (the first dlopen) only.
    PimPosixFailCall("dlopen", 1);
    ASSERT_EQ(LoadCodecLibraries(), 1);
    const std::string jpegPath = ModulePath(CodecEntryTable.jpegLibrary);
    EXPECT_EQ(jpegPath.rfind((windows.path / "larkwen" / "pim").string(), 0), 0u) << jpegPath;
    for (Generic e : Entries(CodecEntryTable)) EXPECT_NE(e, nullptr);
}

TEST_F(CodecLoadTest, WithoutTheJpegLibraryNothingIsBound) {
    WindowsFolder windows;  // empty: the fallback finds nothing either
    PimPosixFailCall("dlopen", 1);
    EXPECT_EQ(LoadCodecLibraries(), 0);
    EXPECT_EQ(CodecEntryTable.jpegLibrary, nullptr);
    EXPECT_EQ(CodecEntryTable.ccittLibrary, nullptr) << "the CCITT library is not tried";
    for (Generic e : Entries(CodecEntryTable)) EXPECT_EQ(e, nullptr);
}

TEST_F(CodecLoadTest, WithoutTheCcittLibraryOnlyJpegIsBound) {
    WindowsFolder windows;
    PimPosixFailCall("dlopen", 2);  // the JPEG library loads, the CCITT one does not
    EXPECT_EQ(LoadCodecLibraries(), 0);
    const std::vector<Generic> entries = Entries(CodecEntryTable);
    for (int i = 0; i < kJpegEntryCount; ++i) EXPECT_NE(entries[i], nullptr) << kJpegEntryNames[i];
    EXPECT_EQ(CodecEntryTable.ccittLibrary, nullptr);
    for (int i = 0; i < kCcittEntryCount; ++i) EXPECT_EQ(entries[kJpegEntryCount + i], nullptr);
    EXPECT_TRUE(JpegBound());
    EXPECT_FALSE(CcittExpandBound());
}

TEST_F(CodecLoadTest, ALongWindowsDirectoryIsNoOverrun) {
    WindowsFolder windows;
    // Long enough that the folder and name exceed 256 bytes, and longer than a path.
    for (size_t length : {size_t(240), size_t(MAX_PATH + 40)}) {
        SCOPED_TRACE(length);
        const std::string folder = "/" + std::string(length, 'w');
        setenv("PIM_WINDOWS_DIR", folder.c_str(), 1);
        PimPosixFailCall("dlopen", 1);
        EXPECT_EQ(LoadCodecLibraries(), 0);
        EXPECT_EQ(CodecEntryTable.jpegLibrary, nullptr);
    }
}

#endif

}  // namespace
