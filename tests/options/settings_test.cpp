// The settings file: the path correction, reading the option and the quality, writing
// the option into a file that keeps everything else.
#include "options/settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options_env.h"
#include "pimtif32.h"

using namespace pimtest;

namespace {

std::string Corrected(const std::string& path) {
    pimSetZozedoIniPath(path.c_str());
    CorrectSettingsPath();
    return SettingsPath;
}

// A settings file of the test's own (not created until written), named to the module.
struct SettingsFile {
    std::string path = TempPath(".ini");
    explicit SettingsFile(const char* content = nullptr) {
        if (content) WriteText(path, content);
        pimSetZozedoIniPath(path.c_str());
    }
    ~SettingsFile() { DeleteFileA(path.c_str()); }
};

// The file's lines without line ends and blank lines: what a profile writer must keep,
// whatever line ends and spacing between sections it writes.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

}  // namespace

TEST(Settings, SetPathKeepsACopyThatFits) {
    char* copy = pimSetZozedoIniPath("C:\\APP\\CONFIG\\ZOZEDO.INI");
    EXPECT_EQ(copy, SettingsPath);
    EXPECT_STREQ(copy, "C:\\APP\\CONFIG\\ZOZEDO.INI");

    std::string longest = "C:\\" + std::string(278, 'd') + "\\Z.INI";
    ASSERT_EQ(longest.size(), 287u);
    EXPECT_STREQ(pimSetZozedoIniPath(longest.c_str()), longest.c_str());

    // One character more does not fit: refused, not cut into the name of another file.
    std::string tooLong = longest + "X";
    EXPECT_EQ(pimSetZozedoIniPath(tooLong.c_str()), SettingsPath);
    EXPECT_STREQ(SettingsPath, "");
    CorrectSettingsPath();
    EXPECT_STREQ(SettingsPath, "ZOZEDO.INI") << "as if the host had named no file";

    EXPECT_STREQ(pimSetZozedoIniPath(nullptr), "");
}

TEST(Settings, CorrectionCompletesShortPathsOnly) {
    struct Case {
        const char* path;
        const char* corrected;
    } cases[] = {
        {"C:\\APP\\CONFIG\\ZOZEDO.INI", "C:\\APP\\CONFIG\\ZOZEDO.INI"},
        {"C:\\X.INI", "C:\\ZOZEDO.INI"},
        {"C:\\AB.INI", "C:\\ZOZEDO.INI"},  // 9 characters
        {"C:\\ABC.INI", "C:\\ABC.INI"},    // 10
        {"A\\B\\C.I", "A\\B\\ZOZEDO.INI"},  // cut after the last separator
        {"C:\\", "C:\\ZOZEDO.INI"},
        {"X.INI", "ZOZEDO.INI"},  // no separator: nothing to keep
        {"", "ZOZEDO.INI"},
        {"ABCDEF.INI", "ABCDEF.INI"},
#ifdef _WIN32
        {"/tmp/x", "ZOZEDO.INI"},  // '/' is no separator here
#else
        {"/tmp/x", "/tmp/ZOZEDO.INI"},  // '/' separates folders like '\'
        {"a/b\\c", "a/b\\ZOZEDO.INI"},
        {"a\\b/c", "a\\b/ZOZEDO.INI"},
        {"/a.ini", "/ZOZEDO.INI"},
        {"D:\\SETTINGS\\ZOZEDO.INI", "D:\\SETTINGS\\ZOZEDO.INI"},  // no drive is a CD-ROM
#endif
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Corrected(c.path), c.corrected) << '"' << c.path << '"';
        CorrectSettingsPath();
        EXPECT_EQ(std::string(SettingsPath), c.corrected) << "correcting again changes nothing";
    }
}

#ifdef _WIN32
TEST(Settings, PathOnACdRomBecomesTheBareName) {
    char root[] = "A:\\";
    for (; root[0] <= 'Z' && GetDriveTypeA(root) != DRIVE_CDROM; ++root[0]) {
    }
    if (root[0] > 'Z') GTEST_SKIP() << "no CD-ROM drive here";
    std::string path = std::string(root) + "SETUP\\CONFIG\\ZOZEDO.INI";
    EXPECT_EQ(Corrected(path), "ZOZEDO.INI");
}
#endif

TEST(Settings, MissingFileSectionsAndKeysGiveTheDefaults) {
    {
        SettingsFile missing;
        CompressOption = 7;
        JpegQuality = 3;
        ReadSettings();
        EXPECT_EQ(CompressOption, 0);
        EXPECT_EQ(JpegQuality, 50);
    }
    {
        SettingsFile other("[TIFF]\r\nCompress=4\r\n[JPEG]\r\nQ=20\r\n[PCX]\r\nCompressType=3\r\n");
        CompressOption = 7;
        JpegQuality = 3;
        ReadSettings();
        EXPECT_EQ(CompressOption, 0);
        EXPECT_EQ(JpegQuality, 50);
    }
}

TEST(Settings, ReadsTheOptionAsItStandsAndTheQualityInRange) {
    struct Case {
        const char* content;
        int32_t option;
        int32_t quality;
    } cases[] = {
        {"[TIFF]\r\nCompressType=1\r\n[JPEG]\r\nQFACTOR=99\r\n", 1, 99},
        {"[TIFF]\r\nCompressType=9\r\n[JPEG]\r\nQFACTOR=100\r\n", 9, 50},  // 9: kept, refused later
        {"[JPEG]\r\nQFACTOR=150\r\n[TIFF]\r\nCompressType=6\r\n", 6, 50},
        {"[JPEG]\r\nQFACTOR=0\r\n", 0, 0},
        {"[JPEG]\r\nQFACTOR=-1\r\n", 0, 50},
        {"[TIFF]\r\nCompressType=5\r\n", 5, 50},  // no QFACTOR
        {"[tiff]\r\ncompresstype=4\r\n[jpeg]\r\nqfactor=75\r\n", 4, 75},  // names without case
    };
    for (const Case& c : cases) {
        SettingsFile file(c.content);
        ReadSettings();
        EXPECT_EQ(CompressOption, c.option) << c.content;
        EXPECT_EQ(JpegQuality, c.quality) << c.content;
    }
}

TEST(Settings, WritingTheOptionKeepsTheRestOfTheFile) {
    SettingsFile file(
        "; the family's settings\r\n"
        "[JPEG]\r\n"
        "QFACTOR=75\r\n"
        "\r\n"
        "[TIFF]\r\n"
        "; chosen in the save dialog\r\n"
        "CompressType=2\r\n"
        "Other=x\r\n"
        "\r\n"
        "[PCX]\r\n"
        "CompressType=1\r\n");
    CompressOption = 4;
    WriteCompressOption();
    EXPECT_EQ(Lines(ReadText(file.path)), (std::vector<std::string>{
                                              "; the family's settings",
                                              "[JPEG]",
                                              "QFACTOR=75",
                                              "[TIFF]",
                                              "; chosen in the save dialog",
                                              "CompressType=4",
                                              "Other=x",
                                              "[PCX]",
                                              "CompressType=1",
                                          }));
    CompressOption = 0;
    ReadSettings();
    EXPECT_EQ(CompressOption, 4);
    EXPECT_EQ(JpegQuality, 75);
}

TEST(Settings, WritingCreatesTheFileAndTheSection) {
    SettingsFile file;
    CompressOption = -3;  // any value goes out as decimal text
    WriteCompressOption();
    EXPECT_EQ(Lines(ReadText(file.path)), (std::vector<std::string>{"[TIFF]", "CompressType=-3"}));

    SettingsFile other("[JPEG]\r\nQFACTOR=10\r\n");
    CompressOption = 6;
    WriteCompressOption();
    EXPECT_EQ(Lines(ReadText(other.path)),
              (std::vector<std::string>{"[JPEG]", "QFACTOR=10", "[TIFF]", "CompressType=6"}));
}

// A short path without a folder names the file in the Windows directory, where the
// profile functions look for a bare name.
TEST(Settings, BareNameLivesInTheWindowsDirectory) {
    WindowsDirScope windows;
    std::string path = windows.file("ZOZEDO.INI");
    std::string before = ReadText(path);  // Windows' own directory may hold one already
    pimSetZozedoIniPath("Z.INI");
    CompressOption = 3;
    WriteCompressOption();
    EXPECT_STREQ(SettingsPath, "ZOZEDO.INI");
    std::vector<std::string> lines = Lines(ReadText(path));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "CompressType=3"), lines.end());
    CompressOption = 0;
    ReadSettings();
    EXPECT_EQ(CompressOption, 3);

    if (before.empty()) DeleteFileA(path.c_str());
    else WriteText(path, before);
}
