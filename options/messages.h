// The module's message boxes and its string table.
//
// Only the save-header calls (an option that does not suit the image) and the LZW coder
// (no memory for its tables) tell the user anything themselves: a beep, then a box owned
// by the active window under the caption "File I/O DLL". Everything else is reported to
// the host through the results and the error states only.
#pragma once

#include "win32api.h"

// String-table ids (options/pimtif32.rc holds the texts of every language).
enum StringId : UINT {
    kStrSettingsFile = 82,      // "ZOZEDO.INI"
    kStrCaption = 100,          // "File I/O DLL"
    kStrErrorBase = 200,        // message for ErrorCode e: 200 + e
    kStrNoMemory = 203,         // "Insufficient memory!"
    kStrFileType = 204,         // "File type error!"
    kStrSubformat = 205,        // "Unknown subformat!"
    kStrImageKind = 207,        // "Do not support this kind of image type."
    kStrJpegSection = 1002,     // "JPEG"
    kStrQualityKey = 1003,      // "QFACTOR"
    kStrTiffSection = 4003,     // "TIFF"
    kStrCompressKey = 4005,     // "CompressType"
};

// Copies string `id` of the module's table (the system's resource language) into
// `buffer`; the length copied, 0 (and an empty buffer) when there is no such string.
int LoadModuleString(UINT id, char* buffer, int size);

// MessageBeep(0), then MessageBoxA(GetActiveWindow(), string id, caption, flags); flags 0
// stands for MB_ICONEXCLAMATION. The box's answer is ignored.
void ShowMessage(UINT flags, UINT id);
// ShowMessage(MB_ICONEXCLAMATION, id).
void ShowWarning(UINT id);
