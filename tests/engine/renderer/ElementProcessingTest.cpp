/*
 * Draws small scenes of full-drawable quads into an off-screen drawable and judges the result by
 * the pixel at 8, 8 and by counted GL calls. The fixture sets up an engine context, a root node
 * and an observing pipeline; a test hangs nodes under the root, draws a frame, changes the nodes
 * and draws again. Changes made on a worker thread have to reach the picture at the next frame.
 * The last test bypasses the root and hands a geometry straight to the engine.
 */
#include <gtest/gtest.h>

#include "engine/core/TVXMaterial.h"
#include "engine/core/TVXMeshElement.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/math/TVXMatrix4x4.h"
#include "engine/renderer/TVXEngineContext.h"
#include "engine/renderer/TVXEngineRendering.h"
#include "engine/renderer/TVXRendererElementState.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/core/MeshTestSupport.h"
#include "tests/engine/support/GLCallRecorder.h"
#include "tests/engine/support/OffscreenGL.h"
#include "tests/engine/support/PipelineHarness.h"
#include "tests/engine/support/WorkerThread.h"

using namespace vxtest;

namespace {

// A geometry covering the whole drawable (two triangles from −1 to 1 at z 0).
Ref<TVXGeometry> processingQuad() {
    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    VXTVX_MeshAddSource(mesh.get(),
                        floatSource(kTVXMeshSourceSemanticVertex, 3, {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0}).get());
    TVXMeshAppendElement(mesh.get(), makeElement(kTVXMeshElementTypeTriangles, 2, {0, 1, 2, 0, 2, 3}, 2).get());
    Ref<TVXGeometry> g = VXTVX_GeometryCreate();
    VXTVX_GeometrySetMesh(g.get(), mesh.get());
    return g;
}

// Alpha is fixed at 1, so a quad becomes transparent through its node's alpha and not through its
// material.
Ref<TVXMaterial> processingMaterial(float r, float g, float b) {
    Ref<TVXMaterial> m = VXTVX_MaterialCreate();
    Ref<TVXEffect> effect = TVXEffectCreate();
    const TVXColor4 color{r, g, b, 1};
    TVXEffectCommonProfileSetColor(TVXEffectGetCommonProfile(effect.get()), 2, &color);
    TVXMaterialSetEffect(m.get(), effect.get());
    return m;
}

// The local references end here on return; afterwards the geometry is reached through the node's
// attribute, which is how a later test gets it back.
Ref<TVXNode> processingNode(TVXMaterial* material, RfIndex priority) {
    Ref<TVXGeometry> g = processingQuad();
    TVXGeometryAppendMaterial(g.get(), material);
    Ref<TVXNode> node = TVXNodeCreate();
    TVXNodeSetAttribute(node.get(), kTVXGeometryKey, g.get());
    TVXNodeSetRenderingPriority(node.get(), priority);
    return node;
}

// An engine context on the fixed-function back end over an off-screen drawable, every matrix the
// identity, a root node and its observing pipeline.
class ElementProcessing : public ::testing::Test, protected vxtest::PipelineHarness {
protected:
    void SetUp() override { setUp(); }
    void TearDown() override { tearDown(); }
    // Draws one frame and answers the pixel at 8, 8. The quads cover the whole drawable, so that
    // pixel shows whichever was drawn last.
    uint32_t frame() {
        drawFrame();
        return gl_.pixel(8, 8);
    }
};

}  // namespace

TEST_F(ElementProcessing, TheElementDrawnLastShowsByPriorityAndTransparencyOverOpaque) {
    Ref<TVXMaterial> red = processingMaterial(1, 0, 0), green = processingMaterial(0, 1, 0);
    // The red node is added first but has the higher priority. In the order of adding, green would
    // end on top; red shows because priority 1 is drawn after priority 0.
    Ref<TVXNode> a = processingNode(red.get(), 1), b = processingNode(green.get(), 0);
    TVXNodeAddChildNode(root_.get(), a.get());
    TVXNodeAddChildNode(root_.get(), b.get());
    EXPECT_TRUE(pixelsNear(frame(), rgba(255, 0, 0, 255))) << pixelText(gl_.pixel(8, 8));

    // Changed on a worker thread: seen at the next frame.
    runOnWorkerThread([&] {
        // The order is now reversed, with a negative value for red: −1 comes before 2, so green
        // covers it.
        TVXNodeSetRenderingPriority(a.get(), -1);
        TVXNodeSetRenderingPriority(b.get(), 2);
    });
    EXPECT_TRUE(pixelsNear(frame(), rgba(0, 255, 0, 255))) << pixelText(gl_.pixel(8, 8));

    // A transparent element goes after every opaque one of its priority, whatever the priorities
    // said before: the red quad at half opacity over the green one.
    runOnWorkerThread([&] {
        TVXNodeSetRenderingPriority(a.get(), 0);
        TVXNodeSetRenderingPriority(b.get(), 0);
        TVXNodeSetAlpha(a.get(), 0.5f);
    });
    // Half of red over half of green gives 0.5 × 255 = 127.5 in both channels, so about 128 each;
    // the tolerance of 3 absorbs rounding. Red was added first and the priorities are equal, so
    // without the rule for transparency the opaque green would cover it.
    EXPECT_TRUE(pixelsNear(frame(), rgba(128, 128, 0, 255), 3)) << pixelText(gl_.pixel(8, 8));

    // A hidden node draws nothing.
    runOnWorkerThread([&] { TVXNodeSetHidden(a.get(), true); });
    // Green is back at its full 255, which shows that no trace of the half-transparent quad is
    // blended in.
    EXPECT_TRUE(pixelsNear(frame(), rgba(0, 255, 0, 255))) << pixelText(gl_.pixel(8, 8));
}

TEST_F(ElementProcessing, ConsecutiveEqualMaterialsAreBoundOnce) {
    Ref<TVXMaterial> shared = processingMaterial(1, 0, 0);
    std::vector<Ref<TVXNode>> nodes;
    for (int i = 0; i < 3; ++i) {
        nodes.push_back(processingNode(shared.get(), 0));
        TVXNodeAddChildNode(root_.get(), nodes.back().get());
    }
    frame();  // makes the buffers resident
    size_t sharedColours = 0, sharedDraws = 0;
    {
        // The recorder lives for this one frame, so its counts are copied to the outer variables
        // for comparison with the second half.
        GLCallRecorder calls;
        EXPECT_TRUE(pixelsNear(frame(), rgba(255, 0, 0, 255)));
        sharedColours = calls.count("glColor4f");
        sharedDraws = calls.count("glDrawElements");
    }
    EXPECT_EQ(sharedDraws, 3u);

    // The same scene with a material per node binds three times as often.
    for (int i = 0; i < 3; ++i) {
        Ref<TVXMaterial> own = processingMaterial(1, 0, 0);
        TVXGeometry* g = TVXObjectCast<TVXGeometry>(TVXNodeGetAttribute(nodes[size_t(i)].get(), kTVXGeometryKey));
        TVXGeometryRemoveAllMaterialsAndBindInfo(g);
        TVXGeometryAppendMaterial(g, own.get());
        TVXNodeSetAttribute(nodes[size_t(i)].get(), kTVXGeometryKey, nullptr);
        TVXNodeSetAttribute(nodes[size_t(i)].get(), kTVXGeometryKey, g);
    }
    frame();
    GLCallRecorder calls;
    EXPECT_TRUE(pixelsNear(frame(), rgba(255, 0, 0, 255)));
    EXPECT_EQ(calls.count("glDrawElements"), 3u);
    // Guards the next comparison: with a count of zero, 3 × 0 would equal 0 and prove nothing.
    EXPECT_GE(sharedColours, 1u);
    // Compared as a ratio, because the number of colour calls one binding makes is not fixed here.
    // If the shared frame made 1, this one must make 3.
    EXPECT_EQ(calls.count("glColor4f"), 3 * sharedColours);
}

TEST_F(ElementProcessing, AGeometryDrawsAloneThroughOneHiddenNodeThatGoesWithIt) {
    Ref<TVXMaterial> red = processingMaterial(1, 0, 0);
    Ref<TVXGeometry> g = processingQuad();
    TVXGeometryAppendMaterial(g.get(), red.get());
    // Blue is a colour the quad never has, so red at the pixel can come from the draw alone.
    gl_.clear(0, 0, 1, 1);
    VXTVX_OrvaneEngineRenderGeometry(e_.get(), g.get());
    EXPECT_TRUE(pixelsNear(gl_.pixel(8, 8), rgba(255, 0, 0, 255))) << pixelText(gl_.pixel(8, 8));
    ASSERT_TRUE(e_->geometryNodes.has_value());
    ASSERT_EQ(e_->geometryNodes->size(), 1u);
    TVXNode* hidden = e_->geometryNodes->begin()->second.get();
    EXPECT_FALSE(TVXNodeHasAttribute(hidden, kTVXGeometryKey)) << "the geometry is detached after the draw";
    // The two false arguments ask for a lookup that neither creates a pipeline nor makes one
    // observe, so a pipeline found here was made by the draw itself.
    TVXEnginePipeline* p = TVXEngineContextGetEnginePipelineForNode(e_.get(), hidden, false, false);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(TVXEnginePipelineGetNotificationQueue(p), nullptr);

    // Moved off the drawable by the matrix; the same node and pipeline serve.
    TVXMatrix4x4 away;
    // The quad spans −1 to 1 in x; moved by 3 it spans 2 to 4, outside the visible range of −1 to
    // 1, so the blue of the clear stays.
    TVXVector3 t{3, 0, 0};
    TVXMatrix4x4MakeTranslation(&away, &t);
    gl_.clear(0, 0, 1, 1);
    _VXTVX_OrvaneEngineRenderGeometry(e_.get(), nullptr, g.get(), &away);
    EXPECT_TRUE(pixelsNear(gl_.pixel(8, 8), rgba(0, 0, 255, 255))) << pixelText(gl_.pixel(8, 8));
    EXPECT_EQ(e_->geometryNodes->size(), 1u);
    EXPECT_EQ(TVXEngineContextGetEnginePipelineForNode(e_.get(), hidden, false, false), p);

    // The fixture's observing pipeline holds the geometry's change events until it applies them.
    TVXEnginePipelineApplyNotificationQueue(p_);
    // The count is taken after the queue is applied and while the hidden node's pipeline still
    // exists, so the release below must lower it by exactly one.
    const size_t before = e_->pipelines.size();
    releaseOnWorkerThread(std::move(g));
    EXPECT_TRUE(e_->geometryNodes->empty());
    EXPECT_EQ(e_->pipelines.size(), before - 1);

    EngineLog log;
    // Without a geometry the call has to return normally and leave a message in the log.
    VXTVX_EngineRenderGeometry(e_.get(), nullptr);
    EXPECT_GE(log.countContaining("geometry"), 1u);
}
