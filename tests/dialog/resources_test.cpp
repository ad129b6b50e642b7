// The module's resources in all fourteen languages: every string in every language, the
// dialog in every language with the same controls, accelerators unique in each dialog.
// Read from the shipped module itself (pimtif32.dll, libpimtif32.so).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "win32api.h"

namespace {

// The resource languages read from the module are gathered into a std::set and compared with this
// one, so their order does not matter, but a language missing or added on either side fails.
const std::set<LANGID> kLanguages = {1028, 1030, 1031, 1033, 1035, 1036, 1040,
                                     1041, 1042, 1043, 1046, 1053, 2052, 3082};
// Kept in ascending order: the POSIX branch compares a table's ids with this list element by
// element.
const std::vector<UINT> kStringIds = {82, 100, 203, 204, 205, 207, 1002, 1003, 4003, 4005};
// Template order, with 1 and 2 being IDOK and IDCANCEL. The style check pairs entry i here with
// the i-th control read, so the order matters as much as the ids.
const std::vector<int> kControlIds = {1, 2, 4009, 4010, 4012, 4013, 4017};

// Three parallel lists: the same index in each belongs to the same control.
struct Controls {
    std::vector<int> ids;
    std::vector<DWORD> styles;
    std::vector<std::string> texts;
};

// The accelerators a dialog's texts mark (the letter after a single '&'), upper-cased.
std::vector<char> Accelerators(const std::vector<std::string>& texts) {
    std::vector<char> keys;
    for (const std::string& t : texts)
        for (size_t i = 0; i + 1 < t.size(); ++i) {
            // The loop stops one short of the end, so t[i + 1] exists and a trailing '&' marks
            // nothing.
            if (t[i] != '&') continue;
            // A doubled '&' is a literal ampersand. Stepping over its second half keeps that from
            // being taken for a mark: "A&&B" gives no key, "A&&&B" gives B.
            if (t[i + 1] == '&') {
                ++i;
                continue;
            }
            // The texts are UTF-8, and std::toupper is undefined for a negative char, hence the
            // cast to unsigned char first.
            keys.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(t[i + 1]))));
        }
    return keys;
}

HMODULE ShippedModule() {
#ifdef _WIN32
    // Mapped as data, the DLL's resources can be read without its code being run. The handle is
    // obtained once and not released, so pointers into the resources stay valid through both
    // tests.
    static HMODULE module = LoadLibraryExA("pimtif32.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
#else
    static HMODULE module = LoadLibraryA("pimtif32.dll");
#endif
    return module;
}

#ifdef _WIN32

BOOL CALLBACK AddLanguage(HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR out) {
    // The enumeration passes the address of the caller's set through as out; returning TRUE asks
    // for the next language.
    reinterpret_cast<std::set<LANGID>*>(out)->insert(language);
    return TRUE;
}

std::set<LANGID> LanguagesOf(LPCSTR type, UINT id) {
    std::set<LANGID> found;
    EnumResourceLanguagesA(ShippedModule(), type, MAKEINTRESOURCEA(id), AddLanguage, reinterpret_cast<LONG_PTR>(&found));
    return found;
}

// String id of one language, from its block of 16 (counted UTF-16 strings).
std::wstring StringOf(LANGID language, UINT id) {
    // Block n holds ids (n - 1) * 16 to (n - 1) * 16 + 15. Id 4005 is in block 4005 / 16 + 1 =
    // 251, at position 4005 % 16 = 5.
    HRSRC block = FindResourceExA(ShippedModule(), RT_STRING, MAKEINTRESOURCEA(id / 16 + 1), language);
    if (!block) return L"";
    const WORD* p = static_cast<const WORD*>(LockResource(LoadResource(ShippedModule(), block)));
    // Each entry is a length word followed by that many characters, without a terminator. An
    // unused id is a lone zero, so it is passed with a step of one word.
    for (UINT i = 0; p && i < id % 16; ++i) p += 1 + *p;
    return p ? std::wstring(reinterpret_cast<const wchar_t*>(p + 1), *p) : L"";
}

std::string Utf8(const wchar_t* text, size_t n) {
    char out[512] = {};
    // The length is given explicitly, so no terminator is counted in m. Text that does not fit
    // makes the call return 0, and the result is then empty.
    int m = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), out, sizeof out - 1, nullptr, nullptr);
    return std::string(out, m > 0 ? m : 0);
}

// The control ids and texts of a classic DIALOG template (DLGTEMPLATE, then per control
// a DWORD-aligned DLGITEMTEMPLATE with class, text and extra data).
Controls ControlsOf(LANGID language) {
    Controls controls;
    HRSRC found = FindResourceExA(ShippedModule(), RT_DIALOG, MAKEINTRESOURCEA(4008), language);
    if (!found) return controls;
    auto base = static_cast<const BYTE*>(LockResource(LoadResource(ShippedModule(), found)));
    auto dlg = reinterpret_cast<const DLGTEMPLATE*>(base);
    auto words = reinterpret_cast<const WORD*>(dlg + 1);
    auto skip = [](const WORD* w) {  // a name: 0, 0xFFFF and an ordinal, or a string
        if (*w == 0) return w + 1;
        if (*w == 0xFFFF) return w + 2;
        while (*w) ++w;
        return w + 1;
    };
    // The inner call passes the menu and the outer one the class; the fields have to be walked in
    // their stored order.
    words = skip(skip(words));  // menu, class
    words = skip(words);        // caption
    // Only with DS_SETFONT does a font follow the caption: a point size word, skipped by the + 1,
    // then the typeface name.
    if (dlg->style & DS_SETFONT) words = skip(words + 1);
    for (int i = 0; i < dlg->cdit; ++i) {
        auto at = reinterpret_cast<uintptr_t>(words);
        // Rounds the address up to a multiple of 4: one ending at 18 moves to 20, while 20 stays.
        auto item = reinterpret_cast<const DLGITEMTEMPLATE*>((at + 3) & ~uintptr_t(3));
        controls.ids.push_back(item->id);
        controls.styles.push_back(item->style);
        const WORD* w = skip(reinterpret_cast<const WORD*>(item + 1));  // class
        const WORD* text = w;
        w = skip(w);
        // skip has gone past the terminator, so "OK" spans three words and 3 - 1 = 2 characters
        // are converted. A text given as an ordinal is recorded as empty, which the test reports.
        controls.texts.push_back(*text == 0xFFFF ? "" : Utf8(reinterpret_cast<const wchar_t*>(text), w - text - 1));
        w += 1 + (*w + 1) / 2;  // creation data: its size in bytes, then the data
        words = w;
    }
    return controls;
}

#endif

}  // namespace

TEST(Resources, EveryStringInEveryLanguage) {
    ASSERT_NE(ShippedModule(), nullptr);
#ifdef _WIN32
    // One id stands for each block in use: 203 also covers 204, 205 and 207, 1002 covers 1003, and
    // 4003 covers 4005.
    for (UINT block : {82u, 100u, 203u, 1002u, 4003u})
        EXPECT_EQ(LanguagesOf(RT_STRING, block / 16 + 1), kLanguages) << "the block of " << block;
    // A block can exist with some of its slots empty, so each string is looked up as well.
    for (LANGID language : kLanguages)
        for (UINT id : kStringIds) EXPECT_FALSE(StringOf(language, id).empty()) << language << " " << id;
    EXPECT_EQ(StringOf(1042, 4005), L"\uC555\uCD95\uC720\uD615");  // 압축유형
    EXPECT_EQ(StringOf(1041, 4005), L"CompressType");
#else
    auto r = reinterpret_cast<const PimStringResources*>(GetProcAddress(ShippedModule(), PIM_STRING_RESOURCES_SYMBOL));
    ASSERT_NE(r, nullptr);
    std::set<LANGID> languages;
    for (UINT t = 0; t < r->count; ++t) {
        const PimStringTable& table = r->tables[t];
        languages.insert(table.language);
        // A vector keeps order and repeats, so an id listed twice fails the comparison with
        // kStringIds.
        std::vector<UINT> ids;
        // Looking up an id the table lacks yields an empty string here, which fails the
        // comparisons below instead of throwing.
        std::map<UINT, std::string> texts;
        for (UINT i = 0; i < table.count; ++i) {
            ids.push_back(table.entries[i].id);
            texts[table.entries[i].id] = table.entries[i].text;
            EXPECT_STRNE(table.entries[i].text, "") << table.language << " " << table.entries[i].id;
        }
        EXPECT_EQ(ids, kStringIds) << table.language;
        // Names in the settings file are the family's, whatever the language.
        EXPECT_EQ(texts[82], "ZOZEDO.INI") << table.language;
        EXPECT_EQ(texts[1002], "JPEG") << table.language;
        EXPECT_EQ(texts[1003], "QFACTOR") << table.language;
        EXPECT_EQ(texts[4003], "TIFF") << table.language;
        // Language 1042 is the one exception, with a key text of its own.
        EXPECT_EQ(texts[4005], table.language == 1042 ? "압축유형" : "CompressType") << table.language;
    }
    EXPECT_EQ(languages, kLanguages);
#endif
}

TEST(Resources, TheDialogInEveryLanguageWithUniqueAccelerators) {
    ASSERT_NE(ShippedModule(), nullptr);
    // Both branches fill this map, and the checks after them are shared.
    std::map<LANGID, Controls> dialogs;
#ifdef _WIN32
    // The loop below asks only for the expected languages, so a surplus one would show up only
    // here.
    EXPECT_EQ(LanguagesOf(RT_DIALOG, 4008), kLanguages);
    for (LANGID language : kLanguages) dialogs[language] = ControlsOf(language);
#else
    auto r = reinterpret_cast<const PimDialogResources*>(GetProcAddress(ShippedModule(), PIM_DIALOG_RESOURCES_SYMBOL));
    ASSERT_NE(r, nullptr);
    for (UINT d = 0; d < r->count; ++d) {
        const PimDialogTemplate& t = r->dialogs[d];
        EXPECT_EQ(t.id, 4008);
        EXPECT_EQ(t.style, DWORD(DS_MODALFRAME | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU)) << t.language;
        EXPECT_STRNE(t.caption, "") << t.language;
        // Has to come before the next line, whose operator[] creates the entry.
        EXPECT_TRUE(dialogs.find(t.language) == dialogs.end()) << "twice: " << t.language;
        Controls& c = dialogs[t.language];
        for (UINT i = 0; i < t.count; ++i) {
            c.ids.push_back(t.controls[i].id);
            c.styles.push_back(t.controls[i].style);
            c.texts.push_back(t.controls[i].text);
        }
    }
    std::set<LANGID> languages;
    for (auto& [language, c] : dialogs) languages.insert(language);
    EXPECT_EQ(languages, kLanguages);
#endif
    for (auto& [language, c] : dialogs) {
        EXPECT_EQ(c.ids, kControlIds) << language;
        // Visible tab stops, push buttons for OK and Cancel (neither the default), automatic
        // radio buttons for the options.
        for (size_t i = 0; i < c.styles.size() && i < kControlIds.size(); ++i)
            EXPECT_EQ(c.styles[i], DWORD(WS_CHILD | WS_VISIBLE | WS_TABSTOP |
                                         (kControlIds[i] <= IDCANCEL ? BS_PUSHBUTTON : BS_AUTORADIOBUTTON)))
                << language << " " << kControlIds[i];
        for (const std::string& text : c.texts) EXPECT_FALSE(text.empty()) << language;
        std::vector<char> keys = Accelerators(c.texts);
        // Sorting brings equal keys together for adjacent_find; the unsorted copy keeps template
        // order for the failure message.
        std::vector<char> sorted = keys;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_TRUE(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end())
            << language << ": " << std::string(keys.begin(), keys.end());
    }
}
