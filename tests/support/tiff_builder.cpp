/*
 * Builds TIFF files in memory for tests and puts them on disk as temporary files. The entry calls
 * encode their values at once, in the byte order fixed at construction, and append them to the
 * newest page, so a page's calls must come before the next page(). For each page build() first
 * works out where everything goes and then writes it; the directories are linked last, when all
 * offsets are known. Those offsets stay in two public vectors for patching the result, which
 * TempTiff can write out and open for reading.
 */
#include "support/tiff_builder.h"

#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <process.h>
#define PIMTEST_PID _getpid()
#else
#include <unistd.h>
#define PIMTEST_PID getpid()
#endif

namespace pimtest {

namespace {

constexpr uint16_t kTagStripOffsets = 273;
constexpr uint16_t kTagStripByteCounts = 279;

size_t Even(size_t n) { return (n + 1) & ~static_cast<size_t>(1); }

}  // namespace

uint32_t TypeSize(uint16_t type) {
    static constexpr uint8_t sizes[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    // The range check guards the table: type 13 and up give 0, as type 0 does, and encode() then
    // falls to its four-byte default.
    return type < 13 ? sizes[type] : 0;
}

void Put16(Bytes& out, size_t at, uint16_t v, ByteOrder order) {
    // Growing on demand lets one function both append, when at equals the size, and patch in
    // place; bytes skipped over become zero.
    if (out.size() < at + 2) out.resize(at + 2);
    if (order == ByteOrder::Motorola) {
        out[at] = static_cast<uint8_t>(v >> 8);
        out[at + 1] = static_cast<uint8_t>(v);
    } else {
        out[at] = static_cast<uint8_t>(v);
        out[at + 1] = static_cast<uint8_t>(v >> 8);
    }
}

void Put32(Bytes& out, size_t at, uint32_t v, ByteOrder order) {
    if (order == ByteOrder::Motorola) {
        Put16(out, at, static_cast<uint16_t>(v >> 16), order);
        Put16(out, at + 2, static_cast<uint16_t>(v), order);
    } else {
        Put16(out, at, static_cast<uint16_t>(v), order);
        Put16(out, at + 2, static_cast<uint16_t>(v >> 16), order);
    }
}

TiffBuilder::TiffBuilder(ByteOrder order) : order_(order), pages_(1) {
    mark_[0] = mark_[1] = order == ByteOrder::Motorola ? 'M' : 'I';
}

void TiffBuilder::put16(Bytes& out, size_t at, uint16_t v) const { Put16(out, at, v, order_); }
void TiffBuilder::put32(Bytes& out, size_t at, uint32_t v) const { Put32(out, at, v, order_); }

TiffBuilder& TiffBuilder::page() {
    pages_.emplace_back();
    return *this;
}

Bytes TiffBuilder::encode(uint16_t type, const std::vector<uint64_t>& values) const {
    Bytes out;
    for (uint64_t v : values) {
        const size_t at = out.size();
        switch (TypeSize(type)) {
        case 1: out.push_back(static_cast<uint8_t>(v)); break;
        case 2: put16(out, at, static_cast<uint16_t>(v)); break;
        case 8:
            if (type == kDouble) {  // a 64-bit pattern, most significant word first in MM
                put32(out, at, static_cast<uint32_t>(order_ == ByteOrder::Motorola ? v >> 32 : v));
                put32(out, at + 4, static_cast<uint32_t>(order_ == ByteOrder::Motorola ? v : v >> 32));
            } else {  // a RATIONAL's two halves come as two numbers
                put32(out, at, static_cast<uint32_t>(v));
            }
            break;
        default: put32(out, at, static_cast<uint32_t>(v)); break;
        }
    }
    return out;
}

TiffBuilder& TiffBuilder::entry(uint16_t tag, uint16_t type, std::vector<uint64_t> values) {
    const bool rational = type == kRational || type == kSRational;
    // An odd last number is still encoded but not counted: three numbers give a count of 1 and
    // twelve bytes.
    const uint32_t count = static_cast<uint32_t>(rational ? values.size() / 2 : values.size());
    return entryCount(tag, type, count, std::move(values));
}

TiffBuilder& TiffBuilder::entryCount(uint16_t tag, uint16_t type, uint32_t count, std::vector<uint64_t> values) {
    current().entries.push_back({tag, type, count, encode(type, values), false, 0, false});
    return *this;
}

TiffBuilder& TiffBuilder::entryBytes(uint16_t tag, uint16_t type, uint32_t count, Bytes data) {
    current().entries.push_back({tag, type, count, std::move(data), false, 0, false});
    return *this;
}

TiffBuilder& TiffBuilder::entryField(uint16_t tag, uint16_t type, uint32_t count, uint32_t field) {
    current().entries.push_back({tag, type, count, {}, true, field, false});
    return *this;
}

TiffBuilder& TiffBuilder::ascii(uint16_t tag, const std::string& text) {
    Bytes data(text.begin(), text.end());
    data.push_back(0);
    const uint32_t count = static_cast<uint32_t>(data.size());
    return entryBytes(tag, kAscii, count, std::move(data));
}

// Appends its tags in ascending order and replaces the page's strips. A later entry() with one of
// these tags adds a second entry rather than changing the first.
TiffBuilder& TiffBuilder::image(uint32_t width, uint32_t height, uint16_t bitsPerSample, uint16_t samples,
                                uint16_t photometric) {
    const uint16_t sizeType = width > 65535 || height > 65535 ? kLong : kShort;
    entry(256, sizeType, {width});
    entry(257, sizeType, {height});
    entry(258, kShort, std::vector<uint64_t>(samples, bitsPerSample));
    entry(259, kShort, {1});
    entry(262, kShort, {photometric});
    entry(277, kShort, {samples});
    entry(278, sizeType, {height});
    entry(282, kRational, {72, 1});
    entry(283, kRational, {72, 1});
    // Rows are padded to whole bytes: 20 pixels of 1 bit take (20 + 7) / 8 = 3 bytes. The 64-bit
    // product keeps large widths from wrapping.
    const uint64_t row = (static_cast<uint64_t>(width) * bitsPerSample * samples + 7) / 8;
    return strips({Bytes(static_cast<size_t>(row * height))});
}

TiffBuilder& TiffBuilder::strips(std::vector<Bytes> data) {
    current().strips = std::move(data);
    return *this;
}

TiffBuilder& TiffBuilder::stripType(uint16_t type) {
    current().stripType = type;
    return *this;
}

// Changes only the two mark bytes; numbers keep the order given to the constructor.
TiffBuilder& TiffBuilder::mark(char first, char second) {
    mark_[0] = first;
    mark_[1] = second;
    return *this;
}

TiffBuilder& TiffBuilder::firstDirectory(uint32_t offset) {
    hasFirst_ = true;
    first_ = offset;
    return *this;
}

TiffBuilder& TiffBuilder::nextDirectory(uint32_t offset) {
    current().hasNext = true;
    current().next = offset;
    return *this;
}

Bytes TiffBuilder::build() {
    Bytes out(8);
    out[0] = static_cast<uint8_t>(mark_[0]);
    out[1] = static_cast<uint8_t>(mark_[1]);
    put16(out, 2, 42);
    // Cleared so that build() can run again on the same pages; the strip tags likewise go into a
    // copy of the entries.
    directoryOffsets.clear();
    nextOffsetPositions.clear();

    for (Page& page : pages_) {
        // Strip tags go in at their place in tag order, unless the test gave its own.
        std::vector<Entry> entries = page.entries;
        if (!page.strips.empty()) {
            bool hasOffsets = false, hasCounts = false;
            for (const Entry& e : entries) {
                hasOffsets |= e.tag == kTagStripOffsets;
                hasCounts |= e.tag == kTagStripByteCounts;
            }
            const uint32_t n = static_cast<uint32_t>(page.strips.size());
            // Puts the tag before the first entry whose tag is not lower. The zero bytes already
            // have their final length, because the layout below must know whether they fit in the
            // value field: one LONG does, two need space outside.
            auto insert = [&](uint16_t tag) {
                size_t i = 0;
                while (i < entries.size() && entries[i].tag < tag) ++i;
                entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(i), Entry{tag, page.stripType, n, Bytes(TypeSize(page.stripType) * n), false, 0, true});
            };
            if (!hasOffsets) insert(kTagStripOffsets);
            if (!hasCounts) insert(kTagStripByteCounts);
        }

        // With image(8, 8, 1, 1, 0) alone, dir is 8 and the 11 entries end the table at 8 + 2 +
        // 132 + 4 = 146. The two resolutions go to 146 and 154 and the strip to 162, so a second
        // page would start at 170.
        const size_t dir = Even(out.size());
        out.resize(dir);
        directoryOffsets.push_back(static_cast<uint32_t>(dir));
        const size_t tableEnd = dir + 2 + 12 * entries.size() + 4;
        // Where each entry's out-of-line value goes, then the strips.
        std::vector<size_t> valueAt(entries.size(), 0);
        size_t at = tableEnd;
        for (size_t i = 0; i < entries.size(); ++i) {
            if (!entries[i].verbatim && entries[i].data.size() > 4) {
                at = Even(at);
                valueAt[i] = at;
                at += entries[i].data.size();
            }
        }
        std::vector<uint32_t> stripAt;
        for (const Bytes& s : page.strips) {
            at = Even(at);
            stripAt.push_back(static_cast<uint32_t>(at));
            at += s.size();
        }
        // Strip offsets are known only now. Filling them in keeps each data length, so the places
        // worked out above still hold.
        for (Entry& e : entries) {
            if (!e.autoStrip) continue;
            for (size_t k = 0; k < page.strips.size(); ++k) {
                const uint32_t v = e.tag == kTagStripOffsets ? stripAt[k] : static_cast<uint32_t>(page.strips[k].size());
                if (e.type == kShort) put16(e.data, 2 * k, static_cast<uint16_t>(v));
                else put32(e.data, 4 * k, v);
            }
        }

        // Must come before the copies below, which write through out.data() and do not grow the
        // vector. The new bytes are zero, which also fills the gaps left by alignment.
        out.resize(at, 0);
        put16(out, dir, static_cast<uint16_t>(entries.size()));
        for (size_t i = 0; i < entries.size(); ++i) {
            const Entry& e = entries[i];
            const size_t p = dir + 2 + 12 * i;
            put16(out, p, e.tag);
            put16(out, p + 2, e.type);
            put32(out, p + 4, e.count);
            if (e.verbatim) {
                put32(out, p + 8, e.field);
            } else if (e.data.size() <= 4) {
                // Short values sit at the start of the field in either order, with zeros behind: a
                // Motorola SHORT 1 is stored as 00 01 00 00.
                std::memcpy(out.data() + p + 8, e.data.data(), e.data.size());
            } else {
                put32(out, p + 8, static_cast<uint32_t>(valueAt[i]));
                std::memcpy(out.data() + valueAt[i], e.data.data(), e.data.size());
            }
        }
        for (size_t s = 0; s < page.strips.size(); ++s)
            if (!page.strips[s].empty()) std::memcpy(out.data() + stripAt[s], page.strips[s].data(), page.strips[s].size());
        nextOffsetPositions.push_back(static_cast<uint32_t>(tableEnd - 4));
    }

    // Chain the directories: each page's next offset is the following page's directory.
    for (size_t i = 0; i < pages_.size(); ++i) {
        // A given offset wins even on the last page, which otherwise gets 0, the end of the chain.
        const uint32_t next = pages_[i].hasNext ? pages_[i].next
                              : i + 1 < pages_.size() ? directoryOffsets[i + 1] : 0;
        put32(out, nextOffsetPositions[i], next);
    }
    put32(out, 4, hasFirst_ ? first_ : directoryOffsets[0]);
    return out;
}

std::string TempPath(const char* suffix) {
    // The process id keeps parallel test processes apart, the counter the calls within one.
    static unsigned counter = 0;
    char dir[MAX_PATH] = {};
    DWORD n = GetTempPathA(MAX_PATH, dir);
    // GetTempPathA returns 0 on failure and the needed size when the buffer is too small; both
    // leave the path relative to the current directory.
    std::string path = n > 0 && n < MAX_PATH ? std::string(dir, n) : std::string();
    path += "pimtest-" + std::to_string(PIMTEST_PID) + "-" + std::to_string(++counter) + suffix;
    return path;
}

TempTiff::TempTiff(const Bytes& data) : path_(TempPath(".tif")) {
    if (FILE* f = std::fopen(path_.c_str(), "wb")) {
        if (!data.empty()) std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
    }
    OFSTRUCT of = {};
    file_ = OpenFile(path_.c_str(), &of, OF_READ);
}

TempTiff::~TempTiff() {
    // Closed first, since Windows does not normally delete a file that is still open.
    if (file_ != HFILE_ERROR) _lclose(file_);
    std::remove(path_.c_str());
}

}  // namespace pimtest
