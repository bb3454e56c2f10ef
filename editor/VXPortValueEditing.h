#pragma once
// In-place editing of an input port's value where the user clicked it: a context menu for booleans
// and menu-backed indices, the shared string editor for numbers, indices and strings, and the
// shared colour panel, run modally, for colours. Values change through the ports' own setters, so
// observers and bindings see them. A published port passes the request to the port it publishes,
// which carries the published port under ".editedPort" meanwhile.

#include "platform/KsApp/KsEvent.h"
#include "platform/KsApp/KsView.h"

class VXPort;

// `editValueWithEvent:inView:atPoint:` (`point` in `view`'s coordinates).
void VXPortEditValueWithEvent(VXPort* port, KsEvent* event, KsView* view, DyPoint point);
