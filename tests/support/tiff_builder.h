// A small TIFF writer for fixtures: each odd file is a few readable lines beside its test.
//
//   TiffBuilder b(ByteOrder::Motorola);
//   b.entry(256, kShort, {640}).entry(257, kShort, {480}).entry(258, kShort, {8})
//    .strips({std::vector<uint8_t>(640 * 480)});
//   b.page().entry(...);                       // a second directory
//   TempTiff file(b.build());                  // on disk, open for reading
//   pimReadHeader(file.handle(), &header, 0);
//
// Layout: the 8-byte header, then per page its directory, the out-of-line values (each
// at an even offset) and the strips. Entries are written in the order they were given
// (so a test can repeat or misorder tags); strips() adds StripOffsets and
// StripByteCounts in tag order unless the page already has them.
// Values are numbers, written in the page's field type (a RATIONAL takes two numbers,
// numerator and denominator); entryBytes() takes the value's bytes as they lie in the
// file. Hostile files: set the count apart from the values (entryCount), give a value
// field verbatim (entryField), override the mark, the first directory offset or a
// page's next offset, and patch (Put16/Put32 at directoryOffsets, nextOffsetPositions)
// or cut the built bytes.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "win32api.h"

namespace pimtest {

using Bytes = std::vector<uint8_t>;

enum class ByteOrder { Intel, Motorola };

enum FieldType : uint16_t {
    kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kSByte = 6, kUndefined = 7,
    kSShort = 8, kSLong = 9, kSRational = 10, kFloat = 11, kDouble = 12
};

// Bytes per value of a field type (TIFF 6.0); 0 for unknown types.
uint32_t TypeSize(uint16_t type);

class TiffBuilder {
public:
    explicit TiffBuilder(ByteOrder order = ByteOrder::Intel);

    // Starts the next page (directory). The first page exists from the start.
    TiffBuilder& page();

    // An entry whose count follows from the values (RATIONAL: pairs).
    TiffBuilder& entry(uint16_t tag, uint16_t type, std::vector<uint64_t> values);
    // An entry with an explicit count; the values written may be fewer or more.
    TiffBuilder& entryCount(uint16_t tag, uint16_t type, uint32_t count, std::vector<uint64_t> values);
    // An entry whose value bytes are given in file order (placed in line or out of line
    // by their length).
    TiffBuilder& entryBytes(uint16_t tag, uint16_t type, uint32_t count, Bytes data);
    // An entry whose 4-byte value field is `field` verbatim (a number in the file's order).
    TiffBuilder& entryField(uint16_t tag, uint16_t type, uint32_t count, uint32_t field);
    TiffBuilder& ascii(uint16_t tag, const std::string& text);

    // The usual tags of an uncompressed image: width, length, BitsPerSample (one value
    // per sample), Compression 1, Photometric, SamplesPerPixel, RowsPerStrip = height,
    // resolution 72/1, and one strip of zero bytes of the right size.
    TiffBuilder& image(uint32_t width, uint32_t height, uint16_t bitsPerSample, uint16_t samples,
                       uint16_t photometric);

    // Strip data; the strip tags are filled in at build() unless given, as LONG arrays
    // or, after stripType(kShort), as SHORT arrays.
    TiffBuilder& strips(std::vector<Bytes> data);
    TiffBuilder& stripType(uint16_t type);

    // Hostile overrides.
    TiffBuilder& mark(char first, char second);
    TiffBuilder& firstDirectory(uint32_t offset);
    TiffBuilder& nextDirectory(uint32_t offset);  // of the current page

    Bytes build();

    // Filled by build(): where each page's directory starts, and where its next offset is.
    std::vector<uint32_t> directoryOffsets;
    std::vector<uint32_t> nextOffsetPositions;

private:
    struct Entry {
        uint16_t tag;
        uint16_t type;
        uint32_t count;
        Bytes data;         // value bytes in file order
        bool verbatim;      // value field given as `field`
        uint32_t field;
        bool autoStrip = false;  // StripOffsets/StripByteCounts filled in by build()
    };
    struct Page {
        std::vector<Entry> entries;
        std::vector<Bytes> strips;
        uint16_t stripType = kLong;
        bool hasNext = false;
        uint32_t next = 0;
    };

    Bytes encode(uint16_t type, const std::vector<uint64_t>& values) const;
    void put16(Bytes& out, size_t at, uint16_t v) const;
    void put32(Bytes& out, size_t at, uint32_t v) const;
    Page& current() { return pages_.back(); }

    ByteOrder order_;
    char mark_[2];
    bool hasFirst_ = false;
    uint32_t first_ = 0;
    std::vector<Page> pages_;
};

// Puts a 16-bit / 32-bit number into bytes in the given order (for patches).
void Put16(Bytes& out, size_t at, uint16_t v, ByteOrder order);
void Put32(Bytes& out, size_t at, uint32_t v, ByteOrder order);

// The bytes in a fresh temporary file, opened for reading as an HFILE; closed and
// deleted when the object goes.
class TempTiff {
public:
    explicit TempTiff(const Bytes& data);
    ~TempTiff();
    TempTiff(const TempTiff&) = delete;
    TempTiff& operator=(const TempTiff&) = delete;

    HFILE handle() const { return file_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    HFILE file_ = HFILE_ERROR;
};

// A path for a temporary file of this test process (not created).
std::string TempPath(const char* suffix);

}  // namespace pimtest
