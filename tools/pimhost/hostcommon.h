// What the pimhost commands share: the walk over their arguments, their messages on
// stderr, and for the saving commands (write, append) the settings file, the host's
// header and store for the picture, and the guard that releases a run's resources.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "imagein.h"
#include "pimapi.h"
#include "store.h"

// Exit status when the module refused the picture, the option or the file.
constexpr int kRefusedStatus = 3;

// ---- Arguments ----------------------------------------------------------------------------

// The argument being looked at, and the value of an option that takes one.
struct ArgCursor {
    const std::vector<std::string>& args;
    std::string& error;
    size_t i = 0;

    // The next argument as the value of option `name`; null with "NAME needs a value"
    // in `error` when there is none.
    const std::string* Value(const char* name);
};

// What an option handler answers: the option was its own and taken, not its own, or
// refused (the handler has set the error).
enum class Taken { Yes, No, Refused };

// Walks `args`: each option goes to `option` first; --quiet sets `quiet`; any other word
// beginning with '-' is unknown. The two words that are not options are `first` and
// `second`; any other number of them is refused with `twoFiles` as the error.
bool ParseCommandArgs(const std::vector<std::string>& args, const std::function<Taken(const std::string&, ArgCursor&)>& option,
                      const char* twoFiles, std::string& first, std::string& second, bool& quiet, std::string& error);

// --store KIND, for a handler of ParseCommandArgs.
Taken TakeStoreOption(ArgCursor& cursor, StoreKind& kind);

// The CompressType values by name; the first `count` are the ones a command takes.
// -1 for a name not among them.
int CompressOptionByName(const std::string& name, size_t count);
// The name of a CompressType value, or "the settings file's" for one not named.
const char* CompressOptionName(int value);
constexpr size_t kAllCompressOptions = 7;

// ---- Messages -----------------------------------------------------------------------------

// "pimhost COMMAND: IN: WHY" on stderr, after the progress bar ends; returns `status`.
int CommandFailed(const char* command, const std::string& in, const std::string& why, int status = 1);
// "pimhost COMMAND: stopped; WHAT" on stderr, after the progress bar ends; returns the
// interrupted status.
int CommandStopped(const char* command, const char* what);

// The module's error states, as the failure messages give them.
std::string ErrorStates(const PimApi& api);

// ---- Saving a picture ---------------------------------------------------------------------

// Everything one save holds, released on every way out: the file, the palette, the
// store, the alpha plane, the settings folder of our own; `removeUnlessKept` (the output)
// is deleted unless `keep` was set.
struct SaveRun {
    HFILE file = HFILE_ERROR;
    HPALETTE palette = nullptr;
    PixelStore store;
    HGLOBAL alpha = nullptr;
    std::string removeUnlessKept;
    std::filesystem::path settingsFolder;
    bool keep = false;

    SaveRun() = default;
    SaveRun(const SaveRun&) = delete;
    SaveRun& operator=(const SaveRun&) = delete;
    ~SaveRun();

    // Closes the file; false when the close failed.
    bool CloseFile();
};

// The CompressType a save writes to the settings file: the one given, else option none
// in a fresh settings file, else (-1) the option the named file holds.
inline int SettingsOption(int given, const std::string& named) {
    return given >= 0 ? given : (named.empty() ? 0 : -1);
}

// The settings file the module takes its options from, named to it by a full path (the
// profile calls resolve a bare name in the Windows directory): `named`, or a ZOZEDO.INI
// in a fresh folder of `run` under the temporary directory. CompressType `option` (when
// not -1) and QFACTOR `quality` (when not empty) are written there. false with `error`.
bool PrepareSettings(const PimApi& api, const std::string& named, int option, const std::string& quality, SaveRun& run,
                     std::string& error);

// The picture's palette (into `run`), the host's header for it and a store of `kind`
// holding its pixels behind `prefix`: the DIB header and colour table when
// `withDibHeader`, else nothing. The picture's pixels are handed over (emptied). false
// with `error`.
bool StorePicture(InputImage& image, StoreKind kind, bool withDibHeader, SaveRun& run, ImageHeader& header,
                  std::string& prefix, std::string& error);
