// The module's message boxes, and its strings in the system's resource language.
#include "options/messages.h"

#include "frame/startup.h"

namespace {

constexpr int kCaptionBytes = 80;
constexpr int kMessageBytes = 200;

// The caption of the last box shown, module-wide as the family keeps it.
char Caption[kCaptionBytes];

// The text of string id, or null when there is none (the box then shows the system's
// default caption).
const char* CaptionOf(UINT id) {
    return LoadModuleString(id, Caption, kCaptionBytes) > 0 ? Caption : nullptr;
}

}  // namespace

int LoadModuleString(UINT id, char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    buffer[0] = 0;
    int length = LoadStringA(ModuleInstance, id, buffer, size);
    if (length <= 0) {
        buffer[0] = 0;
        return 0;
    }
    return length;
}

void ShowMessage(UINT flags, UINT id) {
    MessageBeep(0);
    char text[kMessageBytes];
    LoadModuleString(id, text, kMessageBytes);  // no such string: an empty text
    MessageBoxA(GetActiveWindow(), text, CaptionOf(kStrCaption), flags ? flags : MB_ICONEXCLAMATION);
}

void ShowWarning(UINT id) { ShowMessage(MB_ICONEXCLAMATION, id); }
