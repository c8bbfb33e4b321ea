// The program's version block, placed in its own section of the executable
// so that the version title can be read back from the executable file.
// Linked into the zantrope executable only.
#include "res/version_resource.h"

namespace {

ZANTROPE_PLACE_VERSION_BLOCK(programVersionBlock, kProgramVersionBlock);

}  // namespace
