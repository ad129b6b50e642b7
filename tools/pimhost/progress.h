// Ctrl-C and the progress bar of long module operations.
//
// The module reports progress through the waiting callback only for large stores (and
// for stores in a file). The callback draws a bar on stderr and answers "abort" once the
// user has pressed Ctrl-C; the module then ends the operation, releases what it took and
// fails, and the command deletes what it had written and exits with status 130.
#pragma once

#include "pimapi.h"

constexpr int kInterruptedStatus = 130;  // 128 + SIGINT, as shells report it

// Catches the first Ctrl-C (SIGINT on POSIX, the console control handler on Windows) by
// setting a flag; a second Ctrl-C ends the process the usual way.
void InstallInterruptHandler();
bool Interrupted();

// Installs the bar as the module's waiting callback for its next operation (the module
// uninstalls it when that operation ends). `label` heads the bar; quiet draws nothing but
// still answers Ctrl-C.
//
// For tests: with PIMHOST_TEST_SIGINT_AT=N in the environment, the callback delivers a
// Ctrl-C to the process itself when the module first reports a position of N or more,
// so the abort path runs exactly as a user's Ctrl-C would make it run.
void ArmProgress(const PimApi& api, const char* label, bool quiet);

// Ends a bar line the module left open (an operation that failed before its end).
void EndProgress();
