// The first call of the save protocol: the host's ImageHeader becomes the TIFF sample
// layout in Descriptor, the compression option from the settings file is applied (or the
// combination refused, with the family's warning box), and the directory is written.
#pragma once

#include "pimtif32.h"
#include "frame/descriptor.h"

// Fills the save-side fields of `d` from the host's header and reads the settings
// (CompressOption) as a side effect. false: a bitCount the writer has no layout for
// (nothing set but the size fields).
bool DescriptorFromHeader(ImageDescriptor& d, const ImageHeader* header);
