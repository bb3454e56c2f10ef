// The plug-in layer's class registrar: its classes, and the plug-in registrations that the patch
// registry makes after its own.
#include "plugin/VXPlugIn.h"
#include "plugin/VXPlugInInputImage.h"
#include "plugin/VXPlugInPatch.h"
#include "plugin/VXPlugOutputImage.h"
#include "plugin/detail/VXPlugInRegistryPrivate.h"
#include "runtime/VXPatchRegistry.h"

void VXRegisterPlugInClasses() {
    VXPlugIn::staticClass();
    VXPlugInPatch::staticClass();
    VXPlugInInputImage::staticClass();
    VXPlugOutputImage::staticClass();
    VXPatchRegistrySetPlugInRegistration(&VXPlugInRegisterWithPatchRegistry);
}
