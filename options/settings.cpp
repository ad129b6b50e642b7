// Placeholder until the settings file lands.
#include "options/settings.h"

#include "pimtif32.h"

char SettingsPath[kSettingsPathBytes] = {};
int32_t CompressOption = 0;
int32_t JpegQuality = 0;

void CorrectSettingsPath() {}
void ReadSettings() {}
void WriteCompressOption() {}

extern "C" {
PIM_EXPORT char* PIMAPI pimSetZozedoIniPath(const char* path) {
    lstrcpynA(SettingsPath, path ? path : "", kSettingsPathBytes);
    return SettingsPath;
}
}
