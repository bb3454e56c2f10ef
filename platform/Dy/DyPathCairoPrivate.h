#pragma once
// Internal: a path's elements appended to a cairo context's current path.
#include "platform/Dy/DyPath.h"

void dyPathAppendToCairo(const DyPath* path, void* cairoContext);
