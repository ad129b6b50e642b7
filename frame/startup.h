// Module start-up: the module's own instance handle and the two codec libraries it
// binds at load time (CCITT ruri3432, JPEG vuziro32).
//
// The libraries are looked for by the platform's normal search first and then in the
// family's folder under the Windows directory:
//   Windows  <GetWindowsDirectoryA>\larkwen\pim\<name>.dll
//   POSIX    <GetWindowsDirectoryA>/larkwen/pim/lib<name>.so, where the platform layer's
//            GetWindowsDirectoryA is the environment variable PIM_WINDOWS_DIR (default
//            /usr/local/share/pim/windows) and its LoadLibraryA maps "x.dll" to "libx.so".
// They are never unloaded. Without them the module still loads and works; only the CCITT
// and JPEG codings are unavailable, and every coding path asks CcittExpandBound() & co.
// before it calls through the table, so no null entry point is ever called.
#pragma once

#include "codecs/ccitt_contract.h"
#include "codecs/jpeg_contract.h"
#include "win32api.h"

// The module's instance handle, for its string table and dialog resources.
extern HINSTANCE ModuleInstance;

// The bound entry points, in the order they are looked up. A pointer stays null when
// its library or its name was not found.
struct CodecEntryPoints {
    HMODULE jpegLibrary;
    JpegCompressEntry jpegCompressBuffer;
    JpegCompressEntry jpegCompressOpen;
    JpegCompressEntry jpegCompressData;
    JpegCompressEntry jpegCompressClose;
    JpegCompressEntry jpegCompressTables;   // bound, but no coding path calls it
    JpegExpandEntry jpegExpandReadHeader;
    JpegExpandEntry jpegExpandOpen;
    JpegExpandEntry jpegExpandData;
    JpegExpandEntry jpegExpandClose;

    HMODULE ccittLibrary;
    CcittEntry ccittInitTable;
    CcittEntry ccittCompressBuffer;
    CcittEntry ccittCompressOpen;
    CcittEntry ccittCompressData;
    CcittEntry ccittCompressClose;
    CcittEntry ccittExpandBuffer;
    CcittEntry ccittExpandOpen;
    CcittEntry ccittExpandData;
    CcittEntry ccittExpandClose;
};

// One table per process, filled by LoadCodecLibraries and only read by everyone else
// (a test may swap an entry for a fake of its own).
extern CodecEntryPoints CodecEntryTable;

// Loads what is not loaded yet and binds what is not bound yet, so running it again is
// cheap and only fills gaps. 1 when both libraries are loaded; 0 when one could not be
// (the JPEG library is loaded first, and without it the CCITT library is not tried).
// Sets no error state. The library entry point runs it; the static core used by the
// test suites has no entry point, so tests call it themselves.
int LoadCodecLibraries();

// Whether the entry points a coding path needs are all bound.
bool CcittExpandBound();    // InitTable, ExpandBuffer, ExpandOpen, ExpandData, ExpandClose
bool CcittCompressBound();  // InitTable, CompressBuffer, CompressOpen, CompressData, CompressClose
bool JpegExpandBound();     // ExpandReadHeader, ExpandOpen, ExpandData, ExpandClose
bool JpegCompressBound();   // CompressBuffer, CompressOpen, CompressData, CompressClose
// Both directions (the JPEG tables entry, which nothing calls, is not required).
bool CcittBound();
bool JpegBound();
