#include "tiffread/deflate.h"

#include <zlib.h>

#include <climits>

size_t InflateStrip(const uint8_t* in, size_t inBytes, uint8_t* out, size_t outBytes) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return 0;
    // zlib counts in 32-bit units: feed and drain in pieces it can count.
    constexpr size_t kPiece = UINT_MAX / 2;
    size_t produced = 0;
    for (;;) {
        if (z.avail_in == 0 && inBytes > 0) {
            const size_t take = inBytes < kPiece ? inBytes : kPiece;
            z.next_in = const_cast<Bytef*>(in);
            z.avail_in = static_cast<uInt>(take);
            in += take;
            inBytes -= take;
        }
        const size_t room = outBytes - produced;
        if (room == 0) break;
        const uInt ask = static_cast<uInt>(room < kPiece ? room : kPiece);
        z.next_out = out + produced;
        z.avail_out = ask;
        const int rc = inflate(&z, Z_NO_FLUSH);
        produced += ask - z.avail_out;
        if (rc == Z_STREAM_END) break;
        // No progress with all input given (cut stream), or bad data: stop here.
        if (rc != Z_OK && !(rc == Z_BUF_ERROR && inBytes > 0)) break;
        if (z.avail_out != 0 && z.avail_in == 0 && inBytes == 0) break;
    }
    inflateEnd(&z);
    return produced;
}
