// The class registrar of the graph layer: defines the class records of its classes, so that they
// are found by name.
#include "graph/GFConnection.h"
#include "graph/GFGraph.h"
#include "graph/GFList.h"
#include "graph/GFNode.h"
#include "graph/GFNodeClassDescription.h"
#include "graph/GFNodeManager.h"
#include "graph/GFPort.h"

void GFRegisterClasses() {
    GFList::staticClass();
    GFPort::staticClass();
    GFConnection::staticClass();
    GFNodeClassDescription::staticClass();
    GFNode::staticClass();
    GFGraph::staticClass();
    GFNodeManager::staticClass();
}
