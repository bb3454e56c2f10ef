// The class registrar of the value and utility patches: defines their class records, so that
// the patch registry finds them by name.
#include "patches/values/VXSplitter.h"

void VXRegisterValuePatches() { VXSplitter::staticClass(); }
