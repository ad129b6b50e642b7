// The settings file's ReadLZW=0 for the life of one test (or scope): the module then
// gives the family's old answers for LZW and Deflate images (LZW refused by the header
// and image calls, Deflate an unknown compression). The settings path is emptied again
// and the file removed at the end.
#pragma once

#include <cstdio>
#include <string>

#include "pimtif32.h"
#include "support/tiff_builder.h"

namespace pimtest {

class LegacyLzwAnswers {
public:
    explicit LegacyLzwAnswers(bool refuse = true) : path_(TempPath(".ini")) {
        if (FILE* f = std::fopen(path_.c_str(), "w")) {
            std::fprintf(f, "[TIFF]\nReadLZW=%d\n", refuse ? 0 : 1);
            std::fclose(f);
        }
        pimSetZozedoIniPath(path_.c_str());
    }
    ~LegacyLzwAnswers() {
        pimSetZozedoIniPath("");
        std::remove(path_.c_str());
    }
    LegacyLzwAnswers(const LegacyLzwAnswers&) = delete;
    LegacyLzwAnswers& operator=(const LegacyLzwAnswers&) = delete;

private:
    std::string path_;
};

}  // namespace pimtest
