/*
 * Builds small COLLADA documents as strings, runs Coherencytest over them and compares the errors
 * it collects, in order, with expected one-line descriptions. The string helpers wrap a fragment
 * under test into a whole document with fixed IDs such as "g", "n", "s" and "c", and those IDs
 * come back in the expected texts. Table tests go through runCases, which parses each document
 * with a ColladaFixture, runs the checks and compares both the collected errors and the single
 * error handed to the caller. The other tests drive a Coherencytest directly to look at repairs,
 * deep node chains, several documents in one DAE, the order of check groups, and logging. A run
 * may edit the parsed document, so each case parses its own.
 */
#include <pthread.h>

#include <gtest/gtest.h>

#include "platform/Ks/files/KsUserDefaults.h"
#include "sceneio/collada/TVXIOColladaDocument.h"
#include "sceneio/conditioners/Coherencytest.h"
#include "sceneio/conditioners/detail/CoherencytestTemplates.h"
#include "sceneio/core/TVXIOLog.h"
#include "tests/sceneio/support/SceneIOTestSupport.h"

using namespace ColladaDOM141;
using vxtest::ColladaFixture;
using vxtest::colladaFloatSource;
using vxtest::geometry;
using vxtest::input;
using vxtest::library;
using vxtest::triangles;
using vxtest::vertexInput;

namespace {

// Turns one entry of an error's info into text that can be compared. A missing key gives "-",
// which is how an element with no ID on itself or above it shows up in the expected strings; a
// value that is neither string nor integer gives "?", so a wrong type fails the comparison instead
// of passing unnoticed.
std::string text(const KsDictionary& info, const char* key) {
    const KsValue* v = info.find(key);
    if (!v) return "-";
    if (const std::string* s = v->getIfString()) return *s;
    if (std::optional<int64_t> i = v->getIfInt()) return std::to_string(*i);
    return "?";
}

// Each detailed error as "code type id: reason", or "code line N: reason" for schema errors.
std::vector<std::string> describe(const std::vector<Ref<KsError>>& errors) {
    std::vector<std::string> out;
    for (const Ref<KsError>& e : errors) {
        const KsDictionary& info = e->userInfo();
        // The line number decides the form: if it is present, the element type and ID are not
        // looked at. An element error without a line becomes, for example, "1001 p g: ...", where
        // g is the closest ID at or above the <p>.
        std::string where = info.find(VXKMV_ConsistencyLineNumberErrorKey)
                                ? "line " + text(info, VXKMV_ConsistencyLineNumberErrorKey)
                                : text(info, VXKMV_ConsistencyElementTypeErrorKey) + " " +
                                      text(info, VXKMV_ConsistencyElementIDErrorKey);
        out.push_back(std::to_string(e->code()) + " " + where + ": " + text(info, KsLocalizedFailureReasonErrorKey));
    }
    return out;
}

// The geometries with a visual scene that instances the first one and the scene itself.
std::string scene(const std::string& geometries, const std::string& more = "", const std::string& instanced = "g") {
    // The extra libraries go in front of the visual scenes. The node "n" is the closest ID above
    // the <instance_geometry>, so a broken link is reported against "n". Passing an ID that no
    // geometry has as the last argument makes exactly that link fail.
    return library(geometries,
                   more + "<library_visual_scenes><visual_scene id=\"s\"><node id=\"n\"><instance_geometry url=\"#" +
                       instanced +
                       "\"/></node></visual_scene></library_visual_scenes><scene>"
                       "<instance_visual_scene url=\"#s\"/></scene>");
}

// One valid triangle over three positions with a single index per vertex. Other cases add their
// faulty part beside it, so the geometry that the scene instances stays valid and only the added
// part can raise errors.
const std::string kTriangle = geometry("g", 3, triangles(vertexInput("g-v", 0), "0 1 2", 1));

// Positions at offset 0 and normals at offset 1 make each vertex take two numbers in <p>. A
// triangle therefore needs 3 * 2 = 6 numbers, and a count of 2 needs 12.
std::string twoOffsets(const std::string& p, int count) {
    return geometry("g", 3, triangles(vertexInput("g-v", 0) + input("NORMAL", "g-nrm", 1), p, count));
}

// Writes a complete skin whose parts can be made to disagree: the number of weighted vertices, the
// joint names and the number of inverse bind matrices are set separately. The source may name a
// geometry or, for the failing case, another controller. All inner IDs start with the controller's
// own ID, so two controllers can stand in one document without duplicate IDs.
std::string skinController(const std::string& id, const std::string& source, int weightsCount,
                           const std::string& joints = "a", int matrices = 1) {
    // Names are counted by their separators, so they must be parted by exactly one space: "a b"
    // gives 2. The count written to the name array then matches its contents, and no count error
    // hides the one a case is after.
    int jointCount = 1;
    for (char c : joints) jointCount += c == ' ';
    std::string ibm;
    // Sixteen numbers per matrix, so two matrices write 32, and the array count below is computed
    // from the same product. The space is put before every number but the first.
    for (int i = 0; i < matrices * 16; ++i) ibm += (i ? " " : "") + std::string(i % 5 == 0 ? "1" : "0");
    std::string vcount, v;
    // Each vertex gets one influence made of joint index 0 and weight index 0. For three vertices
    // this gives the vcount "1 1 1" and the v list "0 0 0 0 0 0", which agree with each other
    // whatever weightsCount is; only the comparison with the geometry's positions can fail.
    for (int i = 0; i < weightsCount; ++i) {
        vcount += (i ? " " : "") + std::string("1");
        v += (i ? " " : "") + std::string("0 0");
    }
    // The joint and weight inputs use offsets 0 and 1, matching the pairs in v. The weight source
    // holds a single value, which is enough because every pair refers to weight 0.
    return "<controller id=\"" + id + "\"><skin source=\"#" + source + "\"><source id=\"" + id +
           "-j\"><Name_array id=\"" + id + "-j-array\" count=\"" + std::to_string(jointCount) + "\">" + joints +
           "</Name_array><technique_common><accessor source=\"#" + id + "-j-array\" count=\"" +
           std::to_string(jointCount) +
           "\"><param name=\"JOINT\" type=\"name\"/></accessor></technique_common></source>" + "<source id=\"" + id +
           "-m\"><float_array id=\"" + id + "-m-array\" count=\"" + std::to_string(matrices * 16) + "\">" + ibm +
           "</float_array><technique_common><accessor source=\"#" + id + "-m-array\" count=\"" +
           std::to_string(matrices) +
           "\" stride=\"16\"><param type=\"float4x4\"/></accessor></technique_common>"
           "</source><source id=\"" +
           id + "-w\"><float_array id=\"" + id +
           "-w-array\" count=\"1\">1</float_array>"
           "<technique_common><accessor source=\"#" +
           id +
           "-w-array\" count=\"1\"><param type=\"float\"/></accessor>"
           "</technique_common></source><joints><input semantic=\"JOINT\" source=\"#" +
           id + "-j\"/><input semantic=\"INV_BIND_MATRIX\" source=\"#" + id +
           "-m\"/></joints><vertex_weights count=\"" + std::to_string(weightsCount) +
           "\"><input semantic=\"JOINT\" source=\"#" + id + "-j\" offset=\"0\"/><input semantic=\"WEIGHT\" source=\"#" +
           id + "-w\" offset=\"1\"/><vcount>" + vcount + "</vcount><v>" + v +
           "</v></vertex_weights></skin></controller>";
}

// A scene whose node "root" has joints with the SIDs "a" and "b", instancing the controller c.
std::string skinnedScene(const std::string& controllers) {
    // The <instance_controller> has no <skeleton>, and its node "n" is a sibling of "root", so the
    // joints are not below the instancing node. They have to be found by searching from the
    // scene's root nodes. One of the controllers passed in must have the ID "c", or the instance
    // itself would not resolve.
    return library(kTriangle,
                   "<library_controllers>" + controllers +
                       "</library_controllers><library_visual_scenes><visual_scene id=\"s\"><node "
                       "id=\"root\"><node id=\"ja\" sid=\"a\" type=\"JOINT\"><node id=\"jb\" sid=\"b\" "
                       "type=\"JOINT\"/></node></node><node id=\"n\"><instance_controller url=\"#c\"/></node>"
                       "</visual_scene></library_visual_scenes><scene><instance_visual_scene url=\"#s\"/>"
                       "</scene>");
}

// The sampler "smp" leads to the surface "surf", which leads to the image "img". A texture may
// name either end of that chain, the sampler's SID or the image's ID, and any other name must be
// reported against the effect "e".
std::string effectScene(const std::string& textureName) {
    return scene(kTriangle,
                 "<library_images><image id=\"img\"><init_from>a.png</init_from></image></library_images>"
                 "<library_effects><effect id=\"e\"><profile_COMMON><newparam sid=\"surf\"><surface type=\"2D\">"
                 "<init_from>img</init_from></surface></newparam><newparam sid=\"smp\"><sampler2D><source>surf</source>"
                 "</sampler2D></newparam><technique sid=\"t\"><phong><diffuse><texture texture=\"" +
                     textureName +
                     "\" texcoord=\"uv\"/></diffuse></phong></technique></profile_COMMON></effect></library_effects>");
}

// One row of a table test. The name is only added to failure messages, so that a failing row can
// be told apart from the others.
struct Case {
    const char* name;
    std::string document;
    // Expected describe() lines in the order the checks report them. An empty list also means that
    // runChecks must return true.
    std::vector<std::string> errors;
};

// Checks that the three ways a result is given agree: the return value, errors() on the test
// object, and the error written through the pointer. Each case has its own fixture and its own
// Coherencytest, so neither errors nor repairs carry over to the next row.
void runCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        ColladaFixture f(c.document);
        // A fatal assertion leaves runCases at once, so the rows after a document that does not
        // parse are not run. The EXPECT checks below let the remaining rows go on.
        ASSERT_NE(f.root(), nullptr) << c.name;
        Coherencytest test(f.dae(), f.text().data(), f.text().size());
        Ref<KsError> error;
        const bool passed = test.runChecks(&error);
        EXPECT_EQ(passed, c.errors.empty()) << c.name;
        EXPECT_EQ(describe(test.errors()), c.errors) << c.name;
        // A passing run must leave the caller's error null. There is no list to unpack then, so
        // the rest of the loop is skipped.
        if (passed) {
            EXPECT_EQ(error, nullptr) << c.name;
            continue;
        }
        // A failing run gives the caller one general error with the same domain, code and
        // description whatever was found. The particular findings are in the array under its
        // detailed errors key.
        ASSERT_NE(error, nullptr) << c.name;
        EXPECT_EQ(error->domain(), "VXKMV_KitErrorDomain");
        EXPECT_EQ(error->code(), -5);
        EXPECT_EQ(error->localizedDescription(), "Could not load the scene");
        const KsValue* list = error->userInfo().find("VXKMV_DetailedErrorsKey");
        ASSERT_TRUE(list && list->getIfArray()) << c.name;
        // Unpacked into the same vector type that errors() returns, so describe() can render both.
        // The caller's list must match the collected one in content and in order.
        std::vector<Ref<KsError>> listed;
        for (const KsValue& v : *list->getIfArray()) listed.emplace_back(v.getIfObject<KsError>());
        EXPECT_EQ(describe(listed), c.errors) << c.name;
    }
}

}  // namespace

// Covers documents close to a failure that must still pass. An accessor with count 0 needs 0
// values, so an empty array satisfies it. The skin has 3 weighted vertices for 3 positions and 2
// matrices for the joints "a b", and "b" lies below "a", so the joint search has to go deeper than
// one level.
TEST(Coherencytest, ADocumentThatPassesAnswersTrueWithoutErrors) {
    runCases({
        {"a triangle", scene(kTriangle), {}},
        {"an empty accessor needs no items",
         scene(kTriangle +
               vxtest::colladaGeometry("e",
                                       "<source id=\"e-pos\"><float_array id=\"e-a\" count=\"0\"></float_array>"
                                       "<technique_common><accessor source=\"#e-a\" count=\"0\" stride=\"3\"><param "
                                       "type=\"float3\"/></accessor></technique_common></source><vertices id=\"e-v\">"
                                       "<input semantic=\"POSITION\" source=\"#e-pos\"/></vertices>")),
         {}},
        {"a document without a scene", library(kTriangle), {}},
        {"textures found by SID and by image ID", effectScene("smp"), {}},
        {"texture naming an image", effectScene("img"), {}},
        {"joints found below the root nodes", skinnedScene(skinController("c", "g", 3, "a b", 2)), {}},
    });
    // The error pointer is optional: a caller interested only in the answer may pass null.
    ColladaFixture f(scene(kTriangle));
    Coherencytest test(f.dae(), f.text().data(), f.text().size());
    EXPECT_TRUE(test.runChecks(nullptr));
}

// Each expected number follows from the document. Two triangles with two offsets need 2 * 3 * 2 =
// 12 numbers, not 11. The polylist needs (3 + 4) * 3 = 21, as its highest offset is 2. An accessor
// of 4 items with stride 3 needs 12 values and the array holds 9. A float4x4 needs a stride of 16,
// not 3.
TEST(Coherencytest, CountErrorsComeInOrderWithTypeAndNearestID) {
    // In the tristrips row the count attribute is compared with the number of <p> elements, 2. The
    // first <p> has 4 numbers, which at two per vertex makes 2 vertices, one short of a strip. For
    // the skin with 2 weights and 3 positions, the error names the accessor of the geometry's
    // positions, not the controller.
    runCases({
        {"triangles missing a value",
         scene(twoOffsets("0 0 1 1 2 0 0 0 1 1 2", 2)),
         {"1001 p g: The number of elements in the <p> tag (11) should be 12."}},
        {"tristrips count and a short p",
         scene(geometry("g", 3,
                        "<tristrips count=\"3\">" + vertexInput("g-v", 0) + input("NORMAL", "g-nrm", 1) +
                            "<p>0 0 1 1</p><p>0 0 1 1 2 0</p></tristrips>")),
         {"1001 tristrips g: The \"count\" attribute of the <tristrips> tag (3) should be 2.",
          "1001 tristrips g: The 0th <p> element has less than 3 vertices"}},
        {"a polylist p shorter than its vcount",
         scene(geometry("g", 3,
                        "<polylist count=\"2\">" + vertexInput("g-v", 0) + input("NORMAL", "g-nrm", 1) +
                            input("TEXCOORD", "g-nrm", 2) +
                            "<vcount>3 4</vcount><p>0 0 0 1 1 1 2 0 0 0 0 0 1 1 1 2 0 0 0 0</p></polylist>")),
         {"1001 p g: The number of elements in the <p> tag (20) should be 21."}},
        {"an accessor reading past its array",
         scene(kTriangle +
               vxtest::colladaGeometry("h",
                                       "<source id=\"h-pos\"><float_array id=\"h-a\" count=\"9\">0 0 0 0 0 0 0 0 0"
                                       "</float_array><technique_common><accessor source=\"#h-a\" count=\"4\" "
                                       "stride=\"3\"><param type=\"float\"/><param type=\"float\"/><param "
                                       "type=\"float\"/></accessor></technique_common></source><vertices id=\"h-v\">"
                                       "<input semantic=\"POSITION\" source=\"#h-pos\"/></vertices>")),
         {"1002 source h-pos: The number of items in this source is 9 but should at least be 12."}},
        {"a param wider than the stride",
         scene(kTriangle +
               vxtest::colladaGeometry("h",
                                       "<source id=\"h-pos\"><float_array id=\"h-a\" count=\"3\">0 0 0</float_array>"
                                       "<technique_common><accessor source=\"#h-a\" count=\"1\" stride=\"3\"><param "
                                       "type=\"float4x4\"/></accessor></technique_common></source><vertices id=\"h-v\">"
                                       "<input semantic=\"POSITION\" source=\"#h-pos\"/></vertices>")),
         {"1002 source h-pos: The stride of this source should at least be 16"}},
        {"an array count that lies",
         scene(kTriangle +
               vxtest::colladaGeometry("h",
                                       "<source id=\"h-pos\"><float_array id=\"h-a\" count=\"4\">0 0 0</float_array>"
                                       "<technique_common><accessor source=\"#h-a\" count=\"1\" stride=\"3\"><param "
                                       "type=\"float3\"/></accessor></technique_common></source><vertices id=\"h-v\">"
                                       "<input semantic=\"POSITION\" source=\"#h-pos\"/></vertices>")),
         {"1001 float_array h-a: The \"count\" attribute of the <float_array> tag (4) should be 3."}},
        {"skin weights of another count than the positions",
         skinnedScene(skinController("c", "g", 2)),
         {"1001 accessor g-pos: The \"count\" attribute of the <accessor> tag (3) should be 2."}},
        {"a skin of a skin controller",
         skinnedScene(skinController("c", "c2", 3) + skinController("c2", "g", 3)),
         {"1000 skin c: The URI #c2 should point to a <geometry> but points to a <controller>"}},
        {"an instance of a missing geometry",
         scene(kTriangle, "", "missing"),
         {"1000 instance_geometry n: Unable to resolve the URI #missing"}},
    });
}

// Separates broken references that are errors from those the checks mend in the document.
// Identical duplicates and an optional input that leads nowhere are removed and the run passes.
// Duplicates that differ, or a missing position source, cannot be dropped and are reported.
TEST(Coherencytest, ReferenceErrorsAndRepairs) {
    const std::string material = "<material id=\"mat\"><instance_effect url=\"#e\"/></material>";
    // The materials refer to "#e", so this effect must be in the document too; otherwise the
    // duplicate cases would also report an unresolved URI.
    const std::string effect =
        "<library_effects><effect id=\"e\"><profile_COMMON><technique sid=\"t\"><constant/></technique>"
        "</profile_COMMON></effect></library_effects>";
    // The differing duplicates give one error per element, hence the same line twice. In the IDREF
    // row "g" exists and "nope" does not, so only the second name is reported. The types
    // InputLocal and InstanceWithExtra are expected as the checks name them, although the tags are
    // <input> and <instance_visual_scene>.
    runCases({
        {"two different elements with one ID",
         scene(kTriangle, effect + "<library_materials>" + material +
                              "<material id=\"mat\" name=\"other\"><instance_effect url=\"#e\"/></material>"
                              "</library_materials>"),
         {"1002 material mat: Found 2 elements with the same ID \"mat\"",
          "1002 material mat: Found 2 elements with the same ID \"mat\""}},
        {"identical duplicates are removed",
         scene(kTriangle, effect + "<library_materials>" + material + material + "</library_materials>"),
         {}},
        {"an optional vertices input naming nothing is removed",
         scene(vxtest::colladaGeometry(
             "g", colladaFloatSource("g-pos", vxtest::positions(3), 3) +
                      "<vertices id=\"g-v\"><input semantic=\"POSITION\" source=\"#g-pos\"/><input semantic=\"NORMAL\" "
                      "source=\"#nothing\"/></vertices>" +
                      triangles(vertexInput("g-v", 0), "0 1 2", 1))),
         {}},
        {"a position naming nothing",
         scene(vxtest::colladaGeometry("g", colladaFloatSource("g-pos", vxtest::positions(3), 3) +
                                                "<vertices id=\"g-v\"><input semantic=\"POSITION\" "
                                                "source=\"#nothing\"/></vertices>" +
                                                triangles(vertexInput("g-v", 0), "0 1 2", 1))),
         {"1000 InputLocal g-v: Unable to resolve the URI #nothing"}},
        {"an ID reference naming nothing",
         scene(kTriangle +
               vxtest::colladaGeometry("h",
                                       "<source id=\"h-pos\"><IDREF_array id=\"h-a\" count=\"2\">g nope</IDREF_array>"
                                       "<technique_common><accessor source=\"#h-a\" count=\"2\"><param type=\"IDREF\"/>"
                                       "</accessor></technique_common></source><vertices id=\"h-v\"><input "
                                       "semantic=\"POSITION\" source=\"#h-pos\"/></vertices>")),
         {"1000 IDREF_array h-a: Unable to find an element with the ID \"nope\""}},
        {"a visual scene instance naming nothing, without any ID above it",
         library(kTriangle,
                 "<library_visual_scenes><visual_scene id=\"s\"><node "
                 "id=\"x\"/></visual_scene></library_visual_scenes><scene>"
                 "<instance_visual_scene url=\"#nothing\"/></scene>"),
         {"1000 InstanceWithExtra -: Unable to resolve the URI #nothing"}},
    });
    // The repaired document holds one material and a <vertices> with its position only.
    ColladaFixture f(scene(kTriangle, effect + "<library_materials>" + material + material + "</library_materials>"));
    // The checks work on the fixture's own DAE, so a repair can be seen there afterwards. The
    // lookup has to come after runChecks, since the document is parsed with both materials in it.
    Coherencytest test(f.dae(), f.text().data(), f.text().size());
    EXPECT_TRUE(test.runChecks(nullptr));
    EXPECT_EQ(f.dae()->getDatabase()->typeLookup<domMaterial>().size(), 1u);
}

// Covers references that are not plain URIs, and loops between nodes. A cycle through two nodes is
// reported once, at "A", not once per node. Instancing "B" three times without a way back is
// legal, so having met a node before is not enough to call it a cycle.
TEST(Coherencytest, TexturesSkinsAndNodeCycles) {
    // The row with the joint "zz" supplies two matrices for its two names, so the matrix count is
    // right and the missing SID is the only finding.
    runCases({
        {"a texture naming nothing",
         effectScene("nothing"),
         {"1000 texture e: Unable to find an element with the ID \"nothing\""}},
        {"fewer inverse bind matrices than joints",
         skinnedScene(skinController("c", "g", 3, "a b", 1)),
         {"1001 skin c: There must be one inverse bind matrix per joint"}},
        {"a joint below no skeleton",
         skinnedScene(skinController("c", "g", 3, "a zz", 2)),
         {"1000 instance_controller n: Cannot find a node with the SID \"zz\""}},
        {"two nodes instancing each other",
         library(kTriangle,
                 "<library_nodes><node id=\"B\"><instance_node url=\"#A\"/></node></library_nodes>"
                 "<library_visual_scenes><visual_scene id=\"s\"><node id=\"A\"><instance_node url=\"#B\"/>"
                 "</node></visual_scene></library_visual_scenes><scene><instance_visual_scene url=\"#s\"/>"
                 "</scene>"),
         {"1000 node A: Circular reference between nodes detected"}},
        {"a node instanced twice without a cycle",
         library(kTriangle,
                 "<library_nodes><node id=\"B\"/></library_nodes><library_visual_scenes><visual_scene "
                 "id=\"s\"><node id=\"A\"><instance_node url=\"#B\"/><instance_node url=\"#B\"/></node>"
                 "<node id=\"C\"><instance_node url=\"#B\"/></node></visual_scene></library_visual_scenes>"
                 "<scene><instance_visual_scene url=\"#s\"/></scene>"),
         {}},
    });
}

TEST(Coherencytest, LongChainsOfInstancedNodesAreWalkedWithoutExhaustingTheStack) {
    // The checks run on a thread with a small stack: a walk that recursed once per instanced node
    // would run out of it long before the end of the chain.
    const int n = 20000;
    // Each node instances the next, from n0 to n19999, and the visual scene enters the chain at
    // n0.
    std::string nodes = "<library_nodes>";
    for (int i = 0; i < n; ++i) {
        nodes += "<node id=\"n" + std::to_string(i) + "\">";
        // The last node gets no instance, which leaves the chain open and therefore valid.
        if (i + 1 < n) nodes += "<instance_node url=\"#n" + std::to_string(i + 1) + "\"/>";
        nodes += "</node>";
    }
    nodes += "</library_nodes>";
    for (bool closed : {false, true}) {
        std::string document = nodes;
        // The last "</node>", 7 characters long, belongs to n19999, so the link back to n0 goes
        // inside that node. This has to happen before the visual scene is appended, because that
        // text has a "</node>" of its own.
        if (closed) document.replace(document.rfind("</node>"), 7, "<instance_node url=\"#n0\"/></node>");
        ColladaFixture f(library(kTriangle, document + "<library_visual_scenes><visual_scene id=\"s\"><node "
                                                       "id=\"root\"><instance_node url=\"#n0\"/></node></visual_scene>"
                                                       "</library_visual_scenes><scene><instance_visual_scene "
                                                       "url=\"#s\"/></scene>"));
        ASSERT_NE(f.root(), nullptr);
        // Carries the input to the thread and the results back. A lambda can become the plain
        // function pointer that pthread_create takes only if it captures nothing, so everything
        // goes through the void pointer.
        struct Work {
            ColladaFixture* fixture;
            bool passed = false;
            size_t errors = 0;
        } work{&f};
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        // 512 KiB is shared by the whole chain; over 20000 nodes that leaves about 26 bytes each,
        // less than a call frame per node would need.
        pthread_attr_setstacksize(&attributes, 512 * 1024);
        pthread_t thread;
        ASSERT_EQ(pthread_create(
                      &thread, &attributes,
                      [](void* argument) -> void* {
                          Work* w = static_cast<Work*>(argument);
                          Coherencytest test(w->fixture->dae(), w->fixture->text().data(), w->fixture->text().size());
                          w->passed = test.runChecks(nullptr);
                          w->errors = test.errors().size();
                          return nullptr;
                      },
                      &work),
                  0);
        // The join comes before the results are read and before the loop body ends, because the
        // thread uses work and the fixture, both of which live on this stack.
        pthread_join(thread, nullptr);
        pthread_attr_destroy(&attributes);
        EXPECT_EQ(work.passed, !closed) << "closing the chain makes a cycle";
        EXPECT_EQ(work.errors, closed ? 1u : 0u);
    }
}

// Two documents share one DAE, and the one opened last has an empty <scene/>. The cycle in the
// first must still be found, so a document without an instanced scene must not end or replace the
// walk over the others.
TEST(Coherencytest, AllDocumentsCountAlsoAfterOneWithoutAnInstancedScene) {
    const std::string cycle =
        library(kTriangle,
                "<library_nodes><node id=\"B\"><instance_node url=\"#A\"/></node></library_nodes>"
                "<library_visual_scenes><visual_scene id=\"s\"><node id=\"A\"><instance_node url=\"#B\"/>"
                "</node></visual_scene></library_visual_scenes><scene><instance_visual_scene url=\"#s\"/>"
                "</scene>");
    ColladaFixture f(cycle, "file:///vexilo-test/first.dae");
    const std::string second = library(kTriangle, "<scene/>");
    // Opened under a URI of its own, so it is added beside the first document.
    ASSERT_NE(TVXIOCOLLADAOpenFromMemory(f.dae(), "file:///vexilo-test/second.dae", second), nullptr);
    Coherencytest test(f.dae(), f.text().data(), f.text().size());
    EXPECT_FALSE(test.runChecks(nullptr));
    EXPECT_EQ(describe(test.errors()),
              std::vector<std::string>{"1000 node A: Circular reference between nodes detected"});
}

TEST(Coherencytest, ALaterGroupRunsOnlyWhenTheEarlierOnesFoundNothing) {
    // A schema error (an element <asset> does not allow) hides the unresolved instance.
    std::string document = scene(kTriangle, "", "missing");
    // Puts the unknown element just before the closing tag, which is 8 characters long. The
    // missing geometry stays in the document, so one single error at the end shows that the
    // reference checks did not run.
    document.replace(document.find("</asset>"), 8, "<unknown/></asset>");
    ColladaFixture f(document);
    ASSERT_NE(f.root(), nullptr);
    Coherencytest test(f.dae(), f.text().data(), f.text().size());
    Ref<KsError> error;
    EXPECT_FALSE(test.runChecks(&error));
    ASSERT_EQ(test.errors().size(), 1u);
    EXPECT_EQ(test.errors()[0]->code(), 1005);
    EXPECT_EQ(text(test.errors()[0]->userInfo(), VXKMV_ConsistencyLineNumberErrorKey), "3");
    // Schema errors carry a line and no element type, which is why describe() picks its form by
    // looking for the line number.
    EXPECT_EQ(test.errors()[0]->userInfo().find(VXKMV_ConsistencyElementTypeErrorKey), nullptr);

    // A count error hides a broken link.
    ColladaFixture g(scene(twoOffsets("0 0 1 1 2", 1), "", "missing"));
    Coherencytest counts(g.dae(), g.text().data(), g.text().size());
    EXPECT_FALSE(counts.runChecks(nullptr));
    // One triangle with two offsets needs 6 numbers and has 5. The unresolved instance is still
    // expected after it, so a count error does not keep this link from being checked.
    EXPECT_EQ(describe(counts.errors()),
              (std::vector<std::string>{"1001 p g: The number of elements in the <p> tag (5) should be 6.",
                                        "1000 instance_geometry n: Unable to resolve the URI #missing"}))
        << "both are count checks";
}

// Calls the helpers one by one without runChecks. A check that fails returns 1 and adds an error
// to the same object, while one that passes returns 0 and adds nothing, so the list at the end
// holds three errors in the order of the calls.
TEST(Coherencytest, TheSharedChecksAndDescriptions) {
    ColladaFixture f(scene(kTriangle));
    Coherencytest test(f.dae(), f.text().data(), f.text().size());
    domGeometry* g = f.byID<domGeometry>("g");
    domTriangles* t = g->getMesh()->getTriangles_array()[0];
    EXPECT_EQ(Coherencytest::elementStringDescription(g), "(type=geometry, ID=g)");
    EXPECT_EQ(Coherencytest::elementStringDescription(t),
              "(type=triangles, no ID found, closest ancestor with ID = g)");
    // A library element has neither an ID nor an ancestor with one, so the description leaves out
    // the ancestor part.
    EXPECT_EQ(Coherencytest::elementStringDescription(f.root()->getLibrary_geometries_array()[0]),
              "(type=library_geometries, no ID found)");
    struct Size {
        const char* type;
        uint64_t values;
    } sizes[] = {{"float", 1},    {"FLOAT2", 2},    {"int3", 3}, {"bool4", 4}, {"float2x2", 4},
                 {"float3x3", 9}, {"Float4x4", 16}, {"name", 1}, {"", 1}};
    // Sizes follow the digits in the type name without regard to case: int3 gives 3 and Float4x4
    // gives 4 * 4 = 16. A type without digits, such as float or name, counts as one value.
    for (const Size& s : sizes) EXPECT_EQ(Coherencytest::GetSizeFromType(s.type), s.values) << s.type;
    EXPECT_EQ(Coherencytest::primitivesPerElement(t), 3u);
    // The only input is at offset 0 and the answer is 1, so the result is the highest offset plus
    // one, that is, how many indices each vertex takes in <p>.
    EXPECT_EQ(Coherencytest::GetMaxOffsetFromInputs(t->getInput_array()), 1u);
    EXPECT_EQ(test.CHECK_inputs(t, t->getInput_array(), "vertex"), 0u) << "semantics compare ignoring case";
    EXPECT_EQ(test.CHECK_inputs(t, t->getInput_array(), "NORMAL"), 1u);
    EXPECT_EQ(test.checkAttributePresence(t, "material"), 1u);
    EXPECT_EQ(test.addOffsetTooLargeError(t), 1u);
    EXPECT_EQ(describe(test.errors()),
              (std::vector<std::string>{"1003 triangles g: No input with the semantic \"NORMAL\" found",
                                        "1004 triangles g: This <triangles> does not have a <material> attribute",
                                        "1002 triangles g: Offset too large"}));
}

// The geometry uses the symbol "red" while the instance binds only "blue". That mismatch must be
// written to the log yet leave the run passing.
TEST(Coherencytest, MaterialSymbolsOnlyWarn) {
    // The default is set before the switches are reset, so that the reset finds logging enabled.
    // The end of the test removes it and resets again, so later tests do not run with this
    // setting.
    KsUserDefaults::standard().setValue("TVXIOEnableLogging", KsValue(true));
    TVXIOResetLogSwitchesForTesting();
    vxtest::SystemLog log;
    std::string document = scene(geometry(
        "g", 3, "<triangles count=\"1\" material=\"red\">" + vertexInput("g-v", 0) + "<p>0 1 2</p></triangles>"));
    // The 29 characters replaced are exactly the self-closed instance that scene() writes, so this
    // depends on its spelling.
    document.replace(document.find("<instance_geometry url=\"#g\"/>"), 29,
                     "<instance_geometry url=\"#g\"><bind_material><technique_common><instance_material "
                     "symbol=\"blue\" target=\"#mat\"/></technique_common></bind_material></instance_geometry>");
    // A length of 0 inserts without removing anything. The material "mat" and its effect must
    // exist, or the binding's target would be an unresolved URI and the run would fail for another
    // reason.
    document.replace(document.find("<library_visual_scenes>"), 0,
                     "<library_effects><effect id=\"e\"><profile_COMMON><technique sid=\"t\"><constant/></technique>"
                     "</profile_COMMON></effect></library_effects><library_materials><material id=\"mat\">"
                     "<instance_effect url=\"#e\"/></material></library_materials>");
    ColladaFixture f(document);
    Coherencytest test(f.dae(), f.text().data(), f.text().size());
    EXPECT_TRUE(test.runChecks(nullptr));
    EXPECT_TRUE(
        log.contains("Kemova IO: warning, [Coherency check] (type=instance_geometry, no ID found, closest "
                     "ancestor with ID = n) binding not found for material symbol\n"));
    KsUserDefaults::standard().removeValue("TVXIOEnableLogging");
    TVXIOResetLogSwitchesForTesting();
}
