// Strip access: where strip n lies, how many bytes it holds, reading it whole, and
// PackBits rows decoded straight from the file.
//
// Strip numbers are 32-bit. With one strip the descriptor's two fields hold the strip's
// offset and byte count themselves; with more, the file offsets (relative to `base`) of
// the StripOffsets and StripByteCounts arrays, whose entries are SHORTs or LONGs as the
// directory typed them (two SHORTs fit in the field itself and are taken from there),
// in the byte order of the file parsed last.
//
// Every byte count is held to what the file can back: a count running past the end of
// the file (or, for a TIFF embedded in a larger file, past `end`) is clipped to the data
// that is there, and ErrorCode becomes 1 as for any short read, so no buffer is ever
// sized from a number the file cannot back and a cut strip decodes as far as it goes.
#pragma once

#include <cstdint>

#include "frame/descriptor.h"
#include "frame/filereader.h"
#include "pimtif32.h"

// The strip held whole in memory by its reader (CCITT and JPEG strip loops): a movable
// global block and its locked address, both null when none is held. `bytes` is the byte
// count the last AllocStripBuffer found, also when it got no block (0 tells an empty
// strip from a failed allocation).
struct StripBufferSlot {
    HGLOBAL handle;
    uint8_t* address;
    int64_t bytes;
};
extern StripBufferSlot StripBuffer;

// The strip's offset as stored (relative to base); the file is left at base + offset.
// A short read of an array entry sets ErrorCode 1 and uses 0.
uint32_t GetStripOffset(const ImageDescriptor& d, HFILE file, uint32_t n, int embedded, uint32_t base);

// The strip's byte count, clipped to what remains of the data after its offset (the file,
// or `end` when embedded). Without StripByteCounts the strip runs to that end. Leaves
// the file somewhere unspecified: position it again before reading.
uint32_t GetStripByteCount(const ImageDescriptor& d, HFILE file, uint32_t n, int embedded, uint32_t base,
                           uint32_t end);

// How many of the descriptor's strips the file can describe: those whose StripOffsets
// entry (and StripByteCounts entry, when there is that array) lies inside the file. The
// rest have no location, so a strip loop stops there rather than visiting the millions
// of strips a hostile count may claim.
uint32_t StripsInFile(const ImageDescriptor& d, HFILE file, int embedded, uint32_t base);

// Allocates and locks a block for strip n of the current Descriptor into StripBuffer.
// The byte count, or -1 when no block could be had (an empty strip included).
int64_t AllocStripBuffer(HFILE file, uint32_t n, int embedded, uint32_t base, uint32_t end);
// Unlocks and frees what StripBuffer holds (nothing when it holds nothing).
void FreeStripBuffer();

// Frees StripBuffer when the scope ends, whatever way it ends.
struct StripBufferGuard {
    StripBufferGuard() = default;
    ~StripBufferGuard() { FreeStripBuffer(); }
    StripBufferGuard(const StripBufferGuard&) = delete;
    StripBufferGuard& operator=(const StripBufferGuard&) = delete;
};

// Reads count bytes of strip n into buffer (base 0 when not embedded). count when all
// of them arrived, else -1.
int64_t ReadStrip(const ImageDescriptor& d, HFILE file, uint32_t n, uint8_t* buffer, uint32_t count,
                  int embedded, uint32_t base);

// Reads count bytes at the file's position in pieces of 10,000 bytes. count when all of
// them arrived, else -1 (reading stops at the first short piece).
int64_t ReadInPieces(HFILE file, uint8_t* buffer, uint32_t count);

// Decodes exactly count bytes of PackBits data (one row) from the file's position into
// destination. 1 when count bytes were produced, 0 when the data ended first (what was
// produced stays). A run that reaches past the row is cut: a repeat run leaves the file
// after its data byte, a literal run leaves its unread bytes for the next row.
//
// The data is read through a small read-ahead buffer, and before returning the file is
// set back to just after the last byte the row used, so after every call the file
// stands exactly where a byte-by-byte decoder would have left it: callers may read row
// after row, save and restore positions (separate planes) or mix in plain reads.
int UnpackBitsRow(HFILE file, uint8_t* destination, uint32_t count);

// The same decode from a read-ahead reader: the row's segments are copied or filled
// straight from the reader's window, and the reader is left just after the last byte
// the row used, exactly where the call above leaves the file. `produced` (optional): the
// bytes of the row produced, count when it came whole. `scratch`: destination is the
// caller's working row, so where the row is cut short the bytes after the produced ones
// (up to count) may hold anything; that lets whole segments move as fixed-size blocks.
int UnpackBitsRow(FileReader& reader, uint8_t* destination, uint32_t count, uint32_t* produced = nullptr,
                  bool scratch = false);

// The decode over bytes in memory, the piece the two above share. Expands the segments
// of src[0, srcLen) that lie wholly inside it into dst from dst[produced] on, while the
// row wants bytes (produced < count); stops before a segment that src holds only part
// of. Writes only dst[produced, count) and reads only src. Returns the bytes of src
// used; produced is moved on by the bytes produced. Without `scratch` nothing after the
// produced bytes is written; with it dst[produced, count) may hold anything after them.
uint32_t ExpandWholeSegments(const uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t count, uint32_t& produced,
                             bool scratch = false);

// One row of `count` bytes from src[pos, srcLen), where srcLen is the end of the data
// (for a row of a strip read into memory: the end of what was read). true when the row
// came whole. Otherwise the data ended inside it: what was there is in dst (produced
// bytes), as the file decoders leave it at the end of the file. pos is moved on exactly
// as the file decoders move the file. `scratch` as for ExpandWholeSegments.
bool ExpandPackBitsRow(const uint8_t* src, uint32_t srcLen, uint32_t& pos, uint8_t* dst, uint32_t count,
                       uint32_t& produced, bool scratch = false);

// Reads `entries` entries of a strip array stored at file offset `at` (SHORTs when
// `shorts`, else LONGs) into `into`, widened to 32 bits in the byte order of the file
// parsed last: one seek and one read. `into` has room for entries LONGs, which holds the
// raw SHORTs too. false when the array could not be read whole (`into` then holds junk).
bool ReadStripArray(HFILE file, int64_t at, bool shorts, uint32_t entries, uint32_t* into);

// Where each strip of an image starts, read from StripOffsets once per image instead of
// a seek and a read per strip. Only entries that lie inside the file and that the image
// can visit (`needed` strips) are held, so a hostile strip count costs at most four bytes
// per entry the file really holds. A strip outside the table is located the old way.
class StripOffsetTable {
public:
    StripOffsetTable() = default;
    ~StripOffsetTable();
    StripOffsetTable(const StripOffsetTable&) = delete;
    StripOffsetTable& operator=(const StripOffsetTable&) = delete;

    // Reads the table of descriptor d. false when there is none (no memory, or the
    // array could not be read whole): every strip is then located on its own.
    bool Load(const ImageDescriptor& d, HFILE file, int embedded, uint32_t base, uint32_t needed);
    bool Has(uint32_t n) const { return n < strips_; }
    // Strips held: offsets, and byte counts after LoadCounts (never more than offsets).
    uint32_t Size() const { return strips_; }
    uint32_t CountSize() const { return countStrips_; }
    // The offset of strip n as stored (relative to base); n must be below the table's size.
    uint32_t At(uint32_t n) const { return offsets_[n]; }

    // After Load: the byte counts of the strips held, each held to the data after its
    // offset as GetStripByteCount holds it (`end` as there). false when they could not be
    // had; the offsets stay.
    bool LoadCounts(const ImageDescriptor& d, HFILE file, int embedded, uint32_t base, uint32_t end);
    bool HasCount(uint32_t n) const { return n < countStrips_; }
    // The byte count of strip n; `cut` tells a count the file could not back.
    uint32_t Count(uint32_t n, bool& cut) const {
        cut = (counts_[n] & 0x80000000u) != 0;
        return counts_[n] & 0x7FFFFFFFu;
    }

private:
    uint32_t* offsets_ = nullptr;
    uint32_t* counts_ = nullptr;
    uint32_t strips_ = 0;
    uint32_t countStrips_ = 0;
};
