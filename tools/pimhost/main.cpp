// pimhost: a command-line host of the TIFF module. It drives the module only through
// its exported API, as an imaging application would.
//
//   pimhost info [--check] FILE...     what the module reports for every page
//   pimhost read IN.tif OUT.bmp [...]  one page into a BMP (options in read.cpp)
//   pimhost write IN OUT.tif [...]     a BMP, PGM or PPM into a TIFF (options in write.cpp)
//   pimhost append IN OUT.tif [...]    the same as one more page of OUT.tif (append.cpp)
//   pimhost options [...]              the module's save-option dialog (options.cpp)
//
// --module PATH loads another build of the module (default: pimtif32.dll beside pimhost).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pimapi.h"
#include "commands.h"

namespace {

void Usage() {
    std::fprintf(stderr,
                 "usage: pimhost [--module PATH] info [--check] [--settings FILE] [FILE...]\n"
                 "       pimhost [--module PATH] read IN.tif OUT.bmp [--page N]\n"
                 "               [--store memory|pointer|mapping|file] [--alpha OUT.pgm] [--settings FILE]\n"
                 "               [--one-core] [--quiet]\n"
                 "       pimhost [--module PATH] write IN OUT.tif [--compress none|packbits|lzw|g3|g4|ycbcr]\n"
                 "               [--settings FILE] [--store memory|pointer|mapping|file] [--call dib|img|ext] [--quiet]\n"
                 "       pimhost [--module PATH] append IN OUT.tif [--compress none|packbits|lzw|g3|g4]\n"
                 "               [--settings FILE] [--quiet]\n"
                 "       pimhost [--module PATH] options [--settings FILE] [--lang ID]\n"
                 "  info     print the module's capability record and the subformat of the settings file,\n"
                 "           then, for every page, what the module's header calls report\n"
                 "  --check  exit with status 1 when a file is not one the module reads\n"
                 "  read     write page N (default 0) as a BMP; --store picks the kind of pixel\n"
                 "           store handed to the module; --alpha writes the alpha plane as a PGM;\n"
                 "           Ctrl-C stops the read and deletes what was written (status 130); --settings\n"
                 "           names the settings file of the reading keys (ReadLZW, ReadThreads); --one-core\n"
                 "           keeps the process on one processor (the module then reads on one thread)\n"
                 "  write    save a BMP (1, 4, 8, 24, 32 bits), PGM or PPM (8 or 16-bit samples) as a\n"
                 "           TIFF with the compression option written into the settings file (--settings,\n"
                 "           else a ZOZEDO.INI in a temporary folder); status 3 when the module refuses\n"
                 "           the option for the picture\n"
                 "  append   add the picture as one more page of OUT.tif (created when missing); a\n"
                 "           failed or stopped append leaves the pages that were there readable\n"
                 "  options  show the module's save-option dialog (POSIX: drawn in the terminal) for the\n"
                 "           settings file (--settings, else the module's ZOZEDO.INI in the Windows\n"
                 "           folder), in language ID (1033 English, 1041 Japanese ...; else the system's);\n"
                 "           status 0 after OK, 1 after Cancel, 2 when it cannot be shown\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string modulePath = "pimtif32.dll";
    if (args.size() >= 2 && args[0] == "--module") {
        modulePath = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty()) {
        Usage();
        return 2;
    }
    PimApi api;
    if (!LoadPimApi(api, modulePath.c_str())) return 2;
    const std::string command = args[0];
    args.erase(args.begin());
    if (command == "info") return RunInfo(api, args);
    if (command == "read") return RunRead(api, args);
    if (command == "write") return RunWrite(api, args);
    if (command == "append") return RunAppend(api, args);
    if (command == "options") return RunOptions(api, args);
    std::fprintf(stderr, "pimhost: unknown command %s\n", command.c_str());
    Usage();
    return 2;
}
