// JPEG writing: the tables of a JPEG-compressed image (JPEGTables) and its strip.
#pragma once

#include "frame/filewriter.h"

// Writes the abbreviated table stream (quantisation and Huffman tables) of the image in
// Descriptor at the current file position and sets the descriptor's subsampling fields.
// The number of bytes written, 0 on failure.
int WriteJpegTables(FileWriter& out);
