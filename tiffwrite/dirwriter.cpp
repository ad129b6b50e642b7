#include "tiffwrite/dirwriter.h"

#include <initializer_list>

#include "codecs/jpegwrite.h"
#include "frame/globalblock.h"
#include "frame/state.h"

uint32_t offsetSlot = 0;
uint32_t countSlot = 0;

namespace {

constexpr uint16_t kTypeShort = 3;
constexpr uint16_t kTypeLong = 4;
constexpr uint16_t kTypeRational = 5;
constexpr uint16_t kTypeUndefined = 7;

// Places of the entries in the base group.
enum BaseEntry {
    kNewSubfileType, kImageWidth, kImageLength, kBitsPerSample, kCompression, kPhotometric,
    kStripOffsets, kSamplesPerPixel, kRowsPerStrip, kStripByteCounts, kXResolution,
    kYResolution, kPlanarConfig, kResolutionUnit, kColorMap,
};
enum JpegEntry { kJpegTables, kJpegSubSampling, kReferenceBlackWhite };
enum YCbCrEntry { kYCbCrSubSampling, kYCbCrPositioning };

constexpr DirectoryTemplateGroups kTemplateDefaults = {
    {
        {254, kTypeLong, 1, 0},      // NewSubfileType
        {256, kTypeLong, 1, 0},      // ImageWidth
        {257, kTypeLong, 1, 0},      // ImageLength
        {258, kTypeShort, 1, 0},     // BitsPerSample
        {259, kTypeShort, 1, 1},     // Compression
        {262, kTypeShort, 1, 3},     // PhotometricInterpretation
        {273, kTypeLong, 0, 0},      // StripOffsets
        {277, kTypeShort, 1, 0},     // SamplesPerPixel
        {278, kTypeShort, 1, 8},     // RowsPerStrip
        {279, kTypeLong, 0, 0},      // StripByteCounts
        {282, kTypeRational, 1, 0},  // XResolution
        {283, kTypeRational, 1, 0},  // YResolution
        {284, kTypeShort, 1, 0},     // PlanarConfiguration
        {296, kTypeShort, 1, 2},     // ResolutionUnit: inch
        {320, kTypeShort, 0, 0},     // ColorMap
    },
    {
        {347, kTypeUndefined, 0, 0},  // JPEGTables
        {530, kTypeShort, 2, 0},      // YCbCrSubSampling
        {532, kTypeLong, 6, 0},       // ReferenceBlackWhite (six LONGs, as the family writes it)
    },
    {
        {530, kTypeShort, 2, 0},  // YCbCrSubSampling
        {531, kTypeShort, 1, 0},  // YCbCrPositioning
    },
};

constexpr uint32_t kHeaderBytes = 8;
constexpr uint64_t kLastOffset = 0xFFFFFFFF;
constexpr uint32_t kDirectoryOffset = 8;
constexpr uint32_t kMaxEntries =
    DirectoryTemplateGroups::kBaseEntries + 1 + DirectoryTemplateGroups::kJpegEntries + DirectoryTemplateGroups::kYCbCrEntries;

// Which entries the directory of an image holds and what lies out of line, decided once;
// the writer only carries it out.
struct DirectoryPlan {
    uint32_t at = kDirectoryOffset;  // where the directory goes
    int baseEntries = 14;          // 15 with the ColorMap
    bool extraSamples = false;
    int jpegEntries = 0;           // 2, or 3 with ReferenceBlackWhite
    int ycbcrEntries = 0;
    uint32_t bitsPerSampleList = 0;  // SHORTs of the BitsPerSample list (0: one sample, in line)
    uint32_t colorMapEntries = 0;    // palette entries of the ColorMap (16 or 256)

    uint32_t entries() const {
        return static_cast<uint32_t>(baseEntries + (extraSamples ? 1 : 0) + jpegEntries + ycbcrEntries);
    }
    // First byte behind the directory (in 64 bits: an appended one may lie anywhere).
    uint64_t directoryEnd() const { return uint64_t{at} + 2 + 12 * entries() + 4; }
    // Out-of-line values other than the JPEG tables.
    uint32_t valueBytes() const {
        return 2 * bitsPerSampleList + 8 + 8 + 6 * colorMapEntries +
               (jpegEntries == DirectoryTemplateGroups::kJpegEntries ? 24 : 0);
    }
};

DirectoryPlan PlanDirectory(const ImageDescriptor& d, uint32_t directoryOffset, bool ycbcrGroup) {
    DirectoryPlan plan;
    plan.at = directoryOffset;
    if (d.photometric == 3) {
        plan.baseEntries = 15;
        plan.colorMapEntries = d.bitsPerSample == 8 ? 256 : 16;
    }
    plan.extraSamples = d.samplesPerPixel == 4;
    if (d.compression == kCompressionJpeg) plan.jpegEntries = d.photometric == 6 ? 3 : 2;
    // A JPEG YCbCr image takes its subsampling from the JPEG group alone: the YCbCr group
    // would repeat tag 530 and put the tags out of order.
    else if (d.photometric == 6 && ycbcrGroup) plan.ycbcrEntries = 2;
    if (d.samplesPerPixel > 1) plan.bitsPerSampleList = static_cast<uint32_t>(d.samplesPerPixel);
    return plan;
}

void Put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    Put16(p, v & 0xFFFF);
    Put16(p + 2, v >> 16);
}

// A write the file did not take whole fails the directory with ErrorCode 2.
bool Emit(FileWriter& out, const void* data, uint32_t count) {
    if (out.Write(data, count) == count) return true;
    ErrorCode = PIM_ERR_WRITE;
    return false;
}
bool EmitSeek(FileWriter& out, int64_t offset) {
    if (out.Seek(offset) == offset) return true;
    ErrorCode = PIM_ERR_WRITE;
    return false;
}
bool EmitLongs(FileWriter& out, std::initializer_list<uint32_t> values) {
    uint8_t bytes[6 * 4];
    uint32_t n = 0;
    for (uint32_t v : values) Put32(bytes + 4 * n++, v);
    return Emit(out, bytes, 4 * n);
}

uint32_t TwoShorts(uint32_t first, uint32_t second) { return (first & 0xFFFF) | (second & 0xFFFF) << 16; }

}  // namespace

DirectoryTemplateGroups DirectoryTemplate = kTemplateDefaults;

const DirectoryEntry extraSamplesEntry = {338, kTypeShort, 1, 2};

uint64_t StripDataOffsetFor(const ImageDescriptor& d, uint32_t directoryOffset, bool ycbcrGroup) {
    const DirectoryPlan plan = PlanDirectory(d, directoryOffset, ycbcrGroup);
    return plan.directoryEnd() + plan.valueBytes();
}

int ColorMapFromPalette(HPALETTE palette, UINT entries, PALETTEENTRY* buffer) {
    if (entries == 0) entries = GetPaletteEntries(palette, 0, 0, nullptr);
    if (entries == 0 || entries > 256) return 0;
    return GetPaletteEntries(palette, 0, entries, buffer) == entries ? 1 : 0;
}

int WriteColorMap(FileWriter& out, UINT entries) {
    if (entries == 0 || entries > 256) return 0;
    LockedGlobalBlock map(6 * static_cast<size_t>(entries));
    if (!map.ok()) {
        ErrorCode = PIM_ERR_MEMORY;
        LastError = PIM_LASTERROR_MEMORY;
        return 0;
    }
    PALETTEENTRY palette[256];
    if (!ColorMapFromPalette(Descriptor.palette, entries, palette)) return 0;
    // Component c becomes c × 257: both bytes of the SHORT hold it, so 255 is 65535.
    uint8_t* reds = map.bytes();
    uint8_t* greens = reds + 2 * entries;
    uint8_t* blues = greens + 2 * entries;
    for (UINT i = 0; i < entries; ++i) {
        Put16(reds + 2 * i, palette[i].peRed * 257u);
        Put16(greens + 2 * i, palette[i].peGreen * 257u);
        Put16(blues + 2 * i, palette[i].peBlue * 257u);
    }
    return Emit(out, map.bytes(), 6 * entries) ? 1 : 0;
}

int WriteDirectory(FileWriter& out) {
    if (out.file() == HFILE_ERROR) {
        ErrorCode = PIM_ERR_NONE;
        LastError = PIM_LASTERROR_WRITE;
        return 0;
    }
    ErrorCode = PIM_ERR_NONE;
    const uint8_t header[kHeaderBytes] = {'I', 'I', 42, 0, kDirectoryOffset, 0, 0, 0};
    if (!EmitSeek(out, 0) || !Emit(out, header, kHeaderBytes)) return 0;
    return WriteDirectoryAt(out, kDirectoryOffset, true);
}

// Written front to back from the directory's place: room for the directory, the
// out-of-line values as the entries are patched; then the directory itself over its
// room, once every value (the JPEG tables' length included) is known.
int WriteDirectoryAt(FileWriter& out, uint32_t directoryOffset, bool ycbcrGroup) {
    ImageDescriptor& d = Descriptor;
    const DirectoryPlan plan = PlanDirectory(d, directoryOffset, ycbcrGroup);
    // Every value must lie where a 32-bit offset reaches, the strip's start included;
    // the JPEG tables are checked when their length is known.
    if (plan.directoryEnd() + plan.valueBytes() > kLastOffset) {
        ErrorCode = PIM_ERR_WRITE;
        return 0;
    }
    DirectoryTemplate = kTemplateDefaults;
    DirectoryEntry* base = DirectoryTemplate.base;
    DirectoryEntry* jpeg = DirectoryTemplate.jpeg;
    DirectoryEntry* ycbcr = DirectoryTemplate.ycbcr;
    uint32_t nextFree = static_cast<uint32_t>(plan.directoryEnd());

    const uint8_t room[2 + 12 * kMaxEntries + 4] = {};
    if (!EmitSeek(out, directoryOffset) || !Emit(out, room, nextFree - directoryOffset)) return 0;

    base[kImageWidth].value = static_cast<uint32_t>(d.width);
    base[kImageLength].value = static_cast<uint32_t>(d.height);
    if (plan.bitsPerSampleList) {
        base[kBitsPerSample].count = plan.bitsPerSampleList;
        base[kBitsPerSample].value = nextFree;
        for (uint32_t i = 0; i < plan.bitsPerSampleList; ++i) {
            uint8_t bits[2];
            Put16(bits, static_cast<uint16_t>(d.bitsPerSample));
            if (!Emit(out, bits, 2)) return 0;
        }
        nextFree += 2 * plan.bitsPerSampleList;
    } else {
        base[kBitsPerSample].value = static_cast<uint16_t>(d.bitsPerSample);
    }
    base[kCompression].value = static_cast<uint16_t>(d.compression);
    base[kPhotometric].value = static_cast<uint16_t>(d.photometric);
    base[kStripOffsets].count = 1;  // the writers write one strip holding every row
    base[kSamplesPerPixel].value = static_cast<uint16_t>(d.samplesPerPixel);
    // A SHORT would keep only the low 16 bits of a taller image's height and describe
    // several strips where there is one offset.
    if (d.rowsPerStrip > 0xFFFF) base[kRowsPerStrip].type = kTypeLong;
    base[kRowsPerStrip].value = d.rowsPerStrip;
    base[kStripByteCounts].count = 1;
    base[kXResolution].value = nextFree;
    if (!EmitLongs(out, {static_cast<uint32_t>(d.xResolution), 1})) return 0;
    nextFree += 8;
    base[kYResolution].value = nextFree;
    if (!EmitLongs(out, {static_cast<uint32_t>(d.yResolution), 1})) return 0;
    nextFree += 8;
    base[kPlanarConfig].value = static_cast<uint16_t>(d.planarConfig);
    if (plan.colorMapEntries) {
        base[kColorMap].count = 3 * plan.colorMapEntries;
        base[kColorMap].value = nextFree;
        if (!WriteColorMap(out, plan.colorMapEntries)) return 0;
        nextFree += 6 * plan.colorMapEntries;
    }

    if (plan.jpegEntries) {
        if (!EmitSeek(out, nextFree)) return 0;
        const int tableBytes = WriteJpegTables(out);
        if (tableBytes <= 0) {
            if (ErrorCode == PIM_ERR_NONE) ErrorCode = PIM_ERR_ENCODE;
            return 0;
        }
        const uint64_t behindTables = uint64_t{nextFree} + static_cast<uint32_t>(tableBytes) + 1 +
                                      (plan.jpegEntries == DirectoryTemplateGroups::kJpegEntries ? 24 : 0);
        if (out.Failed() || behindTables > kLastOffset) {
            ErrorCode = PIM_ERR_WRITE;
            return 0;
        }
        jpeg[kJpegTables].count = static_cast<uint32_t>(tableBytes);
        jpeg[kJpegTables].value = nextFree;
        nextFree += static_cast<uint32_t>(tableBytes);
        // Values start on a word boundary: a zero byte behind tables of odd length.
        if (nextFree % 2) {
            const uint8_t pad = 0;
            if (!Emit(out, &pad, 1)) return 0;
            ++nextFree;
        }
        jpeg[kJpegSubSampling].value = TwoShorts(static_cast<uint16_t>(d.ycbcrSubsamplingH),
                                                 static_cast<uint16_t>(d.ycbcrSubsamplingV));
        if (plan.jpegEntries == DirectoryTemplateGroups::kJpegEntries) {
            const int shift = d.bitsPerSample > 0 && d.bitsPerSample < 32 ? d.bitsPerSample : 8;
            const uint32_t m = uint32_t{1} << shift;
            jpeg[kReferenceBlackWhite].value = nextFree;
            if (!EmitLongs(out, {0, m - 1, m / 2, m - 1, m / 2, m - 1})) return 0;
            nextFree += 24;
        }
    }

    ycbcr[kYCbCrSubSampling].value = TwoShorts(2, 1);
    ycbcr[kYCbCrPositioning].value = 2;  // cosited

    base[kStripOffsets].value = nextFree;
    d.stripOffsetsField = nextFree;
    offsetSlot = directoryOffset + 2 + 12 * kStripOffsets + 8;
    countSlot = directoryOffset + 2 + 12 * kStripByteCounts + 8;

    uint8_t directory[sizeof room];
    uint8_t* p = directory;
    auto put = [&p](const DirectoryEntry& e) {
        Put16(p, e.tag);
        Put16(p + 2, e.type);
        Put32(p + 4, e.count);
        Put32(p + 8, e.value);
        p += 12;
    };
    Put16(p, plan.entries());
    p += 2;
    for (int i = 0; i < plan.baseEntries; ++i) put(base[i]);
    if (plan.extraSamples) put(extraSamplesEntry);
    for (int i = 0; i < plan.jpegEntries; ++i) put(jpeg[i]);
    for (int i = 0; i < plan.ycbcrEntries; ++i) put(ycbcr[i]);
    Put32(p, 0);  // no next directory
    p += 4;
    if (!EmitSeek(out, directoryOffset) || !Emit(out, directory, static_cast<uint32_t>(p - directory))) return 0;
    return EmitSeek(out, d.stripOffsetsField) ? 1 : 0;
}
