// The capability queries: the record, the option questions, the subformat calls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dialog_runner.h"
#include "frame/state.h"
#include "options/options_env.h"
#include "pimtif32.h"

using namespace pimtest;

// Calls the library's capability functions as a host would and compares the answers with fixed
// tables. Refused subformats are followed through to the shared ErrorCode, and the current
// subformat is read back from a temporary settings file.
TEST(Capabilities, TheRecordsBytes) {
    unsigned char record[48];
    std::memset(record, 0xEE, sizeof record);
    EXPECT_EQ(pimGetCap(reinterpret_cast<PimCapability*>(record)), 1);
    // Comparing raw bytes rather than members pins the field offsets as well. The last number is
    // stored low byte first: 3 * 256 + 139 = 907.
    const unsigned char expected[44] = {
        'T', 'I', 'F', 0,  0, 0, 0, 0,  1, 0, 0, 0,  1, 0, 0, 0,  0, 0, 0, 0,  1, 0, 0, 0,
        0xBF, 'p', 'i', 'm', 't', 'i', 'f', '3', '2', '.', 'd', 'l', 'l', 0,
        2, 0,  0x8B, 0x03, 0, 0,  // 907
    };
    EXPECT_EQ(std::memcmp(record, expected, sizeof expected), 0);
    EXPECT_EQ(record[44], 0xEE) << "44 bytes, no more";
    EXPECT_EQ(pimGetCap(nullptr), 0);
}

TEST(Capabilities, ASaveOptionAndNoReadOption) {
    EXPECT_EQ(pimNeedSaveOption(), 1);
    EXPECT_EQ(pimNeedReadOption(), 0);
    pimSetReadOption(7);  // does nothing
    EXPECT_EQ(pimNeedReadOption(), 0);
}

TEST(Capabilities, SetSubformatTakesNoneG3G4AndPackBits) {
    struct Case {
        int32_t subformat;
        int32_t result;
    } cases[] = {{0, 1}, {2, 1}, {4, 1}, {5, 1}, {1, 0}, {3, 0}, {6, 0}, {7, 0}, {-1, 0}, {-13, 0}};
    for (const Case& c : cases) {
        // Cleared for each case, since a -13 left by an earlier refusal would satisfy the check of
        // a later one.
        ErrorCode = 0;
        EXPECT_EQ(pimSetSubformat(c.subformat), c.result) << c.subformat;
        if (c.result == 0) EXPECT_EQ(pimGetErrorCode(), -13) << c.subformat;
    }
}

// The file's numbers and the subformat numbers differ: CompressType 1 reads as 5, and 3 reads as
// 2. Values 6 and 9, and a file without the section, read as 0.
TEST(Capabilities, GetSubformatReadsTheFile) {
    struct Case {
        const char* file;
        int32_t subformat;
    } cases[] = {
        {"[TIFF]\nCompressType=0\n", 0}, {"[TIFF]\nCompressType=1\n", 5}, {"[TIFF]\nCompressType=2\n", 3},
        {"[TIFF]\nCompressType=3\n", 2}, {"[TIFF]\nCompressType=4\n", 4}, {"[TIFF]\nCompressType=5\n", 7},
        {"[TIFF]\nCompressType=6\n", 0}, {"[TIFF]\nCompressType=9\n", 0}, {"[JPEG]\nQFACTOR=10\n", 0},
    };
    LanguageScope english(1033);  // the key's name is the English table's
    std::string path = TempPath(".ini");
    pimSetZozedoIniPath(path.c_str());
    for (const Case& c : cases) {
        WriteText(path, c.file);
        // The argument stays at 123 while the results vary, so they must come from the file.
        EXPECT_EQ(pimGetSubformat(123), c.subformat) << c.file;
    }
    DeleteFileA(path.c_str());
}
