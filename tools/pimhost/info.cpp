// pimhost info: the header facts of every page as the exported calls report them.
#include <cstdio>

#include "commands.h"

namespace {

const char* ImageTypeName(int16_t type) {
    switch (type) {
    case PIM_IMAGE_BILEVEL: return "bilevel";
    case PIM_IMAGE_RGB24: return "colour";
    case PIM_IMAGE_PALETTE4: return "palette";
    case PIM_IMAGE_PALETTE8: return "palette";
    case PIM_IMAGE_GREY4: return "grey";
    case PIM_IMAGE_GREY8: return "grey";
    case PIM_IMAGE_RGB48: return "colour";
    case PIM_IMAGE_BITS16: return "16-bit";
    default: return "other";
    }
}

int PaletteEntries(HPALETTE palette) {
    if (!palette) return 0;
    return static_cast<int>(GetPaletteEntries(palette, 0, 0, nullptr));
}

// Prints one file; false when the module does not read it (or one of its pages).
bool InfoFile(const PimApi& api, const char* name) {
    OFSTRUCT of = {};
    HFILE file = OpenFile(name, &of, OF_READ);
    if (file == HFILE_ERROR) {
        std::printf("%s: cannot open the file\n", name);
        return false;
    }
    int32_t pages = api.GetImgCount(file);
    if (pages <= 0) {
        std::printf("%s: not readable: %s\n", name, DescribeLastError(api.GetError()));
        _lclose(file);
        return false;
    }
    std::printf("%s: %d page%s\n", name, pages, pages == 1 ? "" : "s");
    bool ok = true;
    for (int32_t page = 0; page < pages; ++page) {
        ImageHeader h = {};
        int32_t before = api.GetError();
        int32_t result = api.ReadHeaderM(file, &h, 1, page);
        if (result == 0) {
            std::printf("  page %d: not readable: %s\n", page, DescribeHeaderFailure(api, name, before));
            ok = false;
            continue;
        }
        std::printf("  page %d: %d x %d, %d bit%s, imageType %d (%s), rowBytes %d, %d x %d dpi, "
                    "palette %d entries%s\n",
                    page, h.width, h.height, h.bitCount, h.bitCount == 1 ? "" : "s", h.imageType,
                    ImageTypeName(h.imageType), h.rowBytes, h.xResolution, h.yResolution,
                    PaletteEntries(h.palette), result == 3 ? ", alpha: 32-bit file read as 24-bit" : "");
        if (h.palette) DeleteObject(h.palette);
    }
    _lclose(file);
    return ok;
}

}  // namespace

int RunInfo(const PimApi& api, const std::vector<std::string>& args) {
    bool check = false;
    int files = 0;
    bool allOk = true;
    for (const std::string& arg : args) {
        if (arg == "--check") {
            check = true;
            continue;
        }
        ++files;
        allOk &= InfoFile(api, arg.c_str());
    }
    if (files == 0) {
        std::fprintf(stderr, "pimhost info: no file given\n");
        return 2;
    }
    return check && !allOk ? 1 : 0;
}
