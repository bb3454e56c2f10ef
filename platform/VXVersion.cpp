/*
 * Packs the version macros, fixed at compile time, into one value.
 */
#include "platform/VXVersion.h"

VXVersion VXGetVersion() { return {VX_VERSION_MAJOR, VX_VERSION_MINOR, VX_VERSION_PATCH, VX_VERSION_STRING}; }
