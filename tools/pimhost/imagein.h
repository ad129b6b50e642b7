// The pictures pimhost write takes: BMP files (1, 4, 8, 24 or 32 bits, uncompressed
// BI_RGB, bottom-up or top-down) and binary PGM/PPM files (P5/P6, maxval 255 or 65535).
// Each becomes the bottom-up DIB a host hands the module to save:
//   BMP 1/4/8   the palette indices as they are, with the file's colour table
//   BMP 24      B, G, R as they are
//   BMP 32      B, G, R and 255 - A in the fourth byte (the module takes alpha so; the
//               BMP's fourth byte is A, as pimhost read writes it)
//   PGM 255     8-bit grey, PGM 65535: 16-bit grey, each sample most significant byte first
//   PPM 255     24-bit B, G, R; PPM 65535: 48-bit B, G, R, 16-bit samples most
//               significant byte first
// Every size in the file is checked before it is used: a file too short for the rows its
// header promises, or one whose rows would not fit one 32-bit pixel store, is refused.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct InputImage {
    int32_t width = 0, height = 0;
    int bits = 0;                    // DIB bits per pixel: 1, 4, 8, 16, 24, 32 or 48
    bool grey = false;               // a PGM: grey samples, no colour table
    std::vector<uint32_t> colours;   // colour table as 0xRRGGBB, 2^bits entries for 1/4/8-bit BMPs
    int32_t dpiX = 0, dpiY = 0;      // 0: the file states none
    int64_t stride = 0;              // ((bits × width + 31) / 32) × 4
    std::vector<uint8_t> pixels;     // height rows of `stride` bytes, bottom-up, zero pad bytes

    // Slot s of the DIB (0 = the bottom row).
    const uint8_t* Slot(int32_t s) const { return pixels.data() + static_cast<size_t>(s) * stride; }
};

// The largest store pimhost hands the module: the store's size field is 32-bit signed.
constexpr int64_t kMaxStoreBytes = INT32_MAX;

// Parses a whole file held in `data` (a BMP or a PGM/PPM, told apart by its first bytes).
// false with `error` set, in words a user understands, when it is not one of the forms above.
bool ParsePicture(const std::vector<uint8_t>& data, InputImage& image, std::string& error);

// Reads the file and parses it.
bool LoadPicture(const std::string& path, InputImage& image, std::string& error);

// An alpha plane for a picture of `width` × `height` pixels from an 8-bit binary PGM (P5,
// maxval 255) of the same size, each sample the pixel's alpha A (0 transparent, 255
// opaque), as pimhost read --alpha writes it. The plane is what the module takes beside a
// 24-bit DIB: bottom-up rows of ((width × 8 + 31) / 32) × 4 bytes holding 255 - A, zero
// pad bytes. false with `error` set when the file is not such a PGM.
bool LoadAlphaPlane(const std::string& path, int32_t width, int32_t height, std::vector<uint8_t>& plane,
                    std::string& error);

// Dots per inch from a BMP's pixels per metre, rounded to the nearest.
int32_t DpiFromPelsPerMetre(int32_t pelsPerMetre);
