#include "frame/startup.h"

#include <cstring>

HINSTANCE ModuleInstance = nullptr;
CodecEntryPoints CodecEntryTable = {};

namespace {

#if defined(_WIN32)
constexpr char kFamilyFolder[] = "\\larkwen\\pim\\";
#else
constexpr char kFamilyFolder[] = "/larkwen/pim/";
#endif

// The normal library search first, then the family's folder under the Windows
// directory. A Windows directory too long for a path leaves only the first attempt.
HMODULE LoadCodecLibrary(const char* fileName) {
    if (HMODULE library = LoadLibraryA(fileName)) return library;
    char path[MAX_PATH + 64] = {};
    const UINT folderLength = GetWindowsDirectoryA(path, MAX_PATH);
    if (folderLength == 0 || folderLength >= MAX_PATH) return nullptr;
    if (folderLength + std::strlen(kFamilyFolder) + std::strlen(fileName) >= sizeof path) return nullptr;
    lstrcatA(path, kFamilyFolder);
    lstrcatA(path, fileName);
    return LoadLibraryA(path);
}

// Fills one slot unless it is bound already; a missing name leaves it null.
template <typename Entry>
void Bind(HMODULE library, const char* name, Entry& slot) {
    if (slot) return;
    // Through the generic function type, which converts to every other one cleanly.
    slot = reinterpret_cast<Entry>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
}

void BindJpeg(CodecEntryPoints& t) {
    const char* const* names = kJpegEntryNames;
    Bind(t.jpegLibrary, names[0], t.jpegCompressBuffer);
    Bind(t.jpegLibrary, names[1], t.jpegCompressOpen);
    Bind(t.jpegLibrary, names[2], t.jpegCompressData);
    Bind(t.jpegLibrary, names[3], t.jpegCompressClose);
    Bind(t.jpegLibrary, names[4], t.jpegCompressTables);
    Bind(t.jpegLibrary, names[5], t.jpegExpandReadHeader);
    Bind(t.jpegLibrary, names[6], t.jpegExpandOpen);
    Bind(t.jpegLibrary, names[7], t.jpegExpandData);
    Bind(t.jpegLibrary, names[8], t.jpegExpandClose);
}

void BindCcitt(CodecEntryPoints& t) {
    const char* const* names = kCcittEntryNames;
    Bind(t.ccittLibrary, names[0], t.ccittInitTable);
    Bind(t.ccittLibrary, names[1], t.ccittCompressBuffer);
    Bind(t.ccittLibrary, names[2], t.ccittCompressOpen);
    Bind(t.ccittLibrary, names[3], t.ccittCompressData);
    Bind(t.ccittLibrary, names[4], t.ccittCompressClose);
    Bind(t.ccittLibrary, names[5], t.ccittExpandBuffer);
    Bind(t.ccittLibrary, names[6], t.ccittExpandOpen);
    Bind(t.ccittLibrary, names[7], t.ccittExpandData);
    Bind(t.ccittLibrary, names[8], t.ccittExpandClose);
}

}  // namespace

int LoadCodecLibraries() {
    CodecEntryPoints& t = CodecEntryTable;
    if (!t.jpegLibrary) t.jpegLibrary = LoadCodecLibrary("vuziro32.dll");
    if (!t.jpegLibrary) return 0;
    BindJpeg(t);
    if (!t.ccittLibrary) t.ccittLibrary = LoadCodecLibrary("ruri3432.dll");
    if (!t.ccittLibrary) return 0;
    BindCcitt(t);
    return 1;
}

bool CcittExpandBound() {
    const CodecEntryPoints& t = CodecEntryTable;
    return t.ccittInitTable && t.ccittExpandBuffer && t.ccittExpandOpen && t.ccittExpandData &&
           t.ccittExpandClose;
}

bool CcittCompressBound() {
    const CodecEntryPoints& t = CodecEntryTable;
    return t.ccittInitTable && t.ccittCompressBuffer && t.ccittCompressOpen && t.ccittCompressData &&
           t.ccittCompressClose;
}

bool JpegExpandBound() {
    const CodecEntryPoints& t = CodecEntryTable;
    return t.jpegExpandReadHeader && t.jpegExpandOpen && t.jpegExpandData && t.jpegExpandClose;
}

bool JpegCompressBound() {
    const CodecEntryPoints& t = CodecEntryTable;
    return t.jpegCompressBuffer && t.jpegCompressOpen && t.jpegCompressData && t.jpegCompressClose;
}

bool CcittBound() { return CcittExpandBound() && CcittCompressBound(); }
bool JpegBound() { return JpegExpandBound() && JpegCompressBound(); }

// The library entry point. The static core the test suites link has none.
#if defined(_WIN32) && !defined(PIM_STATIC_CORE)

// Every notification stores the instance and binds what is still missing, so a codec
// library that was absent at process attach is picked up by a later notification.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    ModuleInstance = instance;
    LoadCodecLibraries();
    return TRUE;
}

#elif !defined(_WIN32) && !defined(PIM_STATIC_CORE)

namespace {

// POSIX has only the load notification: the shared object's constructor. The instance
// is the loader's handle of this object, found from an address inside it (null when
// the loader cannot tell). Nothing is done at unload: the libraries stay loaded.
__attribute__((constructor)) void ModuleLoaded() {
    HMODULE self = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&ModuleInstance), &self))
        self = nullptr;
    ModuleInstance = self;
    LoadCodecLibraries();
}

}  // namespace

#else

namespace {

// The static core lives inside the executable that links it (a test suite), beside the
// string tables linked in with it: its instance is that executable's, found from an
// address inside it as the shared module finds its own. The codec libraries are not
// bound here: the suites bind them themselves.
[[maybe_unused]] const bool kInstanceKnown = [] {
    HMODULE self = nullptr;
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCSTR>(&ModuleInstance), &self))
        ModuleInstance = self;
    return true;
}();

}  // namespace

#endif
