/*
 * Loads the TIFF module at run time, fills a PimApi table with its entry points and puts the
 * module's error classes into words. LoadPimApi must have returned true before the table is used,
 * since a failed lookup leaves a null pointer in it. After a failed header call,
 * DescribeHeaderFailure reads the error class through that table and takes its wording from
 * DescribeLastError, except in the LZW case.
 */
#include "pimapi.h"

#include <cstdio>

namespace {
// F is deduced from the slot, so the address takes the type declared in PimApi. The cast cannot
// check it: that declaration has to match the export's real signature and calling convention.
template <typename F>
bool Bind(HMODULE module, F& slot, const char* name) {
    slot = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    if (!slot) std::fprintf(stderr, "pimhost: the module does not export %s\n", name);
    return slot != nullptr;
}
}  // namespace

bool LoadPimApi(PimApi& api, const char* modulePath) {
    api.module = LoadLibraryA(modulePath);
    if (!api.module) {
        std::fprintf(stderr, "pimhost: cannot load the TIFF module %s\n", modulePath);
        return false;
    }
    // &= does not short-circuit, so a failed lookup does not stop the later ones: a module lacking
    // two exports gets two messages in one run, and the result is still false.
    bool ok = true;
    ok &= Bind(api.module, api.GetError, "pimGetError");
    ok &= Bind(api.module, api.GetErrorCode, "pimGetErrorCode");
    ok &= Bind(api.module, api.SetWaitingCallback, "pimSetWaitingCallback");
    ok &= Bind(api.module, api.ReadHeader, "pimReadHeader");
    ok &= Bind(api.module, api.ReadHeaderExt, "pimReadHeaderExt");
    ok &= Bind(api.module, api.IsCorrectHeader, "pimIsCorrectHeader");
    ok &= Bind(api.module, api.ReadPalette, "pimReadPalette");
    ok &= Bind(api.module, api.GetImgCount, "pimGetImgCount");
    ok &= Bind(api.module, api.ReadHeaderM, "pimReadHeaderM");
    ok &= Bind(api.module, api.ReadImg, "pimReadImg");
    ok &= Bind(api.module, api.ReadDIBImg, "pimReadDIBImg");
    ok &= Bind(api.module, api.ReadDIBImgExt, "pimReadDIBImgExt");
    ok &= Bind(api.module, api.ReadImageWithAlpha, "pimReadImageWithAlpha");
    ok &= Bind(api.module, api.ReadAlpha, "pimReadAlpha");
    ok &= Bind(api.module, api.IsCompress, "pimIsCompress");
    ok &= Bind(api.module, api.SkipDIBImgLine, "pimSkipDIBImgLine");
    ok &= Bind(api.module, api.ReadCurDIBImgLine, "pimReadCurDIBImgLine");
    ok &= Bind(api.module, api.SetZozedoIniPath, "pimSetZozedoIniPath");
    ok &= Bind(api.module, api.SaveHeader, "pimSaveHeader");
    ok &= Bind(api.module, api.SaveHeaderM, "pimSaveHeaderM");
    ok &= Bind(api.module, api.SaveHeaderWithAlpha, "pimSaveHeaderWithAlpha");
    ok &= Bind(api.module, api.SaveImageWithAlpha, "pimSaveImageWithAlpha");
    ok &= Bind(api.module, api.SaveImg, "pimSaveImg");
    ok &= Bind(api.module, api.SaveDIBImg, "pimSaveDIBImg");
    ok &= Bind(api.module, api.NeedSaveOption, "pimNeedSaveOption");
    ok &= Bind(api.module, api.NeedReadOption, "pimNeedReadOption");
    ok &= Bind(api.module, api.SetSaveOption, "pimSetSaveOption");
    ok &= Bind(api.module, api.GetCap, "pimGetCap");
    ok &= Bind(api.module, api.GetSubformat, "pimGetSubformat");
    ok &= Bind(api.module, api.SetSubformat, "pimSetSubformat");
#ifdef _WIN32
    // The one export the family's DLLs keep under its decorated stdcall name.
    ok &= Bind(api.module, api.SaveDIBImgExt, "_pimSaveDIBImgExt@20");
#else
    ok &= Bind(api.module, api.SaveDIBImgExt, "pimSaveDIBImgExt");
#endif
    return ok;
}

const char* DescribeLastError(int32_t lastError) {
    switch (lastError) {
    case 0: return "no error recorded";
    case PIM_LASTERROR_MEMORY: return "memory could not be allocated";
    case PIM_LASTERROR_BADHANDLE: return "the file could not be opened";
    case PIM_LASTERROR_WRITE: return "writing the file failed";
    case PIM_LASTERROR_NOTTIFF: return "not a TIFF file this module reads (bad byte order mark, no strips, "
                                       "an unsupported compression or too large a colour map)";
    case PIM_LASTERROR_ALPHA_LZW: return "alpha of an LZW-compressed image";
    default: return "unknown error";
    }
}

// With 0 before and 0 after, a file that passes IsCorrectHeader is reported as LZW-compressed, and
// one that does not as "no error recorded". A changed class is described directly.
const char* DescribeHeaderFailure(const PimApi& api, const char* fileName, int32_t before) {
    // Read before IsCorrectHeader runs, so nothing that call records can alter the class being
    // described.
    int32_t after = api.GetError();
    if (after != before) return DescribeLastError(after);
    return api.IsCorrectHeader(fileName) ? "LZW-compressed, which this module does not read"
                                         : DescribeLastError(after);
}
