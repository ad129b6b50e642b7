// The T.4/T.6 code words, written once as bit strings, and the lookup tables both
// directions derive from them at compile time.
#pragma once

#include <array>
#include <cstdint>

namespace ruri {

struct CodeWord {
  uint16_t run;      // run length; kEolRun for the EOL code
  const char *bits;  // the code word, first bit first
};

inline constexpr uint16_t kEolRun = 0xFFF;

// Terminating (0-63) and make-up (64-1728) codes of white runs, T.4 table 2/3.
inline constexpr CodeWord kWhiteCodes[] = {
    {0, "00110101"},    {1, "000111"},      {2, "0111"},        {3, "1000"},
    {4, "1011"},        {5, "1100"},        {6, "1110"},        {7, "1111"},
    {8, "10011"},       {9, "10100"},       {10, "00111"},      {11, "01000"},
    {12, "001000"},     {13, "000011"},     {14, "110100"},     {15, "110101"},
    {16, "101010"},     {17, "101011"},     {18, "0100111"},    {19, "0001100"},
    {20, "0001000"},    {21, "0010111"},    {22, "0000011"},    {23, "0000100"},
    {24, "0101000"},    {25, "0101011"},    {26, "0010011"},    {27, "0100100"},
    {28, "0011000"},    {29, "00000010"},   {30, "00000011"},   {31, "00011010"},
    {32, "00011011"},   {33, "00010010"},   {34, "00010011"},   {35, "00010100"},
    {36, "00010101"},   {37, "00010110"},   {38, "00010111"},   {39, "00101000"},
    {40, "00101001"},   {41, "00101010"},   {42, "00101011"},   {43, "00101100"},
    {44, "00101101"},   {45, "00000100"},   {46, "00000101"},   {47, "00001010"},
    {48, "00001011"},   {49, "01010010"},   {50, "01010011"},   {51, "01010100"},
    {52, "01010101"},   {53, "00100100"},   {54, "00100101"},   {55, "01011000"},
    {56, "01011001"},   {57, "01011010"},   {58, "01011011"},   {59, "01001010"},
    {60, "01001011"},   {61, "00110010"},   {62, "00110011"},   {63, "00110100"},
    {64, "11011"},      {128, "10010"},     {192, "010111"},    {256, "0110111"},
    {320, "00110110"},  {384, "00110111"},  {448, "01100100"},  {512, "01100101"},
    {576, "01101000"},  {640, "01100111"},  {704, "011001100"}, {768, "011001101"},
    {832, "011010010"}, {896, "011010011"}, {960, "011010100"}, {1024, "011010101"},
    {1088, "011010110"}, {1152, "011010111"}, {1216, "011011000"}, {1280, "011011001"},
    {1344, "011011010"}, {1408, "011011011"}, {1472, "010011000"}, {1536, "010011001"},
    {1600, "010011010"}, {1664, "011000"},   {1728, "010011011"},
};

// Terminating and make-up codes of black runs.
inline constexpr CodeWord kBlackCodes[] = {
    {0, "0000110111"},    {1, "010"},           {2, "11"},            {3, "10"},
    {4, "011"},           {5, "0011"},          {6, "0010"},          {7, "00011"},
    {8, "000101"},        {9, "000100"},        {10, "0000100"},      {11, "0000101"},
    {12, "0000111"},      {13, "00000100"},     {14, "00000111"},     {15, "000011000"},
    {16, "0000010111"},   {17, "0000011000"},   {18, "0000001000"},   {19, "00001100111"},
    {20, "00001101000"},  {21, "00001101100"},  {22, "00000110111"},  {23, "00000101000"},
    {24, "00000010111"},  {25, "00000011000"},  {26, "000011001010"}, {27, "000011001011"},
    {28, "000011001100"}, {29, "000011001101"}, {30, "000001101000"}, {31, "000001101001"},
    {32, "000001101010"}, {33, "000001101011"}, {34, "000011010010"}, {35, "000011010011"},
    {36, "000011010100"}, {37, "000011010101"}, {38, "000011010110"}, {39, "000011010111"},
    {40, "000001101100"}, {41, "000001101101"}, {42, "000011011010"}, {43, "000011011011"},
    {44, "000001010100"}, {45, "000001010101"}, {46, "000001010110"}, {47, "000001010111"},
    {48, "000001100100"}, {49, "000001100101"}, {50, "000001010010"}, {51, "000001010011"},
    {52, "000000100100"}, {53, "000000110111"}, {54, "000000111000"}, {55, "000000100111"},
    {56, "000000101000"}, {57, "000001011000"}, {58, "000001011001"}, {59, "000000101011"},
    {60, "000000101100"}, {61, "000001011010"}, {62, "000001100110"}, {63, "000001100111"},
    {64, "0000001111"},    {128, "000011001000"},  {192, "000011001001"},  {256, "000001011011"},
    {320, "000000110011"}, {384, "000000110100"},  {448, "000000110101"},  {512, "0000001101100"},
    {576, "0000001101101"}, {640, "0000001001010"}, {704, "0000001001011"}, {768, "0000001001100"},
    {832, "0000001001101"}, {896, "0000001110010"}, {960, "0000001110011"}, {1024, "0000001110100"},
    {1088, "0000001110101"}, {1152, "0000001110110"}, {1216, "0000001110111"}, {1280, "0000001010010"},
    {1344, "0000001010011"}, {1408, "0000001010100"}, {1472, "0000001010101"}, {1536, "0000001011010"},
    {1600, "0000001011011"}, {1664, "0000001100100"}, {1728, "0000001100101"},
};

// Make-up codes 1792-2560 shared by both colours, and EOL.
inline constexpr CodeWord kSharedCodes[] = {
    {1792, "00000001000"},  {1856, "00000001100"},  {1920, "00000001101"},
    {1984, "000000010010"}, {2048, "000000010011"}, {2112, "000000010100"},
    {2176, "000000010101"}, {2240, "000000010110"}, {2304, "000000010111"},
    {2368, "000000011100"}, {2432, "000000011101"}, {2496, "000000011110"},
    {2560, "000000011111"}, {kEolRun, "000000000001"},
};

// Two-dimensional mode codes.
enum Mode2D : uint8_t { kPass, kHoriz, kV0, kVR1, kVR2, kVR3, kVL1, kVL2, kVL3, kModeCount };
inline constexpr const char *kModeBits[kModeCount] = {
    "0001", "001", "1", "011", "000011", "0000011", "010", "000010", "0000010",
};
inline constexpr int kModeOffset[kModeCount] = {0, 0, 0, 1, 2, 3, -1, -2, -3};

struct Bits {
  uint32_t code;
  uint8_t len;
};

// Reached only while the tables are built at compile time: calling a function that is
// not constexpr there makes a bad code list a compile error.
inline void CompileTimeFailure(const char *) {}

constexpr Bits ParseBits(const char *s) {
  Bits b{0, 0};
  for (; *s; ++s) b.code = (b.code << 1) | uint32_t(*s - '0'), ++b.len;
  return b;
}

// ---------------------------------------------------------------------------------
// Decoding: run tables indexed by the next kWhitePeek / kBlackPeek bits (the longest
// code of each colour). An entry is run << 4 | length; length 0 marks bits that start
// no run code (an EOL, fill zeros, or an invalid code).
inline constexpr int kWhitePeek = 12;
inline constexpr int kBlackPeek = 13;

template <int Peek, size_t N>
constexpr std::array<uint16_t, (1u << Peek)> BuildRunTable(const CodeWord (&own)[N]) {
  std::array<uint16_t, (1u << Peek)> t{};
  auto add = [&t](const CodeWord &w) {
    if (w.run == kEolRun) return;  // EOL stays a length-0 entry: told apart by its zeros
    Bits b = ParseBits(w.bits);
    uint32_t first = b.code << (Peek - b.len), count = 1u << (Peek - b.len);
    for (uint32_t i = 0; i < count; ++i) {
      if (t[first + i] != 0) CompileTimeFailure("overlapping code words");
      t[first + i] = uint16_t(w.run << 4 | b.len);
    }
  };
  for (const CodeWord &w : own) add(w);
  for (const CodeWord &w : kSharedCodes) add(w);
  return t;
}

inline constexpr auto kWhiteRuns = BuildRunTable<kWhitePeek>(kWhiteCodes);
inline constexpr auto kBlackRuns = BuildRunTable<kBlackPeek>(kBlackCodes);

// Pair tables: two terminating codes of runs 1-31, first colour then the other, read
// in one lookup of the next kPairPeek bits: entry run1 << 9 | run2 << 4 | length, 0
// where the bits do not start such a pair within kPairPeek bits. Rows of short runs
// (dithered images) then take one table lookup per two runs.
inline constexpr int kPairPeek = 11;

template <size_t N1, size_t N2>
constexpr std::array<uint16_t, (1u << kPairPeek)> BuildPairTable(const CodeWord (&first)[N1],
                                                                  const CodeWord (&second)[N2]) {
  std::array<uint16_t, (1u << kPairPeek)> t{};
  for (const CodeWord &a : first) {
    if (a.run == 0 || a.run >= 32) continue;
    const Bits ba = ParseBits(a.bits);
    for (const CodeWord &b : second) {
      if (b.run == 0 || b.run >= 32) continue;
      const Bits bb = ParseBits(b.bits);
      const int len = ba.len + bb.len;
      if (len > kPairPeek) continue;
      const uint32_t code = ba.code << bb.len | bb.code;
      const uint32_t firstIndex = code << (kPairPeek - len), count = 1u << (kPairPeek - len);
      for (uint32_t i = 0; i < count; ++i) {
        if (t[firstIndex + i] != 0) CompileTimeFailure("overlapping pairs");
        t[firstIndex + i] = uint16_t(a.run << 9 | b.run << 4 | len);
      }
    }
  }
  return t;
}
inline constexpr auto kWhiteBlackPairs = BuildPairTable(kWhiteCodes, kBlackCodes);
inline constexpr auto kBlackWhitePairs = BuildPairTable(kBlackCodes, kWhiteCodes);

// Mode table indexed by the next 7 bits: mode << 3 | length; length 0 for the
// extension codes, EOL and zeros.
constexpr std::array<uint8_t, 128> BuildModeTable() {
  std::array<uint8_t, 128> t{};
  for (int m = 0; m < kModeCount; ++m) {
    Bits b = ParseBits(kModeBits[m]);
    uint32_t first = b.code << (7 - b.len), count = 1u << (7 - b.len);
    for (uint32_t i = 0; i < count; ++i) {
      if (t[first + i] != 0) CompileTimeFailure("overlapping mode codes");
      t[first + i] = uint8_t(m << 3 | b.len);
    }
  }
  return t;
}
inline constexpr auto kModes = BuildModeTable();

// ---------------------------------------------------------------------------------
// Coding: for every run 0 .. kDirectRuns - 1 the make-up code (if any) and the
// terminating code as one code word: code << 5 | length (length up to 25 bits).
// Longer runs first take make-up codes of 2560.
inline constexpr int kDirectRuns = 2560 + 64;

template <size_t N>
constexpr Bits FindCode(const CodeWord (&own)[N], uint16_t run) {
  for (const CodeWord &w : own)
    if (w.run == run) return ParseBits(w.bits);
  for (const CodeWord &w : kSharedCodes)
    if (w.run == run) return ParseBits(w.bits);
  CompileTimeFailure("missing code word");
  return Bits{0, 0};
}

template <size_t N>
constexpr std::array<uint32_t, kDirectRuns> BuildRunCodes(const CodeWord (&own)[N]) {
  std::array<uint32_t, kDirectRuns> t{};
  for (int run = 0; run < kDirectRuns; ++run) {
    Bits term = FindCode(own, uint16_t(run & 63));
    uint32_t code = term.code, len = term.len;
    if (run >= 64) {
      Bits make = FindCode(own, uint16_t(run & ~63));
      code |= make.code << term.len;
      len += make.len;
    }
    t[run] = code << 5 | len;
  }
  return t;
}

inline constexpr auto kWhiteRunCodes = BuildRunCodes(kWhiteCodes);
inline constexpr auto kBlackRunCodes = BuildRunCodes(kBlackCodes);
inline constexpr Bits kMakeup2560 = ParseBits("000000011111");
inline constexpr Bits kEol = ParseBits("000000000001");

constexpr std::array<Bits, kModeCount> BuildModeCodes() {
  std::array<Bits, kModeCount> t{};
  for (int m = 0; m < kModeCount; ++m) t[m] = ParseBits(kModeBits[m]);
  return t;
}
inline constexpr auto kModeCodes = BuildModeCodes();

}  // namespace ruri
