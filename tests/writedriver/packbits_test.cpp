// The PackBits row coder: the family's segmentation byte for byte, every row decodable
// back to itself within the worst-case bound, and the row reaching the file in one piece.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "support/scratch_file.h"
#include "tiffwrite/packbits.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Encode(const Bytes& row) {
    Bytes out(PackBitsWorstBytes(row.size()) + 16, 0xAB);
    const size_t n = PackBitsEncode(row.data(), row.size(), out.data());
    EXPECT_LE(n, PackBitsWorstBytes(row.size()));
    for (size_t i = n; i < out.size(); ++i) EXPECT_EQ(out[i], 0xAB) << "written past the coded bytes at " << i;
    out.resize(n);
    return out;
}

// The format's decoder, with no tolerance: a segment that runs past the data fails.
bool Decode(const Bytes& in, Bytes& out) {
    out.clear();
    for (size_t i = 0; i < in.size();) {
        const int8_t h = static_cast<int8_t>(in[i++]);
        if (h >= 0) {
            if (i + h + 1 > in.size()) return false;
            out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(i), in.begin() + static_cast<std::ptrdiff_t>(i + h + 1));
            i += h + 1;
        } else if (h != -128) {
            if (i >= in.size()) return false;
            out.insert(out.end(), static_cast<size_t>(1 - h), in[i++]);
        } else {
            return false;  // the writer never uses the no-op header
        }
    }
    return true;
}

Bytes Repeat(uint8_t b, size_t n) { return Bytes(n, b); }
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

struct Case {
    const char* name;
    Bytes row;
    Bytes coded;
};

TEST(PackBits, FamilySegmentation) {
    const Bytes lit128 = [] {
        Bytes b;
        for (int i = 0; i < 128; ++i) b.push_back(static_cast<uint8_t>(i * 2 + 1));
        return b;
    }();
    const Case cases[] = {
        {"two equal at the row start are a run", {0x41, 0x41, 0x42}, {0xFF, 0x41, 0x00, 0x42}},
        {"three equal inside a row are a run", {0x41, 0x42, 0x42, 0x42, 0x43}, {0x00, 0x41, 0xFE, 0x42, 0x00, 0x43}},
        {"two equal inside a literal stay in it", {0x41, 0x42, 0x42, 0x43}, {0x03, 0x41, 0x42, 0x42, 0x43}},
        {"a single byte", {0x7A}, {0x00, 0x7A}},
        {"two equal bytes alone", {0x09, 0x09}, {0xFF, 0x09}},
        {"a run at the end", {0x01, 0x02, 0x03, 0x03, 0x03}, {0x01, 0x01, 0x02, 0xFE, 0x03}},
        {"300 equal bytes: 128, 128, 44", Repeat(0x55, 300), {0x81, 0x55, 0x81, 0x55, 0xD5, 0x55}},
        {"129 equal bytes: the last one is a run of one", Repeat(0x66, 129), {0x81, 0x66, 0x00, 0x66}},
        {"130 equal then another: a run of two after the split", Join({Repeat(0x66, 130), {0x01}}),
         {0x81, 0x66, 0xFF, 0x66, 0x00, 0x01}},
        {"a literal of 128 and one more", Join({lit128, {0xF0}}), Join({{0x7F}, lit128, {0x00, 0xF0}})},
        {"empty row", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Encode(c.row), c.coded);
    }
}

// Every row over a small alphabet up to 11 bytes, and long rows around the 128-byte
// segment limit: each decodes to itself and stays within the bound.
TEST(PackBits, EveryRowDecodesToItselfWithinTheBound) {
    for (size_t n = 1; n <= 11; ++n) {
        size_t combos = 1;
        for (size_t i = 0; i < n; ++i) combos *= 3;
        for (size_t k = 0; k < combos; ++k) {
            Bytes row(n);
            for (size_t i = 0, v = k; i < n; ++i, v /= 3) row[i] = static_cast<uint8_t>(v % 3);
            Bytes back;
            ASSERT_TRUE(Decode(Encode(row), back));
            ASSERT_EQ(back, row);
        }
    }
    std::mt19937 rng(7);
    for (int t = 0; t < 400; ++t) {
        const size_t n = 1 + rng() % 1100;
        Bytes row(n);
        // Mixed texture: stretches of noise, pairs, triples and long runs.
        for (size_t i = 0; i < n;) {
            const size_t len = 1 + rng() % (rng() % 4 == 0 ? 300 : 4);
            const uint8_t v = static_cast<uint8_t>(rng() % 4);
            for (size_t j = 0; j < len && i < n; ++j, ++i) row[i] = rng() % 3 == 0 ? static_cast<uint8_t>(rng()) : v;
        }
        Bytes back;
        ASSERT_TRUE(Decode(Encode(row), back));
        ASSERT_EQ(back, row);
    }
    // The worst case is reached: a literal row costs one header per 128 bytes.
    Bytes noise(1000);
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i % 2 ? i : 255 - i);
    EXPECT_EQ(Encode(noise).size(), PackBitsWorstBytes(noise.size()));
}

TEST(PackBits, RowReachesTheFileAsCoded) {
    pimtest::ScratchFile file;
    const Bytes row = {0x41, 0x42, 0x42, 0x42, 0x43, 0x00, 0x00, 0x00, 0x00};
    Bytes scratch(PackBitsWorstBytes(row.size()));
    {
        FileWriter out(file.hfile());
        EXPECT_EQ(PackBitsRow(out, row.data(), row.size(), scratch.data()), 8);
        EXPECT_EQ(PackBitsRow(out, row.data(), 1, scratch.data()), 2);
    }
    EXPECT_EQ(file.contents(), (Bytes{0x00, 0x41, 0xFE, 0x42, 0x00, 0x43, 0xFD, 0x00, 0x00, 0x41}));
}

}  // namespace
