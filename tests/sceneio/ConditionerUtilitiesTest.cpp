/*
 * Checks two helpers that read COLLADA input lists: one finds the largest offset among a
 * primitive's inputs, the other collects the geometries a morph refers to. The builders above the
 * tests assemble documents from text, so that a case changes only the targets source or the inputs
 * naming it. Each document is loaded through a fixture, the helper is called on the loaded
 * elements, and the result is compared together with the warnings logged on the way.
 */
#include <gtest/gtest.h>

#include "platform/Ks/files/KsUserDefaults.h"
#include "sceneio/conditioners/ConditionerUtilities.h"
#include "sceneio/core/TVXIOLog.h"
#include "tests/sceneio/support/SceneIOTestSupport.h"

using namespace ColladaDOM141;
using vxtest::ColladaFixture;

namespace {

// The ids of the parts derive from `id`, as in "t1-pos" and "t1-v", so several of these geometries
// fit in one document without clashing references.
std::string triangleGeometry(const std::string& id) {
    return vxtest::colladaGeometry(id, vxtest::colladaFloatSource(id + "-pos", {0, 0, 0, 1, 0, 0, 0, 1, 0}, 3) +
                                           "<vertices id=\"" + id + "-v\"><input semantic=\"POSITION\" source=\"#" +
                                           id +
                                           "-pos\"/></vertices><triangles count=\"1\"><input semantic=\"VERTEX\" "
                                           "source=\"#" +
                                           id + "-v\" offset=\"0\"/><p>0 1 2</p></triangles>");
}

// A document with geometries base, t1 and t2, a node "nd", and a morph controller whose targets
// source is `targets` and whose <targets> holds `inputs`.
std::string morphDocument(const std::string& targets, const std::string& inputs) {
    // The weights source stays at two values whatever the number of targets, so the cases vary the
    // targets alone. The node "nd" gives them an id that resolves to an element which is no
    // geometry.
    return vxtest::colladaDocument(
        "<library_geometries>" + triangleGeometry("base") + triangleGeometry("t1") + triangleGeometry("t2") +
        "</library_geometries><library_controllers><controller id=\"c\"><morph source=\"#base\">" + targets +
        "<source id=\"w\"><float_array id=\"w-array\" count=\"2\">0.5 0.5</float_array><technique_common><accessor "
        "source=\"#w-array\" count=\"2\"><param type=\"float\"/></accessor></technique_common></source><targets>" +
        inputs +
        "</targets></morph></controller></library_controllers><library_visual_scenes><visual_scene id=\"s\"><node "
        "id=\"nd\"/></visual_scene></library_visual_scenes>");
}

// The array passed in must have the id "tg-array", or the accessor points at nothing. The accessor
// says count 2 and type IDREF for each array, even a shorter one or one of names or floats, so the
// outcomes in the table follow from the array element itself.
std::string targetsSource(const std::string& array) {
    return "<source id=\"tg\">" + array +
           "<technique_common><accessor source=\"#tg-array\" count=\"2\"><param type=\"IDREF\"/></accessor>"
           "</technique_common></source>";
}

// The weight input comes first, so the target input has to be found by its semantic and not by its
// position.
const char* const kBoth =
    "<input semantic=\"MORPH_WEIGHT\" source=\"#w\"/><input semantic=\"MORPH_TARGET\" source=\"#tg\"/>";

}  // namespace

TEST(ConditionerUtilities, TheLargestOffsetIsTheStrideLessOne) {
    ColladaFixture f(vxtest::colladaDocument(
        "<library_geometries>" +
        vxtest::colladaGeometry("g", vxtest::colladaFloatSource("pos", {0, 0, 0}, 3) +
                                         "<vertices id=\"v\"><input semantic=\"POSITION\" source=\"#pos\"/></vertices>"
                                         "<lines count=\"0\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/>"
                                         "<input semantic=\"NORMAL\" source=\"#pos\" offset=\"2\"/>"
                                         "<input semantic=\"COLOR\" source=\"#pos\" offset=\"1\"/></lines>"
                                         "<lines count=\"0\"/>"
                                         "<lines count=\"0\"><input semantic=\"VERTEX\" source=\"#v\" "
                                         "offset=\"9999999999\"/></lines>") +
        "</library_geometries>"));
    domMesh* mesh = f.byID<domGeometry>("g")->getMesh();
    // The offsets are 0, 2, 1, with the largest in the middle, so taking the first or the last
    // input would fail. A largest offset of 2 means a stride of 3 indices per corner.
    EXPECT_EQ(getMaxOffset(mesh->getLines_array()[0]->getInput_array()), 2u);
    // With no inputs the answer is 0, the same as for a single input at offset 0, so the result
    // alone cannot tell a caller whether there are inputs.
    EXPECT_EQ(getMaxOffset(mesh->getLines_array()[1]->getInput_array()), 0u);
    // 9999999999 does not fit in 32 bits. Cut to its low 32 bits it would become 1410065407, which
    // looks like an ordinary offset; the largest 32-bit value is expected instead.
    EXPECT_EQ(getMaxOffset(mesh->getLines_array()[2]->getInput_array()), 0xFFFFFFFFu) << "saturates, never wraps";
}

TEST(ConditionerUtilities, MorphTargetsComeInDocumentOrderOrTheMorphIsIgnored) {
    // The setting is stored first and the switches reset after it, so that logging takes up the
    // new value before the first case looks for warnings.
    KsUserDefaults::standard().setValue("TVXIOEnableLogging", KsValue(true));
    TVXIOResetLogSwitchesForTesting();
    const char* const kIgnoredTarget =
        "Kemova IO: warning, Found a morph target which does not exist or is not a geometry, ignoring the morph";
    struct Case {
        const char* name;
        std::string document;
        // Acceptance and warning are independent: an array with count 5 and one value is accepted
        // with its one target, and still logs a warning.
        bool accepted;
        // The ids expected in the vector, in array order, also for refused morphs. The case "t1
        // nd" is refused at the node but leaves t1 behind, so a caller has to go by the return
        // value and not by whether the vector is empty. For the name "geometry", which is no id in
        // the document, the first geometry, "base", is expected.
        std::vector<std::string> targets;
        std::string warning;
    } cases[] = {
        {"IDREF array, weight input first",
         morphDocument(targetsSource("<IDREF_array id=\"tg-array\" count=\"2\">t2 t1</IDREF_array>"), kBoth),
         true,
         {"t2", "t1"},
         ""},
        {"target input first",
         morphDocument(targetsSource("<IDREF_array id=\"tg-array\" count=\"2\">t1 t2</IDREF_array>"),
                       "<input semantic=\"MORPH_TARGET\" source=\"#tg\"/><input semantic=\"MORPH_WEIGHT\" "
                       "source=\"#w\"/>"),
         true,
         {"t1", "t2"},
         ""},
        {"name array",
         morphDocument(targetsSource("<Name_array id=\"tg-array\" count=\"2\">t1 t2</Name_array>"), kBoth),
         true,
         {"t1", "t2"},
         ""},
        {"a name that is an element name",
         morphDocument(targetsSource("<Name_array id=\"tg-array\" count=\"1\">geometry</Name_array>"), kBoth),
         true,
         {"base"},
         ""},
        {"empty IDREF array",
         morphDocument(targetsSource("<IDREF_array id=\"tg-array\" count=\"0\"></IDREF_array>"), kBoth),
         true,
         {},
         ""},
        {"a count beyond the values reads the values",
         morphDocument(targetsSource("<IDREF_array id=\"tg-array\" count=\"5\">t1</IDREF_array>"), kBoth),
         true,
         {"t1"},
         "Kemova IO: warning, The count attribute of a morph target array (5) exceeds its 1 values"},
        {"a node among the targets",
         morphDocument(targetsSource("<IDREF_array id=\"tg-array\" count=\"2\">t1 nd</IDREF_array>"), kBoth),
         false,
         {"t1"},
         kIgnoredTarget},
        {"no target input",
         morphDocument(targetsSource("<IDREF_array id=\"tg-array\" count=\"1\">t1</IDREF_array>"),
                       "<input semantic=\"MORPH_WEIGHT\" source=\"#w\"/>"),
         false,
         {},
         "Kemova IO: warning, Targets input missing in a <morph> element, ignoring the morph"},
        {"target input naming nothing",
         morphDocument(targetsSource("<IDREF_array id=\"tg-array\" count=\"1\">t1</IDREF_array>"),
                       "<input semantic=\"MORPH_TARGET\" source=\"#missing\"/>"),
         false,
         {},
         "Kemova IO: warning, Invalid <input> in a <morph> element, ignoring the morph"},
        {"targets source without accessor",
         morphDocument("<source id=\"tg\"><IDREF_array id=\"tg-array\" count=\"1\">t1</IDREF_array></source>", kBoth),
         false,
         {},
         "Kemova IO: warning, Invalid morph, targets accessor missing, ignoring the morph."},
        {"float array of targets",
         morphDocument(targetsSource("<float_array id=\"tg-array\" count=\"1\">1</float_array>"), kBoth),
         false,
         {},
         "Kemova IO: warning, We only support name arrays and IDREF arrays for morph targets for now, ignoring the "
         "morph"},
    };
    for (const Case& c : cases) {
        // A new log for each case, opened before the document is loaded, keeps one case's warnings
        // from counting in the next and also catches those logged while loading.
        vxtest::SystemLog log;
        ColladaFixture f(c.document);
        ASSERT_NE(f.root(), nullptr) << c.name;
        // Declared inside the loop so that it starts empty; targets left by an earlier case would
        // otherwise mix with these.
        std::vector<domGeometry*> targets;
        EXPECT_EQ(getMorphTargets(f.dae()->getDatabase()->typeLookup<domMorph>().at(0), targets), c.accepted) << c.name;
        std::vector<std::string> ids;
        // The geometries belong to the document held by `f`, so their ids are copied out while it
        // is still alive.
        for (domGeometry* g : targets) ids.push_back(g->getID());
        EXPECT_EQ(ids, c.targets) << c.name;
        // An empty expected warning is a check of its own: nothing containing "warning" may be
        // logged, so a case that gives the right targets but complains fails.
        if (!c.warning.empty()) {
            EXPECT_TRUE(log.contains(c.warning)) << c.name;
        } else {
            EXPECT_EQ(log.countContaining("warning"), 0u) << c.name;
        }
    }
    // Same order as at the start: the setting is removed first, then the switches are reset, so
    // that later tests in this process do not run with logging forced on.
    KsUserDefaults::standard().removeValue("TVXIOEnableLogging");
    TVXIOResetLogSwitchesForTesting();
}
