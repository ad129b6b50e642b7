/* pimtif32: the TIFF format module of the pim family.
 *
 * A host opens a TIFF file itself and passes the handle (an HFILE; on POSIX the file
 * descriptor) to the entry points below. Reading is header first, then the pixels into
 * a pixel store (ImgObject) that holds a bottom-up DIB. Every entry point returns
 * non-zero for success and 0 for failure; pimGetError() tells the coarse reason.
 *
 * On 32-bit Windows the entry points are __stdcall and exported undecorated, by name
 * and at the fixed ordinals of pimtif32.def. On POSIX they have the platform's default
 * convention, and the Win32 types come from the platform layer (libpimwin32).
 */
#ifndef PIMTIF32_H
#define PIMTIF32_H

#include <stdint.h>
#include "win32api.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define PIMAPI __stdcall
#define PIM_EXPORT
#else
#define PIMAPI
#define PIM_EXPORT __attribute__((visibility("default")))
#endif

/* The image as the host sees it. The host allocates it; the read-header calls fill it,
 * the save-header calls read imageType, width, height, bitCount, the resolutions and
 * palette. Natural alignment: 52 bytes in the 32-bit build (56 on x86-64, where the
 * palette handle is 8 bytes). */
typedef struct ImageHeader {
    int16_t  imageType;    /* PIM_IMAGE_* below, or the bit count itself */
    int32_t  width;        /* pixels per row */
    int32_t  height;       /* rows */
    int32_t  rowBytes;     /* bytes per DIB row: ((bitCount * width + 31) / 32) * 4 */
    int16_t  bitCount;     /* DIB bits per pixel */
    int32_t  xResolution;  /* dots per inch as the file states them */
    int32_t  yResolution;
    uint32_t spare;        /* the host's; never touched */
    HPALETTE palette;      /* on read: a palette the host then owns (or null) */
    int32_t  reserved1;    /* -1 on read */
    int32_t  reserved2;    /* -1 on read */
    int16_t  formatId;     /* 6: this module's number in the family */
    int32_t  reserved3;    /* 1 on read */
} ImageHeader;

/* imageType codes */
enum {
    PIM_IMAGE_BILEVEL = 0,   /* 1 bit */
    PIM_IMAGE_RGB24 = 1,     /* 24 bits (also 32-bit files, the fourth sample hidden) */
    PIM_IMAGE_PALETTE4 = 2,
    PIM_IMAGE_PALETTE8 = 3,
    PIM_IMAGE_GREY4 = 4,
    PIM_IMAGE_GREY8 = 5,
    PIM_IMAGE_RGB48 = 9,
    PIM_IMAGE_BITS16 = 10
};

/* The host's pixel store: a bottom-up DIB in global memory, behind a pointer, in a
 * file mapping or in a file. 40 bytes in the 32-bit build (48 on x86-64). */
typedef struct ImgObject {
    int32_t  size;          /* bytes in the store (DIB forms: header, colours and bits) */
    int16_t  kind;          /* PIM_KIND_* */
    HANDLE   handle;        /* global handle, file handle or pointer, as kind says */
    uint32_t unused1[2];
    uint32_t granularity;   /* allocation granularity of the mapping (storage 1) */
    uint32_t unused2[2];
    uint32_t storage;       /* PIM_STORAGE_*: where the bits live for kind != 2 */
    HANDLE   storageHandle; /* file mapping (storage 1) or file (storage 2) */
} ImgObject;

enum { PIM_KIND_POINTER = 0, PIM_KIND_GLOBAL = 1, PIM_KIND_FILE = 2 };
enum { PIM_STORAGE_MEMORY = 0, PIM_STORAGE_MAPPING = 1, PIM_STORAGE_FILE = 2 };

/* Progress and abort: called with (minimum, maximum, position); return 0 to go on,
 * anything else to abort the running operation. */
typedef int32_t (PIMAPI *PimWaitingCallback)(int32_t minimum, int32_t maximum, int32_t position);

/* pimGetError() values: the coarse class of the last failure. */
enum {
    PIM_LASTERROR_MEMORY = 1,     /* memory or a pixel store could not be had */
    PIM_LASTERROR_BADHANDLE = 2,  /* a reading call got the invalid handle -1 */
    PIM_LASTERROR_WRITE = 3,      /* a write to a file failed */
    PIM_LASTERROR_NOTTIFF = 4,    /* not a TIFF file this module reads */
    PIM_LASTERROR_ALPHA_LZW = 5   /* alpha read of an LZW image */
};

/* Detailed codes kept by the module (only negative ones reach pimGetErrorCode). */
enum {
    PIM_ERR_NONE = 0,
    PIM_ERR_SHORTREAD = 1,
    PIM_ERR_WRITE = 2,
    PIM_ERR_MEMORY = 3,
    PIM_ERR_FORMAT = 4,
    PIM_ERR_COMPRESSION = 5,
    PIM_ERR_JPEGLAYOUT = 7,
    PIM_ERR_ABORT = 8,
    PIM_ERR_JPEGDECODE = 0x4000,
    PIM_ERR_ENCODE = 0x4001,
    PIM_ERR_CCITTOPEN = 0x4003,
    PIM_ERR_SUBFORMAT = -13
};

PIM_EXPORT int32_t  PIMAPI pimGetError(void);
PIM_EXPORT int32_t  PIMAPI pimGetErrorCode(void);
PIM_EXPORT LONG_PTR PIMAPI pimSetWaitingCallback(PimWaitingCallback callback);

PIM_EXPORT int32_t  PIMAPI pimReadHeader(HFILE file, ImageHeader* header, int32_t wantPalette);
PIM_EXPORT int32_t  PIMAPI pimReadHeaderExt(HFILE file, ImageHeader* header, int32_t wantPalette, uint32_t base);
PIM_EXPORT int32_t  PIMAPI pimIsCorrectHeader(const char* fileName);
PIM_EXPORT LONG_PTR PIMAPI pimReadPalette(HFILE file);
PIM_EXPORT int32_t  PIMAPI pimGetImgCount(HFILE file);
PIM_EXPORT int32_t  PIMAPI pimReadHeaderM(HFILE file, ImageHeader* header, int32_t wantPalette, int32_t page);

/* Reading the pixels of the image whose header was read last. `store` receives a
 * bottom-up DIB; the DIB forms place the bits bitsOffset bytes into the store (after
 * the host's own DIB header and colour table; bitsOffset is taken as a signed 16-bit
 * number). The DIB has the header's bitCount, except that a 32-bit (RGBA) image whose
 * store holds 4 x width x height bytes of bits arrives as 32-bit pixels B, G, R, 255 - A.
 * Only the pixel bits are written.
 *
 * A memory or mapped store must hold every slot: bitsOffset + rowBytes x height bytes
 * (for a global block, both its size field and the block itself). A store too small, a
 * negative bitsOffset, or an alpha store whose plane does not fit fails the read before
 * anything is written, as a store that cannot be locked does: result 0, ErrorCode 3
 * (memory), pimGetError() 1. A layout the module does not read (separate planes other
 * than four 1-bit planes or three or four 8- or 16-bit samples) fails with pimGetError()
 * 4. A short file still visits every row and returns 0. Progress is reported for a file
 * store or one of more than 786,432 bytes; an abort answer ends the read with 0. */
PIM_EXPORT int32_t  PIMAPI pimReadImg(HFILE file, ImgObject* store);
PIM_EXPORT int32_t  PIMAPI pimReadDIBImg(HFILE file, ImgObject* store, int32_t bitsOffset);
/* The TIFF lies inside a larger file at `base`; strips without byte counts run to `end`. */
PIM_EXPORT int32_t  PIMAPI pimReadDIBImgExt(HFILE file, ImgObject* store, int32_t bitsOffset,
                                            uint32_t base, uint32_t end);
/* RGBA images: colour into `store`, 255 - alpha into the 8-bit plane of `alphaStore`
 * (rows of ((width + 3) / 4) x 4 bytes, bottom-up, from alphaOffset; always in the memory
 * of the alpha store's handle). pimReadAlpha reads only the plane, of a chunky,
 * uncompressed 32-bit image (pimGetError() 4 otherwise, 5 for LZW). */
PIM_EXPORT int32_t  PIMAPI pimReadImageWithAlpha(HFILE file, ImgObject* store, int32_t bitsOffset,
                                                 ImgObject* alphaStore, int32_t alphaOffset);
PIM_EXPORT int32_t  PIMAPI pimReadAlpha(HFILE file, ImgObject* alphaStore, int32_t alphaOffset);

/* Line-by-line reading of uncompressed images, in file order (row 0 = top). A line
 * receives the row's packed bytes in DIB order, never more than the header's rowBytes
 * (a 32-bit image: 3 x width bytes B, G, R). pimIsCompress() is 1 when the image cannot be
 * read so. */
PIM_EXPORT int32_t  PIMAPI pimIsCompress(void);
PIM_EXPORT int32_t  PIMAPI pimSkipDIBImgLine(HFILE file, int32_t rows);
PIM_EXPORT int32_t  PIMAPI pimReadCurDIBImgLine(HFILE file, void* line);

/* Writing: a two-call protocol. pimSaveHeader turns the host's header into a TIFF
 * directory, with the compression chosen in the settings file (section "TIFF", key
 * "CompressType": 0 none, 1 PackBits, 2 LZW, 3 CCITT Group 3, 4 Group 4, 6 uncompressed
 * YCbCr), and writes everything but the pixels; exactly one image call then writes the
 * pixels of the store, a bottom-up DIB of the header's bitCount. Files are Intel order,
 * one strip. A combination the writer cannot produce is refused by the header call with
 * a warning box. The settings file is named with pimSetZozedoIniPath (see the README). */
PIM_EXPORT char*   PIMAPI pimSetZozedoIniPath(const char* path);
/* Writes nothing and returns 0, with ErrorCode 4 and the "File type error!" box, for a
 * header the file could not hold whole: a bitCount other than 1, 4, 8, 16, 24, 32 or 48,
 * a width or height of 0 or less, or an image whose strip could end beyond what TIFF's
 * 32-bit offsets address (the strip's offset plus the largest strip the chosen coding can
 * produce for it, above 0xFFFFFFFF; JPEG strips are not bounded here). Any height that
 * passes is written whole: RowsPerStrip is a LONG above 65,535 rows. A failed write
 * returns 0 with ErrorCode 2. */
PIM_EXPORT int32_t PIMAPI pimSaveHeader(HFILE file, const ImageHeader* header, int32_t ignored1, int32_t ignored2);
PIM_EXPORT int32_t PIMAPI pimSavePalette(int32_t ignored1, int32_t ignored2);
PIM_EXPORT int32_t PIMAPI pimSaveData(int32_t ignored1, int32_t ignored2, int32_t ignored3, int32_t ignored4);
PIM_EXPORT int32_t PIMAPI pimSaveImg(HFILE file, ImgObject* store);
PIM_EXPORT int32_t PIMAPI pimSaveDIBImg(HFILE file, ImgObject* store, int32_t bitsOffset);
/* The TIFF lies at `base` inside the host's file (exported as _pimSaveDIBImgExt@20 by the
 * DLL): positions sought are base + those the header call recorded, values stored stay
 * relative to the TIFF. */
PIM_EXPORT int32_t PIMAPI pimSaveDIBImgExt(HFILE file, ImgObject* store, int32_t bitsOffset, uint32_t base,
                                           int32_t ignored);

/* One more page at the end of a TIFF file (open for reading and writing): as
 * pimSaveHeader, but the directory goes behind the file's end and the uncompressed YCbCr
 * option is refused ("Unknown subformat!", ErrorCode 5). The image call that follows
 * writes the strip and only then links the page into the chain, so the pages already in
 * the file stay readable whatever happens, and the new page is either complete or not in
 * the chain (an image call that fails or is aborted leaves it out). An empty file gets
 * the header and its first page. Refused with nothing written (ErrorCode 4, "File type
 * error!"): a file that holds data but no readable page, a Motorola-order file, and a
 * page that would lie beyond 32-bit offsets. */
PIM_EXPORT int32_t PIMAPI pimSaveHeaderM(HFILE file, const ImageHeader* header, int32_t ignored1, int32_t ignored2);

/* Images with alpha, described by a BITMAPINFOHEADER of 24 or 32 bits, bottom-up
 * (biHeight > 0) and BI_RGB (anything else: ErrorCode 4, "File type error!", nothing
 * written). Written uncompressed whatever the settings say: R, G, B and an unassociated
 * alpha sample. The image call takes a 32-bit DIB of B, G, R, 255 - A (alphaStore null),
 * or a 24-bit DIB and in alphaStore an 8-bit plane of 255 - A (bottom-up rows of
 * ((width + 3) / 4) x 4 bytes from alphaOffset). */
PIM_EXPORT int32_t PIMAPI pimSaveHeaderWithAlpha(HFILE file, const BITMAPINFOHEADER* info);
PIM_EXPORT int32_t PIMAPI pimSaveImageWithAlpha(HFILE file, ImgObject* store, int32_t bitsOffset,
                                                ImgObject* alphaStore, int32_t alphaOffset);

/* Options and capabilities, asked by a host that offers a save-option button and a
 * file-type list for every module of the family. */
/* The capability record: 44 bytes, natural alignment (the numeric fields are the host's
 * to interpret; this module supplies its values). */
typedef struct PimCapability {
    char     shortName[4];   /* "TIF" */
    int32_t  field4;         /* 0 */
    int32_t  field8;         /* 1 */
    int32_t  field12;        /* 1 */
    int32_t  field16;        /* 0 */
    int32_t  field20;        /* 1 */
    uint8_t  flags;          /* 0xBF */
    char     fileName[13];   /* "pimtif32.dll" */
    int16_t  field38;        /* 2 */
    int32_t  field40;        /* 907 */
} PimCapability;

/* 1: the module has a save option (the compression), shown by pimSetSaveOption. */
PIM_EXPORT int32_t PIMAPI pimNeedSaveOption(void);
/* 0: no read option; pimSetReadOption does nothing. */
PIM_EXPORT int32_t PIMAPI pimNeedReadOption(void);
PIM_EXPORT int32_t PIMAPI pimSetReadOption(int32_t ignored);
/* Shows the modal dialog "TIFF Save Option" (owned by the active window) with the option
 * of the settings file selected; OK writes the choice back. 1 after OK, 2 after Cancel or
 * closing, -1 when the dialog cannot be shown. On POSIX the dialog runs through the driver
 * a host installs (PimSetDialogDriver in win32api.h). */
PIM_EXPORT INT_PTR PIMAPI pimSetSaveOption(int32_t ignored);
/* The dialog's procedure, exported for hosts that show the module's dialog themselves. */
PIM_EXPORT INT_PTR PIMAPI xDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
/* Subformats 0, 2, 4 and 5 are accepted (1, with no further effect); any other sets
 * pimGetErrorCode() to -13 and returns 0. */
PIM_EXPORT int32_t PIMAPI pimSetSubformat(int32_t subformat);
/* The family's subformat number of the option in the settings file (read afresh): 0 none
 * (also uncompressed YCbCr and unknown options), 2 Group 3, 3 LZW, 4 Group 4, 5 PackBits,
 * 7 JPEG. */
PIM_EXPORT int32_t PIMAPI pimGetSubformat(int32_t ignored);
/* Copies the capability record; 1 (0 for a null record). */
PIM_EXPORT int32_t PIMAPI pimGetCap(PimCapability* record);

/* Streaming: rows handed to or asked of the host one at a time, without a pixel store;
 * no progress is reported. Row index 0 is the top row; rows are packed (rowBytes: 1 bit:
 * (width + 7) / 8, 8 bits: width, 24 bits: 3 x width) in DIB sample order: bilevel 0 =
 * black with the default palette, colour blue, green, red. A callback's result is ignored.
 *
 * pimDecodeImg parses the first image of the file (a TIFF starting at `base`, 0 for a plain
 * file) and calls callback(row, user, index, 0) for every row; `row` is valid until the
 * callback returns. Uncompressed, PackBits and CCITT (Compression 2, 3, 4) images, giving
 * the rows pimReadImg places. 1 when every row came from whole data; 0, after every row
 * was delivered, when the file ended early; 0 with no callback for an unreadable file, a
 * compression or layout it cannot walk (LZW, JPEG: pimGetError() 4) or no memory. */
typedef int32_t (PIMAPI *PimDecodeRowCallback)(const uint8_t* row, LONG_PTR user, int32_t index, int32_t reserved);
PIM_EXPORT int32_t PIMAPI pimDecodeImg(HFILE file, uint32_t base, int32_t ignored1, PimDecodeRowCallback callback,
                                       LONG_PTR user, int32_t ignored2);
/* pimEncodeImg writes a one-strip TIFF of the image `info` describes (biWidth, biHeight
 * rows, biBitCount 1, 8 or 24, the resolution), calling callback(user, row, index, 0) for
 * each row, top first; the host fills rowBytes bytes at `row`. Subformat 0 none, 1 or 2
 * CCITT Group 3 (one-dimensional), 3 LZW, 4 or 6 Group 4, 5 PackBits; CCITT takes 1-bit
 * images only. The subformat becomes the module's compression option. 1 when the file is
 * written whole; the handle is then closed. 0 leaves the handle open: a subformat outside
 * the list (pimGetErrorCode() -13), another bit count, no pixels or no memory (nothing
 * written), or a failed write (pimGetError() 3). */
typedef int32_t (PIMAPI *PimEncodeRowCallback)(LONG_PTR user, uint8_t* row, int32_t index, int32_t reserved);
PIM_EXPORT int32_t PIMAPI pimEncodeImg(HFILE file, const BITMAPINFOHEADER* info, int32_t subformat,
                                       PimEncodeRowCallback callback, LONG_PTR user);

#ifdef __cplusplus
}
#endif

#if defined(_WIN32) && !defined(_WIN64)
#include <stddef.h>
#ifdef __cplusplus
#define PIM_STATIC_ASSERT static_assert
#else
#define PIM_STATIC_ASSERT _Static_assert
#endif
PIM_STATIC_ASSERT(sizeof(ImageHeader) == 52, "ImageHeader is 52 bytes");
PIM_STATIC_ASSERT(offsetof(ImageHeader, rowBytes) == 12, "ImageHeader.rowBytes");
PIM_STATIC_ASSERT(offsetof(ImageHeader, bitCount) == 16, "ImageHeader.bitCount");
PIM_STATIC_ASSERT(offsetof(ImageHeader, palette) == 32, "ImageHeader.palette");
PIM_STATIC_ASSERT(offsetof(ImageHeader, formatId) == 44, "ImageHeader.formatId");
PIM_STATIC_ASSERT(offsetof(ImageHeader, reserved3) == 48, "ImageHeader.reserved3");
PIM_STATIC_ASSERT(sizeof(ImgObject) == 40, "ImgObject is 40 bytes");
PIM_STATIC_ASSERT(sizeof(PimCapability) == 44, "PimCapability is 44 bytes");
PIM_STATIC_ASSERT(offsetof(PimCapability, flags) == 24, "PimCapability.flags");
PIM_STATIC_ASSERT(offsetof(PimCapability, fileName) == 25, "PimCapability.fileName");
PIM_STATIC_ASSERT(offsetof(PimCapability, field38) == 38, "PimCapability.field38");
PIM_STATIC_ASSERT(offsetof(PimCapability, field40) == 40, "PimCapability.field40");
PIM_STATIC_ASSERT(offsetof(ImgObject, handle) == 8, "ImgObject.handle");
PIM_STATIC_ASSERT(offsetof(ImgObject, granularity) == 20, "ImgObject.granularity");
PIM_STATIC_ASSERT(offsetof(ImgObject, storage) == 32, "ImgObject.storage");
PIM_STATIC_ASSERT(offsetof(ImgObject, storageHandle) == 36, "ImgObject.storageHandle");
#endif

#endif /* PIMTIF32_H */
