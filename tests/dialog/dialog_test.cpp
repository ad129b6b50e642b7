// The save-option dialog as a user meets it: opened by pimSetSaveOption with the option
// of the settings file selected, the radio buttons, OK writing the choice, Cancel and the
// close box leaving the file alone; the templates' texts, places and tab order.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dialog_runner.h"
#include "options/settings.h"
#include "options/options_env.h"
#include "pimtif32.h"

using namespace pimtest;

namespace {

constexpr int kNone = 4009, kPackBits = 4010, kLzw = 4011, kG3 = 4012, kG4 = 4013, kJpeg = 4016, kYCbCr = 4017;
constexpr int kButtons[] = {kNone, kPackBits, kG3, kG4, kYCbCr};

// A settings file of the test's own, named to the module.
struct SettingsFile {
    std::string path = TempPath(".ini");
    explicit SettingsFile(const std::string& content) {
        WriteText(path, content);
        pimSetZozedoIniPath(path.c_str());
    }
    ~SettingsFile() { DeleteFileA(path.c_str()); }
    int option() const { return static_cast<int>(GetPrivateProfileIntA("TIFF", "CompressType", -99, path.c_str())); }
};

std::string WithOption(int option) { return "[TIFF]\r\nCompressType=" + std::to_string(option) + "\r\n"; }

// The buttons checked, in template order.
std::vector<int> CheckedButtons(HWND dialog) {
    std::vector<int> checked;
    for (int id : kButtons)
        if (Checked(dialog, id)) checked.push_back(id);
    return checked;
}

// Every dialog here runs in English unless a test says otherwise.
class SaveOptionDialog : public ::testing::Test {
protected:
    LanguageScope english_{1033};
};

}  // namespace

TEST_F(SaveOptionDialog, OpensWithTheFilesOptionAndOkWritesItBack) {
    struct Case {
        const char* file;
        int selected;  // 0: no button
        int written;
    } cases[] = {
        {"[TIFF]\r\nCompressType=0\r\n", kNone, 0},
        {"[TIFF]\r\nCompressType=1\r\n", kPackBits, 1},
        {"[TIFF]\r\nCompressType=2\r\n", 0, 2},  // LZW has no button
        {"[TIFF]\r\nCompressType=3\r\n", kG3, 3},
        {"[TIFF]\r\nCompressType=4\r\n", kG4, 4},
        {"[TIFF]\r\nCompressType=5\r\n", 0, 5},  // JPEG has no button
        {"[TIFF]\r\nCompressType=6\r\n", kYCbCr, 6},
        {"[TIFF]\r\nCompressType=9\r\n", 0, 9},
        {"[TIFF]\r\nCompressType=-1\r\n", 0, -1},
        {"[JPEG]\r\nQFACTOR=80\r\n", kNone, 0},  // no key: option 0, written by OK
    };
    for (const Case& c : cases) {
        SettingsFile settings(c.file);
        std::vector<int> checked;
        INT_PTR result = RunSaveOption([&](HWND dialog) {
            checked = CheckedButtons(dialog);
            Click(dialog, IDOK);
        });
        EXPECT_EQ(result, IDOK) << c.file;
        EXPECT_EQ(checked, c.selected ? std::vector<int>{c.selected} : std::vector<int>{}) << c.file;
        EXPECT_EQ(settings.option(), c.written) << c.file;
    }
}

TEST_F(SaveOptionDialog, EachButtonChoosesItsOption) {
    struct Case {
        int button;
        int option;
    } cases[] = {{kNone, 0}, {kPackBits, 1}, {kG3, 3}, {kG4, 4}, {kYCbCr, 6}};
    for (const Case& c : cases) {
        SettingsFile settings(WithOption(c.button == kPackBits ? 4 : 1));
        std::vector<int> checked;
        INT_PTR result = RunSaveOption([&](HWND dialog) {
            Click(dialog, c.button);
            checked = CheckedButtons(dialog);
            EXPECT_EQ(CompressOption, c.option) << "at once, before OK";
            Click(dialog, IDOK);
        });
        EXPECT_EQ(result, IDOK) << c.button;
        EXPECT_EQ(checked, std::vector<int>{c.button}) << "the others cleared";
        EXPECT_EQ(settings.option(), c.option) << c.button;
    }
}

// Cancel, the close box, and a dialog left to close itself: the file keeps every byte;
// memory keeps the last click until the settings are read again.
TEST_F(SaveOptionDialog, LeavingWithoutOkKeepsTheFile) {
    const std::string content = "; shared by the family\r\n[JPEG]\r\nQFACTOR=75\r\n\r\n[TIFF]\r\nCompressType=1\r\n";
    struct Case {
        const char* way;
        void (*leave)(HWND);
    } cases[] = {
        {"Cancel", [](HWND d) { Click(d, IDCANCEL); }},
        {"close box", [](HWND d) { CloseBox(d); }},
        {"left open", [](HWND) {}},
    };
    for (const Case& c : cases) {
        SettingsFile settings(content);
        INT_PTR result = RunSaveOption([&](HWND dialog) {
            Click(dialog, kYCbCr);
            c.leave(dialog);
        });
        EXPECT_EQ(result, IDCANCEL) << c.way;
        EXPECT_EQ(ReadText(settings.path), content) << c.way;
        EXPECT_EQ(CompressOption, 6) << c.way << ": the click stays in memory";
        EXPECT_EQ(pimGetSubformat(0), 5) << c.way << ": the file's PackBits, read again";
        EXPECT_EQ(CompressOption, 1) << c.way;
    }
}

// The procedure itself, called with the live dialog: the ids without a button still set
// their options, other ids and other messages change nothing.
TEST_F(SaveOptionDialog, ProcedureAnswersCommandsOnly) {
    SettingsFile settings(WithOption(3));
    INT_PTR result = RunSaveOption([&](HWND dialog) {
        EXPECT_EQ(xDlgProc(dialog, WM_COMMAND, kLzw, 0), 1);
        EXPECT_EQ(CompressOption, 2);
        EXPECT_EQ(xDlgProc(dialog, WM_COMMAND, kJpeg, 0), 1);
        EXPECT_EQ(CompressOption, 5);
        EXPECT_EQ(xDlgProc(dialog, WM_COMMAND, 4014, 0), 1) << "an id of no option";
        EXPECT_EQ(xDlgProc(dialog, WM_COMMAND, MAKEWPARAM(kG3, 1), 0), 1) << "the low word counts";
        EXPECT_EQ(CompressOption, 3);
        EXPECT_EQ(xDlgProc(dialog, WM_COMMAND, kJpeg, 0), 1);
        EXPECT_EQ(xDlgProc(dialog, WM_NULL, 0, 0), 0);
        EXPECT_EQ(xDlgProc(dialog, WM_USER, kG4, 0), 0);
        EXPECT_EQ(CompressOption, 5);
        EXPECT_TRUE(Checked(dialog, kG3)) << "the buttons are the dialog's own";
        Click(dialog, IDOK);
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(settings.option(), 5) << "an option no button offers, written by OK";
}

namespace {

struct ExpectedControl {
    int id;
    const char* text;
    DialogUnits at;
};

// The module's dialog is an ANSI one: Windows shows its texts in the system's ANSI code
// page, and a script that page lacks turns into question marks. The Win32 suite runs once
// more under a Japanese locale (code page 932) for the Japanese texts.
bool ShownInThisCodePage(const char* utf8) {
#ifdef _WIN32
    wchar_t wide[256];
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide, 256);
    char ansi[512];
    BOOL lost = FALSE;
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, n, ansi, sizeof ansi, nullptr, &lost);
    return !lost;
#else
    (void)utf8;
    return true;  // UTF-8 throughout
#endif
}

// Texts, places, tab order and styles of the running dialog against a template.
void ExpectTemplate(HWND dialog, const char* caption, const std::vector<ExpectedControl>& expected) {
    if (ShownInThisCodePage(caption)) EXPECT_EQ(TextOf(dialog), caption);
    std::vector<ShownControl> shown = ControlsOf(dialog);
    ASSERT_EQ(shown.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const ExpectedControl& e = expected[i];
        EXPECT_EQ(shown[i].id, e.id) << "tab order, at " << i;
        // (Windows keeps WS_TABSTOP on the checked radio button only; the templates'
        // styles are the resource suite's.)
        DWORD style = shown[i].style;
        EXPECT_EQ(style & (WS_VISIBLE | WS_CHILD), DWORD(WS_VISIBLE | WS_CHILD)) << e.id;
        DWORD kind = style & BS_TYPEMASK;
        EXPECT_EQ(kind, e.id <= IDCANCEL ? DWORD(BS_PUSHBUTTON) : DWORD(BS_AUTORADIOBUTTON)) << e.id << ": no default button";
        if (ShownInThisCodePage(e.text)) EXPECT_EQ(TextOf(GetDlgItem(dialog, e.id)), e.text) << e.id;
        std::string why;
        EXPECT_TRUE(PlacedAt(dialog, e.id, e.at, &why)) << e.id << " " << why;
    }
}

}  // namespace

TEST_F(SaveOptionDialog, EnglishTemplate) {
    SettingsFile settings(WithOption(0));
    INT_PTR result = RunSaveOption([&](HWND dialog) {
        ExpectTemplate(dialog, "TIFF Save Option",
                       {
                           {IDOK, "&OK", {13, 93, 39, 16}},
                           {IDCANCEL, "&Cancel", {61, 93, 39, 16}},
                           {kNone, "&UNCOMPRESS", {24, 12, 64, 12}},
                           {kPackBits, "&PACKEDBITS", {24, 30, 56, 10}},
                           {kG3, "&G3 FAX ", {24, 46, 38, 10}},
                           {kG4, "G4 &FAX ", {24, 62, 38, 10}},
                           {kYCbCr, "YCbCr ", {24, 78, 48, 10}},
                       });
        Click(dialog, kG4);
        Click(dialog, IDOK);
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(settings.option(), 4);
}

TEST_F(SaveOptionDialog, JapaneseTemplate) {
#ifdef _WIN32
    const char* lang = std::getenv("LANG");
    if (lang && std::strncmp(lang, "ja_JP", 5) == 0) {
        ASSERT_EQ(GetACP(), 932u) << "no Japanese code page: is the ja_JP.UTF-8 locale installed?";
    }
#endif
    LanguageScope japanese(1041);
    SettingsFile settings(WithOption(0));
    INT_PTR result = RunSaveOption([&](HWND dialog) {
        ExpectTemplate(dialog, "TIFF 保存オプション",
                       {
                           {IDOK, "OK", {18, 68, 76, 16}},
                           {IDCANCEL, "キャンセル(&C)", {101, 68, 76, 16}},
                           {kNone, "非圧縮(&U)", {20, 12, 80, 12}},
                           {kPackBits, "PackBits(&P)", {20, 30, 80, 10}},
                           {kG3, "G3 FAX(&G)", {108, 12, 76, 12}},
                           {kG4, "G4 FAX(&F)", {108, 30, 76, 10}},
                           {kYCbCr, "YCbCr", {20, 48, 80, 10}},
                       });
        Click(dialog, kG3);
        Click(dialog, IDOK);
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(settings.option(), 3) << "the Japanese table names the key CompressType too";
}

#ifndef _WIN32
TEST_F(SaveOptionDialog, WithoutADriverThereIsNoDialog) {
    SettingsFile settings(WithOption(1));
    EXPECT_EQ(pimSetSaveOption(0), -1);
    EXPECT_EQ(ReadText(settings.path), WithOption(1));
}
#endif
