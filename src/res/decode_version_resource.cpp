// The decoding tool's version block, placed in its own section of the
// executable so that --version reads it back as the program does. Linked
// into the zantrope-decode executable only.
#include "res/version_resource.h"

namespace {

ZANTROPE_PLACE_VERSION_BLOCK(decodeVersionBlock, kDecodeVersionBlock);

}  // namespace
