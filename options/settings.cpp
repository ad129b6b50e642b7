// The settings file: the compression option and the JPEG quality, in the private-profile
// file the family's modules share.
#include "options/settings.h"

#include "options/messages.h"
#include "pimtif32.h"

char SettingsPath[kSettingsPathBytes] = {};
int32_t CompressOption = 0;
int32_t JpegQuality = 0;

namespace {

constexpr int kNameBytes = 32;
// A path this short is taken for a folder that lost its file name.
constexpr int kShortPath = 10;
constexpr int32_t kDefaultQuality = 50;

// The section and key of the access at hand, from the string table, so that a language
// whose table translates them reads and writes its own names.
char SectionName[kNameBytes];
char KeyName[kNameBytes];

void LoadNames(UINT section, UINT key) {
    LoadModuleString(section, SectionName, kNameBytes);
    LoadModuleString(key, KeyName, kNameBytes);
}

// The settings file's own name (string 82). The name is part of the family's contract,
// so a table without it still finds the file rather than naming none (which on POSIX
// would be the profile functions' win.ini).
void LoadFileName(char* name) {
    if (LoadModuleString(kStrSettingsFile, name, kNameBytes) == 0) lstrcpynA(name, "ZOZEDO.INI", kNameBytes);
}

bool IsSeparator(char c) {
#ifdef _WIN32
    return c == '\\';
#else
    return c == '\\' || c == '/';
#endif
}

// Whether the path's first three characters (its drive root, as in "D:\") name a CD-ROM
// drive. POSIX has no drive letters, and nothing there is a CD-ROM.
bool OnCdRom(const char* path) {
#ifdef _WIN32
    char root[4];
    lstrcpynA(root, path, sizeof root);
    return GetDriveTypeA(root) == DRIVE_CDROM;
#else
    (void)path;
    return false;
#endif
}

}  // namespace

// Corrects the settings path in place, before every use:
//   - on a CD-ROM drive (which cannot hold the settings) the path becomes the bare name
//     "ZOZEDO.INI", which the profile functions resolve in the Windows directory;
//   - a path shorter than 10 characters is taken for a folder: it is cut after its last
//     separator ('\', and on POSIX '/' too) and "ZOZEDO.INI" is appended, so C:\X.INI
//     becomes C:\ZOZEDO.INI;
//   - a short path without any separator (the empty path held until the host names one
//     included) has no folder to keep: it becomes the bare name too;
//   - anything else is used as it stands.
// The corrected path is never shorter than 10 characters or else a bare name, so
// correcting it again changes nothing.
void CorrectSettingsPath() {
    char fileName[kNameBytes];
    LoadFileName(fileName);
    if (OnCdRom(SettingsPath)) {
        lstrcpynA(SettingsPath, fileName, kSettingsPathBytes);
        return;
    }
    int length = lstrlenA(SettingsPath);
    if (length >= kShortPath) return;
    int cut = 0;  // the characters kept: up to and including the last separator
    for (int i = 0; i < length; ++i)
        if (IsSeparator(SettingsPath[i])) cut = i + 1;
    // At most 9 characters are kept and the name has at most 31: it always fits.
    lstrcpynA(SettingsPath + cut, fileName, kSettingsPathBytes - cut);
}

void ReadSettings() {
    LoadNames(kStrTiffSection, kStrCompressKey);
    CorrectSettingsPath();
    CompressOption = static_cast<int32_t>(GetPrivateProfileIntA(SectionName, KeyName, 0, SettingsPath));

    LoadNames(kStrJpegSection, kStrQualityKey);
    int32_t quality =
        static_cast<int32_t>(GetPrivateProfileIntA(SectionName, KeyName, kDefaultQuality, SettingsPath));
    JpegQuality = quality >= 0 && quality <= 99 ? quality : kDefaultQuality;
}

bool ReadLzwSetting() {
    LoadNames(kStrTiffSection, kStrCompressKey);
    CorrectSettingsPath();
    return GetPrivateProfileIntA(SectionName, kReadLzwKey, 1, SettingsPath) != 0;
}

int32_t ReadThreadsSetting() {
    LoadNames(kStrTiffSection, kStrCompressKey);
    CorrectSettingsPath();
    // GetPrivateProfileIntA reads a leading '-' as a negative value; missing is -1.
    return static_cast<int32_t>(GetPrivateProfileIntA(SectionName, kReadThreadsKey, -1, SettingsPath));
}

void WriteCompressOption() {
    char text[16];
    wsprintfA(text, "%d", static_cast<int>(CompressOption));
    LoadNames(kStrTiffSection, kStrCompressKey);
    CorrectSettingsPath();
    WritePrivateProfileStringA(SectionName, KeyName, text, SettingsPath);  // a failure changes nothing
}

extern "C" {

// The path is only copied: it is corrected and opened when the settings are used. A path
// longer than the 287 characters the module holds is refused rather than cut (a cut path
// names another file, which a later write would create): the module then holds the empty
// path, which the correction turns into the bare name in the Windows directory, as if
// the host had named no file.
PIM_EXPORT char* PIMAPI pimSetZozedoIniPath(const char* path) {
    if (!path || lstrlenA(path) >= kSettingsPathBytes) path = "";
    lstrcpynA(SettingsPath, path, kSettingsPathBytes);
    return SettingsPath;
}

}  // extern "C"
