/*
 * Checks that a tree of wrapper nodes and the engine's node tree stay in step. An edit changes the
 * wrappers at once and queues commands, which a flush applies to the engine in order; for
 * children, 13 is an insertion, 14 a replacement and 15 a removal. Many tests flush their setup
 * first, so that a queue that stays empty proves an edit was refused or had nothing to do. Others
 * start from engine nodes and wrap them, or follow searches, scene membership, descriptions and
 * observers through the tree.
 */
#include <gtest/gtest.h>

#include "platform/Ks/core/KsException.h"
#include "tests/scene/SceneTestSupport.h"

using vxtest::named;
using vxtest::queuedCommandIDs;

namespace {

class Hierarchy : public vxtest::SceneTest {};

// The names of the engine node's children, in order.
std::vector<std::string> engineChildren(VXKMV_Node* n) {
    // Reads the engine and not the wrappers, so edits show up here only after a flush. A node
    // without a name is listed as "?".
    std::vector<std::string> names;
    for (RfIndex i = 0, c = TVXNodeGetChildNodesCount(n->nodeRef()); i < c; ++i)
        names.push_back(VXKMV_TextOf(TVXEntityGetName(TVXNodeGetChildNodeAtIndex(n->nodeRef(), i))).value_or("?"));
    return names;
}

std::vector<std::string> names(const std::vector<Ref<VXKMV_Node>>& nodes) {
    std::vector<std::string> out;
    for (const Ref<VXKMV_Node>& n : nodes) out.push_back(n->name().value_or("?"));
    return out;
}

}  // namespace

TEST_F(Hierarchy, EditsMirrorTheEngineAfterEachFlush) {
    Ref<VXKMV_Node> root = named("root");
    Ref<VXKMV_Node> a = named("a"), b = named("b"), c = named("c");
    root->addChildNode(a.get());
    root->addChildNode(b.get());
    root->insertChildNode(c.get(), 1);
    EXPECT_EQ(names(root->childNodes()), (std::vector<std::string>{"a", "c", "b"}));
    EXPECT_TRUE(engineChildren(root.get()).empty()) << "before the flush";
    VXKMV_Transaction::flush();
    EXPECT_EQ(engineChildren(root.get()), (std::vector<std::string>{"a", "c", "b"}));
    Ref<VXKMV_Node> d = named("d");
    // Traced from {a, c, b}: replacing c gives {a, d, b}, and removing index 0 leaves {d, b}.
    root->replaceChildNode(c.get(), d.get());
    root->removeObjectFromChildNodesAtIndex(0);
    // Parent links change together with the wrapper's list, before any flush.
    EXPECT_EQ(c->parentNode(), nullptr);
    EXPECT_EQ(d->parentNode(), root.get());
    VXKMV_Transaction::flush();
    EXPECT_EQ(engineChildren(root.get()), (std::vector<std::string>{"d", "b"}));
    EXPECT_EQ(names(root->childNodes()), engineChildren(root.get()));
}

TEST_F(Hierarchy, AddingAChildTwiceOrAnAncestor) {
    Ref<VXKMV_Node> root = named("root"), a = named("a"), b = named("b");
    root->addChildNode(a.get());
    root->addChildNode(b.get());
    // Clears the names and insertions of the setup, so that an empty queue below speaks for the
    // calls under test.
    VXKMV_Transaction::flush();
    root->addChildNode(a.get());
    EXPECT_TRUE(queuedCommandIDs().empty()) << "an existing child stays where it is";
    EXPECT_EQ(names(root->childNodes()), (std::vector<std::string>{"a", "b"}));
    // Caught by hand because the exception's name and reason are checked too, not only that it is
    // thrown.
    try {
        a->addChildNode(root.get());
        ADD_FAILURE() << "no exception";
    } catch (const KsException& e) {
        EXPECT_EQ(e.name(), "Kemova - circular scene graph");
        EXPECT_EQ(e.reason(), "attempt to add a parent node as a child node");
    }
    // A node counts as its own ancestor, so adding it to itself is refused in the same way.
    EXPECT_THROW(a->addChildNode(a.get()), KsException);
    a->addChildNode(nullptr);
    EXPECT_TRUE(queuedCommandIDs().empty());
    a->replaceChildNode(nullptr, root.get());
    b->addChildNode(named("x").get());
    // root is the parent of b, so this would close a circle. Replacing by index reports that in
    // the log, where addChildNode throws.
    b->replaceObjectInChildNodesAtIndex(0, root.get());
    EXPECT_EQ(logged("circular reference found when trying to add"), 1u);
    // b has one child, so 5 is out of bounds.
    b->replaceObjectInChildNodesAtIndex(5, named("y").get());
    EXPECT_EQ(logged("error in replaceObjectInChildNodesAtIndex -> index out of bounds"), 1u);
}

TEST_F(Hierarchy, MovingANodePostsItsRemovalThenItsInsertion) {
    Ref<VXKMV_Node> a = named("A"), b = named("B"), n = named("n");
    a->addChildNode(n.get());
    VXKMV_Transaction::flush();
    b->addChildNode(n.get());
    // Each entry pairs a command ID with the object that receives it, which shows which parent
    // each step belongs to.
    const auto commands = vxtest::queuedCommands();
    ASSERT_EQ(commands.size(), 2u);
    // The removal has to come first; in the other order the engine node would be under two parents
    // for a moment.
    EXPECT_EQ(commands[0], (std::pair<uint64_t, const KsObject*>{15, a.get()}));
    EXPECT_EQ(commands[1], (std::pair<uint64_t, const KsObject*>{13, b.get()}));
    VXKMV_Transaction::flush();
    EXPECT_TRUE(engineChildren(a.get()).empty());
    EXPECT_EQ(engineChildren(b.get()), std::vector<std::string>{"n"});
}

// A bad index is refused before anything changes; an incoming replacement leaves its old parent.
TEST_F(Hierarchy, BadIndicesAndSecondParentsChangeNothing) {
    Ref<VXKMV_Node> a = named("A"), b = named("B"), n = named("n"), x = named("x");
    a->addChildNode(n.get());
    b->addChildNode(x.get());
    VXKMV_Transaction::flush();
    // b has one child, so 5 is out of range. The check has to come before n is taken from A, or n
    // would end up with no parent at all.
    b->insertChildNode(n.get(), 5);
    EXPECT_EQ(n->parentNode(), a.get()) << "still in its old parent";
    EXPECT_TRUE(queuedCommandIDs().empty());
    b->removeObjectFromChildNodesAtIndex(3);
    EXPECT_TRUE(queuedCommandIDs().empty());
    // One for the insertion and one for the removal.
    EXPECT_EQ(logged("Assertion failure"), 2u);
    b->replaceObjectInChildNodesAtIndex(0, n.get());
    // n still belongs to A, so its removal there (15) comes before the replacement in B (14).
    EXPECT_EQ(queuedCommandIDs(), (std::vector<uint64_t>{15, 14}));
    EXPECT_TRUE(a->childNodes().empty());
    EXPECT_EQ(names(b->childNodes()), std::vector<std::string>{"n"});
    VXKMV_Transaction::flush();
    EXPECT_TRUE(engineChildren(a.get()).empty()) << "no node under two parents";
    EXPECT_EQ(engineChildren(b.get()), std::vector<std::string>{"n"});
    // The node that was replaced is detached in the engine as well.
    EXPECT_EQ(TVXNodeGetParent(x->nodeRef()), nullptr);
}

TEST_F(Hierarchy, RemovalsFromParentsAndScenes) {
    Ref<VXKMV_Node> root = named("root");
    for (const char* n : {"a", "b", "c"}) root->addChildNode(named(n).get());
    VXKMV_Transaction::flush();
    root->removeAllChilds();
    // Removing all children posts one removal for each child, not a single command for the lot.
    EXPECT_EQ(queuedCommandIDs(), (std::vector<uint64_t>{15, 15, 15}));
    EXPECT_EQ(root->countOfChildNodes(), 0u);
    VXKMV_Transaction::flush();
    EXPECT_TRUE(engineChildren(root.get()).empty());

    Ref<VXKMV_Scene> scene = VXKMV_Scene::scene();
    scene->rootNode()->removeFromParentNode();
    EXPECT_EQ(logged("[VXKMV_Kit ERROR] removing the root node of a scene from its scene is not allowed"), 1u);
    named("loose")->removeFromParentNode();
    // Still only the root node's message: a node without a parent is passed over in silence.
    EXPECT_EQ(log_.lines().size(), 1u);
}

TEST_F(Hierarchy, WrappingADeepNodeWrapsItsAncestorsFirst) {
    Ref<TVXNode> r = TVXNodeCreate(), c = TVXNodeCreate(), g = TVXNodeCreate();
    // The chain r, c, g is built in the engine alone, so no wrapper exists yet for any of the
    // three.
    TVXNodeAddChildNode(r.get(), c.get());
    TVXNodeAddChildNode(c.get(), g.get());
    Ref<VXKMV_Node> root = VXKMV_Node::nodeWithNodeRef(r.get());
    // Only the top and bottom nodes are asked for; the wrapper of the middle one has to come about
    // on the way.
    Ref<VXKMV_Node> grandchild = VXKMV_Node::nodeWithNodeRef(g.get());
    ASSERT_TRUE(grandchild);
    VXKMV_Node* child = grandchild->parentNode();
    ASSERT_TRUE(child);
    EXPECT_EQ(child->nodeRef(), c.get());
    EXPECT_EQ(child->parentNode(), root.get());
    // The same wrapper is reached from above and from below, so the middle node was not wrapped
    // twice.
    EXPECT_EQ(root->objectInChildNodesAtIndex(0).get(), child);
}

TEST_F(Hierarchy, SearchesVisitDirectChildrenFirstAndTestWhatTheySay) {
    // root: a (arm, x), arm
    Ref<VXKMV_Node> root = named("root"), a = named("a"), deep = named("arm"), x = named("x"), arm = named("arm");
    root->addChildNode(a.get());
    a->addChildNode(deep.get());
    a->addChildNode(x.get());
    root->addChildNode(arm.get());
    // Two nodes are called "arm". Going depth first would meet the one under a before the direct
    // child.
    EXPECT_EQ(root->childNodeWithName("arm"), arm) << "a direct child before a deeper one";
    EXPECT_EQ(root->childNodeWithName("x"), x);
    // With false the search stops at the direct children, and x is one level deeper.
    EXPECT_FALSE(root->childNodeWithName("x", false));
    std::vector<std::string> tested;
    const auto all = root->childNodesPassingTest([&](VXKMV_Node* n, bool*) {
        tested.push_back(n->name().value_or("?"));
        return true;
    });
    // The test visits depth first, each node before its children, unlike the search by name.
    EXPECT_EQ(tested, (std::vector<std::string>{"a", "arm", "x", "arm"})) << "never the node asked";
    EXPECT_EQ(names(all), tested);
    // The node that sets stop is still included because the test returns true for it; x and the
    // second "arm" are not visited.
    const auto first = root->childNodesPassingTest([](VXKMV_Node* n, bool* stop) {
        *stop = n->name() == std::string("arm");
        return true;
    });
    EXPECT_EQ(names(first), (std::vector<std::string>{"a", "arm"}));

    Ref<VXKMV_Geometry> g = vxtest::boxGeometry(1, 1, 1);
    root->setGeometry(g.get());
    x->setGeometry(g.get());
    arm->setCamera(VXKMV_Camera::camera().get());
    // This search includes the node asked, so root comes first, and with true it ends at the first
    // match. childNodesWithAttribute looks only below root and therefore finds x.
    EXPECT_EQ(names(root->objectInChildNodesWithAttribute(kTVXGeometryKey, false)),
              (std::vector<std::string>{"root", "x"}));
    EXPECT_EQ(names(root->objectInChildNodesWithAttribute(kTVXGeometryKey, true)), std::vector<std::string>{"root"});
    EXPECT_EQ(names(root->childNodesWithAttribute(VXKMV_AttachmentKind::Geometry, true)),
              std::vector<std::string>{"x"});
    EXPECT_EQ(names(root->childNodesWithAttribute(VXKMV_AttachmentKind::Camera, false)),
              std::vector<std::string>{"arm"});
}

TEST_F(Hierarchy, AttachmentsAreLoadedFromTheEngineAndPosted) {
    Ref<TVXNode> engine = TVXNodeCreate();
    Ref<TVXGeometry> geometry = VXTVX_GeometryCreate();
    Ref<TVXLight> light = TVXLightCreate();
    // The attributes are set before a wrapper exists, so the node has to pick them up from the
    // engine when it is made.
    TVXNodeSetAttribute(engine.get(), kTVXGeometryKey, geometry.get());
    TVXNodeSetAttribute(engine.get(), kTVXLightKey, light.get());
    Ref<VXKMV_Node> n = VXKMV_Node::nodeWithNodeRef(engine.get());
    ASSERT_TRUE(n->geometry());
    EXPECT_EQ(n->geometry()->geometryRef(), geometry.get());
    EXPECT_FALSE(n->geometry()->isPresentationInstance());
    EXPECT_EQ(n->light()->lightRef(), light.get());
    Ref<VXKMV_Node> p = n->presentationNode();
    EXPECT_TRUE(p->geometry()->isPresentationInstance());

    n->setLight(nullptr);
    Ref<VXKMV_Geometry> other = vxtest::boxGeometry(1, 2, 3);
    n->setGeometry(other.get());
    Ref<VXKMV_Camera> camera = VXKMV_Camera::camera();
    n->setCamera(camera.get());
    n->setCamera(camera.get());
    // The light posts 8, the geometry 12 and the camera 9. Setting the same camera again posts
    // nothing.
    EXPECT_EQ(queuedCommandIDs(), (std::vector<uint64_t>{8, 12, 9}));
    VXKMV_Transaction::flush();
    EXPECT_EQ(TVXNodeGetAttribute(engine.get(), kTVXLightKey), nullptr);
    EXPECT_EQ(TVXNodeGetAttribute(engine.get(), kTVXGeometryKey), other->geometryRef());
    EXPECT_EQ(TVXNodeGetAttribute(engine.get(), kTVXCameraKey), camera->cameraRef());
    // Setting null posts a removal, which takes the attribute off the engine node.
    n->setGeometry(nullptr);
    VXKMV_Transaction::flush();
    EXPECT_EQ(TVXNodeGetAttribute(engine.get(), kTVXGeometryKey), nullptr);
}

TEST_F(Hierarchy, ScenesReachTheSubtreeAndItsAttachments) {
    Ref<VXKMV_Scene> scene = VXKMV_Scene::scene();
    Ref<VXKMV_Node> a = named("a"), b = named("b");
    Ref<VXKMV_Geometry> g = vxtest::boxGeometry(1, 1, 1);
    b->setGeometry(g.get());
    a->addChildNode(b.get());
    // a already has b and its geometry below it, so the scene has to be passed down the whole
    // subtree and on to the attachments.
    scene->rootNode()->addChildNode(a.get());
    EXPECT_EQ(a->scene(), scene);
    EXPECT_EQ(b->sceneRef(), scene->sceneRef());
    EXPECT_EQ(g->sceneRef(), scene->sceneRef());
    a->removeFromParentNode();
    EXPECT_EQ(a->sceneRef(), scene->sceneRef()) << "membership follows insertions only";
    Ref<VXKMV_Node> other = named("other");
    // The new parent is in no scene, and this insertion is what clears the scene that was left in
    // place above.
    other->addChildNode(a.get());
    EXPECT_EQ(a->sceneRef(), nullptr);
    EXPECT_EQ(b->sceneRef(), nullptr);
}

TEST_F(Hierarchy, DescriptionsCountChildren) {
    Ref<VXKMV_Node> n = named("top");
    EXPECT_NE(n->description().find("\"top\", no children>"), std::string::npos) << n->description();
    n->addChildNode(VXKMV_Node::node().get());
    EXPECT_NE(n->description().find(", 1 child>"), std::string::npos);
    n->addChildNode(VXKMV_Node::node().get());
    EXPECT_NE(n->description().find(", 2 children>"), std::string::npos);
    EXPECT_EQ(VXKMV_Node::node()->description().rfind("<unnamed VXKMV_Node ", 0), 0u);
    // The leaf is two levels below n, which is where the two tabs expected in the dump come from.
    n->objectInChildNodesAtIndex(0)->addChildNode(named("leaf").get());
    // Capturing has to begin before dump prints. The tree goes to standard output, while the
    // heading and the line of dashes go to the log.
    testing::internal::CaptureStdout();
    n->dump();
    const std::string tree = testing::internal::GetCapturedStdout();
    EXPECT_NE(tree.find("\t\t<VXKMV_Node "), std::string::npos) << tree;
    // Says that the text ends in "}\n": its last occurrence starts two characters before the end.
    EXPECT_EQ(tree.rfind("}\n"), tree.size() - 2);
    EXPECT_EQ(logged("dump node tree (top)"), 1u);
    EXPECT_EQ(logged(std::string(54, '-')), 1u);
}

namespace {
// With the prior option an observer is called both before and after a change, and isPrior tells
// the two calls apart.
struct ChangeCounter : KsKeyValueObserver {
    int prior = 0, after = 0;
    void observeValueForKeyPath(const std::string&, KsObject*, const KsKeyValueChange& change, void*) override {
        // The conditional names one of the two fields, so the increment lands on the counter it
        // chose.
        ++(change.isPrior ? prior : after);
    }
};
}  // namespace

TEST_F(Hierarchy, GeometryObserversHearTheEnginesChanges) {
    Ref<VXKMV_Node> n = named("n");
    ChangeCounter counter;
    n->addObserver(&counter, "geometry", KsKeyValueObservingOptionPrior, nullptr);
    n->setGeometry(vxtest::boxGeometry(1, 1, 1).get());
    EXPECT_EQ(counter.after, 0) << "nothing before the engine changes";
    // The flush changes the engine, and that one change is heard twice: once as prior and once as
    // done.
    VXKMV_Transaction::flush();
    EXPECT_EQ(counter.prior, 1);
    EXPECT_EQ(counter.after, 1);
    n->setAttribute(RfStringCreateWithText("v").get(), "unrelated");
    EXPECT_EQ(counter.after, 1) << "other attributes are not the geometry";
    // counter is declared after n and so is destroyed before it; it has to be taken off first, or
    // n would still refer to it.
    n->removeObserver(&counter, "geometry");
}
