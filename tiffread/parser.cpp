#include "tiffread/parser.h"

#include <cmath>
#include <cstring>

#include "frame/descriptor.h"
#include "frame/state.h"
#include "frame/globalblock.h"
#include "options/settings.h"
#include "tiffread/lzwread.h"
#include "tiffread/palettes.h"

int32_t MotorolaOrder = 0;
uint32_t currentLine = 0;

namespace {

// The directory parser works within the limits the family's hosts know: a directory of
// more than 2,730 entries (an entry table above 32,767 bytes) is refused as too big,
// and of an out-of-line value only its first 40 bytes are ever looked at.
constexpr uint32_t kMaxEntries = 2730;
constexpr uint32_t kEntryBytes = 12;
constexpr uint32_t kValueBufferBytes = 40;
constexpr uint32_t kMaxPaletteEntries = 256;

constexpr uint8_t kFieldTypeSizes[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

// Whether the directory being parsed holds a BitsPerSample entry: a missing one means 1
// bit per sample, an explicit 0 stays 0 (no layout this module reads).
bool sawBitsPerSample = false;

// The directory's SampleFormat (its first value): 1, unsigned integers, when absent.
constexpr uint16_t kSampleFormatUint = 1;
uint16_t sampleFormat = kSampleFormatUint;

enum : uint16_t {
    kTagImageWidth = 256, kTagImageLength = 257, kTagBitsPerSample = 258, kTagCompression = 259,
    kTagPhotometric = 262, kTagFillOrder = 266, kTagStripOffsets = 273, kTagSamplesPerPixel = 277,
    kTagRowsPerStrip = 278, kTagStripByteCounts = 279, kTagXResolution = 282,
    kTagYResolution = 283, kTagPlanarConfig = 284, kTagT4Options = 292, kTagColorMap = 320,
    kTagPredictor = 317, kTagSampleFormat = 339, kTagJpegTables = 347
};

// PhotometricInterpretation values the reader has a conversion for.
enum : int16_t {
    kWhiteIsZero = 0, kBlackIsZero = 1, kRgb = 2, kPaletteColour = 3, kYCbCr = 6
};

// One directory entry after byte-order correction. `field` is the value field as a
// number (a single SHORT moved down to the low half); `first` points at the bytes of
// the value itself in file order: the entry's own value field, or the copy of the
// first bytes of an out-of-line value.
struct Entry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint32_t field;
    uint32_t value;     // the value as one 32-bit number (first word of the data)
    const uint8_t* first;
    const uint8_t* rawField;
};

bool CompressionAccepted(int16_t c) {
    return c == kCompressionNone || c == kCompressionCcittRle || c == kCompressionCcittG3 ||
           c == kCompressionCcittG4 || c == kCompressionLzw || c == kCompressionJpeg ||
           c == kCompressionPackBits || (IsDeflate(c) && !CodedStripsRefused);
}

int32_t ClampToInt32(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// A resolution as dots per inch from whatever type the entry uses. RATIONAL is the
// quotient, rounded toward zero, of the two words taken as signed numbers (the way the
// family's hosts have always seen it); a zero denominator gives 0. Integer and floating
// types give their first value.
int32_t ResolutionOf(const Entry& e) {
    if (e.count == 0) return 0;
    const uint8_t* p = e.first;
    switch (e.type) {
    case kTypeRational:
    case kTypeSRational: {
        int64_t num = static_cast<int32_t>(TiffGet32(p));
        int64_t den = static_cast<int32_t>(TiffGet32(p + 4));
        if (den == 0) return 0;
        int64_t q = num / den;  // 64-bit: INT32_MIN / -1 must not trap
        return q > INT32_MAX ? INT32_MAX : static_cast<int32_t>(q);
    }
    case kTypeByte:
    case kTypeAscii:
    case kTypeUndefined: return p[0];
    case kTypeSByte: return static_cast<int8_t>(p[0]);
    case kTypeShort: return TiffGet16(p);
    case kTypeSShort: return static_cast<int16_t>(TiffGet16(p));
    case kTypeLong:
    case kTypeSLong: return static_cast<int32_t>(TiffGet32(p));
    case kTypeFloat: {
        uint32_t bits = TiffGet32(p);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return ClampToInt32(f);
    }
    case kTypeDouble: {
        uint64_t hi = TiffGet32(p), lo = TiffGet32(p + 4);
        uint64_t bits = MotorolaOrder ? (hi << 32 | lo) : (lo << 32 | hi);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return ClampToInt32(d);
    }
    default: return static_cast<int32_t>(e.value);
    }
}

// A ColorMap of `entries` colours was made into Descriptor.palette, or memory ran out
// (the host would otherwise get a default table in place of the file's colours).
bool ColorMapTaken(uint32_t entries) {
    if (entries == 0 || Descriptor.palette) return true;
    ErrorCode = PIM_ERR_MEMORY;
    LastError = PIM_LASTERROR_MEMORY;
    return false;
}

// Builds Descriptor.palette from a ColorMap entry (wantPalette only). A later ColorMap
// replaces an earlier one, whose palette is deleted.
bool TakeColorMap(HFILE file, uint32_t base, const Entry& e) {
    const uint32_t entries = e.count / 3;
    if (entries > kMaxPaletteEntries) {
        ErrorCode = PIM_ERR_FORMAT;
        LastError = PIM_LASTERROR_NOTTIFF;
        return false;
    }
    DropDescriptorPalette();
    const uint32_t sampleBytes = static_cast<uint32_t>(FieldTypeSize(e.type));
    const size_t bytes = static_cast<size_t>(e.count) * sampleBytes;  // at most 770 × 8
    if (bytes == 0) return true;  // unknown type: nothing to build from
    if (bytes <= 4) {             // tiny maps live in the value field itself
        Descriptor.palette = PaletteFromColorMap(entries, sampleBytes, e.rawField, bytes);
        return ColorMapTaken(entries);
    }
    if (FileSeek(file, static_cast<int64_t>(base) + e.field, 0) < 0) {
        ErrorCode = PIM_ERR_SHORTREAD;
        return false;
    }
    LockedGlobalBlock map(bytes);
    if (!map.ok()) {
        ErrorCode = PIM_ERR_MEMORY;
        LastError = PIM_LASTERROR_MEMORY;
        return false;
    }
    if (FileRead(file, map.bytes(), static_cast<uint32_t>(bytes)) != static_cast<int32_t>(bytes)) {
        ErrorCode = PIM_ERR_SHORTREAD;
        return false;
    }
    Descriptor.palette = PaletteFromColorMap(entries, sampleBytes, map.bytes(), bytes);
    return ColorMapTaken(entries);
}

void StoreEntry(const Entry& e) {
    const uint16_t value16 = static_cast<uint16_t>(e.value);
    ImageDescriptor& d = Descriptor;
    switch (e.tag) {
    case kTagImageWidth:
        d.width = e.type == kTypeLong ? static_cast<int32_t>(e.value) : value16;
        break;
    case kTagImageLength:
        d.height = e.type == kTypeLong ? static_cast<int32_t>(e.value) : value16;
        break;
    case kTagBitsPerSample:
        d.bitsPerSample = static_cast<int16_t>(value16);
        sawBitsPerSample = true;
        break;
    case kTagCompression: d.compression = static_cast<int16_t>(value16); break;
    case kTagPhotometric: d.photometric = static_cast<int16_t>(value16); break;
    case kTagFillOrder: d.fillOrder = static_cast<int16_t>(value16); break;
    case kTagStripOffsets:
        d.stripCount = e.count;
        d.stripOffsetsField = e.field;
        d.stripOffsetsType = e.type;
        break;
    case kTagSamplesPerPixel: d.samplesPerPixel = static_cast<int16_t>(value16); break;
    case kTagRowsPerStrip: d.rowsPerStrip = e.type == kTypeLong ? e.value : value16; break;
    case kTagStripByteCounts:
        d.hasStripByteCounts = 1;
        d.stripByteCountsField = e.field;
        d.stripByteCountsType = e.type;
        break;
    case kTagXResolution: d.xResolution = ResolutionOf(e); break;
    case kTagYResolution: d.yResolution = ResolutionOf(e); break;
    case kTagPlanarConfig: d.planarConfig = static_cast<int16_t>(value16); break;
    case kTagT4Options: d.t4Options = e.value; break;
    case kTagSampleFormat: sampleFormat = value16; break;
    case kTagPredictor: d.predictor = value16; break;
    case kTagJpegTables:
        d.jpegTablesOffset = e.field;
        d.jpegTablesCount = e.count;
        break;
    default: break;
    }
}

bool TagIsStored(uint32_t tag) {
    switch (tag) {
    case kTagImageWidth: case kTagImageLength: case kTagBitsPerSample: case kTagCompression:
    case kTagPhotometric: case kTagFillOrder: case kTagStripOffsets: case kTagSamplesPerPixel:
    case kTagRowsPerStrip: case kTagStripByteCounts: case kTagXResolution: case kTagYResolution:
    case kTagPlanarConfig: case kTagT4Options: case kTagColorMap: case kTagSampleFormat:
    case kTagPredictor: case kTagJpegTables:
        return true;
    default:
        return false;
    }
}

// Whether a DIB can show the directory's pixels: samples of 1, 2, 4, 8 or 16 bits as
// unsigned integers, at most 48 bits a pixel, in a colour space the reader converts
// (grey of one sample, RGB, palette, YCbCr, and CMYK of four 8-bit samples, shown as
// RGB). Anything else (12-bit or floating-point samples, signed ones, 16-bit CMYK, grey
// with alpha, Lab, LogLuv ...) would reach the host as a bit count it cannot size a
// store for, or as colours that are not the picture's.
bool LayoutShown(const ImageDescriptor& d) {
    switch (d.bitsPerSample) {
    case 1: case 2: case 4: case 8: case 16: break;
    default: return false;
    }
    if (sampleFormat != kSampleFormatUint) return false;
    if (d.samplesPerPixel < 1 || d.bitsPerSample * d.samplesPerPixel > 48) return false;
    switch (d.photometric) {
    case kWhiteIsZero:
    case kBlackIsZero: return d.samplesPerPixel != 2;
    case kRgb:
    case kPaletteColour:
    case kYCbCr: return true;
    case kPhotometricSeparated: return d.samplesPerPixel == 4 && d.bitsPerSample == 8;
    default: return false;
    }
}

// Decodes entry `raw` (12 bytes in file order), fetching the first bytes of an
// out-of-line value into `buffer`, and stores it. false: the parse fails (error set).
bool ReadEntry(HFILE file, int32_t wantPalette, uint32_t base, const uint8_t* raw,
               uint8_t (&buffer)[kValueBufferBytes]) {
    Entry e;
    e.tag = TiffGet16(raw);
    e.type = TiffGet16(raw + 2);
    e.count = TiffGet32(raw + 4);
    e.field = TiffGet32(raw + 8);
    e.rawField = raw + 8;
    // A lone SHORT sits in the first two bytes of the field; in a Motorola file those
    // are the upper half of the field read as one number.
    if (MotorolaOrder && e.count == 1 && (e.type == kTypeShort || e.type == kTypeSShort))
        e.field >>= 16;
    // Tags the module does not use are not fetched: a private tag whose data lies
    // beyond the end of the file must not make an otherwise sound image unreadable.
    if (!TagIsStored(e.tag)) return true;
    const uint64_t size = static_cast<uint64_t>(FieldTypeSize(e.type)) * e.count;
    if (size <= 4) {
        e.value = e.field;
        e.first = raw + 8;
    } else {
        const uint32_t want = size < kValueBufferBytes ? static_cast<uint32_t>(size) : kValueBufferBytes;
        std::memset(buffer, 0, sizeof buffer);
        if (FileSeek(file, static_cast<int64_t>(base) + e.field, 0) < 0 ||
            FileRead(file, buffer, want) != static_cast<int32_t>(want)) {
            ErrorCode = PIM_ERR_SHORTREAD;
            return false;
        }
        e.first = buffer;
        // The first word of the data, each value in the file's order: for SHORT data
        // the first value lands in the low half.
        if (FieldTypeSize(e.type) == 2)
            e.value = TiffGet16(buffer) | static_cast<uint32_t>(TiffGet16(buffer + 2)) << 16;
        else if (FieldTypeSize(e.type) == 1)
            e.value = buffer[0] | buffer[1] << 8 | buffer[2] << 16 | static_cast<uint32_t>(buffer[3]) << 24;
        else
            e.value = TiffGet32(buffer);
    }
    if (e.tag == kTagColorMap) {
        if (e.count == 0) return true;
        Descriptor.hasColorMap = 1;
        return wantPalette ? TakeColorMap(file, base, e) : true;
    }
    StoreEntry(e);
    return true;
}

// The body shared by both parsers. `base` is the start of the TIFF data (all offsets in
// it are relative to that); the directory is the header's first one, or the one at
// `directory` (relative to base) when `useDirectory` is set.
int ParseBody(HFILE file, int32_t wantPalette, uint32_t base, bool useDirectory, uint32_t directory) {
    uint32_t firstIfd = 0;
    if (!ReadTiffHeader(file, base, &firstIfd)) return 0;
    const uint32_t ifd = useDirectory ? directory : firstIfd;

    uint8_t countBytes[2];
    if (FileSeek(file, static_cast<int64_t>(base) + ifd, 0) < 0 || FileRead(file, countBytes, 2) != 2) {
        ErrorCode = PIM_ERR_SHORTREAD;  // as a short read of the rest of the directory
        return 0;
    }
    const uint32_t entryCount = TiffGet16(countBytes);
    if (entryCount > kMaxEntries) {
        ErrorCode = PIM_ERR_MEMORY;
        LastError = PIM_LASTERROR_MEMORY;
        return 0;
    }
    // An empty directory has nothing to read: it fails below as one without strips.
    if (entryCount > 0) {
        const uint32_t tableBytes = entryCount * kEntryBytes;
        LockedGlobalBlock table(tableBytes);
        if (!table.ok()) {
            ErrorCode = PIM_ERR_MEMORY;
            LastError = PIM_LASTERROR_MEMORY;
            return 0;
        }
        if (FileRead(file, table.bytes(), tableBytes) != static_cast<int32_t>(tableBytes)) {
            ErrorCode = PIM_ERR_SHORTREAD;
            return 0;
        }
        uint8_t buffer[kValueBufferBytes];
        for (uint32_t i = 0; i < entryCount; ++i)
            if (!ReadEntry(file, wantPalette, base, table.bytes() + i * kEntryBytes, buffer)) return 0;
    }

    ImageDescriptor& d = Descriptor;
    if (d.stripCount == 0) {
        ErrorCode = PIM_ERR_FORMAT;
        LastError = PIM_LASTERROR_NOTTIFF;
        return 0;
    }
    // TIFF's default for a missing Compression entry is no compression.
    if (d.compression == 0) d.compression = kCompressionNone;
    if (!CompressionAccepted(d.compression)) {
        ErrorCode = PIM_ERR_COMPRESSION;
        LastError = PIM_LASTERROR_NOTTIFF;
        return 0;
    }
    if (d.samplesPerPixel == 0) d.samplesPerPixel = 1;
    // TIFF's default for a missing BitsPerSample: a bilevel image.
    if (!sawBitsPerSample) d.bitsPerSample = 1;
    // A Predictor matters only to LZW and Deflate strips (as libtiff reads files); there
    // differencing of samples other than 8 or 16 bits, or any other predictor, is no
    // layout this module reads.
    if (!LayoutShown(d) || (ReadsCodedStrips(d) && !PredictorSupported(d))) {
        ErrorCode = PIM_ERR_COMPRESSION;
        LastError = PIM_LASTERROR_NOTTIFF;
        return 0;
    }
    // Rows per strip stays a usable divisor: 1 ... height (1 for an empty image).
    const uint32_t rows = d.height > 0 ? static_cast<uint32_t>(d.height) : 0;
    if (d.rowsPerStrip == 0)
        d.rowsPerStrip = static_cast<uint32_t>((static_cast<uint64_t>(rows) + d.stripCount - 1) / d.stripCount);
    if (d.rowsPerStrip > rows) d.rowsPerStrip = rows;
    if (d.rowsPerStrip == 0) d.rowsPerStrip = 1;
    // More strips (per plane) than RowsPerStrip leaves room for: the strips are right
    // and the rows per strip follow from their number, rounded up (as libtiff reads such
    // files); else the planes of a separate-planes file would run into each other. A
    // count of more strips than rows is no such file and is left as it is.
    const bool separate = d.planarConfig == 2 && d.samplesPerPixel > 1;
    const uint32_t perPlane = separate ? d.stripCount / static_cast<uint32_t>(d.samplesPerPixel) : d.stripCount;
    const uint64_t implied = (static_cast<uint64_t>(rows) + d.rowsPerStrip - 1) / d.rowsPerStrip;
    if (rows > 0 && perPlane > implied && perPlane <= rows)
        d.rowsPerStrip = static_cast<uint32_t>((static_cast<uint64_t>(rows) + perPlane - 1) / perPlane);
    // Only a palette image keeps its ColorMap.
    if (d.palette && d.photometric != 3) {
        DropDescriptorPalette();
        d.hasColorMap = 0;
    }
    return 1;
}

int Parse(HFILE file, int32_t wantPalette, uint32_t base, bool useDirectory, uint32_t directory) {
    MotorolaOrder = 0;
    Descriptor = {};
    LineStrip.Release();  // a strip the line reader held belongs to the image before
    CodedStripsRefused = !ReadLzwSetting();
    sawBitsPerSample = false;
    sampleFormat = kSampleFormatUint;
    const int ok = ParseBody(file, wantPalette, base, useDirectory, directory);
    if (!ok) DropDescriptorPalette();  // no host will receive it
    return ok;
}

}  // namespace

int FieldTypeSize(uint32_t type) { return type < 13 ? kFieldTypeSizes[type] : 0; }

void SwapShorts(void* values, uint16_t n) {
    auto* p = static_cast<uint8_t*>(values);
    for (uint32_t i = 0; i < n; ++i, p += 2) {
        uint8_t t = p[0];
        p[0] = p[1];
        p[1] = t;
    }
}

void SwapLongs(void* values, uint16_t n) {
    auto* p = static_cast<uint8_t*>(values);
    for (uint32_t i = 0; i < n; ++i, p += 4) {
        uint8_t t0 = p[0], t1 = p[1];
        p[0] = p[3];
        p[1] = p[2];
        p[2] = t1;
        p[3] = t0;
    }
}

uint16_t TiffGet16(const uint8_t* p) {
    return MotorolaOrder ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
}

uint32_t TiffGet32(const uint8_t* p) {
    return MotorolaOrder
        ? static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]
        : static_cast<uint32_t>(p[3]) << 24 | p[2] << 16 | p[1] << 8 | p[0];
}

int ReadTiffHeader(HFILE file, uint32_t base, uint32_t* firstIfd) {
    MotorolaOrder = 0;
    if (file == HFILE_ERROR) {
        ErrorCode = PIM_ERR_NONE;
        LastError = PIM_LASTERROR_BADHANDLE;
        return 0;
    }
    uint8_t header[8];
    if (FileSeek(file, base, 0) < 0 || FileRead(file, header, 8) != 8) {
        ErrorCode = PIM_ERR_SHORTREAD;
        return 0;
    }
    if (header[0] == 'M' && header[1] == 'M') {
        MotorolaOrder = 1;
    } else if (!(header[0] == 'I' && header[1] == 'I')) {
        ErrorCode = PIM_ERR_SHORTREAD;
        LastError = PIM_LASTERROR_NOTTIFF;
        return 0;
    }
    // Version 42 is TIFF; 43 is BigTIFF, whose 8-byte offsets this module does not read,
    // and anything else is no TIFF at all.
    if (TiffGet16(header + 2) != 42) {
        ErrorCode = PIM_ERR_FORMAT;
        LastError = PIM_LASTERROR_NOTTIFF;
        return 0;
    }
    *firstIfd = TiffGet32(header + 4);
    return 1;
}

void DropDescriptorPalette() {
    if (Descriptor.palette) DeleteObject(Descriptor.palette);
    Descriptor.palette = nullptr;
}

int ParseDirectory(HFILE file, int32_t wantPalette, int32_t embedded, uint32_t base) {
    return Parse(file, wantPalette, embedded ? base : 0, false, 0);
}

int ParseDirectoryAt(HFILE file, int32_t wantPalette, uint32_t offset) {
    return Parse(file, wantPalette, 0, true, offset);
}

extern "C" {

PIM_EXPORT int32_t PIMAPI pimReadHeader(HFILE file, ImageHeader* header, int32_t wantPalette) {
    currentLine = 0;
    if (!ParseDirectory(file, wantPalette, 0, 0)) return 0;
    // Where the settings keep the old answer, LZW images are refused here, without an
    // error state; the palette built for one goes with the refusal.
    if (Descriptor.compression == kCompressionLzw && CodedStripsRefused) {
        DropDescriptorPalette();
        return 0;
    }
    int32_t alpha = 0;
    FillImageHeader(header, Descriptor, &alpha);
    if (IsCmyk(Descriptor)) alpha = 0;  // its fourth sample is black, shown in the RGB
    if (wantPalette && !(header->palette = PaletteForHost(header->imageType))) return 0;
    return alpha ? 3 : 1;
}

PIM_EXPORT int32_t PIMAPI pimReadHeaderExt(HFILE file, ImageHeader* header, int32_t wantPalette, uint32_t base) {
    if (!ParseDirectory(file, wantPalette, 1, base)) return 0;
    FillImageHeader(header, Descriptor, nullptr);
    if (wantPalette && !(header->palette = PaletteForHost(header->imageType))) return 0;
    return 1;
}

PIM_EXPORT int32_t PIMAPI pimIsCorrectHeader(const char* fileName) {
    OFSTRUCT of;
    HFILE file = OpenFile(fileName, &of, OF_READ);
    if (file == HFILE_ERROR) return 0;
    const int ok = ParseDirectory(file, 0, 0, 0);
    _lclose(file);
    return ok;
}

}  // extern "C"
