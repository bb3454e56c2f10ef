#pragma once
// What the host patch asks of the registry beyond VXPlugIn's class operations.

#include <string>

#include "platform/Ks/files/KsBundle.h"

// The bundle that declares a registered plug-in class; null for classes of the host process.
Ref<KsBundle> VXPlugInBundleForIdentifier(const std::string& className);
// What the patch registry runs after its own registrations: the classes registered so far, then
// the scan of the plug-in folders.
void VXPlugInRegisterWithPatchRegistry();
