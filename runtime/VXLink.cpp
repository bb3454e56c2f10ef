/*
 * Ties a graph connection to the patch ports at its ends. Initialisation sets the source as the
 * destination port's connected port, and the deletion hook clears it through the link's own
 * reference to the destination. The patch accessors store nothing: they look up the ports and
 * graph on each call.
 */
#include "runtime/VXLink.h"

#include "graph/GFException.h"
#include "runtime/VXPatch.h"
#include "runtime/VXPort.h"

KS_DEFINE_CLASS(VXLink, GFConnection, ksFactory<VXLink>())
KS_REGISTER_CLASS(VXLink)

KsClass* VXLinkExtensionClass = nullptr;

VXLink::VXLink() = default;
VXLink::~VXLink() = default;

bool VXLink::initWithGraph(GFGraph* graph, GFPort* sourcePort, GFPort* destinationPort, const KsDictionary* arguments) {
    if (!GFConnection::initWithGraph(graph, sourcePort, destinationPort, arguments)) return false;
    auto* source = ksCast<VXPort>(sourcePort);
    auto* destination = ksCast<VXPort>(destinationPort);
    if (!source || !destination)
        GFThrowException(this, "initWithGraph:sourcePort:destinationPort:arguments:", KsGenericException,
                         "Argument \"%s\" does not verify \"%s\"", "sourcePort",
                         "[sourcePort isKindOfClass:[VXPort class]]");
    // Reached only after the base class has accepted the connection and both casts have succeeded.
    destination->_setConnectedPort(source);
    destination_ = destination;
    if (VXLinkExtensionClass) proExtension_ = VXLinkExtensionClass->createInstance();
    return true;
}

void VXLink::connectionWillDeleteFromGraph() {
    // Null if initialisation stopped early, when there is no connected port to clear.
    if (destination_) destination_->_setConnectedPort(nullptr);
    GFConnection::connectionWillDeleteFromGraph();
}

VXPatch* VXLink::sourcePatch() const { return sourcePort() ? ksCast<VXPatch>(sourcePort()->node()) : nullptr; }
VXPatch* VXLink::destinationPatch() const {
    return destinationPort() ? ksCast<VXPatch>(destinationPort()->node()) : nullptr;
}
VXPatch* VXLink::parentPatch() const { return ksCast<VXPatch>(graph()); }
