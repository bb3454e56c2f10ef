/*
 * Builds one node manager on the first call to testManager and hands the same pointer to later
 * calls. The function-local static keeps the setup to a single run, so the registrations happen
 * once.
 */
#include "GraphTestSupport.h"

GF_REGISTER_NODE_CLASS(TNode)
GF_REGISTER_NODE_CLASS(TSub)
GF_REGISTER_NODE_CLASS(TPlain)
GF_REGISTER_NODE_CLASS(TQuadric)

GFNodeManager* testManager() {
    static GFNodeManager* manager = [] {
        Ref<GFNodeManager> m = GFNodeManager::makeWithNamespace("test.graph");
        m->registerNodeWithClass(TNode::staticClass());
        m->registerNodeWithClass(TSub::staticClass());
        m->registerNodeWithClass(TPlain::staticClass());
        // TPlain goes in a second time with the identifier "v": its state version is 3 with an
        // identifier and 0 without.
        m->registerNodeWithClass(TPlain::staticClass(), std::string("v"));
        m->registerNodeWithClass(GFGraph::staticClass());
        // Stands for the shape class that "VXSphere" entries load as.
        m->registerNodeWithName(
            "VXQuadric:sphere", TQuadric::staticClass(),
            [](const KsValue&) { return GFNode::newWithIdentifier(TQuadric::staticClass(), std::string("sphere")); },
            [](const KsValue&) { return std::optional<KsDictionary>(); }, KsValue("sphere"));
        return m.get();
    }();
    return manager;
}
