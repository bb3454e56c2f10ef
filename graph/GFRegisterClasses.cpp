// The class registrar of the graph layer: defines the class records of its classes, so that they
// are found by name. Node classes register themselves with GF_REGISTER_NODE_CLASS.
#include "graph/GFConnection.h"
#include "graph/GFList.h"
#include "graph/GFNodeClassDescription.h"
#include "graph/GFNodeManager.h"
#include "graph/GFPort.h"

void GFRegisterClasses() {
    GFList::staticClass();
    GFPort::staticClass();
    GFConnection::staticClass();
    GFNodeClassDescription::staticClass();
    GFNodeManager::staticClass();
}
