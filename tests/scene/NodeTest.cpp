/*
 * Checks how node wrappers, their presentation instances and the engine nodes stay in step. A
 * setter on the model wrapper changes the wrapper at once and queues a command; the flush carries
 * it to the engine, which the presentation instance reads. Inside an explicit transaction with a
 * duration, a change to a node in a scene becomes an animation instead. The other subject is
 * identity and lifetime: an engine node refers back to at most one living model wrapper, and that
 * reference must go when the wrapper does, even if another thread is asking for it.
 */
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "engine/animation/TVXAnimationManager.h"
#include "engine/math/TVXMatrix4x4.h"
#include "scene/VXKMV_KitUtilities.h"
#include "tests/scene/SceneTestSupport.h"

using vxtest::queuedCommandIDs;
using vxtest::translation;

namespace {

class Node : public vxtest::SceneTest {};

// Reads the engine's transform directly, so a value still waiting in the queue does not show here.
TVXVector3 enginePosition(VXKMV_Node* n) { return *TVXTransformsGetPosition(TVXNodeGetTransform(n->nodeRef())); }

// The translation sits in elements 12 to 14 of the matrix. The rotation and scale elements are not
// compared.
void expectTranslation(const TVXMatrix4x4& m, double x, double y, double z) {
    EXPECT_NEAR(m.m[12], x, 1e-12);
    EXPECT_NEAR(m.m[13], y, 1e-12);
    EXPECT_NEAR(m.m[14], z, 1e-12);
}

}  // namespace

TEST_F(Node, OneModelWrapperPerEngineNodeWhileItLives) {
    // Held by the test itself, so the engine node outlives the wrappers that come and go below.
    Ref<TVXNode> engine = TVXNodeCreate();
    Ref<VXKMV_Node> a = VXKMV_Node::nodeWithNodeRef(engine.get());
    EXPECT_EQ(VXKMV_Node::nodeWithNodeRef(engine.get()), a);
    EXPECT_EQ(TVXEntityGetWrapper(engine.get()), a.get());
    Ref<VXKMV_Node> presentation = a->presentationNode();
    EXPECT_TRUE(presentation->isPresentationInstance());
    EXPECT_NE(presentation, a);
    EXPECT_EQ(TVXEntityGetWrapper(engine.get()), a.get()) << "presentation instances leave the attribute alone";
    // Drops the last reference to the model wrapper while the presentation instance is still held:
    // the latter neither keeps the wrapper alive nor takes its place in the back reference.
    a = nullptr;
    EXPECT_EQ(TVXEntityGetWrapper(engine.get()), nullptr) << "the back reference goes with the wrapper";
    EXPECT_EQ(TVXEntityGetWrapper(nullptr), nullptr);
    // A new wrapper reads the engine's values back.
    TVXNodeSetAlpha(engine.get(), 0.5f);
    // The alpha was written while no model wrapper existed, so 0.5 can come only from the engine
    // node.
    EXPECT_EQ(VXKMV_Node::nodeWithNodeRef(engine.get())->opacity(), 0.5);
}

TEST_F(Node, SettersPostTheNodeTableCommandsOnlyForChanges) {
    Ref<VXKMV_Node> n = VXKMV_Node::node();
    n->setTransform(translation(1, 0, 0));
    // The same matrix again, which must not add a second command 0.
    n->setTransform(translation(1, 0, 0));
    n->setPosition({0, 2, 0});
    n->setRotation({0, 0, 1, 0.5});
    n->setScale({2, 2, 2});
    n->setPivot(translation(0, 0, 1));
    n->setOpacity(0.5);
    n->setHidden(true);
    n->setRenderingOrder(3);
    n->setRenderingOrder(3);
    n->setName(std::string("a"));
    n->setName(std::string("a"));
    // IDs 0 to 7 follow the order of the calls, and the repeated transform, rendering order and
    // name add nothing. Separate transform parts are not merged into one command.
    EXPECT_EQ(queuedCommandIDs(), (std::vector<uint64_t>{0, 1, 2, 3, 4, 5, 6, 7, 0}))
        << "the last is the entity command of the name";
    // Rendering order and name post with an empty key path; the seven entries before them name
    // theirs.
    EXPECT_EQ(vxtest::queuedKeyPaths(),
              (std::vector<std::string>{"transform", "translation", "rotation.axisAngle", "scale", "transform.pivot",
                                        "alpha", "hidden", "", ""}));
    VXKMV_Transaction::flush();
    EXPECT_TRUE(queuedCommandIDs().empty());
    TVXNode* e = n->nodeRef();
    EXPECT_EQ(TVXNodeGetAlpha(e), 0.5f);
    EXPECT_TRUE(TVXNodeIsHidden(e));
    EXPECT_EQ(TVXNodeGetRenderingPriority(e), 3);
    EXPECT_EQ(*VXKMV_TextOf(TVXEntityGetName(e)), "a");
    // The position was set after the whole transform, so its y of 2 is what arrives.
    EXPECT_EQ(enginePosition(n.get()).y, 2);
    EXPECT_TRUE(TVXTransformsGetPivotMatrix(TVXNodeGetTransform(e)));
}

TEST_F(Node, NamesPostEvenWhenTheEngineAlreadyHasThem) {
    Ref<VXKMV_Node> n = VXKMV_Node::node();
    n->setName(std::nullopt);
    EXPECT_TRUE(queuedCommandIDs().empty()) << "null over null";
    // Written past the wrapper, which still remembers no name. The setter compares with that
    // remembered value and not with the engine's, so "b" counts as a change.
    TVXEntitySetName(n->nodeRef(), RfStringCreateWithText("b").get());
    n->setName(std::string("b"));
    EXPECT_EQ(queuedCommandIDs(), std::vector<uint64_t>{0});
}

TEST_F(Node, OpacityIsClampedAndKeptAsAFloat) {
    // Pairs of the value passed in and the value expected back. The last one loses precision: 0.1
    // comes back as about 0.10000000149.
    const std::pair<double, double> cases[] = {{1.5, 1}, {-0.2, 0}, {0, 0}, {0.25, 0.25}, {0.1, double(0.1f)}};
    for (const auto& [in, stored] : cases) {
        Ref<VXKMV_Node> n = VXKMV_Node::node();
        // Moves the opacity off its initial 1 first; otherwise the case 1.5 would pass even if the
        // second setter did nothing.
        n->setOpacity(0.75);
        n->setOpacity(in);
        EXPECT_EQ(n->opacity(), stored) << in;
    }
    Ref<VXKMV_Node> n = VXKMV_Node::node();
    VXKMV_Transaction::flush();
    // Clamping comes before the comparison: 1.5 becomes 1, equals the current opacity, and no
    // command is posted.
    n->setOpacity(1.5);
    EXPECT_TRUE(queuedCommandIDs().empty()) << "clamped to the current 1";
}

TEST_F(Node, RotationAxesAreNormalised) {
    Ref<VXKMV_Node> n = VXKMV_Node::node();
    VXKMV_Transaction::flush();
    // The axis has length 2 and is divided by it, giving (0, 0, 1); the angle in the fourth
    // component stays 1.
    n->setRotation({0, 0, 2, 1});
    const TVXVector4 r = n->rotation();
    EXPECT_TRUE(VXKMV_Vector4EqualToVector4(r, TVXVector4{0, 0, 1, 1}));
    // Normalises to the same axis with the same angle, so only the first rotation has posted a
    // command.
    n->setRotation({0, 0, 5, 1});
    EXPECT_EQ(queuedCommandIDs(), std::vector<uint64_t>{2});
    VXKMV_Transaction::flush();
    const TVXVector4* engine = TVXRotationGetAxisAngle(TVXTransformsGetRotation(TVXNodeGetTransform(n->nodeRef())));
    EXPECT_TRUE(VXKMV_Vector4EqualToVector4(*engine, TVXVector4{0, 0, 1, 1}));
}

TEST_F(Node, TransformsComposeThroughTheHierarchy) {
    Ref<VXKMV_Node> parent = VXKMV_Node::node();
    Ref<VXKMV_Node> child = VXKMV_Node::node();
    parent->addChildNode(child.get());
    parent->setPosition({1, 0, 0});
    child->setPosition({0, 2, 0});
    expectTranslation(child->transform(), 0, 2, 0);
    // Parent (1, 0, 0) and child (0, 2, 0) add up to (1, 2, 0), from model values that have not
    // been flushed yet.
    expectTranslation(child->worldTransform(), 1, 2, 0);
    // The setter takes the parent's part out again: world (1, 2, 0) less (1, 0, 0) leaves the
    // local (0, 2, 0).
    child->setWorldTransform(translation(1, 2, 0));
    expectTranslation(child->transform(), 0, 2, 0);
    TVXMatrix4x4 identity;
    TVXMatrix4x4MakeIdentity(&identity);
    const TVXMatrix4x4 pivot = child->pivot();
    EXPECT_TRUE(TVXMatrix4x4IsEqualToMatrix4x4(&identity, &pivot)) << "no pivot reads as identity";
    VXKMV_Transaction::flush();
    expectTranslation(child->presentationNode()->worldTransform(), 1, 2, 0);
}

// With a pivot, the world transform read back is the one that was set.
TEST_F(Node, WorldTransformSetWithAPivotReadsBack) {
    Ref<VXKMV_Node> parent = VXKMV_Node::node();
    Ref<VXKMV_Node> child = VXKMV_Node::node();
    parent->addChildNode(child.get());
    parent->setTransform(translation(1, 0, 0));
    TVXMatrix4x4 pivot;
    const TVXVector3 zAxis{0, 0, 1}, xAxis{1, 0, 0};
    // The pivot turns about z and the wanted transform about x. Such rotations do not commute, so
    // a wrong multiplication order would show in the result.
    TVXMatrix4x4MakeAxisAngleRotation(&pivot, &zAxis, 0.7);
    // Written after the rotation, because building the rotation fills in the whole matrix.
    pivot.m[12] = 0.5;
    child->setPivot(pivot);
    TVXMatrix4x4 wanted;
    TVXMatrix4x4MakeAxisAngleRotation(&wanted, &xAxis, 0.3);
    wanted.m[12] = 4;
    wanted.m[13] = -2;
    child->setWorldTransform(wanted);
    const TVXMatrix4x4 got = child->worldTransform();
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(got.m[i], wanted.m[i], 1e-12) << i;
    VXKMV_Transaction::flush();
    const TVXMatrix4x4 engine = child->presentationNode()->worldTransform();
    // The tolerance of 1e-12 also shows that the matrix reaches the engine in double precision;
    // rounding these rotation terms to floats would cost far more.
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(engine.m[i], wanted.m[i], 1e-12) << i;
}

TEST_F(Node, PresentationInstancesReadTheEngineAndTheirSettersLog) {
    Ref<VXKMV_Node> n = VXKMV_Node::node();
    Ref<VXKMV_Node> p = n->presentationNode();
    n->setOpacity(0.25);
    EXPECT_EQ(n->opacity(), 0.25);
    EXPECT_EQ(p->opacity(), 1) << "the change waits for the flush";
    VXKMV_Transaction::flush();
    EXPECT_EQ(p->opacity(), 0.25);
    // The assertion is logged but does not stop the setter: its command is queued and applied at
    // the flush below.
    p->setOpacity(0.5);
    EXPECT_EQ(logged("[VXKMV_Kit ERROR] Assertion failure (_presentationInstance == 0) - can't set a property on "
                     "the presentation instance"),
              1u);
    // Position has a message of its own, so the two counts do not mix.
    p->setPosition({3, 0, 0});
    EXPECT_EQ(logged("Assertion failure (_presentationInstance == 0) - can invoke setPosition on a presentation "
                     "instance"),
              1u);
    VXKMV_Transaction::flush();
    EXPECT_EQ(TVXNodeGetAlpha(n->nodeRef()), 0.5f) << "the setter still reaches the engine";
    EXPECT_EQ(enginePosition(n.get()).x, 3);
}

TEST_F(Node, UnknownCommandsAreLoggedAndChangeNothing) {
    Ref<VXKMV_Node> n = VXKMV_Node::node();
    // ID 30 is not in the node's command table. The null value and zero size do no harm, as the
    // command is refused before anything is applied.
    VXKMV_Node::applyCommand(n.get(), 30, nullptr, 0);
    EXPECT_EQ(logged("[VXKMV_Kit ERROR] _TVXCommandApplyFunc(node)- unkwnon command ID 30 send to object"), 1u);
    EXPECT_EQ(TVXNodeGetAlpha(n->nodeRef()), 1.0f);
}

TEST_F(Node, IdentifiersAndGizmosReachTheEngineAtOnce) {
    Ref<VXKMV_Node> n = VXKMV_Node::node();
    n->setIdentifier(std::string("id1"));
    EXPECT_EQ(*VXKMV_TextOf(TVXEntityGetID(n->nodeRef())), "id1");
    n->setGizmo(true);
    EXPECT_TRUE(TVXNodeIsGizmo(n->nodeRef()));
    EXPECT_TRUE(n->isGizmo());
    // Checked before the attribute is set, so it speaks for the identifier and the gizmo flag.
    EXPECT_TRUE(queuedCommandIDs().empty());
    n->setAttribute(RfStringCreateWithText("v").get(), "custom");
    EXPECT_EQ(*VXKMV_TextOf(n->attributeForKey("custom")), "v");
}

// Changes inside an explicit transaction of a scene's node become animations over its duration.
TEST_F(Node, ChangesAnimateOverTheExplicitTransactionsDuration) {
    Ref<VXKMV_Scene> scene = VXKMV_Scene::scene();
    Ref<VXKMV_Node> n = VXKMV_Node::node();
    scene->rootNode()->addChildNode(n.get());
    // Attaches the node in the engine first. Without a scene there is no animation manager, and
    // the change below would be applied directly.
    VXKMV_Transaction::flush();
    ASSERT_EQ(n->sceneRef(), scene->sceneRef());
    auto* manager = TVXObjectCast<TVXAnimationManager>(TVXSceneGetAnimationManager(scene->sceneRef()));
    ASSERT_TRUE(manager);
    VXKMV_Transaction::begin();
    VXKMV_Transaction::setAnimationDuration(1.0);
    n->setPosition({5, 0, 0});
    VXKMV_Transaction::commit();
    EXPECT_EQ(enginePosition(n.get()).x, 0) << "the animation writes the value, not the command";
    char key[64];
    // The key is built from the address of the position field inside the engine transform, so the
    // lookup must use that same transform object and not the node.
    std::snprintf(key, sizeof key, "transition-%p", static_cast<void*>(&TVXNodeGetTransform(n->nodeRef())->position));
    RfTypeRef animation = TVXAnimationManagerGetAnimationForKey(manager, TVXNodeGetTransform(n->nodeRef()), key);
    ASSERT_TRUE(animation);
    EXPECT_EQ(TVXAnimationGetDuration(animation), 1.0);

    // Without actions, and for a node in no scene, the same change is applied at the flush.
    VXKMV_Transaction::begin();
    VXKMV_Transaction::setAnimationDuration(1.0);
    // Disabling actions turns the implicit animation off even though a duration is set, so the
    // commit applies the scale directly.
    VXKMV_Transaction::setDisableActions(true);
    n->setScale({3, 3, 3});
    VXKMV_Transaction::commit();
    EXPECT_EQ(TVXTransformsGetScale(TVXNodeGetTransform(n->nodeRef()))->x, 3);
    Ref<VXKMV_Node> loose = VXKMV_Node::node();
    VXKMV_Transaction::begin();
    VXKMV_Transaction::setAnimationDuration(1.0);
    loose->setPosition({7, 0, 0});
    VXKMV_Transaction::commit();
    // A node in no scene takes the value itself, 7, where the node in the scene above still read 0
    // after its commit.
    EXPECT_EQ(enginePosition(loose.get()).x, 7);
}

// A wrapper dies on whichever thread drops it last, where another thread may be reading the
// node's attributes without a lock (a node in no scene has none): after the first wrapper stored
// its box, wrappers coming and going write only the box and leave the attributes as they are.
TEST_F(Node, WrappersComingAndGoingLeaveTheAttributesAlone) {
    Ref<TVXNode> engine = TVXNodeCreate();
    Ref<VXKMV_Node> first = VXKMV_Node::nodeWithNodeRef(engine.get());
    // Kept as a bare pointer and compared by identity below: the same box must serve the wrappers
    // that follow.
    RfTypeRef box = TVXEntityGetAttribute(engine.get(), kTVXWrapperKey);
    ASSERT_TRUE(box);
    RfDictionaryRef attributes = TVXEntityGetAttributes(engine.get());
    ASSERT_TRUE(attributes);
    const int64_t count = RfDictionaryGetCount(attributes);
    first = nullptr;
    EXPECT_EQ(TVXEntityGetWrapper(engine.get()), nullptr);
    for (int i = 0; i < 3; ++i) {
        // Released at the end of each round, so the next round starts with an empty box and has to
        // make a new wrapper.
        Ref<VXKMV_Node> again = VXKMV_Node::nodeWithNodeRef(engine.get());
        EXPECT_EQ(TVXEntityGetWrapper(engine.get()), again.get());
        EXPECT_EQ(VXKMV_CopyWrapper<VXKMV_Node>(engine.get()).get(), again.get());
        EXPECT_EQ(TVXEntityGetAttribute(engine.get(), kTVXWrapperKey), box);
        EXPECT_EQ(RfDictionaryGetCount(attributes), count);
    }
    EXPECT_EQ(TVXEntityGetWrapper(engine.get()), nullptr);
    // The box remains as an attribute after the last wrapper is gone; what it refers to is
    // cleared, which is why the lookup above answers null.
    EXPECT_EQ(TVXEntityGetAttribute(engine.get(), kTVXWrapperKey), box);
    EXPECT_EQ(RfDictionaryGetCount(attributes), count);
}

// Wrappers die on one thread while another asks for the wrapper of the same engine node: the
// answer is always a live wrapper of that node. (A suite of its own, so that the thread
// sanitizer's run takes it.)
class NodeThreads : public Node {};

TEST_F(NodeThreads, FindOrCreateNeverAnswersADyingWrapper) {
    Ref<TVXNode> engine = TVXNodeCreate();
    std::atomic<bool> done{false};
    std::thread dropper([&] {
        // The returned reference is a temporary that ends with the statement, so the wrapper dies
        // here unless the other thread has just taken a reference. In that case it dies over
        // there.
        for (int i = 0; i < 20000; ++i) VXKMV_Node::nodeWithNodeRef(engine.get());
        done = true;
    });
    int asked = 0;
    while (!done) {
        // May be null, when the thread catches a moment with no living wrapper. A non-null answer
        // is an owned reference, so the wrapper cannot die while it is being checked.
        Ref<VXKMV_Node> w = VXKMV_CopyWrapper<VXKMV_Node>(engine.get());
        if (w) {
            ++asked;
            EXPECT_EQ(w->nodeRef(), engine.get());
        }
    }
    // Joined before the last check: with the thread finished and the loop's reference released,
    // nobody holds a wrapper any more.
    dropper.join();
    EXPECT_EQ(TVXEntityGetWrapper(engine.get()), nullptr);
}
