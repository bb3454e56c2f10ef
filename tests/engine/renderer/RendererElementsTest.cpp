/*
 * Checks what renderer elements report about themselves and the order in which an engine pipeline
 * visits them. A node whose mesh has one element per requested type is turned into a render node
 * and then into renderer elements, and a small fixture keeps the three together. The first two
 * tests query such elements directly, without a GL context. The pipeline tests add them to a
 * pipeline on an offscreen context, collect the visited pointers through a callback and compare
 * them with an expected list, so the fixtures must stay alive as long as their pointers are
 * compared.
 */
#include <gtest/gtest.h>

#include "engine/core/TVXMaterial.h"
#include "engine/core/TVXMeshElement.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/math/TVXMatrix4x4.h"
#include "engine/renderer/TVXEnginePipeline.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/core/MeshTestSupport.h"
#include "tests/engine/support/OffscreenGL.h"

using namespace vxtest;

namespace {

// A node carrying a geometry of one point at the origin per mesh element, of the given types.
Ref<TVXNode> elementsNode(const std::vector<uint32_t>& types, const std::vector<uint32_t>& extraSemantics = {}) {
    // The mesh, its sources and its elements are held here by locals and temporaries, so the
    // returned node stays usable because its containers keep what they are given.
    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    VXTVX_MeshAddSource(mesh.get(), floatSource(kTVXMeshSourceSemanticVertex, 3, {0, 0, 0}).get());
    for (uint32_t semantic : extraSemantics) VXTVX_MeshAddSource(mesh.get(), floatSource(semantic, 3, {0, 0, 1}).get());
    for (uint32_t type : types) TVXMeshAppendElement(mesh.get(), makeElement(type, 2, {0}, 1).get());
    Ref<TVXGeometry> g = VXTVX_GeometryCreate();
    VXTVX_GeometrySetMesh(g.get(), mesh.get());
    Ref<TVXNode> node = TVXNodeCreate();
    TVXNodeSetAttribute(node.get(), kTVXGeometryKey, g.get());
    return node;
}

TVXGeometry* elementsGeometry(TVXNode* node) {
    return TVXObjectCast<TVXGeometry>(TVXNodeGetAttribute(node, kTVXGeometryKey));
}

Ref<TVXMaterial> elementsMaterial() {
    Ref<TVXMaterial> m = VXTVX_MaterialCreate();
    TVXMaterialSetEffect(m.get(), TVXEffectCreate().get());
    return m;
}

TVXEffectCommonProfile* elementsCommonOf(TVXMaterial* m) { return TVXEffectGetCommonProfile(TVXMaterialGetEffect(m)); }

// A node with one element per type, its render node and those elements.
struct ElementsFixture {
    // Kept so that a test can change alpha, materials or transform after the elements exist and
    // then ask the same elements again.
    Ref<TVXNode> node;
    Ref<TVXRenderNode> renderNode;
    Ref<RfArray> elements;
    TVXRendererElement* at(RfIndex i) const {
        return TVXObjectCast<TVXRendererElement>(RfArrayGetObjectAtIndex(elements.get(), i));
    }
};

ElementsFixture elementsFor(Ref<TVXNode> node) {
    // The node moves into the fixture first, so the next line has to read it from f.node: the
    // parameter is empty by then.
    ElementsFixture f{std::move(node), nullptr, nullptr};
    f.renderNode = TVXRenderNodeCreate(f.node.get());
    f.elements = TVXCreateRendererElementsWithRenderNode(f.renderNode.get(), kTVXGeometryKey);
    return f;
}

// Visitor callback: the untyped argument must be a pointer to a vector of element pointers, which
// receives the elements in the order they are visited.
void elementsRecord(TVXRendererElement* element, void* argument) {
    static_cast<std::vector<TVXRendererElement*>*>(argument)->push_back(element);
}

}  // namespace

TEST(RendererElements, MaterialsCycleOverMeshElementsAndTheDefaultEffectStandsIn) {
    ElementsFixture f = elementsFor(elementsNode({0, 0, 0, 0, 0}));
    ASSERT_EQ(RfArrayGetCount(f.elements.get()), 5);
    // Made before the materials: the default effect's profile.
    TVXEffectCommonProfile* fallback = TVXEffectGetCommonProfile(TVXEffectGetDefault());
    // With no material on the geometry the elements fall back to the default effect's profile.
    // They have not been added to a pipeline either, so they report themselves outside both it and
    // the frustum.
    for (RfIndex i = 0; i < 5; ++i) {
        EXPECT_EQ(TVXRendererElementGetMeshElementIndex(f.at(i)), i);
        EXPECT_EQ(TVXRendererElementGetProfile(f.at(i)), fallback);
        EXPECT_EQ(TVXRendererElementGetNode(f.at(i)), f.node.get());
        EXPECT_FALSE(TVXRendererElementIsInsidePipeline(f.at(i)));
        EXPECT_EQ(TVXRendererElementGetRelativePositionState(f.at(i)), kTVXFrustumOutside);
    }
    Ref<TVXMaterial> m0 = elementsMaterial(), m1 = elementsMaterial();
    TVXGeometryAppendMaterial(elementsGeometry(f.node.get()), m0.get());
    TVXGeometryAppendMaterial(elementsGeometry(f.node.get()), m1.get());
    // Five elements share two materials by index modulo the material count: element 3 gets 3 % 2 =
    // 1, so m1, and element 4 wraps round to m0.
    const int expected[] = {0, 1, 0, 1, 0};
    for (RfIndex i = 0; i < 5; ++i) {
        // The profiles were already read while the geometry had no materials, so the element is
        // reset before it is asked again.
        TVXRendererElementResetProfile(f.at(i));
        TVXEffectCommonProfile* want = elementsCommonOf(expected[i] == 0 ? m0.get() : m1.get());
        EXPECT_EQ(TVXRendererElementGetProfile(f.at(i)), want) << i;
        EXPECT_EQ(TVXRendererElementGetCommonProfile(f.at(i)), want) << i;
        EXPECT_NE(TVXRendererElementGetEffectBindInfo(f.at(i)), nullptr) << i;
    }
}

TEST(RendererElements, OpacitySidednessCullingAndClientStateFollowNodeMeshAndProfile) {
    ElementsFixture plain = elementsFor(elementsNode({0}));
    EXPECT_TRUE(TVXRendererElementIsOpaque(plain.at(0)));
    // The owner's own pointer rides along untouched.
    int owner = 0;
    EXPECT_EQ(TVXRendererElementGetUserInfo(plain.at(0)), nullptr);
    TVXRendererElementSetUserInfo(plain.at(0), &owner);
    EXPECT_EQ(TVXRendererElementGetUserInfo(plain.at(0)), &owner);
    // A mesh with just a vertex source yields bit 1, the base to which the richer mesh below adds
    // its bits.
    EXPECT_EQ(TVXRendererElementGetClientState(plain.at(0)), 1u);
    // Alpha changes after the element was made and no reset follows, so opacity has to follow the
    // node's current value.
    TVXNodeSetAlpha(plain.node.get(), 0.5f);
    EXPECT_FALSE(TVXRendererElementIsOpaque(plain.at(0)));

    // Node alpha is untouched here, so the edge source alone is what makes this element count as
    // not opaque.
    ElementsFixture edges = elementsFor(elementsNode({0}, {kTVXMeshSourceSemanticEdgeAA}));
    EXPECT_FALSE(TVXRendererElementIsOpaque(edges.at(0)));

    // Texture coordinates without images bring no texture bit.
    ElementsFixture lit = elementsFor(
        elementsNode({0}, {kTVXMeshSourceSemanticNormal, kTVXMeshSourceSemanticTexcoord, kTVXMeshSourceSemanticColor}));
    // Position gives 1, normals and colours add 2 and 8, which makes 11.
    EXPECT_EQ(TVXRendererElementGetClientState(lit.at(0)), 1u | 2u | 8u);

    Ref<TVXMaterial> m = elementsMaterial();
    TVXEffectCommonProfile* profile = elementsCommonOf(m.get());
    TVXEffectCommonProfileSetDoubleSided(profile, true);
    TVXEffectCommonProfileSetCullMode(profile, 1);
    TVXGeometryAppendMaterial(elementsGeometry(lit.node.get()), m.get());
    TVXRendererElementResetProfile(lit.at(0));
    EXPECT_TRUE(TVXRendererElementIsDoubleSided(lit.at(0)));
    EXPECT_EQ(TVXRendererElementGetCullMode(lit.at(0)), 1u);
    // The plain element still uses the default effect, so the settings made on another material's
    // profile must not show up in it.
    EXPECT_FALSE(TVXRendererElementIsDoubleSided(plain.at(0)));

    // A node without a geometry yields null, not an empty array, so callers have to test the
    // result before counting.
    Ref<RfArray> none =
        TVXCreateRendererElementsWithRenderNode(TVXRenderNodeCreate(TVXNodeCreate().get()).get(), kTVXGeometryKey);
    EXPECT_EQ(none, nullptr);
    // The log is opened before the failing call so that it catches the message about the null
    // render node.
    EngineLog log;
    EXPECT_EQ(TVXRendererElementCreateWithRenderNode(nullptr, kTVXGeometryKey, 0), nullptr);
    EXPECT_GE(log.countContaining("renderNode"), 1u);
}

class PipelineDrawOrder : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes GoogleTest skip the test body, so the tests can rely on a
        // working context.
        ASSERT_TRUE(gl_.ready()) << gl_.failure();
        rc_ = TVXRendererContextCreateWithGLContext(gl_.context());
        TVXRendererContextSetRenderer(rc_.get(), kTVXRendererFixedFunction);
        p_ = TVXEnginePipelineCreate();
    }
    // Elements enter the pipeline in mesh order. The caller should hold on to the returned
    // fixture, since it owns the elements that the expected lists point to.
    ElementsFixture add(Ref<TVXNode> node) {
        ElementsFixture f = elementsFor(std::move(node));
        for (RfIndex i = 0; i < RfArrayGetCount(f.elements.get()); ++i)
            TVXEnginePipelineAddRendererElement(p_.get(), rc_.get(), f.at(i));
        return f;
    }
    std::vector<TVXRendererElement*> order() {
        std::vector<TVXRendererElement*> seen;
        TVXEnginePipelineVisitInDrawOrder(p_.get(), rc_.get(), nullptr, elementsRecord, &seen);
        return seen;
    }
    // Declared first and therefore destroyed last: the renderer context and the pipeline are
    // released while the GL context still exists.
    OffscreenGL gl_{4, 4};
    Ref<TVXRendererContext> rc_;
    Ref<TVXEnginePipeline> p_;
};

TEST_F(PipelineDrawOrder, PrioritiesAscendOpaqueComesFirstAndTransparentGoesBackToFront) {
    auto at = [](TVXNode* node, double z, RfIndex priority, float alpha) {
        TVXMatrix4x4 m;
        TVXVector3 t{0, 0, z};
        TVXMatrix4x4MakeTranslation(&m, &t);
        TVXTransformsSetMatrix(TVXNodeGetTransform(node), &m);
        TVXNodeSetRenderingPriority(node, priority);
        TVXNodeSetAlpha(node, alpha);
    };
    std::vector<ElementsFixture> fx;
    // Added out of order: priority 5 opaque, priority 0 transparent near and far, priority 0
    // opaque, priority −1 transparent.
    const struct {
        double z;
        RfIndex priority;
        float alpha;
    } nodes[] = {{-5, 5, 1}, {-2, 0, 0.5f}, {-10, 0, 0.5f}, {-3, 0, 1}, {-1, -1, 0.5f}};
    for (const auto& n : nodes) {
        Ref<TVXNode> node = elementsNode({kTVXMeshElementTypeTriangles});
        at(node.get(), n.z, n.priority, n.alpha);
        fx.push_back(add(node));
    }
    // With an identity view matrix, view depth equals the node's own z, which is why the element
    // at z −10 must report exactly −10 below.
    TVXMatrix4x4 identity;
    TVXMatrix4x4MakeIdentity(&identity);
    TVXRendererContextSetMatrix4x4(rc_.get(), kTVXMatrixView, &identity);
    // Priority −1 leads although it is transparent. Within priority 0 the opaque element comes
    // first, then the transparent ones from far to near, −10 before −2. Priority 5 comes last
    // although it is opaque.
    const std::vector<TVXRendererElement*> expected = {fx[4].at(0), fx[3].at(0), fx[2].at(0), fx[1].at(0), fx[0].at(0)};
    EXPECT_EQ(order(), expected);
    EXPECT_DOUBLE_EQ(fx[2].at(0)->viewDepth, -10);

    // Leaving the pipeline takes the element out of the order; it can come back.
    TVXEnginePipelineRemoveRendererElement(p_.get(), fx[3].at(0));
    EXPECT_FALSE(TVXRendererElementIsInsidePipeline(fx[3].at(0)));
    EXPECT_EQ(order().size(), 4u);
    TVXEnginePipelineAddRendererElement(p_.get(), rc_.get(), fx[3].at(0));
    // The element returns to its former place: priority and opacity put it there, not the moment
    // it was added.
    EXPECT_EQ(order(), expected);

    EngineLog log;
    // A second add of an element already inside is logged and changes nothing; a duplicate entry
    // would make the order six long.
    TVXEnginePipelineAddRendererElement(p_.get(), rc_.get(), fx[3].at(0));
    EXPECT_GE(log.countContaining("rendererElement already in pipeline"), 1u);
    EXPECT_EQ(order(), expected);
}

TEST_F(PipelineDrawOrder, ListsDrawNewestFirstAndLinesSitBetweenStripsAndPointsInTheTweakedProjection) {
    // Elements a and b have the same type and differ just in age, so the later b is drawn first.
    // The third mesh lists points, lines and a strip, and is drawn in the reverse of that order.
    ElementsFixture a = add(elementsNode({kTVXMeshElementTypeTriangles}));
    ElementsFixture b = add(elementsNode({kTVXMeshElementTypeTriangles}));
    ElementsFixture mixed =
        add(elementsNode({kTVXMeshElementTypePoints, kTVXMeshElementTypeLines, kTVXMeshElementTypeTriangleStrip}));
    // One profile (the default effect's) and one priority: lists by primitive type only.
    const std::vector<TVXRendererElement*> expected = {b.at(0), a.at(0), mixed.at(2), mixed.at(1), mixed.at(0)};

    // The camera's default perspective, zNear 1 and zFar 100.
    const double n = 1, f = 100;
    TVXMatrix4x4 projection{};
    projection.m[0] = projection.m[5] = 1;
    projection.m[10] = (f + n) / (n - f);
    projection.m[11] = -1;
    projection.m[14] = 2 * f * n / (n - f);
    VXTVX_RendererContextSetEnableTransformsStack(rc_.get(), true);
    TVXRendererContextSetMatrix4x4(rc_.get(), kTVXMatrixProjection, &projection);
    Ref<TVXCamera> camera = TVXCameraCreate();
    // The visitor takes a plain function pointer, so the lambda below cannot capture; the context
    // and both result lists travel through its argument.
    struct Seen {
        TVXRendererContext* rc;
        std::vector<TVXRendererElement*> order;
        std::vector<double> depthTerm;  // the projection's m[14] while each element is visited
    } seen{rc_.get(), {}, {}};
    TVXEnginePipelineVisitInDrawOrder(
        p_.get(), rc_.get(), camera.get(),
        [](TVXRendererElement* e, void* arg) {
            auto* s = static_cast<Seen*>(arg);
            s->order.push_back(e);
            // The matrix has to be read during the visit, because it differs for one element and
            // is back to normal by the next.
            s->depthTerm.push_back(TVXRendererContextGetMatrix4x4(s->rc, kTVXMatrixProjection)->m[14]);
        },
        &seen);
    EXPECT_EQ(seen.order, expected);
    ASSERT_EQ(seen.depthTerm.size(), 5u);
    for (size_t i : {0u, 1u, 2u, 4u}) EXPECT_DOUBLE_EQ(seen.depthTerm[i], projection.m[14]) << i;
    // Index 3 is the line element. Its depth term moves from 2 · 100 · 1 / (1 − 100) = −2.0202020
    // to −2.0222631, while strips, triangles and points keep the plain projection.
    EXPECT_NEAR(seen.depthTerm[3], -2.0222631, 1e-7);
    // Once the visit has ended, the caller's projection must be in place again.
    EXPECT_DOUBLE_EQ(TVXRendererContextGetMatrix4x4(rc_.get(), kTVXMatrixProjection)->m[14], projection.m[14]);

    TVXEnginePipelineReset(p_.get());
    // The fixtures still own the elements after the reset, so they can be asked whether they have
    // left the pipeline.
    for (TVXRendererElement* e : expected) EXPECT_FALSE(TVXRendererElementIsInsidePipeline(e));
    EXPECT_TRUE(order().empty());
}
