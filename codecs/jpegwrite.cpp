// Placeholder until JPEG writing lands: no tables, so a JPEG directory is not written.
#include "codecs/jpegwrite.h"

int WriteJpegTables(FileWriter&) { return 0; }
