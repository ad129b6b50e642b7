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
    // The image calls.
    decltype(&pimReadImg) ReadImg = nullptr;
    decltype(&pimReadDIBImg) ReadDIBImg = nullptr;
    decltype(&pimReadDIBImgExt) ReadDIBImgExt = nullptr;
    decltype(&pimReadImageWithAlpha) ReadImageWithAlpha = nullptr;
    decltype(&pimReadAlpha) ReadAlpha = nullptr;
    decltype(&pimIsCompress) IsCompress = nullptr;
    decltype(&pimSkipDIBImgLine) SkipDIBImgLine = nullptr;
    decltype(&pimReadCurDIBImgLine) ReadCurDIBImgLine = nullptr;
    // The save protocol: the settings file, the header call, the image calls.
    decltype(&pimSetZozedoIniPath) SetZozedoIniPath = nullptr;
    decltype(&pimSaveHeader) SaveHeader = nullptr;
    decltype(&pimSaveHeaderM) SaveHeaderM = nullptr;
    decltype(&pimSaveHeaderWithAlpha) SaveHeaderWithAlpha = nullptr;
    decltype(&pimSaveImageWithAlpha) SaveImageWithAlpha = nullptr;
    decltype(&pimSaveImg) SaveImg = nullptr;
    decltype(&pimSaveDIBImg) SaveDIBImg = nullptr;
    decltype(&pimSaveDIBImgExt) SaveDIBImgExt = nullptr;  // exported by the DLL as _pimSaveDIBImgExt@20
    // Options and capabilities.
    decltype(&pimNeedSaveOption) NeedSaveOption = nullptr;
    decltype(&pimNeedReadOption) NeedReadOption = nullptr;
    decltype(&pimSetSaveOption) SetSaveOption = nullptr;
    decltype(&pimGetCap) GetCap = nullptr;
    decltype(&pimGetSubformat) GetSubformat = nullptr;
    decltype(&pimSetSubformat) SetSubformat = nullptr;
};

// Loads the module and binds every entry point pimhost uses. false (with a message on
// stderr) when the module or one of them is missing.
bool LoadPimApi(PimApi& api, const char* modulePath);

// The coarse error class of pimGetError in words.
const char* DescribeLastError(int32_t lastError);

// Why a header call on `fileName` failed, given pimGetError before and after it. The
// header calls refuse LZW pages without recording an error class, so an unchanged class
// on a file whose header parses means LZW.
const char* DescribeHeaderFailure(const PimApi& api, const char* fileName, int32_t before);
