/*
 * Checks geometries whose mesh is computed from a parameter block by a per-kind table of
 * callbacks. A setter that changes a value drops the mesh; the next request through the geometry
 * builds it again or takes it from a cache keyed by kind and parameters, which counts its users.
 * Bounding volumes come from the parameters, without the mesh. Later tests reach the same
 * parameters from outside, through the animation table and key paths, and use the geometries in
 * nodes and flattening.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/animation/TVXAnimationManager.h"
#include "engine/animation/TVXModelDescription.h"
#include "engine/animation/TVXSimpleAnimation.h"
#include "engine/core/TVXEffect.h"
#include "engine/core/TVXMaterialProperties.h"
#include "engine/core/TVXNode.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/foundation/TVXProtocols.h"
#include "engine/math/TVXMatrix4x4.h"
#include "engine/primitives/TVXBuiltInMeshes.h"
#include "engine/primitives/TVXParametricGeometry.h"
#include "engine/primitives/TVXPrimitiveShapes.h"
#include "engine/utilities/TVXFlattening.h"
#include "engine/utilities/TVXSceneUtilities.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/primitives/PrimitiveTestSupport.h"

using vxtest::contentsOf;
using vxtest::MeshContents;

namespace {

// A row ties a kind's callback table to the vertex count of its mesh at default parameters, so a
// changed default or tessellation shows up as a different count.
struct Kind {
    const char* name;
    const TVXParametricGeometryCallBacks* callbacks;
    size_t vertices;  // of the default mesh
};

// The counts follow the sampling: 48 segments around need 49 samples because the seam is stored
// twice, and faces meeting at a sharp edge do not share vertices, as their normals differ. A box
// has 6 × 4 = 24, a sphere 49 × 49 = 2401, and a cylinder 98 for its side plus 2 × 98 for its
// caps.
const Kind kKinds[] = {
    {"plane", &kTVXPlaneCallBacks, 4},
    {"box", &kTVXBoxCallBacks, 24},
    {"pyramid", &kTVXPyramidCallBacks, 4 * 4 + 4},
    {"sphere", &kTVXSphereCallBacks, 49 * 49},
    {"cylinder", &kTVXCylinderCallBacks, 2 * 49 + 2 * 2 * 49},
    {"cone", &kTVXConeCallBacks, 2 * 49 + 2 * 49},
    {"tube", &kTVXTubeCallBacks, 4 * 2 * 49},
    {"capsule", &kTVXCapsuleCallBacks, (25 + 2 + 25) * 49},
    {"torus", &kTVXTorusCallBacks, 25 * 49},
};

TVXParametricGeometryPart* partOf(TVXParametricGeometry* g) { return TVXParametricGeometryGetPart(g); }

// Requesting the mesh through the geometry builds it when there is none, whereas reading g->mesh
// shows the current state without building. The tests rely on this difference to see whether a
// write dropped the mesh.
TVXMesh* meshOf(TVXParametricGeometry* g) { return VXTVX_GeometryGetMesh(TVXParametricGeometryAsGeometry(g)); }

// The segment count is lowered to 12, so this sphere has 13 × 13 = 169 vertices. A radius of 0 can
// be set here; it is refused later, when a mesh is requested.
Ref<TVXParametricGeometry> sphere(double radius) {
    Ref<TVXParametricGeometry> g = TVXParametricGeometryCreate(nullptr, &kTVXSphereCallBacks);
    TVXParametricGeometrySetFloatValue(g.get(), kTVXPrimitiveRadius, radius);
    TVXParametricGeometrySetIntValue(g.get(), kTVXPrimitiveSphereSegments, 12);
    return g;
}

// Looks the cache up by the current parameters and callbacks, so it can be asked through a
// geometry that holds no mesh itself. It yields 0 when no mesh is cached for them.
int64_t countOf(TVXParametricGeometry* g) {
    return TVXParametricGeometryCacheCountForParameters(&partOf(g)->parameters, &partOf(g)->callbacks);
}

}  // namespace

TEST(ParametricGeometry, EachKindBuildsItsDefaultMeshInsideItsBoundingVolumes) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        Ref<TVXParametricGeometry> g = TVXParametricGeometryCreate(nullptr, kind.callbacks);
        ASSERT_TRUE(g);
        EXPECT_EQ(VXTVX_GeometryGetMaterialsAndBindInfoCount(TVXParametricGeometryAsGeometry(g.get())), 1);
        const TVXColor4* diffuse = TVXMaterialGetColor(
            VXTVX_GeometryGetMaterialAtIndex(TVXParametricGeometryAsGeometry(g.get()), 0), kTVXEffectPropertyDiffuse);
        ASSERT_NE(diffuse, nullptr);
        EXPECT_TRUE(diffuse->r == 1 && diffuse->g == 1 && diffuse->b == 1 && diffuse->a == 1);
        TVXMesh* mesh = meshOf(g.get());
        ASSERT_TRUE(mesh);
        const MeshContents m = contentsOf(mesh);
        EXPECT_EQ(m.positions.size(), kind.vertices);
        EXPECT_EQ(vxtest::invertedTriangles(m), 0u);
        // The volumes come from the parameters and hold every vertex of the mesh.
        const TVXBoundingVolumesTable* volumes = TVXGetBoundingVolumesTable(g.get());
        ASSERT_TRUE(volumes);
        TVXVector3 lo{}, hi{};
        TVXSphere ball{};
        ASSERT_TRUE(volumes->getBoundingBox(g.get(), false, &lo, &hi));
        ASSERT_TRUE(volumes->getBoundingSphere(g.get(), true, &ball));
        EXPECT_FALSE(volumes->getBoundingBox(g.get(), false, nullptr, &hi));
        TVXVector3 meshLo{}, meshHi{};
        ASSERT_TRUE(VXTVX_MeshComputeBoundingBox(mesh, &meshLo, &meshHi));
        // The volumes and the vertices are computed by different routes, so containment is tested
        // with a small slack for rounding.
        const double e = 1e-6;
        EXPECT_LE(lo.x, meshLo.x + e);
        EXPECT_LE(lo.y, meshLo.y + e);
        EXPECT_LE(lo.z, meshLo.z + e);
        EXPECT_GE(hi.x, meshHi.x - e);
        EXPECT_GE(hi.y, meshHi.y - e);
        EXPECT_GE(hi.z, meshHi.z - e);
        // Tight along the height axis: the box follows the mesh rather than lying across it.
        EXPECT_NEAR(hi.y - lo.y, meshHi.y - meshLo.y, e);
        for (const TVXVector3& p : m.positions) {
            const double d = std::hypot(p.x - ball.center.x, p.y - ball.center.y, p.z - ball.center.z);
            if (d > ball.radius + e) {
                ADD_FAILURE() << "vertex outside the bounding sphere by " << d - ball.radius;
                // One message per kind is enough; a sphere alone has 2401 vertices that could each
                // report.
                break;
            }
        }
    }
}

TEST(ParametricGeometry, SettersChangeOnlyTheirFamilyAndKeepTheMeshWhenEqual) {
    Ref<TVXParametricGeometry> g = TVXParametricGeometryCreate(nullptr, &kTVXCylinderCallBacks);
    TVXMesh* mesh = meshOf(g.get());
    ASSERT_TRUE(mesh);
    // 0.5 and 48 are the cylinder's defaults. Setting an equal value returns false and must leave
    // the built mesh in place, since rebuilding it would be wasted work.
    EXPECT_FALSE(TVXParametricGeometrySetFloatValue(g.get(), kTVXPrimitiveRadius, 0.5));
    EXPECT_FALSE(TVXParametricGeometrySetIntValue(g.get(), kTVXPrimitiveRotationSegments, 48));
    EXPECT_EQ(g->mesh, mesh);
    // Keys are matched by identity: equal characters at another address are no key.
    const std::string radius = "radius";
    EXPECT_FALSE(TVXParametricGeometrySetFloatValue(g.get(), radius.c_str(), 2));
    EXPECT_EQ(TVXParametricGeometryGetFloatValue(g.get(), radius.c_str()), 0);
    // A key of another family changes nothing.
    EXPECT_FALSE(TVXParametricGeometrySetFloatValue(g.get(), kTVXPrimitiveRotationSegments, 3));
    EXPECT_FALSE(TVXParametricGeometrySetIntValue(g.get(), kTVXPrimitiveRadius, 3));
    EXPECT_FALSE(TVXParametricGeometrySetStringValue(g.get(), kTVXPrimitiveRadius, "x"));
    EXPECT_FALSE(TVXParametricGeometrySetPointerValue(g.get(), kTVXPrimitiveFont, kChamferProfileStraight));
    EXPECT_FALSE(TVXParametricGeometrySetRfTypePointerValue(g.get(), kTVXPrimitiveRadius, g.get()));
    EXPECT_EQ(g->mesh, mesh);
    EXPECT_EQ(TVXParametricGeometryGetIntValue(g.get(), kTVXPrimitiveRotationSegments), 48);
    // 0.1 is stored rounded to a float, so the same double again still differs from it.
    EXPECT_TRUE(TVXParametricGeometrySetFloatValue(g.get(), kTVXPrimitiveHeight, 0.1));
    EXPECT_EQ(g->mesh, nullptr);
    EXPECT_TRUE(TVXParametricGeometrySetFloatValue(g.get(), kTVXPrimitiveHeight, 0.1));
    // Widening 0.1f gives exactly the stored value, about 0.10000000149, so here the comparison
    // finds no change.
    EXPECT_FALSE(TVXParametricGeometrySetFloatValue(g.get(), kTVXPrimitiveHeight, double(0.1f)));
    EXPECT_TRUE(TVXParametricGeometrySetPointerValue(g.get(), kTVXPrimitiveChamferProfile, kChamferProfileRound));
    EXPECT_EQ(TVXParametricGeometryGetPointerValue(g.get(), kTVXPrimitiveChamferProfile), kChamferProfileRound);
    EXPECT_TRUE(TVXParametricGeometrySetRfTypePointerValue(g.get(), kTVXPrimitiveFont, g.get()));
    EXPECT_EQ(TVXParametricGeometryGetRfTypePointerValue(g.get(), kTVXPrimitiveFont), g.get());
    // Counts as a change and also removes the geometry's reference to itself; if the field owns
    // its object, leaving it would keep the geometry alive for good.
    EXPECT_TRUE(TVXParametricGeometrySetRfTypePointerValue(g.get(), kTVXPrimitiveFont, nullptr));
}

TEST(ParametricGeometry, EqualParametersShareOneCachedMeshThroughCopiesAndDeaths) {
    Ref<TVXParametricGeometry> a = sphere(0.75), b = sphere(0.75);
    TVXMesh* shared = meshOf(a.get());
    ASSERT_TRUE(shared);
    EXPECT_EQ(meshOf(b.get()), shared);
    EXPECT_EQ(countOf(a.get()), 2);
    {
        // A copy shows the same mesh and counts once more; its death gives the count back.
        Ref<TVXParametricGeometry> copy = TVXParametricGeometryCreateCopy(a.get());
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->mesh, shared);
        EXPECT_EQ(countOf(a.get()), 3);
        EXPECT_EQ(meshOf(copy.get()), shared);
        EXPECT_EQ(countOf(a.get()), 3);
    }
    EXPECT_EQ(countOf(a.get()), 2);
    TVXParametricGeometryInvalidate(a.get());
    EXPECT_EQ(countOf(b.get()), 1);
    EXPECT_EQ(meshOf(b.get()), shared);
    TVXParametricGeometryInvalidate(a.get());  // holds no mesh: nothing to give back
    EXPECT_EQ(countOf(b.get()), 1);
    b = nullptr;
    // The last user is gone with b, and the cache entry with it. The question goes through a,
    // whose parameters still form the same key although it holds no mesh.
    EXPECT_EQ(countOf(a.get()), 0);
    // Rebuilt, the mesh is a new one with the same counts.
    const MeshContents rebuilt = contentsOf(meshOf(a.get()));
    EXPECT_EQ(rebuilt.positions.size(), 13u * 13u);
    EXPECT_EQ(countOf(a.get()), 1);
}

TEST(ParametricGeometry, KindAndEveryFieldOfTheKindSeparateCacheKeys) {
    Ref<TVXParametricGeometry> base = sphere(1);
    // The base sphere must stay alive through the test: it keeps its mesh in the cache, so a
    // pointer comparison tells a shared mesh from a new one.
    TVXMesh* mesh = meshOf(base.get());
    struct Case {
        const char* name;
        void (*change)(TVXParametricGeometry*);
        bool shared;
    } cases[] = {
        {"nothing", [](TVXParametricGeometry*) {}, true},
        {"radius", [](TVXParametricGeometry* g) { TVXParametricGeometrySetFloatValue(g, kTVXPrimitiveRadius, 2); },
         false},
        {"segments",
         [](TVXParametricGeometry* g) { TVXParametricGeometrySetIntValue(g, kTVXPrimitiveSphereSegments, 13); }, false},
        {"primitive type", [](TVXParametricGeometry* g) { TVXParametricGeometrySetIntValue(g, kTVXPrimitiveType, 2); },
         false},
        {"sphere type",
         [](TVXParametricGeometry* g) {
             TVXParametricGeometrySetStringValue(g, kTVXPrimitiveSphereType, kTVXPrimitiveTypeHemisphere);
         },
         false},
        {"sphere type of the same characters",
         [](TVXParametricGeometry* g) {
             // Unlike parameter keys, string values count by their characters. The local string is
             // gone before the mesh is requested, so the geometry cannot depend on its address.
             const std::string same = kTVXPrimitiveTypeSphere;
             TVXParametricGeometrySetStringValue(g, kTVXPrimitiveSphereType, same.c_str());
         },
         true},
        {"transformation",
         [](TVXParametricGeometry* g) {
             TVXMatrix4x4 m;
             TVXMatrix4x4MakeIdentity(&m);
             // Elements 12 to 14 hold the translation, so this is a shift by 3 along y.
             m.m[13] = 3;
             TVXParametricGeometrySetTransformValue(g, &m);
         },
         false},
        {"a field another kind reads",
         [](TVXParametricGeometry* g) { TVXParametricGeometrySetFloatValue(g, kTVXPrimitiveWidth, 7); }, true},
    };
    for (const Case& c : cases) {
        // A fresh sphere per case keeps the changes from adding up. The width in the last case is
        // not read by the sphere's kind, so changing it must not cost a second mesh.
        Ref<TVXParametricGeometry> g = sphere(1);
        c.change(g.get());
        EXPECT_EQ(meshOf(g.get()) == mesh, c.shared) << c.name;
    }
    // The same parameters with another callback table: the kind has to be part of the key, or the
    // plane would be given the sphere's mesh.
    Ref<TVXParametricGeometry> plane =
        TVXParametricGeometryCreate(&partOf(base.get())->parameters, &kTVXPlaneCallBacks);
    EXPECT_NE(meshOf(plane.get()), mesh);
}

TEST(ParametricGeometry, RefusedParametersCacheNothingAndAreTriedAgain) {
    Ref<TVXParametricGeometry> g = sphere(0);
    // A failed build leaves no entry behind, so the cache count stays 0 and a later valid radius
    // builds normally.
    EXPECT_EQ(meshOf(g.get()), nullptr);
    EXPECT_EQ(countOf(g.get()), 0);
    EXPECT_TRUE(TVXParametricGeometrySetFloatValue(g.get(), kTVXPrimitiveRadius, 0.25));
    EXPECT_NE(meshOf(g.get()), nullptr);
    // Segment counts from a composition are bounded before anything is allocated.
    EXPECT_TRUE(TVXParametricGeometrySetIntValue(g.get(), kTVXPrimitiveSphereSegments, int64_t(1) << 40));
    EXPECT_EQ(TVXParametricGeometryGetIntValue(g.get(), kTVXPrimitiveSphereSegments), INT32_MAX);
    EXPECT_EQ(meshOf(g.get()), nullptr);  // 4096 × 4096 samples: refused
    // A negative count builds as if it were one segment: 2 × 2 = 4 samples.
    EXPECT_TRUE(TVXParametricGeometrySetIntValue(g.get(), kTVXPrimitiveSphereSegments, -4));
    const MeshContents m = contentsOf(meshOf(g.get()));
    EXPECT_EQ(m.positions.size(), 4u);
    EXPECT_TRUE(vxtest::allFinite(m));
}

TEST(ParametricGeometry, TheTransformationMovesTheMeshButNotTheVolumes) {
    Ref<TVXParametricGeometry> g = TVXParametricGeometryCreate(nullptr, &kTVXBoxCallBacks);
    TVXMatrix4x4 m;
    TVXMatrix4x4MakeIdentity(&m);
    // Element 12 is the translation along x, so the default box from −0.5 to 0.5 lands at 9.5 to
    // 10.5.
    m.m[12] = 10;
    EXPECT_TRUE(TVXParametricGeometrySetTransformValue(g.get(), &m));
    EXPECT_FALSE(TVXParametricGeometrySetTransformValue(g.get(), &m));
    TVXVector3 lo{}, hi{};
    ASSERT_TRUE(VXTVX_MeshComputeBoundingBox(meshOf(g.get()), &lo, &hi));
    EXPECT_NEAR(lo.x, 9.5, 1e-6);
    EXPECT_NEAR(hi.x, 10.5, 1e-6);
    // The volumes ignore the matrix: they describe the untransformed parameters. Code that needs
    // the extent of the moved mesh has to take it from the mesh itself.
    ASSERT_TRUE(TVXGetBoundingVolumesTable(g.get())->getBoundingBox(g.get(), false, &lo, &hi));
    EXPECT_EQ(lo.x, -0.5);
    EXPECT_EQ(hi.x, 0.5);
}

TEST(ParametricGeometry, AnimationsWriteNumbersAndDropTheMesh) {
    Ref<TVXParametricGeometry> g = sphere(1);
    ASSERT_TRUE(meshOf(g.get()));
    const TVXAnimatableTable* animatable = TVXGetAnimatableTable(g.get());
    ASSERT_TRUE(animatable);
    const float radius = 2;
    animatable->setValue(g.get(), &partOf(g.get())->parameters.radius, &radius, sizeof radius);
    EXPECT_EQ(g->mesh, nullptr);
    EXPECT_EQ(TVXParametricGeometryGetFloatValue(g.get(), kTVXPrimitiveRadius), 2);
    ASSERT_TRUE(meshOf(g.get()));
    // A write over an object reference, or outside the parameters, would corrupt what the geometry
    // owns: it is dropped and the mesh kept.
    TVXMesh* mesh = g->mesh;
    const uint64_t garbage = 0xdeadbeef;
    // The three writes try a string reference, an address outside the parameters, and a start two
    // bytes into a field, from where eight bytes would spill over its end.
    animatable->setValue(g.get(), &partOf(g.get())->parameters.sphereType, &garbage, sizeof garbage);
    animatable->setValue(g.get(), &partOf(g.get())->callbacks, &garbage, sizeof garbage);
    animatable->setValue(g.get(), reinterpret_cast<char*>(&partOf(g.get())->parameters.pipeSegments) + 2, &garbage,
                         sizeof garbage);
    EXPECT_EQ(g->mesh, mesh);
    EXPECT_STREQ(TVXParametricGeometryGetStringValue(g.get(), kTVXPrimitiveSphereType), kTVXPrimitiveTypeSphere);
}

TEST(ParametricGeometry, IsAGeometryInstanceWhoseParametersOnlyItHas) {
    Ref<TVXParametricGeometry> g = sphere(1);
    RfTypeRef object = g.get();
    // The exact cast, which knows nothing of registered subtypes, takes it: it is a geometry's body.
    EXPECT_EQ(ksCast<TVXGeometry>(object), g.get());
    EXPECT_EQ(TVXObjectCast<TVXGeometry>(object), g.get());
    EXPECT_TRUE(TVXIsParametricGeometry(object));
    ASSERT_NE(partOf(g.get()), nullptr);
    EXPECT_EQ(TVXParametricGeometryGetParameters(g.get()), &partOf(g.get())->parameters);
    EXPECT_EQ(partOf(g.get())->parameters.radius, 1);

    // A plain geometry has no parameters: every parametric function leaves it as it is.
    Ref<TVXGeometry> plain = VXTVX_GeometryCreate();
    Ref<TVXMesh> mesh = VXTVX_MeshCreatePlane(kTVXMeshElementTypeTriangles, 1, 1, 1, 1);
    VXTVX_GeometrySetMesh(plain.get(), mesh.get());
    EXPECT_FALSE(TVXIsParametricGeometry(plain.get()));
    EXPECT_EQ(partOf(plain.get()), nullptr);
    EXPECT_EQ(TVXParametricGeometryGetParameters(plain.get()), nullptr);
    EXPECT_FALSE(TVXParametricGeometrySetFloatValue(plain.get(), kTVXPrimitiveRadius, 2));
    EXPECT_FALSE(TVXParametricGeometrySetIntValue(plain.get(), kTVXPrimitiveSphereSegments, 4));
    EXPECT_FALSE(TVXParametricGeometrySetStringValue(plain.get(), kTVXPrimitiveSphereType, "x"));
    EXPECT_EQ(TVXParametricGeometryGetTransformValue(plain.get()), nullptr);
    EXPECT_EQ(TVXParametricGeometryCreateCopy(plain.get()), nullptr);
    // Both calls run before the mesh is compared, so that one check covers invalidating and
    // copying. A plain geometry's mesh was set from outside and could not be rebuilt from
    // parameters if it were dropped.
    TVXParametricGeometryInvalidate(plain.get());
    TVXParametricGeometryCopy(g.get(), plain.get());
    EXPECT_EQ(plain->mesh, mesh.get());
    TVXVector3 lo{}, hi{};
    EXPECT_TRUE(kTVXSphereCallBacks.getBoundingBox(plain.get(), &lo, &hi));
    EXPECT_EQ(hi.x, 0) << "a geometry without parameters has empty volumes";
}

TEST(ParametricGeometry, NullCopySourcesAreReported) {
    vxtest::EngineLog log;
    EXPECT_EQ(TVXParametricGeometryCreateCopy(nullptr), nullptr);
    EXPECT_EQ(log.countContaining("Assertion failure (input) - null argument"), 1u);
}

TEST(ParametricGeometry, ChamferProfilesRunFromTheSideToTheTop) {
    // t runs from 0 at the side, point (1, 0), to 1 at the top, point (0, 1). The round profile is
    // a quarter circle whose normal equals its point; the inner round one has the same ends with
    // the normals reversed there; the straight one is (1 − t, t) with one constant normal, so t =
    // 0.25 gives (0.75, 0.25).
    struct Case {
        TVXChamferProfile profile;
        double t, x, y, nx, ny;
    } cases[] = {
        {kChamferProfileRound, 0, 1, 0, 1, 0},
        {kChamferProfileRound, 1, 0, 1, 0, 1},
        {kChamferProfileRound, 0.5, std::sqrt(0.5), std::sqrt(0.5), std::sqrt(0.5), std::sqrt(0.5)},
        {kChamferProfileInnerRound, 0, 1, 0, -1, 0},
        {kChamferProfileInnerRound, 1, 0, 1, 0, -1},
        {kChamferProfileStraight, 0, 1, 0, std::sqrt(0.5), std::sqrt(0.5)},
        {kChamferProfileStraight, 0.25, 0.75, 0.25, std::sqrt(0.5), std::sqrt(0.5)},
    };
    for (const Case& c : cases) {
        double point[2], normal[2];
        c.profile(c.t, point, normal);
        EXPECT_NEAR(point[0], c.x, 1e-6) << c.t;
        EXPECT_NEAR(point[1], c.y, 1e-6) << c.t;
        EXPECT_NEAR(normal[0], c.nx, 1e-6) << c.t;
        EXPECT_NEAR(normal[1], c.ny, 1e-6) << c.t;
    }
}

TEST(ParametricGeometry, NodesHoldingThemFlattenAndGiveTheirVolumes) {
    Ref<TVXParametricGeometry> box = TVXParametricGeometryCreate(nullptr, &kTVXBoxCallBacks);
    // Width, height and length run along x, y and z. The sizes 2, 4 and 6 differ, so a swapped
    // axis would show up in the half sizes 1, 2 and 3.
    TVXParametricGeometrySetFloatValue(box.get(), kTVXPrimitiveWidth, 2);
    TVXParametricGeometrySetFloatValue(box.get(), kTVXPrimitiveHeight, 4);
    TVXParametricGeometrySetFloatValue(box.get(), kTVXPrimitiveLength, 6);
    Ref<TVXParametricGeometry> ball = sphere(5);
    Ref<TVXNode> root = TVXNodeCreate(), boxNode = TVXNodeCreate(), ballNode = TVXNodeCreate();
    TVXNodeSetAttribute(boxNode.get(), kTVXGeometryKey, box.get());
    TVXNodeSetAttribute(ballNode.get(), kTVXGeometryKey, ball.get());
    TVXNodeAddChildNode(root.get(), boxNode.get());
    TVXNodeAddChildNode(root.get(), ballNode.get());

    TVXVector3 lo{}, hi{};
    ASSERT_TRUE(_TVXNodeGetBoundingBox(boxNode.get(), false, &lo, &hi));
    EXPECT_NEAR(lo.x, -1, 1e-5);
    EXPECT_NEAR(hi.y, 2, 1e-5);
    EXPECT_NEAR(hi.z, 3, 1e-5);
    // The root has no geometry of its own; with the flag set, its box comes from the children,
    // where the sphere's ±5 along y outreaches the box's ±2.
    ASSERT_TRUE(_TVXNodeGetBoundingBox(root.get(), true, &lo, &hi));
    EXPECT_NEAR(lo.y, -5, 1e-4);
    EXPECT_NEAR(hi.y, 5, 1e-4);
    // Starts away from zero so that a result of 0 shows the call wrote it.
    TVXVector3 centre{1, 1, 1};
    ASSERT_TRUE(TVXNodeBarycenter(boxNode.get(), false, &centre)) << "the node's mesh is the geometry's";
    EXPECT_NEAR(centre.x, 0, 1e-5);

    Ref<TVXGeometry> flat = VXTVX_CreateFlattenedGeometryFromNodeHierarchy(root.get());
    ASSERT_NE(flat, nullptr);
    TVXMesh* mesh = VXTVX_GeometryGetMesh(flat.get());
    ASSERT_NE(mesh, nullptr);
    const int64_t boxVertices = VXTVX_MeshSourceGetCount(TVXMeshGetVertexes(meshOf(box.get())));
    const int64_t ballVertices = VXTVX_MeshSourceGetCount(TVXMeshGetVertexes(meshOf(ball.get())));
    EXPECT_EQ(boxVertices, 24);
    // Flattening appends vertices without merging them: 24 + 169 = 193.
    EXPECT_EQ(VXTVX_MeshSourceGetCount(TVXMeshGetVertexes(mesh)), boxVertices + ballVertices);
    ASSERT_TRUE(VXTVX_MeshComputeBoundingBox(mesh, &lo, &hi));
    EXPECT_NEAR(lo.y, -5, 1e-4);
    EXPECT_NEAR(hi.y, 5, 1e-4);
}

TEST(ParametricGeometry, KeyPathsReachEveryNumberAndAnAnimationDrivesOne) {
    Ref<TVXParametricGeometry> g = sphere(1);
    Ref<TVXNode> node = TVXNodeCreate();
    TVXNodeSetAttribute(node.get(), kTVXGeometryKey, g.get());
    // A reference into the geometry, so the addresses taken below are those an animation would
    // write to.
    TVXGeometryParameters& q = partOf(g.get())->parameters;
    struct PathCase {
        const char* path;
        const void* address;
        TVXBaseType type;
    };
    // The path names can differ from the fields, such as segmentCount for sphereSegments and
    // radialSegmentCount for rotationSegments. The type matters as much as the address, because an
    // animation writing a float into an int field would store the wrong bits.
    const PathCase cases[] = {
        {"width", &q.width, kTVXBaseTypeFloat},
        {"height", &q.height, kTVXBaseTypeFloat},
        {"length", &q.length, kTVXBaseTypeFloat},
        {"chamferRadius", &q.chamferRadius, kTVXBaseTypeFloat},
        {"radius", &q.radius, kTVXBaseTypeFloat},
        {"topRadius", &q.topRadius, kTVXBaseTypeFloat},
        {"bottomRadius", &q.bottomRadius, kTVXBaseTypeFloat},
        {"innerRadius", &q.innerRadius, kTVXBaseTypeFloat},
        {"outerRadius", &q.outerRadius, kTVXBaseTypeFloat},
        {"ringRadius", &q.ringRadius, kTVXBaseTypeFloat},
        {"pipeRadius", &q.pipeRadius, kTVXBaseTypeFloat},
        {"radialSpan", &q.radialSpan, kTVXBaseTypeFloat},
        {"flatness", &q.flatness, kTVXBaseTypeFloat},
        {"extrusionDepth", &q.extrusionDepth, kTVXBaseTypeFloat},
        {"widthSegmentCount", &q.widthSegments, kTVXBaseTypeInt},
        {"heightSegmentCount", &q.heightSegments, kTVXBaseTypeInt},
        {"lengthSegmentCount", &q.lengthSegments, kTVXBaseTypeInt},
        {"chamferSegmentCount", &q.chamferSegments, kTVXBaseTypeInt},
        {"segmentCount", &q.sphereSegments, kTVXBaseTypeInt},
        {"radialSegmentCount", &q.rotationSegments, kTVXBaseTypeInt},
        {"capSegmentCount", &q.capSegments, kTVXBaseTypeInt},
        {"ringSegmentCount", &q.ringSegments, kTVXBaseTypeInt},
        {"pipeSegmentCount", &q.pipeSegments, kTVXBaseTypeInt},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.path);
        Ref<TVXModelDescription> d =
            TVXRfTypeCopyModelInfoAtPath(node.get(), (std::string("geometry.") + c.path).c_str(), false);
        ASSERT_TRUE(d);
        // The path starts at the node, but the owner must be the geometry: a write has to go
        // through it for the mesh to be dropped.
        EXPECT_EQ(TVXModelDescriptionGetOwner(d.get()), g.get());
        EXPECT_EQ(TVXModelDescriptionGetAddress(d.get()), c.address);
        EXPECT_EQ(TVXModelDescriptionGetBaseType(d.get()), c.type);
    }

    // An animation of the radius through its key path rebuilds the mesh at the animated size.
    Ref<TVXModelDescription> d = TVXRfTypeCopyModelInfoAtPath(node.get(), "geometry.radius", false);
    Ref<TVXAnimationTarget> target = TVXAnimationTargetCreateWithModelDescription(d.get());
    ASSERT_TRUE(target);
    // The mesh is built first; otherwise the null check after the animation would hold without any
    // write.
    ASSERT_TRUE(meshOf(g.get()));
    Ref<TVXSimpleAnimation> grow = TVXSimpleAnimationCreate();
    const float from = 1, to = 3;
    Ref<TVXValue> start = TVXValueCreate(kTVXBaseTypeFloat, 1), end = TVXValueCreate(kTVXBaseTypeFloat, 1);
    TVXValueInitFrom(start.get(), &from);
    TVXValueInitFrom(end.get(), &to);
    TVXSimpleAnimationSetStartValue(grow.get(), start.get());
    TVXSimpleAnimationSetEndValue(grow.get(), end.get());
    TVXAnimationSetDuration(grow.get(), 2);
    // Ties the animation to the scene time set by hand below, so the result does not depend on a
    // running clock.
    TVXAnimationSetIsSceneTimeBased(grow.get(), true);
    Ref<TVXAnimationManager> manager = TVXAnimationManagerCreate();
    TVXAnimationManagerAddAnimationForKey(manager.get(), grow.get(), target.get(), node.get(), "grow");
    // Halfway through the duration of 2 the value is 1 + (3 − 1) × 0.5 = 2. The time must be set
    // before applying, as applying evaluates the animation at the current scene time.
    TVXAnimationManagerSetSceneTime(manager.get(), 1);
    TVXAnimationManagerApply(manager.get());
    EXPECT_FLOAT_EQ(float(TVXParametricGeometryGetFloatValue(g.get(), kTVXPrimitiveRadius)), 2);
    EXPECT_EQ(g->mesh, nullptr) << "the write dropped the mesh";
    for (const TVXVector3& p : contentsOf(meshOf(g.get())).positions) EXPECT_NEAR(std::hypot(p.x, p.y, p.z), 2, 1e-5);
}
