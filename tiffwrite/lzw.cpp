// LZW strip coder. The bytes are those of the family's coder, which keeps its strings in
// a 5,003-slot hash probed with growing odd steps: the stream depends only on which strings
// the table holds when (each new string gets the next code, widths grow after 511, 1,023
// and 2,047, a Clear follows 4,094), never on where a string sits. So the table here is
// laid out for speed instead: 16,384 slots (a quarter full at most), a multiplicative
// hash and linear probing, one 32-bit word per slot holding prefix, byte and code, so a
// lookup is one load and a probe always ends.
#include "tiffwrite/lzw.h"

#include <cstring>

#include "codecs/lzw_codes.h"
#include "frame/globalblock.h"
#include "frame/state.h"
#include "options/messages.h"
#include "tiffwrite/dirwriter.h"

namespace {

constexpr uint32_t kHashSlots = 16384;
// The style the family gives its out-of-memory box: the exclamation icon (0x30) and 0x800.
constexpr UINT kNoMemoryBoxFlags = 0x830;
constexpr int32_t kPollEveryRows = 5;

// A slot: (key << 12) | code, 0 when empty. The key is ((prefix XOR 0xFFF) << 8) | byte;
// a prefix is at most 4,094, so no key is 0 and an empty slot never matches.
inline uint32_t SlotKey(uint32_t prefix, uint32_t byte) { return ((prefix ^ 0xFFFu) << 8) | byte; }

// Fibonacci hashing: the top 14 bits of key x 2^32 / phi spread the keys evenly.
static_assert(kHashSlots == 1u << 14);
inline uint32_t SlotOf(uint32_t key) { return (key * 0x9E3779B1u) >> 18; }

// Codes packed most significant bit first into a block that goes to the writer whenever
// it fills. The bytes do not depend on the block size.
class CodeSink {
public:
    explicit CodeSink(FileWriter& out) : out_(out) {}

    void Put(uint32_t code, uint32_t width) {
        acc_ = (acc_ << width) | code;
        bits_ += width;
        if (bits_ >= 32) {
            bits_ -= 32;
            const uint32_t w = static_cast<uint32_t>(acc_ >> bits_);
            at_[0] = static_cast<uint8_t>(w >> 24);
            at_[1] = static_cast<uint8_t>(w >> 16);
            at_[2] = static_cast<uint8_t>(w >> 8);
            at_[3] = static_cast<uint8_t>(w);
            at_ += 4;
            if (at_ >= block_ + kBlockBytes) Drain();
        }
    }
    // Writes everything, the last partial byte padded with 0 bits. The bytes coded in all.
    uint64_t Finish() {
        while (bits_ >= 8) {
            bits_ -= 8;
            *at_++ = static_cast<uint8_t>(acc_ >> bits_);
        }
        if (bits_ > 0) *at_++ = static_cast<uint8_t>(acc_ << (8 - bits_));
        bits_ = 0;
        Drain();
        return total_;
    }

private:
    static constexpr uint32_t kBlockBytes = 4096;

    void Drain() {
        const uint32_t n = static_cast<uint32_t>(at_ - block_);
        out_.Write(block_, n);
        total_ += n;
        at_ = block_;
    }

    FileWriter& out_;
    uint64_t acc_ = 0;   // the low bits_ bits are pending, the oldest highest
    uint32_t bits_ = 0;  // 0 .. 31 between calls
    uint64_t total_ = 0;
    uint8_t block_[kBlockBytes + 8];
    uint8_t* at_ = block_;
};

// The coder's table and code state from one Clear to the next.
struct LzwState {
    uint32_t* table;
    uint32_t width;
    uint32_t limit;  // 2^width
    uint32_t next;   // code the next new string gets

    void Reset() {
        std::memset(table, 0, kHashSlots * sizeof(uint32_t));
        width = kLzwMinWidth;
        limit = 1u << kLzwMinWidth;
        next = kLzwFirstCode;
    }
};

// The slot where the string (prefix, byte) is, or the empty slot where it goes (found 0).
// At most 3,837 strings live in 16,384 slots, so an empty slot is always near.
inline uint32_t Probe(const uint32_t* table, uint32_t prefix, uint32_t byte, uint32_t& found) {
    const uint32_t key = SlotKey(prefix, byte);
    for (uint32_t slot = SlotOf(key);; slot = (slot + 1) & (kHashSlots - 1)) {
        const uint32_t entry = table[slot];
        if ((entry >> 12) == key) {
            found = entry & 0xFFF;
            return slot;
        }
        if (entry == 0) {
            found = 0;
            return slot;
        }
    }
}

// Writes the 4-byte byte count at countSlot (+ base) and advances countSlot.
void StoreByteCount(FileWriter& out, uint32_t base, uint32_t count) {
    const uint8_t le[4] = {static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8),
                           static_cast<uint8_t>(count >> 16), static_cast<uint8_t>(count >> 24)};
    if (out.Seek(static_cast<int64_t>(countSlot) + base, 0) < 0 || out.Write(le, 4) != 4) ErrorCode = PIM_ERR_WRITE;
    countSlot += 4;
}

enum class Ending { Done, Abort, NoRow };

}  // namespace

int LzwEncodeStrip(FileWriter& out, RowSource& rows, uint32_t base) {
    const LzwNextRow next = [](void* user) { return static_cast<RowSource*>(user)->Next(); };
    return LzwEncodeRows(out, next, &rows, static_cast<size_t>(rows.rowBytes()), rows.height(), base);
}

int LzwEncodeRows(FileWriter& out, LzwNextRow next, void* user, size_t rowBytes, int32_t height, uint32_t base) {
    LockedGlobalBlock tableBlock(kHashSlots * sizeof(uint32_t));
    if (!tableBlock.ok()) {
        ShowMessage(kNoMemoryBoxFlags, kStrNoMemory);
        ErrorCode = PIM_ERR_MEMORY;
        return 0;
    }
    LzwState st{static_cast<uint32_t*>(tableBlock.address), 0, 0, 0};
    st.Reset();
    CodeSink sink(out);
    sink.Put(kLzwClear, st.width);

    // -1 until the first byte of the image has been read.
    int64_t ent = -1;
    Ending ending = Ending::Done;
    for (int32_t r = 0; r < height; ++r) {
        const uint8_t* row = next(user);
        if (!row) {
            ending = Ending::NoRow;
            break;
        }
        const int32_t fetched = r + 1;
        if (ProgressEnabled && fetched % kPollEveryRows == 0 && !ProgressPoll(fetched)) {
            ending = Ending::Abort;
            break;
        }
        const uint8_t* p = row;
        const uint8_t* const end = row + rowBytes;
        if (p == end) continue;
        if (ent < 0) ent = *p++;
        uint32_t prefix = static_cast<uint32_t>(ent);
        uint32_t* const table = st.table;
        for (; p < end; ++p) {
            const uint32_t byte = *p;
            // The common case, a string already known at its first slot, stays inline.
            uint32_t slot = SlotOf(SlotKey(prefix, byte));
            const uint32_t entry = table[slot];
            if ((entry >> 12) == SlotKey(prefix, byte)) {
                prefix = entry & 0xFFF;
                continue;
            }
            if (entry != 0) {
                uint32_t found = 0;
                slot = Probe(table, prefix, byte, found);
                if (found) {
                    prefix = found;
                    continue;
                }
            }
            // A new string: its prefix goes out, the string gets the next code.
            sink.Put(prefix, st.width);
            const uint32_t code = st.next++;
            table[slot] = (SlotKey(prefix, byte) << 12) | code;
            if (code == st.limit - 1 && st.width < kLzwMaxWidth) {
                ++st.width;
                st.limit <<= 1;
            }
            if (code == kLzwLastCode) {
                sink.Put(kLzwClear, st.width);
                st.Reset();
            }
            prefix = byte;
        }
        ent = prefix;
    }

    if (ending == Ending::Abort) {
        ErrorCode = PIM_ERR_ABORT;
        return 0;
    }
    if (ending == Ending::NoRow) {
        if (ErrorCode == 0) ErrorCode = PIM_ERR_MEMORY;
        return 0;
    }
    if (ent >= 0) sink.Put(static_cast<uint32_t>(ent), st.width);
    sink.Put(kLzwEndOfInformation, st.width);
    const uint64_t total = sink.Finish();
    if (out.Failed()) ErrorCode = PIM_ERR_WRITE;
    StoreByteCount(out, base, static_cast<uint32_t>(total));
    return ErrorCode == 0 ? 1 : 0;
}
