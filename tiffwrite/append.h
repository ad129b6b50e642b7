// Pages appended to a TIFF file: pimSaveHeaderM writes the new page's directory at the
// end of the file, the image call its strip behind it, and only then is the page linked
// into the chain.
//
// The guarantee: the pages that were in the file stay readable whatever happens, and the
// new page is either complete or absent from the chain. So nothing of the old file is
// written until the page is whole: the directory and its values go behind the old end
// (at an even offset, as TIFF wants a directory), the image call writes the strip and its
// offset and byte count into that directory, everything is flushed to the disk, and the
// last old directory's next-directory field (4 bytes, one write) is pointed at the new
// directory last. A failure or an abort before that leaves the old chain as it was, with
// unlinked bytes behind its end; the link itself either lands or the call fails.
//
// The first page of an empty file has no old chain to protect: its header points at it
// at once, as pimSaveHeader's does.
#pragma once

#include <cstdint>

#include "frame/filewriter.h"

// The directory of Descriptor as the next page of the file behind `out`. 1 when it is
// written (and flushed); the file then stands at the strip data and the image call finishes
// the page (FinishAppendedPage). 0 on a failure (ErrorCode and LastError as WriteDirectory
// sets them; the file -1: ErrorCode 0, LastError 3); the old pages are untouched either way.
// -1 when the file is refused with nothing written: it holds data but no page this module
// can add to (no TIFF header, no readable directory, Motorola byte order, a chain too long
// to walk to its end), or the page would lie beyond 32-bit offsets.
int AppendDirectory(FileWriter& out);

// Called by every image call once its strip is written and flushed, with the call's
// result. When the directory the call filled is the one AppendDirectory wrote last on this
// file, links it: flushed to the disk, then the last old directory pointed at it. Returns
// the call's result, or 0 (ErrorCode 2, LastError 3) when the link could not be made; a
// failed call leaves the page unlinked. Any other image call passes straight through.
int FinishAppendedPage(FileWriter& out, int result);
