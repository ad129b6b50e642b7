// The settings file's ReadLZW=0 for the life of one test (or scope): the module then
// gives the family's old answers for LZW and Deflate images (LZW refused by the header
// and image calls, Deflate an unknown compression).
#pragma once

#include "support/tiff_setting.h"

namespace pimtest {

class LegacyLzwAnswers : public TiffSetting {
public:
    explicit LegacyLzwAnswers(bool refuse = true) : TiffSetting("ReadLZW", refuse ? 0 : 1) {}
};

}  // namespace pimtest
