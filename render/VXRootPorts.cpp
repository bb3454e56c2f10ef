/*
 * Finds a patch's port by a linear search over its keys and reads or writes the value under the
 * graph lock; the raising lookup wraps the one that answers null.
 */
#include "render/VXRootPorts.h"

#include "graph/GFGraph.h"
#include "runtime/VXPatch.h"
#include "runtime/VXPort.h"

VXPort* VXRootPortForKey(VXPatch* patch, const std::string& key, bool input) {
    for (GFPort* p : input ? patch->inputPorts() : patch->outputPorts())
        if (p->key() == key) return static_cast<VXPort*>(p);
    return nullptr;
}

VXPort* VXRootPortForKeyOrRaise(const GFReceiver& receiver, const char* selector, VXPatch* patch,
                                const std::string& key, bool input) {
    VXPort* port = VXRootPortForKey(patch, key, input);
    if (!port)
        GFThrowException(receiver, selector, KsGenericException,
                         input ? "There is no input port with key \"%@\"" : "There is no output port with key \"%@\"",
                         key);
    return port;
}

bool VXRootSetValueForInputKey(VXPatch* patch, const KsValue& value, const std::string& key) {
    VXPort* port = VXRootPortForKey(patch, key, true);
    if (!port) return false;
    // Taken once the port is found, so an unknown key returns without locking.
    GFGraphLockScope lock(patch);
    return port->setValue(value);
}

KsValue VXRootValueForKey(const GFReceiver& receiver, const char* selector, VXPatch* patch, const std::string& key,
                          bool input) {
    VXPort* port = VXRootPortForKeyOrRaise(receiver, selector, patch, key, input);
    GFGraphLockScope lock(patch);
    // The result is built before the scope's destructor unlocks, so the read is still covered by
    // the lock.
    return port->value();
}
