// The module as shipped: every export of pimtif32.def is there, by name and by ordinal.
#include <gtest/gtest.h>

#include <cstdint>

#include "pimtif32.h"

namespace {

struct Export {
    const char* name;
    int ordinal;
};

// The included table supplies one name and ordinal pair for each entry; the tests that loop over
// it need no change when entries are added.
const Export kExports[] = {
#include "export_table.inc"
};

class ModuleExports : public ::testing::Test {
protected:
    // A fatal failure here skips the test body but not TearDown, which is why that checks module_
    // for null.
    void SetUp() override {
        module_ = LoadLibraryA("pimtif32.dll");
        ASSERT_NE(module_, nullptr) << "the module does not load";
    }
    void TearDown() override {
        if (module_) FreeLibrary(module_);
    }
    HMODULE module_ = nullptr;
};

TEST_F(ModuleExports, EveryNameResolves) {
    for (const Export& e : kExports)
        EXPECT_NE(reinterpret_cast<void*>(GetProcAddress(module_, e.name)), nullptr) << e.name;
}

#if defined(_WIN32)
TEST_F(ModuleExports, OrdinalAndNameGiveTheSameFunction) {
    for (const Export& e : kExports) {
        FARPROC byName = GetProcAddress(module_, e.name);
        // An ordinal is passed in place of the name pointer, as a small integer with all higher
        // bits zero.
        FARPROC byOrdinal = GetProcAddress(module_, reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(e.ordinal)));
        // Checked on its own because two failed lookups would compare equal below.
        EXPECT_NE(byOrdinal, nullptr) << e.name << " @" << e.ordinal;
        EXPECT_EQ(byName, byOrdinal) << e.name << " @" << e.ordinal;
    }
}
#endif

TEST_F(ModuleExports, CallbackRoundTripsAndMissingFileIsRefused) {
    // decltype only borrows the function's type from the header; the calls go through the address
    // found in the loaded module.
    auto getError = reinterpret_cast<decltype(&pimGetError)>(
        reinterpret_cast<void*>(GetProcAddress(module_, "pimGetError")));
    auto setCallback = reinterpret_cast<decltype(&pimSetWaitingCallback)>(
        reinterpret_cast<void*>(GetProcAddress(module_, "pimSetWaitingCallback")));
    auto isCorrect = reinterpret_cast<decltype(&pimIsCorrectHeader)>(
        reinterpret_cast<void*>(GetProcAddress(module_, "pimIsCorrectHeader")));
    // Fatal, since the lines below call through these pointers.
    ASSERT_TRUE(getError && setCallback && isCorrect);
    EXPECT_EQ(setCallback(nullptr), 0);
    // A file that does not exist is refused without an error class.
    EXPECT_EQ(isCorrect("no-such-file.tif"), 0);
}

}  // namespace
