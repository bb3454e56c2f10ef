#pragma once
// Small compositions the library runs for its own work (drawing a mesh, providing a default mesh,
// converting arrays and streams). Each is loaded once by identifier, from the library's resource
// "Compositions/<identifier>.vxc" or from a graph registered in code, started once per rendering
// context and rendered on demand with the caller's inputs already set on its published ports.
//
// The started patches hold their context: they are stopped and dropped when the context is
// invalidated or its renderer goes away (VXProcessorReleasePatchesForContext), so a host that
// makes renderers again and again does not keep every context it ever had.

#include <string>

#include "platform/Ks/core/KsValue.h"

class VXComposition;
class VXContext;
class VXPatch;

// The started root patch of the helper composition for `context`, or null (logged).
Ref<VXPatch> VXProcessorGetPatch(VXContext* context, const std::string& identifier);
// Renders a started helper patch at time 0; OpenGL contexts keep their output image key,
// reset-matrices and erase settings across it, and their image caches are not reclaimed.
bool VXProcessorRenderPatchWithArguments(VXPatch* patch, const KsDictionary* arguments);
bool VXProcessorRenderPatch(VXPatch* patch);
// Makes `composition` the graph of `identifier` in place of a resource (before its first use).
void VXProcessorRegisterComposition(const std::string& identifier, VXComposition* composition);
// Stops and drops the helper patches started on `context`.
void VXProcessorReleasePatchesForContext(VXContext* context);
