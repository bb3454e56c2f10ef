/*
 * Checks what a node carries besides its place in the tree: attached objects, settings such as
 * hidden, opacity and priority, and how these survive searching, copying and storing. The search
 * and copy tests share one small named tree whose insertion order fixes the expected results. The
 * document tests write a node, alter its stored entry and read it back, which separates damage
 * that only drops an attachment from damage that fails the whole read. Notices and log lines are
 * counted to show that a change or a refusal was reported exactly as often as expected.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/TVXCamera.h"
#include "engine/core/TVXGeometry.h"
#include "engine/core/TVXImage.h"
#include "engine/core/TVXLight.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/core/TVXScene.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/core/MeshTestSupport.h"
#include "tests/engine/core/SceneGraphTestSupport.h"

using vxtest::namedNode;
using vxtest::NoticeRecorder;

namespace {

// Every element must be a node that has a name, because the name's text is dereferenced unchecked.
// Callers may pass the array of a temporary reference, which lives until the end of the full
// expression, and the names are copied out before that.
std::vector<std::string> namesOf(RfArrayRef nodes) {
    std::vector<std::string> out;
    for (RfIndex i = 0, n = RfArrayGetCount(nodes); i < n; ++i)
        out.push_back(*RfStringGetText(TVXNodeGetName(TVXSelf<TVXNode>(RfArrayGetObjectAtIndex(nodes, i)))));
    return out;
}

// r → (a → (a1, a2), b → b1)
struct SearchTree {
    Ref<TVXNode> r = namedNode("r"), a = namedNode("a"), a1 = namedNode("a1"), a2 = namedNode("a2"), b = namedNode("b"),
                 b1 = namedNode("b1");
    // Children are appended, so the order of these calls gives the pre-order r, a, a1, a2, b, b1
    // that the searches are compared with.
    SearchTree() {
        TVXNodeAddChildNode(r.get(), a.get());
        TVXNodeAddChildNode(a.get(), a1.get());
        TVXNodeAddChildNode(a.get(), a2.get());
        TVXNodeAddChildNode(r.get(), b.get());
        TVXNodeAddChildNode(b.get(), b1.get());
    }
};

Ref<RfString> text(const char* s) { return RfStringCreateWithText(s); }

// Tests the length of the name, not its characters. In SearchTree that picks the two-letter leaves
// a1, a2 and b1 and rejects r, a and b. The context argument is unused; the callers pass null.
bool nameHasDigit(TVXNode* node, void*) { return RfStringGetText(TVXNodeGetName(node))->size() > 1; }

}  // namespace

TEST(NodeAttributes, SearchesWalkThePreOrderAndSkipWhatTheyMust) {
    SearchTree t;
    Ref<TVXLight> light = TVXLightCreate();
    // One light hangs on three nodes at once: the root, a leaf under a and a leaf under b, so that
    // hiding a removes just one of the three matches.
    for (TVXNode* n : {t.r.get(), t.a2.get(), t.b1.get()}) TVXNodeSetAttribute(n, kTVXLightKey, light.get());
    TVXNodeSetID(t.b.get(), text("id-b").get());

    EXPECT_EQ(TVXNodeGetNodeWithName(t.r.get(), text("a2").get()), t.a2.get());
    // b1 exists, but under b; a search sees only the subtree of the node it starts from.
    EXPECT_EQ(TVXNodeGetNodeWithName(t.a.get(), text("b1").get()), nullptr);
    EXPECT_EQ(TVXNodeGetNodeWithID(t.r.get(), text("id-b").get()), t.b.get());
    EXPECT_EQ(namesOf(TVXNodeCopyNodesWithAttribute(t.r.get(), kTVXLightKey, false).get()),
              (std::vector<std::string>{"r", "a2", "b1"}));
    // With the last argument true the search ends at the first match, here the starting node
    // itself.
    EXPECT_EQ(namesOf(TVXNodeCopyNodesWithAttribute(t.r.get(), kTVXLightKey, true).get()),
              (std::vector<std::string>{"r"}));
    // Hiding a also hides a2 below it, although a2's own hidden setting is untouched. Hiding the
    // root further down therefore leaves no match at all.
    TVXNodeSetHidden(t.a.get(), true);
    EXPECT_EQ(namesOf(TVXNodeCopyNodesWithAttributeIgnoringHiddenNodes(t.r.get(), kTVXLightKey).get()),
              (std::vector<std::string>{"r", "b1"}));
    TVXNodeSetHidden(t.r.get(), true);
    EXPECT_EQ(RfArrayGetCount(TVXNodeCopyNodesWithAttributeIgnoringHiddenNodes(t.r.get(), kTVXLightKey).get()), 0);
    // Both r and a are hidden by now, and a1 and a2 are still found: this search does not look at
    // hidden settings.
    EXPECT_EQ(namesOf(TVXNodeCopyChildNodesPassingTest(t.r.get(), nameHasDigit, nullptr, true).get()),
              (std::vector<std::string>{"a1", "a2", "b1"}));
    // Without recursion only the direct children a and b are tested, and neither name is long
    // enough.
    EXPECT_EQ(RfArrayGetCount(TVXNodeCopyChildNodesPassingTest(t.r.get(), nameHasDigit, nullptr, false).get()), 0);

    // By identifier: the node, then its attachments, then its subtree.
    TVXEntitySetID(light.get(), text("lamp").get());
    // The result is the attached light itself, not the node that carries it.
    EXPECT_EQ(TVXSearchByID(t.r.get(), text("lamp").get()), light.get());
    EXPECT_EQ(TVXSearchByID(t.a.get(), text("id-b").get()), nullptr);
    EXPECT_EQ(TVXSearchByID(t.r.get(), text("id-b").get()), t.b.get());
}

TEST(NodeAttributes, RenderingPriorityPostsOnlyForChanges) {
    Ref<TVXNode> node = TVXNodeCreate();
    NoticeRecorder notices({kTVXNotificationNodePriorityDidChange});
    struct Step {
        RfIndex priority;
        size_t posts;
        bool stored;
    };
    // The steps run on one node, so each starts from the priority the step before it left. Going
    // from 0 to 3 posts once and stores the attribute, repeating 3 posts nothing, and returning to
    // 0 posts once and removes the attribute, since 0 is what a node without it reports.
    for (const Step& s : {Step{0, 0, false}, Step{3, 1, true}, Step{3, 0, true}, Step{0, 1, false}}) {
        notices.clear();
        TVXNodeSetRenderingPriority(node.get(), s.priority);
        EXPECT_EQ(notices.count(kTVXNotificationNodePriorityDidChange), s.posts) << s.priority;
        EXPECT_EQ(TVXNodeGetRenderingPriority(node.get()), s.priority);
        EXPECT_EQ(TVXNodeHasAttribute(node.get(), kTVXRenderingPriorityKey), s.stored);
    }
}

TEST(NodeAttributes, CopiesShareAttachmentsAndTakeTheNodesOwnSettings) {
    SearchTree t;
    Ref<TVXLight> light = TVXLightCreate();
    TVXNodeSetAttribute(t.a.get(), kTVXLightKey, light.get());
    TVXNodeSetAlpha(t.a.get(), 0.5f);
    TVXNodeSetIsJoint(t.a.get(), true);
    // Set through the entity call and not the node call; the copy below must come out without it,
    // unlike the light.
    TVXEntitySetAttribute(t.a.get(), kTVXWrapperKey, text("wrapper").get());
    const TVXVector3 p = {4, 5, 6};
    TVXTransformsSetPosition(TVXNodeGetTransform(t.a.get()), &p);

    Ref<TVXNode> shallow = TVXNodeCreateCopy(t.a.get(), false);
    EXPECT_EQ(TVXNodeGetChildNodesCount(shallow.get()), 0);
    EXPECT_EQ(TVXNodeGetAttribute(shallow.get(), kTVXLightKey), light.get());
    EXPECT_EQ(TVXNodeGetAlpha(shallow.get()), 0.5f);
    EXPECT_FALSE(TVXNodeIsJoint(shallow.get()));
    EXPECT_FALSE(TVXNodeHasAttribute(shallow.get(), kTVXWrapperKey));
    // The copy has transforms of its own with the same values, so moving one node does not move
    // the other.
    EXPECT_NE(TVXNodeGetTransform(shallow.get()), TVXNodeGetTransform(t.a.get()));
    EXPECT_EQ(TVXTransformsGetPosition(TVXNodeGetTransform(shallow.get()))->y, 5);

    // A deep copy makes new nodes for the whole subtree in the same child order, but the light on
    // a is still shared with the original. The original children must keep their parents.
    Ref<TVXNode> deep = TVXNodeCreateCopy(t.r.get(), true);
    ASSERT_EQ(TVXNodeGetChildNodesCount(deep.get()), 2);
    TVXNode* a = TVXNodeGetChildNodeAtIndex(deep.get(), 0);
    EXPECT_NE(a, t.a.get());
    EXPECT_EQ(TVXNodeGetAttribute(a, kTVXLightKey), light.get());
    EXPECT_EQ(namesOf(TVXNodeGetChildNodes(a)), (std::vector<std::string>{"a1", "a2"}));
    EXPECT_EQ(namesOf(TVXNodeGetChildNodes(TVXNodeGetChildNodeAtIndex(deep.get(), 1))),
              (std::vector<std::string>{"b1"}));
    EXPECT_EQ(TVXNodeGetParent(t.a1.get()), t.a.get());
}

TEST(NodeAttributes, TheNodesPropertyListWritesItsSettingsAndAttachmentsByNumber) {
    Ref<TVXNode> node = namedNode("n");
    TVXNodeSetHidden(node.get(), true);
    TVXNodeSetAlpha(node.get(), 0.5f);
    Ref<TVXLight> light = TVXLightCreate();
    TVXNodeSetAttribute(node.get(), kTVXLightKey, light.get());
    Ref<TVXLibrary> library = TVXLibraryCreate();
    TVXLibraryAddEntry(library.get(), node.get());
    // The order matters: the node is entered first, filling then enters what it refers to, and
    // only after that can the property list name the light by its library number.
    TVXFillLibraryForSerialization(node.get(), library.get(), nullptr);
    KsValue form = TVXCopyPropertyList(node.get(), library.get(), nullptr, nullptr);
    const KsDictionary* d = form.getIfDictionary();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->find("hidden")->numberType(), KsNumberType::SInt16);
    EXPECT_EQ(d->find("hidden")->integerValue(), 1);
    EXPECT_EQ(d->find("alpha")->numberType(), KsNumberType::Float32);
    // The joint setting was never turned on, and it is then left out instead of being written as
    // false.
    EXPECT_EQ(d->find("isJoint"), nullptr);
    const KsValue* lightID = d->findDict("attributes")->find(kTVXLightKey);
    ASSERT_NE(lightID, nullptr);
    EXPECT_EQ(lightID->numberType(), KsNumberType::SInt32);
    EXPECT_EQ(lightID->integerValue(), TVXLibraryGetEntryID(library.get(), light.get()));
    // The node keeps its attachment while it is written.
    EXPECT_EQ(TVXNodeGetAttribute(node.get(), kTVXLightKey), light.get());
    EXPECT_NE(d->find("transforms"), nullptr);
}

TEST(NodeAttributes, ReadingRenamesOlderKeysAndDropsWhatIsNotTheKeysType) {
    // The process that starts the child returns here, so the rest of the body runs only in the
    // child, with logging turned on by this setting.
    if (vxtest::ranInChildProcess("TVXEnableLogging=1")) return;
    Ref<TVXNode> node = namedNode("n");
    Ref<TVXLight> light = TVXLightCreate();
    Ref<TVXCamera> camera = TVXCameraCreate();
    TVXNodeSetAttribute(node.get(), kTVXLightKey, light.get());
    TVXNodeSetAttribute(node.get(), kTVXCameraKey, camera.get());
    KsValue document = vxtest::writeDocument(node.get());
    const int64_t nodeNumber = 1;

    // Each case alters the attributes of the same written document and says which of the two
    // attachments must survive and how many inconsistency warnings the read must log.
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, KsValue>> attributes;  // replaced or added
        std::vector<std::string> removed;
        bool light, camera;
        size_t warnings;
    } cases[] = {
        {"as written", {}, {}, true, true, 0},
        // An older file's key reads as the current one.
        {"older key", {{"kTVXLightKey", KsValue(0)}}, {"kLightKey"}, true, true, 0},
        // A number the library does not hold.
        {"missing light", {{"kLightKey", KsValue(int64_t(77), KsNumberType::SInt32)}}, {}, false, true, 1},
        // A document value where an engine object must be.
        {"string camera", {{"kCameraKey", KsValue("camera")}}, {}, true, false, 1},
        {"dictionary floor", {{"kFloorKey", KsDictionary{{"reflectivity", 1}}}}, {}, true, true, 1},
        {"array geometry", {{"kMeshKey", KsArray{1, 2}}}, {}, true, true, 1},
    };
    for (const Case& c : cases) {
        KsValue edited = vxtest::editEntry(document, kTVXNodeTypeKey, nodeNumber, [&](KsDictionary& entry) {
            // These are copies of the stored values, so the edited attributes have to be set back
            // on the entry at the end or the edit would be lost.
            KsValue attributes = *entry.find("attributes");
            KsDictionary& a = attributes.mutableDictionary();
            for (const auto& [key, value] : c.attributes) {
                // The older key takes the written number.
                a.set(key, key == "kTVXLightKey" ? *a.find("kLightKey") : value);
            }
            // Removal has to follow the loop above: the older key takes its number from kLightKey,
            // which must still be present at that point.
            for (const std::string& key : c.removed) a.remove(key);
            entry.set("attributes", attributes);
        });
        vxtest::EngineLog log;
        Ref<KsError> error;
        Ref<TVXLibrary> read = vxtest::readDocument(edited, &error);
        // A bad attachment costs only that attachment; the read and the node itself must succeed
        // in every case.
        ASSERT_NE(read, nullptr) << c.what;
        auto* back = TVXObjectCast<TVXNode>(TVXLibraryGetEntry(read.get(), TVXNodeGetTypeID(), 1));
        ASSERT_NE(back, nullptr) << c.what;
        EXPECT_EQ(TVXObjectCast<TVXLight>(TVXNodeGetAttribute(back, kTVXLightKey)) != nullptr, c.light) << c.what;
        EXPECT_EQ(TVXObjectCast<TVXCamera>(TVXNodeGetAttribute(back, kTVXCameraKey)) != nullptr, c.camera) << c.what;
        // The older key must not survive as an attribute of its own next to the current one.
        EXPECT_FALSE(TVXNodeHasAttribute(back, "kTVXLightKey")) << c.what;
        for (const char* key : {kTVXFloorKey, kTVXGeometryKey}) EXPECT_FALSE(TVXNodeHasAttribute(back, key)) << c.what;
        EXPECT_EQ(log.countContaining("Node<->attribute inconsistency"), c.warnings) << c.what;
    }
}

TEST(NodeAttributes, UnreadableTransformsOrLightMapsFailTheNode) {
    Ref<TVXNode> node = namedNode("n");
    KsValue document = vxtest::writeDocument(node.get());
    struct Case {
        const char* what;
        const char* key;
        KsValue value;
        const char* line;
    } cases[] = {
        {"transforms", "transforms", KsDictionary{{"matrix4x4", "identity"}}, "Could not read a node's transforms"},
        {"light map without image", "attributes", KsDictionary{{"kLightmapInfoKey", KsDictionary{{"intensity", 1}}}},
         "Node deserialization: cannot retrieve the lightmap image ID"},
        {"light map of a missing image", "attributes", KsDictionary{{"kLightmapInfoKey", KsDictionary{{"image", 9}}}},
         "Node deserialization: cannot retrieve the lightmap image"},
    };
    // Setting the key replaces the whole stored value, so the attributes cases leave nothing but
    // the light map entry. Unlike a wrong attachment, each of these makes the entire read return
    // null with an error and log its line once.
    for (const Case& c : cases) {
        KsValue edited =
            vxtest::editEntry(document, kTVXNodeTypeKey, 1, [&](KsDictionary& entry) { entry.set(c.key, c.value); });
        vxtest::EngineLog log;
        Ref<KsError> error;
        EXPECT_EQ(vxtest::readDocument(edited, &error), nullptr) << c.what;
        EXPECT_NE(error, nullptr) << c.what;
        EXPECT_EQ(log.countContaining(c.line), 1u) << c.what;
    }
}

TEST(NodeAttributes, GizmosAreLeftOutOfDocuments) {
    Ref<TVXScene> scene = TVXSceneCreate();
    Ref<TVXNode> root = namedNode("root"), gizmo = namedNode("gizmo"), handle = namedNode("handle");
    TVXNodeSetIsGizmo(gizmo.get(), true);
    TVXNodeAddChildNode(root.get(), gizmo.get());
    TVXNodeAddChildNode(gizmo.get(), handle.get());
    // The handle is not marked as a gizmo itself. It disappears because its parent does, so a
    // gizmo takes its whole subtree out of the document, attachments included.
    TVXNodeSetAttribute(handle.get(), kTVXLightKey, TVXLightCreate().get());
    TVXSceneSetRootNode(scene.get(), root.get());
    Ref<TVXScene> back = vxtest::readSceneDocument(vxtest::writeSceneDocument(scene.get()));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(TVXNodeGetChildNodesCount(VXTVX_SceneGetRootNode(back.get())), 0);
}

TEST(NodeAttributes, IntrospectionNamesTheNodesFields) {
    Ref<TVXNode> node = TVXNodeCreate();
    KsValue list = TVXCopyInstanceVariables(node.get());
    ASSERT_NE(list.getIfArray(), nullptr);
    std::vector<std::string> names;
    for (const KsValue& v : *list.getIfArray()) names.push_back(*v.getIfDictionary()->findString("name"));
    EXPECT_EQ(names, (std::vector<std::string>{"transforms", "childs", "alpha", "hidden", "attributes", "parent"}));
    // The third description is the one named alpha, and its address is that of the live opacity
    // field in this node, so writing there changes the node itself.
    EXPECT_EQ(TVXInstanceVariableDescriptionGetAddress(list.getIfArray()->operator[](2)), &node->opacity);
}
