/*
 * Tests how a manager runs a stack of deformers on a node's geometry. Each deformer works from an
 * input mesh to an output mesh, and after an apply the geometry draws the last output while the
 * original mesh keeps its values. The tests register their own deformer type, which shifts
 * vertices and records its setups and evaluations. With it they check which channels are copied or
 * shared, when a deformer is skipped, and how the chain is rebuilt after an insertion.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/TVXGeometry.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/foundation/TVXProtocols.h"
#include "engine/fx/TVXFXDeformers.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/core/MeshTestSupport.h"

namespace deformer_stacks_test {
using namespace vxtest;

// A deformer of the tests: moves every vertex of its output by `shift` along x, and records what
// it was asked.
struct ShiftBody {
    // The channels the deformer reports that it changes. Zero makes it a pass-through.
    RfIndex mask;
    // Not set by shift(), like the two counters below, so the tests depend on new instances
    // starting zeroed.
    bool upToDate;
    double shift;
    int setups, evaluations;
    // Borrowed and may be null. It must outlive every apply that evaluates the deformer.
    std::vector<std::string>* log;
    const char* name;
};
using Shift = RfInstanceOf<ShiftBody>;

const TVXTypeRecord kShiftClass = {0,      "TestShiftDeformer", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr};

// Can be called for every new deformer: the static slot keeps the type ID between calls, and the
// protocol is registered again with the same table. The table is static because it is registered
// by address and is used long after this function returns.
RfTypeID shiftType() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    const RfTypeID id = TVXTypeRegister(&slot, &kShiftClass);
    // The entries are matched by position: the channel mask, a function that always answers true,
    // the up-to-date query, the setup, the evaluation, and an unused last entry.
    static const TVXFXDeformerTable table = {[](RfTypeRef d) { return TVXSelf<Shift>(d)->mask; },
                                             [](RfTypeRef) { return true; },
                                             [](RfTypeRef d) { return TVXSelf<Shift>(d)->upToDate; },
                                             [](RfTypeRef d, void*, void*, void*) { ++TVXSelf<Shift>(d)->setups; },
                                             [](RfTypeRef d, void*, void* output, void*, double time) -> RfIndex {
                                                 Shift* s = TVXSelf<Shift>(d);
                                                 ++s->evaluations;
                                                 if (s->log) s->log->push_back(s->name);
                                                 EXPECT_GT(time, 0) << "the manager's time";
                                                 TVXMeshSource* v = TVXMeshGetVertexes(static_cast<TVXMesh*>(output));
                                                 // A zero mask or a missing vertex source ends the
                                                 // loop before its first step, so a pass-through
                                                 // deformer is still counted and logged but writes
                                                 // nothing.
                                                 for (int64_t i = 0; v && s->mask && i < VXTVX_MeshSourceGetCount(v);
                                                      ++i) {
                                                     TVXVector3 p;
                                                     TVXMeshSourceGetValueAtIndexAsVector3(v, &p, i);
                                                     // Adds to what the output already holds instead of
                                                     // starting again from the input, so repeated
                                                     // evaluations accumulate: with a shift of 2, x goes
                                                     // from 0 to 2 on the first apply and to 4 on the
                                                     // second.
                                                     p.x += s->shift;
                                                     TVXMeshSourceSetValueAtIndexAsVector3(v, &p, i);
                                                 }
                                                 return 1;
                                             },
                                             nullptr};
    TVXRegisterFXDeformerProtocol(id, &table);
    return id;
}

Ref<Shift> shift(RfIndex mask, double by, const char* name, std::vector<std::string>* log) {
    Ref<Shift> s = TVXTypeCreateInstance<ShiftBody>(shiftType());
    s->mask = mask;
    s->shift = by;
    s->name = name;
    s->log = log;
    return s;
}

// One node whose geometry has two vertices, at x = 0 and x = 1, and a normal along z for each. The
// original mesh is held separately so that a test can compare it with the mesh drawn later.
struct Scene {
    Ref<TVXMesh> original = VXTVX_MeshCreate();
    Ref<TVXGeometry> geometry = VXTVX_GeometryCreate();
    Ref<TVXNode> node = TVXNodeCreate();
    Scene() {
        VXTVX_MeshAddSource(original.get(), floatSource(kTVXMeshSourceSemanticVertex, 3, {0, 0, 0, 1, 0, 0}).get());
        VXTVX_MeshAddSource(original.get(), floatSource(kTVXMeshSourceSemanticNormal, 3, {0, 0, 1, 0, 0, 1}).get());
        VXTVX_GeometrySetMesh(geometry.get(), original.get());
        // The manager is given only the node, so the geometry has to be reachable as the node's
        // attribute.
        TVXNodeSetAttribute(node.get(), kTVXGeometryKey, geometry.get());
    }
    // Asks the geometry each time, because an apply can replace the mesh it draws.
    TVXMesh* drawn() { return VXTVX_GeometryGetMesh(geometry.get()); }
};

// The first deformer declares the vertex channel and the second declares none. Only the vertices
// should therefore get a mutable copy, while the normals remain the very same source object as in
// the original.
TEST(DeformerStacks, TheGeometryDrawsTheLastCopy) {
    Scene s;
    std::vector<std::string> log;
    Ref<Shift> moves = shift(kTVXFXDeformerChannelVertices, 2, "moves", &log);
    Ref<Shift> passes = shift(0, 0, "passes", &log);
    Ref<TVXFXDeformerManager> manager = TVXFXDeformerManagerCreate();
    TVXFXDeformerManagerAddDeformer(manager.get(), moves.get(), s.node.get());
    TVXFXDeformerManagerAddDeformer(manager.get(), passes.get(), s.node.get());
    TVXFXDeformerManagerApply(manager.get());
    TVXMesh* drawn = s.drawn();
    ASSERT_NE(drawn, s.original.get());
    EXPECT_TRUE(TVXMeshSourceIsMutable(TVXMeshGetVertexes(drawn)));
    EXPECT_EQ(TVXMeshGetSourceWithSemanticAtIndex(drawn, kTVXMeshSourceSemanticNormal, 0),
              TVXMeshGetSourceWithSemanticAtIndex(s.original.get(), kTVXMeshSourceSemanticNormal, 0))
        << "untouched channels are shared";
    // Both x values moved by 2, from 0 and 1 to 2 and 3, and the original below kept its own.
    EXPECT_EQ(valuesOf(TVXMeshGetVertexes(drawn)), (std::vector<double>{2, 0, 0, 3, 0, 0}));
    EXPECT_EQ(valuesOf(TVXMeshGetVertexes(s.original.get())), (std::vector<double>{0, 0, 0, 1, 0, 0}));
    EXPECT_EQ(moves->setups, 1);
    EXPECT_EQ(log, (std::vector<std::string>{"moves", "passes"}));
    TVXFXDeformerStack* stack = TVXFXDeformerManagerGetStackForNode(manager.get(), s.node.get());
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(TVXFXDeformerStackElementGetOutput(TVXFXDeformerStackGetElementAtIndex(stack, 1)), drawn)
        << "a pass-through deformer writes its input";
    // The chain is kept: a second apply evaluates again on the same copy.
    TVXFXDeformerManagerApply(manager.get());
    EXPECT_EQ(s.drawn(), drawn);
    EXPECT_EQ(valuesOf(TVXMeshGetVertexes(drawn)), (std::vector<double>{4, 0, 0, 5, 0, 0}));
    // Still 1 after two applies: a kept chain is not set up again.
    EXPECT_EQ(moves->setups, 1);
}

// An up-to-date deformer may be skipped only while nothing before it in the stack has run. In the
// second case the first deformer evaluates, so the second must follow although it reports being up
// to date, since its input has changed. In the first case the order is reversed and only the
// second runs.
TEST(DeformerStacks, UpToDateDeformersAreSkippedUntilOneBeforeThemRuns) {
    struct Case {
        bool firstUpToDate, secondUpToDate;
        std::vector<std::string> evaluated;
    };
    const Case cases[] = {
        {true, false, {"second"}},
        {false, true, {"first", "second"}},
        {true, true, {}},
    };
    for (const Case& c : cases) {
        // A new scene, log and manager for each case, so that neither a kept chain nor earlier log
        // entries carry over.
        Scene s;
        std::vector<std::string> log;
        Ref<Shift> first = shift(kTVXFXDeformerChannelVertices, 1, "first", &log);
        Ref<Shift> second = shift(kTVXFXDeformerChannelNormals, 0, "second", &log);
        first->upToDate = c.firstUpToDate;
        second->upToDate = c.secondUpToDate;
        Ref<TVXFXDeformerManager> manager = TVXFXDeformerManagerCreate();
        TVXFXDeformerManagerAddDeformer(manager.get(), first.get(), s.node.get());
        TVXFXDeformerManagerAddDeformer(manager.get(), second.get(), s.node.get());
        TVXFXDeformerManagerApply(manager.get());
        EXPECT_EQ(log, c.evaluated);
        // Setup does not depend on the up-to-date answer: in the last case nothing is evaluated,
        // yet the sum is still 2.
        EXPECT_EQ(first->setups + second->setups, 2) << "both are set up on their first apply";
    }
}

// Starts with a chain that changes only normals, then puts a vertex deformer in front of it. The
// existing chain has no vertex copy to write to, so the next apply has to build a new one.
TEST(DeformerStacks, InsertingRebuildsTheChain) {
    Scene s;
    Ref<TVXFXDeformerManager> manager = TVXFXDeformerManagerCreate();
    Ref<Shift> normals = shift(kTVXFXDeformerChannelNormals, 0, "normals", nullptr);
    TVXFXDeformerManagerAddDeformer(manager.get(), normals.get(), s.node.get());
    TVXFXDeformerManagerApply(manager.get());
    TVXMesh* before = s.drawn();
    // Only the normal channel was declared, so the vertices are not a mutable copy yet.
    EXPECT_FALSE(TVXMeshSourceIsMutable(TVXMeshGetVertexes(before)));
    TVXFXDeformerStack* stack = TVXFXDeformerManagerGetStackForNode(manager.get(), s.node.get());
    Ref<Shift> vertices = shift(kTVXFXDeformerChannelVertices, 1, "vertices", nullptr);
    TVXFXDeformerStackInsertDeformer(stack, 0, vertices.get());
    EXPECT_EQ(TVXFXDeformerStackGetCount(stack), 2);
    const std::vector<Ref<TVXFXDeformerStackElement>>* order = TVXFXDeformerStackGetStack(stack);
    ASSERT_TRUE(order && order->size() == 2);
    // Index 0 puts the new deformer in front and moves the existing one to index 1.
    EXPECT_EQ(TVXFXDeformerStackElementGetEffect((*order)[0].get()), vertices.get());
    EXPECT_EQ(TVXFXDeformerStackElementGetEffect((*order)[1].get()), normals.get());
    TVXFXDeformerManagerApply(manager.get());
    // The new chain starts from the mesh the geometry drew: the old chain's output.
    EXPECT_EQ(TVXFXDeformerStackElementGetInput(TVXFXDeformerStackGetElementAtIndex(stack, 0)), before);
    EXPECT_NE(s.drawn(), before);
    // The rebuilt chain includes a deformer that declares vertices, so the drawn mesh now has a
    // mutable copy of them.
    EXPECT_TRUE(TVXMeshSourceIsMutable(TVXMeshGetVertexes(s.drawn())));
    TVXFXDeformerStackRemoveDeformerAtIndex(stack, 0);
    // Index 0 again, because the first removal moved the remaining deformer down.
    TVXFXDeformerStackRemoveDeformerAtIndex(stack, 0);
    EXPECT_TRUE(TVXFXDeformerStackIsEmpty(stack));
}

// The time is 0 until the first apply, which must set it even when there is nothing to deform.
// Deformers receive this time when they are evaluated, and the test deformer expects it to be
// above 0.
TEST(DeformerStacks, AManagerWithoutStacksOnlyTakesTheTime) {
    Ref<TVXFXDeformerManager> manager = TVXFXDeformerManagerCreate();
    EXPECT_EQ(TVXFXDeformerManagerGetCurrentSystemTime(manager.get()), 0);
    TVXFXDeformerManagerApply(manager.get());
    EXPECT_GT(TVXFXDeformerManagerGetCurrentSystemTime(manager.get()), 0);
}

}  // namespace deformer_stacks_test
