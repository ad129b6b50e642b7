// Multi-page files: the chain of image file directories, one per page, numbered from 0.
// These calls work on TIFF data that starts at byte 0 of the file.
#pragma once

#include <cstdint>
#include "pimtif32.h"

// A walk of the chain stops after this many directories (memory for the set of visited
// offsets stays bounded; a file with more pages reports this many).
constexpr uint32_t kMaxDirectories = 65536;

// File offset of page n's directory, or 0 when there is no such page (the chain ends
// before it, runs back into itself, or the file cannot be read): a page is found exactly
// when pimGetImgCount counts it. Sets MotorolaOrder.
uint32_t FindDirectory(HFILE file, int32_t n);

// The page count (as pimGetImgCount gives it) and the offset of the last page's
// directory (0 without pages), in one walk of the chain. Sets MotorolaOrder.
uint32_t LastDirectory(HFILE file, int32_t* count);
