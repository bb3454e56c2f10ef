/*
 * Checks a proposed source by its base class and, before a link is stored, deletes the other links
 * that source has in this node's graph.
 */
#include "render/VXInteractionPort.h"

#include "graph/GFConnection.h"
#include "graph/GFGraph.h"

KS_DEFINE_CLASS(VXInteractionPort, VXVirtualPort, ksFactory<VXInteractionPort>())
KS_REGISTER_CLASS(VXInteractionPort)

VXInteractionPort::VXInteractionPort() = default;
VXInteractionPort::~VXInteractionPort() = default;

bool VXInteractionPort::canConnectToPort(const VXPort* source) const {
    return source && source->baseClass() == VXInteractionPort::staticClass();
}

void VXInteractionPort::_setConnectedPort(VXPort* port) {
    // A null port means unlinking and skips the search, as does a node in no graph.
    if (port && node())
        if (GFGraph* graph = node()->graph())
            for (GFConnection* link : graph->connections())
                if (link->sourcePort() == port && link->destinationPort() != this) graph->deleteConnection(link);
    VXVirtualPort::_setConnectedPort(port);
}
