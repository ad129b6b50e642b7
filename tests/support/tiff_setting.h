// One key of the settings file's TIFF section for the life of one scope: the file is
// written with that key alone and named to the module; at the end the settings path is
// emptied again and the file removed.
#pragma once

#include <cstdio>
#include <string>

#include "pimtif32.h"
#include "support/tiff_builder.h"

namespace pimtest {

class TiffSetting {
public:
    TiffSetting(const char* key, int value) : path_(TempPath(".ini")) {
        if (FILE* f = std::fopen(path_.c_str(), "w")) {
            std::fprintf(f, "[TIFF]\n%s=%d\n", key, value);
            std::fclose(f);
        }
        pimSetZozedoIniPath(path_.c_str());
    }
    ~TiffSetting() {
        pimSetZozedoIniPath("");
        std::remove(path_.c_str());
    }
    TiffSetting(const TiffSetting&) = delete;
    TiffSetting& operator=(const TiffSetting&) = delete;

private:
    std::string path_;
};

}  // namespace pimtest
