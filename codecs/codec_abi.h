// Calling convention shared by the module and the two codec libraries it loads at
// run time. The family's libraries use the Win32 standard convention (callee pops)
// on 32-bit Windows and export undecorated names; elsewhere the platform default.
#pragma once

#if defined(_WIN32)
#define PIM_CODEC_CALL __stdcall
#define PIM_CODEC_EXPORT
#else
#define PIM_CODEC_CALL
#define PIM_CODEC_EXPORT __attribute__((visibility("default")))
#endif
