/*
 * Builds small COLLADA documents as text, converts them and checks the skins, skinners and morphs
 * that end up on the scene's nodes. skinController turns a SkinSpec into a controller element,
 * skinScene or a scene written out in the test adds geometry and nodes around it, and
 * ControllerLoad converts the whole text at once, so a test only looks up nodes and reads the log.
 * The pieces agree by name alone: the default geometry is g, the joint nodes n0 to n2 carry the
 * sids j0 to j2, and an instance names its controller by id. Each test builds its own document and
 * shares no state with the others.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/TVXEntity.h"
#include "engine/core/TVXGeometry.h"
#include "engine/core/TVXMesh.h"
#include "engine/core/TVXMorph.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/core/TVXScene.h"
#include "engine/core/TVXSkin.h"
#include "engine/utilities/TVXSkinner.h"
#include "platform/Rf/RfArray.h"
#include "platform/Rf/RfDictionary.h"
#include "platform/Rf/RfValue.h"
#include "sceneio/collada/TVXIOColladaNodes.h"
#include "tests/sceneio/support/SceneIOTestSupport.h"

// The skin fixtures are designated initialisers naming only what a case changes.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// Conversion runs inside the constructor, so `converted`, the log and the node lookups are ready
// as soon as the object exists. The constructor cannot report a failure itself, which is why tests
// assert `converted` first.
struct ControllerLoad : vxtest::ColladaConversion {
    explicit ControllerLoad(const std::string& body) : ColladaConversion(body) { convert(); }
    // Gives null both for a node that does not exist and for a node without a skinner, so a test
    // that expects null cannot tell the two apart. The cast is unchecked: it relies on the
    // attribute under the skinner key being a TVXSkinner.
    TVXSkinner* skinner(const char* id) {
        TVXNode* n = node(id);
        return n ? static_cast<TVXSkinner*>(const_cast<KsObject*>(TVXNodeGetAttribute(n, kTVXSkinnerKey))) : nullptr;
    }
};

// A geometry "g" of `n` vertices in one triangle list.
std::string meshes(int n, const std::string& more = "") {
    std::string p;
    // The bound i + 2 < n leaves out an incomplete last triangle, which keeps the index list in
    // step with the n / 3 passed as the triangle count. With n = 3 the list is "0 1 2 "; with n =
    // 5 it is still one triangle, and 5 / 3 is 1.
    for (int i = 0; i + 2 < n; i += 3)
        p += std::to_string(i) + " " + std::to_string(i + 1) + " " + std::to_string(i + 2) + " ";
    return "<library_geometries>" +
           vxtest::geometry("g", n, vxtest::triangles(vxtest::vertexInput("g-v", 0), p, n / 3)) + more +
           "</library_geometries>";
}

std::string join(const std::vector<double>& values) {
    std::string text;
    // std::to_string writes six decimals, so 0.25 becomes "0.250000" and a weight smaller than
    // 0.0000005 would reach the document as zero.
    for (double v : values) text += std::to_string(v) + " ";
    return text;
}

// One 4x4 identity of sixteen numbers for each joint, the amount that the matrix accessor with its
// stride of 16 reads per joint.
std::string identities(size_t joints) {
    std::string text;
    for (size_t j = 0; j < joints; ++j) text += "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 ";
    return text;
}

// Describes one skin controller with defaults that most cases keep. Designated initialisers must
// name the fields in the order declared here, so moving a field breaks the cases that set it.
// `vcount` lists how many influences each vertex has, and `v` holds their index tuples, one index
// per input offset.
struct SkinSpec {
    std::string id = "skin";
    std::string source = "#g";
    std::vector<std::string> joints = {"j0", "j1", "j2"};
    bool idrefs = false;
    std::vector<double> weights = {1};
    std::string vcount;
    std::string v;
    // #JOINTS and #WEIGHTS are placeholders that skinController replaces with the ids of this
    // skin's own sources. A case that overrides the inputs has to write the same placeholders, not
    // finished ids.
    std::string weightInputs =
        "<input semantic=\"JOINT\" source=\"#JOINTS\" offset=\"0\"/>"
        "<input semantic=\"WEIGHT\" source=\"#WEIGHTS\" offset=\"1\"/>";
    // Written only as the count attribute of vertex_weights. It does not follow from `vcount`, so
    // a case may list fewer or more entries than it announces.
    int vertexCount = 3;
    std::string bindShape;
};

// Every id in the controller starts with the skin's own id, so several skins can stand in one
// document without their sources clashing. The array and accessor counts come from the sizes of
// `joints` and `weights`, while `vcount` and `v` are copied unchecked, which lets a case put
// faulty lists there.
std::string skinController(const SkinSpec& s) {
    std::string names;
    for (const std::string& j : s.joints) names += j + " ";
    const std::string prefix = s.id + "-";
    // The joint array's element and the accessor's param type further down both switch on
    // `idrefs`. They have to change together, since the array holds node ids in one form and plain
    // names in the other.
    std::string arrays = s.idrefs ? "<IDREF_array id=\"" + prefix + "jn\" count=\"" + std::to_string(s.joints.size()) +
                                        "\">" + names + "</IDREF_array>"
                                  : "<Name_array id=\"" + prefix + "jn\" count=\"" + std::to_string(s.joints.size()) +
                                        "\">" + names + "</Name_array>";
    std::string inputs = s.weightInputs;
    for (const char* word : {"JOINTS", "WEIGHTS"}) {
        std::string key = std::string("#") + word;
        // For the id "skin", "#JOINTS" becomes "#skin-JOINTS". The new text no longer contains
        // "#JOINTS", and the search goes on from at + 1, so the loop ends and a placeholder used
        // twice is replaced twice.
        for (size_t at = inputs.find(key); at != std::string::npos; at = inputs.find(key, at + 1))
            inputs.replace(at, key.size(), "#" + prefix + word);
    }
    return "<controller id=\"" + s.id + "\"><skin source=\"" + s.source + "\">" + s.bindShape + "<source id=\"" +
           prefix + "JOINTS\">" + arrays + "<technique_common><accessor source=\"#" + prefix + "jn\" count=\"" +
           std::to_string(s.joints.size()) + "\"><param name=\"JOINT\" type=\"" + (s.idrefs ? "IDREF" : "name") +
           "\"/></accessor></technique_common></source><source id=\"" + prefix + "IBM\"><float_array id=\"" + prefix +
           "ibm\" count=\"" + std::to_string(16 * s.joints.size()) + "\">" + identities(s.joints.size()) +
           "</float_array><technique_common><accessor source=\"#" + prefix + "ibm\" count=\"" +
           std::to_string(s.joints.size()) +
           "\" stride=\"16\"><param type=\"float4x4\"/></accessor></technique_common></source><source id=\"" + prefix +
           "WEIGHTS\"><float_array id=\"" + prefix + "w\" count=\"" + std::to_string(s.weights.size()) + "\">" +
           join(s.weights) + "</float_array><technique_common><accessor source=\"#" + prefix + "w\" count=\"" +
           std::to_string(s.weights.size()) + "\"><param type=\"float\"/></accessor></technique_common></source>" +
           "<joints><input semantic=\"JOINT\" source=\"#" + prefix +
           "JOINTS\"/><input semantic=\"INV_BIND_MATRIX\" "
           "source=\"#" +
           prefix + "IBM\"/></joints><vertex_weights count=\"" + std::to_string(s.vertexCount) + "\">" + inputs +
           "<vcount>" + s.vcount + "</vcount><v>" + s.v + "</v></vertex_weights></skin></controller>";
}

// Joint nodes j0..j2 (sids), below "arm", and the skinned node.
std::string skinScene(const std::string& controllers, const std::string& skinned, int vertices = 3) {
    // The joints form a branch as well as a chain: n0 and n1 are siblings below arm, and n2 lies
    // below n1. `skinned` goes beside arm, at the top of the visual scene, so the skinned node is
    // not part of the skeleton.
    return meshes(vertices) + "<library_controllers>" + controllers + "</library_controllers>" +
           "<library_visual_scenes><visual_scene id=\"vs\"><node id=\"arm\"><node id=\"n0\" sid=\"j0\"/>"
           "<node id=\"n1\" sid=\"j1\"><node id=\"n2\" sid=\"j2\"/></node></node>" +
           skinned + "</visual_scene></library_visual_scenes><scene><instance_visual_scene url=\"#vs\"/></scene>";
}

// `inner` goes inside the instance_controller element, the place for skeleton elements; left
// empty, the instance names no skeleton.
std::string instance(const char* node, const char* controller, const std::string& inner = "") {
    return std::string("<node id=\"") + node + "\"><instance_controller url=\"#" + controller + "\">" + inner +
           "</instance_controller></node>";
}

// Influences of all vertices in one flat list: those of vertex i are the entries from starts[i] up
// to, not including, starts[i + 1]. Starts {0, 2, 3, 3} thus mean two influences, one and none.
struct Influences {
    std::vector<int64_t> starts;
    std::vector<int16_t> joints;
    std::vector<float> weights;
};

// Copies the skin's arrays into vectors, so that a whole array can be compared in one expectation
// and gtest prints both sides when they differ.
Influences influencesOf(TVXSkin* skin) {
    int64_t* starts = nullptr;
    int16_t* joints = nullptr;
    float* weights = nullptr;
    TVXSkinGetVertexWeightsPointers(skin, &starts, &joints, &weights);
    Influences out;
    const int64_t vertices = TVXSkinGetVertexCount(skin);
    // There is one start more than there are vertices; the last one closes the final vertex's
    // range. The other two arrays are as long as the total number of weights.
    out.starts.assign(starts, starts + vertices + 1);
    out.joints.assign(joints, joints + TVXSkinGetWeightsCount(skin));
    out.weights.assign(weights, weights + TVXSkinGetWeightsCount(skin));
    return out;
}

}  // namespace

// In the first case vertex 0 names joints 0, 1 and 2 with weights 0.5, 0 and 1.5. The zero is
// dropped and the rest divided by their sum of 2, giving 0.25 and 0.75. Vertex 1 keeps joint 1
// with weight 1, and vertex 2 has no influence at all.
TEST(ColladaSkins, WeightsAreNormalisedPerVertexAndNegligibleOrOutOfRangeInfluencesAreDropped) {
    struct Case {
        const char* name;
        // With declared offsets the tuples in `v` are three indices wide: "0 1 5" is weight 0,
        // joint 1 and an index for the extra input, which is stepped over. Reading pairs instead,
        // or taking the joint first, would give joints other than 1 and 2.
        SkinSpec spec;
        // In the out-of-range case joint 7, joint -1 and weight 9 do not exist, so three
        // influences go. Vertex 1 loses both of its own and becomes an empty range, which is why
        // the starts repeat the 1 in {0, 1, 1, 2}.
        std::vector<int64_t> starts;
        std::vector<int16_t> joints;
        std::vector<float> weights;
        // Each text is searched for in the log, so a part of the message is enough. In the last
        // case `vcount` promises two influences, but `v` ends after "0 0 1": the first pair is
        // read, the second lacks its weight index, and vertices 1 and 2, missing from `vcount`,
        // get none.
        std::vector<std::string> messages;
    } cases[] = {
        {"zero weights are skipped",
         {.weights = {0.5, 0, 1.5, 1}, .vcount = "3 1 0", .v = "0 0 1 1 2 2 1 3"},
         {0, 2, 3, 3},
         {0, 2, 1},
         {0.25f, 0.75f, 1},
         {"Skinning: skipped 1 influences with weight 0 on 3 vertices"}},
        {"joint and weight indices outside their arrays",
         {.weights = {1, 1}, .vcount = "2 2 1", .v = "0 0 7 1 -1 0 1 9 2 1"},
         {0, 1, 1, 2},
         {0, 2},
         {1, 1},
         {"names 3 joints or weights it does not have: skipped"}},
        {"declared offsets and an extra input",
         {.weights = {0.2, 0.8},
          .vcount = "2 0 0",
          .v = "0 1 5 1 2 6",
          .weightInputs = "<input semantic=\"WEIGHT\" source=\"#WEIGHTS\" offset=\"0\"/>"
                          "<input semantic=\"JOINT\" source=\"#JOINTS\" offset=\"1\"/>"
                          "<input semantic=\"EXTRA\" source=\"#WEIGHTS\" offset=\"2\"/>"},
         {0, 2, 2, 2},
         {1, 2},
         {0.2f, 0.8f},
         {}},
        {"lists shorter than the counts",
         {.weights = {1}, .vcount = "2", .v = "0 0 1"},
         {0, 1, 1, 1},
         {0},
         {1},
         {"has fewer influences than its vertices name"}},
    };
    for (const Case& c : cases) {
        // "body" is the skinned node and "skin" the default SkinSpec id. A case that set its own
        // id would have to be instanced under that id here.
        ControllerLoad load(skinScene(skinController(c.spec), instance("body", "skin")));
        ASSERT_TRUE(load.converted) << c.name;
        TVXSkinner* skinner = load.skinner("body");
        ASSERT_NE(skinner, nullptr) << c.name;
        TVXSkin* skin = TVXSkinnerGetSkin(skinner);
        ASSERT_EQ(TVXSkinGetVertexCount(skin), 3) << c.name;
        Influences got = influencesOf(skin);
        EXPECT_EQ(got.starts, c.starts) << c.name;
        EXPECT_EQ(got.joints, c.joints) << c.name;
        // The sizes must match before the loop indexes both vectors, hence ASSERT. The weights are
        // compared with a float tolerance because they come out of a division.
        ASSERT_EQ(got.weights.size(), c.weights.size()) << c.name;
        for (size_t i = 0; i < c.weights.size(); ++i) EXPECT_FLOAT_EQ(got.weights[i], c.weights[i]) << c.name;
        for (const std::string& message : c.messages) EXPECT_TRUE(load.logged(message)) << c.name << ": " << message;
    }
}

TEST(ColladaSkins, MoreThanFourInfluencesWarnOnceAndTheBindShapeIsTransposedOrTheIdentity) {
    // Two vertices have five influences each, so a warning issued per vertex would show up twice.
    // Joints 0 and 1 are named twice within a vertex, and the expected maximum of 5 shows that
    // repeated joints are not merged.
    SkinSpec wide{.weights = {1, 1, 1, 1, 1}, .vcount = "5 5 0", .v = "0 0 1 1 2 2 0 3 1 4 0 0 1 1 2 2 0 3 1 4"};
    wide.bindShape = "<bind_shape_matrix>1 0 0 5 0 1 0 6 0 0 1 7 0 0 0 1</bind_shape_matrix>";
    // Each of the three skins deforms a geometry of its own, g, g2 or g3, so the mesh duplication
    // for a second skin of one geometry stays out of this test.
    SkinSpec plain{.id = "plain", .source = "#g2", .weights = {1}, .vcount = "1 1 1", .v = "0 0 1 0 2 0"};
    SkinSpec shortShape{.id = "short", .source = "#g3", .weights = {1}, .vcount = "1 1 1", .v = "0 0 1 0 2 0"};
    // Eleven values with 2 on the diagonal: if the incomplete matrix were used as far as it goes,
    // the scale would show up in the comparison with the identity.
    shortShape.bindShape = "<bind_shape_matrix>2 0 0 5 0 2 0 6 0 0 2</bind_shape_matrix>";
    ControllerLoad load(
        meshes(3, vxtest::geometry("g2", 3, vxtest::triangles(vxtest::vertexInput("g2-v", 0), "0 1 2", 1)) +
                      vxtest::geometry("g3", 3, vxtest::triangles(vxtest::vertexInput("g3-v", 0), "0 1 2", 1))) +
        "<library_controllers>" + skinController(wide) + skinController(plain) + skinController(shortShape) +
        "</library_controllers><library_visual_scenes><visual_scene id=\"vs\">" + instance("a", "skin") +
        instance("b", "plain") + instance("c", "short") +
        "</visual_scene></library_visual_scenes><scene><instance_visual_scene url=\"#vs\"/></scene>");
    TVXSkin* skin = TVXSkinnerGetSkin(load.skinner("a"));
    EXPECT_EQ(TVXSkinGetMaxInfluencesPerVertex(skin), 5);
    size_t warnings = 0;
    // Adds the bool of each comparison, 0 or 1, and so counts matching entries; `logged` could
    // tell only that there is at least one.
    for (const TVXIOColladaLogEntry& entry : load.context.log)
        warnings += entry.text.find("more than 4 non-zero influences") != std::string::npos;
    EXPECT_EQ(warnings, 1u);
    const TVXMatrix4x4* shape = TVXSkinGetDefaultShapeMatrix(skin);
    // The document writes matrices row by row, with the translation 5, 6, 7 at positions 3, 7 and
    // 11. The engine's matrix holds it at 12, 13 and 14, so an untransposed copy fails here.
    EXPECT_EQ(shape->m[12], 5);
    EXPECT_EQ(shape->m[13], 6);
    EXPECT_EQ(shape->m[14], 7);
    TVXMatrix4x4 identity;
    TVXMatrix4x4MakeIdentity(&identity);
    // Without a bind shape, or with one of fewer than sixteen values, the identity.
    for (const char* id : {"b", "c"}) {
        ASSERT_NE(load.skinner(id), nullptr) << id;
        const TVXMatrix4x4* plainShape = TVXSkinGetDefaultShapeMatrix(TVXSkinnerGetSkin(load.skinner(id)));
        for (int i = 0; i < 16; ++i) EXPECT_EQ(plainShape->m[i], identity.m[i]) << id << " " << i;
    }
}

TEST(ColladaSkins, SkinsThatCannotBeReadAreSkippedWithTheirReason) {
    SkinSpec many{.weights = {1}, .vcount = "1 1 1", .v = "0 0 0 0 0 0"};
    // The default joints j0 to j2 have to go first; otherwise the count would be 32771 instead of
    // the 32768 named in the expected message.
    many.joints.clear();
    // 32768 is one more than the largest int16_t, the type in which a skin stores its joint
    // indices.
    for (int j = 0; j < 32768; ++j) many.joints.push_back("j" + std::to_string(j));
    std::string manyText = skinController(many);
    // The joint-count check comes before the matrices are looked at: a short matrix list keeps the fixture small.
    manyText.replace(manyText.find(identities(32768)), identities(32768).size(), identities(1));
    // #vs does exist in the document but is the visual scene, so this reaches the check of the
    // element's type and not that of a dangling reference.
    SkinSpec notGeometry{.source = "#vs", .vcount = "1 1 1", .v = "0 0 0 0 0 0"};
    SkinSpec noWeights{.vcount = "1 1 1",
                       .v = "0 0 0 0 0 0",
                       .weightInputs = "<input semantic=\"JOINT\" source=\"#JOINTS\" offset=\"0\"/>"};
    // The joints element names the JOINTS source while the JOINT input of vertex_weights points at
    // WEIGHTS. The two must be the same source, or the indices in `v` would count in a different
    // list from the bones.
    SkinSpec otherJoints{.vcount = "1 1 1",
                         .v = "0 0 0 0 0 0",
                         .weightInputs =
                             "<input semantic=\"JOINT\" source=\"#WEIGHTS\" offset=\"0\"/>"
                             "<input semantic=\"WEIGHT\" source=\"#WEIGHTS\" offset=\"1\"/>"};
    struct Case {
        const char* name;
        std::string controller;
        const char* message;
    } cases[] = {
        {"more joints than 16 bits hold", manyText,
         "Skipping the skin with source #g: it has 32768 joints, more than the 32767 supported"},
        {"a source that is no geometry", skinController(notGeometry),
         "Skipping the skin with source #vs: it is not a geometry, or it is an invalid geometry"},
        {"no weights", skinController(noWeights), "Skipping the skin with source #g: vertex weights source not found"},
        {"two joint sources", skinController(otherJoints),
         "Skipping the skin with source #g: found two different sources for the bones"},
    };
    for (const Case& c : cases) {
        // An unreadable skin costs only its own deformer: the conversion as a whole still
        // succeeds, the node stays without a skinner, and the log gives the reason.
        ControllerLoad load(skinScene(c.controller, instance("body", "skin")));
        ASSERT_TRUE(load.converted) << c.name;
        EXPECT_EQ(load.skinner("body"), nullptr) << c.name;
        EXPECT_TRUE(load.logged(c.message)) << c.name;
    }
}

TEST(ColladaSkins, JointsAreFoundBySidIdOrNameAndAMissingOneKeepsItsPlaceHeldByTheSkeleton) {
    // The four names take different routes: j2 and j0 are sids, Named is the name of a node
    // outside arm, and ghost matches nothing. The last vertex is bound to joint 3, the ghost, so
    // removing that entry from the joint list would leave its index pointing past the end.
    SkinSpec bySid{
        .id = "bysid", .joints = {"j2", "j0", "Named", "ghost"}, .weights = {1}, .vcount = "1 1 1", .v = "0 0 1 0 3 0"};
    // Here the joints are node ids in an IDREF array: n1 exists, nowhere does not. Two instances
    // use this controller with different skeletons.
    SkinSpec byID{.id = "byid",
                  .joints = {"n1", "nowhere"},
                  .idrefs = true,
                  .weights = {1},
                  .vcount = "1 1 1",
                  .v = "0 0 0 0 0 0"};
    std::string scene = meshes(3) + "<library_controllers>" + skinController(bySid) + skinController(byID) +
                        "</library_controllers><library_visual_scenes><visual_scene id=\"vs\"><node id=\"arm\">"
                        "<node id=\"n0\" sid=\"j0\"/><node id=\"n1\" sid=\"j1\"><node id=\"n2\" sid=\"j2\"/></node>"
                        "</node><node id=\"other\" name=\"Named\"/>" +
                        instance("a", "bysid", "<skeleton>#n0</skeleton><skeleton>#n1</skeleton>") +
                        instance("b", "byid", "<skeleton>#vs</skeleton>") +
                        instance("c", "byid", "<skeleton>#missing</skeleton>") +
                        "</visual_scene></library_visual_scenes><scene><instance_visual_scene url=\"#vs\"/></scene>";
    ControllerLoad load(scene);
    ASSERT_TRUE(load.converted);
    TVXSkinner* a = load.skinner("a");
    ASSERT_NE(a, nullptr);
    // Two sibling skeletons: their parent is the skeleton root.
    EXPECT_EQ(TVXSkinnerGetSkeleton(a), load.node("arm"));
    RfArrayRef joints = TVXSkinnerGetJoints(a);
    ASSERT_EQ(RfArrayGetCount(joints), 4);
    EXPECT_EQ(RfArrayGetValueAtIndex(joints, 0), static_cast<const void*>(load.node("n2")));
    // The joint list follows the order of the controller's names, not that of the node tree: j2
    // comes first although its node is the deepest. The indices stored in the skin rely on this
    // order.
    EXPECT_EQ(RfArrayGetValueAtIndex(joints, 1), static_cast<const void*>(load.node("n0")));
    EXPECT_EQ(RfArrayGetValueAtIndex(joints, 2), static_cast<const void*>(load.node("other")));
    // The missing joint's slot holds the skeleton root, so the array keeps four entries and the
    // indices before and after it stay valid.
    EXPECT_EQ(RfArrayGetValueAtIndex(joints, 3), static_cast<const void*>(load.node("arm")));
    EXPECT_TRUE(load.logged("Could not find the bone for the sid ghost"));

    TVXSkinner* b = load.skinner("b");
    ASSERT_NE(b, nullptr);
    // A skeleton that refers to the visual scene itself stands for the scene's root node, which
    // then also fills the slot of the missing joint "nowhere".
    EXPECT_EQ(TVXSkinnerGetSkeleton(b), load.root());
    RfArrayRef idJoints = TVXSkinnerGetJoints(b);
    ASSERT_EQ(RfArrayGetCount(idJoints), 2);
    EXPECT_EQ(RfArrayGetValueAtIndex(idJoints, 0), static_cast<const void*>(load.node("n1")));
    EXPECT_EQ(RfArrayGetValueAtIndex(idJoints, 1), static_cast<const void*>(load.root()));
    // Using the scene as skeleton is handled and must not be reported as a failure. A skeleton URI
    // that leads nowhere, as in instance c, is reported.
    EXPECT_FALSE(load.logged("Failed to find the skeleton for ID TVXIOVisualScene"));
    EXPECT_TRUE(load.logged("Could not find a skeleton for the URI #missing"));
}

TEST(ColladaSkins, EachInstanceGetsItsOwnGeometryAndASecondSkinOfAGeometryItsOwnMesh) {
    // Both controllers have #g as their source. Instances a and b share the first one, and c uses
    // the second, which separates sharing per controller from sharing per geometry.
    SkinSpec first{.id = "first", .vcount = "1 1 1", .v = "0 0 1 0 2 0"};
    SkinSpec second{.id = "second", .vcount = "1 1 1", .v = "0 0 1 0 2 0"};
    ControllerLoad load(skinScene(skinController(first) + skinController(second),
                                  instance("a", "first") + instance("b", "first") + instance("c", "second")));
    ASSERT_TRUE(load.converted);
    TVXSkin* skinA = TVXSkinnerGetSkin(load.skinner("a"));
    // Skins belong to the controller: two instances get the same TVXSkin, although each node has
    // its own TVXSkinner.
    EXPECT_EQ(skinA, TVXSkinnerGetSkin(load.skinner("b")));
    TVXSkin* skinC = TVXSkinnerGetSkin(load.skinner("c"));
    ASSERT_NE(skinC, skinA);
    // The second skin of g gets another mesh than the first, and the message checked below reports
    // the copy.
    EXPECT_NE(VXTVX_GeometryGetMesh(TVXSkinGetBaseGeometry(skinA)),
              VXTVX_GeometryGetMesh(TVXSkinGetBaseGeometry(skinC)));
    EXPECT_TRUE(load.logged("We don't support mesh sharing between multiple skins; duplicating"));
    RfTypeRef geometryA = TVXNodeGetAttribute(load.node("a"), kTVXGeometryKey);
    RfTypeRef geometryB = TVXNodeGetAttribute(load.node("b"), kTVXGeometryKey);
    ASSERT_NE(geometryA, nullptr);
    EXPECT_NE(geometryA, geometryB);
    // The geometry on the node is also a different object from the skin's base geometry, so an
    // instance does not hand out the one its skin refers to.
    EXPECT_NE(geometryA, static_cast<RfTypeRef>(TVXSkinGetBaseGeometry(skinA)));
}

TEST(ColladaMorphs, MorphsReadMethodTargetsAndWeightsAndAreSharedByTheInstancesOfTheirController) {
    // Builds a morph controller of g with the targets t1 and t2. `method` is a whole attribute
    // with its leading space, or empty to leave it out; `inputs` and `weightArray` are raw
    // elements, so a case can give several weight inputs or an array of the wrong type. The
    // array's id has to be the controller's id followed by "-w", because the accessor refers to
    // it.
    auto morph = [](const char* id, const char* method, const std::string& inputs, const char* weightArray) {
        return std::string("<controller id=\"") + id + "\"><morph source=\"#g\"" + method + "><source id=\"" + id +
               "-targets\"><IDREF_array id=\"" + id +
               "-t\" count=\"2\">t1 t2</IDREF_array><technique_common>"
               "<accessor source=\"#" +
               id +
               "-t\" count=\"2\"><param type=\"IDREF\"/></accessor></technique_common>"
               "</source><source id=\"" +
               id + "-weights\">" + weightArray + "<technique_common><accessor source=\"#" + id +
               "-w\" count=\"2\"><param type=\"float\"/></accessor></technique_common></source><targets>"
               "<input semantic=\"MORPH_TARGET\" source=\"#" +
               id + "-targets\"/>" + inputs +
               "</targets></morph>"
               "</controller>";
    };
    auto weights = [](const char* id) {
        return "<input semantic=\"MORPH_WEIGHT\" source=\"#" + std::string(id) + "-weights\"/>";
    };
    const std::string geometries =
        vxtest::geometry("t1", 3, vxtest::triangles(vxtest::vertexInput("t1-v", 0), "0 1 2", 1)) +
        vxtest::geometry("t2", 3, vxtest::triangles(vxtest::vertexInput("t2-v", 0), "0 1 2", 1));
    // rel states its method, norm leaves it out and has a first weight input that leads nowhere,
    // names holds its weights in an IDREF array, and none is a controller without content.
    const std::string controllers =
        morph("rel", " method=\"RELATIVE\"", weights("rel"),
              "<float_array id=\"rel-w\" count=\"2\">0.25 0.75</float_array>") +
        morph("norm", "", "<input semantic=\"MORPH_WEIGHT\" source=\"#nowhere\"/>" + weights("norm"),
              "<float_array id=\"norm-w\" count=\"2\">0.5 0.5</float_array>") +
        morph("names", "", weights("names"), "<IDREF_array id=\"names-w\" count=\"2\">t1 t2</IDREF_array>") +
        "<controller id=\"none\"/>";
    ControllerLoad load(meshes(3, geometries) + "<library_controllers>" + controllers +
                        "</library_controllers><library_visual_scenes><visual_scene id=\"vs\">" + instance("a", "rel") +
                        instance("b", "rel") + instance("c", "norm") + instance("d", "names") + instance("e", "none") +
                        "</visual_scene></library_visual_scenes><scene><instance_visual_scene url=\"#vs\"/></scene>");
    ASSERT_TRUE(load.converted);
    auto morpherOf = [&](const char* id) {
        return static_cast<TVXMorpher*>(const_cast<KsObject*>(TVXNodeGetAttribute(load.node(id), kTVXMorpherKey)));
    };
    ASSERT_NE(morpherOf("a"), nullptr);
    ASSERT_NE(morpherOf("b"), nullptr);
    TVXMorph* relative = TVXMorpherGetMorph(morpherOf("a"));
    // Nodes a and b have their own morphers but one morph between them, as both instance the
    // controller rel.
    EXPECT_EQ(relative, TVXMorpherGetMorph(morpherOf("b")));
    EXPECT_EQ(TVXMorphGetMorphingType(relative), 1u);
    EXPECT_FLOAT_EQ(TVXMorphGetWeightAtIndex(relative, 0), 0.25f);
    EXPECT_FLOAT_EQ(TVXMorphGetWeightAtIndex(relative, 1), 0.75f);
    RfArrayRef targets = TVXMorphGetTargets(relative);
    ASSERT_EQ(RfArrayGetCount(targets), 2);
    // A morph's targets are meshes, not geometries, so the expected value is the mesh of the
    // geometry stored in the library under the document's id. The array is compared by pointer,
    // hence the const void*.
    auto meshOf = [&](const char* id) {
        RfTypeRef geometry = TVXLibraryGetEntryWithDocumentID(load.library.get(), RfStringCreateWithText(id).get());
        return static_cast<const void*>(
            VXTVX_GeometryGetMesh(static_cast<TVXGeometry*>(const_cast<KsObject*>(geometry))));
    };
    EXPECT_EQ(RfArrayGetValueAtIndex(targets, 0), meshOf("t1"));
    EXPECT_EQ(RfArrayGetValueAtIndex(targets, 1), meshOf("t2"));
    // Sharing the morph does not extend to the geometry: each instance still has its own.
    EXPECT_NE(TVXNodeGetAttribute(load.node("a"), kTVXGeometryKey),
              TVXNodeGetAttribute(load.node("b"), kTVXGeometryKey));

    // The last weights input counts; a normalized morph is type 0.
    ASSERT_NE(morpherOf("c"), nullptr);
    EXPECT_EQ(TVXMorphGetMorphingType(TVXMorpherGetMorph(morpherOf("c"))), 0u);
    // Weights that are no float array: the morph is ignored.
    EXPECT_FALSE(TVXNodeHasAttribute(load.node("d"), kTVXMorpherKey));
    // Neither skin nor morph: no deformer.
    EXPECT_FALSE(TVXNodeHasAttribute(load.node("e"), kTVXMorpherKey));
    EXPECT_FALSE(TVXNodeHasAttribute(load.node("e"), kTVXSkinnerKey));
}
