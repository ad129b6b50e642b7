// Running the module's save-option dialog under a test's script, the same way on both
// targets: the script gets the dialog once it is up and acts for the user through window
// messages (a click is BM_CLICK on the control, the close box WM_CLOSE on the dialog). A
// script that leaves the dialog open has it closed as the close box does.
//
// POSIX: the platform layer's dialog driver. Win32 (under Wine, with a display): a thread
// timer that fires inside the dialog's modal loop, finds the dialog among the thread's
// windows and runs the script there.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "win32api.h"

namespace pimtest {

using DialogScript = std::function<void(HWND dialog)>;

// pimSetSaveOption(0) with script acting for the user; the call's result.
INT_PTR RunSaveOption(const DialogScript& script);

void Click(HWND dialog, int id);       // BM_CLICK on control id
void CloseBox(HWND dialog);            // WM_CLOSE, as the caption's close box sends it
bool Checked(HWND dialog, int id);     // IsDlgButtonChecked
std::string TextOf(HWND window);       // the caption or text, in UTF-8

struct DialogUnits {
    int x, y, cx, cy;
};
struct ShownControl {
    int id;
    DWORD style;
};

// The controls of the running dialog in tab order, with their styles.
std::vector<ShownControl> ControlsOf(HWND dialog);
// Whether control id sits where the template's dialog units place it (Win32: in pixels,
// as MapDialogRect converts them for this dialog's font); otherwise why not.
bool PlacedAt(HWND dialog, int id, DialogUnits expected, std::string* why);

// The resource language of the dialogs and strings for the time it lives: the locale on
// POSIX, the thread's locale and UI language on Win32.
class LanguageScope {
public:
    explicit LanguageScope(LANGID language);
    ~LanguageScope();
    LanguageScope(const LanguageScope&) = delete;
    LanguageScope& operator=(const LanguageScope&) = delete;

private:
    std::string saved_[3];
    bool had_[3] = {};
    unsigned long savedLocale_ = 0;
    unsigned short savedUi_ = 0;
};

// The locale name a language is run under ("ja_JP.UTF-8"), or null.
const char* LocaleOf(LANGID language);

}  // namespace pimtest
