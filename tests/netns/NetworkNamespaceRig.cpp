/*
 * Registers the probe patch class from one source file.
 */
#include "tests/netns/NetworkNamespaceRig.h"

VX_REGISTER_PATCH_CLASS(NetProbe)
