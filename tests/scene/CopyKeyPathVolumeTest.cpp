/*
 * Covers what a node does beyond its basic setters: copying, cloning and flattening, key path
 * lookup, bounding volumes, scripting tables and renderer delegates. Setters take effect in the
 * node at once and in the engine after a transaction flush; a copy commits its own transaction, so
 * its engine node is ready without one. Volume tests use boxes centred on the origin, which makes
 * the expected corners follow from size and position. Delegate tests fire the engine's delegate by
 * hand and record what reaches the node's delegate.
 */
#include <gtest/gtest.h>

#include "engine/core/TVXSkin.h"
#include "engine/fx/TVXProgramTreeModifier.h"
#include "engine/renderer/TVXEngineContext.h"
#include "scene/VXKMV_KitUtilities.h"
#include "tests/scene/SceneTestSupport.h"

using vxtest::named;
using vxtest::translation;

namespace {

class NodeCopy : public vxtest::SceneTest {};
class NodeKeyPath : public vxtest::SceneTest {};
class NodeVolume : public vxtest::SceneTest {};

void expectVector(const TVXVector3& v, double x, double y, double z) {
    EXPECT_NEAR(v.x, x, 1e-9);
    EXPECT_NEAR(v.y, y, 1e-9);
    EXPECT_NEAR(v.z, z, 1e-9);
}

}  // namespace

TEST_F(NodeCopy, ACopyTakesTheNodesValuesButNotItsChildren) {
    Ref<VXKMV_Node> n = named("source");
    n->setTransform(translation(1, 2, 3));
    n->setOpacity(0.5);
    n->setHidden(true);
    n->setRenderingOrder(4);
    Ref<VXKMV_Geometry> g = vxtest::boxGeometry(1, 1, 1);
    n->setGeometry(g.get());
    // tag is no declared property, so it lands in the node's free key store, and the copy has to
    // carry that store too.
    n->setValueForKey(KsValue("free"), "tag");
    n->addChildNode(named("c1").get());
    n->addChildNode(named("c2").get());
    Ref<VXKMV_Node> c = n->copy();
    EXPECT_EQ(c->countOfChildNodes(), 0u);
    EXPECT_EQ(c->name(), std::string("source"));
    EXPECT_EQ(c->transform().m[13], 2);
    EXPECT_EQ(c->opacity(), 0.5);
    EXPECT_TRUE(c->isHidden());
    EXPECT_EQ(c->renderingOrder(), 4);
    EXPECT_EQ(c->geometry(), g) << "attachments are shared";
    EXPECT_EQ(c->valueForKey("tag").stringValue(), "free");
    EXPECT_NE(c->nodeRef(), n->nodeRef());
    EXPECT_TRUE(vxtest::queuedCommandIDs().empty()) << "the copy's own transaction was committed";
    // No flush was made: the copy's engine node has its alpha and geometry as soon as copy()
    // returns. 0.5 is exact as a float, so equality holds.
    EXPECT_EQ(TVXNodeGetAlpha(c->nodeRef()), 0.5f);
    EXPECT_EQ(TVXNodeGetAttribute(c->nodeRef(), kTVXGeometryKey), g->geometryRef());
}

TEST_F(NodeCopy, ClonesCopyTheSubtreeAndRebindSkeletons) {
    // root: skeleton (bone), body (skinned by a skinner whose skeleton is the source's bone)
    Ref<VXKMV_Node> root = named("root"), skeleton = named("skeleton"), bone = named("bone"), body = named("body");
    root->addChildNode(skeleton.get());
    skeleton->addChildNode(bone.get());
    root->addChildNode(body.get());
    Ref<TVXSkinner> engineSkinner = TVXSkinnerCreate();
    // The skeleton is a pointer to an engine node of the source tree. A clone that kept it would
    // be deformed by the source's bone, so cloning has to map it to the matching cloned node.
    TVXSkinnerSetSkeleton(engineSkinner.get(), bone->nodeRef());
    body->setSkinner(VXKMV_Skinner::skinnerWithSkinnerRef(engineSkinner.get()).get());
    VXKMV_Transaction::flush();

    Ref<VXKMV_Node> clone = root->clone();
    ASSERT_EQ(clone->countOfChildNodes(), 2u);
    Ref<VXKMV_Node> clonedBone = clone->childNodeWithName("bone");
    Ref<VXKMV_Node> clonedBody = clone->childNodeWithName("body");
    ASSERT_TRUE(clonedBone && clonedBody);
    EXPECT_NE(clonedBone, bone);
    Ref<VXKMV_Skinner> skinner = clonedBody->skinner();
    ASSERT_TRUE(skinner);
    EXPECT_NE(skinner->skinnerRef(), engineSkinner.get()) << "the skinner is copied";
    EXPECT_EQ(TVXSkinnerGetSkeleton(skinner->skinnerRef()), clonedBone->nodeRef());
    EXPECT_EQ(TVXSkinnerGetSkeleton(engineSkinner.get()), bone->nodeRef()) << "the source keeps its own";
    VXKMV_Transaction::flush();
    EXPECT_EQ(TVXNodeGetChildNodesCount(clone->nodeRef()), 2);
}

TEST_F(NodeCopy, FlattenedCopiesCarryTheSubtreesGeometry) {
    Ref<VXKMV_Node> root = named("root"), child = named("child");
    child->setGeometry(vxtest::boxGeometry(1, 1, 1).get());
    child->setPosition({10, 0, 0});
    root->addChildNode(child.get());
    // root has no geometry of its own, so what the flat node carries comes from child, moved into
    // root's space: a box of width 1 at x = 10 spans 9.5 to 10.5.
    Ref<VXKMV_Node> flat = root->flattenedCopy();
    ASSERT_TRUE(flat->geometry());
    EXPECT_EQ(flat->countOfChildNodes(), 0u);
    TVXVector3 min, max;
    ASSERT_TRUE(flat->getBoundingBoxMin(&min, &max));
    expectVector(min, 9.5, -0.5, -0.5);
    expectVector(max, 10.5, 0.5, 0.5);
}

TEST_F(NodeKeyPath, NodeNamedAndChildrenPaths) {
    Ref<VXKMV_Node> root = named("root"), a = named("a"), arm = named("arm");
    root->addChildNode(a.get());
    a->addChildNode(arm.get());
    arm->setPosition({1, 2, 3});
    TVXVector3 p{};
    // valueForKeyPath finds the node and then reads position from it. valueForKey, below, takes
    // the whole text as one key and stops at the node.
    ASSERT_TRUE(VXKMV_ValueGetTVXVector3(root->valueForKeyPath("nodeNamed(arm).position"), &p));
    expectVector(p, 1, 2, 3);
    EXPECT_EQ(root->valueForKey("nodeNamed(arm).position").getIfObject<VXKMV_Node>(), arm.get())
        << "the undefined key answers the destination and drops the rest";
    // nodeNamed(nobody).x counts as parsed though no node has the name, with a null destination; a
    // children index out of range does not. remaining is unset when nothing follows the closing
    // bracket, and otherwise holds the text after one separator character, so the x in
    // nodeNamed(arm)x is dropped and an empty rest is left. The index counts root's direct
    // children: a is at 0, and arm is a grandchild, so children[1] fails.
    struct Case {
        const char* path;
        bool parsed;
        const VXKMV_Node* destination;
        std::optional<std::string> remaining;
    } cases[] = {
        {"nodeNamed(arm)", true, arm.get(), std::nullopt},
        {"nodeNamed(arm).position", true, arm.get(), std::string("position")},
        {"nodeNamed(nobody).x", true, nullptr, std::string("x")},
        {"nodeNamed(arm", false, nullptr, std::nullopt},
        {"children[0]", true, a.get(), std::nullopt},
        {"children[0].name", true, a.get(), std::string("name")},
        {"children[1]", false, nullptr, std::nullopt},
        {"children[5]", false, nullptr, std::nullopt},
        {"children[-1]", false, nullptr, std::nullopt},
        {"children[0", false, nullptr, std::nullopt},
        {"children[]", true, a.get(), std::nullopt},
        {"children[99999999999999999999]", false, nullptr, std::nullopt},
        {"nodeNamed()", true, nullptr, std::nullopt},
        {"nodeNamed(arm)x", true, arm.get(), std::string("")},
        {"", false, nullptr, std::nullopt},
        {"mesh.", true, nullptr, std::string("")},
        {"alpha", false, nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        KsValue destination;
        std::optional<std::string> remaining;
        EXPECT_EQ(root->parseKeyPath(c.path, &destination, &remaining), c.parsed) << c.path;
        // destination and remaining are compared after a successful parse alone; both are made
        // anew on each pass, so no earlier result shows through.
        if (!c.parsed) continue;
        EXPECT_EQ(destination.getIfObject<VXKMV_Node>(), c.destination) << c.path;
        EXPECT_EQ(remaining, c.remaining) << c.path;
    }
    EXPECT_TRUE(root->valueForKey("children[5]").isNull());
    EXPECT_TRUE(root->valueForKey("children[-1]").isNull());
}

TEST_F(NodeKeyPath, UndefinedKeysGoToTheFreeStoreAndCopies) {
    Ref<VXKMV_Node> n = VXKMV_Node::node();
    EXPECT_TRUE(n->valueForKey("mine").isNull());
    n->setValueForKey(KsValue(42), "mine");
    EXPECT_EQ(n->valueForKey("mine").integerValue(), 42);
    EXPECT_EQ(n->copy()->valueForKey("mine").integerValue(), 42);
    // A null value clears the key, after which it reads as if it had not been set.
    n->setValueForKey(KsValue(), "mine");
    EXPECT_TRUE(n->valueForKey("mine").isNull());
}

TEST_F(NodeKeyPath, AnimationTargetsResolveTheEnginesPaths) {
    Ref<VXKMV_Node> root = named("root"), arm = named("arm");
    root->addChildNode(arm.get());
    VXKMV_Transaction::flush();
    Ref<TVXAnimationTarget> t = root->targetForKey("opacity");
    ASSERT_TRUE(t);
    // The target holds the address of the field inside the engine node, so a write through it does
    // not pass the wrapper's setters.
    EXPECT_EQ(t->valueAddress, &root->nodeRef()->opacity);
    t = root->targetForKey("position");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->valueAddress, &TVXNodeGetTransform(root->nodeRef())->position);
    t = root->targetForKey("nodeNamed(arm).alpha");
    ASSERT_TRUE(t);
    // alpha and opacity name the same engine field; the nodeNamed prefix moves the lookup to arm
    // first.
    EXPECT_EQ(t->valueAddress, &arm->nodeRef()->opacity);
    EXPECT_TRUE(root->targetForKey("rotation"));
    EXPECT_FALSE(root->targetForKey("nothing.here"));
}

TEST_F(NodeVolume, ModelNodesMergeTheirChildrenInLocalTransforms) {
    Ref<VXKMV_Node> empty = VXKMV_Node::node();
    TVXVector3 min, max, center;
    double radius = 0;
    EXPECT_FALSE(empty->getBoundingBoxMin(&min, &max));
    EXPECT_FALSE(empty->getBoundingSphereCenter(&center, &radius));
    EXPECT_FALSE(empty->getBoundingBox());
    EXPECT_FALSE(empty->getBoundingSphere());

    Ref<VXKMV_Node> parent = VXKMV_Node::node(), child = VXKMV_Node::node();
    child->setGeometry(vxtest::boxGeometry(1, 1, 1).get());
    child->setPosition({10, 0, 0});
    // The child's pivot does not enter the model's volumes.
    child->setPivot(translation(100, 0, 0));
    parent->addChildNode(child.get());
    Ref<VXKMV_BoundingBox> box = parent->getBoundingBox();
    ASSERT_TRUE(box);
    expectVector(box->min(), 9.5, -0.5, -0.5);
    expectVector(box->max(), 10.5, 0.5, 0.5);
    EXPECT_EQ(box->description().find("bbox "), 0u);

    Ref<VXKMV_Node> second = VXKMV_Node::node();
    second->setGeometry(vxtest::boxGeometry(2, 2, 2).get());
    second->setPosition({0, -3, 0});
    parent->addChildNode(second.get());
    ASSERT_TRUE(parent->getBoundingBoxMin(&min, &max));
    // The second box spans -1 to 1 in x and z and -4 to -2 in y. Joined with the first, x runs
    // from min(9.5, -1) = -1 to 10.5 and y from -4 to 0.5.
    expectVector(min, -1, -4, -1);
    expectVector(max, 10.5, 0.5, 1);
}

TEST_F(NodeVolume, SpheresScaleWithTheChild) {
    Ref<VXKMV_Node> unit = VXKMV_Node::node();
    unit->setGeometry(vxtest::boxGeometry(1, 1, 1).get());
    TVXVector3 c0;
    double r0 = 0;
    // The sphere is measured before scale and position are set, giving the unscaled c0 and r0. The
    // parent's sphere must then have twice the radius and a centre that is scaled first and moved
    // after: 2 * c0.y + 5.
    ASSERT_TRUE(unit->getBoundingSphereCenter(&c0, &r0));
    Ref<VXKMV_Node> parent = VXKMV_Node::node();
    unit->setScale({2, 2, 2});
    unit->setPosition({0, 5, 0});
    parent->addChildNode(unit.get());
    Ref<VXKMV_BoundingSphere> s = parent->getBoundingSphere();
    ASSERT_TRUE(s);
    EXPECT_NEAR(s->radius(), 2 * r0, 1e-9);
    expectVector(s->center(), 2 * c0.x, 2 * c0.y + 5, 2 * c0.z);
}

TEST_F(NodeVolume, PresentationNodesAskTheEngine) {
    Ref<VXKMV_Node> parent = VXKMV_Node::node(), child = VXKMV_Node::node();
    child->setGeometry(vxtest::boxGeometry(1, 1, 1).get());
    child->setPosition({10, 0, 0});
    parent->addChildNode(child.get());
    TVXVector3 min, max;
    EXPECT_FALSE(parent->presentationNode()->getBoundingBoxMin(&min, &max)) << "nothing applied yet";
    VXKMV_Transaction::flush();
    ASSERT_TRUE(parent->presentationNode()->getBoundingBoxMin(&min, &max));
    expectVector(min, 9.5, -0.5, -0.5);
}

TEST(ScriptingTables, NamesAndBaseTypes) {
    const std::pair<const char*, int> nodeTypes[] = {
        {"transform", 11}, {"worldTransform", 11}, {"pivot", 11},     {"position", 9}, {"scale", 9},   {"rotation", 10},
        {"hidden", 3},     {"renderingOrder", 2},  {"childNodes", 5}, {"name", 5},     {"opacity", 0}, {"bogus", 0}};
    for (const auto& [key, type] : nodeTypes) EXPECT_EQ(VXKMV_Node::baseTypeForProperty(key), type) << key;
    EXPECT_EQ(VXKMV_Node::propertyKeys().size(), 17u);
    // The selector's colons go and the part after the first starts with a capital:
    // replaceChildNode:with: becomes replaceChildNodeWith.
    EXPECT_EQ(VXKMV_Node::webScriptNameForSelector("replaceChildNode:with:"), "replaceChildNodeWith");
    EXPECT_EQ(VXKMV_Node::webScriptNameForSelector("clone"), "");
    EXPECT_FALSE(VXKMV_Node::isSelectorExcludedFromWebScript("clone"));
    EXPECT_TRUE(VXKMV_Node::isSelectorExcludedFromWebScript("setTransform:"));
    EXPECT_EQ(VXKMV_Scene::baseTypeForProperty("rootNode"), 5);
    EXPECT_EQ(VXKMV_Scene::baseTypeForProperty("frameRate"), 6);
    EXPECT_EQ(VXKMV_BoundingBox::baseTypeForProperty("min"), 9);
    EXPECT_EQ(VXKMV_BoundingSphere::baseTypeForProperty("center"), 9);
    EXPECT_EQ(VXKMV_BoundingSphere::baseTypeForProperty("radius"), 7);
    Ref<VXKMV_BoundingSphere> s = makeRef<VXKMV_BoundingSphere>();
    s->setRadius(2);
    EXPECT_NE(s->description().find("radius:2.000000"), std::string::npos) << s->description();
}

namespace {
// Records the nodes it is asked to draw and keeps the arguments of the latest call. The node
// pointers own nothing and serve for comparison. KsObject as a base gives the reference counting
// that a weakly held delegate needs.
class Drawer : public KsObject, public VXKMV_NodeRendererDelegate {
public:
    std::vector<VXKMV_Node*> drawn;
    KsDictionary arguments;
    bool renderNode(VXKMV_Node* node, void*, const KsDictionary& a) override {
        drawn.push_back(node);
        arguments = a;
        return true;
    }
};

TVXRendererDelegate* engineDelegate(VXKMV_Node* n) {
    return TVXObjectCast<TVXRendererDelegate>(TVXNodeGetAttribute(n->nodeRef(), kTVXRendererDelegateKey));
}
}  // namespace

TEST_F(NodeCopy, RendererDelegatesAreHeldWeaklyAndReachTheEngineAsCommands) {
    Ref<VXKMV_Node> n = VXKMV_Node::node();
    Ref<Drawer> drawer = makeRef<Drawer>();
    n->setRendererDelegate(drawer.get());
    EXPECT_EQ(vxtest::queuedCommandIDs(), std::vector<uint64_t>{16});
    VXKMV_Transaction::flush();
    TVXRendererDelegate* engine = engineDelegate(n.get());
    ASSERT_TRUE(engine);
    EXPECT_EQ(TVXRendererDelegateGetTransparencyMode(engine), kTVXRendererDelegateOpaque);
    // The engine delegate maps the engine node back to its wrapper: the call passes nodeRef and
    // the drawer receives n. Context and arguments may be null.
    TVXRendererDelegateFireWithNode(engine, nullptr, n->nodeRef(), nullptr);
    EXPECT_EQ(drawer->drawn, std::vector<VXKMV_Node*>{n.get()});

    // A copy draws through the same delegate with a delegate of its own.
    Ref<VXKMV_Node> c = n->copy();
    ASSERT_TRUE(engineDelegate(c.get()));
    EXPECT_NE(engineDelegate(c.get()), engine);
    TVXRendererDelegateFireWithNode(engineDelegate(c.get()), nullptr, c->nodeRef(), nullptr);
    EXPECT_EQ(drawer->drawn.back(), c.get());

    // Once the delegate is gone the engine's delegate stays and finds nobody to call.
    drawer = nullptr;
    // drawer held the last strong reference, so the weak one in the node reads as null. Firing
    // again must return without a call, as the Drawer no longer exists.
    EXPECT_FALSE(n->rendererDelegate());
    TVXRendererDelegateFireWithNode(engine, nullptr, n->nodeRef(), nullptr);

    // An object that draws nothing removes the engine's delegate.
    Ref<VXKMV_Node> other = VXKMV_Node::node();
    // This Drawer dies at the end of the statement, before the flush. The engine still gets its
    // delegate, so being alive at flush time is not a condition for installing one.
    other->setRendererDelegate(makeRef<Drawer>().get());
    VXKMV_Transaction::flush();
    ASSERT_TRUE(engineDelegate(other.get()));
    Ref<KsObject> plain = makeRef<KsObject>();
    other->setRendererDelegate(plain.get());
    VXKMV_Transaction::flush();
    EXPECT_FALSE(engineDelegate(other.get()));

    // A node's teardown takes its delegate off the engine node.
    Ref<TVXNode> kept(c->nodeRef());
    // kept holds the engine node past its wrapper, so the attribute can still be looked up after
    // the teardown.
    c = nullptr;
    EXPECT_EQ(TVXNodeGetAttribute(kept.get(), kTVXRendererDelegateKey), nullptr);
}

// The arguments carry the engine context's matrices and their products.
TEST_F(NodeCopy, RenderArgumentsComeFromTheRendererContext) {
    Ref<TVXEngineContext> context = VXTVX_EngineContextCreate();
    ASSERT_TRUE(context);
    TVXRendererContext* r = VXTVX_EngineContextGetRendererContext(context.get());
    ASSERT_TRUE(r);
    const struct {
        int32_t kind;
        TVXMatrix4x4 matrix;
    } stacks[] = {{kTVXMatrixProjection, vxtest::scaling(2)},
                  {kTVXMatrixView, translation(0, 0, -5)},
                  {kTVXMatrixModel, translation(1, 0, 0)}};
    for (const auto& s : stacks) {
        Ref<TVXTransforms> t = TVXTransformsCreate();
        TVXTransformsSetTransformMatrix(t.get(), &s.matrix);
        TVXRendererContextSetTransforms(r, s.kind, t.get());
    }
    Ref<VXKMV_Node> n = VXKMV_Node::node();
    Ref<Drawer> drawer = makeRef<Drawer>();
    n->setRendererDelegate(drawer.get());
    VXKMV_Transaction::flush();
    TVXRendererDelegateFireWithNode(engineDelegate(n.get()), context.get(), n->nodeRef(), nullptr);
    ASSERT_EQ(drawer->drawn.size(), 1u);
    const auto matrix = [&](const char* key) {
        TVXMatrix4x4 m{};
        const KsValue* v = drawer->arguments.find(key);
        // EXPECT is used because ASSERT returns without a value and cannot be used in this lambda.
        // A missing key is named in the failure and leaves a zero matrix.
        EXPECT_TRUE(v && VXKMV_ValueGetTVXMatrix4x4(*v, &m)) << key;
        return m;
    };
    EXPECT_EQ(matrix("kModelTransform").m[12], 1);
    EXPECT_EQ(matrix("kViewTransform").m[14], -5);
    const TVXMatrix4x4 modelView = matrix("kModelViewTransform");
    EXPECT_EQ(modelView.m[12], 1);
    EXPECT_EQ(modelView.m[14], -5);
    // Applied last, the scale of 2 also acts on the translation: 2 * 1 = 2 and 2 * -5 = -10. In
    // the reverse order they would stay 1 and -5.
    const TVXMatrix4x4 mvp = matrix("kModelViewProjectionTransform");
    EXPECT_EQ(mvp.m[12], 2) << "the projection comes last";
    EXPECT_EQ(mvp.m[14], -10);
    // The normal matrix of a translation is the transposed inverse: the translation moves to the
    // fourth column with its sign flipped.
    const TVXMatrix4x4 normal = matrix("kNormalTransform");
    // The inverse translation is (-1, 0, 5). Transposing moves entry 12 to 3 and entry 14 to 11,
    // which leaves 0 in entry 12.
    EXPECT_EQ(normal.m[3], -1);
    EXPECT_EQ(normal.m[11], 5);
    EXPECT_EQ(normal.m[12], 0);
}
