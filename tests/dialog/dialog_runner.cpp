// The scripted dialog runner: the POSIX layer's driver, or a timer inside Win32's modal loop.
#include "dialog_runner.h"

#include <cstdlib>

#include "pimtif32.h"

namespace pimtest {
namespace {

// Opens the save option dialog, lets a test script operate it, and offers helpers for inspecting
// its controls and switching the language. RunSaveOption stores the script and calls
// pimSetSaveOption, and the script runs inside that call. On Win32 a timer tick finds the window
// and starts it; elsewhere a registered driver does so and also records the dialog's template.
// There ControlsOf and PlacedAt read that template, so they are useful only while the script is
// running.
struct Locale {
    LANGID language;
    const char* name;
};
constexpr Locale kLocales[] = {
    {1028, "zh_TW.UTF-8"}, {1030, "da_DK.UTF-8"}, {1031, "de_DE.UTF-8"}, {1033, "en_US.UTF-8"},
    {1035, "fi_FI.UTF-8"}, {1036, "fr_FR.UTF-8"}, {1040, "it_IT.UTF-8"}, {1041, "ja_JP.UTF-8"},
    {1042, "ko_KR.UTF-8"}, {1043, "nl_NL.UTF-8"}, {1046, "pt_BR.UTF-8"}, {1053, "sv_SE.UTF-8"},
    {2052, "zh_CN.UTF-8"}, {3082, "es_ES.UTF-8"},
};

#ifdef _WIN32

constexpr int kAnyRadio = 4009;
constexpr UINT kTickMs = 20;
constexpr int kGiveUpTicks = 500;  // ten seconds without the dialog: something is wrong

// OnTick has no context parameter, so the script reaches it through this variable. Thread-local
// storage is enough because the timer fires on the thread that set it.
thread_local const DialogScript* tScript = nullptr;
thread_local int tTicks = 0;

// Class #32770 is shared by standard Win32 dialogs, so the radio button's id is what singles this
// one out. Returning FALSE ends the enumeration at the first match.
BOOL CALLBACK FindSaveOption(HWND window, LPARAM found) {
    char name[16] = {};
    GetClassNameA(window, name, sizeof name);
    if (lstrcmpA(name, "#32770") == 0 && GetDlgItem(window, kAnyRadio) && IsWindowVisible(window)) {
        *reinterpret_cast<HWND*>(found) = window;
        return FALSE;
    }
    return TRUE;
}

// Runs inside the dialog's modal loop, which dispatches the thread's timer messages.
VOID CALLBACK OnTick(HWND, UINT, UINT_PTR timer, DWORD) {
    HWND dialog = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), FindSaveOption, reinterpret_cast<LPARAM>(&dialog));
    // Only ticks without a dialog are counted. The 500th falls through with `dialog` still null,
    // stops the timer and leaves without running the script.
    if (!dialog && ++tTicks < kGiveUpTicks) return;  // not shown yet
    // The timer is stopped and tScript cleared before the script starts, because a script that
    // pumps messages could otherwise be entered again by the next tick.
    KillTimer(nullptr, timer);
    const DialogScript* script = tScript;
    tScript = nullptr;
    if (!dialog) return;
    if (script) (*script)(dialog);
    // Left open: closed as the close box does (a dialog that ended ignores it).
    if (IsWindow(dialog)) PostMessageA(dialog, WM_CLOSE, 0, 0);
}

#else

thread_local const PimDialogTemplate* tTemplate = nullptr;

void Drive(void* ctx, HWND dialog, const PimDialogTemplate* dialogTemplate) {
    tTemplate = dialogTemplate;
    (*static_cast<const DialogScript*>(ctx))(dialog);
}

// Gives null both for an unknown id and when no dialog is being driven.
const PimDialogControl* TemplateControl(int id) {
    if (!tTemplate) return nullptr;
    for (UINT i = 0; i < tTemplate->count; ++i)
        if (tTemplate->controls[i].id == id) return &tTemplate->controls[i];
    return nullptr;
}

#endif

}  // namespace

INT_PTR RunSaveOption(const DialogScript& script) {
#ifdef _WIN32
    tScript = &script;
    tTicks = 0;
    // With no window, SetTimer ignores the id passed and returns a new one, which KillTimer needs.
    UINT_PTR timer = SetTimer(nullptr, 0, kTickMs, OnTick);
    INT_PTR result = pimSetSaveOption(0);
    // Covers a call that returned before any tick found the dialog. If OnTick has already killed
    // the timer, this call merely fails.
    KillTimer(nullptr, timer);
    tScript = nullptr;
    return result;
#else
    // The cast only fits the script into the driver's context pointer; Drive turns it back into a
    // const pointer. Driver and template are cleared after the call, as neither may outlive it.
    PimSetDialogDriver(Drive, const_cast<DialogScript*>(&script));
    INT_PTR result = pimSetSaveOption(0);
    PimSetDialogDriver(nullptr, nullptr);
    tTemplate = nullptr;
    return result;
#endif
}

// SendMessage returns after the click has been handled, so the script's next line already sees its
// effect.
void Click(HWND dialog, int id) { SendMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }
void CloseBox(HWND dialog) { SendMessageA(dialog, WM_CLOSE, 0, 0); }
bool Checked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }

std::string TextOf(HWND window) {
#ifdef _WIN32
    // Read as UTF-16 and converted, so text outside the ANSI code page survives. At most 255 units
    // of up to 3 bytes each make 765 bytes, which fits the buffer.
    wchar_t wide[256] = {};
    int n = GetWindowTextW(window, wide, 256);
    char utf8[1024] = {};
    int m = n > 0 ? WideCharToMultiByte(CP_UTF8, 0, wide, n, utf8, sizeof utf8 - 1, nullptr, nullptr) : 0;
    return std::string(utf8, m > 0 ? m : 0);
#else
    char text[1024] = {};
    int n = GetWindowTextA(window, text, sizeof text);
    return std::string(text, n > 0 ? n : 0);
#endif
}

std::vector<ShownControl> ControlsOf(HWND dialog) {
    std::vector<ShownControl> controls;
#ifdef _WIN32
    for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        controls.push_back({GetDlgCtrlID(c), static_cast<DWORD>(GetWindowLongA(c, GWL_STYLE))});
#else
    (void)dialog;
    // The condition on tTemplate gives an empty list when no dialog is being driven.
    for (UINT i = 0; tTemplate && i < tTemplate->count; ++i)
        controls.push_back({tTemplate->controls[i].id, tTemplate->controls[i].style});
#endif
    return controls;
}

// Compares in pixels on Win32 and in dialog units elsewhere. `why` is written only on failure and
// must not be null.
bool PlacedAt(HWND dialog, int id, DialogUnits expected, std::string* why) {
    auto show = [](long x, long y, long cx, long cy) {
        return std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(cx) + "x" + std::to_string(cy);
    };
#ifdef _WIN32
    HWND control = GetDlgItem(dialog, id);
    if (!control) return *why = "no control", false;
    // The dialog manager converts the place and the size each on its own.
    RECT want = {expected.x, expected.y, expected.cx, expected.cy};
    MapDialogRect(dialog, &want);
    RECT got;
    GetWindowRect(control, &got);
    // GetWindowRect answers in screen coordinates. Mapping both corners makes them relative to the
    // dialog's client area, as `want` is.
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&got), 2);
    long width = got.right - got.left, height = got.bottom - got.top;
    // want.right and want.bottom hold a width and a height rather than edges, so they are compared
    // with the differences.
    if (got.left == want.left && got.top == want.top && width == want.right && height == want.bottom) return true;
    *why = "at " + show(got.left, got.top, width, height) + " px, not " +
           show(want.left, want.top, want.right, want.bottom);
    return false;
#else
    (void)dialog;
    const PimDialogControl* c = TemplateControl(id);
    if (!c) return *why = "no control", false;
    if (c->x == expected.x && c->y == expected.y && c->cx == expected.cx && c->cy == expected.cy) return true;
    *why = "at " + show(c->x, c->y, c->cx, c->cy);
    return false;
#endif
}

// Null for a language missing from the table; LanguageScope then falls back to the "C" locale.
const char* LocaleOf(LANGID language) {
    for (const Locale& l : kLocales)
        if (l.language == language) return l.name;
    return nullptr;
}

LanguageScope::LanguageScope(LANGID language) {
#ifdef _WIN32
    savedLocale_ = GetThreadLocale();
    savedUi_ = GetThreadUILanguage();
    SetThreadUILanguage(language);
    SetThreadLocale(MAKELCID(language, SORT_DEFAULT));
#else
    const char* names[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    // The values are kept before the changes below, which may invalidate what getenv returned.
    // had_ tells an unset variable from an empty one.
    for (int i = 0; i < 3; ++i)
        if (const char* v = std::getenv(names[i])) had_[i] = true, saved_[i] = v;
    unsetenv("LC_MESSAGES");
    unsetenv("LANG");
    const char* name = LocaleOf(language);
    // LC_ALL outranks the other two variables, so it alone decides the language inside the scope.
    setenv("LC_ALL", name ? name : "C", 1);
#endif
}

LanguageScope::~LanguageScope() {
#ifdef _WIN32
    SetThreadUILanguage(savedUi_);
    SetThreadLocale(savedLocale_);
#else
    const char* names[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    // The names must stay in the constructor's order, because had_ and saved_ are matched by
    // index. A variable that was unset is removed again, not left empty.
    for (int i = 0; i < 3; ++i) {
        if (had_[i]) setenv(names[i], saved_[i].c_str(), 1);
        else unsetenv(names[i]);
    }
#endif
}

}  // namespace pimtest
