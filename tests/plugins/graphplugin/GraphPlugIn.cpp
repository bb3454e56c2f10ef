// A node plug-in for the graph tests: one node class with a member port, registered by the
// principal class with the manager that loads the bundle. Its attribute file is in Resources.
#include "graph/GFNode.h"
#include "graph/GFNodeManager.h"
#include "graph/GFPlugInRegistration.h"

namespace {

class TestPlugInNode : public GFNode {
    GF_NODE_CLASS(TestPlugInNode, GFNode)
public:
    static void describeClass(GFNodeClassBuilder& c) { c.port("inputValue", &TestPlugInNode::inputValue); }
    GFPort* inputValue = nullptr;
};

class TestPlugIn : public KsObject {
    KS_DECLARE_CLASS(TestPlugIn)
public:
    static void registerNodesWithManager(GFNodeManager* manager) {
        manager->registerNodeWithClass(TestPlugInNode::staticClass());
        manager->registerNodeWithClass(TestPlugInNode::staticClass(), std::string("variant"));
    }
};

}  // namespace

GF_REGISTER_NODE_CLASS(TestPlugInNode)
KS_DEFINE_CLASS(TestPlugIn, KsObject, nullptr)

extern "C" VX_EXPORT KsClass* VexiloBundleRegisterClasses(void) { return GFPlugInRegistrationAdopt<TestPlugIn>(); }
