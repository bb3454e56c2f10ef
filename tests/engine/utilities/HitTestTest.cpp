/*
 * Exercises segment and ray hit testing on single meshes, on node and scene subtrees, at viewport
 * points seen through a camera, and in the bare intersection functions. Small builders supply the
 * inputs: a unit cube, a node holding one, a two-element node with chosen materials, and a
 * triangle on the unit sphere. A typical mesh or node test turns a list of flags into an options
 * dictionary, shoots a segment, and reduces the returned array to world depths or node positions
 * that compare with plain numbers. The expected values follow from the builders' corner numbering
 * and triangle order, so a change there moves results in several tests.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/TVXCamera.h"
#include "engine/core/TVXEffect.h"
#include "engine/core/TVXGeometry.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/utilities/TVXHitTest.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/core/MeshTestSupport.h"

namespace hit_test {

// A unit cube at the origin, every face wound counter-clockwise seen from outside; the +z face
// comes first, the −z face second.
Ref<TVXMesh> cube(uint32_t elementType = kTVXMeshElementTypeTriangles, bool doubleSided = false) {
    // The bits of i choose the corner: bit 2 the sign of x, bit 1 of y, bit 0 of z. Corner 5
    // (binary 101) is therefore (0.5, -0.5, 0.5). The index lists here, in the strip test and in
    // twoFaceNode rely on this numbering.
    std::vector<float> corners;
    for (int i = 0; i < 8; ++i) {
        corners.push_back((i & 4) ? 0.5f : -0.5f);
        corners.push_back((i & 2) ? 0.5f : -0.5f);
        corners.push_back((i & 1) ? 0.5f : -0.5f);
    }
    // Two triangles per face. The +z face is 1, 5, 7 and 1, 7, 3, which share the edge from corner
    // 1 to corner 7, the line x = y; the −z face is split along x = y too. The point (0.1, 0.2)
    // used by many segments lies off that line, so it meets one triangle of each face.
    const std::vector<uint32_t> triangles = {1, 5, 7, 1, 7, 3, 0, 2, 6, 0, 6, 4, 4, 6, 7, 4, 7, 5,
                                             0, 1, 3, 0, 3, 2, 2, 3, 7, 2, 7, 6, 0, 4, 5, 0, 5, 1};
    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    VXTVX_MeshAddSource(mesh.get(), vxtest::floatSource(kTVXMeshSourceSemanticVertex, 3, corners).get());
    // The last argument counts primitives, not indices: the same 36 indices make 12 triangles of
    // three or 18 lines of two. The line element reuses the triangle list because only its type
    // matters to the test.
    Ref<TVXMeshElement> element = elementType == kTVXMeshElementTypeLines
                                      ? vxtest::makeElement(elementType, 2, triangles, 18)
                                      : vxtest::makeElement(elementType, 2, triangles, 12);
    TVXMeshElementSetDoubleSided(element.get(), doubleSided);
    TVXMeshInsertElementAtIndex(mesh.get(), element.get(), 0);
    return mesh;
}

// Builds the options dictionary from C string keys and flags, boxing each pair as an RfString and
// a shared RfBoolean. It can hold booleans only; an option with an object as its value, such as
// another root node, has to be set on the returned dictionary afterwards.
Ref<RfDictionary> options(std::initializer_list<std::pair<const char*, bool>> entries) {
    Ref<RfDictionary> d =
        RfDictionaryCreateMutable(nullptr, 0, &kRfTypeDictionaryKeyCallBacks, &kRfTypeDictionaryValueCallBacks);
    for (const auto& [key, on] : entries) {
        Ref<RfString> k = RfStringCreateWithText(key);
        RfDictionarySetValue(d.get(), k.get(), RfBooleanGetShared(on));
    }
    return d;
}

TVXMatrix4x4 identity() {
    TVXMatrix4x4 m;
    TVXMatrix4x4MakeIdentity(&m);
    return m;
}

// Reduces results to world z in the order returned, so a test can check both count and sorting. A
// null array gives an empty vector, the same as an array without hits; a test that must tell the
// two apart has to check the array itself first.
std::vector<TVXFloat> hitDepths(RfArrayRef results) {
    std::vector<TVXFloat> z;
    for (RfIndex i = 0, n = results ? RfArrayGetCount(results) : 0; i < n; ++i)
        z.push_back(TVXObjectCast<TVXHitTestResult>(RfArrayGetObjectAtIndex(results, i))->worldCoordinate.z);
    return z;
}

}  // namespace hit_test
using namespace hit_test;

TEST(MeshHitTest, CubeHitsByOptions) {
    struct HitCase {
        const char* name;
        TVXSegment3 segment;
        // The list refers to an array that lives as long as the case table, because the struct is
        // initialised as an aggregate. A constructor taking the list, or a copy of a case that
        // outlives the table, would leave it dangling.
        std::initializer_list<std::pair<const char*, bool>> options;
        Ref<TVXMesh> mesh;
        // Goes into the matrix as the translation along z, so a shift of 2 moves the near face
        // from 0.5 to 2.5.
        TVXFloat shiftZ;
        std::vector<TVXFloat> depths;  // world z of the hits, in the order returned
        TVXFloat turnX = 0;            // the model's rotation about x
    };
    const TVXSegment3 down = {{0.1, 0.2, 5}, {0.1, 0.2, -5}};
    const TVXSegment3 up = {{0.1, 0.2, -5}, {0.1, 0.2, 5}};
    // Stops at z = 1, half a unit above the near face at 0.5, so the cube is reached only when
    // clipping to the segment's range is turned off.
    const TVXSegment3 shortOfTheCube = {{0.1, 0.2, 5}, {0.1, 0.2, 1}};
    // Through the diagonal that two triangles of each face share, and through the corners that
    // three faces share: each point the ray meets the cube at is one hit.
    const TVXSegment3 centre = {{0, 0, 5}, {0, 0, -5}};
    // Enters at corner 7 and leaves at corner 0. Six triangles meet at each of these corners, yet
    // one hit per corner is expected, so coinciding hits have to be merged.
    const TVXSegment3 corners = {{2, 2, 2}, {-2, -2, -2}};
    // Depths are listed in return order, so a row also fixes the sorting. In the unsorted row the
    // segment comes from below and meets z = -0.5 first, but 0.5 is expected first because the +z
    // face leads the index list. With default options back faces are culled, which leaves one hit
    // on a closed cube; the rows that turn culling off or make the element double-sided get the
    // far face as well.
    const HitCase cases[] = {
        {"through the centre", centre, {}, cube(), 0, {0.5}},
        {"through the centre, culling off", centre, {{kTVXHitTestBackFaceCulling, false}}, cube(), 0, {0.5, -0.5}},
        {"through two corners", corners, {}, cube(), 0, {0.5}},
        {"through two corners, culling off", corners, {{kTVXHitTestBackFaceCulling, false}}, cube(), 0, {0.5, -0.5}},

        {"one hit on the near face", down, {}, cube(), 0, {0.5}},
        {"two with culling off, near to far", down, {{kTVXHitTestBackFaceCulling, false}}, cube(), 0, {0.5, -0.5}},
        {"near to far from the other side", up, {{kTVXHitTestBackFaceCulling, false}}, cube(), 0, {-0.5, 0.5}},
        {"in walk order when not sorted",
         up,
         {{kTVXHitTestBackFaceCulling, false}, {kTVXHitTestSortResults, false}},
         cube(),
         0,
         {0.5, -0.5}},
        {"first found only",
         down,
         {{kTVXHitTestBackFaceCulling, false}, {kTVXHitTestFirstFoundOnly, true}},
         cube(),
         0,
         {0.5}},
        {"a double-sided element is hit from behind",
         down,
         {},
         cube(kTVXMeshElementTypeTriangles, true),
         0,
         {0.5, -0.5}},
        {"the segment ends before the cube", shortOfTheCube, {}, cube(), 0, {}},
        {"the ray goes on", shortOfTheCube, {{kTVXHitTestClipToZRange, false}}, cube(), 0, {0.5}},
        {"lines are never hit", down, {{kTVXHitTestBackFaceCulling, false}}, cube(kTVXMeshElementTypeLines), 0, {}},
        {"placed by the model transform", down, {}, cube(), 2, {2.5}},
        // A quarter turn maps the cube onto itself: faces are culled as they face in the world.
        {"culled as turned by the model", down, {}, cube(), 0, {0.5}, M_PI / 2},
        {"culled as turned, from the other side", up, {}, cube(), 0, {-0.5}, -M_PI / 2},
    };
    for (const HitCase& c : cases) {
        SCOPED_TRACE(c.name);
        TVXMatrix4x4 model;
        // The rotation is made first because it fills the whole matrix; the translation is then
        // written into element 14. In the reverse order the shift would be lost. With turnX 0 the
        // rotation is the identity.
        TVXMatrix4x4MakeRotationX(&model, c.turnX);
        model.m[14] = c.shiftZ;
        Ref<RfDictionary> o = options(c.options);
        Ref<RfArray> results = TVXMeshCreateHitTestResultsWithSegment(c.mesh.get(), &model, &c.segment, o.get());
        // A miss must give an empty array, not null: rows that expect no depths pass through this
        // check too. Null is the answer for input that cannot be tested, as the next test shows.
        ASSERT_TRUE(results);
        const std::vector<TVXFloat> z = hitDepths(results.get());
        // The sizes have to agree before the loop indexes both vectors. A failure here leaves the
        // whole test, so the rows after it do not run.
        ASSERT_EQ(z.size(), c.depths.size());
        for (size_t i = 0; i < z.size(); ++i) EXPECT_NEAR(z[i], c.depths[i], 1e-9) << i;
    }
}

TEST(MeshHitTest, ResultFieldsStripsAndSingularTransforms) {
    const TVXSegment3 down = {{0.1, 0.2, 5}, {0.1, 0.2, -5}};
    TVXMatrix4x4 model = identity();
    // Element 12 is the translation along x. The segment is moved by the same 3, so it meets the
    // cube at local x 0.1 and world x 3.1, which lets the checks below tell the two spaces apart.
    model.m[12] = 3;
    const TVXSegment3 shifted = {{3.1, 0.2, 5}, {3.1, 0.2, -5}};
    Ref<RfArray> results = TVXMeshCreateHitTestResultsWithSegment(cube().get(), &model, &shifted, nullptr);
    ASSERT_EQ(RfArrayGetCount(results.get()), 1);
    auto* r = TVXObjectCast<TVXHitTestResult>(RfArrayGetObjectAtIndex(results.get(), 0));
    EXPECT_EQ(r->description(), "<TVXHitTestResult>");
    // The mesh function is given no node, so the result has none; results that come from a node
    // search do carry it.
    EXPECT_EQ(TVXHitTestResultGetNode(r), nullptr);
    EXPECT_EQ(TVXHitTestResultGetGeometryIndex(r), 0);
    EXPECT_LE(TVXHitTestResultGetFaceIndex(r), 1) << "one of the +z face's two triangles";
    EXPECT_NEAR(TVXHitTestResultGetLocalCoordinate(r)->x, 0.1, 1e-12);
    EXPECT_NEAR(TVXHitTestResultGetWorldCoordinate(r)->x, 3.1, 1e-12);
    EXPECT_NEAR(TVXHitTestResultGetLocalNormal(r)->z, 1, 1e-12);
    EXPECT_NEAR(TVXHitTestResultGetWorldNormal(r).z, 1, 1e-12);
    EXPECT_EQ(TVXHitTestResultGetModelTransform(r)->m[12], 3);
    // A strip is hit like its triangles: the first two of the +z face as a strip 1, 5, 3, 7.
    Ref<TVXMesh> strip = cube();
    // The vertex source stays in the mesh and only the element is replaced, so the strip's indices
    // still refer to the cube's corners.
    TVXMeshRemoveElementAtIndex(strip.get(), 0);
    TVXMeshInsertElementAtIndex(strip.get(),
                                vxtest::makeElement(kTVXMeshElementTypeTriangleStrip, 2, {1, 5, 3, 7}, 2).get(), 0);
    TVXMatrix4x4 one = identity();
    // With culling off the count does not depend on how the winding of a strip's second triangle
    // is read. The strip splits the face along x + y = 0, and the point (0.1, 0.2) has the sum
    // 0.3, so it lies in one triangle and gives one hit.
    Ref<RfDictionary> noCulling = options({{kTVXHitTestBackFaceCulling, false}});
    EXPECT_EQ(RfArrayGetCount(TVXMeshCreateHitTestResultsWithSegment(strip.get(), &one, &down, noCulling.get()).get()),
              1);
    // A transform without an inverse cannot place the segment: no answer rather than a wrong one.
    TVXMatrix4x4 flat = identity();
    // Clearing element 10 scales z by 0, which makes the determinant 0 and the matrix singular.
    flat.m[10] = 0;
    EXPECT_EQ(TVXMeshCreateHitTestResultsWithSegment(cube().get(), &flat, &down, nullptr), nullptr);
    // The transform is valid here; a mesh with neither sources nor elements is what makes the
    // answer null.
    EXPECT_EQ(TVXMeshCreateHitTestResultsWithSegment(VXTVX_MeshCreate().get(), &one, &down, nullptr), nullptr);
}

TEST(Intersections, PlanesTrianglesSpheresAndBoxes) {
    TVXPlane ground;
    TVXPlaneMake(&ground, 0, 1, 0, 0);  // y = 0
    // The three rays start two units above the plane and go toward it, away from it and along it.
    // Only the first can meet it at a distance that is not negative, at the origin.
    TVXRay3 falling = {{0, 2, 0}, {0, -1, 0}}, rising = {{0, 2, 0}, {0, 1, 0}}, level = {{0, 2, 0}, {1, 0, 0}};
    TVXVector3 p{};
    EXPECT_TRUE(TVXIntersectionRay3Plane(&falling, &ground, &p));
    EXPECT_EQ(p.y, 0);
    EXPECT_FALSE(TVXIntersectionRay3Plane(&rising, &ground, nullptr)) << "the plane is behind";
    EXPECT_TRUE(TVXIntersectionLinePlane(&rising, &ground, nullptr)) << "the line goes both ways";
    EXPECT_FALSE(TVXIntersectionRay3Plane(&level, &ground, nullptr)) << "parallel";
    const TVXSegment3 touching = {{0, 2, 0}, {0, 0, 0}}, above = {{0, 2, 0}, {0, 1, 0}};
    EXPECT_TRUE(TVXIntersectionSegment3Plane(&touching, &ground, nullptr)) << "B on the plane";
    EXPECT_FALSE(TVXIntersectionSegment3Plane(&above, &ground, nullptr));
    // The triangle lies in the plane y = 0 and covers x + z up to 1. The segment through (0.2,
    // 0.2) has the sum 0.4 and is inside; the one at (2, 2) crosses the plane but has the sum 4
    // and misses.
    const TVXTriangle3 t = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
    const TVXSegment3 through = {{0.2, 1, 0.2}, {0.2, -1, 0.2}}, beside = {{2, 1, 2}, {2, -1, 2}};
    EXPECT_TRUE(TVXIntersectionSegment3Triangle3(&through, &t, &p));
    EXPECT_NEAR(p.x, 0.2, 1e-12);
    EXPECT_FALSE(TVXIntersectionSegment3Triangle3(&beside, &t, nullptr));
    TVXSphere ball;
    const TVXVector3 centre = {0, 0, 0};
    TVXSphereMake(&ball, &centre, 1);
    TVXRay3 toward = {{0, 0, 5}, {0, 0, -1}};
    TVXVector3 a{}, b{};
    // The return value is the number of points met, and the nearer one is written first: from z =
    // 5 downwards the unit sphere is entered at 1 and left at -1.
    EXPECT_EQ(TVXIntersectionRay3Sphere(&toward, &ball, &a, &b), 2);
    EXPECT_NEAR(a.z, 1, 1e-12);
    EXPECT_NEAR(b.z, -1, 1e-12);
    // Ends at the sphere's centre, so it enters at z = 1 but does not reach the exit at -1, and
    // the count is 1.
    const TVXSegment3 halfway = {{0, 0, 5}, {0, 0, 0}};
    EXPECT_EQ(TVXIntersectionSegment3Sphere(&halfway, &ball, &a, nullptr), 1);
    const TVXVector3 lo = {-1, -1, -1}, hi = {1, 1, 1};
    // The box test asks whether a face is crossed, not whether the segment and the box overlap.
    // The first segment leaves through z = 1, the second stays within the box and needs the
    // separate containment test, and the third starts beyond the corner (1, 1, 1) and moves
    // further off.
    const TVXSegment3 out = {{0, 0, 0}, {0, 0, 3}}, inside = {{0, 0, 0}, {0.5, 0, 0}}, away = {{2, 2, 2}, {3, 3, 3}};
    EXPECT_TRUE(TVXIntersectsSegment3BoundingBox(&out, &lo, &hi));
    EXPECT_FALSE(TVXIntersectsSegment3BoundingBox(&inside, &lo, &hi)) << "no face is crossed";
    EXPECT_TRUE(TVXBoundingBoxContainsSegment3(&lo, &hi, &inside));
    EXPECT_FALSE(TVXIntersectsSegment3BoundingBox(&away, &lo, &hi));
    // A ray has no far end, so one that starts inside the box must leave it, here at y = 1. The
    // next ray runs parallel to the box at x = 3, outside the range -1 to 1.
    TVXRay3 fromInside = {{0, 0, 0}, {0, 1, 0}};
    EXPECT_TRUE(TVXIntersectsRay3BoundingBox(&fromInside, &lo, &hi));
    TVXRay3 pastTheBox = {{3, 0, 0}, {0, 1, 0}};
    EXPECT_FALSE(TVXIntersectsRay3BoundingBox(&pastTheBox, &lo, &hi));
}

namespace hit_test {

// Makes a node with a cube of its own as its geometry attribute. The position is relative to the
// parent, so x equals the world position only while the nodes above are not moved.
Ref<TVXNode> cubeNode(TVXFloat x) {
    Ref<TVXGeometry> geometry = VXTVX_GeometryCreate();
    VXTVX_GeometrySetMesh(geometry.get(), cube().get());
    Ref<TVXNode> node = TVXNodeCreate();
    TVXNodeSetAttribute(node.get(), kTVXGeometryKey, geometry.get());
    const TVXVector3 position = {x, 0, 0};
    TVXTransformsSetPosition(TVXNodeGetTransform(node.get()), &position);
    return node;
}

// The nodes hit, by their x position, in the order returned.
std::vector<TVXFloat> hitNodes(RfArrayRef results) {
    std::vector<TVXFloat> x;
    for (RfIndex i = 0, n = results ? RfArrayGetCount(results) : 0; i < n; ++i) {
        auto* r = TVXObjectCast<TVXHitTestResult>(RfArrayGetObjectAtIndex(results, i));
        // Reads the node's own position rather than the hit's, so nodes placed at the same x
        // cannot be told apart by this list.
        x.push_back(TVXNodeGetTransform(TVXObjectCast<TVXNode>(TVXHitTestResultGetNode(r)))->position.x);
    }
    return x;
}

}  // namespace hit_test
using namespace hit_test;

TEST(NodeHitTest, SubtreesByVisibilityFirstFoundAndTransforms) {
    // A root with a cube at x = 0 holding a child cube at x = 0 too (local), and a sibling at x = 3.
    Ref<TVXScene> scene = TVXSceneCreate();
    Ref<TVXNode> root = TVXNodeCreate();
    TVXSceneSetRootNode(scene.get(), root.get());
    // Parent and child coincide in space, so a segment through both gives equal depths, and a
    // change in the count shows which of them was tested.
    Ref<TVXNode> parent = cubeNode(0), child = cubeNode(0), sibling = cubeNode(3);
    TVXNodeAddChildNode(root.get(), parent.get());
    TVXNodeAddChildNode(parent.get(), child.get());
    TVXNodeAddChildNode(root.get(), sibling.get());
    const TVXSegment3 throughBoth = {{0.1, 0.2, 5}, {0.1, 0.2, -5}};
    const TVXSegment3 throughSibling = {{3.1, 0.2, 5}, {3.1, 0.2, -5}};
    Ref<RfDictionary> noCulling = options({{kTVXHitTestBackFaceCulling, false}});
    EXPECT_EQ(RfArrayGetCount(TVXSceneCreateHitTestResultsWithSegment(scene.get(), &throughBoth, nullptr).get()), 2)
        << "the near faces of the parent and its child";
    Ref<RfArray> all = TVXSceneCreateHitTestResultsWithSegment(scene.get(), &throughBoth, noCulling.get());
    const std::vector<TVXFloat> depths = hitDepths(all.get());
    ASSERT_EQ(depths.size(), 4u);
    // Equal neighbours are allowed because the cubes coincide: the expected depths are 0.5, 0.5,
    // -0.5, -0.5. Which node comes first within a pair is left open.
    for (size_t i = 1; i < depths.size(); ++i) EXPECT_GE(depths[i - 1], depths[i]) << "near to far";
    // Culling is off so that four hits are on offer; a count of 1 then shows that the search
    // stopped at the first, both within the cube and before the child.
    Ref<RfDictionary> first = options({{kTVXHitTestFirstFoundOnly, true}, {kTVXHitTestBackFaceCulling, false}});
    EXPECT_EQ(RfArrayGetCount(TVXNodeCreateHitTestResultsWithSegment(root.get(), &throughBoth, first.get()).get()), 1)
        << "a hit parent hides its children";
    EXPECT_EQ(hitNodes(TVXNodeCreateHitTestResultsWithSegment(root.get(), &throughSibling, nullptr).get()),
              (std::vector<TVXFloat>{3}));
    // The tree is shared by the checks that follow, so each change to the parent is undone before
    // the next. Hiding removes only the parent's own hit, from 2 to 1, while alpha 0 removes the
    // child's as well, from 2 to 0.
    TVXNodeSetHidden(parent.get(), true);
    EXPECT_EQ(RfArrayGetCount(TVXNodeCreateHitTestResultsWithSegment(root.get(), &throughBoth, nullptr).get()), 1)
        << "a hidden node's visible child is still hit";
    TVXNodeSetHidden(parent.get(), false);
    TVXNodeSetAlpha(parent.get(), 0);
    EXPECT_EQ(RfArrayGetCount(TVXNodeCreateHitTestResultsWithSegment(root.get(), &throughBoth, nullptr).get()), 0)
        << "a transparent node hides its subtree";
    TVXNodeSetAlpha(parent.get(), 1);
    // A node flattened to nothing cannot take the segment into its space: it and only it is passed over.
    const TVXVector3 flat = {1, 1, 0};
    // A z scale of 0 leaves the sibling's matrix without an inverse. Its own segment now finds
    // nothing, while the segment through the other two nodes still gives 2, so one unusable node
    // does not end the search.
    TVXTransformsSetScale(TVXNodeGetTransform(sibling.get()), &flat);
    EXPECT_EQ(RfArrayGetCount(TVXNodeCreateHitTestResultsWithSegment(root.get(), &throughSibling, nullptr).get()), 0);
    EXPECT_EQ(RfArrayGetCount(TVXNodeCreateHitTestResultsWithSegment(root.get(), &throughBoth, nullptr).get()), 2);
    // Starts at the parent, which would give 2 hits with its child, and gets 1 when the children
    // are ignored.
    Ref<RfDictionary> alone = options({{kTVXHitTestIgnoreChildNodes, true}});
    EXPECT_EQ(RfArrayGetCount(TVXNodeCreateHitTestResultsWithSegment(parent.get(), &throughBoth, alone.get()).get()),
              1);
    // A scene without a root node gives null, unlike a search that finds nothing.
    EXPECT_EQ(TVXSceneCreateHitTestResultsWithSegment(TVXSceneCreate().get(), &throughBoth, nullptr), nullptr);
}

TEST(NodeHitTest, BoxesOnlyAndAnotherRootNode) {
    Ref<TVXNode> root = TVXNodeCreate();
    Ref<TVXNode> near = cubeNode(0), far = cubeNode(0), aside = cubeNode(3);
    // Puts the far cube between z = -3.5 and -2.5, still within the segment's reach of -5. The
    // third cube spans x from 2.5 to 3.5, so the segment at x = 0.1 passes it by.
    const TVXVector3 below = {0, 0, -3};
    TVXTransformsSetPosition(TVXNodeGetTransform(far.get()), &below);
    TVXNodeAddChildNode(root.get(), near.get());
    TVXNodeAddChildNode(root.get(), far.get());
    TVXNodeAddChildNode(root.get(), aside.get());
    const TVXSegment3 down = {{0.1, 0.2, 5}, {0.1, 0.2, -5}};

    // Boxes only: one result per node whose box is met, with its node and model transform and
    // nothing else.
    Ref<RfDictionary> boxes = options({{kTVXHitTestBoundingBoxOnly, true}});
    Ref<RfArray> results = TVXNodeCreateHitTestResultsWithSegment(root.get(), &down, boxes.get());
    ASSERT_EQ(RfArrayGetCount(results.get()), 2);
    std::vector<RfTypeRef> nodes;
    for (RfIndex i = 0; i < 2; ++i) {
        auto* r = TVXObjectCast<TVXHitTestResult>(RfArrayGetObjectAtIndex(results.get(), i));
        nodes.push_back(TVXHitTestResultGetNode(r));
        TVXMatrix4x4 world;
        TVXNodeComputeWorldMatrix(TVXObjectCast<TVXNode>(TVXHitTestResultGetNode(r)), &world);
        // Compares bytes, so the stored transform must be bit for bit what the node computes for
        // itself; a matrix obtained through different arithmetic could fail here though nearly
        // equal.
        EXPECT_EQ(std::memcmp(TVXHitTestResultGetModelTransform(r), &world, sizeof world), 0);
        const TVXVector3* local = TVXHitTestResultGetLocalCoordinate(r);
        EXPECT_EQ(local->x + local->y + local->z, 0);
        EXPECT_EQ(TVXHitTestResultGetFaceIndex(r), 0);
    }
    // Both lists are sorted by address because the order of results in this mode is not part of
    // what is checked.
    std::sort(nodes.begin(), nodes.end());
    std::vector<RfTypeRef> expected = {near.get(), far.get()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(nodes, expected) << "the cube beside the segment is not met";

    // Another root: only that subtree is tested, whatever node the call names.
    Ref<RfDictionary> other = options({});
    // The value is a node, which the boolean helper cannot hold, so it is added by hand. The far
    // cube's near face is at -3 + 0.5 = -2.5, the single depth expected although the call names
    // the outer root.
    RfDictionarySetValue(other.get(), RfStringCreateWithText(kTVXHitTestRootNode).get(), far.get());
    results = TVXNodeCreateHitTestResultsWithSegment(root.get(), &down, other.get());
    ASSERT_EQ(RfArrayGetCount(results.get()), 1);
    EXPECT_NEAR(TVXObjectCast<TVXHitTestResult>(RfArrayGetObjectAtIndex(results.get(), 0))->worldCoordinate.z, -2.5,
                1e-9);
}

TEST(PointHitTest, ACameraSeesTheNearFaceFirst) {
    Ref<TVXScene> scene = TVXSceneCreate();
    Ref<TVXNode> root = TVXNodeCreate();
    TVXSceneSetRootNode(scene.get(), root.get());
    TVXNodeAddChildNode(root.get(), cubeNode(0).get());
    // The camera's node is not added to the scene: the point search takes it as a separate
    // argument and needs only its transform and its camera.
    Ref<TVXNode> eye = TVXNodeCreate();
    Ref<TVXCamera> camera = TVXCameraCreate();
    TVXProjectionInfos* infos = TVXCameraGetProjectionInfosPtr(camera.get());
    TVXProjectionInfosSetZNear(infos, 1);
    TVXProjectionInfosSetZFar(infos, 100);
    TVXNodeSetAttribute(eye.get(), kTVXCameraKey, camera.get());
    const TVXVector3 at = {0, 0, 5};
    TVXTransformsSetPosition(TVXNodeGetTransform(eye.get()), &at);
    // The viewport's centre is on the camera's axis: the segment runs down −Z from near to far.
    TVXVector3 nearPoint, farPoint;
    // This function takes the viewport's width and height before the point, while the scene
    // function below takes the point before the size. With the eye at z = 5 the near plane at
    // distance 1 gives z = 4 and the far plane at distance 100 gives z = -95.
    ASSERT_TRUE(_TVXHitTestComputeHitSegment(eye.get(), &nearPoint, &farPoint, 200, 100, 100, 50));
    EXPECT_NEAR(nearPoint.z, 4, 1e-4);
    EXPECT_NEAR(farPoint.z, -95, 1e-2);
    EXPECT_NEAR(nearPoint.x, 0, 1e-6);
    // Off the face's diagonal, which both of its triangles hold.
    Ref<RfArray> one = TVXSceneCreateHitTestResultsAtPoint(scene.get(), eye.get(), nullptr, 103, 51, 200, 100);
    ASSERT_TRUE(one);
    EXPECT_EQ(RfArrayGetCount(one.get()), 1);
    Ref<RfDictionary> noCulling = options({{kTVXHitTestBackFaceCulling, false}});
    Ref<RfArray> two = TVXSceneCreateHitTestResultsAtPoint(scene.get(), eye.get(), noCulling.get(), 103, 51, 200, 100);
    const std::vector<TVXFloat> depths = hitDepths(two.get());
    ASSERT_EQ(depths.size(), 2u);
    EXPECT_NEAR(depths[0], 0.5, 1e-6) << "the near face first";
    EXPECT_NEAR(depths[1], -0.5, 1e-6);
    // Projection takes the hit back to the viewport point.
    TVXVector3 back;
    const TVXVector3 hit =
        *TVXHitTestResultGetWorldCoordinate(TVXObjectCast<TVXHitTestResult>(RfArrayGetObjectAtIndex(one.get(), 0)));
    // The round trip checks that projecting and unprojecting agree on the viewport's origin and on
    // the direction of its axes, which the centre point alone could not show.
    ASSERT_TRUE(TVXProjectPoints(&hit, 1, eye.get(), &back, 200, 100));
    EXPECT_NEAR(back.x, 103, 1e-3);
    EXPECT_NEAR(back.y, 51, 1e-3);
    vxtest::EngineLog log;
    // A width of 0 must be refused with a logged message and false.
    EXPECT_FALSE(_TVXHitTestComputeHitSegment(eye.get(), nullptr, nullptr, 0, 100, 1, 1));
    EXPECT_GT(log.countContaining("_TVXUnProjectPoints : invalid viewport dimension"), 0u);
    // The root node has a transform but no camera attribute, so no segment can be made and the
    // answer is null.
    EXPECT_EQ(TVXSceneCreateHitTestResultsAtPoint(scene.get(), root.get(), nullptr, 1, 1, 200, 100), nullptr)
        << "no camera";
}

namespace hit_test {

// The cube's +z face as element 0 and its −z face as element 1, in a node of the given materials:
// each a material whose effect is double-sided or not, or one without effect.
enum class Sides { single, both, noEffect };
// The order of the elements matters, as a material is matched to an element by position. The list
// {single, both} therefore makes the near face one-sided and the far face double-sided. An empty
// list leaves the geometry without materials, and then the elements' own flag decides.
Ref<TVXNode> twoFaceNode(std::initializer_list<Sides> materials, bool elementsDoubleSided) {
    Ref<TVXMesh> full = cube();
    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    // Only the cube's vertex source is taken over, so the index lists below use the same corner
    // numbers as the cube's first two faces.
    VXTVX_MeshAddSource(mesh.get(), TVXMeshGetSourceWithSemanticAtIndex(full.get(), kTVXMeshSourceSemanticVertex, 0));
    const std::vector<uint32_t> faces[2] = {{1, 5, 7, 1, 7, 3}, {0, 2, 6, 0, 6, 4}};
    for (int e = 0; e < 2; ++e) {
        Ref<TVXMeshElement> element = vxtest::makeElement(kTVXMeshElementTypeTriangles, 2, faces[e], 2);
        TVXMeshElementSetDoubleSided(element.get(), elementsDoubleSided);
        TVXMeshInsertElementAtIndex(mesh.get(), element.get(), e);
    }
    Ref<TVXGeometry> geometry = VXTVX_GeometryCreate();
    VXTVX_GeometrySetMesh(geometry.get(), mesh.get());
    for (Sides sides : materials) {
        Ref<TVXMaterial> material = VXTVX_MaterialCreate();
        // A material is appended in either case, so noEffect still takes up a position in the
        // list; it differs from an empty list, which adds none.
        if (sides != Sides::noEffect) {
            Ref<TVXEffect> effect = TVXEffectCreate();
            TVXEffectCommonProfileSetDoubleSided(TVXEffectGetCommonProfile(effect.get()), sides == Sides::both);
            TVXMaterialSetEffect(material.get(), effect.get());
        }
        TVXGeometryAppendMaterial(geometry.get(), material.get());
    }
    Ref<TVXNode> node = TVXNodeCreate();
    TVXNodeSetAttribute(node.get(), kTVXGeometryKey, geometry.get());
    return node;
}

// One triangle on the unit sphere, its vertex normals pointing out from the centre, its texture
// coordinates (0, 0), (1, 0) and (0, 1); or flat, every normal the face's; or without normals.
enum class Normals { radial, flat, none };
// The corners are the unit points on the three axes, so a point of the triangle has its own
// coordinates as barycentric weights, and the tests can use one vector for both. The radial
// normals equal the corner positions, and f, about 0.577, is each component of the face's unit
// normal.
Ref<TVXGeometry> sphereTriangle(Normals normals) {
    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    VXTVX_MeshAddSource(mesh.get(),
                        vxtest::floatSource(kTVXMeshSourceSemanticVertex, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}).get());
    const float f = float(1 / std::sqrt(3.0));
    if (normals == Normals::radial)
        VXTVX_MeshAddSource(mesh.get(),
                            vxtest::floatSource(kTVXMeshSourceSemanticNormal, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}).get());
    if (normals == Normals::flat)
        VXTVX_MeshAddSource(mesh.get(),
                            vxtest::floatSource(kTVXMeshSourceSemanticNormal, 3, {f, f, f, f, f, f, f, f, f}).get());
    VXTVX_MeshAddSource(mesh.get(), vxtest::floatSource(kTVXMeshSourceSemanticTexcoord, 2, {0, 0, 1, 0, 0, 1}).get());
    TVXMeshInsertElementAtIndex(mesh.get(), vxtest::makeElement(kTVXMeshElementTypeTriangles, 2, {0, 1, 2}, 1).get(),
                                0);
    Ref<TVXGeometry> geometry = VXTVX_GeometryCreate();
    VXTVX_GeometrySetMesh(geometry.get(), mesh.get());
    return geometry;
}

TVXFloat length(const TVXVector3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

}  // namespace hit_test

TEST(NodeHitTest, MaterialsDecideWhichElementsAreDoubleSided) {
    // Down through both faces: the near one faces the segment, the far one turns away from it.
    const TVXSegment3 down = {{0.1, 0.2, 5}, {0.1, 0.2, -5}};
    struct SidesCase {
        const char* name;
        std::initializer_list<Sides> materials;
        bool elementsDoubleSided;
        bool culling;
        std::vector<TVXFloat> depths;
    };
    // The near face at 0.5 is hit in every row, so what a row decides is whether the far face,
    // seen from behind, is hit as well. Two rows set the elements double-sided under a material
    // that is not, and expect 0.5 alone: once there is a material, the element's flag no longer
    // counts.
    const SidesCase cases[] = {
        {"without materials the elements decide", {}, true, true, {0.5, -0.5}},
        {"without materials, one-sided elements", {}, false, true, {0.5}},
        {"a one-sided material overrules the element", {Sides::single}, true, true, {0.5}},
        {"one double-sided material serves every element", {Sides::both}, false, true, {0.5, -0.5}},
        {"materials by element", {Sides::single, Sides::both}, false, true, {0.5, -0.5}},
        {"the far face's material is one-sided", {Sides::both, Sides::single}, false, true, {0.5}},
        {"a material without effect is one-sided", {Sides::noEffect}, true, true, {0.5}},
        {"without culling every face is hit", {Sides::single}, false, false, {0.5, -0.5}},
    };
    for (const SidesCase& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<TVXNode> node = twoFaceNode(c.materials, c.elementsDoubleSided);
        // Culling is passed explicitly in each row, including where it has its default value, so
        // the table states the whole condition.
        Ref<RfDictionary> o = options({{kTVXHitTestBackFaceCulling, c.culling}});
        Ref<RfArray> results = TVXNodeCreateHitTestResultsWithSegment(node.get(), &down, o.get());
        const std::vector<TVXFloat> z = hitDepths(results.get());
        ASSERT_EQ(z.size(), c.depths.size());
        for (size_t i = 0; i < z.size(); ++i) EXPECT_NEAR(z[i], c.depths[i], 1e-9) << i;
    }
}

TEST(HitTestResult, SmoothedValuesAndTextureCoordinatesOfAHit) {
    // The hit at barycentric (0.5, 0.3, 0.2) of a triangle on the unit sphere, its node moved to
    // x = 10: the smoothed point lies on the sphere the normals describe, along the normal there.
    Ref<TVXNode> node = TVXNodeCreate();
    TVXNodeSetAttribute(node.get(), kTVXGeometryKey, sphereTriangle(Normals::radial).get());
    const TVXVector3 position = {10, 0, 0};
    TVXTransformsSetPosition(TVXNodeGetTransform(node.get()), &position);
    // The coordinates add up to 1, which puts the point on the triangle's plane x + y + z = 1 with
    // weights 0.5, 0.3 and 0.2.
    const TVXVector3 hit = {0.5, 0.3, 0.2};
    // Runs against the face normal, from one unit outside the plane on each axis to 0.3 behind it,
    // with the node's offset of 10 added to x. It meets the front side, so the default culling
    // keeps the hit.
    const TVXSegment3 inward = {{10 + hit.x + 1, hit.y + 1, hit.z + 1}, {10 + hit.x - 0.3, hit.y - 0.3, hit.z - 0.3}};
    Ref<RfArray> results = TVXNodeCreateHitTestResultsWithSegment(node.get(), &inward, nullptr);
    ASSERT_EQ(RfArrayGetCount(results.get()), 1);
    auto* r = TVXObjectCast<TVXHitTestResult>(RfArrayGetObjectAtIndex(results.get(), 0));
    EXPECT_NEAR(r->localCoordinate.x, hit.x, 1e-9);

    // The weights applied to the corners' coordinates give 0.5·(0, 0) + 0.3·(1, 0) + 0.2·(0, 1) =
    // (0.3, 0.2).
    const TVXVector2 uv = TVXHitTestResultGetTextureCoordinate(r, 0);
    EXPECT_NEAR(uv.x, 0.3, 1e-6);
    EXPECT_NEAR(uv.y, 0.2, 1e-6);
    const TVXVector2 none = TVXHitTestResultGetTextureCoordinate(r, 1);
    EXPECT_EQ(none.x, 0) << "no coordinates of set 1";
    EXPECT_EQ(none.y, 0);

    // The hit has length √0.38, about 0.616, so scaling it onto the sphere gives about (0.811,
    // 0.487, 0.324). On a unit sphere that is both the smoothed position and the normal there.
    const TVXFloat k = 1 / length(hit);
    const TVXVector3 onSphere = {hit.x * k, hit.y * k, hit.z * k};
    const TVXVector3 smoothed = *TVXHitTestResultGetSmoothedLocalCoordinate(r);
    const TVXVector3 normal = *TVXHitTestResultGetSmoothedLocalNormal(r);
    const TVXVector3 world = TVXHitTestResultGetSmoothedWorldCoordinate(r);
    const TVXVector3 worldNormal = TVXHitTestResultGetSmoothedWorldNormal(r);
    // Only the world position gets the node's shift of 10; a translation does not change a normal.
    const std::pair<TVXVector3, TVXVector3> expected[] = {{smoothed, onSphere},
                                                          {normal, onSphere},
                                                          {world, {onSphere.x + 10, onSphere.y, onSphere.z}},
                                                          {worldNormal, onSphere}};
    for (const auto& [got, want] : expected) {
        EXPECT_NEAR(got.x, want.x, 1e-6);
        EXPECT_NEAR(got.y, want.y, 1e-6);
        EXPECT_NEAR(got.z, want.z, 1e-6);
    }
    EXPECT_TRUE(r->smoothedValuesComputed);

    // Without a node or a geometry the smoothed values stay zero, and are tried once.
    vxtest::EngineLog log;
    Ref<TVXHitTestResult> bare = TVXHitTestResultCreate();
    // The two getters share one computation. The first finds no node, logs it and marks the values
    // as computed, so the second does not try again and the message is counted once.
    EXPECT_EQ(length(*TVXHitTestResultGetSmoothedLocalCoordinate(bare.get())), 0);
    EXPECT_EQ(length(*TVXHitTestResultGetSmoothedLocalNormal(bare.get())), 0);
    EXPECT_EQ(log.countContaining("_TVXHitTestResultComputeSmoothedValues no node"), 1u);
    Ref<TVXNode> empty = TVXNodeCreate();
    TVXHitTestResultSetNode(bare.get(), empty.get());
    // Clears the mark so that the values are computed again now that a node is set; otherwise the
    // earlier attempt would stand and the message about the geometry would not appear. Again two
    // getters give one message.
    bare->smoothedValuesComputed = 0;
    TVXHitTestResultGetSmoothedLocalCoordinate(bare.get());
    TVXHitTestResultGetSmoothedLocalNormal(bare.get());
    EXPECT_EQ(log.countContaining("_TVXHitTestResultComputeSmoothedValues no geometry"), 1u);
    EXPECT_EQ(TVXHitTestResultGetTextureCoordinate(bare.get(), 0).x, 0);
}

TEST(HitTestResult, SurfacePositionOverCornersEdgesAndFlatTriangles) {
    struct SurfaceCase {
        const char* name;
        Normals normals;
        TVXVector3 location;
        int64_t face;
        bool answer;
        TVXVector3 position;
        // The value 9 matches what the loop puts in before the call, so it can only remain if the
        // function did not write the normal.
        TVXVector3 normal;  // (9, 9, 9): left alone
    };
    const TVXFloat f = 1 / std::sqrt(3.0), h = 1 / std::sqrt(2.0);
    // The centre and edge rows expect the location scaled to length 1: (0.5, 0.5, 0) becomes (h,
    // h, 0), with h about 0.707. Normals perpendicular to the triangle describe no curvature, so
    // the flat row keeps its point. Missing normals still count as an answer, with a zero normal,
    // while a face that does not exist returns false yet still sets the position to the location.
    const SurfaceCase cases[] = {
        {"the centre", Normals::radial, {1 / 3.0, 1 / 3.0, 1 / 3.0}, 0, true, {f, f, f}, {f, f, f}},
        {"on an edge, one corner of no weight", Normals::radial, {0.5, 0.5, 0}, 0, true, {h, h, 0}, {h, h, 0}},
        {"at a corner", Normals::radial, {1, 0, 0}, 0, true, {1, 0, 0}, {1, 0, 0}},
        {"a flat triangle keeps the point", Normals::flat, {0.5, 0.3, 0.2}, 0, true, {0.5, 0.3, 0.2}, {f, f, f}},
        {"without normals the point stays", Normals::none, {0.5, 0.3, 0.2}, 0, true, {0.5, 0.3, 0.2}, {0, 0, 0}},
        {"no such face", Normals::radial, {0.5, 0.3, 0.2}, 1, false, {0.5, 0.3, 0.2}, {9, 9, 9}},
    };
    for (const SurfaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<TVXGeometry> geometry = sphereTriangle(c.normals);
        // Both outputs start with values that no expected position contains, so a position left
        // unwritten would fail in every row, the one that returns false included.
        TVXVector3 position = {7, 7, 7}, normal = {9, 9, 9};
        EXPECT_EQ(TVXSurfacePositionWithBlinnApproximationOnMeshAtLocation(&position, geometry.get(), 0, c.face,
                                                                           &c.location, &normal),
                  c.answer);
        const std::pair<TVXVector3, TVXVector3> expected[] = {{position, c.position}, {normal, c.normal}};
        for (const auto& [got, want] : expected) {
            EXPECT_NEAR(got.x, want.x, 1e-6);
            EXPECT_NEAR(got.y, want.y, 1e-6);
            EXPECT_NEAR(got.z, want.z, 1e-6);
        }
    }
}
