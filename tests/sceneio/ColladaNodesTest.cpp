/*
 * Each test writes a small COLLADA body as text, runs it through the load's conversion, and
 * inspects the resulting nodes, cameras and lights through the engine's getters. NodesLoad does
 * the conversion in its constructor, so a test builds one and then reads its nodes, library,
 * context and log. nodesScene wraps node markup in a visual scene that the document instances,
 * with optional libraries placed before it. Most checks are table driven: a local Case struct
 * holds the markup and the expected values, and the case name is streamed into the failure
 * message. Where behaviour depends on an option, the same markup is converted once per option
 * setting and the two results are compared.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/TVXEntity.h"
#include "engine/core/TVXImage.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/core/TVXScene.h"
#include "engine/core/TVXTransforms.h"
#include "engine/math/TVXMatrix4x4.h"
#include "platform/Rf/RfDictionary.h"
#include "platform/Rf/RfValue.h"
#include "sceneio/collada/TVXIOColladaNodes.h"
#include "tests/sceneio/support/SceneIOTestSupport.h"

using namespace ColladaDOM141;

namespace {

// A document converted into a scene through the load's conversion, with the given boolean options.
struct NodesLoad : vxtest::ColladaConversion {
    // The whole conversion runs here, so the object is finished when the constructor returns. The
    // prepare hook may be null; it lets a test change the load, for example its library, before
    // nodes are converted.
    explicit NodesLoad(const std::string& body, const std::vector<const char*>& flags = {},
                       void (*prepare)(NodesLoad*) = nullptr)
        : ColladaConversion(body) {
        // Flags are option keys and can only be switched on; a key that is not listed is not set
        // at all, so the conversion uses its default for it.
        for (const char* flag : flags) options->set(RfStringCreateWithText(flag).get(), kRfBooleanTrue);
        // The order matters: options must be in the dictionary before readOptions looks at them,
        // and prepare must run before fill, because the conversion consults what prepare adds,
        // such as the library image in the lightmap test.
        readOptions();
        if (prepare) prepare(this);
        fill();
    }
};

// Libraries go in front of the visual scene, and the closing scene element instances that visual
// scene by its id "vs". Callers must therefore not reuse "vs" as an id in their own markup.
std::string nodesScene(const std::string& nodes, const std::string& libraries = "") {
    return libraries + "<library_visual_scenes><visual_scene id=\"vs\">" + nodes +
           "</visual_scene></library_visual_scenes><scene><instance_visual_scene url=\"#vs\"/></scene>";
}

// Both a null value and a value without text come back as "(none)", so a missing attribute shows
// up as a readable mismatch instead of a null dereference.
std::string nodeText(RfTypeRef value) {
    const std::string* text = value ? RfStringGetText(value) : nullptr;
    return text ? *text : std::string("(none)");
}

// Multiplies the point as a row vector with w = 1, so the translation sits in elements 12 to 14
// and each basis vector takes four consecutive elements. For a pure translation by 5 6 7, the
// origin gives e[12], e[13], e[14] = 5, 6, 7. The w row is not applied, which is enough for affine
// transforms.
TVXVector3 applyNodeMatrix(TVXNode* node, TVXVector3 point) {
    const TVXMatrix4x4* m = TVXTransformsGetMatrix(TVXNodeGetTransform(node));
    const TVXFloat* e = m->m;
    return {point.x * e[0] + point.y * e[4] + point.z * e[8] + e[12],
            point.x * e[1] + point.y * e[5] + point.z * e[9] + e[13],
            point.x * e[2] + point.y * e[6] + point.z * e[10] + e[14]};
}

// The tolerance absorbs the rounding of sines and cosines: a 90 degree rotation leaves residues
// near 1e-16 where the exact result is 0.
void expectPointNear(TVXVector3 actual, TVXVector3 expected, const char* name) {
    EXPECT_NEAR(actual.x, expected.x, 1e-9) << name;
    EXPECT_NEAR(actual.y, expected.y, 1e-9) << name;
    EXPECT_NEAR(actual.z, expected.z, 1e-9) << name;
}

}  // namespace

// Elements compose so that the last one written acts on the point first. In the first case 1 0 0
// is scaled to 2 0 0, rotated about Z to 0 2 0, then translated to 1 4 3. With the rotation
// written first, the point is translated to 2 2 3 and then rotated to -2 2 3.
TEST(ColladaNodes, TransformStacksComposeInDocumentOrderAndMarkSequencesThatCannotBeAnimatedByComponent) {
    struct Case {
        const char* name;
        const char* transforms;
        TVXVector3 point, expected;
        // True when the sequence fits a translate, rotate, scale pattern that separate components
        // can drive. A lone matrix and a stack with a skipped skew count as animatable, while a
        // repeated axis, a rotation before a translation, a matrix after another element and a
        // look-at do not.
        bool animatable;
    } cases[] = {
        {"translate, rotate about Z, scale",
         "<translate>1 2 3</translate><rotate>0 0 1 90</rotate><scale>2 2 2</scale>",
         {1, 0, 0},
         {1, 4, 3},
         true},
        {"rotate before translate",
         "<rotate>0 0 1 90</rotate><translate>1 2 3</translate>",
         {1, 0, 0},
         {-2, 2, 3},
         false},
        {"rotations about Z, Y, X",
         "<rotate>0 0 1 90</rotate><rotate>0 1 0 90</rotate><rotate>1 0 0 90</rotate>",
         {0, 1, 0},
         {0, 1, 0},
         true},
        {"the same rotation axis twice",
         "<rotate>0 0 1 45</rotate><rotate>0 0 1 45</rotate>",
         {1, 0, 0},
         {0, 1, 0},
         false},
        {"a zero rotation between",
         "<translate>1 0 0</translate><rotate sid=\"r\">0 0 1 0</rotate><scale>3 1 1</scale>",
         {1, 0, 0},
         {4, 0, 0},
         true},
        {"one matrix (rows in the document)",
         "<matrix>1 0 0 5 0 1 0 6 0 0 1 7 0 0 0 1</matrix>",
         {0, 0, 0},
         {5, 6, 7},
         true},
        {"a matrix after a translation",
         "<translate>1 0 0</translate><matrix>2 0 0 0 0 2 0 0 0 0 2 0 0 0 0 1</matrix>",
         {1, 1, 1},
         {3, 2, 2},
         false},
        {"a look-at puts the eye at its place", "<lookat>0 0 5 0 0 0 0 1 0</lookat>", {0, 0, 0}, {0, 0, 5}, false},
        {"a short rotate is the identity",
         "<translate>0 1 0</translate><rotate>0 0 1</rotate>",
         {1, 0, 0},
         {1, 1, 0},
         true},
        {"a short matrix is the identity",
         "<matrix>2 0 0 0 0 2 0 0 0 0 2 0 0 0 0</matrix>",
         {1, 1, 1},
         {1, 1, 1},
         true},
        {"skew is left out", "<skew>45 0 1 0 1 0 0</skew><translate>0 0 2</translate>", {0, 0, 0}, {0, 0, 2}, true},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh document and load, so no transform or log entry carries over from
        // the case before.
        NodesLoad load(nodesScene(std::string("<node id=\"n\">") + c.transforms + "</node>"));
        ASSERT_TRUE(load.converted) << c.name;
        TVXNode* node = load.node("n");
        ASSERT_NE(node, nullptr) << c.name;
        expectPointNear(applyNodeMatrix(node, c.point), c.expected, c.name);
        // The getter reports the negative, "is not animatable", hence the inversion of the table's
        // flag.
        EXPECT_EQ(TVXTransformsGetSourceIsNotAnimatable(TVXNodeGetTransform(node)), !c.animatable) << c.name;
    }
}

// Animation channels address a transformation by its sid, so elements that contribute nothing to
// the matrix still need an entry. This covers a rotation by zero degrees and a rotate with three
// numbers instead of four.
TEST(ColladaNodes, EveryTransformationElementHasAnEntryUnderItsSidAndMalformedOnesAreLogged) {
    NodesLoad load(
        nodesScene("<node id=\"n\"><translate sid=\"t\">1 2 3</translate><rotate sid=\"r\">0 0 1 0</rotate>"
                   "<rotate sid=\"short\">0 1 0</rotate><scale>1 1 1</scale><instance_node url=\"#missing\"/>"
                   "</node>"));
    TVXNode* node = load.node("n");
    ASSERT_NE(node, nullptr);
    // The arrays are keyed by the node's transform object, not by the node itself.
    auto found = load.context.sceneGraph->transformArrays.find(TVXNodeGetTransform(node));
    ASSERT_NE(found, load.context.sceneGraph->transformArrays.end());
    TVXTransformsArray* array = found->second.get();
    // One translate, two rotates and one scale make four. The scale has no sid and is counted all
    // the same; the instance_node in the same element is not a transformation and adds nothing.
    EXPECT_EQ(TVXTransformsArrayGetTransformsCount(array), 4);
    TVXTransforms* translate = TVXTransformsArrayGetTransformsWithIdentifier(array, "t");
    ASSERT_NE(translate, nullptr);
    EXPECT_EQ(TVXTransformsGetPosition(translate)->y, 2);
    ASSERT_NE(TVXTransformsArrayGetTransformsWithIdentifier(array, "r"), nullptr);
    EXPECT_TRUE(TVXTransformsIsIdentity(TVXTransformsArrayGetTransformsWithIdentifier(array, "r")));
    // The malformed rotate keeps its place as an identity, so the count and the lookup by sid
    // still hold; the log entry checked next is what reveals the problem.
    EXPECT_TRUE(TVXTransformsIsIdentity(TVXTransformsArrayGetTransformsWithIdentifier(array, "short")));
    EXPECT_TRUE(
        load.logged("Found a Rotate element without the 4 required floats, please ensure the document has "
                    "been checked for coherency"));
    // The URL is present here but names no element. An unresolved reference is reported with the
    // same message as a missing one.
    EXPECT_TRUE(
        load.logged("Could not create an instance_node, no URL specified. Please check the document for "
                    "consistency."));
}

// The third node has a name but no id, which shows that an id is not needed for a node to be
// entered in the library.
TEST(ColladaNodes, NamesIdentifiersAndSidsAreRecordedAndTheLibraryHoldsEveryNode) {
    NodesLoad load(
        nodesScene("<node id=\"a\" name=\"Arm\" sid=\"arm\"><node id=\"b\"/><node name=\"Unnamed\"/></node>"));
    TVXNode* a = load.node("a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(nodeText(TVXEntityGetAttribute(a, kTVXNameKey)), "Arm");
    EXPECT_EQ(nodeText(TVXEntityGetAttribute(a, kTVXIDKey)), "a");
    EXPECT_EQ(load.context.sceneGraph->nodeSIDs[a], "arm");
    EXPECT_EQ(TVXNodeGetChildNodesCount(a), 2);
    // Top-level nodes of the visual scene hang directly below the scene's root node.
    EXPECT_EQ(TVXNodeGetParent(a), load.root());
    EXPECT_EQ(TVXLibraryGetEntryWithDocumentID(load.library.get(), RfStringCreateWithText("b").get()),
              static_cast<RfTypeRef>(load.node("b")));
    RfIndex count = 0;
    RfTypeRef* nodes = TVXLibraryCopyEntriesWithKind(load.library.get(), TVXNodeGetTypeID(), &count);
    // The call returns an array that the caller must free. Only the count matters here, so the
    // array is released before the check.
    TVXFree(nodes);
    // The nodes are a, b and the one without an id; the scene root is not among the library's
    // entries.
    EXPECT_EQ(count, 3);
}

// A node holds one attribute per kind, so a second light or geometry cannot sit beside the first
// on the same node. The instances of that kind then move to child nodes, named by the element's
// name or, without one, by its id.
TEST(ColladaNodes, SeveralInstancesOfAKindGetAChildNodeEachNamedAfterTheInstancedElement) {
    const std::string libraries =
        "<library_cameras><camera id=\"c1\" name=\"Front\"><optics><technique_common><perspective><yfov>30</yfov>"
        "</perspective></technique_common></optics></camera></library_cameras>"
        "<library_lights><light id=\"l1\"><technique_common><point><color>1 1 1</color></point></technique_common>"
        "</light><light id=\"l2\" name=\"Fill\"><technique_common><ambient><color>0.5 0.5 0.5</color></ambient>"
        "</technique_common></light></library_lights>"
        "<library_geometries><geometry id=\"g1\" name=\"Body\"><mesh/></geometry><geometry id=\"g2\"><mesh/>"
        "</geometry></library_geometries>";
    NodesLoad load(
        nodesScene("<node id=\"one\"><instance_camera url=\"#c1\"/><instance_light url=\"#l1\"/></node>"
                   "<node id=\"two\"><instance_light url=\"#l1\"/><instance_light url=\"#l2\"/>"
                   "<instance_light url=\"#nowhere\"/></node>"
                   "<node id=\"three\"><instance_geometry url=\"#g1\"/><instance_geometry url=\"#nowhere\"/>"
                   "<instance_geometry url=\"#g2\"/></node>",
                   libraries));
    TVXNode* one = load.node("one");
    ASSERT_NE(one, nullptr);
    RfTypeRef camera = TVXNodeGetAttribute(one, kTVXCameraKey);
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(RfGetTypeID(camera), TVXCameraGetTypeID());
    EXPECT_EQ(camera, TVXLibraryGetEntryWithDocumentID(load.library.get(), RfStringCreateWithText("c1").get()));
    // One camera and one light are different kinds, so both fit on the node itself and no child is
    // needed.
    EXPECT_EQ(TVXNodeGetChildNodesCount(one), 0);

    TVXNode* two = load.node("two");
    ASSERT_NE(two, nullptr);
    // With two usable lights neither stays on the parent; both go to children.
    EXPECT_FALSE(TVXNodeHasAttribute(two, kTVXLightKey));
    // Three light instances are written but "#nowhere" resolves to nothing, so it gets no child.
    // An empty child would make the count 3.
    ASSERT_EQ(TVXNodeGetChildNodesCount(two), 2);
    // Children follow document order. Light l1 has no name and falls back to its id, while l2
    // shows its name "Fill".
    EXPECT_EQ(nodeText(TVXEntityGetAttribute(TVXNodeGetChildNodeAtIndex(two, 0), kTVXNameKey)), "l1");
    EXPECT_EQ(nodeText(TVXEntityGetAttribute(TVXNodeGetChildNodeAtIndex(two, 1), kTVXNameKey)), "Fill");
    // Both nodes refer to the same light object: an element instanced twice is converted once and
    // shared, unlike an instanced node, which becomes a new subtree each time.
    EXPECT_EQ(TVXNodeGetAttribute(TVXNodeGetChildNodeAtIndex(two, 0), kTVXLightKey),
              TVXNodeGetAttribute(one, kTVXLightKey));

    TVXNode* three = load.node("three");
    // The unresolved geometry stands between the two good ones, so this also shows that skipping
    // it neither leaves a gap nor stops the instances after it.
    ASSERT_EQ(TVXNodeGetChildNodesCount(three), 2);
    EXPECT_EQ(nodeText(TVXEntityGetAttribute(TVXNodeGetChildNodeAtIndex(three, 0), kTVXNameKey)), "Body");
    EXPECT_EQ(nodeText(TVXEntityGetAttribute(TVXNodeGetChildNodeAtIndex(three, 1), kTVXNameKey)), "g2");
}

// A node has a single parent, so an instanced node cannot be shared between places and is built
// anew for each instance. Without a check for cycles, a node that instances itself, directly or
// through others, would never finish building.
TEST(ColladaNodes, EachNodeInstanceIsASubtreeOfItsOwnAndInstanceCyclesAreRefused) {
    const std::string shared =
        "<library_nodes><node id=\"part\"><node id=\"leaf\"/></node>"
        "<node id=\"loopA\"><instance_node url=\"#loopB\"/></node>"
        "<node id=\"loopB\"><instance_node url=\"#loopA\"/></node></library_nodes>";
    NodesLoad load(
        nodesScene("<node id=\"holder\"><instance_node url=\"#part\"/><instance_node url=\"#part\"/></node>"
                   "<node id=\"cycle\"><instance_node url=\"#loopA\"/></node>"
                   "<node id=\"self\"><instance_node url=\"#self\"/></node>",
                   shared));
    ASSERT_TRUE(load.converted);
    TVXNode* holder = load.node("holder");
    ASSERT_NE(holder, nullptr);
    ASSERT_EQ(TVXNodeGetChildNodesCount(holder), 2);
    TVXNode* first = TVXNodeGetChildNodeAtIndex(holder, 0);
    TVXNode* second = TVXNodeGetChildNodeAtIndex(holder, 1);
    EXPECT_NE(first, second);
    EXPECT_EQ(TVXNodeGetChildNodesCount(first), 1);
    EXPECT_EQ(TVXNodeGetChildNodesCount(second), 1);
    // The copy is deep: the leaf below each instance is a separate node too, so a change below one
    // instance does not show in the other.
    EXPECT_NE(TVXNodeGetChildNodeAtIndex(first, 0), TVXNodeGetChildNodeAtIndex(second, 0));

    // cycle → loopA → loopB, whose instance of loopA is refused.
    TVXNode* cycle = load.node("cycle");
    ASSERT_NE(cycle, nullptr);
    ASSERT_EQ(TVXNodeGetChildNodesCount(cycle), 1);
    TVXNode* loopA = TVXNodeGetChildNodeAtIndex(cycle, 0);
    ASSERT_EQ(TVXNodeGetChildNodesCount(loopA), 1);
    // The copy of loopB is still made, but stays empty because its only content would lead back
    // into loopA.
    EXPECT_EQ(TVXNodeGetChildNodesCount(TVXNodeGetChildNodeAtIndex(loopA, 0)), 0);
    EXPECT_EQ(TVXNodeGetChildNodesCount(load.node("self")), 0);
    // The message names the element that would be entered again, not the node holding the
    // reference. For the direct case below, the two are the same.
    EXPECT_TRUE(load.logged("Refusing an instance_node of loopA: the node is inside its own instance"));
    EXPECT_TRUE(load.logged("Refusing an instance_node of self: the node is inside its own instance"));
}

// Two separate bounds are tested: how many instances may be nested in each other, and how many
// nodes may lie above one another whatever put them there.
TEST(ColladaNodes, NestedInstancingIsCutAtTheDepthAndNodeBounds) {
    // A chain deeper than the instancing bound.
    std::string chain = "<library_nodes>";
    // The loop makes three more nodes than the bound, each instancing the next. The last one names
    // an element that does not exist, but the cut comes earlier, so that reference is not reached.
    for (size_t i = 0; i <= kTVXIOColladaMaxInstanceDepth + 2; ++i)
        chain +=
            "<node id=\"c" + std::to_string(i) + "\"><instance_node url=\"#c" + std::to_string(i + 1) + "\"/></node>";
    chain += "</library_nodes>";
    NodesLoad deep(nodesScene("<node id=\"top\"><instance_node url=\"#c0\"/></node>", chain));
    ASSERT_TRUE(deep.converted);
    // The number is written out in the message here, while the chain and the depth check use the
    // constant. Changing the constant means changing this text as well.
    EXPECT_TRUE(deep.logged("instances are nested deeper than 64"));
    size_t depth = 0;
    // Every node in this chain has at most one child, so following the first child visits the
    // whole chain. Top itself is not counted, only the steps down: with a bound of 64, c0 to c63
    // are made and c64 is the first left out.
    for (TVXNode* n = deep.node("top"); n && TVXNodeGetChildNodesCount(n) > 0; n = TVXNodeGetChildNodeAtIndex(n, 0))
        ++depth;
    EXPECT_EQ(depth, kTVXIOColladaMaxInstanceDepth);

    // Nodes nested through children and instances deeper than their bound are skipped below it.
    auto nest = [](size_t levels, const std::string& inner) {
        // Opens and closes the same number of nodes around the inner markup, so the result is well
        // formed for any count, including zero.
        std::string out;
        for (size_t i = 0; i < levels; ++i) out += "<node>";
        out += inner;
        for (size_t i = 0; i < levels; ++i) out += "</node>";
        return out;
    };
    // Neither library node is too tall alone. Joined by instances the column is top, a, 120 nodes,
    // b and 150 nodes: 1 + 1 + 120 + 1 + 150 = 273, which passes 256. Only two instances are
    // nested, so the instance bound plays no part.
    const std::string held = "<library_nodes><node id=\"a\">" + nest(120, "<instance_node url=\"#b\"/>") +
                             "</node><node id=\"b\">" + nest(150, "") + "</node></library_nodes>";
    NodesLoad tall(nodesScene("<node id=\"top\"><instance_node url=\"#a\"/></node>", held));
    ASSERT_TRUE(tall.converted);
    EXPECT_TRUE(tall.logged("Nodes are nested more than 256 deep: the nodes below are skipped"));
    // This walk counts nodes, starting with top as 1, while the one above counts steps. The scene
    // root is not part of the expected number.
    size_t levels = 0;
    for (TVXNode* n = tall.node("top"); n;
         n = TVXNodeGetChildNodesCount(n) ? TVXNodeGetChildNodeAtIndex(n, 0) : nullptr)
        ++levels;
    // Everything down to the bound is kept and only the 17 levels past it are dropped; the subtree
    // is not refused as a whole, as it is for the bound on the total.
    EXPECT_EQ(levels, kTVXIOColladaMaxNodeDepth);
}

// A subtree that would take the scene past the bound of nodes and instances is skipped whole before
// any of it is made, however much it would multiply; what fits beside it is still read.
TEST(ColladaNodes, SubtreesThatWouldPassTheNodeBoundAreSkippedBeforeTheyAreBuilt) {
    // Each level instancing the next one twice doubles the scene.
    auto doubling = [](int levels) {
        // Levels d0 to d(n-1) each instance the next level twice and the last level is a plain
        // leaf, so instancing d0 yields 2^(n+1) - 1 nodes. For 10 levels that is 2047.
        std::string nodes = "<library_nodes>";
        for (int i = 0; i < levels; ++i)
            nodes += "<node id=\"d" + std::to_string(i) + "\"><instance_node url=\"#d" + std::to_string(i + 1) +
                     "\"/><instance_node url=\"#d" + std::to_string(i + 1) + "\"/></node>";
        return nodes + "<node id=\"d" + std::to_string(levels) + "\"/></library_nodes>";
    };
    // A real triangle is used because the cases need geometry instances that resolve; unresolved
    // ones are skipped and would not add to the total.
    const std::string triangle =
        "<library_geometries>" +
        vxtest::geometry("g", 3, vxtest::triangles(vxtest::vertexInput("g-v", 0), "0 1 2", 1)) +
        "</library_geometries>";
    // 250 instances of a node of 1000 geometry instances make 250250 nodes and instances.
    std::string geometries = "<library_nodes><node id=\"many\">";
    for (int i = 0; i < 1000; ++i) geometries += "<instance_geometry url=\"#g\"/>";
    geometries += "</node></library_nodes>";
    std::string instances;
    for (int i = 0; i < 250; ++i) instances += "<instance_node url=\"#many\"/>";
    // These 1000 instances stay below the bound, so this case checks that a large but permitted
    // node is not refused.
    std::string fitting;
    for (int i = 0; i < 1000; ++i) fitting += "<instance_geometry url=\"#g\"/>";
    // Placed after the large subtree in the document, so it is read only if the conversion goes on
    // after a refusal.
    const std::string beside = "<node id=\"beside\"><node id=\"inner\"/></node>";
    // With 40 levels the full tree would have about 2.2 million million nodes, so its size has to
    // be worked out without visiting every copy. The expected totals add top, what lies below it,
    // and the 2 nodes of "beside": 1 + 2047 + 2 for ten levels, 1 + 1000 + 2 for the geometry
    // instances.
    struct Case {
        const char* name;
        std::string body, libraries;
        size_t made;  // nodes and instances made
        bool refused;
    } cases[] = {
        {"2^18 leaves", "<node id=\"top\"><instance_node url=\"#d0\"/></node>" + beside, doubling(18), 2, true},
        {"2^40 leaves", "<node id=\"top\"><instance_node url=\"#d0\"/></node>" + beside, doubling(40), 2, true},
        {"2^10 leaves", "<node id=\"top\"><instance_node url=\"#d0\"/></node>" + beside, doubling(10),
         size_t(1) + 2047 + 2, false},
        {"250 instances of 1000 geometry instances", "<node id=\"top\">" + instances + "</node>" + beside,
         triangle + geometries, 2, true},
        {"1000 geometry instances", "<node id=\"top\">" + fitting + "</node>" + beside, triangle, 1001 + 2, false},
    };
    for (const Case& c : cases) {
        NodesLoad load(nodesScene(c.body, c.libraries));
        ASSERT_TRUE(load.converted) << c.name;
        // When top is refused only "beside" and "inner" are counted. A larger number would mean
        // that part of the subtree was built before the bound was noticed.
        EXPECT_EQ(load.context.sceneGraph->nodesMade, c.made) << c.name;
        EXPECT_EQ(load.logged("The scene would hold more than 200000 nodes and instances: the nodes past them are "
                              "skipped"),
                  c.refused)
            << c.name;
        // The refusal takes the whole top-level node, not only the instance inside it, so no
        // half-filled node is left behind.
        EXPECT_EQ(load.node("top") == nullptr, c.refused) << c.name;
        ASSERT_NE(load.node("inner"), nullptr) << c.name;
    }
}

// Extras are read per tool profile. The same markup is converted with and without strict
// conformance, and under strict conformance each node must keep its default visibility, order and
// opacity.
TEST(ColladaNodes, ToolExtrasSetVisibilityOrderAndOpacityUnlessConformanceIsStrict) {
    auto extra = [](const char* profile, const std::string& content) {
        return std::string("<extra><technique profile=\"") + profile + "\">" + content + "</technique></extra>";
    };
    // The "words" node holds text where a number is expected, which must not be taken as zero and
    // hide it. The "ordered" node shows that opacity is accepted from a profile named "other",
    // while "wrongTool" shows that the rendering order is not.
    const std::string nodes = "<node id=\"hidden\">" + extra("MAX3D", "<visibility>0</visibility>") + "</node>" +
                              "<node id=\"shown\">" + extra("MAX3D", "<visibility>1</visibility>") + "</node>" +
                              "<node id=\"words\">" + extra("MAX3D", "<visibility>none</visibility>") + "</node>" +
                              "<node id=\"ordered\">" + extra("Kemova", "<renderingOrder>7</renderingOrder>") +
                              extra("other", "<opacity>0.25</opacity>") + "</node>" + "<node id=\"wrongTool\">" +
                              extra("other", "<renderingOrder>7</renderingOrder>") + "</node>";
    for (bool strict : {false, true}) {
        NodesLoad load(nodesScene(nodes), strict ? std::vector<const char*>{kTVXIOSceneSourceStrictConformance}
                                                 : std::vector<const char*>{});
        ASSERT_TRUE(load.converted);
        EXPECT_EQ(TVXNodeIsHidden(load.node("hidden")), !strict) << strict;
        EXPECT_FALSE(TVXNodeIsHidden(load.node("shown")));
        EXPECT_FALSE(TVXNodeIsHidden(load.node("words")));
        // Zero is also the priority of a node with no rendering order, so the expected 7 tells a
        // value that was read from one that was ignored.
        EXPECT_EQ(TVXNodeGetRenderingPriority(load.node("ordered")), strict ? 0 : 7);
        EXPECT_FLOAT_EQ(TVXNodeGetAlpha(load.node("ordered")), strict ? 1.0f : 0.25f);
        EXPECT_EQ(TVXNodeGetRenderingPriority(load.node("wrongTool")), 0);
    }
}

// The properties are lines of "key = value" text inside one element. The image path is looked up
// among the library's entries, so the image has to be there before the nodes are converted.
TEST(ColladaNodes, LightmapsComeFromImagesTheLibraryHoldsAndMoveFromAGroupToTheNodeBelow) {
    const std::string properties =
        "<extra><technique profile=\"MAX3D\"><user_properties>lightmap_path = maps/lm.png\n"
        "uv_set = 2</user_properties></technique></extra>";
    // Registers an empty image under exactly the path written in the properties, since that string
    // is the key for the lookup. It is passed as the prepare hook, which runs before the
    // conversion.
    auto withImage = [](NodesLoad* load) {
        Ref<TVXImage> image = TVXImageCreate();
        TVXLibraryAddEntryWithUniqueID(load->library.get(), RfStringCreateWithText("maps/lm.png").get(), nullptr,
                                       image.get());
    };
    NodesLoad load(nodesScene("<node id=\"group\">" + properties + "<node id=\"child\"/></node><node id=\"direct\">" +
                              properties + "</node>"),
                   {}, withImage);
    ASSERT_TRUE(load.converted);
    // The group has a child, so the lightmap goes to the child and the group keeps none. "direct"
    // has the same properties but no child, and keeps its own.
    EXPECT_FALSE(TVXNodeHasAttribute(load.node("group"), kTVXLightmapInfoKey));
    auto* info = static_cast<RfDictionaryRef>(TVXNodeGetAttribute(load.node("child"), kTVXLightmapInfoKey));
    ASSERT_NE(info, nullptr);
    auto* uvSet = static_cast<RfTypeRef>(info->getString("uv_set"));
    ASSERT_NE(uvSet, nullptr);
    int set = 0;
    // The value is stored as a number object and not as the text "2", so it has to be unboxed
    // before comparing. Starting from 0 keeps a failed read from passing.
    RfNumberGetValue(uvSet, kRfNumberIntType, &set);
    EXPECT_EQ(set, 2);
    EXPECT_NE(info->getString("image"), nullptr);
    EXPECT_TRUE(TVXNodeHasAttribute(load.node("direct"), kTVXLightmapInfoKey));

    // A path the library does not hold is not opened: the node gets no lightmap.
    NodesLoad missing(nodesScene("<node id=\"direct\">" + properties + "</node>"));
    EXPECT_FALSE(TVXNodeHasAttribute(missing.node("direct"), kTVXLightmapInfoKey));
    EXPECT_TRUE(missing.logged("Lightmap image at path maps/lm.png not found, can't create lightmap info"));
}

// A missing znear becomes 1. For a realtime viewer a znear of 0 also becomes 1, and when both
// fields of view are written only the horizontal one is kept, so 40 and 30 read back as 40 and 0;
// a single vertical field stays.
TEST(ColladaCameras, ProjectionsAreReadAsWrittenWithTheFallbacksForMissingValues) {
    struct Case {
        const char* name;
        const char* optics;
        bool realtime;
        bool ortho;
        // A missing magnification follows from the aspect ratio: ymag 2 times 1.5 gives xmag 3,
        // and xmag 3 divided by 1.5 gives ymag 2. In the perspective rows the two magnifications
        // are fillers that are not compared.
        double xfov, yfov, xmag, ymag, znear;
    } cases[] = {
        {"perspective", "<perspective><xfov>40</xfov><yfov>30</yfov><znear>0.5</znear></perspective>", false, false, 40,
         30, 0, 0, 0.5},
        {"perspective for a realtime viewer", "<perspective><xfov>40</xfov><yfov>30</yfov></perspective>", true, false,
         40, 0, 0, 0, 1.0},
        {"realtime viewer with one field", "<perspective><yfov>30</yfov><znear>0</znear></perspective>", true, false, 0,
         30, 0, 0, 1.0},
        {"orthographic from ymag and aspect",
         "<orthographic><ymag>2</ymag><aspect_ratio>1.5</aspect_ratio>"
         "<znear>2</znear></orthographic>",
         false, true, 0, 0, 3, 2, 2},
        {"orthographic from xmag and aspect",
         "<orthographic><xmag>3</xmag><aspect_ratio>1.5</aspect_ratio>"
         "</orthographic>",
         false, true, 0, 0, 3, 2, 1.0},
    };
    for (const Case& c : cases) {
        std::string libraries = std::string("<library_cameras><camera id=\"c\"><optics><technique_common>") + c.optics +
                                "</technique_common></optics></camera></library_cameras>";
        NodesLoad load(nodesScene("<node id=\"n\"><instance_camera url=\"#c\"/></node>", libraries),
                       c.realtime ? std::vector<const char*>{kTVXIOSceneSourceTriggerOptionsForRealtimeViewer}
                                  : std::vector<const char*>{});
        // The attribute getter returns a pointer to const, while the camera accessors take a
        // mutable camera, hence the const_cast followed by the downcast. The light tests do the
        // same.
        auto* camera =
            static_cast<TVXCamera*>(const_cast<KsObject*>(TVXNodeGetAttribute(load.node("n"), kTVXCameraKey)));
        ASSERT_NE(camera, nullptr) << c.name;
        TVXProjectionInfos* p = TVXCameraGetProjectionInfosPtr(camera);
        EXPECT_EQ(TVXProjectionInfosGetOrtho(p), c.ortho) << c.name;
        EXPECT_DOUBLE_EQ(TVXProjectionInfosGetXFov(p), c.xfov) << c.name;
        EXPECT_DOUBLE_EQ(TVXProjectionInfosGetYFov(p), c.yfov) << c.name;
        if (c.ortho) {
            EXPECT_DOUBLE_EQ(TVXProjectionInfosGetXMag(p), c.xmag) << c.name;
            EXPECT_DOUBLE_EQ(TVXProjectionInfosGetYMag(p), c.ymag) << c.name;
        }
        EXPECT_DOUBLE_EQ(TVXProjectionInfosGetZNear(p), c.znear) << c.name;
    }
}

// The first camera has an empty common technique and must vanish in both modes. The second has a
// valid projection, so only its extras depend on the mode.
TEST(ColladaCameras, ACameraWithoutProjectionIsDiscardedAndExtrasAreReadUnlessConformanceIsStrict) {
    const std::string libraries =
        "<library_cameras><camera id=\"none\"><optics><technique_common/></optics></camera>"
        "<camera id=\"dof\"><optics><technique_common><perspective><yfov>30</yfov></perspective></technique_common>"
        "</optics><extra><technique profile=\"MAYA\"><depth_of_field><focal_depth>12.5</focal_depth>"
        "<sample_radius>0.75</sample_radius></depth_of_field></technique></extra></camera></library_cameras>";
    for (bool strict : {false, true}) {
        NodesLoad load(
            nodesScene("<node id=\"a\"><instance_camera url=\"#none\"/></node>"
                       "<node id=\"b\"><instance_camera url=\"#dof\"/></node>",
                       libraries),
            strict ? std::vector<const char*>{kTVXIOSceneSourceStrictConformance} : std::vector<const char*>{});
        EXPECT_FALSE(TVXNodeHasAttribute(load.node("a"), kTVXCameraKey));
        EXPECT_TRUE(
            load.logged("Found a camera without either an orthographic projection or a perspective one. "
                        "Discarding the camera. Please ensure the document has been checked for "
                        "consistency."));
        RfIndex count = 0;
        TVXFree(TVXLibraryCopyEntriesWithKind(load.library.get(), TVXCameraGetTypeID(), &count));
        // The discarded camera must not linger in the library either, so only "dof" is counted.
        EXPECT_EQ(count, 1);
        auto* camera =
            static_cast<TVXCamera*>(const_cast<KsObject*>(TVXNodeGetAttribute(load.node("b"), kTVXCameraKey)));
        ASSERT_NE(camera, nullptr);
        // Under strict conformance the expected value comes from a newly created camera, so the
        // test does not repeat the engine's default. The temporary lives until the end of the full
        // expression, long enough for the getter.
        EXPECT_DOUBLE_EQ(TVXCameraGetFocalDepth(camera),
                         strict ? TVXCameraGetFocalDepth(TVXCameraCreate().get()) : 12.5);
        EXPECT_FLOAT_EQ(TVXCameraGetAperture(camera), strict ? TVXCameraGetAperture(TVXCameraCreate().get()) : 0.75f);
    }
}

// The falloff exponent is derived from which attenuation terms are non-zero: a quadratic term
// gives 2, a constant alone gives 0, and all zeros leave the default. Colours need three values
// and get an alpha of 1; with two values the default colour stays.
TEST(ColladaLights, TypesColoursAndFalloffComeFromTheCommonTechnique) {
    Ref<TVXLight> fresh = TVXLightCreate();
    // Defaults are read from an untouched light, so the table stays right if the engine's defaults
    // change. The colour is copied by value and does not depend on the light afterwards.
    const float defaultFalloff = TVXLightGetFloatAttenuation(fresh.get(), kTVXLightAttenuationFalloffExponent);
    const TVXColor4 defaultColor = *TVXLightGetColor(fresh.get());
    struct Case {
        const char* name;
        const char* common;
        int32_t type;
        TVXColor4 color;
        float falloff;
    } cases[] = {
        {"point, constant and quadratic",
         "<point><color>1 0.5 0.25</color><constant_attenuation>1</constant_attenuation>"
         "<quadratic_attenuation>0.1</quadratic_attenuation></point>",
         kTVXLightTypeOmni,
         {1, 0.5f, 0.25f, 1},
         2},
        {"point, constant only",
         "<point><color>1 1 1</color><constant_attenuation>1</constant_attenuation></point>",
         kTVXLightTypeOmni,
         {1, 1, 1, 1},
         0},
        {"point, all zero",
         "<point><color>0 1 0</color><constant_attenuation>0</constant_attenuation><linear_attenuation>0"
         "</linear_attenuation><quadratic_attenuation>0</quadratic_attenuation></point>",
         kTVXLightTypeOmni,
         {0, 1, 0, 1},
         defaultFalloff},
        {"directional",
         "<directional><color>0.2 0.3 0.4</color></directional>",
         kTVXLightTypeDirectional,
         {0.2f, 0.3f, 0.4f, 1},
         defaultFalloff},
        {"a colour with two values", "<ambient><color>0.2 0.3</color></ambient>", kTVXLightTypeAmbient, defaultColor,
         defaultFalloff},
    };
    for (const Case& c : cases) {
        std::string libraries = std::string("<library_lights><light id=\"l\"><technique_common>") + c.common +
                                "</technique_common></light></library_lights>";
        NodesLoad load(nodesScene("<node id=\"n\"><instance_light url=\"#l\"/></node>", libraries));
        auto* light = static_cast<TVXLight*>(const_cast<KsObject*>(TVXNodeGetAttribute(load.node("n"), kTVXLightKey)));
        ASSERT_NE(light, nullptr) << c.name;
        EXPECT_EQ(TVXLightGetType(light), c.type) << c.name;
        const TVXColor4* color = TVXLightGetColor(light);
        EXPECT_FLOAT_EQ(color->r, c.color.r) << c.name;
        EXPECT_FLOAT_EQ(color->g, c.color.g) << c.name;
        EXPECT_FLOAT_EQ(color->b, c.color.b) << c.name;
        EXPECT_FLOAT_EQ(color->a, c.color.a) << c.name;
        EXPECT_FLOAT_EQ(TVXLightGetFloatAttenuation(light, kTVXLightAttenuationFalloffExponent), c.falloff) << c.name;
    }
}

// The common technique is read first, then the extras of MAX3D, then those of Kemova, each
// overriding what came before. For the light "tool" the outer angle goes from 30 to 40 to 45, and
// the shadow that the first tool asks for is switched off by the second.
TEST(ColladaLights, ExtrasOfTwoToolsSetDistancesAttenuationAndShadowsWithTheLaterToolWinning) {
    const std::string spot =
        "<technique_common><spot><color>1 1 1</color><falloff_angle>30</falloff_angle>"
        "<falloff_exponent>2</falloff_exponent></spot></technique_common>";
    const std::string libraries =
        "<library_lights>"
        "<light id=\"far\">" +
        spot +
        "<extra><technique profile=\"MAX3D\"><use_far_attenuation>0</use_far_attenuation>"
        "<far_attenuation_end>10</far_attenuation_end><far_attenuation_start>4</far_attenuation_start>"
        "<attenuation_near_start>0.5</attenuation_near_start><hotspot_beam>20</hotspot_beam></technique></extra>"
        "</light>"
        "<light id=\"tool\">" +
        spot +
        "<extra><technique profile=\"MAX3D\"><falloff>40</falloff><shadow_attributes><type>1</type>"
        "</shadow_attributes></technique><technique profile=\"Kemova\"><attenuationEnd>50</attenuationEnd>"
        "<shadow><enable>0</enable><color>0.1 0.2 0.3 0.4</color><shadowRadius>3</shadowRadius></shadow>"
        "<fresnel><exponent>5</exponent><bias>1 2</bias><direction>0 0 1</direction></fresnel>"
        "<spotParameters><outerAngle>45</outerAngle></spotParameters></technique></extra></light>"
        "</library_lights>";
    for (bool strict : {false, true}) {
        NodesLoad load(
            nodesScene("<node id=\"a\"><instance_light url=\"#far\"/></node>"
                       "<node id=\"b\"><instance_light url=\"#tool\"/></node>",
                       libraries),
            strict ? std::vector<const char*>{kTVXIOSceneSourceStrictConformance} : std::vector<const char*>{});
        Ref<TVXLight> fresh = TVXLightCreate();
        auto* far = static_cast<TVXLight*>(const_cast<KsObject*>(TVXNodeGetAttribute(load.node("a"), kTVXLightKey)));
        auto* tool = static_cast<TVXLight*>(const_cast<KsObject*>(TVXNodeGetAttribute(load.node("b"), kTVXLightKey)));
        ASSERT_NE(far, nullptr);
        ASSERT_NE(tool, nullptr);
        // Type and falloff exponent come from the common technique, so they must hold in both
        // modes and are checked before the split.
        EXPECT_EQ(TVXLightGetType(far), kTVXLightTypeSpot);
        EXPECT_FLOAT_EQ(TVXLightGetFloatAttenuation(far, kTVXLightSpotFalloffExponent), 2);
        if (strict) {
            EXPECT_DOUBLE_EQ(TVXLightGetZFar(far), TVXLightGetZFar(fresh.get()));
            // The value written in the common technique, untouched by the 40 and 45 of the two
            // tools.
            EXPECT_FLOAT_EQ(TVXLightGetFloatAttenuation(tool, kTVXLightSpotOuterAngle), 30);
            EXPECT_EQ(TVXLightGetCastShadow(tool), TVXLightGetCastShadow(fresh.get()));
            // The remaining expectations describe values taken from the extras and would fail
            // under strict conformance.
            continue;
        }
        // Without far attenuation the far values set the distance only.
        EXPECT_DOUBLE_EQ(TVXLightGetZFar(far), 10);
        EXPECT_FLOAT_EQ(TVXLightGetFloatAttenuation(far, kTVXLightAttenuationEnd),
                        TVXLightGetFloatAttenuation(fresh.get(), kTVXLightAttenuationEnd));
        EXPECT_FLOAT_EQ(TVXLightGetFloatAttenuation(far, kTVXLightAttenuationStart),
                        TVXLightGetFloatAttenuation(fresh.get(), kTVXLightAttenuationStart));
        // The near attenuation start serves as the near distance, and hotspot_beam as the inner
        // angle. This light's extras have no falloff, so its outer angle stays at the common 30.
        EXPECT_DOUBLE_EQ(TVXLightGetZNear(far), 0.5);
        EXPECT_FLOAT_EQ(TVXLightGetFloatAttenuation(far, kTVXLightSpotInnerAngle), 20);
        EXPECT_FLOAT_EQ(TVXLightGetFloatAttenuation(far, kTVXLightSpotOuterAngle), 30);

        EXPECT_FLOAT_EQ(TVXLightGetFloatAttenuation(tool, kTVXLightSpotOuterAngle), 45);
        EXPECT_FLOAT_EQ(TVXLightGetFloatAttenuation(tool, kTVXLightAttenuationEnd), 50);
        EXPECT_FALSE(TVXLightGetCastShadow(tool));
        // All four colour components are read from the extra, so the alpha is the written 0.4 and
        // not the 1 given to three-value light colours.
        EXPECT_FLOAT_EQ(TVXLightGetShadowColor(tool)->a, 0.4f);
        EXPECT_FLOAT_EQ(TVXLightGetShadowSoftenFactor(tool), 3);
        EXPECT_FLOAT_EQ(TVXLightGetFresnelExponent(tool), 5);
        // The bias of a new light is fetched for comparison, because the expected outcome is
        // "unchanged" and not a fixed number.
        TVXVector3 bias, direction, freshBias;
        TVXLightGetFresnelBias(&bias, tool);
        TVXLightGetFresnelBias(&freshBias, fresh.get());
        TVXLightGetFresnelDirection(&direction, tool);
        EXPECT_EQ(bias.y, freshBias.y);  // two numbers of three leave the bias as it was
        EXPECT_EQ(direction.z, 1);
    }
}

// A kernel in a node's extras is used only if document programs are allowed and neither safe mode
// nor strict conformance is on. Either of those wins over the permission.
TEST(ColladaNodes, KernelExtrasAreLookedAtOnlyWhenDocumentProgramsAreAllowedOutsideSafeMode) {
    const std::string node =
        "<node id=\"n\"><extra><technique profile=\"OpenCL\" xmlns:OpenCL=\"http://www.khronos.org/opencl\">"
        "<kernel id=\"k\"><code sid=\"c\">__kernel void run(__global float* v) {}</code><name source=\"c\">run</name>"
        "</kernel><OpenCL:instance_kernel url=\"#k\"/></technique></extra></node>";
    struct Case {
        const char* name;
        std::vector<const char*> flags;
        // Null means that nothing about a kernel may be logged. Only the default setting explains
        // itself; with safe mode or strict conformance the kernel is passed over silently.
        const char* message;
        bool profile;
    } cases[] = {
        {"by default", {}, "The node's kernel is not used: document programs are off", false},
        {"allowed", {kTVXIOSceneSourceAllowDocumentPrograms}, nullptr, true},
        {"allowed in safe mode",
         {kTVXIOSceneSourceAllowDocumentPrograms, kTVXIOSceneSourceUseSafeMode},
         nullptr,
         false},
        {"allowed with strict conformance",
         {kTVXIOSceneSourceAllowDocumentPrograms, kTVXIOSceneSourceStrictConformance},
         nullptr,
         false},
    };
    for (const Case& c : cases) {
        NodesLoad load(nodesScene(node), c.flags);
        ASSERT_TRUE(load.converted) << c.name;
        EXPECT_EQ(TVXNodeHasAttribute(load.node("n"), "OpenCLProfile"), c.profile) << c.name;
        if (c.message) {
            EXPECT_TRUE(load.logged(c.message)) << c.name;
        }
        // The default message contains the word "kernel", so this holds for the first case and
        // demands silence in the other three. It also catches a complaint about the kernel in the
        // case where it is accepted.
        EXPECT_EQ(load.logged("kernel"), c.message != nullptr) << c.name;
    }
}
