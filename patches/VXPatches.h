#pragma once
// Hosts and plug-ins name the library's patch classes by their class names, through the patch
// registry of the runtime's face, never as C++ classes: the headers of this folder are internal.

#include "expression/VXExpression.h"
#include "image/VXImagePipeline.h"
