#pragma once
// The plug-in interface: what plug-in bundles build against (installed with the library, below
// include/vexilo/plugin). A plug-in derives from VXPlugIn (VXPlugIn.h shows how); image inputs
// and outputs go through the interfaces of VXPlugInImageSources.h; every call receives the
// execution context of VXPlugInContext.h. Hosts may also name the host patch and the image
// objects handed across.

#include "plugin/VXPlugIn.h"
#include "plugin/VXPlugInContext.h"
#include "plugin/VXPlugInImageSources.h"
#include "plugin/VXPlugInInputImage.h"
#include "plugin/VXPlugInOutputImage.h"
#include "plugin/VXPlugInPatch.h"
