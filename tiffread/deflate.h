// Deflate strips (Compression 8, and 32946, the number the format used before 8 was
// registered): a zlib stream per strip, expanded through zlib.
#pragma once

#include <cstddef>
#include <cstdint>

// Expands the zlib stream in[0, inBytes) into out, at most outBytes bytes: output the
// strip's rows cannot hold is never produced, so a stream that expands without end stops
// there. The bytes produced; fewer than outBytes when the stream ends, is cut or holds
// invalid data first (what was produced before that stays).
size_t InflateStrip(const uint8_t* in, size_t inBytes, uint8_t* out, size_t outBytes);
