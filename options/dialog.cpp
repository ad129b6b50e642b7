// The save-option dialog "TIFF Save Option" (dialog 4008 of options/pimtif32.rc): radio
// buttons choose the compression option, OK writes it to the settings file.
#include "frame/startup.h"
#include "options/settings.h"
#include "pimtif32.h"

namespace {

constexpr WORD kSaveOptionDialog = 4008;

// The radio button of each option. Options 2 (LZW) and 5 (JPEG) have ids but no
// control in the template, so they cannot be chosen here; a host's settings file may
// still hold them, and then no button is checked.
struct RadioOption {
    int id;
    int32_t option;
};
constexpr RadioOption kRadios[] = {
    {4009, kOptionNone}, {4010, kOptionPackBits}, {4011, kOptionLzw}, {4012, kOptionG3},
    {4013, kOptionG4},   {4016, kOptionJpeg},     {4017, kOptionYCbCr},
};
constexpr int kFirstRadio = 4009;
constexpr int kLastRadio = 4017;

// The id of option's button, or 0 (no id: CheckRadioButton then clears them all).
int RadioOf(int32_t option) {
    for (const RadioOption& r : kRadios)
        if (r.option == option) return r.id;
    return 0;
}

const RadioOption* OptionOf(int id) {
    for (const RadioOption& r : kRadios)
        if (r.id == id) return &r;
    return nullptr;
}

}  // namespace

extern "C" {

// A click changes CompressOption at once; only OK writes it, so after Cancel the file
// keeps its value while memory keeps the last click until the settings are read again.
PIM_EXPORT INT_PTR PIMAPI xDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        ReadSettings();
        CheckRadioButton(dialog, kFirstRadio, kLastRadio, RadioOf(CompressOption));
        return TRUE;
    case WM_COMMAND: {
        int id = LOWORD(wParam);
        if (id == IDOK) {
            WriteCompressOption();
            EndDialog(dialog, IDOK);
        } else if (id == IDCANCEL) {
            EndDialog(dialog, IDCANCEL);
        } else if (const RadioOption* r = OptionOf(id)) {
            CompressOption = r->option;
        }
        return TRUE;
    }
    default:
        return FALSE;
    }
}

PIM_EXPORT INT_PTR PIMAPI pimSetSaveOption(int32_t ignored) {
    ReadSettings();
    return DialogBoxParamA(ModuleInstance, MAKEINTRESOURCEA(kSaveOptionDialog), GetActiveWindow(), xDlgProc, 0);
}

}  // extern "C"
