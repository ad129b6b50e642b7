// The code space of TIFF LZW (Compression 5), shared by the strip coder and any decoder:
// codes are 9 to 12 bits wide, packed most significant bit first; the first 256 codes
// stand for the single bytes, then come the two control codes and the codes of strings.
#pragma once

#include <cstdint>

inline constexpr uint32_t kLzwClear = 256;             // table reset; begins every stream
inline constexpr uint32_t kLzwEndOfInformation = 257;  // ends the strip
inline constexpr uint32_t kLzwFirstCode = 258;         // first string code after a reset
inline constexpr uint32_t kLzwMinWidth = 9;
inline constexpr uint32_t kLzwMaxWidth = 12;
// The coder widens its codes after assigning 511, 1,023 and 2,047 (2^width - 1), and
// emits a Clear right after assigning this code, so 4,095 is never used.
inline constexpr uint32_t kLzwLastCode = 4094;
