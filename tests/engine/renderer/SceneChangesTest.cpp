#include <gtest/gtest.h>

#include "engine/core/TVXMaterial.h"
#include "engine/core/TVXMeshElement.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/math/TVXMatrix4x4.h"
#include "engine/renderer/TVXEngineContext.h"
#include "engine/renderer/TVXRendererElementState.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/core/MeshTestSupport.h"
#include "tests/engine/support/OffscreenGL.h"
#include "tests/engine/support/PipelineHarness.h"
#include "tests/engine/support/WorkerThread.h"

using namespace vxtest;

namespace {

// Quads side by side over the drawable, one mesh element each: from x −1 to 1 split in `count`.
Ref<TVXMesh> stripesMesh(int count) {
    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    std::vector<float> positions;
    std::vector<uint32_t> unused;
    for (int i = 0; i < count; ++i) {
        const float l = -1 + 2.0f * float(i) / float(count), r = -1 + 2.0f * float(i + 1) / float(count);
        positions.insert(positions.end(), {l, -1, 0, r, -1, 0, r, 1, 0, l, 1, 0});
    }
    VXTVX_MeshAddSource(mesh.get(), floatSource(kTVXMeshSourceSemanticVertex, 3, positions).get());
    for (int i = 0; i < count; ++i) {
        const uint32_t b = uint32_t(4 * i);
        TVXMeshAppendElement(mesh.get(),
                             makeElement(kTVXMeshElementTypeTriangles, 2, {b, b + 1, b + 2, b, b + 2, b + 3}, 2).get());
    }
    return mesh;
}

Ref<TVXMaterial> colouredMaterial(float r, float g, float b) {
    Ref<TVXMaterial> m = VXTVX_MaterialCreate();
    Ref<TVXEffect> effect = TVXEffectCreate();
    const TVXColor4 color{r, g, b, 1};
    TVXEffectCommonProfileSetColor(TVXEffectGetCommonProfile(effect.get()), 2, &color);
    TVXMaterialSetEffect(m.get(), effect.get());
    return m;
}

Ref<TVXNode> geometryNode(TVXMesh* mesh, std::initializer_list<TVXMaterial*> materials) {
    Ref<TVXGeometry> g = VXTVX_GeometryCreate();
    VXTVX_GeometrySetMesh(g.get(), mesh);
    for (TVXMaterial* m : materials) TVXGeometryAppendMaterial(g.get(), m);
    Ref<TVXNode> node = TVXNodeCreate();
    TVXNodeSetAttribute(node.get(), kTVXGeometryKey, g.get());
    return node;
}

// The fixed-function back end over an off-screen drawable, every matrix the identity, a root node
// and its observing pipeline, drawn frame by frame as the node-tree entry does.
class SceneChanges : public ::testing::Test, protected vxtest::PipelineHarness {
protected:
    void SetUp() override { setUp(); }
    void TearDown() override { tearDown(); }
    void frame() { drawFrame(); }
};

}  // namespace

// A geometry given a mesh of two elements on a worker thread draws both at the next frame: its
// render node is one of the geometry's users and makes its elements again.
TEST_F(SceneChanges, AGeometryChangedOnAWorkerThreadIsDrawnAnewAtTheNextFrame) {
    Ref<TVXMaterial> red = colouredMaterial(1, 0, 0), green = colouredMaterial(0, 1, 0);
    Ref<TVXNode> node = geometryNode(stripesMesh(1).get(), {red.get(), green.get()});
    TVXNodeAddChildNode(root_.get(), node.get());
    frame();
    EXPECT_TRUE(pixelsNear(gl_.pixel(4, 8), rgba(255, 0, 0, 255))) << pixelText(gl_.pixel(4, 8));
    EXPECT_TRUE(pixelsNear(gl_.pixel(12, 8), rgba(255, 0, 0, 255))) << pixelText(gl_.pixel(12, 8));
    auto* geometry = TVXObjectCast<TVXGeometry>(TVXNodeGetAttribute(node.get(), kTVXGeometryKey));
    const std::vector<Ref<TVXRenderNode>> users = TVXEnginePipelineCopyGeometryUsers(p_, geometry);
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(TVXRenderNodeGetModelNode(users[0].get()), node.get());

    Ref<TVXMesh> two = stripesMesh(2);
    runOnWorkerThread([&] { VXTVX_GeometrySetMesh(geometry, two.get()); });
    frame();
    EXPECT_TRUE(pixelsNear(gl_.pixel(4, 8), rgba(255, 0, 0, 255))) << pixelText(gl_.pixel(4, 8));
    EXPECT_TRUE(pixelsNear(gl_.pixel(12, 8), rgba(0, 255, 0, 255))) << pixelText(gl_.pixel(12, 8));

    // A node that gives its geometry up is no longer among its users.
    TVXNodeSetAttribute(node.get(), kTVXGeometryKey, nullptr);
    frame();
    EXPECT_TRUE(TVXEnginePipelineCopyGeometryUsers(p_, geometry).empty());
    EXPECT_TRUE(pixelsNear(gl_.pixel(4, 8), rgba(0, 0, 255, 255))) << pixelText(gl_.pixel(4, 8));
}

// The red quad's element comes first in its opaque list, so the green one covers it. Turned
// transparent on a worker thread, it leaves the opaque list and is drawn after, over the green.
TEST_F(SceneChanges, AProfileTurnedTransparentOnAWorkerThreadIsDrawnAfterTheOpaqueElements) {
    Ref<TVXMaterial> red = colouredMaterial(1, 0, 0), green = colouredMaterial(0, 1, 0);
    // Opaque elements are ordered by profile address, which the heap decides: the red material is
    // the one whose profile has the lower address.
    if (TVXEffectGetCommonProfile(TVXMaterialGetEffect(red.get())) >
        TVXEffectGetCommonProfile(TVXMaterialGetEffect(green.get()))) {
        std::swap(red, green);
        const TVXColor4 r{1, 0, 0, 1}, g{0, 1, 0, 1};
        TVXEffectCommonProfileSetColor(TVXEffectGetCommonProfile(TVXMaterialGetEffect(red.get())), 2, &r);
        TVXEffectCommonProfileSetColor(TVXEffectGetCommonProfile(TVXMaterialGetEffect(green.get())), 2, &g);
    }
    Ref<TVXNode> greenNode = geometryNode(stripesMesh(1).get(), {green.get()});
    Ref<TVXNode> redNode = geometryNode(stripesMesh(1).get(), {red.get()});
    TVXNodeAddChildNode(root_.get(), greenNode.get());
    TVXNodeAddChildNode(root_.get(), redNode.get());
    frame();
    ASSERT_TRUE(pixelsNear(gl_.pixel(8, 8), rgba(0, 255, 0, 255))) << pixelText(gl_.pixel(8, 8));
    TVXEffectCommonProfile* profile = TVXEffectGetCommonProfile(TVXMaterialGetEffect(red.get()));
    EXPECT_EQ(TVXEnginePipelineCopyProfileUsers(p_, profile).size(), 1u);

    runOnWorkerThread([&] { TVXEffectCommonProfileSetFloatProperty(profile, kTVXEffectPropertyTransparency, 0.5f); });
    frame();
    const uint32_t pixel = gl_.pixel(8, 8);
    EXPECT_GT(int(pixel & 255), 60) << pixelText(pixel);
    EXPECT_GT(int(pixel >> 8 & 255), 60) << pixelText(pixel);
    EXPECT_EQ(TVXEnginePipelineCopyProfileUsers(p_, profile).size(), 1u) << "the element is filed again once";
}
