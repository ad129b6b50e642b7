// Line-by-line reading of uncompressed, LZW and Deflate images: the host pulls rows in
// file order (row 0 is the top of the image) into a buffer of its own and jumps to any
// row. Works on the descriptor of the last header call; embedded files are not supported.
// Uncompressed rows are read where the file stands; LZW and Deflate rows are taken from
// the expanded strip of the current line (LineStrip, kept from call to call), so there the
// line number alone says which row comes next.
#include <cstring>

#include "frame/descriptor.h"
#include "frame/state.h"
#include "tiffread/convert.h"
#include "tiffread/lzwread.h"
#include "tiffread/parser.h"
#include "tiffread/readdriver.h"
#include "tiffread/strips.h"

namespace {

// Only chunky rows, uncompressed or in LZW and Deflate strips, can be taken one at a time.
bool LineReadable(const ImageDescriptor& d) {
    return (d.compression == kCompressionNone || ReadsCodedStrips(d)) && d.planarConfig != 2;
}

// Row `line` of a coded image into dest (rowBytes bytes), from the strip that holds it,
// expanded when it is not the one held. A row past the image is zero and a short read.
void TakeCodedLine(HFILE file, const ImageDescriptor& d, uint32_t line, uint8_t* dest, int64_t rowBytes) {
    const uint32_t rps = d.rowsPerStrip ? d.rowsPerStrip : 1;
    const uint32_t height = d.height > 0 ? static_cast<uint32_t>(d.height) : 0;
    const uint32_t strip = line / rps;
    if (!LineStrip.holds(strip)) {
        if (!LineStrip.ready() && !LineStrip.Prepare(rowBytes, rps, d.samplesPerPixel)) {
            ErrorCode = PIM_ERR_MEMORY;
            LastError = PIM_LASTERROR_MEMORY;
            std::memset(dest, 0, static_cast<size_t>(rowBytes));
            return;
        }
        const uint32_t first = strip * rps;
        const uint32_t rows = first >= height ? 0 : height - first < rps ? height - first : rps;
        LineStrip.Load(file, strip, rows, 0, 0, 0);
        if (rows == 0) ErrorCode = PIM_ERR_SHORTREAD;
    }
    LineStrip.SeekRow(line % rps);
    LineStrip.Take(dest, rowBytes);
}

// bitsPerPixel (written back into the descriptor) and the bytes of one file row.
int64_t LineRowBytes(ImageDescriptor& d) {
    d.bitsPerPixel = static_cast<int16_t>(d.bitsPerSample * d.samplesPerPixel);
    return RowBytesFor(d.width, d.bitsPerPixel);
}

}  // namespace

extern "C" {

// 1 when the current image cannot be read line by line (compressed other than LZW and
// Deflate, or YCbCr, whose rows need their groups converted), 0 otherwise. Reads nothing.
PIM_EXPORT int32_t PIMAPI pimIsCompress(void) {
    const ImageDescriptor& d = Descriptor;
    if (d.compression != kCompressionNone && !ReadsCodedStrips(d)) return 1;
    return d.photometric == 6 ? 1 : 0;
}

// Moves the line position by `rows` (a move before row 0 wraps and, like a move past the
// end, lands on the last row) and positions the file at that row. 0 without effect for a
// compressed image or separate planes.
PIM_EXPORT int32_t PIMAPI pimSkipDIBImgLine(HFILE file, int32_t rows) {
    ImageDescriptor& d = Descriptor;
    if (!LineReadable(d)) return 0;
    const int64_t rowBytes = LineRowBytes(d);
    ErrorCode = PIM_ERR_NONE;

    const uint32_t last = d.height > 0 ? static_cast<uint32_t>(d.height) - 1 : 0;
    uint32_t target = currentLine + static_cast<uint32_t>(rows);
    if (target >= last) target = last;
    currentLine = target;
    if (ReadsCodedStrips(d)) return 1;  // the next line read takes that row from its strip

    // A file that cannot be positioned at the row (or its strip) fails the skip as a short
    // read: the next line read would take another row's bytes.
    if (d.stripCount == 1) {
        if (FileSeek(file, static_cast<int64_t>(d.stripOffsetsField) + static_cast<int64_t>(target) * rowBytes, 0) < 0)
            ErrorCode = PIM_ERR_SHORTREAD;
        return ErrorCode == PIM_ERR_NONE ? 1 : 0;
    }
    // Rows past the last strip follow on from it, as the image reader takes them.
    const uint32_t rps = d.rowsPerStrip ? d.rowsPerStrip : 1;
    uint32_t strip = target / rps;
    if (strip >= d.stripCount) strip = d.stripCount - 1;
    GetStripOffset(d, file, strip, 0, 0);
    if (ErrorCode == PIM_ERR_NONE && FileSeek(file, static_cast<int64_t>(target - strip * rps) * rowBytes, 1) < 0)
        ErrorCode = PIM_ERR_SHORTREAD;
    return ErrorCode == PIM_ERR_NONE ? 1 : 0;
}

// Reads the row at the file's position into `line` and converts it to DIB order. `line`
// receives the row's bytes (RowBytesFor the image; 3 × width B, G, R for a 32-bit image,
// whose alpha is dropped, or for CMYK, converted as the image reader shows it) and never more than the header's rowBytes. 1 when the row was
// read whole; 0 for a compressed image, separate planes, a null buffer, a short read
// (ErrorCode 1; the row still counts and what arrived is converted) or a 32-bit row
// buffer that cannot be had (ErrorCode 3, LastError 1).
PIM_EXPORT int32_t PIMAPI pimReadCurDIBImgLine(HFILE file, void* line) {
    ImageDescriptor& d = Descriptor;
    if (!LineReadable(d) || !line) return 0;
    const int64_t rowBytes = LineRowBytes(d);
    if (rowBytes > 0x7FFFFFFF) {
        ErrorCode = PIM_ERR_MEMORY;
        LastError = PIM_LASTERROR_MEMORY;
        return 0;
    }
    auto* out = static_cast<uint8_t*>(line);
    const bool rgba = d.bitsPerPixel == 32;
    uint8_t* rgbaRow = nullptr;
    if (rgba) {
        rgbaRow = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, static_cast<SIZE_T>(rowBytes + 1)));
        if (!rgbaRow) {
            ErrorCode = PIM_ERR_MEMORY;
            LastError = PIM_LASTERROR_MEMORY;
            return 0;
        }
    }
    ErrorCode = PIM_ERR_NONE;

    if (ReadsCodedStrips(d))
        TakeCodedLine(file, d, currentLine, rgba ? rgbaRow : out, rowBytes);
    else if (FileRead(file, rgba ? rgbaRow : out, static_cast<uint32_t>(rowBytes)) != static_cast<int32_t>(rowBytes))
        ErrorCode = PIM_ERR_SHORTREAD;
    if (rgba && IsCmyk(d))
        CmykRowToBgr(out, rgbaRow, rowBytes);
    else if (rgba)
        SplitRgbaRow(out, rgbaRow, rowBytes, nullptr);
    ++currentLine;

    const size_t width = d.width > 0 ? static_cast<size_t>(d.width) : 0;
    // WhiteIsZero complements what the buffer holds: 3 × width of a 32-bit row.
    if (d.photometric == 0) InvertBytes(out, rgba ? 3 * static_cast<int64_t>(width) : rowBytes);
    if (d.bitsPerPixel == 24 && d.photometric == 2) SwapRedBlue24(out, width);
    if (d.bitsPerPixel == 48 && d.photometric == 2) {
        SwapRedBlue48(out, width);
        if (MotorolaOrder == 0) SwapBytes48(out, width);
    }
    // 16-bit grey of either polarity arrives most significant byte first.
    if (d.bitsPerPixel == 16 && d.bitsPerSample == 16 && d.photometric <= 1 && MotorolaOrder == 0)
        SwapBytes16(out, width);

    if (rgbaRow) HeapFree(GetProcessHeap(), 0, rgbaRow);
    return ErrorCode == PIM_ERR_NONE ? 1 : 0;
}

}  // extern "C"
