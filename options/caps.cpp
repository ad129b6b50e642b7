// What the module tells a host about itself: the capability record for the host's
// file-type list, whether it has read and save options, and the family's subformat
// numbers for the compression option.
#include "options/caps.h"

#include <cstring>

#include "frame/state.h"
#include "options/settings.h"
#include "pimtif32.h"

namespace {

// The family's subformat numbers.
enum Subformat : int32_t {
    kSubformatNone = 0,
    kSubformatG3 = 2,
    kSubformatLzw = 3,
    kSubformatG4 = 4,
    kSubformatPackBits = 5,
    kSubformatJpeg = 7,
};

// The last subformat a host set; accepted and kept, it changes nothing in this module.
int32_t HostSubformat = kSubformatNone;

}  // namespace

void FillCapability(PimCapability* record) {
    std::memset(record, 0, sizeof *record);
    std::memcpy(record->shortName, "TIF", 4);
    record->field4 = 0;
    record->field8 = 1;
    record->field12 = 1;
    record->field16 = 0;
    record->field20 = 1;
    record->flags = 0xBF;
    std::memcpy(record->fileName, "pimtif32.dll", 13);
    record->field38 = 2;
    record->field40 = 907;
}

int32_t SubformatOfOption(int32_t option) {
    switch (option) {
    case kOptionPackBits: return kSubformatPackBits;
    case kOptionLzw: return kSubformatLzw;
    case kOptionG3: return kSubformatG3;
    case kOptionG4: return kSubformatG4;
    case kOptionJpeg: return kSubformatJpeg;
    default: return kSubformatNone;  // none, YCbCr (uncompressed too) and unknown values
    }
}

extern "C" {

PIM_EXPORT int32_t PIMAPI pimNeedSaveOption(void) { return 1; }
PIM_EXPORT int32_t PIMAPI pimNeedReadOption(void) { return 0; }
PIM_EXPORT int32_t PIMAPI pimSetReadOption(int32_t option) { return 0; }

PIM_EXPORT int32_t PIMAPI pimSetSubformat(int32_t subformat) {
    switch (subformat) {
    case kSubformatNone:
    case kSubformatG3:
    case kSubformatG4:
    case kSubformatPackBits:
        HostSubformat = subformat;
        return 1;
    default:
        ErrorCode = PIM_ERR_SUBFORMAT;
        return 0;
    }
}

// The subformat of the option in the settings file, read afresh (a cancelled dialog's
// clicks are forgotten here).
PIM_EXPORT int32_t PIMAPI pimGetSubformat(int32_t ignored) {
    ReadSettings();
    return SubformatOfOption(CompressOption);
}

// A null record is refused (0) rather than written through.
PIM_EXPORT int32_t PIMAPI pimGetCap(PimCapability* record) {
    if (!record) return 0;
    FillCapability(record);
    return 1;
}

}  // extern "C"
static_assert(sizeof(PimCapability) == 44, "the capability record is 44 bytes on every target");
