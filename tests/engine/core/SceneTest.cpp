/*
 * Tests scenes through their public functions: defaults, the token a scene hands to its tree,
 * writing and reading, damaged hierarchies, search and managers. Many tests start from Stage, a
 * small tree with one attachment of each tested kind, and reach its parts through the references
 * it keeps. The round-trip test compares trees as text made by describe, while the tests of
 * malformed input edit the written document and count what survives the read. Log messages are
 * counted from the point where an EngineLog is created, so its place in a test matters.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/TVXCamera.h"
#include "engine/core/TVXFloor.h"
#include "engine/core/TVXGeometry.h"
#include "engine/core/TVXLight.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/core/TVXScene.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/core/MeshTestSupport.h"
#include "tests/engine/core/SceneGraphTestSupport.h"

using vxtest::namedNode;
using vxtest::nodeAt;

namespace {

// A node without a name gives an empty string, so describe can print it without a check.
std::string nameOf(TVXNode* node) {
    const std::string* text = RfStringGetText(TVXNodeGetName(node));
    return text ? *text : "";
}

// The tree as text: names, positions, opacity, hidden flag and attachment kinds, children in
// brackets.
std::string describe(TVXNode* node) {
    // Coordinates are cut to whole numbers and the opacity to four characters, so 0.5 becomes
    // "0.500000" and then "0.50". The stage's leaf reads "leaf@0,0,0 a0.50 hidden". Differences
    // smaller than that do not show in a comparison.
    const TVXVector3* p = TVXTransformsGetPosition(TVXNodeGetTransform(node));
    std::string out = nameOf(node) + "@" + std::to_string(int(p->x)) + "," + std::to_string(int(p->y)) + "," +
                      std::to_string(int(p->z)) + " a" + std::to_string(TVXNodeGetAlpha(node)).substr(0, 4) +
                      (TVXNodeIsHidden(node) ? " hidden" : "");
    if (auto* light = TVXObjectCast<TVXLight>(TVXNodeGetAttribute(node, kTVXLightKey)))
        out += " light" + std::to_string(TVXLightGetType(light));
    if (auto* camera = TVXObjectCast<TVXCamera>(TVXNodeGetAttribute(node, kTVXCameraKey)))
        out += " camera" + std::to_string(int(TVXCameraGetProjectionInfosPtr(camera)->yFov));
    // The number is the count of mesh elements, not of triangles or vertices; the stage's shape
    // prints " geometry1".
    if (auto* geometry = TVXObjectCast<TVXGeometry>(TVXNodeGetAttribute(node, kTVXGeometryKey)))
        out += " geometry" + std::to_string(TVXMeshGetElementsCount(VXTVX_GeometryGetMesh(geometry)));
    if (TVXNodeHasAttribute(node, kTVXFloorKey)) out += " floor";
    const RfIndex n = TVXNodeGetChildNodesCount(node);
    if (n == 0) return out;
    out += " [";
    // Children are printed in index order, so two trees with the same nodes in another order give
    // different texts.
    for (RfIndex i = 0; i < n; ++i) out += (i ? ", " : "") + describe(TVXNodeGetChildNodeAtIndex(node, i));
    return out + "]";
}

// Three vertices of three floats each and one triangle element over the indices 0, 1, 2. The mesh
// and its parts are held by local references only, so the returned geometry has to keep them.
Ref<TVXGeometry> triangleGeometry() {
    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    VXTVX_MeshAddSource(mesh.get(),
                        vxtest::floatSource(kTVXMeshSourceSemanticVertex, 3, {0, 0, 0, 1, 0, 0, 0, 1, 0}).get());
    TVXMeshAppendElement(mesh.get(), vxtest::makeElement(kTVXMeshElementTypeTriangles, 2, {0, 1, 2}, 1).get());
    Ref<TVXGeometry> g = VXTVX_GeometryCreate();
    VXTVX_GeometrySetMesh(g.get(), mesh.get());
    return g;
}

// root → (lamp with a spot light, eye with a camera, ground with a floor, shape with a geometry →
// (detail, hidden half-transparent leaf))
struct Stage {
    // The stage holds its own reference to every part, so tests can still query nodes and
    // attachments after the scene has dropped its root.
    Ref<TVXScene> scene = TVXSceneCreate();
    Ref<TVXNode> root = namedNode("root"), lamp = namedNode("lamp"), eye = namedNode("eye"),
                 ground = namedNode("ground"), shape = namedNode("shape"), detail = namedNode("detail"),
                 leaf = namedNode("leaf");
    Ref<TVXLight> light = TVXLightCreate();
    Ref<TVXCamera> camera = TVXCameraCreate();
    Ref<TVXFloor> floor = TVXFloorCreate();
    Ref<TVXGeometry> geometry = triangleGeometry();
    Stage() {
        // The order fixes the child indices that the tests use: lamp 0, eye 1, ground 2, shape 3.
        for (TVXNode* n : {lamp.get(), eye.get(), ground.get(), shape.get()}) TVXNodeAddChildNode(root.get(), n);
        TVXNodeAddChildNode(shape.get(), detail.get());
        TVXNodeAddChildNode(shape.get(), leaf.get());
        const TVXVector3 p = {1, 2, 3};
        TVXTransformsSetPosition(TVXNodeGetTransform(lamp.get()), &p);
        TVXLightSetType(light.get(), kTVXLightTypeSpot);
        TVXNodeSetAttribute(lamp.get(), kTVXLightKey, light.get());
        TVXProjectionInfosSetYFov(TVXCameraGetProjectionInfosPtr(camera.get()), 45);
        TVXNodeSetAttribute(eye.get(), kTVXCameraKey, camera.get());
        TVXNodeSetAttribute(ground.get(), kTVXFloorKey, floor.get());
        TVXNodeSetAttribute(shape.get(), kTVXGeometryKey, geometry.get());
        TVXNodeSetAlpha(leaf.get(), 0.5f);
        TVXNodeSetHidden(leaf.get(), true);
        // The root is set last, when the tree and its attachments are complete, so the scene's
        // token has to spread over all of them in this one call.
        TVXSceneSetRootNode(scene.get(), root.get());
    }
};

}  // namespace

TEST(Scenes, ANewSceneHasTheDefaults) {
    Ref<TVXScene> scene = TVXSceneCreate();
    TVXVector3 up;
    TVXSceneGetUpAxis(scene.get(), &up);
    EXPECT_EQ(up.y, 1);
    // With y at 1, the sum checks the two other components together.
    EXPECT_EQ(up.x + up.z, 0);
    EXPECT_EQ(TVXSceneGetPlaybackSpeed(scene.get()), 1);
    EXPECT_EQ(TVXSceneGetStartTime(scene.get()), 0);
    EXPECT_EQ(TVXSceneGetDuration(scene.get()), 0);
    TVXSceneSetStartTime(scene.get(), 2);
    TVXSceneSetEndTime(scene.get(), 5);
    // The duration follows from the two times: 5 - 2 = 3.
    EXPECT_EQ(TVXSceneGetDuration(scene.get()), 3);
    EXPECT_NE(TVXSceneGetSceneID(scene.get()), nullptr);
    // The temporary scene lives until the end of the statement, so both tokens exist while they
    // are compared and cannot share an address.
    EXPECT_NE(TVXSceneGetSceneID(scene.get()), TVXSceneGetSceneID(TVXSceneCreate().get()));
    // The token is fixed.
    vxtest::EngineLog log;
    // Setting another token is refused with one log message, and the next check shows that the
    // first one is still in place.
    TVXSetSceneID(scene.get(), TVXSceneIDCreate().get());
    EXPECT_EQ(TVXGetSceneID(scene.get()), TVXSceneGetSceneID(scene.get()));
    EXPECT_EQ(log.countContaining("attempt to modify the sceneID of a scene"), 1u);
    // The lock is recursive.
    TVXSceneLock(scene.get());
    // The second lock comes from the same thread while the first is held; a plain lock would hang
    // here. Each lock needs its own unlock.
    TVXSceneLock(scene.get());
    TVXSceneUnlock(scene.get());
    TVXSceneUnlock(scene.get());
}

TEST(Scenes, TheRootsTreeAndItsAttachmentsCarryTheToken) {
    Stage s;
    TVXSceneID* token = TVXSceneGetSceneID(s.scene.get());
    for (TVXNode* n : {s.root.get(), s.lamp.get(), s.leaf.get()}) EXPECT_EQ(_TVXNodeGetSceneID(n), token);
    // The floor's internal geometry is checked too, as the token must pass through the floor to an
    // object the test never attached itself.
    for (RfTypeRef a : {RfTypeRef(s.light.get()), RfTypeRef(s.camera.get()), RfTypeRef(s.floor.get()),
                        RfTypeRef(TVXFloorGetGeometry(s.floor.get())), RfTypeRef(s.geometry.get())})
        EXPECT_EQ(TVXGetSceneID(a), token);

    // A floor now signals the passes of this scene.
    vxtest::NoticeRecorder notices({kTVXNotificationEngineContextInvalidatePasses});
    // The recorder was created after the stage, so notices from building it are not counted. The
    // comparison demands exactly one notice, with the token as its object.
    TVXFloorSetReflectivity(s.floor.get(), 0);
    EXPECT_EQ(notices.objectsOf(kTVXNotificationEngineContextInvalidatePasses), std::vector<RfTypeRef>{token});

    Ref<TVXNode> other = TVXNodeCreate();
    // Replacing the root must clear the token from the old tree, down to a grandchild and an
    // attachment, and give it to the new root.
    TVXSceneSetRootNode(s.scene.get(), other.get());
    EXPECT_EQ(_TVXNodeGetSceneID(s.leaf.get()), nullptr);
    EXPECT_EQ(TVXGetSceneID(s.camera.get()), nullptr);
    EXPECT_EQ(_TVXNodeGetSceneID(other.get()), token);
}

TEST(Scenes, ARootTakenByAnotherSceneKeepsThatScenesToken) {
    if (vxtest::ranInChildProcess("TVXEnableLogging=1")) return;
    Stage a;
    Ref<TVXScene> b = TVXSceneCreate();
    // The first scene still refers to this root while the second one takes it over, so the token
    // of the second replaces that of the first.
    TVXSceneSetRootNode(b.get(), a.root.get());
    EXPECT_EQ(_TVXNodeGetSceneID(a.leaf.get()), TVXSceneGetSceneID(b.get()));
    vxtest::EngineLog log;
    // Letting go of the root must empty the first scene without clearing the token, which by now
    // belongs to the second.
    TVXSceneSetRootNode(a.scene.get(), nullptr);
    EXPECT_EQ(log.countContaining("TVXSceneSetRootNode - old root node seems to be already connected to another scene"),
              1u);
    EXPECT_EQ(_TVXNodeGetSceneID(a.leaf.get()), TVXSceneGetSceneID(b.get()));
    EXPECT_EQ(VXTVX_SceneGetRootNode(a.scene.get()), nullptr);
}

TEST(Scenes, ASceneWritesItsTreeAndReadsBackAnEqualOne) {
    Stage s;
    // Frame rate, end time and up axis are set explicitly, so that the values read back can be
    // told from a fresh scene's; its up axis, for one, is y.
    TVXSceneSetFrameRate(s.scene.get(), 30);
    TVXSceneSetEndTime(s.scene.get(), 4);
    const TVXVector3 z = {0, 0, 1};
    TVXSceneSetUpAxis(s.scene.get(), &z);
    KsValue document = vxtest::writeSceneDocument(s.scene.get());
    const KsDictionary* form = document.getIfDictionary()->findDict("scene");
    ASSERT_NE(form, nullptr);
    // The number types are checked after the trip through binary data, so they are the ones a
    // reader of the stored document gets.
    EXPECT_EQ(form->find("frameRate")->numberType(), KsNumberType::Float32);
    const KsDictionary* tree = form->findDict("nodeTree");
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->find("nodeID")->numberType(), KsNumberType::SInt32);
    // Only the root's direct children are counted here; detail and leaf belong to the entry of
    // shape.
    EXPECT_EQ(tree->findArray("childs")->size(), 4u);

    Ref<KsError> error;
    Ref<TVXScene> back = vxtest::readSceneDocument(document, &error);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(error, nullptr);
    TVXNode* root = VXTVX_SceneGetRootNode(back.get());
    ASSERT_NE(root, nullptr);
    // Floors are not written: the ground comes back bare.
    std::string expected = describe(s.root.get());
    const std::string floor = " floor";
    // Only the first match is erased, which is enough because the ground alone carries a floor and
    // no node name contains the text.
    expected.erase(expected.find(floor), floor.size());
    EXPECT_EQ(describe(root), expected);
    EXPECT_EQ(TVXSceneGetFrameRate(back.get()), 30);
    EXPECT_EQ(TVXSceneGetEndTime(back.get()), 4);
    TVXVector3 up;
    TVXSceneGetUpAxis(back.get(), &up);
    EXPECT_EQ(up.z, 1);
    // A tree read is stored as it is; the scene's token comes with the next root.
    EXPECT_EQ(_TVXNodeGetSceneID(root), nullptr);
}

TEST(Scenes, AHierarchyWithAMissingNodeKeepsTheOthers) {
    if (vxtest::ranInChildProcess("TVXEnableLogging=1")) return;
    Stage s;
    KsValue document = vxtest::writeSceneDocument(s.scene.get());
    // Each level is copied out, changed and set back into its parent from the inside outwards;
    // without the later set calls the change would stay in the copy. Entry 2 is the ground, and
    // its number is replaced by one the library does not hold.
    KsValue edited = vxtest::editScene(document, [](KsDictionary& scene) {
        KsValue tree = *scene.find("nodeTree");
        KsValue children = *tree.getIfDictionary()->find("childs");
        KsValue third = *children.getIfArray()->at(2);
        third.mutableDictionary().set("nodeID", KsValue(4000));
        children.mutableArray().set(2, third);
        tree.mutableDictionary().set("childs", children);
        scene.set("nodeTree", tree);
    });
    vxtest::EngineLog log;
    Ref<TVXScene> back = vxtest::readSceneDocument(edited);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(log.countContaining("Some nodes failed to be deserialized"), 1u);
    TVXNode* root = VXTVX_SceneGetRootNode(back.get());
    // Of four children three remain. Shape moves from index 3 to 2 and keeps both of its own
    // children, so one lost node does not disturb its siblings.
    ASSERT_EQ(TVXNodeGetChildNodesCount(root), 3);
    EXPECT_EQ(nameOf(TVXNodeGetChildNodeAtIndex(root, 2)), "shape");
    EXPECT_EQ(TVXNodeGetChildNodesCount(TVXNodeGetChildNodeAtIndex(root, 2)), 2);
}

TEST(Scenes, MalformedHierarchiesNeverPlaceANodeTwice) {
    Stage s;
    KsValue document = vxtest::writeSceneDocument(s.scene.get());
    const KsDictionary* tree = document.getIfDictionary()->findDict("scene")->findDict("nodeTree");
    const KsValue rootID = *tree->find("nodeID");
    const KsValue firstChild = *tree->findArray("childs")->at(0);
    // One damaged tree with its expected outcome; the text in what names the case when a check
    // fails.
    struct Case {
        const char* what;
        KsValue tree;
        size_t rootChildren;  // SIZE_MAX: the read fails
    };
    // The root named again below itself, a child named twice, a nesting deeper than the bound.
    KsDictionary cycle{{"nodeID", rootID}, {"childs", KsArray{KsDictionary{{"nodeID", rootID}}, firstChild}}};
    KsDictionary twice{{"nodeID", rootID}, {"childs", KsArray{firstChild, firstChild}}};
    // Without a number for the root there is nothing to hang the children on, so the whole read
    // has to fail even though the child entry is valid.
    KsDictionary noID{{"childs", KsArray{firstChild}}};
    const Case cases[] = {
        {"cycle", cycle, 1},
        {"twice", twice, 1},
        {"no identifier", noID, SIZE_MAX},
        {"no dictionary", KsValue("root"), SIZE_MAX},
    };
    for (const Case& c : cases) {
        // A new log for each case keeps the message of one failing read out of the count of the
        // next.
        vxtest::EngineLog log;
        KsValue edited = vxtest::editScene(document, [&](KsDictionary& scene) { scene.set("nodeTree", c.tree); });
        Ref<KsError> error;
        Ref<TVXScene> back = vxtest::readSceneDocument(edited, &error);
        if (c.rootChildren == SIZE_MAX) {
            EXPECT_EQ(back, nullptr) << c.what;
            EXPECT_NE(error, nullptr) << c.what;
            EXPECT_EQ(log.countContaining("and we do not even have a root node, so bailing out"), 1u) << c.what;
            continue;
        }
        ASSERT_NE(back, nullptr) << c.what;
        TVXNode* root = VXTVX_SceneGetRootNode(back.get());
        ASSERT_NE(root, nullptr) << c.what;
        EXPECT_EQ(TVXNodeGetChildNodesCount(root), RfIndex(c.rootChildren)) << c.what;
        // In the cycle case a parent here would mean that the root had been placed below itself.
        EXPECT_EQ(TVXNodeGetParent(root), nullptr) << c.what;
    }
}

TEST(Scenes, HierarchiesDeeperThanTheBoundAreCut) {
    Ref<TVXScene> scene = TVXSceneCreate();
    Ref<TVXNode> root = TVXNodeCreate();
    TVXNode* tip = root.get();
    // The loop adds kTVXSceneNodeTreeDepthLimit + 4 nodes below the root, one under the other, so
    // the chain surely passes the bound.
    for (int i = 1; i < kTVXSceneNodeTreeDepthLimit + 5; ++i) {
        Ref<TVXNode> child = TVXNodeCreate();
        TVXNodeAddChildNode(tip, child.get());
        // The local reference ends with each pass; tip stays valid because the parent holds the
        // child.
        tip = child.get();
    }
    TVXSceneSetRootNode(scene.get(), root.get());
    Ref<TVXScene> back = vxtest::readSceneDocument(vxtest::writeSceneDocument(scene.get(), false));
    ASSERT_NE(back, nullptr);
    // Every node of the chain has at most one child, so following index 0 reaches the last node
    // that was kept.
    TVXNode* deepest = VXTVX_SceneGetRootNode(back.get());
    while (TVXNodeGetChildNodesCount(deepest) > 0) deepest = TVXNodeGetChildNodeAtIndex(deepest, 0);
    EXPECT_EQ(TVXNodeGetDepth(deepest), kTVXSceneNodeTreeDepthLimit);
}

TEST(Scenes, SearchByIdentifierFindsTheSceneFirst) {
    Stage s;
    Ref<RfString> id = RfStringCreateWithText("wanted");
    TVXNodeSetID(s.leaf.get(), id.get());
    // The scene has no such identifier yet, so the search goes down the tree to a grandchild of
    // the root.
    EXPECT_EQ(TVXSearchByID(s.scene.get(), id.get()), s.leaf.get());
    TVXEntitySetID(s.scene.get(), id.get());
    // The leaf still carries the same identifier, so this result shows which of two matches wins.
    EXPECT_EQ(TVXSearchByID(s.scene.get(), id.get()), s.scene.get());
    TVXEntitySetID(s.camera.get(), RfStringCreateWithText("lens").get());
    // The camera is reached as an attachment of a node, not as a node itself.
    EXPECT_EQ(TVXSearchByID(s.scene.get(), RfStringCreateWithText("lens").get()), s.camera.get());
    EXPECT_EQ(TVXSearchByID(s.scene.get(), RfStringCreateWithText("none").get()), nullptr);
}

TEST(Scenes, ManagersComeFromTheInstalledFactories) {
    Ref<TVXScene> without = TVXSceneCreate();
    EXPECT_EQ(TVXSceneGetAnimationManager(without.get()), nullptr);
    EXPECT_EQ(TVXSceneGetFXDeformerManager(without.get()), nullptr);
    TVXSceneSetFXDeformerManagerFactory([] { return Ref<KsObject>(RfStringCreateWithText("deformers")); });
    // The same scene answered null before the factory was installed, so that answer must not be
    // remembered. The object made now is kept, and the next call returns the same pointer.
    RfTypeRef made = TVXSceneGetFXDeformerManager(without.get());
    EXPECT_NE(made, nullptr);
    EXPECT_EQ(TVXSceneGetFXDeformerManager(without.get()), made);
    // The factory is set without naming a scene, so it is removed again to keep it from serving
    // scenes of other tests.
    TVXSceneSetFXDeformerManagerFactory(nullptr);
    Ref<RfString> manager = RfStringCreateWithText("animations");
    // A manager can also be given to the scene directly, with no animation factory installed in
    // this test.
    TVXSceneSetAnimationManager(without.get(), manager.get());
    EXPECT_EQ(TVXSceneGetAnimationManager(without.get()), manager.get());
}
