// pimhost reaches the module only through its exported entry points, as an imaging
// application does: it loads the library at run time and looks the entry points up by
// name (pimtif32.dll on Windows; libpimtif32.so elsewhere, through the platform layer).
#pragma once

#include "pimtif32.h"

struct PimApi {
    HMODULE module = nullptr;
    decltype(&pimGetError) GetError = nullptr;
    decltype(&pimGetErrorCode) GetErrorCode = nullptr;
    decltype(&pimSetWaitingCallback) SetWaitingCallback = nullptr;
    decltype(&pimReadHeader) ReadHeader = nullptr;
    decltype(&pimReadHeaderExt) ReadHeaderExt = nullptr;
    decltype(&pimIsCorrectHeader) IsCorrectHeader = nullptr;
    decltype(&pimReadPalette) ReadPalette = nullptr;
    decltype(&pimGetImgCount) GetImgCount = nullptr;
    decltype(&pimReadHeaderM) ReadHeaderM = nullptr;
};

// Loads the module and binds every entry point pimhost uses. false (with a message on
// stderr) when the module or one of them is missing.
bool LoadPimApi(PimApi& api, const char* modulePath);

// The coarse error class of pimGetError in words.
const char* DescribeLastError(int32_t lastError);
