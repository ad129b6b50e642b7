// Coded strips: LZW (Compression 5) and Deflate (8 and 32946) strips expanded for the
// row-coded read paths (the read driver's row loop, the line, alpha and streaming
// readers), which then take their rows from the expanded strip as they take
// uncompressed rows from the file.
//
// A strip is expanded whole when its first row is wanted, into a buffer that holds the
// strip's rows and no more: data that would expand past them is never produced (a bomb
// stops at the strip's row count), and a stream that ends, is cut or holds an invalid
// code leaves the rest of the strip zero and ErrorCode 1 (a short read). Horizontal
// differencing (Predictor 2) is undone on the expanded rows, in the file's byte order,
// before any conversion sees them. Memory: one strip's rows, plus the coded strip (its
// byte count clipped to the file) while it is expanded.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/descriptor.h"
#include "pimtif32.h"

// Deflate as the descriptor holds it: 8, and 32946 as its 16-bit pattern.
constexpr int16_t kCompressionDeflate = 8;
constexpr int16_t kCompressionDeflateOld = static_cast<int16_t>(32946);

inline bool IsDeflate(int16_t c) { return c == kCompressionDeflate || c == kCompressionDeflateOld; }
// Strips expanded here (when the settings let them be read).
inline bool IsCodedStrip(int16_t c) { return c == kCompressionLzw || IsDeflate(c); }

// Set by every directory parse from the settings file's "ReadLZW" key (TIFF section;
// default 1). 0 gives a host the family's old answers: LZW images are refused by the
// header and image calls (LastError 5 from an alpha read), Deflate is an unknown
// compression.
extern bool CodedStripsRefused;

// Whether the current image's strips are expanded here.
inline bool ReadsCodedStrips(const ImageDescriptor& d) { return IsCodedStrip(d.compression) && !CodedStripsRefused; }

// Whether the directory's Predictor can be undone for its samples: 1 (none) always; 2
// (horizontal differencing) for 8- and 16-bit samples. Anything else is a layout this
// module does not read.
bool PredictorSupported(const ImageDescriptor& d);

// Expands the LZW strip in[0, inBytes) into out (outBytes at most). Both the standard
// stream (codes most significant bit first, widened one code early) and the old-style one
// (least significant bit first, widened on time; told apart by its first bytes) are read.
// The bytes produced; fewer than outBytes when the stream ended, was cut or held an
// invalid code first. out must have 16 bytes of slack behind outBytes (scribbled on).
size_t LzwDecodeStrip(const uint8_t* in, size_t inBytes, uint8_t* out, size_t outBytes);

// Undoes horizontal differencing over `rows` rows of rowBytes bytes: each sample becomes
// the sum of itself and the one `stride` samples before it, 8- or 16-bit (16-bit in the
// byte order of the file parsed last).
void UndoHorizontalDifferencing(uint8_t* rows, size_t rows_count, size_t rowBytes, int stride, int bits);

// One plane's (or the chunky image's) expanded strip, with a cursor the rows are taken at.
class CodedStrip {
public:
    CodedStrip() = default;
    ~CodedStrip();
    CodedStrip(const CodedStrip&) = delete;
    CodedStrip& operator=(const CodedStrip&) = delete;

    // Takes the buffer for strips of up to `rows` rows of rowBytes bytes (one plane's
    // row for separate planes). `stride` is the samples per pixel of a row (1 for a
    // plane). false: the buffer cannot be had (or would not fit a 32-bit size).
    bool Prepare(int64_t rowBytes, uint32_t rows, int stride);

    // Expands strip n (`rows` rows of it are wanted) and sets the cursor at its first
    // row. A strip the file cannot give whole, or whose data ends early, is a short read.
    void Load(HFILE file, uint32_t n, uint32_t rows, int embedded, uint32_t base, uint32_t end);

    // The next count bytes of the strip into dest; bytes past the strip are zero.
    void Take(uint8_t* dest, int64_t count);

    // Moves the cursor to row r of the loaded strip.
    void SeekRow(uint32_t r) { cursor_ = static_cast<size_t>(r) * static_cast<size_t>(rowBytes_); }

    bool ready() const { return rows_ != nullptr; }
    bool holds(uint32_t n) const { return loadedAny_ && strip_ == n; }
    void Release();

private:
    uint8_t* rows_ = nullptr;    // capacity_ bytes plus slack
    uint8_t* coded_ = nullptr;   // the coded strip while it is expanded (codedBytes_ held)
    size_t codedBytes_ = 0;
    // Where each strip lies and how many of its bytes the file holds, read once from the
    // strip arrays (tableStrips_ entries; strips past them have no data in the file).
    bool LoadTable(HFILE file, int embedded, uint32_t base, uint32_t end);
    uint32_t* offsets_ = nullptr;
    uint32_t* counts_ = nullptr;
    uint32_t tableStrips_ = 0;
    bool tableTried_ = false;
    size_t capacity_ = 0;
    size_t filled_ = 0;          // bytes of the loaded strip (its rows; zero past the data)
    size_t cursor_ = 0;
    int64_t rowBytes_ = 0;
    int stride_ = 1;
    uint32_t strip_ = 0;
    bool loadedAny_ = false;
};

// The line reader's strip: held from one line call to the next (so reading a strip row
// by row expands it once), released by the next directory parse.
extern CodedStrip LineStrip;
