#include "boxes.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "win32api.h"

namespace {

void Print(const char* caption, const char* text) {
    std::fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
    std::fflush(stderr);
}

#ifdef _WIN32

// A message box is a dialog of class "#32770" with its text in the static control 0xFFFF.
constexpr int kBoxTextId = 0xFFFF;

HHOOK g_hook = nullptr;
bool g_close = false;
std::vector<HWND> g_closing;  // boxes asked to close, not yet destroyed

bool IsMessageBox(HWND window) {
    char name[16] = {};
    GetClassNameA(window, name, sizeof name);
    return lstrcmpA(name, "#32770") == 0 && GetDlgItem(window, kBoxTextId) != nullptr;
}

std::string TextOf(HWND window) {
    if (!window) return {};
    std::string text(static_cast<size_t>(GetWindowTextLengthA(window)) + 1, '\0');
    const int got = GetWindowTextA(window, text.data(), static_cast<int>(text.size()));
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return text;
}

// The box is read when it is destroyed: at activation its procedure may not have filled
// it in yet. Closing is only asked for at activation, by a command its own loop handles.
LRESULT CALLBACK OnCbt(int code, WPARAM wParam, LPARAM lParam) {
    HWND window = reinterpret_cast<HWND>(wParam);
    if (code == HCBT_ACTIVATE && g_close && IsMessageBox(window)) {
        bool asked = false;
        for (HWND w : g_closing) asked |= w == window;
        if (!asked) {
            g_closing.push_back(window);
            PostMessageA(window, WM_COMMAND, IDOK, 0);
        }
    } else if (code == HCBT_DESTROYWND && IsMessageBox(window)) {
        for (size_t i = 0; i < g_closing.size(); ++i)
            if (g_closing[i] == window) g_closing.erase(g_closing.begin() + static_cast<long>(i));
        Print(TextOf(window).c_str(), TextOf(GetDlgItem(window, kBoxTextId)).c_str());
    }
    return CallNextHookEx(g_hook, code, wParam, lParam);
}

#else

int OnBox(void*, HWND, LPCSTR text, LPCSTR caption, UINT) {
    Print(caption, text);
    return IDOK;
}

#endif

}  // namespace

BoxWatch::BoxWatch() {
#ifdef _WIN32
    g_close = std::getenv("PIMHOST_TEST_CLOSE_BOXES") != nullptr;
    g_hook = SetWindowsHookExA(WH_CBT, OnCbt, nullptr, GetCurrentThreadId());
#else
    PimSetMessageBoxSink(OnBox, nullptr);
#endif
}

BoxWatch::~BoxWatch() {
#ifdef _WIN32
    if (g_hook) UnhookWindowsHookEx(g_hook);
    g_hook = nullptr;
    g_closing.clear();
#else
    PimSetMessageBoxSink(nullptr, nullptr);
#endif
}
