// The settings file shared by the family's format modules (ZOZEDO.INI, private-profile
// format): this module's compression choice in section "TIFF", the JPEG quality in
// section "JPEG". The host names the file with pimSetZozedoIniPath; the section and key
// names come from the string table, so a system whose resource language translates them
// reads and writes its own key names.
#pragma once

#include <cstdint>

// The settings path as set by the host and as last corrected (287 characters at most).
constexpr int kSettingsPathBytes = 288;
extern char SettingsPath[kSettingsPathBytes];

// The last value read from, or chosen for, "CompressType" (any value is kept; the save
// header refuses those it does not know): 0 none, 1 PackBits, 2 LZW, 3 Group 3,
// 4 Group 4, 5 JPEG, 6 uncompressed YCbCr.
extern int32_t CompressOption;
// The last "QFACTOR" read, always 0 ... 99 (50 when missing or out of range).
extern int32_t JpegQuality;

enum CompressOptionValue : int32_t {
    kOptionNone = 0,
    kOptionPackBits = 1,
    kOptionLzw = 2,
    kOptionG3 = 3,
    kOptionG4 = 4,
    kOptionJpeg = 5,
    kOptionYCbCr = 6,
};

// Corrects SettingsPath in place before every use (see settings.cpp for the rules).
void CorrectSettingsPath();
// Reads CompressOption and JpegQuality from the settings file (defaults 0 and 50).
void ReadSettings();
// The TIFF section's "ReadLZW" key: 1 (the default, also when the file, section or key
// is missing) reads LZW and Deflate images; 0 keeps the family's old answers for them
// (LZW refused by the header and image calls, Deflate an unknown compression). The key
// name is the same in every language.
inline constexpr char kReadLzwKey[] = "ReadLZW";
bool ReadLzwSetting();
// The TIFF section's "ReadThreads" key: how many worker threads an image read may use
// (see tiffread/readthreads.h). -1 when the file, section or key is missing (the read
// chooses), else the value as written. The key name is the same in every language.
inline constexpr char kReadThreadsKey[] = "ReadThreads";
int32_t ReadThreadsSetting();
// Writes CompressOption as decimal text under "TIFF" / "CompressType". Failures ignored.
void WriteCompressOption();
