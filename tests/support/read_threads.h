// The settings file's ReadThreads=n for the life of one scope: 0 reads every image on the
// caller's thread alone, n above 1 shares the strips of a read out to n workers. The
// settings path is emptied again and the file removed at the end.
#pragma once

#include <cstdio>
#include <string>

#include "pimtif32.h"
#include "support/tiff_builder.h"

namespace pimtest {

class ReadThreads {
public:
    explicit ReadThreads(int n) : path_(TempPath(".ini")) {
        if (FILE* f = std::fopen(path_.c_str(), "w")) {
            std::fprintf(f, "[TIFF]\nReadThreads=%d\n", n);
            std::fclose(f);
        }
        pimSetZozedoIniPath(path_.c_str());
    }
    ~ReadThreads() {
        pimSetZozedoIniPath("");
        std::remove(path_.c_str());
    }
    ReadThreads(const ReadThreads&) = delete;
    ReadThreads& operator=(const ReadThreads&) = delete;

private:
    std::string path_;
};

}  // namespace pimtest
