// Resource strings: the module's own table through its instance, and LoadStringA choosing
// among the languages of a test module (pimtest_strings, from fixture_strings.rc).
#include <gtest/gtest.h>

#include <string>

#include "frame/startup.h"
#include "options/messages.h"
#include "options_env.h"

using namespace pimtest;

namespace {

// Strings are loaded by number from several modules and compared with the expected text, so the
// checks cover both the table that is searched and the language chosen in it. FixtureModule loads
// the test module once and keeps its handle for the whole run, while Load wraps LoadStringA and
// checks its count on every call. Outside Windows a LocaleScope sets the language, and it must be
// alive when the string is loaded, not when the module is.
HMODULE FixtureModule() {
    static HMODULE module = LoadLibraryA("pimtest_strings.dll");
    return module;
}

// The size may not exceed the 256 bytes of the buffer. It may not be 0 either: nothing would be
// written then, and the count of 0 would not match the five characters of "stale". That case is
// tested with a direct LoadStringA call in the last test.
std::string Load(HINSTANCE instance, UINT id, int size = 256) {
    char buffer[256] = "stale";
    int n = LoadStringA(instance, id, buffer, size);
    EXPECT_EQ(n, lstrlenA(buffer)) << id;
    return buffer;
}

}  // namespace

TEST(ResourceStrings, TheCoresInstanceHoldsTheModulesTable) {
    ASSERT_NE(ModuleInstance, nullptr) << "set for the static core too";
    EXPECT_EQ(Load(ModuleInstance, kStrCaption), "File I/O DLL");
    EXPECT_EQ(Load(nullptr, kStrCaption), "File I/O DLL") << "null: the executable, which holds the core";
    EXPECT_EQ(Load(ModuleInstance, 4242), "");
}

// The same script gives the same texts to windres and to the generated tables: quotes,
// escapes, a block only one language has, a string missing from its language's block.
TEST(ResourceStrings, FixtureModuleInEnglish) {
#ifdef _WIN32
    // The test doesn't change the system's language, so it can only run where English is already
    // in use.
    if (PRIMARYLANGID(GetUserDefaultUILanguage()) != LANG_ENGLISH) GTEST_SKIP() << "the system's language is not English";
#else
    LocaleScope english("en_US.UTF-8");
#endif
    HMODULE module = FixtureModule();
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(Load(module, 1), "one");
    EXPECT_EQ(Load(module, 2), "two");
    EXPECT_EQ(Load(module, 3), "say \"hi\"\tnow");
    EXPECT_EQ(Load(module, 20), "twenty");
    EXPECT_EQ(Load(module, 4), "");
    EXPECT_EQ(Load(module, 100), "") << "the dialog 100 is no string";
    EXPECT_EQ(Load(module, kStrCaption), "") << "a module's own table, not the core's";
    // Three bytes leave room for two characters and the terminator.
    EXPECT_EQ(Load(module, 1, 3), "on");
}

#ifndef _WIN32

TEST(ResourceStrings, TheLocaleChoosesTheLanguage) {
    HMODULE module = FixtureModule();
    ASSERT_NE(module, nullptr);
    struct Case {
        const char* lang;
        const char* one;
    } cases[] = {
        {"de_DE.UTF-8", "eins"}, {"de_AT.UTF-8", "eins"},  // same primary language
        {"ko_KR.UTF-8", "하나"},
        {"zh_TW.UTF-8", "壹"}, {"zh_HK.UTF-8", "壹"},       // traditional characters
        {"zh_CN.UTF-8", "一"}, {"zh_SG.UTF-8", "一"}, {"zh", "一"},  // simplified
        {"pt_BR.UTF-8", "um"}, {"pt_PT.UTF-8", "um"}, {"es_ES.UTF-8", "uno"}, {"es_MX", "uno"},
        {"fr_FR.UTF-8", "one"}, {"C", "one"}, {"POSIX", "one"}, {"C.UTF-8", "one"}, {"", "one"},
        {"xx_YY", "one"},
    };
    for (const Case& c : cases) {
        // The scope ends with each pass, so every locale starts from the original environment. The
        // module handle stays the same throughout, which shows that the language is chosen anew at
        // each load.
        LocaleScope locale(c.lang);
        EXPECT_EQ(Load(module, 1), c.one) << c.lang;
    }
}

// Strings are stored in blocks of 16, numbered here from 0 as id / 16: string 20 is in block 1,
// string 2 in block 0. The language is settled for the block, so a gap inside a German block is
// not filled from the English one.
TEST(ResourceStrings, BlocksFallBackAsAWholeNotStringByString) {
    HMODULE module = FixtureModule();
    ASSERT_NE(module, nullptr);
    LocaleScope german("de_DE.UTF-8");
    EXPECT_EQ(Load(module, 20), "twenty") << "German has no block 1: the English one";
    EXPECT_EQ(Load(module, 2), "") << "German has block 0, without string 2";
    // This reads the error left by the load just above, so no other API call should be put between
    // them.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_NAME_NOT_FOUND));
}

TEST(ResourceStrings, LcAllBeforeLcMessagesBeforeLang) {
    HMODULE module = FixtureModule();
    ASSERT_NE(module, nullptr);
    {
        // The arguments run LANG, LC_MESSAGES, LC_ALL, the reverse of their precedence, so the
        // last one wins here.
        LocaleScope locale("ko_KR.UTF-8", "de_DE.UTF-8", "pt_BR.UTF-8");
        EXPECT_EQ(Load(module, 1), "um");
        EXPECT_EQ(GetUserDefaultUILanguage(), 0x0416);
    }
    {
        LocaleScope locale("ko_KR.UTF-8", "de_DE.UTF-8", "");
        EXPECT_EQ(Load(module, 1), "eins");
        EXPECT_EQ(GetUserDefaultUILanguage(), 0x0407);
    }
    {
        LocaleScope locale("ko_KR.UTF-8", "", nullptr);
        EXPECT_EQ(Load(module, 1), "하나");
        EXPECT_EQ(GetUserDefaultUILanguage(), 0x0412);
    }
    {
        // With all three variables unset the result is US English, 0x0409.
        LocaleScope locale(nullptr);
        EXPECT_EQ(GetUserDefaultUILanguage(), 0x0409);
    }
}

// An id is the sublanguage shifted left by 10 bits, plus the primary language: de_CH is 2 << 10 |
// 7 = 0x0807. The encoding or modifier after the name doesn't matter. An unknown region gets the
// language's default id, as it_XX gives 1040, and an unknown language gets 1033.
TEST(ResourceStrings, LocaleNamesToLanguageIds) {
    struct Case {
        const char* locale;
        LANGID id;
    } cases[] = {
        {"zh_TW.UTF-8", 1028}, {"da_DK.UTF-8", 1030}, {"de_DE.UTF-8", 1031}, {"en_US.UTF-8", 1033},
        {"fi_FI.UTF-8", 1035}, {"fr_FR.UTF-8", 1036}, {"it_IT.UTF-8", 1040}, {"ja_JP.UTF-8", 1041},
        {"ko_KR.UTF-8", 1042}, {"nl_NL.UTF-8", 1043}, {"pt_BR.UTF-8", 1046}, {"sv_SE.UTF-8", 1053},
        {"zh_CN.UTF-8", 2052}, {"es_ES.UTF-8", 3082}, {"de_CH", 0x0807}, {"en_GB.ISO-8859-1", 0x0809},
        {"fr_CA@euro", 0x0C0C}, {"de", 1031}, {"it_XX", 1040}, {"C", 1033}, {"tlh_QO", 1033},
    };
    for (const Case& c : cases) {
        LocaleScope locale(c.locale);
        EXPECT_EQ(GetUserDefaultUILanguage(), c.id) << c.locale;
    }
}

// Each of the two characters takes three bytes in UTF-8, so the whole text needs 7 with its
// terminator. Size 6 leaves 5 bytes for text, enough for one character, and size 3 leaves 2,
// enough for none.
TEST(ResourceStrings, CutsAtACharacterBoundary) {
    HMODULE module = FixtureModule();
    ASSERT_NE(module, nullptr);
    LocaleScope korean("ko_KR.UTF-8");
    EXPECT_EQ(Load(module, 1, 7), "하나");
    EXPECT_EQ(Load(module, 1, 6), "하") << "the second character does not fit whole";
    EXPECT_EQ(Load(module, 1, 3), "");
}

TEST(ResourceStrings, AModuleWithoutTables) {
    HMODULE platform = GetModuleHandleA("pimwin32.dll");
    ASSERT_NE(platform, nullptr);
    EXPECT_EQ(Load(platform, 1), "");
    // A module with no string tables gives a different error from a string missing in an existing
    // block, which gives ERROR_RESOURCE_NAME_NOT_FOUND.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_DATA_NOT_FOUND));
    char buffer[4] = "x";
    EXPECT_EQ(LoadStringA(ModuleInstance, kStrCaption, buffer, 0), 0);
    EXPECT_STREQ(buffer, "x");
}

#endif  // !_WIN32
