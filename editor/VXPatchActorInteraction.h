#pragma once
// What the patch editor adds to patches for its own use: setting a port's value with undo, the
// selected subpatches, and the point where a port's value editor opens.

#include <optional>
#include <string>
#include <vector>

#include "platform/Ks/core/KsGeometry.h"
#include "platform/Ks/core/KsValue.h"

class GFGraphView;
class GFPort;
class VXPatch;
class VXPort;

// Sets the value of the patch's port of that key (the raw value of a virtual port); with an undo
// manager the current value is registered first, so that undo puts it back.
void VXSetValueForPortKey(VXPatch* patch, const KsValue& value, const std::string& key);
// The value as VXSetValueForPortKey sets it.
KsValue VXEditableValueOfPort(const VXPort* port);
// The subpatches with ".selected", in subpatch order.
std::vector<VXPatch*> VXSelectedNodes(const VXPatch* patch);
// Where the value editor of the port opens in the view: 5 right of its anchor, whole numbers; a
// port with ".editedPort" stands for that port.
DyPoint VXPointForPort(const GFPort* port, GFGraphView* view);
