#pragma once
// Reads and writes of a playing patch's own ports by key, shared by the hosts that play one (the
// off-screen renderer, the compositing layer) so that they answer alike and raise alike.

#include <string>

#include "graph/GFException.h"
#include "platform/Ks/core/KsValue.h"

class VXPatch;
class VXPort;

VXPort* VXRootPortForKey(VXPatch* patch, const std::string& key, bool input);

// The port, or the "There is no input (output) port with key" exception raised for `selector`.
VXPort* VXRootPortForKeyOrRaise(const GFReceiver& receiver, const char* selector, VXPatch* patch,
                                const std::string& key, bool input);

// Hosts set inputs from what users type: an unknown key answers false rather than raising.
bool VXRootSetValueForInputKey(VXPatch* patch, const KsValue& value, const std::string& key);

// The port's value under the graph lock, or the exception of VXRootPortForKeyOrRaise.
KsValue VXRootValueForKey(const GFReceiver& receiver, const char* selector, VXPatch* patch, const std::string& key,
                          bool input);
