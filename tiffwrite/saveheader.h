// The first call of the save protocol: the host's ImageHeader becomes the TIFF sample
// layout in Descriptor, the compression option from the settings file is applied (or the
// combination refused, with the family's warning box), and the directory is written.
#pragma once

#include <cstdint>

#include "pimtif32.h"
#include "frame/descriptor.h"

// Fills the save-side fields of `d` from the host's header and reads the settings
// (CompressOption) as a side effect. false: a bitCount the writer has no layout for
// (bitsPerSample, samplesPerPixel, photometric, hasColorMap and palette then keep the
// values of the previous call; the caller refuses the header).
bool DescriptorFromHeader(ImageDescriptor& d, const ImageHeader* header);

// Bounds of what a save may promise the file. TIFF addresses its strip with 32-bit
// offsets and counts, so the largest strip the chosen coding can produce for the image
// in `d` (WorstStripBytes: the coding's worst case, generously rounded up; UINT64_MAX when
// it cannot even be formed in 64 bits) must end at or below 0xFFFFFFFF when it starts at
// `stripDataOffset`. JPEG strips are not bounded here (always true).
uint64_t WorstStripBytes(const ImageDescriptor& d);
bool StripFitsOffsets(const ImageDescriptor& d, uint64_t stripDataOffset);
// An image of no pixels (width or height 0 or negative) makes a file no reader opens.
bool ImageHasPixels(const ImageDescriptor& d);

// What every save-header call does before it writes: DescriptorFromHeader, the option
// read again from the settings file and stored as Compression (values above `lastOption`
// refused as unknown), the option checked against the image, and a header the file could
// not hold refused (no sample layout, no pixels). 1 when the descriptor is ready to be
// written; 0 after the refusal's box, with ErrorCode 4 or 5 (the JPEG refusal leaves it).
// The strip's 32-bit bound is the caller's: it depends on where the directory goes.
int32_t PrepareSaveDescriptor(const ImageHeader* header, int32_t lastOption);
// Shows the box of a refused header (string 200 + code), sets ErrorCode; returns 0.
int32_t RefuseSave(int32_t code);
