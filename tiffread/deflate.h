// Deflate strips (Compression 8, and 32946, the number the format used before 8 was
// registered): a zlib stream per strip, expanded through zlib.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>

struct libdeflate_decompressor;

// One decompressor, kept from strip to strip (setting one up costs more than expanding
// a small strip). Used by one thread at a time: a worker expanding strips has one of its
// own, set up inside the worker by plain zlib (and libdeflate) calls on its first strip.
class Inflater {
public:
    Inflater() = default;
    ~Inflater();
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Expands the zlib stream in[0, inBytes) into out, at most outBytes bytes: output the
    // strip's rows cannot hold is never produced, so a stream that expands without end
    // stops there. The bytes produced; fewer than outBytes when the stream ends, is cut or
    // holds invalid data first (what was produced before that stays), or when the
    // decompressor cannot be set up.
    size_t Inflate(const uint8_t* in, size_t inBytes, uint8_t* out, size_t outBytes);

private:
    size_t InflateWithZlib(const uint8_t* in, size_t inBytes, uint8_t* out, size_t outBytes);

    z_stream z_{};
    bool zReady_ = false;
    libdeflate_decompressor* whole_ = nullptr;  // where libdeflate is there
    bool wholeTried_ = false;
};

// Inflater::Inflate through the caller's thread's decompressor (the read paths on the
// caller's thread share one for the module's life).
size_t InflateStrip(const uint8_t* in, size_t inBytes, uint8_t* out, size_t outBytes);
