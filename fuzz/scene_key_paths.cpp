// Node key paths as files and scripts hand them to the object layer: "nodeNamed(...)",
// "children[...]", "materials[...]", "mesh." and "geometry." forms, nested, malformed or absurd,
// and the same text as a material's or a material slot's key path. Parsing, resolving to
// animation targets and reading values never crash, and a path that names a node answers one of
// the tree's nodes or its presentation node.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "scene/VXKMV_Material.h"
#include "scene/VXKMV_Node.h"
#include "scene/VXKMV_Scene.h"
#include "scene/VXKMV_Transaction.h"

namespace {

struct Tree {
    Ref<VXKMV_Scene> scene = VXKMV_Scene::scene();
    Ref<VXKMV_Node> root = scene->rootNode();
    Ref<VXKMV_Material> material = VXKMV_Material::material();
    Tree() {
        // root - arm (with a camera) - hand; root - leg (with a light)
        Ref<VXKMV_Node> arm = VXKMV_Node::node(), hand = VXKMV_Node::node(), leg = VXKMV_Node::node();
        arm->setName(std::string("arm"));
        hand->setName(std::string("hand"));
        leg->setName(std::string("leg"));
        arm->setCamera(VXKMV_Camera::camera().get());
        leg->setLight(VXKMV_Light::light().get());
        root->addChildNode(arm.get());
        arm->addChildNode(hand.get());
        root->addChildNode(leg.get());
        material->setSceneRef(scene->sceneRef());
        VXKMV_Transaction::flush();
    }
};

// A presentation node ("presentationNode" in a path) is another wrapper of the same engine node.
bool inTree(const VXKMV_Node* n, VXKMV_Node* from) {
    if (n == from || n->nodeRef() == from->nodeRef()) return true;
    for (const Ref<VXKMV_Node>& c : from->childNodes())
        if (inTree(n, c.get())) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Tree* tree = new Tree;
    const std::string path(reinterpret_cast<const char*>(data), size);
    KsValue destination;
    std::optional<std::string> remaining;
    if (tree->root->parseKeyPath(path, &destination, &remaining)) {
        if (auto* n = destination.getIfObject<VXKMV_Node>())
            if (!inTree(n, tree->root.get())) std::abort();
    }
    (void)tree->root->targetForKey(path);
    (void)tree->scene->targetForKey(path);
    (void)tree->root->valueForKey(path);
    (void)tree->material->targetForKey(path);
    (void)tree->material->specular()->animationTargetForKey(path);
    return 0;
}
