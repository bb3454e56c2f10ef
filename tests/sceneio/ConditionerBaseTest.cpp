/*
 * Checks the state a conditioner carries: its named inputs and outputs, the link between an output
 * and the input of the same index, and its options kept by type. A small concrete subclass makes
 * the abstract base constructible, and the tests drive it through the base's own setters and
 * getters. The last test calls three real geometry conditioners through the common interface, with
 * no document set.
 */
#include <gtest/gtest.h>

#include "sceneio/conditioners/ConditionerBase.h"
#include "sceneio/conditioners/Deindexer.h"
#include "sceneio/conditioners/Polygons2Triangles.h"
#include "sceneio/conditioners/Polylist2Triangles.h"
#include "tests/sceneio/support/SceneIOTestSupport.h"

namespace {

// Supplies just enough overrides to be instantiated; create() is left to the base, which one test
// relies on.
class Probe : public ConditionerBase {
public:
    Probe() = default;
    // The base has to be named in the initializer list. Without it the base's default constructor
    // would run, and the copy would start with one input and one output and report nothing.
    Probe(const Probe& other) : ConditionerBase(other) {}
    std::string getBaseName() const override { return "probe"; }
    std::string getDescription() const override { return "probe"; }
    bool init() override { return true; }
    int execute() override { return 0; }
    // Opens the inherited dae() to the tests, which need to see that a new conditioner holds no
    // document.
    DAE* document() const { return dae(); }
};

}  // namespace

TEST(ConditionerBase, ANewConditionerHasOneUnnamedInputAndOneLinkedOutput) {
    Probe c;
    EXPECT_EQ(c.getName(), "");
    EXPECT_EQ(c.getCategory(), "");
    EXPECT_EQ(c.document(), nullptr);
    EXPECT_EQ(c.getNumInputs(), 1u);
    EXPECT_EQ(c.getNumOutputs(), 1u);
    EXPECT_FALSE(c.hasVariableNumInputs());
    EXPECT_TRUE(c.isOutputLinked(0));
    EXPECT_FALSE(c.isOutputEditable(0));
    EXPECT_TRUE(c.getBoolOptionsMap().empty() && c.getStringOptionsMap().empty() && c.getFloatOptionsMap().empty());

    // A linked output answers the name of its input and cannot be renamed.
    EXPECT_TRUE(c.setInput(0, "mesh"));
    EXPECT_EQ(c.getOutput(0), "mesh");
    EXPECT_FALSE(c.setOutput(0, "result"));
    // Unlinking and making editable happen in one call, since an output may not be both linked and
    // editable. Only after this does the same setOutput call that was refused above succeed.
    EXPECT_TRUE(c.setOutputProperties(0, false, true));
    EXPECT_TRUE(c.setOutput(0, "result"));
    EXPECT_EQ(c.getOutput(0), "result");
    EXPECT_TRUE(c.isOutputEditable(0));
}

TEST(ConditionerBase, InputsAndOutputsOutOfRangeAnswerTheEmptyTextOrFalse) {
    Probe c;
    EXPECT_EQ(c.getInput(5), "");
    EXPECT_EQ(c.getOutput(5), "");
    EXPECT_FALSE(c.isOutputLinked(5));
    EXPECT_FALSE(c.setInput(1, "x"));
    EXPECT_FALSE(c.setOutput(1, "x"));

    struct Case {
        uint32_t index;
        bool linked;
        bool editable;
        bool accepted;
    } cases[] = {
        {0, true, true, false},    // both flags
        {2, true, false, false},   // linked to an input that does not exist
        {3, false, false, false},  // no such output
        {2, false, true, true},   {1, true, false, true},
    };
    // Two inputs and three outputs leave output 2 without an input of its index, so the table can
    // have that output refused when linked and accepted when unlinked.
    c.setNumInputs(2, true);
    c.setNumOutputs(3);
    EXPECT_TRUE(c.hasVariableNumInputs());
    EXPECT_FALSE(c.isOutputLinked(1)) << "new outputs are not linked";
    // The rows act on one object in order, so accepted ones add up: the last row links output 1 to
    // input 1, which the next check needs.
    for (const Case& k : cases) EXPECT_EQ(c.setOutputProperties(k.index, k.linked, k.editable), k.accepted) << k.index;
    c.setInput(1, "second");
    EXPECT_EQ(c.getOutput(1), "second");
    // Shrinking to one input puts index 1 out of range, so it answers the empty text and "second"
    // is no longer reachable.
    c.setNumInputs(1, false);
    EXPECT_EQ(c.getInput(1), "");
}

TEST(ConditionerBase, OptionsAreAddedOnceAndSetOnlyWhenAdded) {
    Probe c;
    bool b = false;
    std::string s;
    float f = 0;
    EXPECT_FALSE(c.setBoolOption("weld", true));
    EXPECT_FALSE(c.getBoolOption("weld", b));
    c.addBoolOption("weld", "Weld", "merge equal vertices", true);
    c.addBoolOption("weld", "Weld", "again", false);
    ASSERT_TRUE(c.getBoolOption("weld", b));
    EXPECT_TRUE(b) << "the first addition wins";
    EXPECT_TRUE(c.setBoolOption("weld", false));
    c.getBoolOption("weld", b);
    EXPECT_FALSE(b);

    c.addStringOption("name", "Name", "d", "first", true);
    EXPECT_TRUE(c.setStringOption("name", "second"));
    ASSERT_TRUE(c.getStringOption("name", s));
    EXPECT_EQ(s, "second");
    EXPECT_TRUE(c.getStringOptionsMap().at("name").flag);
    // "name" exists only as a string option here, so asking for it as a float fails instead of
    // converting it.
    EXPECT_FALSE(c.getFloatOption("name", f)) << "each type has its own options";

    c.addFloatOption("angle", "Angle", "d", 0.5f);
    EXPECT_TRUE(c.setFloatOption("angle", 2.0f));
    c.getFloatOption("angle", f);
    EXPECT_EQ(f, 2.0f);
    EXPECT_EQ(c.getFloatOptionsMap().at("angle").description, "d");
}

TEST(ConditionerBase, CopyingReportsAnAssertionAndLeavesNoInputsOrOutputs) {
    // Has to exist before the copy is made, since the report is written during construction.
    vxtest::SystemLog log;
    Probe original;
    Probe copy(original);
    EXPECT_EQ(copy.getNumInputs(), 0u);
    EXPECT_EQ(copy.getNumOutputs(), 0u);
    ASSERT_EQ(log.lines().size(), 1u);
    // rfind from position 0 matches only at the start of the line, so this compares a prefix and
    // whatever follows the file name does not matter.
    EXPECT_EQ(log.lines()[0].rfind("Kemova IO: error, Assertion failure (false) - The ConditionerBase copy constructor "
                                   "should not be called - file:sceneio/conditioners/ConditionerBase.cpp",
                                   0),
              0u)
        << log.lines()[0];
    EXPECT_EQ(original.create(), nullptr);
}

TEST(ConditionerBase, TheImportsConditionersNameThemselves) {
    Deindexer d;
    Polylist2Triangles l;
    Polygons2Triangles g;
    struct Case {
        Conditioner* c;
        const char* name;
    } cases[] = {{&d, "deindexer"}, {&l, "polylists2triangles"}, {&g, "polygons2triangles"}};
    // execute() runs before setDAE is called, so it meets the state of a new conditioner; setting
    // a null document is accepted as well.
    for (const Case& k : cases) {
        EXPECT_EQ(k.c->getBaseName(), k.name);
        EXPECT_EQ(k.c->getDescription(), k.name);
        EXPECT_EQ(k.c->getCategory(), "geometry processing");
        EXPECT_TRUE(k.c->init());
        EXPECT_TRUE(k.c->getBoolOptionsMap().empty()) << "init adds no option";
        EXPECT_EQ(k.c->execute(), 0) << "without a document there is nothing to do";
        EXPECT_TRUE(k.c->setDAE(nullptr));
    }
}
