/*
 * win32api.h - the one Win32 header of the module, pimhost, the codec libraries and the tests.
 *
 * On Windows this is <windows.h> and nothing else. Everywhere else it declares the subset of
 * Win32 that our code calls, by the same names, types and constants, with C linkage; the
 * implementation is libpimwin32.so (platform/posix/), one shared library so that a handle made
 * by one binary (a global block, a palette, a file mapping) is understood by all of them.
 *
 * Conventions of the POSIX side (64-bit safe):
 *   - HFILE is the file descriptor; a file HANDLE is the descriptor cast to a pointer,
 *     (HANDLE)(intptr_t)fd, so an HFILE may be passed where a file HANDLE is expected.
 *     Descriptors are small integers; every other HANDLE we give out (file mappings, the
 *     process heap) is the address of a registered object, and CloseHandle tells them apart.
 *   - HGLOBAL/HLOCAL: GMEM_FIXED handles are the data pointer (as on Windows); moveable handles
 *     are the address of a handle record whose data may move in GlobalReAlloc.
 *   - HPALETTE is the address of a registered palette object; DeleteObject rejects the rest.
 *   - Path arguments accept '\\' as a folder separator (it is turned into '/').
 *   - Share modes are accepted and ignored (POSIX has no mandatory locking).
 *   - FILE_FLAG_DELETE_ON_CLOSE removes the name at once; the open file lives until closed.
 *   - Profile (INI) file names without a folder live in the Windows directory.
 *   - The 'l' size modifier of wsprintfA means a 32-bit value (LONG, DWORD), as on Windows.
 *   - No single allocation (global, local, heap block, palette) exceeds PIM_MAX_ALLOCATION
 *     (1 TiB on 64-bit, 2 GiB - 1 on 32-bit); a larger request fails as out of memory.
 *
 * Environment variables (POSIX only):
 *   PIM_WINDOWS_DIR  what GetWindowsDirectoryA reports; default "/usr/local/share/pim/windows".
 *   PIM_SYSTEM_DIR   what GetSystemDirectoryA reports; default "$PIM_WINDOWS_DIR/system".
 *   TMPDIR           what GetTempPathA reports (with a trailing '/'); default "/tmp/".
 *
 * Hooks for hosts and tests (POSIX only): see "Sinks" and "Fault injection" at the end.
 */
#ifndef PIM_PLATFORM_WIN32API_H
#define PIM_PLATFORM_WIN32API_H

#ifdef _WIN32

#include <windows.h>

#else /* POSIX */

#include <pthread.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#define PIMWIN32_API __attribute__((visibility("default")))
#define WINBASEAPI PIMWIN32_API
#define WINUSERAPI PIMWIN32_API
#define WINGDIAPI PIMWIN32_API

#define WINAPI
#define CALLBACK
#define APIENTRY
#define WINAPIV
#define CONST const
#define VOID void

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Basic types ---------------------------------------------------------------------- */

typedef int BOOL;
typedef unsigned char BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uint64_t DWORD64;
typedef unsigned int UINT;
typedef int INT;
typedef short SHORT;
typedef unsigned short USHORT;
typedef char CHAR;
typedef unsigned char UCHAR;
typedef BYTE BOOLEAN;

typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef DWORD_PTR* PDWORD_PTR;
typedef size_t SIZE_T;
typedef SIZE_T* PSIZE_T;

typedef CHAR* LPSTR;
typedef CHAR* PSTR;
typedef const CHAR* LPCSTR;
typedef const CHAR* PCSTR;
typedef void* LPVOID;
typedef void* PVOID;
typedef const void* LPCVOID;
typedef BYTE* LPBYTE;
typedef BYTE* PBYTE;
typedef WORD* LPWORD;
typedef WORD* PWORD;
typedef DWORD* LPDWORD;
typedef DWORD* PDWORD;
typedef LONG* LPLONG;
typedef LONG* PLONG;
typedef INT* LPINT;
typedef BOOL* LPBOOL;
typedef UINT* PUINT;

typedef DWORD COLORREF;
typedef DWORD* LPCOLORREF;

/* The nameless members below are spelled as Windows code uses them (si.wProcessorArchitecture,
 * ov.Offset, li.LowPart); GCC accepts them in C and C++. */
typedef union _LARGE_INTEGER {
  __extension__ struct {
    DWORD LowPart;
    LONG HighPart;
  };
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

/* Handles. The typed ones are distinct pointer types as under STRICT on Windows, so code that
 * mixes them up fails to compile here as it would there. */
typedef void* HANDLE;
typedef HANDLE* LPHANDLE;
typedef HANDLE HGLOBAL;
typedef HANDLE HLOCAL;
typedef void* HGDIOBJ;
typedef int HFILE;
#define PIM_DECLARE_HANDLE(name) \
  struct name##__ {              \
    int unused;                  \
  };                             \
  typedef struct name##__* name
PIM_DECLARE_HANDLE(HWND);
PIM_DECLARE_HANDLE(HINSTANCE);
PIM_DECLARE_HANDLE(HPALETTE);
PIM_DECLARE_HANDLE(HDC);
PIM_DECLARE_HANDLE(HBITMAP);
PIM_DECLARE_HANDLE(HICON);
#undef PIM_DECLARE_HANDLE
typedef HINSTANCE HMODULE;

typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef INT_PTR (*FARPROC)(void);

#define PIM_MAX_ALLOCATION (sizeof(void*) >= 8 ? (size_t)1 << 40 : (size_t)0x7FFFFFFF)

#define TRUE 1
#define FALSE 0
#define MAX_PATH 260

#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)
#define HFILE_ERROR ((HFILE)-1)
#define INVALID_SET_FILE_POINTER ((DWORD)-1)
#define INVALID_FILE_SIZE ((DWORD)0xFFFFFFFF)
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)

/* ---- Small helpers that <windows.h> has as macros -------------------------------------- */

#define MAKEWORD(lo, hi) ((WORD)(((BYTE)((DWORD_PTR)(lo) & 0xff)) | ((WORD)((BYTE)((DWORD_PTR)(hi) & 0xff))) << 8))
#define MAKELONG(lo, hi) ((LONG)(((WORD)((DWORD_PTR)(lo) & 0xffff)) | ((DWORD)((WORD)((DWORD_PTR)(hi) & 0xffff))) << 16))
#define LOWORD(l) ((WORD)((DWORD_PTR)(l) & 0xffff))
#define HIWORD(l) ((WORD)((DWORD_PTR)(l) >> 16))
#define LOBYTE(w) ((BYTE)((DWORD_PTR)(w) & 0xff))
#define HIBYTE(w) ((BYTE)((DWORD_PTR)(w) >> 8))
#define RGB(r, g, b) ((COLORREF)(((BYTE)(r) | ((WORD)((BYTE)(g)) << 8)) | (((DWORD)(BYTE)(b)) << 16)))
#define GetRValue(rgb) (LOBYTE(rgb))
#define GetGValue(rgb) (LOBYTE(((WORD)(rgb)) >> 8))
#define GetBValue(rgb) (LOBYTE((rgb) >> 16))
#define ZeroMemory(p, n) memset((p), 0, (n))
#define FillMemory(p, n, v) memset((p), (v), (n))
#define CopyMemory(d, s, n) memcpy((d), (s), (n))
#define MoveMemory(d, s, n) memmove((d), (s), (n))
#define UNREFERENCED_PARAMETER(p) (void)(p)

/* ---- Errors ------------------------------------------------------------------------------ */

#define NO_ERROR 0L
#define ERROR_SUCCESS 0L
#define ERROR_INVALID_FUNCTION 1L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_TOO_MANY_OPEN_FILES 4L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_INVALID_DATA 13L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_WRITE_FAULT 29L
#define ERROR_READ_FAULT 30L
#define ERROR_GEN_FAILURE 31L
#define ERROR_SHARING_VIOLATION 32L
#define ERROR_HANDLE_EOF 38L
#define ERROR_HANDLE_DISK_FULL 39L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_FILE_EXISTS 80L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_BROKEN_PIPE 109L
#define ERROR_DISK_FULL 112L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_INVALID_NAME 123L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_NEGATIVE_SEEK 131L
#define ERROR_DIR_NOT_EMPTY 145L
#define ERROR_NOT_LOCKED 158L
#define ERROR_BAD_PATHNAME 161L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_FILENAME_EXCED_RANGE 206L
#define ERROR_INVALID_ADDRESS 487L
#define ERROR_NOACCESS 998L
#define ERROR_INVALID_FLAGS 1004L
#define ERROR_FILE_INVALID 1006L
#define ERROR_MAPPED_ALIGNMENT 1132L

WINBASEAPI DWORD WINAPI GetLastError(void);
WINBASEAPI void WINAPI SetLastError(DWORD code); /* per thread */

/* ---- Files by HFILE ----------------------------------------------------------------------- */

#define OF_READ 0x0000
#define OF_WRITE 0x0001
#define OF_READWRITE 0x0002
#define OF_SHARE_COMPAT 0x0000
#define OF_SHARE_EXCLUSIVE 0x0010
#define OF_SHARE_DENY_WRITE 0x0020
#define OF_SHARE_DENY_READ 0x0030
#define OF_SHARE_DENY_NONE 0x0040
#define OF_PARSE 0x0100
#define OF_DELETE 0x0200
#define OF_VERIFY 0x0400
#define OF_CANCEL 0x0800
#define OF_CREATE 0x1000
#define OF_PROMPT 0x2000
#define OF_EXIST 0x4000
#define OF_REOPEN 0x8000
#define OFS_MAXPATHNAME 128

typedef struct _OFSTRUCT {
  BYTE cBytes;     /* sizeof(OFSTRUCT) */
  BYTE fFixedDisk; /* nonzero: on a fixed disk */
  WORD nErrCode;   /* the Win32 error code when the call fails */
  WORD Reserved1;
  WORD Reserved2;
  CHAR szPathName[OFS_MAXPATHNAME]; /* the full path of the file */
} OFSTRUCT, *LPOFSTRUCT, *POFSTRUCT;

/* Seek origins of _llseek. */
#ifndef SEEK_SET
#define SEEK_SET 0
#define SEEK_CUR 1
#define SEEK_END 2
#endif

WINBASEAPI HFILE WINAPI _lopen(LPCSTR path, int mode);       /* OF_READ/WRITE/READWRITE | OF_SHARE_* */
WINBASEAPI HFILE WINAPI _lcreat(LPCSTR path, int attribute); /* create or truncate, read-write */
WINBASEAPI UINT WINAPI _lread(HFILE file, LPVOID buffer, UINT bytes);   /* count, or (UINT)HFILE_ERROR */
WINBASEAPI UINT WINAPI _lwrite(HFILE file, LPCSTR buffer, UINT bytes);  /* 0 bytes: truncate here */
WINBASEAPI LONG WINAPI _hread(HFILE file, LPVOID buffer, LONG bytes);
WINBASEAPI LONG WINAPI _hwrite(HFILE file, LPCSTR buffer, LONG bytes);
WINBASEAPI LONG WINAPI _llseek(HFILE file, LONG offset, int origin);    /* new position or HFILE_ERROR */
WINBASEAPI HFILE WINAPI _lclose(HFILE file);                             /* 0, or HFILE_ERROR */
WINBASEAPI HFILE WINAPI OpenFile(LPCSTR path, LPOFSTRUCT info, UINT style);

/* ---- Files by HANDLE --------------------------------------------------------------------- */

#define GENERIC_READ 0x80000000UL
#define GENERIC_WRITE 0x40000000UL
#define GENERIC_EXECUTE 0x20000000UL
#define GENERIC_ALL 0x10000000UL
#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5
#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_HIDDEN 0x00000002
#define FILE_ATTRIBUTE_SYSTEM 0x00000004
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100
#define FILE_FLAG_WRITE_THROUGH 0x80000000UL
#define FILE_FLAG_RANDOM_ACCESS 0x10000000
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
#define MOVEFILE_REPLACE_EXISTING 0x00000001
#define MOVEFILE_COPY_ALLOWED 0x00000002
#define MOVEFILE_WRITE_THROUGH 0x00000008

#define DRIVE_UNKNOWN 0
#define DRIVE_NO_ROOT_DIR 1
#define DRIVE_REMOVABLE 2
#define DRIVE_FIXED 3
#define DRIVE_REMOTE 4
#define DRIVE_CDROM 5
#define DRIVE_RAMDISK 6

typedef struct _SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

/* Only ever passed as null here: asynchronous I/O is not part of the subset. */
typedef struct _OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  __extension__ union {
    __extension__ struct {
      DWORD Offset;
      DWORD OffsetHigh;
    };
    PVOID Pointer;
  };
  HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;

WINBASEAPI HANDLE WINAPI CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                                     DWORD disposition, DWORD flags, HANDLE templateFile);
WINBASEAPI BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD bytes, LPDWORD read, LPOVERLAPPED ov);
WINBASEAPI BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD bytes, LPDWORD written, LPOVERLAPPED ov);
WINBASEAPI DWORD WINAPI SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method);
WINBASEAPI BOOL WINAPI SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPos, DWORD method);
WINBASEAPI BOOL WINAPI FlushFileBuffers(HANDLE file);
WINBASEAPI DWORD WINAPI GetFileSize(HANDLE file, LPDWORD sizeHigh);
WINBASEAPI BOOL WINAPI GetFileSizeEx(HANDLE file, PLARGE_INTEGER size);
WINBASEAPI BOOL WINAPI SetEndOfFile(HANDLE file);
WINBASEAPI BOOL WINAPI CloseHandle(HANDLE object); /* files, file mappings */
WINBASEAPI BOOL WINAPI DeleteFileA(LPCSTR path);
WINBASEAPI BOOL WINAPI MoveFileA(LPCSTR from, LPCSTR to);
WINBASEAPI BOOL WINAPI MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags);
WINBASEAPI DWORD WINAPI GetFileAttributesA(LPCSTR path);
WINBASEAPI DWORD WINAPI GetTempPathA(DWORD size, LPSTR buffer);
WINBASEAPI UINT WINAPI GetTempFileNameA(LPCSTR folder, LPCSTR prefix, UINT unique, LPSTR name);
WINBASEAPI UINT WINAPI GetDriveTypeA(LPCSTR root);

/* ---- Global, local and heap memory -------------------------------------------------------- */

#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_NOCOMPACT 0x0010
#define GMEM_NODISCARD 0x0020
#define GMEM_ZEROINIT 0x0040
#define GMEM_MODIFY 0x0080
#define GMEM_DISCARDABLE 0x0100
#define GMEM_SHARE 0x2000
#define GMEM_DDESHARE 0x2000
#define GMEM_DISCARDED 0x4000
#define GMEM_INVALID_HANDLE 0x8000
#define GMEM_LOCKCOUNT 0x00FF
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)
#define LMEM_FIXED 0x0000
#define LMEM_MOVEABLE 0x0002
#define LMEM_ZEROINIT 0x0040
#define LMEM_MODIFY 0x0080
#define LHND (LMEM_MOVEABLE | LMEM_ZEROINIT)
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

WINBASEAPI HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes);
WINBASEAPI HGLOBAL WINAPI GlobalReAlloc(HGLOBAL mem, SIZE_T bytes, UINT flags);
WINBASEAPI LPVOID WINAPI GlobalLock(HGLOBAL mem);  /* null for a discarded or bad handle */
WINBASEAPI BOOL WINAPI GlobalUnlock(HGLOBAL mem);  /* TRUE while still locked */
WINBASEAPI HGLOBAL WINAPI GlobalFree(HGLOBAL mem); /* null on success, mem on failure */
WINBASEAPI SIZE_T WINAPI GlobalSize(HGLOBAL mem);
WINBASEAPI HGLOBAL WINAPI GlobalHandle(LPCVOID data);
WINBASEAPI UINT WINAPI GlobalFlags(HGLOBAL mem);
WINBASEAPI HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T bytes);
WINBASEAPI HLOCAL WINAPI LocalReAlloc(HLOCAL mem, SIZE_T bytes, UINT flags);
WINBASEAPI LPVOID WINAPI LocalLock(HLOCAL mem);
WINBASEAPI BOOL WINAPI LocalUnlock(HLOCAL mem);
WINBASEAPI HLOCAL WINAPI LocalFree(HLOCAL mem);
WINBASEAPI SIZE_T WINAPI LocalSize(HLOCAL mem);

#define HEAP_NO_SERIALIZE 0x00000001
#define HEAP_GENERATE_EXCEPTIONS 0x00000004
#define HEAP_ZERO_MEMORY 0x00000008
#define HEAP_REALLOC_IN_PLACE_ONLY 0x00000010

WINBASEAPI HANDLE WINAPI GetProcessHeap(void);
WINBASEAPI LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
WINBASEAPI LPVOID WINAPI HeapReAlloc(HANDLE heap, DWORD flags, LPVOID mem, SIZE_T bytes);
WINBASEAPI BOOL WINAPI HeapFree(HANDLE heap, DWORD flags, LPVOID mem);
WINBASEAPI SIZE_T WINAPI HeapSize(HANDLE heap, DWORD flags, LPCVOID mem); /* (SIZE_T)-1 on failure */

/* ---- Virtual memory and file mappings ----------------------------------------------------- */

#define MEM_COMMIT 0x00001000
#define MEM_RESERVE 0x00002000
#define MEM_DECOMMIT 0x00004000
#define MEM_RELEASE 0x00008000
#define MEM_RESET 0x00080000
#define MEM_TOP_DOWN 0x00100000
#define PAGE_NOACCESS 0x01
#define PAGE_READONLY 0x02
#define PAGE_READWRITE 0x04
#define PAGE_WRITECOPY 0x08
#define PAGE_EXECUTE 0x10
#define PAGE_EXECUTE_READ 0x20
#define PAGE_EXECUTE_READWRITE 0x40
#define SEC_COMMIT 0x08000000
#define FILE_MAP_COPY 0x0001
#define FILE_MAP_WRITE 0x0002
#define FILE_MAP_READ 0x0004
#define FILE_MAP_ALL_ACCESS 0x000F001F

#define PROCESSOR_ARCHITECTURE_INTEL 0
#define PROCESSOR_ARCHITECTURE_ARM 5
#define PROCESSOR_ARCHITECTURE_AMD64 9
#define PROCESSOR_ARCHITECTURE_ARM64 12
#define PROCESSOR_ARCHITECTURE_UNKNOWN 0xFFFF

typedef struct _SYSTEM_INFO {
  __extension__ union {
    DWORD dwOemId;
    __extension__ struct {
      WORD wProcessorArchitecture;
      WORD wReserved;
    };
  };
  DWORD dwPageSize;
  LPVOID lpMinimumApplicationAddress;
  LPVOID lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity; /* 65,536: view offsets must be multiples of it */
  WORD wProcessorLevel;
  WORD wProcessorRevision;
} SYSTEM_INFO, *LPSYSTEM_INFO;

WINBASEAPI LPVOID WINAPI VirtualAlloc(LPVOID address, SIZE_T bytes, DWORD type, DWORD protect);
WINBASEAPI BOOL WINAPI VirtualFree(LPVOID address, SIZE_T bytes, DWORD type); /* MEM_RELEASE: size 0 */
WINBASEAPI void WINAPI GetSystemInfo(LPSYSTEM_INFO info);
WINBASEAPI void WINAPI GetNativeSystemInfo(LPSYSTEM_INFO info);

/* file: a file HANDLE (or HFILE cast), or INVALID_HANDLE_VALUE for memory not backed by a file.
 * Size 0 means the file's size; a larger size extends a file opened for writing. The name is
 * accepted and ignored (mappings are not shared by name). */
WINBASEAPI HANDLE WINAPI CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES sa, DWORD protect,
                                            DWORD sizeHigh, DWORD sizeLow, LPCSTR name);
/* Offsets must be multiples of the allocation granularity (else null, ERROR_MAPPED_ALIGNMENT);
 * bytes 0 maps to the end of the mapping; a view beyond the mapping is refused. */
WINBASEAPI LPVOID WINAPI MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow,
                                       SIZE_T bytes);
WINBASEAPI BOOL WINAPI UnmapViewOfFile(LPCVOID base);
WINBASEAPI BOOL WINAPI FlushViewOfFile(LPCVOID address, SIZE_T bytes);

/* ---- GDI: bitmaps records and palettes ---------------------------------------------------- */

#define PC_RESERVED 0x01
#define PC_EXPLICIT 0x02
#define PC_NOCOLLAPSE 0x04
#define CLR_INVALID 0xFFFFFFFF
#define GDI_ERROR 0xFFFFFFFFL
#define BI_RGB 0L
#define BI_RLE8 1L
#define BI_RLE4 2L
#define BI_BITFIELDS 3L
#define DIB_RGB_COLORS 0
#define DIB_PAL_COLORS 1

typedef struct tagPALETTEENTRY {
  BYTE peRed;
  BYTE peGreen;
  BYTE peBlue;
  BYTE peFlags;
} PALETTEENTRY, *PPALETTEENTRY, *LPPALETTEENTRY;

typedef struct tagLOGPALETTE {
  WORD palVersion; /* 0x300 */
  WORD palNumEntries;
  PALETTEENTRY palPalEntry[1];
} LOGPALETTE, *PLOGPALETTE, *LPLOGPALETTE;

typedef struct tagRGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
} RGBQUAD, *LPRGBQUAD;

typedef struct tagBITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
} BITMAPINFOHEADER, *PBITMAPINFOHEADER, *LPBITMAPINFOHEADER;

typedef struct tagBITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
} BITMAPINFO, *PBITMAPINFO, *LPBITMAPINFO;

#pragma pack(push, 2)
typedef struct tagBITMAPFILEHEADER {
  WORD bfType; /* 'BM' */
  DWORD bfSize;
  WORD bfReserved1;
  WORD bfReserved2;
  DWORD bfOffBits;
} BITMAPFILEHEADER, *PBITMAPFILEHEADER, *LPBITMAPFILEHEADER;
#pragma pack(pop)

WINGDIAPI HPALETTE WINAPI CreatePalette(const LOGPALETTE* palette);
/* entries null: returns the palette's entry count. Otherwise copies at most count entries from
 * start (clipped to the palette) and returns how many it copied; 0 on failure. */
WINGDIAPI UINT WINAPI GetPaletteEntries(HPALETTE palette, UINT start, UINT count, LPPALETTEENTRY entries);
WINGDIAPI UINT WINAPI GetNearestPaletteIndex(HPALETTE palette, COLORREF color);
/* For a palette: stores the entry count as a WORD and returns sizeof(WORD). */
WINGDIAPI int WINAPI GetObjectA(HANDLE object, int bytes, LPVOID out);
WINGDIAPI BOOL WINAPI DeleteObject(HGDIOBJ object);

/* ---- Strings ------------------------------------------------------------------------------ */

WINBASEAPI LPSTR WINAPI lstrcatA(LPSTR dst, LPCSTR src);
WINBASEAPI LPSTR WINAPI lstrcpyA(LPSTR dst, LPCSTR src);
WINBASEAPI LPSTR WINAPI lstrcpynA(LPSTR dst, LPCSTR src, int size); /* always terminated */
WINBASEAPI int WINAPI lstrlenA(LPCSTR s);
WINBASEAPI int WINAPI lstrcmpA(LPCSTR a, LPCSTR b);
WINBASEAPI int WINAPI lstrcmpiA(LPCSTR a, LPCSTR b);
/* At most 1,024 bytes with the terminator, as on Windows. Conversions: %d %i %u %x %X %c %s %%,
 * flags '-' '0' '#', width, precision (for %s), the size modifiers 'l' (32 bits) and 'h'. */
WINUSERAPI int WINAPIV wsprintfA(LPSTR out, LPCSTR format, ...);
WINUSERAPI int WINAPI wvsprintfA(LPSTR out, LPCSTR format, va_list args);
WINBASEAPI int WINAPI MulDiv(int number, int numerator, int denominator);

#define lstrcat lstrcatA
#define lstrcpy lstrcpyA
#define lstrcpyn lstrcpynA
#define lstrlen lstrlenA
#define lstrcmp lstrcmpA
#define lstrcmpi lstrcmpiA
#define wsprintf wsprintfA
#define wvsprintf wvsprintfA

/* ---- Libraries ---------------------------------------------------------------------------- */

#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004

/* "x.dll" is loaded as "libx.so" (also tried in lower case); a folder stays: "/d/x.dll" ->
 * "/d/libx.so". Bare names use the loader's normal search, which includes the folder of
 * libpimwin32.so (it is built with $ORIGIN in its run path). */
WINBASEAPI HMODULE WINAPI LoadLibraryA(LPCSTR name);
WINBASEAPI BOOL WINAPI FreeLibrary(HMODULE module);
WINBASEAPI FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name);
WINBASEAPI HMODULE WINAPI GetModuleHandleA(LPCSTR name); /* null: the executable */
WINBASEAPI BOOL WINAPI GetModuleHandleExA(DWORD flags, LPCSTR nameOrAddress, HMODULE* module);
WINBASEAPI DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);

/* ---- Threads and their synchronisation ----------------------------------------------------
 * Over POSIX threads. A thread HANDLE is the address of a registered thread object; waiting
 * on it (INFINITE or a time-out) joins the thread, CloseHandle releases the handle (a thread
 * still running is detached and runs on). Only the default stack size and no creation flags
 * are taken. CRITICAL_SECTION and CONDITION_VARIABLE hold the pthread objects themselves;
 * a critical section may be entered again by its owner, as on Windows. */
typedef DWORD(WINAPI* PTHREAD_START_ROUTINE)(LPVOID parameter);
typedef PTHREAD_START_ROUTINE LPTHREAD_START_ROUTINE;
typedef struct _RTL_CRITICAL_SECTION {
  pthread_mutex_t mutex;
} CRITICAL_SECTION, *PCRITICAL_SECTION, *LPCRITICAL_SECTION;
typedef struct _RTL_CONDITION_VARIABLE {
  pthread_cond_t cond;
} CONDITION_VARIABLE, *PCONDITION_VARIABLE;

#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0u
#define WAIT_TIMEOUT 258u
#define WAIT_FAILED 0xFFFFFFFFu

WINBASEAPI HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES sa, SIZE_T stackBytes, LPTHREAD_START_ROUTINE start,
                                      LPVOID parameter, DWORD flags, LPDWORD threadId);
/* Threads only: WAIT_OBJECT_0 once the thread has ended, WAIT_FAILED for anything else. */
WINBASEAPI DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD milliseconds);
WINBASEAPI void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION section);
WINBASEAPI void WINAPI EnterCriticalSection(LPCRITICAL_SECTION section);
WINBASEAPI void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION section);
WINBASEAPI void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION section);
WINBASEAPI void WINAPI InitializeConditionVariable(PCONDITION_VARIABLE variable);
/* INFINITE only waits without end; FALSE with ERROR_TIMEOUT when the time ran out. */
WINBASEAPI BOOL WINAPI SleepConditionVariableCS(PCONDITION_VARIABLE variable, PCRITICAL_SECTION section,
                                                DWORD milliseconds);
WINBASEAPI void WINAPI WakeConditionVariable(PCONDITION_VARIABLE variable);
WINBASEAPI void WINAPI WakeAllConditionVariable(PCONDITION_VARIABLE variable);
/* The pseudo handle of the calling process; needs no CloseHandle. */
WINBASEAPI HANDLE WINAPI GetCurrentProcess(void);
/* The processors the process may run on (the first 64, one bit each), and those the system has. */
WINBASEAPI BOOL WINAPI GetProcessAffinityMask(HANDLE process, PDWORD_PTR processMask, PDWORD_PTR systemMask);
/* Sets the calling thread's processors (threads it starts later inherit them): the process's
 * for a host that sets it before it starts threads of its own. */
WINBASEAPI BOOL WINAPI SetProcessAffinityMask(HANDLE process, DWORD_PTR processMask);

/* ---- System folders, time ----------------------------------------------------------------- */

/* Return the length without the terminator, or the size needed (with it) when size is too small. */
WINBASEAPI UINT WINAPI GetWindowsDirectoryA(LPSTR buffer, UINT size);
WINBASEAPI UINT WINAPI GetSystemDirectoryA(LPSTR buffer, UINT size);
WINBASEAPI DWORD WINAPI GetTickCount(void);
WINBASEAPI void WINAPI Sleep(DWORD milliseconds);
WINBASEAPI void WINAPI OutputDebugStringA(LPCSTR text); /* stderr when PIM_DEBUG_OUTPUT is set */

/* ---- Private profile (INI) files ---------------------------------------------------------- */

WINBASEAPI UINT WINAPI GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT fallback, LPCSTR file);
WINBASEAPI DWORD WINAPI GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR fallback, LPSTR out,
                                                 DWORD size, LPCSTR file);
WINBASEAPI BOOL WINAPI WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file);

/* ---- User interface (sinks for now) ------------------------------------------------------- */

#define WM_NULL 0x0000
#define WM_CLOSE 0x0010
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_COMMAND 0x0111
#define WM_USER 0x0400
#define VK_RETURN 0x0D
#define VK_ESCAPE 0x1B
#define MB_OK 0x00000000L
#define MB_OKCANCEL 0x00000001L
#define MB_YESNO 0x00000004L
#define MB_ICONHAND 0x00000010L
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONQUESTION 0x00000020L
#define MB_ICONEXCLAMATION 0x00000030L
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONASTERISK 0x00000040L
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_TYPEMASK 0x0000000FL
#define MB_ICONMASK 0x000000F0L
#define MB_SYSTEMMODAL 0x00001000L
#define MB_TASKMODAL 0x00002000L
#define IDOK 1
#define IDCANCEL 2
#define IDYES 6
#define IDNO 7

WINUSERAPI HWND WINAPI GetActiveWindow(void); /* the running dialog, else null (Dialog boxes) */
WINUSERAPI BOOL WINAPI PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
WINUSERAPI BOOL WINAPI MessageBeep(UINT type);
WINUSERAPI int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

#define PostMessage PostMessageA
#define MessageBox MessageBoxA

/* String resources. A module's string tables come from its resource script, turned into a
 * PimStringResources record at build time (tools/rcstrings.py, see "String tables" below).
 *   LoadStringA     copies string id of the module `instance` names (null: the executable)
 *                   into buffer, cut to size - 1 bytes at a character boundary and always
 *                   terminated; returns the bytes copied. A missing string, or a module
 *                   without tables, gives an empty buffer and 0 (ERROR_RESOURCE_NAME_NOT_FOUND,
 *                   ERROR_RESOURCE_DATA_NOT_FOUND); size <= 0 copies nothing and returns 0.
 *                   As on Windows, strings are kept in blocks of 16 ids, and the block of id
 *                   is taken from the best language that has it, for the user's language
 *                   (GetUserDefaultUILanguage): that language, else another of the same
 *                   primary language, else English (US), else any English, else any; a
 *                   string missing from that block is missing. Texts are UTF-8.
 *   GetUserDefaultUILanguage   the language of the first of LC_ALL, LC_MESSAGES and LANG that
 *                   is set and not empty ("ll_CC.codeset@modifier"); English (US), 0x0409,
 *                   for "C", "POSIX", none, or a language the layer does not know. */
typedef WORD LANGID;
#define MAKELANGID(primary, sub) ((WORD)((((WORD)(sub)) << 10) | (WORD)(primary)))
#define PRIMARYLANGID(lang) ((WORD)(lang) & 0x3ff)
#define SUBLANGID(lang) ((WORD)(lang) >> 10)
#define LANG_NEUTRAL 0x00
#define LANG_CHINESE 0x04
#define LANG_ENGLISH 0x09
#define SUBLANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define SUBLANG_ENGLISH_US 0x01
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812L
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L

WINUSERAPI int WINAPI LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size);
WINBASEAPI LANGID WINAPI GetUserDefaultUILanguage(void);

#define LoadString LoadStringA

/* ---- Dialog boxes ------------------------------------------------------------------------
 * Modal dialogs from a module's dialog templates (see "Dialog templates" below), run by the
 * dialog driver a host installs (PimSetDialogDriver). The dialog and its controls are
 * HWNDs that live while DialogBoxParamA runs; any other HWND is refused (FALSE, 0 or an
 * empty text, with ERROR_INVALID_WINDOW_HANDLE).
 *   DialogBoxParamA  finds template `name` (MAKEINTRESOURCEA(id)) of `instance` in the
 *                    user's language (chosen as LoadStringA chooses a string table), sends
 *                    WM_INITDIALOG(0, param) to proc, runs the driver and returns what the
 *                    procedure passed to EndDialog. -1 when there is no such template
 *                    (ERROR_RESOURCE_NAME_NOT_FOUND), no procedure, or no driver to show it
 *                    (ERROR_NOT_SUPPORTED). A driver that returns with the dialog still open
 *                    closes it as the close box does (WM_CLOSE; a procedure that ignores
 *                    that too ends with IDCANCEL).
 *   EndDialog        records the result; the dialog ends once the message at hand is done.
 *   SendMessageA     to the dialog: calls its procedure; WM_CLOSE that the procedure leaves
 *                    alone becomes WM_COMMAND IDCANCEL, as in Windows' default dialog
 *                    handling. To a button: BM_GETCHECK, BM_SETCHECK, and BM_CLICK, which
 *                    checks an automatic radio button (clearing the other automatic radio
 *                    buttons of its group, the run of controls from one WS_GROUP to the
 *                    next) and sends WM_COMMAND(MAKEWPARAM(id, BN_CLICKED), button).
 *   CheckRadioButton checks `check` and clears every other button whose id is in first ...
 *                    last; ids without a control are skipped.
 *   GetWindowTextA   the caption of the dialog or the text of a control (UTF-8), cut to
 *                    size - 1 bytes at a character boundary.
 *   GetActiveWindow  the innermost running dialog, else null. */
#define WM_INITDIALOG 0x0110
#define BN_CLICKED 0
#define BM_GETCHECK 0x00F0
#define BM_SETCHECK 0x00F1
#define BM_CLICK 0x00F5
#define BST_UNCHECKED 0x0000
#define BST_CHECKED 0x0001
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_SYSMENU 0x00080000L
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L
#define DS_SETFONT 0x40L
#define DS_MODALFRAME 0x80L
#define BS_PUSHBUTTON 0x00000000L
#define BS_DEFPUSHBUTTON 0x00000001L
#define BS_CHECKBOX 0x00000002L
#define BS_AUTOCHECKBOX 0x00000003L
#define BS_RADIOBUTTON 0x00000004L
#define BS_AUTORADIOBUTTON 0x00000009L
#define BS_TYPEMASK 0x0000000FL
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#define ERROR_TIMEOUT 1460L
#define MAKEWPARAM(lo, hi) ((WPARAM)(DWORD)MAKELONG(lo, hi))
#define MAKEINTRESOURCEA(i) ((LPSTR)(ULONG_PTR)((WORD)(i)))
#define IS_INTRESOURCE(r) ((((ULONG_PTR)(r)) >> 16) == 0)

typedef INT_PTR(CALLBACK* DLGPROC)(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

WINUSERAPI INT_PTR WINAPI DialogBoxParamA(HINSTANCE instance, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param);
WINUSERAPI BOOL WINAPI EndDialog(HWND dialog, INT_PTR result);
WINUSERAPI LRESULT WINAPI SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
WINUSERAPI HWND WINAPI GetDlgItem(HWND dialog, int id);
WINUSERAPI BOOL WINAPI CheckRadioButton(HWND dialog, int first, int last, int check);
WINUSERAPI BOOL WINAPI CheckDlgButton(HWND dialog, int id, UINT check);
WINUSERAPI UINT WINAPI IsDlgButtonChecked(HWND dialog, int id);
WINUSERAPI int WINAPI GetWindowTextA(HWND window, LPSTR buffer, int size);

#define DialogBoxParam DialogBoxParamA
#define SendMessage SendMessageA
#define GetWindowText GetWindowTextA
#define MAKEINTRESOURCE MAKEINTRESOURCEA

/* ---- String tables (POSIX only) ------------------------------------------------------------
 * What a module holds in place of a string-table resource: generated from its .rc script,
 * exported by the module under the name PIM_STRING_RESOURCES_SYMBOL, found by LoadStringA with
 * dlsym in the module its instance handle names. One table per resource language; a table's
 * entries are in ascending id order. */
typedef struct PimStringEntry {
  UINT id;
  const char* text; /* UTF-8 */
} PimStringEntry;

typedef struct PimStringTable {
  LANGID language; /* MAKELANGID(primary, sub), as the script's LANGUAGE statement names it */
  UINT count;
  const PimStringEntry* entries;
} PimStringTable;

typedef struct PimStringResources {
  UINT count;
  const PimStringTable* tables;
} PimStringResources;

#define PIM_STRING_RESOURCES_SYMBOL "PimModuleStrings"

/* ---- Sinks (POSIX only) --------------------------------------------------------------------
 * A host or a test sees the user-interface calls here. Each setter replaces the previous sink;
 * null restores the default. ctx is handed back to the sink unchanged.
 *   message box: default prints "caption: text" to stderr and answers IDOK; a sink returns the
 *                button the user chose.
 *   beep:        default does nothing.
 *   post:        PostMessageA always records the last message (PimGetLastPostedMessage) and
 *                then calls the sink, if any. */
typedef int (*PimMessageBoxSink)(void* ctx, HWND owner, LPCSTR text, LPCSTR caption, UINT type);
typedef void (*PimMessageBeepSink)(void* ctx, UINT type);
typedef void (*PimPostMessageSink)(void* ctx, HWND window, UINT message, WPARAM wParam, LPARAM lParam);

typedef struct PimPostedMessage {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD count; /* messages posted since the process started (or the last reset) */
} PimPostedMessage;

PIMWIN32_API void PimSetMessageBoxSink(PimMessageBoxSink sink, void* ctx);
PIMWIN32_API void PimSetMessageBeepSink(PimMessageBeepSink sink, void* ctx);
PIMWIN32_API void PimSetPostMessageSink(PimPostMessageSink sink, void* ctx);
/* Copies the last posted message; FALSE (and count 0) when none was posted. */
PIMWIN32_API BOOL PimGetLastPostedMessage(PimPostedMessage* out);
PIMWIN32_API void PimResetPostedMessages(void);

/* ---- Dialog templates and the dialog driver (POSIX only) ---------------------------------
 * What a module holds in place of its dialog resources: generated from its .rc script with
 * the string tables (tools/rcstrings.py), exported under PIM_DIALOG_RESOURCES_SYMBOL. One
 * template per dialog and language; coordinates in dialog units, as the script gives them;
 * styles as in the script, WS_CHILD | WS_VISIBLE included for controls.
 *
 * A dialog is shown by the driver the host installs: DialogBoxParamA calls it once, after
 * WM_INITDIALOG, with the running dialog and its template. The driver shows the controls
 * (their state through IsDlgButtonChecked), acts for the user through SendMessageA
 * (BM_CLICK on a control, WM_CLOSE on the dialog) and returns once PimDialogEnded says so
 * (or when it gives up; the dialog is then closed). Without a driver no dialog can be shown
 * and DialogBoxParamA returns -1. */
typedef struct PimDialogControl {
  WORD id;
  DWORD style;          /* WS_* | BS_* (class "Button") */
  short x, y, cx, cy;   /* dialog units */
  const char* className; /* "Button", "Static", "Edit" ... */
  const char* text;     /* UTF-8; '&' marks the accelerator, "&&" is an ampersand */
} PimDialogControl;

typedef struct PimDialogTemplate {
  LANGID language;
  WORD id;
  DWORD style;          /* DS_* | WS_*; DS_SETFONT when the script names a font */
  short x, y, cx, cy;
  const char* caption;  /* UTF-8 */
  const char* font;     /* face name, or null */
  WORD pointSize;
  UINT count;
  const PimDialogControl* controls; /* in tab order */
} PimDialogTemplate;

typedef struct PimDialogResources {
  UINT count;
  const PimDialogTemplate* dialogs;
} PimDialogResources;

#define PIM_DIALOG_RESOURCES_SYMBOL "PimModuleDialogs"

typedef void (*PimDialogDriver)(void* ctx, HWND dialog, const PimDialogTemplate* dialogTemplate);

/* Replaces the driver (null: none, so no dialog can be shown). */
PIMWIN32_API void PimSetDialogDriver(PimDialogDriver driver, void* ctx);
/* Whether the running dialog has ended (EndDialog), and with what result. */
PIMWIN32_API BOOL PimDialogEnded(HWND dialog, INT_PTR* result);
/* The template a module would show for dialog id in the user's language, or null. */
PIMWIN32_API const PimDialogTemplate* PimFindDialogTemplate(HINSTANCE instance, WORD id);

/* ---- Fault injection (POSIX only) ----------------------------------------------------------
 * Every system call the layer makes goes through a named table, so a test can make one fail:
 *   PimPosixFailCall("read", 1)  the next read fails; ("read", 3) the third from now; the
 *                                call fails once, then the layer behaves normally again.
 *   PimPosixFailCalls(name, nth, persist)  as PimPosixFailCall; with persist TRUE every call
 *                                from the nth on fails (memory or a disk that stays gone).
 *   nth <= 0                     cancels a pending failure of that call.
 * Names: "open" "close" "read" "write" "lseek" "fstat" "stat" "fsync" "ftruncate" "unlink"
 * "rename" "malloc" (every allocation: malloc, calloc, realloc) "mmap" "munmap" "mprotect"
 * "msync" (FlushViewOfFile) "dlopen" "mkstemp" "dup" "thread" (CreateThread), and "*": the calls of every kind
 * together in the order they are made, except the releases close and munmap. A failed call
 * sets errno as the real failure would (EIO for read/write/fsync, ENOSPC is not simulated,
 * ENOMEM for allocations and mmap, EBADF ...); a failed close has still released its
 * descriptor, as Linux's does. Returns FALSE for an unknown name.
 * PimPosixCallCount(name) counts the calls made so far (so a test can loop nth over every
 * call site of an operation); PimPosixResetFaults() cancels all failures and zeroes the counts.
 * PimPosixCountLive() counts the objects alive now, so a test can tell that an operation
 * released everything it took. */
typedef struct PimPosixLiveObjects {
    long globalBlocks;    /* GlobalAlloc / LocalAlloc handles not yet freed */
    long heapBlocks;      /* HeapAlloc blocks not yet freed */
    long virtualRegions;  /* VirtualAlloc regions not yet released */
    long views;           /* MapViewOfFile views not yet unmapped */
    long mappings;        /* CreateFileMappingA objects not yet closed */
    long palettes;        /* CreatePalette objects not yet deleted */
    long threads;         /* CreateThread handles not yet closed */
} PimPosixLiveObjects;
PIMWIN32_API BOOL PimPosixFailCall(const char* name, int nth);
PIMWIN32_API BOOL PimPosixFailCalls(const char* name, int nth, BOOL persist);
PIMWIN32_API long PimPosixCallCount(const char* name);
PIMWIN32_API void PimPosixResetFaults(void);
PIMWIN32_API void PimPosixCountLive(PimPosixLiveObjects* live);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* POSIX */

#endif /* PIM_PLATFORM_WIN32API_H */
