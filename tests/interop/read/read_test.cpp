// Files that libtiff (and tiffcp) write, read through the module's exported calls, must
// show the pixels libtiff reads from them: the DIB rows the module places, seen through
// the palette it hands out, against libtiff's decoded samples. Every case is read into
// each of the four kinds of pixel store.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "frame/startup.h"
#include "pimtif32.h"

namespace {

// ---- The cases ------------------------------------------------------------------------

struct Case {
    // Also names the test and its file after SafeName has replaced punctuation with underscores,
    // so two names must still differ after that: "G3 1-D" becomes "G3_1_D".
    const char* name;
    // Where the height is no multiple of rowsPerStrip the last strip is short: 61 rows in strips
    // of 16 make 16, 16, 16 and 13.
    uint32_t width = 0, height = 0, rowsPerStrip = 0;
    uint16_t bitsPerSample = 8, samples = 1;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t compression = COMPRESSION_NONE;
    char order = 'l';             // 'l' Intel, 'b' Motorola
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t fillOrder = FILLORDER_MSB2LSB;
    uint32_t t4Options = 0;       // Group 3: 1 two-dimensional, 4 fill bits
    // Inserted as it stands in the tiffcp command line, before the file names. The compression
    // field of such a case stays at none, so code that asks about JPEG has to look into this
    // string too.
    const char* tiffcp = nullptr; // libtiff writes it uncompressed, tiffcp rewrites it so
    int tolerance = 0;            // largest difference of a sample from libtiff's (JPEG)
    int paletteTolerance = 0;     // largest difference of a shown colour from libtiff's
};

constexpr uint16_t kWhite = PHOTOMETRIC_MINISWHITE, kBlack = PHOTOMETRIC_MINISBLACK;
constexpr uint16_t kNone = COMPRESSION_NONE, kPackBits = COMPRESSION_PACKBITS, kRle = COMPRESSION_CCITTRLE,
                   kG3 = COMPRESSION_CCITTFAX3, kG4 = COMPRESSION_CCITTFAX4, kJpeg = COMPRESSION_JPEG;

// Grey 4-bit is shown through the module's default 16-level palette (16 × i, white at
// 15), while libtiff scales to 17 × i: the two differ by i, at most 14.
constexpr int kGrey4Palette = 14;

// JPEG: both sides decode with libjpeg-turbo; a difference would come from upsampling or
// colour conversion the module does differently, which the cases measure.
const Case kCases[] = {
    // Bilevel, several strips, a width that is no multiple of 8.
    {.name = "bilevel none WhiteIsZero", .width = 213, .height = 61, .rowsPerStrip = 8, .bitsPerSample = 1,
     .photometric = kWhite},
    {.name = "bilevel none BlackIsZero MM", .width = 213, .height = 61, .rowsPerStrip = 8, .bitsPerSample = 1,
     .order = 'b'},
    {.name = "bilevel PackBits", .width = 213, .height = 61, .rowsPerStrip = 7, .bitsPerSample = 1,
     .photometric = kWhite, .compression = kPackBits},
    {.name = "bilevel Compression 2", .width = 213, .height = 61, .rowsPerStrip = 16, .bitsPerSample = 1,
     .photometric = kWhite, .compression = kRle},
    {.name = "bilevel Compression 2 BlackIsZero MM", .width = 213, .height = 61, .rowsPerStrip = 61,
     .bitsPerSample = 1, .compression = kRle, .order = 'b'},
    {.name = "G3 1-D", .width = 213, .height = 61, .rowsPerStrip = 16, .bitsPerSample = 1, .photometric = kWhite,
     .compression = kG3},
    {.name = "G3 2-D", .width = 213, .height = 61, .rowsPerStrip = 16, .bitsPerSample = 1, .photometric = kWhite,
     .compression = kG3, .t4Options = GROUP3OPT_2DENCODING},
    {.name = "G3 1-D fill bits BlackIsZero", .width = 213, .height = 61, .rowsPerStrip = 16, .bitsPerSample = 1,
     .compression = kG3, .t4Options = GROUP3OPT_FILLBITS},
    {.name = "G3 2-D fill bits MM", .width = 213, .height = 61, .rowsPerStrip = 20, .bitsPerSample = 1,
     .photometric = kWhite, .compression = kG3, .order = 'b',
     .t4Options = GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS},
    {.name = "G3 2-D FillOrder 2", .width = 213, .height = 61, .rowsPerStrip = 16, .bitsPerSample = 1,
     .photometric = kWhite, .compression = kG3, .fillOrder = FILLORDER_LSB2MSB, .t4Options = GROUP3OPT_2DENCODING},
    {.name = "G4 WhiteIsZero", .width = 213, .height = 61, .rowsPerStrip = 16, .bitsPerSample = 1,
     .photometric = kWhite, .compression = kG4},
    {.name = "G4 BlackIsZero", .width = 213, .height = 61, .rowsPerStrip = 16, .bitsPerSample = 1,
     .compression = kG4},
    {.name = "G4 FillOrder 2 MM", .width = 213, .height = 61, .rowsPerStrip = 61, .bitsPerSample = 1,
     .photometric = kWhite, .compression = kG4, .order = 'b', .fillOrder = FILLORDER_LSB2MSB},
    {.name = "G4 fax width one strip", .width = 1728, .height = 120, .rowsPerStrip = 120, .bitsPerSample = 1,
     .photometric = kWhite, .compression = kG4},
    {.name = "tiffcp g3:2d:fill", .width = 213, .height = 61, .rowsPerStrip = 61, .bitsPerSample = 1,
     .photometric = kWhite, .tiffcp = "-c g3:2d:fill -r 16"},
    {.name = "tiffcp g4", .width = 213, .height = 61, .rowsPerStrip = 61, .bitsPerSample = 1,
     .photometric = kWhite, .tiffcp = "-c g4"},

    // Grey, both byte orders and both polarities.
    {.name = "grey4 BlackIsZero", .width = 57, .height = 23, .rowsPerStrip = 5, .bitsPerSample = 4,
     .paletteTolerance = kGrey4Palette},
    {.name = "grey4 WhiteIsZero MM", .width = 57, .height = 23, .rowsPerStrip = 5, .bitsPerSample = 4,
     .photometric = kWhite, .order = 'b', .paletteTolerance = kGrey4Palette},
    {.name = "grey4 PackBits", .width = 57, .height = 23, .rowsPerStrip = 6, .bitsPerSample = 4,
     .compression = kPackBits, .paletteTolerance = kGrey4Palette},
    {.name = "grey8 BlackIsZero PackBits", .width = 101, .height = 37, .rowsPerStrip = 6},
    {.name = "grey8 BlackIsZero MM", .width = 101, .height = 37, .rowsPerStrip = 6, .order = 'b'},
    {.name = "grey8 WhiteIsZero MM", .width = 101, .height = 37, .rowsPerStrip = 9, .photometric = kWhite,
     .order = 'b'},
    {.name = "grey8 WhiteIsZero", .width = 101, .height = 37, .rowsPerStrip = 37, .photometric = kWhite},
    {.name = "grey16 BlackIsZero", .width = 45, .height = 19, .rowsPerStrip = 4, .bitsPerSample = 16},
    {.name = "grey16 BlackIsZero MM", .width = 45, .height = 19, .rowsPerStrip = 4, .bitsPerSample = 16,
     .order = 'b'},
    {.name = "grey16 WhiteIsZero", .width = 45, .height = 19, .rowsPerStrip = 7, .bitsPerSample = 16,
     .photometric = kWhite},
    {.name = "grey16 WhiteIsZero MM PackBits", .width = 45, .height = 19, .rowsPerStrip = 7, .bitsPerSample = 16,
     .photometric = kWhite, .compression = kPackBits, .order = 'b'},

    // Palette images (ColorMap values v × 257, as libtiff's tools write them).
    {.name = "palette4", .width = 63, .height = 21, .rowsPerStrip = 4, .bitsPerSample = 4,
     .photometric = PHOTOMETRIC_PALETTE},
    {.name = "palette4 MM PackBits", .width = 63, .height = 21, .rowsPerStrip = 4, .bitsPerSample = 4,
     .photometric = PHOTOMETRIC_PALETTE, .compression = kPackBits, .order = 'b'},
    {.name = "palette8", .width = 77, .height = 29, .rowsPerStrip = 8, .photometric = PHOTOMETRIC_PALETTE},
    {.name = "palette8 MM PackBits", .width = 77, .height = 29, .rowsPerStrip = 8,
     .photometric = PHOTOMETRIC_PALETTE, .compression = kPackBits, .order = 'b'},

    // Colour. The first is larger than one 65,536-byte mapping granule, so its mapped
    // views straddle granule boundaries.
    {.name = "rgb24", .width = 301, .height = 97, .rowsPerStrip = 10, .samples = 3,
     .photometric = PHOTOMETRIC_RGB},
    {.name = "rgb24 MM PackBits", .width = 99, .height = 31, .rowsPerStrip = 10, .samples = 3,
     .photometric = PHOTOMETRIC_RGB, .compression = kPackBits, .order = 'b'},
    {.name = "rgb48", .width = 33, .height = 17, .rowsPerStrip = 5, .bitsPerSample = 16, .samples = 3,
     .photometric = PHOTOMETRIC_RGB},
    {.name = "rgb48 MM", .width = 33, .height = 17, .rowsPerStrip = 5, .bitsPerSample = 16, .samples = 3,
     .photometric = PHOTOMETRIC_RGB, .order = 'b'},
    {.name = "rgba", .width = 41, .height = 27, .rowsPerStrip = 6, .samples = 4, .photometric = PHOTOMETRIC_RGB},
    {.name = "rgba MM PackBits", .width = 41, .height = 27, .rowsPerStrip = 6, .samples = 4,
     .photometric = PHOTOMETRIC_RGB, .compression = kPackBits, .order = 'b'},

    // Separate planes.
    {.name = "rgb24 planar", .width = 51, .height = 22, .rowsPerStrip = 5, .samples = 3,
     .photometric = PHOTOMETRIC_RGB, .planar = PLANARCONFIG_SEPARATE},
    {.name = "rgb48 planar MM", .width = 51, .height = 22, .rowsPerStrip = 5, .bitsPerSample = 16, .samples = 3,
     .photometric = PHOTOMETRIC_RGB, .order = 'b', .planar = PLANARCONFIG_SEPARATE},
    {.name = "rgba planar PackBits", .width = 51, .height = 22, .rowsPerStrip = 8, .samples = 4,
     .photometric = PHOTOMETRIC_RGB, .compression = kPackBits, .planar = PLANARCONFIG_SEPARATE},

    // CMYK, shown as libtiff's RGBA interface shows it.
    {.name = "cmyk", .width = 43, .height = 19, .rowsPerStrip = 5, .samples = 4, .photometric = PHOTOMETRIC_SEPARATED},
    {.name = "cmyk MM PackBits", .width = 43, .height = 19, .rowsPerStrip = 4, .samples = 4,
     .photometric = PHOTOMETRIC_SEPARATED, .compression = kPackBits, .order = 'b'},
    {.name = "cmyk planar", .width = 43, .height = 19, .rowsPerStrip = 6, .samples = 4,
     .photometric = PHOTOMETRIC_SEPARATED, .planar = PLANARCONFIG_SEPARATE},

    // JPEG, several rows per strip, the last strip short.
    {.name = "JPEG grey", .width = 90, .height = 70, .rowsPerStrip = 16, .compression = kJpeg},
    {.name = "JPEG YCbCr", .width = 96, .height = 72, .rowsPerStrip = 16, .samples = 3,
     .photometric = PHOTOMETRIC_YCBCR, .compression = kJpeg},
    {.name = "tiffcp jpeg:90 grey -r 8", .width = 90, .height = 70, .rowsPerStrip = 70,
     .tiffcp = "-c jpeg:90 -r 8"},
    {.name = "tiffcp jpeg:90 YCbCr -r 16", .width = 128, .height = 96, .rowsPerStrip = 96, .samples = 3,
     .photometric = PHOTOMETRIC_RGB, .tiffcp = "-c jpeg:90 -r 16"},
    {.name = "tiffcp jpeg:90 YCbCr -r 32 odd size", .width = 101, .height = 75, .rowsPerStrip = 75, .samples = 3,
     .photometric = PHOTOMETRIC_RGB, .tiffcp = "-c jpeg:90 -r 32"},
};

// ---- Pixels the files are written with --------------------------------------------------

uint32_t Hash(uint32_t x, uint32_t y, uint32_t c) {
    // Gives the same value for the same coordinates on every run, so a failure can be repeated and
    // nothing has to be stored. The products wrap in unsigned arithmetic, which is well defined; c
    // + 1 lets channel 0 contribute as well.
    uint32_t h = x * 73856093u ^ y * 19349663u ^ (c + 1) * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    return h ^ (h >> 15);
}

// Bilevel: runs of many lengths with specks, as on a scanned page. JPEG: smooth ramps
// with a few edges, as in a photograph. Else: half ramp, half noise.
uint32_t SampleAt(const Case& k, uint32_t x, uint32_t y, uint32_t c) {
    // The largest value a sample can hold, 255 for 8 bits. Shifting a 32-bit value by 32 would be
    // undefined, hence the separate branch.
    const uint32_t top = k.bitsPerSample >= 32 ? 0xFFFFFFFFu : (1u << k.bitsPerSample) - 1;
    // Cells of 3 to 9 pixels, depending on the row, of which every third is set. In row 0 the
    // cells are 3 wide, so x = 0 to 2 and 9 to 11 are 1 and 3 to 8 are 0, apart from the specks
    // that the hash adds.
    if (k.bitsPerSample == 1) return ((x / (3 + y % 7)) + y / 5) % 3 == 0 || Hash(x, y, 0) % 31 == 0;
    // The tiffcp string is searched because those cases carry no JPEG compression of their own,
    // yet their pixels go through the same lossy step.
    if (k.compression == kJpeg || (k.tiffcp && std::strstr(k.tiffcp, "jpeg"))) {
        uint32_t v = (x * 3 + y * 2 + c * 70) % 256;
        // Inverts blocks of 24 by 16 pixels along diagonals, which puts sharp edges into the ramp.
        if ((x / 24 + y / 16) % 5 == 0) v = 255 - v;
        return v;
    }
    // The factor stretches the ramp to the sample's range: 1 for 4 bits, 9 for 8 bits and 2115 for
    // 16 bits. With 8 bits pixel (1, 0) becomes 7 * 9 = 63; larger products wrap through the mask.
    if (x < k.width / 2) return ((x * 7 + y * 13 + c * 5) * (top / 31 + 1)) & top;
    return Hash(x, y, c) & top;
}

// Times 257 repeats the byte in both halves, so 11 becomes 0x0B0B and 255 becomes 65535, and the
// high byte is the 8-bit colour. As 37 is odd, the 256 entries of one channel all differ, and a
// wrong index shows up as a wrong colour.
uint16_t MapEntry(int channel, int i) { return static_cast<uint16_t>(((i * 37 + channel * 85 + 11) & 0xFF) * 257); }

// ---- Writing with libtiff ---------------------------------------------------------------

void PutSample(std::vector<uint8_t>& row, uint32_t index, int bits, uint32_t v) {
    if (bits == 8) {
        row[index] = static_cast<uint8_t>(v);
    } else if (bits == 16) {
        uint16_t s = static_cast<uint16_t>(v);
        std::memcpy(&row[2 * index], &s, 2);  // native; libtiff stores it in the file's order
    } else {
        // Packs from the most significant bit down: a 4-bit sample 3 starts at bit 12 and fills
        // the low half of byte 1. The value is combined by OR, so the row has to be zero
        // beforehand, and the sample size must divide 8 so that no sample crosses a byte.
        const uint32_t bit = index * bits;
        row[bit / 8] |= static_cast<uint8_t>(v << (8 - bits - bit % 8));
    }
}

// Writes one complete page and closes its directory, so repeated calls on one handle give a
// multi-page file. With forTiffcp the page is written uncompressed, because tiffcp compresses it
// afterwards.
bool WriteDirectory(TIFF* t, const Case& k, bool forTiffcp) {
    const bool jpeg = k.compression == kJpeg && !forTiffcp;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, k.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, k.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, k.bitsPerSample);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, k.samples);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, k.photometric);
    // Set before the Group 3 and JPEG options further down, because libtiff knows some of those
    // tags only once the codec is chosen.
    TIFFSetField(t, TIFFTAG_COMPRESSION, forTiffcp ? kNone : k.compression);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, k.planar);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, k.rowsPerStrip);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 200.0f);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 200.0f);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    if (k.fillOrder != FILLORDER_MSB2LSB) TIFFSetField(t, TIFFTAG_FILLORDER, k.fillOrder);
    if (k.compression == kG3 && k.t4Options) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, k.t4Options);
    // The fourth sample of an RGB image has to be declared as alpha; in a CMYK image it is the
    // fourth ink and gets no such tag.
    if (k.samples == 4 && k.photometric != PHOTOMETRIC_SEPARATED) {
        const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    if (k.photometric == PHOTOMETRIC_PALETTE) {
        // libtiff takes the number of entries from BitsPerSample, set above: 16 or 256 per
        // channel. It copies the arrays, so the vectors may go at the end of the block.
        const int n = 1 << k.bitsPerSample;
        std::vector<uint16_t> r(n), g(n), b(n);
        for (int i = 0; i < n; ++i) {
            r[i] = MapEntry(0, i);
            g[i] = MapEntry(1, i);
            b[i] = MapEntry(2, i);
        }
        TIFFSetField(t, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    }
    if (jpeg) {
        TIFFSetField(t, TIFFTAG_JPEGQUALITY, 90);
        // YCbCr: libtiff takes RGB rows and converts and subsamples them itself.
        if (k.photometric == PHOTOMETRIC_YCBCR) TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    // With separate planes a row carries one sample per pixel, and the loop below writes the whole
    // image once for each plane; otherwise there is a single pass with the samples interleaved.
    const bool separate = k.planar == PLANARCONFIG_SEPARATE;
    const uint32_t perRow = separate ? 1 : k.samples;
    // Rounded up to whole bytes: 213 bilevel pixels take 27 bytes, the last one partly used.
    const size_t rowBytes = (static_cast<size_t>(k.width) * perRow * k.bitsPerSample + 7) / 8;
    std::vector<uint8_t> row(rowBytes);
    for (uint32_t plane = 0; plane < (separate ? k.samples : 1u); ++plane) {
        for (uint32_t y = 0; y < k.height; ++y) {
            // Needed for every row, as PutSample only adds bits when samples are smaller than a
            // byte; without it the pixels of the row above would shine through.
            std::fill(row.begin(), row.end(), 0);
            for (uint32_t x = 0; x < k.width; ++x)
                for (uint32_t c = 0; c < perRow; ++c)
                    PutSample(row, x * perRow + c, k.bitsPerSample, SampleAt(k, x, y, separate ? plane : c));
            // Rows go out in ascending order within a plane, as libtiff requires for compressed
            // strips. A negative result ends the page at once.
            if (TIFFWriteScanline(t, row.data(), y, static_cast<uint16_t>(plane)) < 0) return false;
        }
    }
    return TIFFWriteDirectory(t) != 0;
}

// Writes `pages` into `path` as libtiff does, tiffcp-rewritten when the first asks so.
bool WriteTiffFile(const std::vector<const Case*>& pages, const std::string& path) {
    // The first page alone decides the byte order and whether tiffcp runs, for these concern the
    // whole file. The list must not be empty.
    const Case& first = *pages[0];
    // With tiffcp the uncompressed file gets a name of its own, since the command reads one file
    // and writes another.
    const std::string written = first.tiffcp ? path + ".master.tif" : path;
    TIFF* t = TIFFOpen(written.c_str(), first.order == 'b' ? "wb" : "wl");
    if (!t) return false;
    bool ok = true;
    // After a failed page the && skips the remaining ones, and the handle is still closed below.
    for (const Case* k : pages) ok = ok && WriteDirectory(t, *k, first.tiffcp != nullptr);
    // Closing writes out what libtiff still holds, so it has to come before tiffcp opens the file.
    TIFFClose(t);
    if (!ok || !first.tiffcp) return ok;
    const std::string command = std::string("tiffcp ") + first.tiffcp + " '" + written + "' '" + path + "'";
    ok = std::system(command.c_str()) == 0;
    std::remove(written.c_str());
    return ok;
}

// ---- What libtiff reads -----------------------------------------------------------------

struct Reference {
    // What libtiff finds in one page, the yardstick for every store. Samples are kept interleaved
    // even for files with separate planes, so the comparison needs no second layout.
    uint32_t width = 0, height = 0;
    uint16_t bitsPerSample = 0, samples = 0, photometric = 0;
    std::vector<uint32_t> samplesAt;  // height × width × samples, the decoded values
    // Filled only for one-sample images of up to 8 bits and for CMYK; it stays empty for the rest,
    // which ExpectSamePixels takes as nothing to compare.
    std::vector<uint32_t> rgba;       // TIFFReadRGBAImage, top row first
    std::vector<uint16_t> map[3];     // ColorMap of a palette image

    uint32_t Sample(uint32_t x, uint32_t y, uint32_t c) const { return samplesAt[(size_t(y) * width + x) * samples + c]; }
};

// The inverse of PutSample. Values of 16 bits are read in native order, because libtiff has
// already swapped the file's bytes.
uint32_t GetSample(const uint8_t* row, uint32_t index, int bits) {
    if (bits == 8) return row[index];
    if (bits == 16) {
        uint16_t s;
        std::memcpy(&s, row + 2 * index, 2);
        return s;
    }
    const uint32_t bit = index * bits;
    return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
}

bool ReadReference(const std::string& path, int page, Reference& ref) {
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t) return false;
    // Pages count from 0. A missing page clears ok, which keeps the loops below from reading rows.
    bool ok = TIFFSetDirectory(t, static_cast<tdir_t>(page)) != 0;
    uint16_t planar = PLANARCONFIG_CONTIG, compression = kNone;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &ref.width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &ref.height);
    // The defaulted form supplies the standard value when the file omits the tag.
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &ref.bitsPerSample);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &ref.samples);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &ref.photometric);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    if (ref.photometric == PHOTOMETRIC_PALETTE) {
        // These pointers lead into the handle's memory, so the map is copied before the file is
        // closed.
        uint16_t *r, *g, *b;
        if (TIFFGetField(t, TIFFTAG_COLORMAP, &r, &g, &b)) {
            const size_t n = size_t(1) << ref.bitsPerSample;
            ref.map[0].assign(r, r + n);
            ref.map[1].assign(g, g + n);
            ref.map[2].assign(b, b + n);
        }
    }
    // Samples as libtiff decodes them; JPEG YCbCr through libjpeg-turbo's conversion to RGB.
    if (compression == kJpeg && ref.photometric == PHOTOMETRIC_YCBCR) TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    ref.samplesAt.assign(size_t(ref.width) * ref.height * ref.samples, 0);
    // Sized only after the JPEG colour mode is set, because that mode changes the length of a
    // decoded row from subsampled YCbCr to full RGB.
    std::vector<uint8_t> row(TIFFScanlineSize(t));
    const bool separate = planar == PLANARCONFIG_SEPARATE;
    // ok stands in each loop condition, so the first row that fails ends the reading, and the
    // remaining samples stay 0.
    for (uint32_t p = 0; ok && p < (separate ? ref.samples : 1u); ++p) {
        for (uint32_t y = 0; ok && y < ref.height; ++y) {
            ok = TIFFReadScanline(t, row.data(), y, static_cast<uint16_t>(p)) >= 0;
            for (uint32_t x = 0; ok && x < ref.width; ++x) {
                if (separate) {
                    // Plane p goes to slot p of each pixel, which turns separate planes into the
                    // interleaved order that Sample() expects.
                    ref.samplesAt[(size_t(y) * ref.width + x) * ref.samples + p] = GetSample(row.data(), x, ref.bitsPerSample);
                } else {
                    for (uint32_t c = 0; c < ref.samples; ++c)
                        ref.samplesAt[(size_t(y) * ref.width + x) * ref.samples + c] =
                            GetSample(row.data(), x * ref.samples + c, ref.bitsPerSample);
                }
            }
        }
    }
    TIFFClose(t);
    // How libtiff shows indexed pixels, from a fresh handle (libtiff's scanline reader
    // loses its place in a strip that another interface has read).
    if (ok && ((ref.samples == 1 && ref.bitsPerSample <= 8) || ref.photometric == PHOTOMETRIC_SEPARATED)) {
        t = TIFFOpen(path.c_str(), "r");
        // A handle that did not open makes ok false, and the && then keeps the calls below from
        // using it.
        ok = t && TIFFSetDirectory(t, static_cast<tdir_t>(page));
        ref.rgba.resize(size_t(ref.width) * ref.height);
        ok = ok && TIFFReadRGBAImageOriented(t, ref.width, ref.height, ref.rgba.data(), ORIENTATION_TOPLEFT, 0);
        if (t) TIFFClose(t);
    }
    return ok;
}

// ---- Reading with the module --------------------------------------------------------------

enum class Store { Memory, Pointer, Mapping, File };
const char* StoreName(Store s) {
    switch (s) {
    case Store::Memory: return "memory";
    case Store::Pointer: return "pointer";
    case Store::Mapping: return "mapping";
    case Store::File: return "file";
    }
    return "?";
}

// Everything one read produced. ReadWithModule copies the contents out of the store before it
// releases it, so this object owns all its data except the header's palette handle, which is null
// by then.
struct ModuleImage {
    ImageHeader header = {};
    // 0 means refused. The cases here expect 3 for an image with alpha and 1 for CMYK, which has
    // none.
    int32_t headerResult = 0;
    // The depth the store was laid out for. It differs from header.bitCount when an image with
    // alpha is read into 32-bit pixels.
    int dibBits = 0;
    int64_t stride = 0;
    std::vector<uint8_t> bits;          // the DIB's bits, bottom-up, as the store holds them
    std::vector<PALETTEENTRY> palette;
    std::vector<uint8_t> alpha;         // the 8-bit plane of pimReadImageWithAlpha
    int64_t alphaStride = 0;
    int32_t readResult = 0;

    // Row y of the image (0 = top) in the DIB.
    const uint8_t* Row(uint32_t y) const { return bits.data() + (size_t(header.height) - 1 - y) * stride; }
};

// DIB rows end on a 4-byte boundary: 33 pixels of 24 bits are 792 bits or 99 bytes, and the result
// is 100.
int64_t Stride(int bits, int64_t width) { return (bits * width + 31) / 32 * 4; }

// A host's DIB header in front of the bits: the BITMAPINFOHEADER and colour table.
int32_t BitsOffsetFor(int bits) { return 40 + (bits <= 8 ? 4 << bits : 0); }

// Made once and shared by all tests of the process. mkdtemp writes the chosen name into its
// argument, so the pattern must be a local array and not a string literal. If it fails, the files
// go straight to /tmp.
std::string TempFolder() {
    static std::string folder = [] {
        char pattern[] = "/tmp/pim-interop-read-XXXXXX";
        const char* made = mkdtemp(pattern);
        return std::string(made ? made : "/tmp");
    }();
    return folder;
}

// Reads page `page` of `path` through the exported calls into a store of `kind`.
// keep32: a store large enough for 32-bit pixels. withAlpha: pimReadImageWithAlpha.
bool ReadWithModule(const std::string& path, int page, Store kind, bool keep32, bool withAlpha, ModuleImage& out) {
    // The same file handle serves the header call and the pixel call that follows it, and is
    // closed after both.
    HFILE file = _lopen(path.c_str(), OF_READ);
    if (file == HFILE_ERROR) return false;
    out.headerResult = pimReadHeaderM(file, &out.header, 1, page);
    if (out.headerResult == 0) {
        _lclose(file);
        return false;
    }
    // The first GetPaletteEntries call, without a buffer, returns the number of entries and the
    // second copies them. The palette object is then deleted here and the field cleared, so no
    // dead handle is left in the result.
    if (out.header.palette) {
        out.palette.resize(GetPaletteEntries(out.header.palette, 0, 0, nullptr));
        GetPaletteEntries(out.header.palette, 0, static_cast<UINT>(out.palette.size()), out.palette.data());
        DeleteObject(out.header.palette);
        out.header.palette = nullptr;
    }
    const ImageHeader& h = out.header;
    // 32 bits are used only when the header reports alpha and the caller wants it in the pixels;
    // otherwise the depth is the header's own.
    out.dibBits = out.headerResult == 3 && keep32 ? 32 : h.bitCount;
    out.stride = Stride(out.dibBits, h.width);
    // Leaves room for the header and a full colour table: 48 bytes for 1 bit, 104 for 4 bits, 1064
    // for 8 bits, and 40 for depths above 8.
    const int32_t bitsOffset = BitsOffsetFor(out.dibBits);
    const int64_t bitsBytes = out.stride * h.height;
    const int64_t total = bitsOffset + bitsBytes;

    ImgObject obj = {};
    obj.size = static_cast<int32_t>(total);
    HGLOBAL global = nullptr;
    std::vector<uint8_t> pointer;
    HANDLE storeFile = INVALID_HANDLE_VALUE, mapping = nullptr;
    const std::string storePath = TempFolder() + "/store.bin";
    // Slots the module does not fill show up as 0xA5.
    switch (kind) {
    case Store::Memory:
        // Movable memory has no fixed address, so every access in this function goes through
        // GlobalLock and is followed by an unlock.
        global = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(total));
        std::memset(GlobalLock(global), 0xA5, static_cast<size_t>(total));
        GlobalUnlock(global);
        obj.kind = PIM_KIND_GLOBAL;
        obj.handle = global;
        break;
    case Store::Pointer:
        // The object only borrows the vector's address, so the vector lives outside the switch and
        // is not resized before the bits have been copied.
        pointer.assign(static_cast<size_t>(total), 0xA5);
        obj.kind = PIM_KIND_POINTER;
        obj.handle = pointer.data();
        break;
    case Store::Mapping:
    case Store::File: {
        // Both file-backed stores use the same path; CREATE_ALWAYS empties whatever an earlier
        // read left there.
        storeFile = CreateFileA(storePath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
        // Writing the full size first gives the file its length before it is mapped, and puts the
        // 0xA5 marks into every slot.
        std::vector<uint8_t> fill(static_cast<size_t>(total), 0xA5);
        DWORD written = 0;
        WriteFile(storeFile, fill.data(), static_cast<DWORD>(fill.size()), &written, nullptr);
        if (kind == Store::File) {
            obj.kind = PIM_KIND_FILE;
            obj.handle = storeFile;
        } else {
            mapping = CreateFileMappingA(storeFile, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(total), nullptr);
            // For a mapping the global block holds just the header and colour table, while the
            // pixels lie in the mapping at the same bitsOffset.
            global = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<SIZE_T>(bitsOffset));
            obj.kind = PIM_KIND_GLOBAL;
            obj.handle = global;
            // Views of a mapping must start at a multiple of this value, so a row's offset often
            // lies inside a view and not at its beginning.
            obj.granularity = 65536;
            obj.storage = PIM_STORAGE_MAPPING;
            obj.storageHandle = mapping;
        }
        break;
    }
    }

    ImgObject alphaObj = {};
    HGLOBAL alphaGlobal = nullptr;
    if (withAlpha) {
        out.alphaStride = Stride(8, h.width);
        alphaObj.size = static_cast<int32_t>(out.alphaStride * h.height);
        // Zeroed, so that a plane the module does not touch can be recognised afterwards. At least
        // one byte is requested, even for a size of 0.
        alphaGlobal = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<SIZE_T>(alphaObj.size ? alphaObj.size : 1));
        alphaObj.kind = PIM_KIND_GLOBAL;
        alphaObj.handle = alphaGlobal;
        out.readResult = pimReadImageWithAlpha(file, &obj, bitsOffset, &alphaObj, 0);
    } else {
        out.readResult = pimReadDIBImg(file, &obj, bitsOffset);
    }
    _lclose(file);

    // Only the pixel bytes are kept; the header and colour table in front of them are skipped in
    // every kind of store.
    out.bits.resize(static_cast<size_t>(bitsBytes));
    switch (kind) {
    case Store::Memory:
        std::memcpy(out.bits.data(), static_cast<uint8_t*>(GlobalLock(global)) + bitsOffset, out.bits.size());
        GlobalUnlock(global);
        break;
    case Store::Pointer:
        std::memcpy(out.bits.data(), pointer.data() + bitsOffset, out.bits.size());
        break;
    case Store::Mapping:
    case Store::File: {
        // Both file-backed stores are read back through the file handle, so a mapping is closed
        // first.
        if (mapping) CloseHandle(mapping);
        // The file position is wherever the earlier writes left it, so it is set explicitly to the
        // first pixel byte.
        SetFilePointer(storeFile, bitsOffset, nullptr, FILE_BEGIN);
        DWORD got = 0;
        ReadFile(storeFile, out.bits.data(), static_cast<DWORD>(out.bits.size()), &got, nullptr);
        CloseHandle(storeFile);
        std::remove(storePath.c_str());
        break;
    }
    }
    // Set for the memory and the mapping store and null for the other two.
    if (global) GlobalFree(global);
    if (alphaGlobal) {
        const uint8_t* plane = static_cast<uint8_t*>(GlobalLock(alphaGlobal));
        out.alpha.assign(plane, plane + alphaObj.size);
        GlobalUnlock(alphaGlobal);
        GlobalFree(alphaGlobal);
    }
    // True says only that the header was accepted. Whether the pixels were read is in readResult,
    // which the caller has to check.
    return true;
}

// Value of sample c of pixel x in a DIB row of `bits` per pixel and `samples` samples
// (16-bit samples most significant byte first, as the DIB holds them).
uint32_t DibSample(const uint8_t* row, uint32_t x, uint32_t c, int bits, int samples) {
    // Derives the sample size from the depth: 24 / 3 = 8, 48 / 3 = 16, 32 / 4 = 8. Unlike
    // GetSample it joins two bytes with the high one first, regardless of the machine's order.
    const int sampleBits = bits / samples;
    const uint32_t index = x * samples + c;
    if (sampleBits == 16) return (uint32_t(row[2 * index]) << 8) | row[2 * index + 1];
    if (sampleBits == 8) return row[index];
    const uint32_t bit = index * sampleBits;
    return (row[bit / 8] >> (8 - sampleBits - bit % 8)) & ((1u << sampleBits) - 1);
}

// ---- The comparison -----------------------------------------------------------------------

// What the DIB must hold for pixel (x, y), sample c of the DIB's order, from libtiff's
// samples: WhiteIsZero complemented, colour blue first, alpha as 255 - A.
uint32_t ExpectedDibSample(const Reference& ref, uint32_t x, uint32_t y, uint32_t c, int dibSamples) {
    // 15 for 4-bit and 65535 for 16-bit samples; subtracting from it inverts a WhiteIsZero value,
    // so a 4-bit 3 is expected as 12 in the DIB.
    const uint32_t top = (1u << ref.bitsPerSample) - 1;
    if (ref.samples == 1) {
        const uint32_t v = ref.Sample(x, y, 0);
        return ref.photometric == PHOTOMETRIC_MINISWHITE ? top - v : v;
    }
    // Based on 255 because the cases with alpha have 8-bit samples.
    if (c == 3) return 255 - ref.Sample(x, y, 3);
    // The DIB starts with blue, so its sample 0 is libtiff's sample 2 and the other way round,
    // while green stays in the middle.
    const uint32_t rgb = dibSamples >= 3 ? 2 - c : c;
    return ref.Sample(x, y, rgb);
}

// Holds the module's DIB against libtiff's pixels; the first few differences are shown.
void ExpectSamePixels(const char* label, const Reference& ref, const ModuleImage& img, int tolerance,
                      int paletteTolerance) {
    // The sizes must agree before any pixel is addressed, since the loops run over libtiff's size
    // and index the module's rows. The assertions return from this function only.
    ASSERT_EQ(uint32_t(img.header.width), ref.width) << label;
    ASSERT_EQ(uint32_t(img.header.height), ref.height) << label;
    if (ref.photometric == PHOTOMETRIC_SEPARATED) {
        // CMYK: a 24-bit DIB holding B, G, R as libtiff's RGBA interface converts the inks.
        ASSERT_EQ(img.dibBits, 24) << label;
        // Five differences end both loops, so an image that is wrong throughout does not flood the
        // log.
        int failures = 0;
        for (uint32_t y = 0; y < ref.height && failures < 5; ++y) {
            for (uint32_t x = 0; x < ref.width && failures < 5; ++x) {
                const uint8_t* px = img.Row(y) + 3 * x;
                const uint32_t p = ref.rgba[size_t(y) * ref.width + x];
                if ((px[0] != TIFFGetB(p) || px[1] != TIFFGetG(p) || px[2] != TIFFGetR(p)) && failures++ < 5)
                    ADD_FAILURE() << label << ": pixel (" << x << ", " << y << ") B, G, R " << int(px[0]) << ", "
                                  << int(px[1]) << ", " << int(px[2]) << ", libtiff " << TIFFGetB(p) << ", "
                                  << TIFFGetG(p) << ", " << TIFFGetR(p);
            }
        }
        // The inks themselves cannot be held against a B, G, R DIB, so the comparison by samples
        // below is left out.
        return;
    }
    // One for grey and palette, four for a 32-bit DIB, and three for 24 and 48 bits. An RGBA image
    // read into 24 bits is therefore compared by colour only, and its alpha must be checked
    // separately.
    const int dibSamples = ref.samples == 1 ? 1 : (img.dibBits == 32 ? 4 : 3);
    int failures = 0, worst = 0;
    for (uint32_t y = 0; y < ref.height && failures < 5; ++y) {
        const uint8_t* row = img.Row(y);
        for (uint32_t x = 0; x < ref.width && failures < 5; ++x) {
            for (int c = 0; c < dibSamples; ++c) {
                const int want = static_cast<int>(ExpectedDibSample(ref, x, y, c, dibSamples));
                const int got = static_cast<int>(DibSample(row, x, c, img.dibBits, dibSamples));
                // Recorded even when it is within the tolerance, so the line printed below shows
                // how close a lossy case comes to its limit.
                worst = std::max(worst, std::abs(want - got));
                if (std::abs(want - got) > tolerance && failures++ < 5)
                    ADD_FAILURE() << label << ": pixel (" << x << ", " << y << ") sample " << c << ": module " << got
                                  << ", libtiff " << want;
            }
        }
    }
    if (tolerance > 0) std::printf("[ info ] %s: largest sample difference %d\n", label, worst);

    // Shown through the palette the module hands out, indexed pixels look as libtiff
    // shows them.
    if (img.dibBits <= 8 && !ref.rgba.empty()) {
        // Every index that the depth can express needs an entry, 16 for 4 bits; otherwise the
        // lookup below could leave the vector.
        ASSERT_GE(img.palette.size(), size_t(1) << img.dibBits) << label;
        failures = 0;
        for (uint32_t y = 0; y < ref.height && failures < 5; ++y) {
            for (uint32_t x = 0; x < ref.width && failures < 5; ++x) {
                const PALETTEENTRY& e = img.palette[DibSample(img.Row(y), x, 0, img.dibBits, 1)];
                const uint32_t p = ref.rgba[size_t(y) * ref.width + x];
                // The channel that is furthest off decides, so one tolerance covers red, green and
                // blue.
                const int d = std::max({std::abs(e.peRed - int(TIFFGetR(p))), std::abs(e.peGreen - int(TIFFGetG(p))),
                                        std::abs(e.peBlue - int(TIFFGetB(p)))});
                if (d > paletteTolerance && failures++ < 5)
                    ADD_FAILURE() << label << ": pixel (" << x << ", " << y << ") shows (" << int(e.peRed) << ", "
                                  << int(e.peGreen) << ", " << int(e.peBlue) << "), libtiff (" << TIFFGetR(p) << ", "
                                  << TIFFGetG(p) << ", " << TIFFGetB(p) << ")";
            }
        }
    }
}

// ---- The suite ------------------------------------------------------------------------------

class CodecLibraries : public ::testing::Environment {
public:
    // googletest runs this before the first test, so the codecs are loaded before any file is
    // read.
    void SetUp() override { LoadCodecLibraries(); }
    // The written files go as each case ends (PIM_KEEP_FILES=1 keeps them to look at).
    void TearDown() override {
        // rmdir removes an empty folder only, so a file that a failed case left behind keeps the
        // folder in place.
        if (!std::getenv("PIM_KEEP_FILES")) rmdir(TempFolder().c_str());
    }
};
// Registered while the program's globals are set up, before the tests start. googletest takes
// ownership of the object, so nothing here deletes it.
const auto* const kCodecs = ::testing::AddGlobalTestEnvironment(new CodecLibraries);

class ReadAgainstLibtiff : public ::testing::TestWithParam<Case> {};

// googletest accepts only letters, digits and underscores in parameter names. The cast matters
// because isalnum is undefined for negative char values.
std::string SafeName(const char* name) {
    std::string s;
    for (const char* p = name; *p; ++p) s += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return s;
}

// Writes the case once and decodes it once with libtiff, then reads it into each store and holds
// every result against that one reference.
TEST_P(ReadAgainstLibtiff, EveryStoreHoldsLibtiffsPixels) {
    const Case& k = GetParam();
    const std::string path = TempFolder() + "/" + SafeName(k.name) + ".tif";
    ASSERT_TRUE(WriteTiffFile({&k}, path)) << "libtiff could not write " << k.name;
    Reference ref;
    ASSERT_TRUE(ReadReference(path, 0, ref)) << "libtiff could not read " << k.name;

    for (Store kind : {Store::Memory, Store::Pointer, Store::Mapping, Store::File}) {
        const std::string label = std::string(k.name) + " / " + StoreName(kind);
        // A new object for each store, so pixels from the previous one cannot make a failed read
        // look right.
        ModuleImage img;
        // keep32 is set and no alpha plane is given, so an RGBA file is compared with its alpha in
        // the fourth byte of each pixel.
        ASSERT_TRUE(ReadWithModule(path, 0, kind, true, false, img)) << label << ": the header was refused";
        // An expectation and not an assertion, so the pixels are still compared and show how far a
        // failed read got.
        EXPECT_EQ(img.readResult, 1) << label << ": pimGetError " << pimGetError();
        ExpectSamePixels(label.c_str(), ref, img, k.tolerance, k.paletteTolerance);
    }

    if (ref.photometric == PHOTOMETRIC_SEPARATED) {
        // No alpha: the header says 1, not 3, and an alpha plane is left as it was.
        ModuleImage img;
        ASSERT_TRUE(ReadWithModule(path, 0, Store::Memory, false, true, img));
        EXPECT_EQ(img.headerResult, 1);
        EXPECT_EQ(img.readResult, 1);
        ExpectSamePixels((std::string(k.name) + " / with alpha plane").c_str(), ref, img, 0, 0);
        // The plane was allocated zeroed, so all zeros afterwards shows that nothing was written
        // to it.
        EXPECT_TRUE(std::all_of(img.alpha.begin(), img.alpha.end(), [](uint8_t b) { return b == 0; }));
    } else if (ref.samples == 4) {
        // A store with room for 24-bit rows only: colour in it, alpha in the plane.
        ModuleImage img;
        ASSERT_TRUE(ReadWithModule(path, 0, Store::Memory, false, true, img));
        EXPECT_EQ(img.headerResult, 3);
        EXPECT_EQ(img.readResult, 1);
        // The header reports alpha, yet without keep32 the store is laid out at the header's own
        // depth, which must be 24.
        EXPECT_EQ(img.dibBits, 24);
        const std::string label = std::string(k.name) + " / 24-bit with alpha plane";
        ExpectSamePixels(label.c_str(), ref, img, k.tolerance, k.paletteTolerance);
        int failures = 0;
        for (uint32_t y = 0; y < ref.height && failures < 5; ++y) {
            // The plane is bottom-up like the DIB: with 27 rows, image row 0 is found in row 26 of
            // the plane.
            const uint8_t* plane = img.alpha.data() + (size_t(ref.height) - 1 - y) * img.alphaStride;
            for (uint32_t x = 0; x < ref.width && failures < 5; ++x)
                if (plane[x] != 255 - ref.Sample(x, y, 3) && failures++ < 5)
                    ADD_FAILURE() << label << ": alpha (" << x << ", " << y << ") " << int(plane[x]) << ", want "
                                  << 255 - ref.Sample(x, y, 3);
        }
    }
    if (!std::getenv("PIM_KEEP_FILES")) std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Files, ReadAgainstLibtiff, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return SafeName(info.param.name); });

// A multi-page file of different kinds: each page read after its own header call.
TEST(ReadAgainstLibtiffPages, EveryPageHoldsLibtiffsPixels) {
    const Case pages[] = {
        {.name = "page G4", .width = 213, .height = 61, .rowsPerStrip = 16, .bitsPerSample = 1,
         .photometric = kWhite, .compression = kG4},
        {.name = "page palette8", .width = 77, .height = 29, .rowsPerStrip = 8, .photometric = PHOTOMETRIC_PALETTE,
         .compression = kPackBits},
        {.name = "page rgb24", .width = 99, .height = 31, .rowsPerStrip = 10, .samples = 3,
         .photometric = PHOTOMETRIC_RGB},
        {.name = "page JPEG YCbCr", .width = 96, .height = 48, .rowsPerStrip = 16, .samples = 3,
         .photometric = PHOTOMETRIC_YCBCR, .compression = kJpeg},
        {.name = "page grey16", .width = 45, .height = 19, .rowsPerStrip = 4, .bitsPerSample = 16},
    };
    const std::string path = TempFolder() + "/pages.tif";
    // The list holds addresses of the array's elements, so the array has to outlive the writing.
    std::vector<const Case*> list;
    for (const Case& k : pages) list.push_back(&k);
    ASSERT_TRUE(WriteTiffFile(list, path));
    // p is both the page number in the file and the index of its case, so the order in the array
    // is the order of the pages.
    for (int p = 0; p < int(std::size(pages)); ++p) {
        Reference ref;
        ASSERT_TRUE(ReadReference(path, p, ref)) << pages[p].name;
        ModuleImage img;
        // The file is opened anew for every page, so each page is reached directly by its number
        // and not by going on from the one before.
        ASSERT_TRUE(ReadWithModule(path, p, Store::Memory, true, false, img)) << pages[p].name;
        EXPECT_EQ(img.readResult, 1) << pages[p].name;
        ExpectSamePixels(pages[p].name, ref, img, pages[p].tolerance, pages[p].paletteTolerance);
    }
    if (!std::getenv("PIM_KEEP_FILES")) std::remove(path.c_str());
}

// Uncompressed YCbCr (horizontal subsampling 2, vertical 1) as libtiff writes it: each
// row groups Y0 Y1 Cb Cr, and the last group of an odd row holds its pixel's own chroma.
// The module's pixels against libtiff's RGBA interface. libtiff converts through
// rounded fixed-point tables, the module in floating point with truncation, so samples
// may differ by a little; the largest difference is printed and held to 2.
TEST(ReadAgainstLibtiffYCbCr, OddWidthsLastColumnAsLibtiffShowsIt) {
    // A single pixel, two odd widths and an even one: for odd widths the last group has one real
    // pixel, and at width 1 that is the only group.
    for (uint32_t width : {1u, 5u, 77u, 78u}) {
        const uint32_t height = 9;
        const std::string path = TempFolder() + "/ycbcr" + std::to_string(width) + ".tif";
        TIFF* t = TIFFOpen(path.c_str(), "w");
        ASSERT_NE(t, nullptr);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
        TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 2, 1);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 4);
        // Rounded up, so 5 pixels need 3 groups of four bytes, 12 bytes per row.
        const uint32_t groups = (width + 1) / 2;
        // Confirms that libtiff counts the row the same way before TIFFWriteScanline takes that
        // many bytes from the buffer.
        ASSERT_EQ(TIFFScanlineSize(t), static_cast<tmsize_t>(4 * groups));
        std::vector<uint8_t> row(4 * groups);
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t g = 0; g < groups; ++g) {
                row[4 * g] = static_cast<uint8_t>(40 + Hash(2 * g, y, 0) % 180);
                // The second luma of an odd row's last group belongs to no pixel and is set to 0.
                // At width 5, group 2 would need pixel 5, which does not exist; a reader that
                // showed this value would give a far too dark pixel.
                row[4 * g + 1] = 2 * g + 1 < width ? static_cast<uint8_t>(40 + Hash(2 * g + 1, y, 0) % 180) : 0;
                // Chroma far from 128, so that a doubled offset would show.
                row[4 * g + 2] = static_cast<uint8_t>(Hash(g, y, 1) % 2 ? 60 + Hash(g, y, 3) % 30 : 170 + Hash(g, y, 3) % 30);
                // Cb and Cr choose between a low band, 60 to 89, and a high band, 170 to 199,
                // through different hash channels, so all pairings can occur and swapped
                // components would be noticed.
                row[4 * g + 3] = static_cast<uint8_t>(Hash(g, y, 2) % 2 ? 60 + Hash(g, y, 4) % 30 : 170 + Hash(g, y, 4) % 30);
            }
            ASSERT_GE(TIFFWriteScanline(t, row.data(), y, 0), 0);
        }
        ASSERT_TRUE(TIFFWriteDirectory(t));
        TIFFClose(t);

        t = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(t, nullptr);
        // The reference is the converted RGB picture and not the raw samples, because the module
        // delivers RGB and the conversion is the thing compared.
        std::vector<uint32_t> rgba(size_t(width) * height);
        ASSERT_TRUE(TIFFReadRGBAImageOriented(t, width, height, rgba.data(), ORIENTATION_TOPLEFT, 0));
        TIFFClose(t);

        ModuleImage img;
        ASSERT_TRUE(ReadWithModule(path, 0, Store::Memory, true, false, img)) << width;
        ASSERT_EQ(img.readResult, 1) << width;
        ASSERT_EQ(img.dibBits, 24);
        int worst = 0, failures = 0;
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                const uint32_t p = rgba[size_t(y) * width + x];
                const uint8_t* px = img.Row(y) + 3 * x;
                // The DIB holds blue, green, red, so its byte 2 is compared with libtiff's red and
                // byte 0 with its blue.
                const int d = std::max({std::abs(px[2] - int(TIFFGetR(p))), std::abs(px[1] - int(TIFFGetG(p))),
                                        std::abs(px[0] - int(TIFFGetB(p)))});
                worst = std::max(worst, d);
                // Only the messages stop after five. The loops run to the end, so the printed
                // maximum covers the whole image.
                if (d > 2 && failures++ < 5)
                    ADD_FAILURE() << "width " << width << ": pixel (" << x << ", " << y << ") module (" << int(px[2])
                                  << ", " << int(px[1]) << ", " << int(px[0]) << "), libtiff (" << TIFFGetR(p) << ", "
                                  << TIFFGetG(p) << ", " << TIFFGetB(p) << ")";
            }
        }
        std::printf("[ info ] YCbCr width %u: largest sample difference from libtiff %d\n", width, worst);
        if (!std::getenv("PIM_KEEP_FILES")) std::remove(path.c_str());
    }
}

}  // namespace

namespace {

// Files libtiff writes in layouts a DIB cannot show are refused by the header call
// (pimGetError 4), not read as some other bit count or colour space.
TEST(ReadAgainstLibtiffRefusals, LayoutsADibCannotShow) {
    // Several entries come close to a layout that the cases above read: signed 16-bit grey differs
    // from grey16 in its sample format, and CIELab from 24-bit RGB in its photometric value. A
    // header check by sizes alone would let them through.
    struct Refused {
        const char* name;
        uint16_t bitsPerSample, samples, photometric, sampleFormat;
    } cases[] = {
        {"float grey", 32, 1, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_IEEEFP},
        {"signed 16-bit grey", 16, 1, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_INT},
        {"12-bit grey", 12, 1, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_UINT},
        {"float RGB", 32, 3, PHOTOMETRIC_RGB, SAMPLEFORMAT_IEEEFP},
        {"16-bit CMYK", 16, 4, PHOTOMETRIC_SEPARATED, SAMPLEFORMAT_UINT},
        {"CIELab", 8, 3, PHOTOMETRIC_CIELAB, SAMPLEFORMAT_UINT},
        {"grey and alpha", 8, 2, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_UINT},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = TempFolder() + "/refused.tif";
        TIFF* t = TIFFOpen(path.c_str(), "w");
        ASSERT_NE(t, nullptr);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 8);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, 2);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, c.bitsPerSample);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, c.samples);
        TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, c.sampleFormat);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, c.photometric);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 2);
        // The second sample of the grey image has to be declared as an extra one, since grey
        // itself needs only one; the four samples of CMYK are all inks.
        if (c.samples == 2) {
            const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
            TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
        }
        // Sized after all tags are set, as the length follows from them. The fill value does not
        // matter, because only the header is read.
        std::vector<uint8_t> row(TIFFScanlineSize(t), 0x40);
        for (uint32_t y = 0; y < 2; ++y) ASSERT_GE(TIFFWriteScanline(t, row.data(), y, 0), 0);
        // Closing also writes the directory, which this test does not write explicitly.
        TIFFClose(t);

        HFILE file = _lopen(path.c_str(), OF_READ);
        ASSERT_NE(file, HFILE_ERROR);
        ImageHeader h = {};
        EXPECT_EQ(pimReadHeader(file, &h, 0), 0);
        // Asked directly after the refused call, before another module call could replace the
        // code.
        EXPECT_EQ(pimGetError(), 4);
        _lclose(file);
        std::remove(path.c_str());
    }
}

}  // namespace
