#pragma once
// The patch classes of the library that hosts and plug-ins may name directly.
// What hosts and plug-ins may use; the headers it does not reach are internal.

#include "expression/VXExpression.h"
#include "image/VXImagePipeline.h"
#include "patches/values/VXFormatterPatches.h"
#include "patches/values/VXSplitter.h"
#include "patches/values/VXStringFormat.h"
#include "patches/values/VXStringPatches.h"
#include "patches/values/VXStructurePatches.h"
