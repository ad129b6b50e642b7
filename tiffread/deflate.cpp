#include "tiffread/deflate.h"

#include <climits>

#ifdef PIM_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

Inflater::~Inflater() {
    if (zReady_) inflateEnd(&z_);
#ifdef PIM_HAVE_LIBDEFLATE
    if (whole_) libdeflate_free_decompressor(whole_);
#endif
}

size_t Inflater::InflateWithZlib(const uint8_t* in, size_t inBytes, uint8_t* out, size_t outBytes) {
    if (!zReady_) zReady_ = inflateInit(&z_) == Z_OK;
    else if (inflateReset(&z_) != Z_OK) return 0;
    if (!zReady_) return 0;
    z_stream& z = z_;
    z.avail_in = 0;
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
    return produced;
}

size_t Inflater::Inflate(const uint8_t* in, size_t inBytes, uint8_t* out, size_t outBytes) {
    if (outBytes == 0) return 0;
#ifdef PIM_HAVE_LIBDEFLATE
    // The whole-buffer decompressor is faster where it is there; a stream it cannot expand
    // whole into the strip (cut, damaged, or longer than the strip's rows) goes to zlib,
    // which gives back as much as can be had.
    if (!wholeTried_) {
        wholeTried_ = true;
        whole_ = libdeflate_alloc_decompressor();
    }
    if (whole_) {
        size_t used = 0, produced = 0;
        const libdeflate_result r = libdeflate_zlib_decompress_ex(whole_, in, inBytes, out, outBytes, &used, &produced);
        if (r == LIBDEFLATE_SUCCESS || r == LIBDEFLATE_SHORT_OUTPUT) return produced;
    }
#endif
    return InflateWithZlib(in, inBytes, out, outBytes);
}

size_t InflateStrip(const uint8_t* in, size_t inBytes, uint8_t* out, size_t outBytes) {
    static Inflater callers;
    return callers.Inflate(in, inBytes, out, outBytes);
}
