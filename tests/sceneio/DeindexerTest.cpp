/*
 * Runs the Deindexer over small COLLADA documents written as text and checks that the separate
 * indices of each corner are folded into one shared index, with the sources rewritten to match. A
 * test builds a document, sends it through deindex(), which keeps the written form from before and
 * after the run, and then looks up sources and primitives by id. Skins and morph targets depend on
 * the vertex numbering of a geometry, so they are checked against the same numbering. Two kinds of
 * bad input are kept apart: one fails the run with result 1 and an unchanged document, the other
 * only skips the mesh concerned and still gives 0.
 */
#include <gtest/gtest.h>

#include "sceneio/conditioners/Deindexer.h"
#include "sceneio/conditioners/Polylist2Triangles.h"
#include "tests/sceneio/support/SceneIOTestSupport.h"

using namespace ColladaDOM141;
using vxtest::ColladaFixture;
using vxtest::colladaFloatSource;
using vxtest::geometry;
using vxtest::input;
using vxtest::library;
using vxtest::positions;
using vxtest::triangles;
using vxtest::vertexInput;

namespace {

// The two texts are the whole document as written, so comparing them shows a change anywhere in
// it, including in parts that a test does not look up.
struct Outcome {
    int result;
    std::string before;
    std::string after;
};

// The conditioner works on the document held by the fixture, so lookups made through f after this
// call see the new state. The text before must be taken ahead of execute(), since no copy of the
// document is kept. With generic set, the general vertex set is used even where the fixed layout
// would apply.
Outcome deindex(ColladaFixture& f, bool generic = false) {
    Outcome r;
    r.before = f.written();
    Deindexer d;
    d.setUsesGenericVertexSetsForTesting(generic);
    d.setDAE(f.dae());
    d.init();
    r.result = d.execute();
    r.after = f.written();
    return r;
}

// Cuts tuple k out of a flat list: k = 2 with stride 3 gives the values 6, 7 and 8. There is no
// bounds check, so the callers assert the size of the list first.
std::vector<double> item(const std::vector<double>& values, int k, int stride = 3) {
    return std::vector<double>(values.begin() + k * stride, values.begin() + (k + 1) * stride);
}

domMesh* meshOf(ColladaFixture& f, const std::string& id) { return f.byID<domGeometry>(id)->getMesh(); }

// The indices, offsets and source values of a mesh, as text.
std::string meshState(domMesh* mesh) {
    // Covers only what deindexing a mesh rewrites, so two equal texts mean that indices, offsets
    // and source values stayed the same. It reads triangles and no other primitive, which is
    // enough for the meshes it is used on.
    std::string out;
    for (size_t i = 0; i < mesh->getSource_array().getCount(); ++i) {
        domSource* s = mesh->getSource_array()[i];
        out += std::string("source ") + s->getID() + ":";
        for (double v : vxtest::floatValues(s)) out += " " + std::to_string(v);
        out += "\n";
    }
    for (size_t i = 0; i < mesh->getTriangles_array().getCount(); ++i) {
        domTriangles* t = mesh->getTriangles_array()[i];
        for (size_t k = 0; k < t->getInput_array().getCount(); ++k)
            out += "offset " + std::to_string(t->getInput_array()[k]->getOffset()) + "\n";
        for (uint64_t v : vxtest::pValues(t->getP())) out += " " + std::to_string(v);
        out += "\n";
    }
    return out;
}

}  // namespace

// The index list 3 1 0 0 1 2 meets position 3 first, so 3 becomes 0, 1 stays 1, 0 becomes 2 and,
// after two repeats, 2 becomes 3. Position 4 is never used and gets no number, which leaves four
// vertices from five positions.
TEST(Deindexer, VerticesAreNumberedInTheOrderOfFirstUseAndUnusedPositionsDropped) {
    ColladaFixture f(library(geometry("g", 5, triangles(vertexInput("g-v", 0), "3 1 0 0 1 2", 2))));
    ASSERT_EQ(deindex(f).result, 0);
    domMesh* mesh = meshOf(f, "g");
    EXPECT_EQ(vxtest::pValues(mesh->getTriangles_array()[0]->getP()), (std::vector<uint64_t>{0, 1, 2, 2, 1, 3}));
    const std::vector<double> pos = vxtest::floatValues(f.byID<domSource>("g-pos"));
    const std::vector<double> old = positions(5);
    // Four vertices of three values. This has to stop the test on failure, because the item()
    // calls below would otherwise read past the end.
    ASSERT_EQ(pos.size(), 12u);
    EXPECT_EQ(item(pos, 0), item(old, 3));
    EXPECT_EQ(item(pos, 1), item(old, 1));
    EXPECT_EQ(item(pos, 2), item(old, 0));
    EXPECT_EQ(item(pos, 3), item(old, 2));
    // The accessor counts items and the array counts single values, so both have to be updated
    // when a source is resized: 4 items of stride 3 make 12 values.
    EXPECT_EQ(f.byID<domSource>("g-pos")->getTechnique_common()->getAccessor()->getCount(), 4u);
    EXPECT_EQ(f.byID<domFloat_array>("g-pos-array")->getCount(), 12u);
    // The triangles do not name g-nrm as an input, yet it is resized along with the positions.
    EXPECT_EQ(vxtest::floatValues(f.byID<domSource>("g-nrm")).size(), 12u) << "every source holds one item per vertex";
}

// A vertex is the whole group of indices at a corner, not the position alone. In the second case
// the pairs are (0,0) (1,0) (2,0) (0,1) (2,0) (3,1): the fourth repeats position 0 with another
// normal and becomes the new vertex 3, the fifth is found again as 2, and the last becomes 4.
TEST(Deindexer, EqualIndexGroupsMergeAndDifferentOnesSplit) {
    struct Case {
        const char* name;
        const char* p;
        std::vector<uint64_t> newP;
        std::vector<int> positionOf;  // the old position of each new vertex
        std::vector<int> normalOf;
    } cases[] = {
        {"shared position and normal", "0 0 1 0 2 0 0 0 2 0 3 1", {0, 1, 2, 0, 2, 3}, {0, 1, 2, 3}, {0, 0, 0, 1}},
        {"one position, two normals", "0 0 1 0 2 0 0 1 2 0 3 1", {0, 1, 2, 3, 2, 4}, {0, 1, 2, 0, 3}, {0, 0, 0, 1, 1}},
    };
    // The cases run through both vertex sets with the same expected numbers, since the choice of
    // set must not influence the result.
    for (bool generic : {false, true}) {
        for (const Case& c : cases) {
            ColladaFixture f(
                library(geometry("g", 4, triangles(vertexInput("g-v", 0) + input("NORMAL", "g-nrm", 1), c.p, 2))));
            ASSERT_EQ(deindex(f, generic).result, 0) << c.name;
            domTriangles* t = meshOf(f, "g")->getTriangles_array()[0];
            EXPECT_EQ(vxtest::pValues(t->getP()), c.newP) << c.name << " generic " << generic;
            // One index now serves all inputs of the element, so none of them may keep a separate
            // offset.
            for (size_t i = 0; i < t->getInput_array().getCount(); ++i)
                EXPECT_EQ(t->getInput_array()[i]->getOffset(), 0u);
            const std::vector<double> pos = vxtest::floatValues(f.byID<domSource>("g-pos"));
            const std::vector<double> nrm = vxtest::floatValues(f.byID<domSource>("g-nrm"));
            ASSERT_EQ(pos.size(), c.positionOf.size() * 3) << c.name;
            for (size_t k = 0; k < c.positionOf.size(); ++k) {
                // The expected tuples come from the source values before the run: new vertex k
                // must carry the position and the normal that its index pair pointed at.
                EXPECT_EQ(item(pos, k), item(positions(4), c.positionOf[k])) << c.name << " vertex " << k;
                EXPECT_EQ(item(nrm, k), item({0, 0, 1, 1, 0, 0}, c.normalOf[k])) << c.name << " vertex " << k;
            }
        }
    }
}

// The fixed layout is a second way to the same result, so the two must agree to the last
// character. The documents vary what could make them differ: triangles alone, a mesh that mixes
// triangles, strips and lines in one numbering, and a polylist whose NORMAL comes before VERTEX,
// next to a second mesh without normals.
TEST(Deindexer, FixedAndGenericVertexSetsGiveTheSameDocument) {
    const std::string two = vertexInput("g-v", 0) + input("NORMAL", "g-nrm", 1);
    const std::string documents[] = {
        library(geometry("g", 4, triangles(two, "0 0 1 0 2 1 2 1 3 1 0 0", 2))),
        library(geometry("g", 4,
                         triangles(two, "3 1 2 1 1 0", 1) + "<tristrips count=\"2\">" + two +
                             "<p>0 0 1 0 2 0 3 1</p><p>3 1 2 1 1 1</p></tristrips><lines count=\"1\">" + two +
                             "<p>0 0 3 1</p></lines>")),
        library(geometry("g", 4,
                         "<polylist count=\"2\">" + input("NORMAL", "g-nrm", 0) + vertexInput("g-v", 1) +
                             "<vcount>4 3</vcount><p>0 0 0 1 1 2 1 3 0 3 1 2 0 1</p></polylist>") +
                geometry("h", 3, triangles(vertexInput("h-v", 0), "2 1 0", 1))),
    };
    for (const std::string& document : documents) {
        // Two fixtures are needed because a run changes its document in place. Both start from the
        // same text.
        ColladaFixture fixed(document);
        ColladaFixture generic(document);
        ASSERT_EQ(deindex(fixed, false).result, 0);
        Outcome r = deindex(generic, true);
        ASSERT_EQ(r.result, 0);
        // Guards the comparison below, which would also hold if neither run had changed anything.
        EXPECT_NE(r.before, r.after);
        EXPECT_EQ(fixed.written(), generic.written());
    }
}

// Here a corner is one index that serves position and normal at once, so 0 1 1 is three corners
// and not three halves of pairs. It yields two vertices, 0 and 1.
TEST(Deindexer, InputsSharingAnOffsetAreDeindexedThroughTheGenericSet) {
    // Every input on offset 0, as single-index documents are written: the fixed layout does not
    // apply, and the generic set must still know how many vertices there are.
    ColladaFixture f(
        library(geometry("g", 3, triangles(vertexInput("g-v", 0) + input("NORMAL", "g-nrm", 0), "0 1 1", 1))));
    ASSERT_EQ(deindex(f).result, 0);
    domMesh* mesh = meshOf(f, "g");
    EXPECT_EQ(vxtest::pValues(mesh->getTriangles_array()[0]->getP()), (std::vector<uint64_t>{0, 1, 1}));
    // The unused third position is dropped.
    EXPECT_EQ(vxtest::floatValues(f.byID<domSource>("g-pos")).size(), 6u);
}

TEST(Deindexer, InTheGenericSetALineVertexJoinsATriangleVertexOfItsPosition) {
    ColladaFixture f(library(geometry("g", 3,
                                      triangles(vertexInput("g-v", 0) + input("NORMAL", "g-nrm", 1), "0 1 1 1 2 1", 1) +
                                          "<lines count=\"1\">" + vertexInput("g-v", 0) + "<p>2 0</p></lines>")));
    ASSERT_EQ(deindex(f).result, 0);
    domMesh* mesh = meshOf(f, "g");
    EXPECT_EQ(vxtest::pValues(mesh->getTriangles_array()[0]->getP()), (std::vector<uint64_t>{0, 1, 2}));
    EXPECT_EQ(vxtest::pValues(mesh->getLines_array()[0]->getP()), (std::vector<uint64_t>{2, 0}));
    // Three vertices of three values. If the two line ends had become vertices of their own, there
    // would be five vertices and 15 values.
    EXPECT_EQ(vxtest::floatValues(f.byID<domSource>("g-pos")).size(), 9u);
}

// A skin stores its influences per position, so splitting a position must copy them. The pairs
// (0,0) (1,0) (2,0) (0,1) (2,0) (1,0) give four vertices, from positions 0, 1, 2 and 0 again. The
// last one needs the influences of position 0 a second time.
TEST(Deindexer, SkinWeightsAreRebuiltPerNewVertex) {
    const std::string skinned =
        geometry("g", 3, triangles(vertexInput("g-v", 0) + input("NORMAL", "g-nrm", 1), "0 0 1 0 2 0 0 1 2 0 1 0", 2));
    const std::string joints =
        "<source id=\"j\"><Name_array id=\"j-array\" count=\"4\">a b c d</Name_array><technique_common><accessor "
        "source=\"#j-array\" count=\"4\"><param name=\"JOINT\" type=\"name\"/></accessor></technique_common></source>"
        "<source id=\"wt\"><float_array id=\"wt-array\" count=\"4\">1 0.5 0.5 "
        "1</float_array><technique_common><accessor "
        "source=\"#wt-array\" count=\"4\"><param name=\"WEIGHT\" "
        "type=\"float\"/></accessor></technique_common></source>"
        "<joints><input semantic=\"JOINT\" source=\"#j\"/></joints>";
    // The <vcount> of 1 2 1 divides the joint and weight pairs of <v> as follows: (0,0) for
    // position 0, (1,1) and (2,2) for position 1, (3,3) for position 2. Joint and weight share a
    // number within a pair, which makes it easy to see where a pair ends up.
    auto controller = [&](const std::string& id, const std::string& source) {
        return "<controller id=\"" + id + "\"><skin source=\"#" + source + "\">" + joints +
               "<vertex_weights count=\"3\"><input semantic=\"JOINT\" source=\"#j\" offset=\"0\"/><input "
               "semantic=\"WEIGHT\" source=\"#wt\" offset=\"1\"/><vcount>1 2 1</vcount><v>0 0 1 1 2 2 3 3</v>"
               "</vertex_weights></skin></controller>";
    };
    // The morph has no targets. It only stands between skin and geometry, so the weights are
    // rebuilt only if the geometry is found through the source of the morph.
    const std::string morph =
        "<controller id=\"m\"><morph source=\"#g\"><source id=\"tg\"><IDREF_array id=\"tg-array\" "
        "count=\"0\"></IDREF_array><technique_common><accessor source=\"#tg-array\" count=\"0\"><param "
        "type=\"IDREF\"/></accessor></technique_common></source><targets><input semantic=\"MORPH_TARGET\" "
        "source=\"#tg\"/></targets></morph></controller>";
    struct Case {
        const char* name;
        std::string controllers;
    } cases[] = {
        {"skin of the geometry", controller("c", "g")},
        {"skin of a morph of the geometry", morph + controller("c", "m")},
    };
    for (const Case& c : cases) {
        ColladaFixture f(library(skinned, "<library_controllers>" + c.controllers + "</library_controllers>"));
        ASSERT_NE(f.root(), nullptr);
        ASSERT_EQ(deindex(f).result, 0) << c.name;
        // New vertices: positions 0 1 2 0 (the last with the other normal).
        domSkin::domVertex_weights* vw = f.dae()->getDatabase()->typeLookup<domSkin>()[0]->getVertex_weights();
        // The count attribute must follow the new number of <vcount> entries, 4 in place of 3.
        EXPECT_EQ(vw->getCount(), 4u) << c.name;
        std::vector<uint64_t> vcount;
        for (size_t i = 0; i < vw->getVcount()->getValue().getCount(); ++i)
            vcount.push_back(vw->getVcount()->getValue()[i]);
        EXPECT_EQ(vcount, (std::vector<uint64_t>{1, 2, 1, 1})) << c.name;
        std::vector<int64_t> v;
        for (size_t i = 0; i < vw->getV()->getValue().getCount(); ++i) v.push_back(vw->getV()->getValue()[i]);
        // The first eight values are the old list unchanged, because positions 0, 1 and 2 keep
        // their order. The closing 0 0 is the copy made for the split vertex.
        EXPECT_EQ(v, (std::vector<int64_t>{0, 0, 1, 1, 2, 2, 3, 3, 0, 0})) << c.name;
    }
}

// A morph pairs base and target vertices by index. The target sources must therefore be reordered
// by the numbering of the base, although the targets have triangles of their own in another order.
TEST(Deindexer, MorphTargetsShareTheBaseNumbering) {
    // The shift moves every coordinate by a fixed amount, so the values of the base and of each
    // target stay distinguishable after reordering.
    auto target = [](const std::string& id, int n, double shift) {
        std::vector<double> p = positions(n);
        for (double& x : p) x += shift;
        return vxtest::colladaGeometry(id, colladaFloatSource(id + "-pos", p, 3) + "<vertices id=\"" + id +
                                               "-v\"><input semantic=\"POSITION\" source=\"#" + id +
                                               "-pos\"/></vertices>" +
                                               triangles(vertexInput(id + "-v", 0), "0 1 2", 1));
    };
    // The pairs (2,0) (0,0) (1,1) number position 2 as 0, position 0 as 1 and position 1 as 2. No
    // position is used in its old place, so a target left unordered would show.
    const std::string base =
        geometry("b", 3, triangles(vertexInput("b-v", 0) + input("NORMAL", "b-nrm", 1), "2 0 0 0 1 1", 1));
    const std::string morph =
        "<library_controllers><controller id=\"m\"><morph source=\"#b\"><source id=\"tg\"><IDREF_array "
        "id=\"tg-array\" count=\"2\">t1 t2</IDREF_array><technique_common><accessor source=\"#tg-array\" "
        "count=\"2\"><param type=\"IDREF\"/></accessor></technique_common></source><targets><input "
        "semantic=\"MORPH_TARGET\" source=\"#tg\"/></targets></morph></controller></library_controllers>";
    ColladaFixture f(library(base + target("t1", 3, 0.5) + target("t2", 3, 0.25), morph));
    ASSERT_EQ(deindex(f).result, 0);
    for (const char* id : {"b-pos", "t1-pos", "t2-pos"})
        EXPECT_EQ(vxtest::floatValues(f.byID<domSource>(id)).size(), 9u) << id;
    const double shifts[] = {0, 0.5, 0.25};
    const char* ids[] = {"b-pos", "t1-pos", "t2-pos"};
    // Entry k is the old position behind new vertex k, the same for the base and both targets.
    const int order[] = {2, 0, 1};
    for (int s = 0; s < 3; ++s) {
        const std::vector<double> pos = vxtest::floatValues(f.byID<domSource>(ids[s]));
        for (int k = 0; k < 3; ++k) {
            std::vector<double> expected = item(positions(3), order[k]);
            for (double& x : expected) x += shifts[s];
            EXPECT_EQ(item(pos, k), expected) << ids[s] << " vertex " << k;
        }
    }
    // The targets' own primitives are left as they were.
    EXPECT_EQ(vxtest::pValues(meshOf(f, "t1")->getTriangles_array()[0]->getP()), (std::vector<uint64_t>{0, 1, 2}));
}

// These faults concern data that belongs to more than one element, or a size that cannot be
// allocated, and they make the whole run fail. The check is that the written document stays the
// same, including the geometries that were fine.
TEST(Deindexer, FailuresLeaveTheWholeDocumentAsItWas) {
    // This geometry can be deindexed without trouble and has inputs on two offsets, so processing
    // it would show in the written text. It reveals a run that changes one geometry and then fails
    // on another.
    const std::string plain =
        geometry("other", 3, triangles(vertexInput("other-v", 0) + input("NORMAL", "other-nrm", 1), "0 0 1 1 2 0", 1));
    // The base has three positions. With four in the target there is no partner for the last one.
    auto morphTo = [](int targetPositions) {
        return geometry("b", 3, triangles(vertexInput("b-v", 0), "2 0 1", 1)) +
               geometry("t1", targetPositions, triangles(vertexInput("t1-v", 0), "0 1 2", 1));
    };
    const std::string morph =
        "<controller id=\"m\"><morph source=\"#b\"><source id=\"tg\"><IDREF_array id=\"tg-array\" "
        "count=\"1\">t1</IDREF_array><technique_common><accessor source=\"#tg-array\" count=\"1\"><param "
        "type=\"IDREF\"/></accessor></technique_common></source><targets><input semantic=\"MORPH_TARGET\" "
        "source=\"#tg\"/></targets></morph></controller>";
    // Only the shape of the weights matters here, so the WEIGHT input may point at the joint
    // names. With offsets 0 and 1, each influence that <vcount> asks for takes two values from
    // <v>.
    auto skin = [](const std::string& vcount, const std::string& v) {
        return "<controller id=\"c\"><skin source=\"#other\"><source id=\"j\"><Name_array id=\"j-array\" "
               "count=\"1\">a</Name_array><technique_common><accessor source=\"#j-array\" count=\"1\"><param "
               "type=\"name\"/></accessor></technique_common></source><joints><input semantic=\"JOINT\" "
               "source=\"#j\"/></joints><vertex_weights count=\"3\"><input semantic=\"JOINT\" source=\"#j\" "
               "offset=\"0\"/><input semantic=\"WEIGHT\" source=\"#j\" offset=\"1\"/><vcount>" +
               vcount + "</vcount><v>" + v + "</v></vertex_weights></skin></controller>";
    };
    // The numbers behind the skin cases: a <vcount> of 1 1 1 asks for 3 * 2 = 6 values where 7 are
    // given; the huge entry must be refused by comparison with the 4 values present; and 1 1
    // covers positions 0 and 1 while the triangles use 2. In the last case a stride of 4294967296
    // for three vertices asks for 12884901888 values, in a source that no primitive uses.
    struct Case {
        const char* name;
        std::string document;
        std::vector<std::string> messages;
    } cases[] = {
        {"a morph target of another vertex count",
         library(plain + morphTo(4), "<library_controllers>" + morph + "</library_controllers>"),
         {"Kemova IO: error, Deindexer: source b-pos has a count of 3, but the morphed source t1-pos has a count of 4",
          "Kemova IO: error, Deindexer: Detected a morph target and a morph source which do not have the same number "
          "of vertices"}},
        {"a morph target without vertices",
         library(plain + geometry("b", 3, triangles(vertexInput("b-v", 0), "2 0 1", 1)) +
                     "<geometry id=\"t1\"><convex_mesh convex_hull_of=\"#b\"/></geometry>",
                 "<library_controllers>" + morph + "</library_controllers>"),
         {"Kemova IO: error, Deindexer: the geometry t1 of a morph has no <vertices>",
          "Kemova IO: error, Deindexer: Detected a morph target and a morph source which do not have the same number "
          "of vertices"}},
        {"skin weights that do not add up",
         library(plain, "<library_controllers>" + skin("1 1 1", "0 0 0 0 0 0 0") + "</library_controllers>"),
         {"Kemova IO: error, Deindexer: the <vertex_weights> of a skin of other cannot be rebuilt: its <v> holds 7 "
          "values, but its <vcount> asks for 6"}},
        {"skin weights asking for more than they hold",
         library(plain, "<library_controllers>" + skin("1 99999999999999 1", "0 0 0 0") + "</library_controllers>"),
         {"Kemova IO: error, Deindexer: the <vertex_weights> of a skin of other cannot be rebuilt: its <vcount> asks "
          "for more than the 4 values of its <v>"}},
        {"skin weights that do not cover the positions used",
         library(plain, "<library_controllers>" + skin("1 1", "0 0 0 0") + "</library_controllers>"),
         {"Kemova IO: error, Deindexer: the <vertex_weights> of a skin of other have 2 <vcount> entries, but the "
          "geometry uses position 2"}},
        {"a source too large to allocate",
         library(plain + vxtest::colladaGeometry(
                             "big", colladaFloatSource("big-pos", positions(3), 3) +
                                        "<source id=\"huge\"><float_array id=\"huge-array\" count=\"1\">1</float_array>"
                                        "<technique_common><accessor source=\"#huge-array\" count=\"1\" "
                                        "stride=\"4294967296\"><param type=\"float\"/></accessor></technique_common>"
                                        "</source><vertices id=\"big-v\"><input semantic=\"POSITION\" "
                                        "source=\"#big-pos\"/></vertices>" +
                                        triangles(vertexInput("big-v", 0), "0 1 2", 1))),
         {"Kemova IO: error, [Deindexer] Source resizing failed, the size to allocate was probably too big"}},
    };
    for (const Case& c : cases) {
        ColladaFixture f(c.document);
        ASSERT_NE(f.root(), nullptr) << c.name;
        // The capture has to exist before the run so that the messages written during it are
        // caught.
        vxtest::SystemLog log;
        Outcome r = deindex(f);
        EXPECT_EQ(r.result, 1) << c.name;
        EXPECT_EQ(r.before, r.after) << c.name << ": nothing is half-conditioned";
        // A case may expect more than one message: the detail about the source or geometry first,
        // then the general one about the morph.
        for (const std::string& m : c.messages) EXPECT_TRUE(log.contains(m)) << c.name << " lacks " << m;
    }
}

// A fault within one mesh costs only that mesh. It is reported and skipped, the run still returns
// 0, and the remaining meshes are processed.
TEST(Deindexer, MeshesThatCannotBeReadAreLeftAloneWithoutFailing) {
    // Its list 2 1 0 turns into 0 1 2, so the result shows whether this mesh was processed.
    const std::string good = geometry("good", 3, triangles(vertexInput("good-v", 0), "2 1 0", 1));
    // The messages tell where the fault lies. In the first case "index 2 -> 3" is entry 2 of the
    // index list with value 3, for three positions. The bound is what a source can really deliver:
    // g-short claims five items, but its three values at stride 3 make one, so index 1 is already
    // too large.
    struct Case {
        const char* name;
        std::string geometry;
        std::string message;
    } cases[] = {
        {"a position index out of bounds", geometry("g", 3, triangles(vertexInput("g-v", 0), "0 1 3", 1)),
         "Kemova IO: error, [Deindexer] Vertices g-v: index 2 -> 3 out of bounds (3)"},
        {"an index equal to the source's count",
         geometry("g", 3, triangles(vertexInput("g-v", 0) + input("NORMAL", "g-nrm", 1), "0 0 1 2 2 0", 1)),
         "Kemova IO: error, [Deindexer] Input 1: index 2 out of bounds (2)"},
        {"an index beyond the values the source holds",
         vxtest::colladaGeometry(
             "g", colladaFloatSource("g-pos", positions(3), 3) +
                      "<source id=\"g-short\"><float_array id=\"g-short-array\" count=\"3\">0 0 "
                      "1</float_array><technique_common><accessor source=\"#g-short-array\" "
                      "count=\"5\" stride=\"3\"><param type=\"float\"/></accessor>"
                      "</technique_common></source><vertices id=\"g-v\"><input "
                      "semantic=\"POSITION\" source=\"#g-pos\"/></vertices>" +
                      triangles(vertexInput("g-v", 0) + input("NORMAL", "g-short", 1), "0 0 1 1 2 0", 1)),
         "Kemova IO: error, [Deindexer] Input 1: index 1 out of bounds (1)"},
        {"no VERTEX input", geometry("g", 3, triangles(input("NORMAL", "g-nrm", 0), "0 1 1", 1)),
         "Kemova IO: error, [Deindexer] Found a mesh element without a <vertices> element in its inputs"},
        {"a source of another mesh",
         geometry("g", 3, triangles(vertexInput("g-v", 0) + input("NORMAL", "good-nrm", 1), "0 0 1 0 2 0", 1)),
         "Kemova IO: error, [Deindexer] Found a source referencing #good-nrm which is not a vertices or input element"},
        {"vertices without POSITION",
         vxtest::colladaGeometry("g",
                                 colladaFloatSource("g-pos", positions(3), 3) +
                                     "<vertices id=\"g-v\"><input semantic=\"NORMAL\" source=\"#g-pos\"/></vertices>" +
                                     triangles(vertexInput("g-v", 0), "0 1 2", 1)),
         "Kemova IO: error, [Deindexer] Found a vertices element without a POSITION source"},
    };
    for (const Case& c : cases) {
        // The spline is a geometry without a mesh. It is added to every case and must neither stop
        // the run nor change its result.
        ColladaFixture f(library(good + c.geometry +
                                 "<geometry id=\"spline\"><spline><source id=\"sp\"/>"
                                 "<control_vertices><input semantic=\"POSITION\" source=\"#sp\"/>"
                                 "</control_vertices></spline></geometry>"));
        ASSERT_NE(f.root(), nullptr) << c.name;
        // The whole document cannot be compared here, because the good mesh changes. Only the
        // state of the broken one is kept.
        const std::string before = meshState(meshOf(f, "g"));
        vxtest::SystemLog log;
        EXPECT_EQ(deindex(f).result, 0) << c.name;
        EXPECT_TRUE(log.contains(c.message)) << c.name << " lacks " << c.message;
        EXPECT_EQ(vxtest::pValues(meshOf(f, "good")->getTriangles_array()[0]->getP()), (std::vector<uint64_t>{0, 1, 2}))
            << c.name << ": the other mesh is deindexed";
        EXPECT_EQ(meshState(meshOf(f, "g")), before) << c.name << ": the broken mesh keeps its indices and sources";
    }
}
