// pimhost info: the header facts of every page as the exported calls report them.
#include <cstdio>
#include <cstring>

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

// Passing a null buffer makes GetPaletteEntries return the number of entries without copying them;
// a page with no palette counts as 0.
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
    // Zero and negative counts both end here, so the page loop below runs at least once.
    if (pages <= 0) {
        std::printf("%s: not readable: %s\n", name, DescribeLastError(api.GetError()));
        _lclose(file);
        return false;
    }
    std::printf("%s: %d page%s\n", name, pages, pages == 1 ? "" : "s");
    bool ok = true;
    for (int32_t page = 0; page < pages; ++page) {
        // Cleared for each page, so a palette handle already deleted for the page before cannot be
        // seen again and deleted twice.
        ImageHeader h = {};
        // Must be taken before the header call, because DescribeHeaderFailure is given the error
        // code as it stood beforehand.
        int32_t before = api.GetError();
        int32_t result = api.ReadHeaderM(file, &h, 1, page);
        if (result == 0) {
            std::printf("  page %d: not readable: %s\n", page, DescribeHeaderFailure(api, name, before));
            // One bad page fails the file but not the loop: if page 1 of 3 is unreadable, pages 0
            // and 2 are still printed and the result is false.
            ok = false;
            continue;
        }
        std::printf("  page %d: %d x %d, %d bit%s, imageType %d (%s), rowBytes %d, %d x %d dpi, "
                    "palette %d entries%s\n",
                    page, h.width, h.height, h.bitCount, h.bitCount == 1 ? "" : "s", h.imageType,
                    ImageTypeName(h.imageType), h.rowBytes, h.xResolution, h.yResolution,
                    PaletteEntries(h.palette), result == 3 ? ", alpha: 32-bit file read as 24-bit" : "");
        // The palette is released here, once per page, and only after the line above has counted
        // its entries.
        if (h.palette) DeleteObject(h.palette);
    }
    _lclose(file);
    return ok;
}

// What the module tells a host about itself: the capability record field by field, its
// options, and the subformat of the compression option in the settings file.
void InfoModule(const PimApi& api) {
    PimCapability cap = {};
    if (!api.GetCap(&cap)) {
        std::printf("module: no capability record\n");
        return;
    }
    // One zeroed byte more than each field, so a name that fills its field completely still ends
    // in a null for printf.
    char name[sizeof cap.shortName + 1] = {}, file[sizeof cap.fileName + 1] = {};
    std::memcpy(name, cap.shortName, sizeof cap.shortName);
    std::memcpy(file, cap.fileName, sizeof cap.fileName);
    std::printf("module: %s, format %s\n", file, name);
    std::printf("  capability: %d %d %d %d %d, flags 0x%02X, %d, %d\n", cap.field4, cap.field8, cap.field12,
                cap.field16, cap.field20, cap.flags, cap.field38, cap.field40);
    std::printf("  save option: %s; read option: %s\n", api.NeedSaveOption() ? "yes" : "no",
                api.NeedReadOption() ? "yes" : "no");
    std::printf("  subformat: %d\n", api.GetSubformat(0));
}

}  // namespace

int RunInfo(const PimApi& api, const std::vector<std::string>& args) {
    bool check = false;
    std::vector<std::string> files;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--check") check = true;
        else if (args[i] == "--settings" && i + 1 < args.size()) api.SetZozedoIniPath(args[++i].c_str());
        else files.push_back(args[i]);
    }
    // Runs after the whole argument loop, so a settings path given anywhere on the command line is
    // set before the subformat is asked for.
    InfoModule(api);
    bool allOk = true;
    // &= does not short-circuit, so later files are still reported after one has failed.
    for (const std::string& f : files) allOk &= InfoFile(api, f.c_str());
    return check && !allOk ? 1 : 0;
}
