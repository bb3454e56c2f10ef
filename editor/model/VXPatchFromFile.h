#pragma once
// A composition file dropped onto the patch editor becomes a patch: the editor asks each patch
// class in turn whether it takes the file. Only the base patch class takes files (composition
// files); its subclasses take none.

#include <string>

#include "platform/Ks/core/KsObject.h"
#include "platform/Ks/core/KsValue.h"

class VXPatch;

// For VXPatch itself, whether the file is a composition file; false for every other class.
bool VXPatchCanInstantiateWithFile(const KsClass* cls, const std::string& path);
// For VXPatch itself, the root patch of the composition at `path` ("~" expanded), its object
// inputs empty, named after the composition (or the file) unless it has a name, with the
// composition's description unless it has one; null for other classes and for a file that cannot
// be read or built. A composition dropped into a graph in safe mode loads in safe mode. An
// incomplete restoration sounds the alert and answers the patch as far as it was restored.
Ref<VXPatch> VXPatchInstantiateWithFile(const KsClass* cls, const std::string& path, const VXPatch* target);
// What a drop does to the patch made from the composition of the file at `path`: empties the object
// inputs and fills in the name and description.
void VXPatchPrepareDroppedPatch(VXPatch* patch, const KsDictionary& composition, const std::string& path);
