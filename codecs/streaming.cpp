#include "codecs/streaming.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "codecs/ccitt_contract.h"
#include "frame/descriptor.h"
#include "frame/filewriter.h"
#include "frame/globalblock.h"
#include "frame/startup.h"
#include "frame/state.h"
#include "options/settings.h"
#include "tiffread/ccittread.h"
#include "tiffread/convert.h"
#include "tiffread/lzwread.h"
#include "tiffread/parser.h"
#include "tiffread/readdriver.h"
#include "tiffread/readstate.h"
#include "tiffread/strips.h"
#include "tiffwrite/ccittwrite.h"
#include "tiffwrite/dirwriter.h"
#include "tiffwrite/lzw.h"
#include "tiffwrite/packbits.h"
#include "tiffwrite/saveheader.h"

namespace {

// A row longer than this is refused: file reads and writes take 32-bit counts.
constexpr int64_t kMaxRowBytes = 0x7FFFFFFF;
// The CCITT coder's row batch and output window.
constexpr uint32_t kCcittBatchBytes = 64000;

bool IsCcitt(int16_t compression) {
    return compression == kCompressionCcittRle || compression == kCompressionCcittG3 ||
           compression == kCompressionCcittG4;
}

int Fail(int32_t code, int32_t lastError) {
    ErrorCode = code;
    if (lastError) LastError = lastError;
    return 0;
}

// ---- decoding ----------------------------------------------------------------------------

// Where decoded rows go: copied into a stride-sized row (pad bytes zero, so a host that
// reads a whole DIB row reads nothing stale) and handed to the host, the index running on
// across strips.
struct DecodeTarget {
    PimDecodeRowCallback callback;
    LONG_PTR user;
    uint8_t* row;
    int64_t rowBytes;
    int32_t next = 0;

    void Deliver() { callback(row, user, next++, 0); }
};

// The CCITT strip loop's hand-over: every row of the block, in order.
bool DeliverBlock(void* user, const uint8_t* rows, uint32_t count) {
    auto& t = *static_cast<DecodeTarget*>(user);
    const size_t n = static_cast<size_t>(t.rowBytes);
    for (uint32_t k = 0; k < count; ++k, rows += n) {
        std::memcpy(t.row, rows, n);
        t.Deliver();
    }
    return true;
}

// What the row loop does to each uncompressed or PackBits row, decided once: the
// conversions of the read driver, so a host gets the rows pimReadImg would place.
struct RowSteps {
    bool packBits = false;
    bool bitPlanes = false;       // four 1-bit planes merged into 4-bit pixels
    int64_t invertBytes = 0;      // WhiteIsZero
    bool swap24 = false, swap48 = false, swapBytes48 = false, swap16 = false;
};

RowSteps PlanSteps(const ImageDescriptor& d, int32_t bpp, int64_t rowBytes, bool bitPlanes) {
    RowSteps s;
    s.packBits = d.compression == kCompressionPackBits;
    s.bitPlanes = bitPlanes;
    if (bitPlanes) return s;  // merged planes get no further conversion
    s.invertBytes = d.photometric == 0 ? rowBytes : 0;
    s.swap24 = bpp == 24 && d.photometric == 2;
    s.swap48 = bpp == 48 && d.photometric == 2;
    s.swapBytes48 = s.swap48 && MotorolaOrder == 0;
    s.swap16 = bpp == 16 && d.bitsPerSample == 16 && d.photometric <= 1 && MotorolaOrder == 0;
    return s;
}

// Reads `count` bytes of row data at the file's position (PackBits expands them), or takes
// them from an expanded LZW or Deflate strip. A row the file cannot give whole is a short
// read; what arrived is kept.
void ReadRow(HFILE file, bool packBits, uint8_t* dest, int64_t count, CodedStrip* coded) {
    if (coded) {
        coded->Take(dest, count);
        return;
    }
    const uint32_t n = static_cast<uint32_t>(count);
    const bool whole = packBits ? UnpackBitsRow(file, dest, n) != 0 : FileRead(file, dest, n) == static_cast<int32_t>(n);
    if (!whole) ErrorCode = PIM_ERR_SHORTREAD;
}

// Every row of an uncompressed or PackBits image, top first, to the host.
// `coded` (LZW and Deflate): one expanded strip per plane (one for chunky rows).
void WalkRows(HFILE file, int embedded, uint32_t base, const RowSteps& s, DecodeTarget& t, uint8_t* planeRows,
              CodedStrip* coded) {
    const ImageDescriptor& d = Descriptor;
    const uint32_t height = static_cast<uint32_t>(d.height);
    const uint32_t rps = d.rowsPerStrip ? d.rowsPerStrip : 1;
    const uint32_t perPlane = d.stripCount / 4;
    const size_t width = static_cast<size_t>(d.width);
    const int64_t length = FileLength(file);
    const uint32_t end = length > base ? static_cast<uint32_t>(std::min<int64_t>(length - base, UINT32_MAX)) : 0;
    int64_t planePos[4] = {};
    for (uint32_t i = 0; i < height; ++i) {
        const uint32_t stripRows = std::min(rps, height - i);
        if (s.bitPlanes) {
            for (uint32_t p = 0; p < 4; ++p) {
                const uint32_t strip = i / rps;
                if (coded) {
                    if (i % rps == 0)
                        coded[p].Load(file, strip < perPlane ? p * perPlane + strip : d.stripCount, stripRows, embedded,
                                      base, end);
                } else if (i % rps == 0 && strip < perPlane) {
                    SeekToStrip(file, p * perPlane + strip, embedded, base);
                } else if (FileSeek(file, planePos[p], 0) < 0) {
                    ErrorCode = PIM_ERR_SHORTREAD;
                }
                ReadRow(file, s.packBits, planeRows + p * t.rowBytes, t.rowBytes, coded ? coded + p : nullptr);
                if (!coded) planePos[p] = FileSeek(file, 0, 1);
            }
            MergeBitPlanes(t.row, planeRows, d.width, t.rowBytes);
        } else {
            if (i % rps == 0) {
                if (coded) coded->Load(file, i / rps, stripRows, embedded, base, end);
                else SeekToStrip(file, i / rps, embedded, base);
            }
            ReadRow(file, s.packBits, t.row, t.rowBytes, coded);
            if (s.invertBytes) InvertBytes(t.row, s.invertBytes);
            if (s.swap24) SwapRedBlue24(t.row, width);
            if (s.swap48) SwapRedBlue48(t.row, width);
            if (s.swapBytes48) SwapBytes48(t.row, width);
            if (s.swap16) SwapBytes16(t.row, width);
        }
        t.Deliver();
    }
}

int DecodeImage(HFILE file, uint32_t base, PimDecodeRowCallback callback, LONG_PTR user) {
    if (file == HFILE_ERROR || !callback) return 0;
    ProgressEnabled = 0;
    const int embedded = base != 0 ? 1 : 0;
    if (!ParseDirectory(file, 0, embedded, base)) return 0;

    ImageDescriptor& d = Descriptor;
    const int32_t bpp = static_cast<int16_t>(d.bitsPerSample * d.samplesPerPixel);
    d.bitsPerPixel = static_cast<int16_t>(bpp);
    const bool coded = ReadsCodedStrips(d);
    const bool rowCoded = d.compression == kCompressionNone || d.compression == kCompressionPackBits || coded;
    const bool ccitt = IsCcitt(d.compression);
    const bool separate = d.planarConfig == 2 && d.samplesPerPixel > 1;
    // Of the separate-plane layouts only four 1-bit planes, each with its own strips, are
    // walked (merged into 4-bit rows); CCITT strips are one plane.
    const bool bitPlanes = separate && rowCoded && d.samplesPerPixel == 4 && d.bitsPerSample == 1 && d.stripCount >= 4;
    if (!(rowCoded || ccitt) || d.width < 0 || d.height < 0 || bpp <= 0 || (separate && !bitPlanes))
        return Fail(PIM_ERR_COMPRESSION, PIM_LASTERROR_NOTTIFF);

    const int64_t stride = DibStride(bpp, d.width);
    const int64_t rowBytes = RowBytesFor(d.width, separate ? d.bitsPerSample : bpp);
    if (stride > kMaxRowBytes || rowBytes > kMaxRowBytes) return Fail(PIM_ERR_MEMORY, PIM_LASTERROR_MEMORY);
    ErrorCode = PIM_ERR_NONE;
    if (d.height == 0) return 1;

    // One DIB row, and behind it the four plane rows of a separate-planes image.
    const int64_t planeBytes = bitPlanes ? 4 * rowBytes : 0;
    LockedGlobalBlock block(static_cast<size_t>(std::max<int64_t>(stride + planeBytes, 1)));
    if (!block.ok()) return Fail(PIM_ERR_MEMORY, PIM_LASTERROR_MEMORY);
    DecodeTarget target{callback, user, block.bytes(), rowBytes};

    if (rowCoded) {
        // LZW and Deflate: one strip's rows of each plane, expanded as its first row is wanted.
        CodedStrip strips[4];
        if (coded) {
            const uint32_t rps = d.rowsPerStrip ? d.rowsPerStrip : 1;
            for (int p = 0; p < (bitPlanes ? 4 : 1); ++p)
                if (!strips[p].Prepare(rowBytes, rps, bitPlanes ? 1 : d.samplesPerPixel))
                    return Fail(PIM_ERR_MEMORY, PIM_LASTERROR_MEMORY);
        }
        WalkRows(file, embedded, base, PlanSteps(d, bpp, rowBytes, bitPlanes), target, block.bytes() + stride,
                 coded ? strips : nullptr);
    } else {
        ReadState st;
        st.file = file;
        st.embedded = embedded;
        st.base = base;
        const int64_t length = FileLength(file);
        st.end = length > base ? static_cast<uint32_t>(std::min<int64_t>(length - base, UINT32_MAX)) : 0;
        st.bitsPerPixel = bpp;
        st.stride = st.rowSize = stride;
        st.rowBytes = rowBytes;
        st.rowSink = DeliverBlock;
        st.rowSinkUser = &target;
        if (!ExpandCcittStrips(st)) return 0;
    }
    return ErrorCode == PIM_ERR_NONE ? 1 : 0;
}

// ---- encoding ----------------------------------------------------------------------------

// Where the rows come from: the host fills one row per call, top first; 24-bit rows are
// then turned from B, G, R into R, G, B.
struct EncodeSource {
    PimEncodeRowCallback callback;
    LONG_PTR user;
    bool swap24;
    size_t width;
    uint8_t* row;  // one stride for rows fetched outside the writer's buffer
    int32_t next = 0;

    void FetchInto(uint8_t* dest) {
        callback(user, dest, next++, 0);
        if (swap24) SwapRedBlue24(dest, width);
    }
};

// The descriptor of the image a BITMAPINFOHEADER describes, coded as `sf` says. false:
// a bit count without a sample layout here.
bool DescribeStream(const BITMAPINFOHEADER& info, const StreamSubformat& sf, ImageDescriptor& d) {
    d = {};
    d.width = info.biWidth;
    d.height = info.biHeight;
    d.rowsPerStrip = info.biHeight > 0 ? static_cast<uint32_t>(info.biHeight) : 0;
    d.xResolution = DotsPerInch(info.biXPelsPerMeter);
    d.yResolution = DotsPerInch(info.biYPelsPerMeter);
    d.planarConfig = 1;
    d.stripCount = 1;
    d.compression = sf.compression;
    switch (info.biBitCount) {
    case 1:
        d.bitsPerSample = 1, d.samplesPerPixel = 1, d.fillOrder = 1;
        // The host's rows hold 0 as black (the default palette). The fax codings are
        // written WhiteIsZero with the codec told that 0 is black; the others keep the
        // rows as they are under BlackIsZero.
        if (IsCcitt(sf.compression)) {
            d.photometric = 0;
            d.invertOnWrite = 1;
        } else {
            d.photometric = 1;
        }
        break;
    case 8: d.bitsPerSample = 8, d.samplesPerPixel = 1, d.photometric = 1; break;
    case 24: d.bitsPerSample = 8, d.samplesPerPixel = 3, d.photometric = 2; break;
    default: return false;
    }
    d.bitsPerPixel = static_cast<int16_t>(d.bitsPerSample * d.samplesPerPixel);
    return true;
}

// Writes the strip's byte count at countSlot and advances it.
void StoreByteCount(FileWriter& out, uint32_t count) {
    const uint8_t le[4] = {static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8),
                           static_cast<uint8_t>(count >> 16), static_cast<uint8_t>(count >> 24)};
    if (out.Seek(countSlot, 0) != countSlot || out.Write(le, 4) != 4) ErrorCode = PIM_ERR_WRITE;
    countSlot += 4;
}

// Uncompressed and PackBits rows, each written as the host hands it over; the bytes
// written. Stops at the first write the file does not take (ErrorCode 2).
uint64_t WriteRows(FileWriter& out, EncodeSource& src, int32_t height, size_t rowBytes, size_t stride,
                   uint8_t* packed) {
    uint64_t total = 0;
    for (int32_t i = 0; i < height; ++i) {
        if (!packed) {
            // Filled where it goes: room for a whole DIB row, one TIFF row committed.
            if (uint8_t* room = out.Reserve(static_cast<uint32_t>(stride))) {
                src.FetchInto(room);
                out.Commit(static_cast<uint32_t>(rowBytes));
                total += rowBytes;
                continue;
            }
        }
        src.FetchInto(src.row);
        int64_t written;
        if (packed) {
            written = PackBitsRow(out, src.row, rowBytes, packed);
        } else {
            written = out.Write(src.row, static_cast<uint32_t>(rowBytes)) == rowBytes ? static_cast<int64_t>(rowBytes) : -1;
        }
        if (written < 0) {
            ErrorCode = PIM_ERR_WRITE;
            break;
        }
        total += static_cast<uint64_t>(written);
    }
    return total;
}

// The codec's blocks for one CCITT strip, had before anything is written.
struct CcittCoder {
    CcittParams p{};
    std::optional<LockedGlobalBlock> table, work, batch, output;
    uint32_t batchRows = 0;
    size_t rowBytes = 0;

    // false: memory could not be had.
    bool Prepare(const ImageDescriptor& d, size_t stride) {
        const CodecEntryPoints& lib = CodecEntryTable;
        rowBytes = static_cast<size_t>(RowBytesFor(d.width, 1));
        batchRows = CcittBatchRows(static_cast<uint32_t>(rowBytes), static_cast<uint32_t>(d.height));
        lib.ccittInitTable(&p);
        if (p.tableBytes) {
            if (!table.emplace(p.tableBytes).ok()) return false;
            p.table = table->address;
            lib.ccittInitTable(&p);
        }
        p.mode = d.compression == kCompressionCcittG4 ? 2 : 1;
        p.flags = CcittCompressFlags(d.compression, d.invertOnWrite);
        p.rowBytes = static_cast<uint16_t>(rowBytes);
        p.width = static_cast<uint16_t>(d.width);
        p.rows = static_cast<uint16_t>(batchRows);
        lib.ccittCompressBuffer(&p);
        if (p.workBytes) {
            if (!work.emplace(p.workBytes).ok()) return false;
            p.work = work->address;
        }
        // A host that fills a whole DIB row at the batch's last row stays inside the block.
        return batch.emplace(batchRows * rowBytes + stride).ok() && output.emplace(kCcittBatchBytes).ok();
    }
};

// Writes n coded bytes from the window; false (ErrorCode 2) when the file did not take them.
bool EmitCoded(FileWriter& out, const uint8_t* window, uint32_t n, uint64_t& total) {
    n = std::min(n, kCcittBatchBytes);
    if (n == 0) return true;
    const uint32_t written = out.Write(window, n);
    total += written;
    if (written == n) return true;
    ErrorCode = PIM_ERR_WRITE;
    return false;
}

// Codes every row in batches of c.batchRows (the last holds the rest); the bytes written.
uint64_t CodeCcittStrip(FileWriter& out, CcittCoder& c, EncodeSource& src, uint32_t height) {
    const CodecEntryPoints& lib = CodecEntryTable;
    CcittParams& p = c.p;
    uint8_t* const window = c.output->bytes();
    uint8_t* const rows = c.batch->bytes();
    p.codedData = window;
    p.codedBytes = kCcittBatchBytes;
    p.rowData = rows;
    p.rows = 0;
    if (lib.ccittCompressOpen(&p) != kCcittOk) {
        ErrorCode = PIM_ERR_CCITTOPEN;
        return 0;
    }
    uint32_t given = 0;
    auto fill = [&] {
        const uint32_t n = std::min(c.batchRows, height - given);
        for (uint32_t j = 0; j < n; ++j) src.FetchInto(rows + j * c.rowBytes);
        given += n;
        p.rowData = rows;
        p.rows = static_cast<uint16_t>(n);
    };
    fill();
    uint64_t total = 0;
    for (;;) {
        const uint16_t r = lib.ccittCompressData(&p);
        if (r == kCcittOutputFull || r == kCcittRowsCoded) {
            if (!EmitCoded(out, window, p.codedBytes, total)) break;
            p.codedData = window;
            p.codedBytes = kCcittBatchBytes;
            if (r == kCcittOutputFull) continue;
        } else if (r != kCcittRowsTaken) {
            ErrorCode = PIM_ERR_ENCODE;  // the coder gave up
            break;
        }
        if (given >= height) break;
        fill();
    }
    lib.ccittCompressClose(&p);
    if (ErrorCode == PIM_ERR_NONE) EmitCoded(out, window, p.codedBytes, total);
    return total;
}

int EncodeImage(HFILE file, const BITMAPINFOHEADER* info, int32_t subformat, PimEncodeRowCallback callback,
                LONG_PTR user) {
    if (file == HFILE_ERROR || !info || !callback) return 0;
    ProgressEnabled = 0;
    ErrorCode = PIM_ERR_NONE;
    StreamSubformat sf;
    if (!SubformatForEncode(subformat, sf)) return Fail(PIM_ERR_SUBFORMAT, 0);
    ImageDescriptor& d = Descriptor;
    if (!DescribeStream(*info, sf, d)) return Fail(PIM_ERR_FORMAT, 0);
    const bool ccitt = IsCcitt(d.compression);
    // Fax codings are bilevel; a file no reader opens or whose strip would end beyond
    // 32-bit offsets is not begun.
    if (ccitt && d.bitsPerPixel != 1) return Fail(PIM_ERR_COMPRESSION, 0);
    if (!ImageHasPixels(d) || !StripFitsOffsets(d, StripDataOffsetFor(d))) return Fail(PIM_ERR_FORMAT, 0);
    if (ccitt && !CcittCompressBound()) return Fail(PIM_ERR_COMPRESSION, PIM_LASTERROR_NOTTIFF);
    if (ccitt && d.width > 0xFFFF) return Fail(PIM_ERR_CCITTOPEN, 0);  // the codec's width is 16 bits

    const int64_t stride = DibStride(d.bitsPerPixel, d.width);
    const int64_t rowBytes = RowBytesFor(d.width, d.bitsPerPixel);
    if (stride > kMaxRowBytes || rowBytes > kMaxRowBytes) return Fail(PIM_ERR_MEMORY, PIM_LASTERROR_MEMORY);

    // Every block the coding needs, before anything is written.
    LockedGlobalBlock row(ccitt ? 1 : static_cast<size_t>(stride));
    const bool packBits = d.compression == kCompressionPackBits;
    LockedGlobalBlock packed(packBits ? PackBitsWorstBytes(static_cast<size_t>(rowBytes)) : 1);
    CcittCoder coder;
    if (!row.ok() || !packed.ok() || (ccitt && !coder.Prepare(d, static_cast<size_t>(stride))))
        return Fail(PIM_ERR_MEMORY, PIM_LASTERROR_MEMORY);

    CompressOption = sf.option;
    EncodeSource src{callback, user, d.bitsPerPixel == 24, static_cast<size_t>(d.width), row.bytes()};
    {
        FileWriter out(file);
        if (!WriteDirectory(out)) return 0;
        const uint32_t height = static_cast<uint32_t>(d.height);
        if (d.compression == kCompressionLzw) {
            const LzwNextRow next = [](void* s) -> const uint8_t* {
                auto& source = *static_cast<EncodeSource*>(s);
                source.FetchInto(source.row);
                return source.row;
            };
            LzwEncodeRows(out, next, &src, static_cast<size_t>(rowBytes), d.height, 0);
        } else {
            const uint64_t total = ccitt ? CodeCcittStrip(out, coder, src, height)
                                         : WriteRows(out, src, d.height, static_cast<size_t>(rowBytes),
                                                     static_cast<size_t>(stride), packBits ? packed.bytes() : nullptr);
            StoreByteCount(out, static_cast<uint32_t>(total));
        }
        if (!out.Flush() && ErrorCode == PIM_ERR_NONE) ErrorCode = PIM_ERR_WRITE;
    }
    if (ErrorCode == PIM_ERR_WRITE) LastError = PIM_LASTERROR_WRITE;
    if (ErrorCode != PIM_ERR_NONE) return 0;
    _lclose(file);
    return 1;
}

}  // namespace

bool SubformatForEncode(int32_t subformat, StreamSubformat& out) {
    switch (subformat) {
    case 0: out = {kOptionNone, kCompressionNone}; return true;
    case 1:
    case 2: out = {kOptionG3, kCompressionCcittG3}; return true;
    case 3: out = {kOptionLzw, kCompressionLzw}; return true;
    case 4:
    case 6: out = {kOptionG4, kCompressionCcittG4}; return true;
    case 5: out = {kOptionPackBits, kCompressionPackBits}; return true;
    default: return false;
    }
}

int32_t DotsPerInch(LONG pixelsPerMetre) {
    if (pixelsPerMetre == 0) return 0;
    // |pixelsPerMetre| < 2^31, so the result is well inside 32 bits.
    return static_cast<int32_t>(std::floor(static_cast<double>(pixelsPerMetre) * 0.0254000508 + 0.5));
}

uint32_t CcittBatchRows(uint32_t rowBytes, uint32_t height) {
    const uint32_t fit = rowBytes ? kCcittBatchBytes / rowBytes : 1;
    return std::max<uint32_t>(1, std::min(fit, height));
}

extern "C" {

PIM_EXPORT int32_t PIMAPI pimDecodeImg(HFILE file, uint32_t base, int32_t, PimDecodeRowCallback callback,
                                       LONG_PTR user, int32_t) {
    return DecodeImage(file, base, callback, user);
}

PIM_EXPORT int32_t PIMAPI pimEncodeImg(HFILE file, const BITMAPINFOHEADER* info, int32_t subformat,
                                       PimEncodeRowCallback callback, LONG_PTR user) {
    return EncodeImage(file, info, subformat, callback, user);
}

}  // extern "C"
