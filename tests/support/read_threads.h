// The settings file's ReadThreads=n for the life of one scope: 0 reads every image on the
// caller's thread alone, n above 1 shares the strips of a read out to n workers.
#pragma once

#include "support/tiff_setting.h"

namespace pimtest {

class ReadThreads : public TiffSetting {
public:
    explicit ReadThreads(int n) : TiffSetting("ReadThreads", n) {}
};

}  // namespace pimtest
