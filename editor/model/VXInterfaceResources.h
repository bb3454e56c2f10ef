#pragma once
// The interface descriptions the graph and patch editors load by name, with an owner whose outlets
// and actions they connect. Each is a builder of the interface registry, registered beside its
// owner's code; the model names them and loads them, so that it needs nothing else of the toolkit.

#include <string>
#include <vector>

#include "platform/KsApp/KsInterfaceRegistry.h"

// The fixed names: the graph editor's and the patch editor's views and panels. Inspector panels
// add one interface each, named after the panel.
const std::vector<std::string>& VXInterfaceResourceNames();
// Builds the interface `name` for `owner`; raises the generic exception "Cannot find nib file" when
// there is no such interface or it cannot be built.
void VXLoadInterfaceResource(const std::string& name, KsObject* owner, KsInterfaceContents* contents = nullptr);
