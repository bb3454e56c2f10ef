/*
 * Tests skinning on one small fixture: a four-vertex strip bound to a chain of two joint nodes.
 * The tests pose the strip by CPU or GPU skinning, then read the result back through the node's
 * geometry attribute, the packed joint matrices, hit tests or the joints' bounding boxes. Others
 * move the skinner to another skeleton, write and read it through a library, or check its debug
 * mode, materials, variable descriptions and search by identifier. Most expected numbers follow
 * from the fixture's weights and its quarter turn, so a change to the fixture shifts them in
 * several tests at once.
 */
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/TVXLibrary.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/math/TVXQuaternion.h"
#include "engine/utilities/TVXHitTest.h"
#include "engine/utilities/TVXSkinner.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/core/MeshTestSupport.h"

namespace skinner_test {

// Builds the scene in its constructor: skeleton, then j0, then j1 as a chain, and beside it a node
// showing the strip. Member order matters, because the default initialisers create the nodes
// before the constructor body links them.
struct SkinnedStrip {
    Ref<TVXNode> node = TVXNodeCreate();
    Ref<TVXNode> skeleton = TVXNodeCreate();
    Ref<TVXNode> j0 = TVXNodeCreate(), j1 = TVXNodeCreate();
    Ref<TVXSkin> skin;
    Ref<TVXSkinner> skinner;
    SkinnedStrip() {
        TVXNodeAddChildNode(skeleton.get(), j0.get());
        TVXNodeAddChildNode(j0.get(), j1.get());
        const TVXVector3 at = {1, 0, 0}, one = {1, 1, 1};
        TVXQuaternion quarter;
        // The axis is in x, y, z and the angle in w, in radians.
        const TVXVector4 aroundZ = {0, 0, 1, M_PI / 2};
        TVXQuaternionMakeAxisAngle(&quarter, &aroundZ);
        // Only j1 gets a transform, one unit along x and a quarter turn about z. Nothing here
        // moves skeleton or j0, so the world matrix of j1 comes from this transform alone.
        TVXTransformsMakeWithAffineTransforms(TVXNodeGetTransform(j1.get()), &at, &quarter, &one);
        Ref<TVXMesh> mesh = VXTVX_MeshCreate();
        VXTVX_MeshAddSource(
            mesh.get(),
            vxtest::mutableFloatSource(kTVXMeshSourceSemanticVertex, 3, {0, 0, 0, 1, 0, 0, 1, 1, 0, 2, 0, 0}).get());
        // The two triangles share the edge between vertices 1 and 2. Their order gives the face
        // indices the hit tests expect: 0 for {0, 1, 2} and 1 for {2, 1, 3}.
        TVXMeshInsertElementAtIndex(
            mesh.get(), vxtest::makeElement(kTVXMeshElementTypeTriangles, 2, {0, 1, 2, 2, 1, 3}, 2).get(), 0);
        Ref<TVXGeometry> geometry = VXTVX_GeometryCreate();
        VXTVX_GeometrySetMesh(geometry.get(), mesh.get());
        TVXNodeSetAttribute(node.get(), kTVXGeometryKey, geometry.get());
        // Two joints and six vertex-joint pairs; the arrays copied in below must have matching
        // lengths, since std::copy checks nothing.
        skin = TVXSkinCreateWith(geometry.get(), 2, 6);
        int64_t* indices = nullptr;
        int16_t* joints = nullptr;
        float* weights = nullptr;
        // Gives pointers to write the weights through, so the three copies below fill the skin in
        // place.
        TVXSkinGetVertexWeightsPointers(skin.get(), &indices, &joints, &weights);
        // Vertex i owns the entries from ranges[i] up to, but not including, ranges[i + 1], so
        // four vertices need five numbers. Vertex 1 owns entries 1 and 2, joints 0 and 1 at 0.5
        // each; vertex 3 owns entry 5 alone, joint 1 at full weight. The weights of each vertex
        // add up to 1.
        const int64_t ranges[] = {0, 1, 3, 5, 6};
        const int16_t js[] = {0, 0, 1, 0, 1, 1};
        const float ws[] = {1, 0.5f, 0.5f, 0.5f, 0.5f, 1};
        std::copy(std::begin(ranges), std::end(ranges), indices);
        std::copy(std::begin(js), std::end(js), joints);
        std::copy(std::begin(ws), std::end(ws), weights);
        TVXMatrix4x4MakeIdentity(&TVXSkinGetInverseBindMatricesPtr(skin.get())[1]);
        // Element 12 is the x translation. It takes a mesh point into the space of joint 1, which
        // sits at x = 1: vertex 3 at (2, 0, 0) becomes (1, 0, 0).
        TVXSkinGetInverseBindMatricesPtr(skin.get())[1].m[12] = -1;
        skinner = TVXSkinnerCreateWith(skin.get());
        TVXSkinnerSetSkeleton(skinner.get(), skeleton.get());
        // The order of appending sets the joint numbers that the weight entries above refer to: j0
        // is 0 and j1 is 1.
        Ref<RfArray> list = RfArrayCreateMutable(nullptr, 0, &kRfTypeArrayCallBacks);
        RfArrayAppendValue(list.get(), j0.get());
        RfArrayAppendValue(list.get(), j1.get());
        TVXSkinnerSetJoints(skinner.get(), list.get());
    }
};

// Takes p by value and returns the product, so that an expected position can be written as a
// single expression.
TVXVector3 through(TVXVector3 p, const TVXMatrix4x4& m) {
    TVXVector3 out;
    TVXVector3MultMatrix4x4(&p, &m, &out);
    return out;
}

}  // namespace skinner_test
using namespace skinner_test;

TEST(Skinners, SoftwareSkinningFollowsTheJointNodes) {
    SkinnedStrip s;
    EXPECT_TRUE(TVXNodeIsJoint(s.j1.get()));
    // Forced before the update, because positions can be read back from a mesh only when the CPU
    // does the skinning.
    TVXSkinnerSetForcesSoftwareRendering(s.skinner.get(), true);
    EXPECT_TRUE(TVXSkinnerUpdateCurrentMesh(s.skinner.get(), s.node.get()));
    TVXMatrix4x4 g1;
    // The expected positions come from the node's own world matrix, with no skinner involved. Each
    // point passed to through is a base vertex after the inverse bind shift: (2, 0, 0) gives (1,
    // 0, 0) for vertex 3, and (1, 0, 0) gives the origin for vertex 1.
    TVXNodeComputeWorldMatrix(s.j1.get(), &g1);
    // Vertex 3 follows joint 1 alone, vertex 1 is half joint 0 (identity) and half joint 1.
    const TVXVector3 tip = through({1, 0, 0}, g1), middle = through({0, 0, 0}, g1);
    auto* geometry = TVXObjectCast<TVXGeometry>(TVXNodeGetAttribute(s.node.get(), kTVXGeometryKey));
    // An assertion and not an expectation, as the positions read next would otherwise be those of
    // the base mesh.
    ASSERT_NE(geometry, TVXSkinGetBaseGeometry(s.skin.get())) << "the node shows an instance";
    const std::vector<double> p = vxtest::valuesOf(TVXMeshGetVertexes(VXTVX_GeometryGetMesh(geometry)));
    // Positions are flat triples, so vertex 3 starts at 3 * 3 = 9. Its bind-space point (1, 0, 0)
    // turns to (0, 1, 0) and then moves by the joint's offset to (1, 1, 0).
    EXPECT_NEAR(p[9], tip.x, 1e-6);
    EXPECT_NEAR(p[10], tip.y, 1e-6);
    EXPECT_NEAR(std::fabs(p[10]), 1, 1e-6) << "the bone turned a quarter";
    // Joint 0 leaves vertex 1 at x = 1, which is the first half of the blend; the other half is
    // the origin of joint 1, also at x = 1.
    EXPECT_NEAR(p[3], 0.5 * 1 + 0.5 * middle.x, 1e-6);
    EXPECT_NEAR(p[4], 0.5 * middle.y, 1e-6);
    const std::vector<double> base =
        vxtest::valuesOf(TVXMeshGetVertexes(VXTVX_GeometryGetMesh(TVXSkinGetBaseGeometry(s.skin.get()))));
    EXPECT_EQ(base[9], 2) << "the base mesh is not deformed";
    EXPECT_FALSE(TVXSkinnerUpdateCurrentMesh(s.skinner.get(), s.node.get())) << "made once";
}

TEST(Skinners, GPUPathPacksJointRowsPerElement) {
    SkinnedStrip s;
    TVXSkinnerUpdateCurrentMesh(s.skinner.get(), s.node.get());
    ASSERT_FALSE(TVXSkinnerUsesSoftwareRendering(s.skinner.get()));
    // Fetched after the update, and from the skin's base geometry rather than from the node.
    TVXMesh* prepared = VXTVX_GeometryGetMesh(TVXSkinGetBaseGeometry(s.skin.get()));
    int64_t rows = 0, count = 0;
    const TVXFloat* packed =
        TVXSkinnerGetJointMatricesForElement(s.skinner.get(), VXTVX_MeshGetElementAtIndex(prepared, 0), &rows);
    ASSERT_TRUE(packed);
    // Three rows of four floats for each of the two joints; the constant fourth column of an
    // affine matrix isn't packed.
    EXPECT_EQ(rows, 6);
    const TVXMatrix4x4* joints = TVXSkinnerGetJointMatrices(s.skinner.get(), &count);
    ASSERT_EQ(count, 2);
    // Rows 0 to 2 belong to joint 0, so joint 1 starts at float 12. The packing transposes: the
    // four floats of row 3 are elements 0, 4, 8 and 12 of the matrix, which puts the x translation
    // last.
    for (int c = 0; c < 4; ++c) EXPECT_EQ(packed[3 * 4 + c], joints[1].m[4 * c]) << "row 3 is joint 1's first column";
    // The count still holds 6 from the call above, so the zero below shows that it is overwritten
    // even when there is no element.
    EXPECT_EQ(TVXSkinnerGetJointMatricesForElement(s.skinner.get(), nullptr, &rows), nullptr);
    EXPECT_EQ(rows, 0);
}

TEST(Skinners, HitTestsSeeTheDeformedMeshAndGiveTheSkinningModeBack) {
    // Joint 1 turns the strip's second triangle a quarter about (1, 0, 0): undeformed it lies at
    // x ≥ 1, deformed it reaches back to (0.5, 0.5). The node shows the base mesh, skinned on the GPU.
    SkinnedStrip s;
    // Attached to the node, since the hit test is given the node alone and has to reach the
    // skinner from there.
    TVXNodeSetAttribute(s.node.get(), kTVXSkinnerKey, s.skinner.get());
    TVXSkinnerUpdateCurrentMesh(s.skinner.get(), s.node.get());
    // With GPU skinning in use, deformed hits can't come from a mesh that was already posed on the
    // CPU.
    ASSERT_FALSE(TVXSkinnerUsesSoftwareRendering(s.skinner.get()));
    struct DownCase {
        const char* name;
        TVXFloat x, y;
        std::vector<int64_t> faces;
    };
    // Vertex 2 is half (1, 1) and half (0, 0), so the posed strip is (0, 0), (1, 0), (0.5, 0.5),
    // (1, 1). The point (0.9, 0.5) lies inside the posed second triangle but outside the posed
    // first one, where x + y may not pass 1. Undeformed, it would hit face 0 instead.
    const DownCase cases[] = {
        {"the deformed second triangle, over the undeformed first", 0.9, 0.5, {1}},
        {"where the second triangle lay before it turned", 1.7, 0.1, {}},
        {"the first triangle, left in place", 0.5, 0.1, {0}},
    };
    for (const DownCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The strip stays in the plane z = 0, so a segment from z = 5 to z = -5 crosses it once at
        // the given x and y.
        const TVXSegment3 down = {{c.x, c.y, 5}, {c.x, c.y, -5}};
        Ref<RfArray> results = TVXNodeCreateHitTestResultsWithSegment(s.node.get(), &down, nullptr);
        std::vector<int64_t> faces;
        // A null result list counts as no hits, which is what the second case expects.
        for (RfIndex i = 0, n = results ? RfArrayGetCount(results.get()) : 0; i < n; ++i)
            faces.push_back(TVXHitTestResultGetFaceIndex(
                TVXObjectCast<TVXHitTestResult>(RfArrayGetObjectAtIndex(results.get(), i))));
        EXPECT_EQ(faces, c.faces);
        EXPECT_FALSE(TVXSkinnerForcesSoftwareRendering(s.skinner.get())) << "the test gives the mode back";
    }
    // A skinner already skinning on the CPU is left so.
    TVXSkinnerSetForcesSoftwareRendering(s.skinner.get(), true);
    // The first case again, now with the CPU mode set by the caller: the same hit must be found
    // and the mode must still be on afterwards.
    const TVXSegment3 down = {{0.9, 0.5, 5}, {0.9, 0.5, -5}};
    Ref<RfArray> results = TVXNodeCreateHitTestResultsWithSegment(s.node.get(), &down, nullptr);
    ASSERT_TRUE(results);
    EXPECT_EQ(RfArrayGetCount(results.get()), 1);
    EXPECT_TRUE(TVXSkinnerForcesSoftwareRendering(s.skinner.get()));
}

TEST(Skinners, AJointShortLeavesTheGeometryFrameAfterFrame) {
    SkinnedStrip s;
    // One joint for a skin whose weights name two.
    Ref<RfArray> one = RfArrayCreateMutable(nullptr, 0, &kRfTypeArrayCallBacks);
    RfArrayAppendValue(one.get(), s.j0.get());
    TVXSkinnerSetJoints(s.skinner.get(), one.get());
    RfTypeRef shown = TVXNodeGetAttribute(s.node.get(), kTVXGeometryKey);
    vxtest::EngineLog log;
    // GPU, then CPU, then CPU again with nothing changed, which stands for a second frame in the
    // same mode. Each pass must fail alike and leave the node's geometry as it was.
    for (bool software : {false, true, true}) {
        TVXSkinnerSetForcesSoftwareRendering(s.skinner.get(), software);
        EXPECT_FALSE(TVXSkinnerUpdateCurrentMesh(s.skinner.get(), s.node.get()));
        EXPECT_EQ(TVXNodeGetAttribute(s.node.get(), kTVXGeometryKey), shown);
    }
    // Said once in the process, whichever test met it first.
    EXPECT_LE(log.countContaining("We did not succeed in locating all the joints"), 1u);
}

TEST(Skinners, DebugModeRemovesOnlyTheBoxesItAdded) {
    SkinnedStrip s;
    // Only j0 has a geometry before debug mode starts, so the two joints cover both cases: one to
    // leave alone and one to give a box.
    Ref<TVXGeometry> own = VXTVX_GeometryCreate();
    TVXNodeSetAttribute(s.j0.get(), kTVXGeometryKey, own.get());
    TVXSkinnerSetDebugMode(s.skinner.get(), s.node.get(), true);
    EXPECT_TRUE(TVXSkinnerGetDebugMode(s.skinner.get()));
    // Debug mode makes the skinned node half transparent; leaving it must bring the alpha back to
    // 1.
    EXPECT_FLOAT_EQ(TVXNodeGetAlpha(s.node.get()), 0.5f);
    EXPECT_EQ(TVXNodeGetAttribute(s.j0.get(), kTVXGeometryKey), own.get()) << "a joint's geometry is kept";
    EXPECT_TRUE(TVXNodeGetAttribute(s.j1.get(), kTVXGeometryKey)) << "a joint without one shows a box";
    TVXSkinnerSetDebugMode(s.skinner.get(), s.node.get(), false);
    EXPECT_FLOAT_EQ(TVXNodeGetAlpha(s.node.get()), 1);
    EXPECT_EQ(TVXNodeGetAttribute(s.j0.get(), kTVXGeometryKey), own.get()) << "and survives debug mode";
    EXPECT_EQ(TVXNodeGetAttribute(s.j1.get(), kTVXGeometryKey), nullptr);
    // New joints: the old ones lose their flag.
    TVXSkinnerSetJoints(s.skinner.get(), nullptr);
    EXPECT_FALSE(TVXNodeIsJoint(s.j0.get()));
}

TEST(Skinners, JointsMoveToACloneOfTheSkeleton) {
    SkinnedStrip s;
    // A clone of the same shape: joints are found by position in the tree.
    Ref<TVXNode> clone = TVXNodeCreate(), c0 = TVXNodeCreate(), c1 = TVXNodeCreate();
    TVXNodeAddChildNode(clone.get(), c0.get());
    TVXNodeAddChildNode(c0.get(), c1.get());
    ASSERT_TRUE(TVXSkinnerTransposeSkeleton(s.skinner.get(), clone.get()));
    // Joint 1 was the first child of the first child of the old root, and c1 holds that place
    // under the clone.
    EXPECT_EQ(RfArrayGetObjectAtIndex(TVXSkinnerGetJoints(s.skinner.get()), 1), static_cast<RfTypeRef>(c1.get()));
    EXPECT_EQ(TVXSkinnerGetSkeleton(s.skinner.get()), clone.get());
    EXPECT_TRUE(TVXNodeIsJoint(c1.get()));
    // The joint flag moves with the skinner, so a node that no longer serves as a joint must lose
    // it.
    EXPECT_FALSE(TVXNodeIsJoint(s.j1.get()));
    // Another shape is refused and changes nothing.
    Ref<TVXNode> lopsided = TVXNodeCreate();
    // One child and no grandchild, so the place of the second joint has no counterpart in this
    // tree.
    TVXNodeAddChildNode(lopsided.get(), TVXNodeCreate().get());
    vxtest::EngineLog log;
    EXPECT_FALSE(TVXSkinnerTransposeSkeleton(s.skinner.get(), lopsided.get()));
    EXPECT_GT(log.countContaining("Cannot update the joints, the two skeletons are not symmetrical"), 0u);
    EXPECT_EQ(TVXSkinnerGetSkeleton(s.skinner.get()), clone.get());
    // By names: every joint must have one found under the new root.
    TVXEntitySetName(c0.get(), RfStringCreateWithText("hip").get());
    TVXEntitySetName(c1.get(), RfStringCreateWithText("knee").get());
    // The names were given to c0 and c1, not to the fixture's j0 and j1, because the clone's nodes
    // are the skinner's joints by now.
    Ref<TVXNode> other = TVXNodeCreate(), hip = TVXNodeCreate(), knee = TVXNodeCreate();
    TVXEntitySetName(hip.get(), RfStringCreateWithText("hip").get());
    TVXEntitySetName(knee.get(), RfStringCreateWithText("knee").get());
    TVXNodeAddChildNode(other.get(), hip.get());
    TVXNodeAddChildNode(hip.get(), knee.get());
    ASSERT_TRUE(TVXSkinnerTransposeSkeletonUsingNodeNames(s.skinner.get(), other.get()));
    EXPECT_EQ(RfArrayGetObjectAtIndex(TVXSkinnerGetJoints(s.skinner.get()), 1), static_cast<RfTypeRef>(knee.get()));
    // A lone unnamed node: the search for the first joint's name already fails, and the skinner
    // must keep the skeleton it had.
    Ref<TVXNode> empty = TVXNodeCreate();
    EXPECT_FALSE(TVXSkinnerTransposeSkeletonUsingNodeNames(s.skinner.get(), empty.get()));
    EXPECT_GT(log.countContaining("Cannot update the joints using node names: can't find node"), 0u);
    EXPECT_EQ(TVXSkinnerGetSkeleton(s.skinner.get()), other.get());
}

TEST(Skinners, PropertyListRoundTripsThroughTheLibrary) {
    SkinnedStrip s;
    // The names are how the joints are recognised after reading, when they are different objects.
    TVXEntitySetName(s.j0.get(), RfStringCreateWithText("hip").get());
    TVXEntitySetName(s.j1.get(), RfStringCreateWithText("knee").get());
    Ref<TVXLibrary> written = TVXLibraryCreate();
    // Enters the objects the skinner refers to in the library, so that its own form can name them
    // by number.
    TVXFillLibraryForSerialization(s.skinner.get(), written.get(), nullptr);
    for (RfTypeRef filled : {static_cast<RfTypeRef>(s.skin.get()), static_cast<RfTypeRef>(s.skeleton.get()),
                             static_cast<RfTypeRef>(s.j0.get()), static_cast<RfTypeRef>(s.j1.get())})
        EXPECT_TRUE(TVXLibraryContainsEntry(written.get(), filled));
    const KsValue libraryForm = TVXCopyPropertyList(written.get(), written.get(), nullptr, nullptr);
    const KsValue form = TVXCopyPropertyList(s.skinner.get(), written.get(), nullptr, nullptr);
    ASSERT_TRUE(form.isDictionary());

    // The skinner resolves its numbers while the library being read still maps them.
    Ref<TVXLibrary> library = TVXLibraryCreate();
    Ref<KsError> error;
    // First half of reading the library. Its own finalising call waits until the end of the test,
    // after the last skinner has looked up its numbers.
    ASSERT_TRUE(TVXInitWithPropertyList(library.get(), &libraryForm, nullptr, &error));
    Ref<TVXSkinner> read = TVXSkinnerCreate();
    ASSERT_TRUE(TVXInitWithPropertyList(read.get(), &form, nullptr, &error));
    // The skinner is also read in two steps: the first takes the form alone, the second gets the
    // library and turns the numbers into objects.
    ASSERT_TRUE(TVXFinalizeDeserialization(read.get(), library.get(), &form, &error));
    TVXNode* skeleton = TVXSkinnerGetSkeleton(read.get());
    ASSERT_TRUE(skeleton);
    EXPECT_NE(skeleton, s.skeleton.get());
    EXPECT_TRUE(TVXLibraryContainsEntry(library.get(), skeleton));
    EXPECT_TRUE(TVXLibraryContainsEntry(library.get(), TVXSkinnerGetSkin(read.get())));
    RfArrayRef joints = TVXSkinnerGetJoints(read.get());
    ASSERT_EQ(RfArrayGetCount(joints), 2);
    const char* const names[] = {"hip", "knee"};
    for (RfIndex i = 0; i < 2; ++i) {
        auto* joint = TVXObjectCast<TVXNode>(RfArrayGetObjectAtIndex(joints, i));
        ASSERT_TRUE(joint);
        const std::string* name = RfStringGetText(TVXEntityGetName(joint));
        EXPECT_EQ(name ? *name : "", names[i]) << "joints keep their order";
        EXPECT_TRUE(TVXLibraryContainsEntry(library.get(), joint));
        EXPECT_TRUE(TVXNodeIsJoint(joint));
    }

    // Broken references fail with the malformed-document error and leave the skinner untouched.
    struct BrokenCase {
        const char* key;
        KsValue value;  // null: the key is removed
        const char* message;
    };
    // The cases separate a number of the wrong kind from one that names nothing. 9999 has the
    // right type but no entry; 1.5 isn't whole, and 1 << 40 doesn't fit in 32 bits, so both are
    // refused before any lookup.
    const BrokenCase cases[] = {
        {"skeletonID", KsValue(), "TVXSkinner deserialization: lib entry not found"},
        {"skeletonID", KsValue("one"), "Could not get a valid number value"},
        {"skeletonID", KsValue(int64_t(9999), KsNumberType::SInt32), "cannot find the specified skeleton"},
        {"joints", KsValue(KsArray{KsValue(int64_t(9999), KsNumberType::SInt32)}), "cannot find a joint"},
        {"joints", KsValue(KsArray{KsValue(1.5)}), "Could not get a valid number value"},
        {"skinID", KsValue(int64_t(1) << 40, KsNumberType::SInt64), "Could not get a valid number value"},
        {"skinID", KsValue(), "cannot find the skin"},
    };
    for (const BrokenCase& c : cases) {
        SCOPED_TRACE(c.message);
        // Starts from the good form each time, so that a single key is wrong in each case.
        KsValue broken = form;
        if (c.value.isNull())
            broken.mutableDictionary().remove(c.key);
        else
            broken.mutableDictionary().set(c.key, c.value);
        Ref<TVXSkinner> fresh = TVXSkinnerCreate();
        // A new log for each case, so a message from an earlier one can't satisfy the count.
        vxtest::EngineLog log;
        // Cleared so that a non-null error below must come from this case.
        error = nullptr;
        EXPECT_FALSE(TVXFinalizeDeserialization(fresh.get(), library.get(), &broken, &error));
        EXPECT_TRUE(error);
        EXPECT_GT(log.countContaining(c.message), 0u);
        // In the joints and skinID cases the skeleton number is still good, so the null skeleton
        // shows that nothing is assigned until the other references have resolved too.
        EXPECT_EQ(TVXSkinnerGetSkin(fresh.get()), nullptr);
        EXPECT_EQ(TVXSkinnerGetSkeleton(fresh.get()), nullptr);
    }
    // Has to come after the cases above, which still look up their numbers in this library.
    ASSERT_TRUE(TVXFinalizeDeserialization(library.get(), library.get(), &libraryForm, &error));

    // A skinner whose objects are not in the library writes nothing.
    Ref<TVXLibrary> empty = TVXLibraryCreate();
    vxtest::EngineLog log;
    EXPECT_FALSE(TVXCopyPropertyList(s.skinner.get(), empty.get(), nullptr, nullptr).isDictionary());
    EXPECT_GT(log.countContaining("TVXSkinner serialization: lib entry not found"), 0u);
}

TEST(Skinners, JointsGetTheBindSpaceBoxesOfTheVerticesTheyInfluence) {
    SkinnedStrip s;
    // The bind-shape matrix doubles the mesh; the second joint's bind space is one unit along x.
    TVXMatrix4x4 doubled;
    TVXMatrix4x4MakeIdentity(&doubled);
    // Scales x, y and z by 2, which puts the vertices at (0, 0), (2, 0), (2, 2) and (4, 0).
    doubled.m[0] = doubled.m[5] = doubled.m[10] = 2;
    TVXSkinSetDefaultShapeMatrix(s.skin.get(), &doubled);
    TVXSkinnerSetForcesSoftwareRendering(s.skinner.get(), true);
    TVXSkinnerMakeCurrentMesh(s.skinner.get(), s.node.get());
    struct BoxCase {
        TVXNode* joint;
        TVXVector3 min, max;
    };
    // Joint 0 influences vertices 0 to 2, giving a box from (0, 0) to (2, 2). Joint 1 influences
    // vertices 1 to 3, which shift by -1 along x to (1, 0), (1, 2) and (3, 0). Doubling has to
    // come before the shift: the other way round, x would run from 0 to 2 instead of 1 to 3.
    const BoxCase cases[] = {{s.j0.get(), {0, 0, 0}, {2, 2, 0}}, {s.j1.get(), {1, 0, 0}, {3, 2, 0}}};
    for (const BoxCase& c : cases) {
        SCOPED_TRACE(c.joint == s.j0.get() ? "first joint" : "second joint");
        EXPECT_DOUBLE_EQ(c.joint->boundingBoxMin.x, c.min.x);
        EXPECT_DOUBLE_EQ(c.joint->boundingBoxMin.y, c.min.y);
        EXPECT_DOUBLE_EQ(c.joint->boundingBoxMin.z, c.min.z);
        EXPECT_DOUBLE_EQ(c.joint->boundingBoxMax.x, c.max.x);
        EXPECT_DOUBLE_EQ(c.joint->boundingBoxMax.y, c.max.y);
        EXPECT_DOUBLE_EQ(c.joint->boundingBoxMax.z, c.max.z);
    }
}

TEST(Skinners, TheInstanceGeometryTakesTheMaterialsTheNodeShowed) {
    // The fixture is built anew inside the loop, because each pass adds a material to the base
    // geometry and replaces what the node shows.
    for (bool software : {true, false}) {
        SCOPED_TRACE(software ? "CPU path" : "GPU path");
        SkinnedStrip s;
        Ref<TVXMaterial> ofBase = VXTVX_MaterialCreate(), shownMaterial = VXTVX_MaterialCreate();
        TVXGeometryAppendMaterial(TVXSkinGetBaseGeometry(s.skin.get()), ofBase.get());
        // The node shows a geometry of its own material over the skin's base.
        Ref<TVXGeometry> shown = VXTVX_GeometryCreate();
        VXTVX_GeometrySetMesh(shown.get(), VXTVX_GeometryGetMesh(TVXSkinGetBaseGeometry(s.skin.get())));
        TVXGeometryAppendMaterial(shown.get(), shownMaterial.get());
        // Takes the place of the fixture's geometry, so the node and the skin now share a mesh but
        // differ in material. Without that difference the test couldn't tell whose material the
        // instance took.
        TVXNodeSetAttribute(s.node.get(), kTVXGeometryKey, shown.get());
        TVXSkinnerSetForcesSoftwareRendering(s.skinner.get(), software);
        TVXSkinnerMakeCurrentMesh(s.skinner.get(), s.node.get());
        auto* instance = TVXObjectCast<TVXGeometry>(TVXNodeGetAttribute(s.node.get(), kTVXGeometryKey));
        ASSERT_TRUE(instance);
        EXPECT_NE(instance, shown.get());
        ASSERT_EQ(TVXGeometryGetMaterialsCount(instance), 1);
        EXPECT_EQ(VXTVX_GeometryGetMaterialAtIndex(instance, 0), shownMaterial.get());
        EXPECT_EQ(VXTVX_GeometryGetMaterialAtIndex(TVXSkinGetBaseGeometry(s.skin.get()), 0), ofBase.get())
            << "the base keeps its own";
    }
}

TEST(Skinners, DescribeTheirInstanceVariablesAndAreFoundByIdentifier) {
    SkinnedStrip s;
    TVXSkinnerUpdateCurrentMesh(s.skinner.get(), s.node.get());
    TVXMesh* prepared = VXTVX_GeometryGetMesh(TVXSkinGetBaseGeometry(s.skin.get()));
    // The row count may be left out by passing null.
    ASSERT_TRUE(
        TVXSkinnerGetJointMatricesForElement(s.skinner.get(), VXTVX_MeshGetElementAtIndex(prepared, 0), nullptr));
    const KsValue variables = TVXCopyInstanceVariables(s.skinner.get());
    ASSERT_TRUE(variables.getIfArray());
    std::vector<std::string> names;
    std::map<std::string, std::pair<void*, int64_t>> byName;
    for (const KsValue& v : *variables.getIfArray()) {
        const KsDictionary* d = v.getIfDictionary();
        ASSERT_TRUE(d);
        names.push_back(*d->findString("name"));
        byName[names.back()] = {TVXInstanceVariableDescriptionGetAddress(v), d->findInt("type").value_or(-1)};
    }
    // Three rows for each joint the shader can hold, and one more.
    const size_t rows = size_t(3 * TVXSkinMaxJointsInShader() + 1);
    // Nine single fields, two matrices for each of the two joints, then the rows. As there is at
    // least one row, this also guarantees the 14 names compared next.
    ASSERT_EQ(names.size(), 9 + 4 + rows);
    const std::vector<std::string> leading = {"attributes",
                                              "skin",
                                              "skeleton",
                                              "joints",
                                              "meshCreated",
                                              "meshReady",
                                              "meshDirty",
                                              "debugMode",
                                              "forceSoftwareRendering",
                                              "verticesJointsMatrices[0]",
                                              "normalsJointsMatrices[0]",
                                              "verticesJointsMatrices[1]",
                                              "normalsJointsMatrices[1]",
                                              "jointMatricesBuffer[0]"};
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 14), leading);
    EXPECT_EQ(names.back(), "jointMatricesBuffer[" + std::to_string(rows - 1) + "]");
    struct AddressCase {
        const char* name;
        const void* address;
        TVXBaseType type;
    };
    // The addresses must point into the skinner itself, under names that can differ from the
    // fields': normalsJointsMatrices is the field normalMatrices. A described row is four floats,
    // so row 3 starts at packedRows[12].
    const AddressCase cases[] = {
        {"joints", &s.skinner->joints, kTVXBaseTypePointer},
        {"meshReady", &s.skinner->meshReady, kTVXBaseTypeBool},
        {"normalsJointsMatrices[1]", &s.skinner->normalMatrices[1], kTVXBaseTypeMatrix4x4},
        {"jointMatricesBuffer[3]", &s.skinner->packedRows[12], kTVXBaseTypeVector4},
    };
    for (const AddressCase& c : cases) {
        EXPECT_EQ(byName[c.name].first, c.address) << c.name;
        EXPECT_EQ(byName[c.name].second, c.type) << c.name;
    }

    // By identifier: the skinner, then its skin; from the node, through its attachments.
    TVXEntitySetID(s.skinner.get(), RfStringCreateWithText("skinner1").get());
    TVXEntitySetID(s.skin.get(), RfStringCreateWithText("skin1").get());
    // Without this attachment the last search, which starts at the node, would have no way to the
    // skinner.
    TVXNodeSetAttribute(s.node.get(), kTVXSkinnerKey, s.skinner.get());
    struct SearchCase {
        RfTypeRef from;
        const char* identifier;
        RfTypeRef found;
    };
    const SearchCase searches[] = {{s.skinner.get(), "skinner1", s.skinner.get()},
                                   {s.skinner.get(), "skin1", s.skin.get()},
                                   {s.skinner.get(), "nobody", nullptr},
                                   {s.node.get(), "skinner1", s.skinner.get()}};
    for (const SearchCase& c : searches)
        EXPECT_EQ(TVXSearchByID(c.from, RfStringCreateWithText(c.identifier).get()), c.found) << c.identifier;
}
