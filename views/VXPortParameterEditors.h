#pragma once
// The editor each value port builds for itself: a control, or a container of two controls found
// again by their tags, bound both ways to "<port key>.value" on the port's patch. Editors are
// looked up by port class (the nearest registered superclass); a published port passes the request
// on to the port it publishes. Ports of classes without an editor (structures, meshes, virtual
// ports) get none.

#include <string>
#include <vector>

#include "platform/KsApp/KsBinding.h"
#include "platform/KsApp/KsView.h"

class GFPort;
class VXPort;

// The main control's tag ('ctrl') and the auxiliary control's ('auxr').
constexpr int64_t kVXParameterMainControlTag = 1668575852;
constexpr int64_t kVXParameterAuxiliaryControlTag = 1635088498;

// No enabling by the binding (the parameters view enables rows itself) and no raising for keys
// that do not apply. Shared by the whole process.
const KsBindingOptions& VXParameterDefaultBindingOptions();

struct VXPortParameterEditor {
    // A new editor bound to the port, or null.
    Ref<KsView> (*setup)(VXPort* port);
    // Removes what setup bound.
    void (*reset)(VXPort* port, KsView* editor);
};
// Registers the editor of a port class (and of its subclasses without one of their own).
void VXRegisterPortParameterEditor(KsClass* portClass, VXPortParameterEditor editor);

// `setupParameterView`: the editor of the port (the published one's for a published port), or
// null when its class has none.
Ref<KsView> VXPortSetupParameterView(VXPort* port);
// `resetParameterView:`: unbinds the editor. Raises KsInternalInconsistencyException "Function not
// implemented" for a port class without an editor.
void VXPortResetParameterView(VXPort* port, KsView* editor);

// A port's display name: its user info's "name", else its attributes' "name", else its key.
std::string VXDisplayNameForPort(const GFPort* port);
// The menu items of an index port: user info "menu", else attributes "menu"; empty for none.
std::vector<std::string> VXMenuItemsForPort(const GFPort* port);
// The entries of an index pop-up for items and a maximum index (at most 1025 index entries): "-"
// for a separator, "(i)" past the end of the items.
std::vector<std::string> VXIndexMenuEntries(const std::vector<std::string>& items, uint64_t maxIndex);

// The direct subview with that tag, or null.
KsView* VXParameterControlWithTag(KsView* editor, int64_t tag);
