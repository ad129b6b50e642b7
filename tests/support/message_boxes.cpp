// The message-box recorder: the POSIX layer's sinks, or a CBT hook under Win32.
#include "support/message_boxes.h"

#include <algorithm>
#include <mutex>

#include "win32api.h"

namespace pimtest {
namespace {

// One recording at a time, process-wide: the recorder's interface has no state of its
// own, and a test that nests two would not know which one saw a box anyway.
struct Recording {
    std::mutex lock;
    std::vector<RecordedBox> boxes;
    int beeps = 0;
    int installed = 0;
};

Recording& TheRecording() {
    static Recording recording;
    return recording;
}

void Record(RecordedBox box) {
    Recording& r = TheRecording();
    std::lock_guard<std::mutex> guard(r.lock);
    r.boxes.push_back(std::move(box));
}

#ifdef _WIN32

// Wine's and Windows' message box: a dialog of class "#32770" whose text is the static
// control 0xFFFF and whose icon is the static control 0x440 (shown only when the box
// has an icon). The style is read back from what the box shows: the icon (compared
// with the system's shared icons), the buttons present, and topmost for system-modal.
//
// A box may be activated before its dialog procedure has filled it in (a system-modal
// box is made topmost, and so activated, during its initialisation), so activation only
// asks the box to close: the posted command is handled by the box's own loop once it
// runs, after initialisation. The box is read when it is destroyed, complete by then.
constexpr int kBoxTextId = 0xFFFF;
constexpr int kBoxIconId = 0x440;

thread_local HHOOK tHook = nullptr;
thread_local std::vector<HWND> tClosing;  // boxes asked to close, not yet destroyed

bool IsMessageBox(HWND window) {
    char name[16] = {};
    GetClassNameA(window, name, sizeof name);
    return lstrcmpA(name, "#32770") == 0 && GetDlgItem(window, kBoxTextId) != nullptr;
}

std::string WindowText(HWND window) {
    if (!window) return {};
    int length = GetWindowTextLengthA(window);
    std::string text(static_cast<size_t>(length) + 1, '\0');
    int got = GetWindowTextA(window, text.data(), length + 1);
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return text;
}

// A control the box kept and shows (its own WS_VISIBLE bit: the box itself is hidden
// by then).
HWND Shown(HWND box, int id) {
    HWND control = GetDlgItem(box, id);
    return control && (GetWindowLongA(control, GWL_STYLE) & WS_VISIBLE) ? control : nullptr;
}

unsigned IconStyle(HWND box) {
    HWND icon = Shown(box, kBoxIconId);
    HICON shown = icon ? reinterpret_cast<HICON>(SendMessageA(icon, STM_GETICON, 0, 0)) : nullptr;
    if (!shown) return 0;
    struct Known { LPCSTR id; unsigned style; };
    const Known known[] = {
        {IDI_EXCLAMATION, MB_ICONEXCLAMATION},
        {IDI_HAND, MB_ICONHAND},
        {IDI_QUESTION, MB_ICONQUESTION},
        {IDI_ASTERISK, MB_ICONASTERISK},
    };
    for (const Known& k : known)
        if (LoadIconA(nullptr, k.id) == shown) return k.style;
    return MB_USERICON;
}

unsigned ButtonStyle(HWND box) {
    auto has = [box](int id) { return Shown(box, id) != nullptr; };
    if (has(IDABORT) && has(IDRETRY) && has(IDIGNORE)) return MB_ABORTRETRYIGNORE;
    if (has(IDYES) && has(IDNO)) return has(IDCANCEL) ? MB_YESNOCANCEL : MB_YESNO;
    if (has(IDRETRY) && has(IDCANCEL)) return MB_RETRYCANCEL;
    if (has(IDOK) && has(IDCANCEL)) return MB_OKCANCEL;
    return MB_OK;
}

RecordedBox Read(HWND box) {
    RecordedBox seen;
    seen.caption = WindowText(box);
    seen.text = WindowText(GetDlgItem(box, kBoxTextId));
    seen.style = IconStyle(box) | ButtonStyle(box);
    if (GetWindowLongA(box, GWL_EXSTYLE) & WS_EX_TOPMOST) seen.style |= MB_SYSTEMMODAL;
    return seen;
}

LRESULT CALLBACK OnCbt(int code, WPARAM wParam, LPARAM lParam) {
    HWND window = reinterpret_cast<HWND>(wParam);
    auto closing = std::find(tClosing.begin(), tClosing.end(), window);
    if (code == HCBT_ACTIVATE && closing == tClosing.end() && IsMessageBox(window)) {
        tClosing.push_back(window);
        // The box's procedure ends the dialog with the command's id, whatever buttons
        // it has.
        PostMessageA(window, WM_COMMAND, IDOK, 0);
    } else if (code == HCBT_DESTROYWND && closing != tClosing.end()) {
        tClosing.erase(closing);
        Record(Read(window));
    }
    return CallNextHookEx(tHook, code, wParam, lParam);
}

void Install() {
    if (!tHook) tHook = SetWindowsHookExA(WH_CBT, OnCbt, nullptr, GetCurrentThreadId());
}
void Remove() {
    if (tHook) UnhookWindowsHookEx(tHook);
    tHook = nullptr;
    tClosing.clear();
}

#else

int OnBox(void*, HWND, LPCSTR text, LPCSTR caption, UINT type) {
    Record(RecordedBox{caption ? caption : "", text ? text : "", type});
    return IDOK;
}

void OnBeep(void*, UINT) {
    Recording& r = TheRecording();
    std::lock_guard<std::mutex> guard(r.lock);
    ++r.beeps;
}

void Install() {
    PimSetMessageBoxSink(OnBox, nullptr);
    PimSetMessageBeepSink(OnBeep, nullptr);
}
void Remove() {
    PimSetMessageBoxSink(nullptr, nullptr);
    PimSetMessageBeepSink(nullptr, nullptr);
}

#endif

}  // namespace

MessageBoxRecorder::MessageBoxRecorder() {
    Recording& r = TheRecording();
    {
        std::lock_guard<std::mutex> guard(r.lock);
        r.boxes.clear();
        r.beeps = 0;
        ++r.installed;
    }
    Install();
}

MessageBoxRecorder::~MessageBoxRecorder() {
    Recording& r = TheRecording();
    bool last;
    {
        std::lock_guard<std::mutex> guard(r.lock);
        last = --r.installed == 0;
    }
    if (last) Remove();
}

std::vector<RecordedBox> MessageBoxRecorder::boxes() const {
    Recording& r = TheRecording();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.boxes;
}

int MessageBoxRecorder::beeps() const {
#ifdef _WIN32
    return -1;
#else
    Recording& r = TheRecording();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.beeps;
#endif
}

}  // namespace pimtest
