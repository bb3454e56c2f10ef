/*
 * Checks how a node's render delegate takes part in drawing. The first test renders a small tree
 * with the fixed-function back end into a 16 by 16 drawable; the delegate's callback records what
 * it was given, draws and starts a nested rendering, and the test then compares the record and two
 * pixels. Callback and test share one file-level pointer, which must be set before rendering
 * starts. The second test draws nothing and only inspects the element built for a delegate.
 */
#include <gtest/gtest.h>

#include "engine/core/TVXMaterial.h"
#include "engine/core/TVXMeshElement.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/core/TVXScene.h"
#include "engine/fx/TVXProgramTreeModifier.h"
#include "engine/math/TVXMatrix4x4.h"
#include "engine/renderer/TVXEngineContext.h"
#include "engine/renderer/TVXEngineRendering.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/core/MeshTestSupport.h"
#include "tests/engine/support/OffscreenGL.h"

using namespace vxtest;

namespace {

struct DelegateRun {
    int calls = 0;
    TVXNode* node = nullptr;
    TVXFXRenderPass* pass = nullptr;
    double modelViewX = 0;
    TVXNode* root = nullptr;
};
// The delegate is created with a null user pointer, so the callback finds its record here. It
// points at a local of the running test and is reset when that test ends.
DelegateRun* delegateRun = nullptr;

// Draws a green square around the node's origin, then renders the whole tree again, as a delegate
// that draws a reflection or a thumbnail of the scene would.
void drawGreenAndRenderAgain(TVXEngineContext* e, TVXNode* node, void*, TVXFXRenderPass* pass) {
    DelegateRun& run = *delegateRun;
    ++run.calls;
    run.node = node;
    run.pass = pass;
    double modelView[16];
    glGetDoublev(GL_MODELVIEW_MATRIX, modelView);
    // Element 12 is the x translation in OpenGL's column-major order, which shows whether the
    // node's transform was in place when the callback ran.
    run.modelViewX = modelView[12];
    // Program, lighting and texturing are switched off so that the plain colour reaches the pixels
    // unchanged.
    glUseProgram(0);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glColor4f(0, 1, 0, 1);
    glBegin(GL_QUADS);
    glVertex2f(-0.25f, -0.25f);
    glVertex2f(0.25f, -0.25f);
    glVertex2f(0.25f, 0.25f);
    glVertex2f(-0.25f, 0.25f);
    glEnd();
    // The limit only matters if re-entry is not prevented: the calls then stop at three instead of
    // recursing without end. In the expected run the count is 1 and then 2, so both frames do the
    // nested rendering.
    if (run.calls < 3) TVXOrvaneEngineRenderNodeTree(e, pass, run.root, false);
}

}  // namespace

// The delegate stands in for the node's geometry, placed by the node's transform; its own
// rendering of the tree meets the delegate's node again and does not call it a second time.
TEST(RendererDelegate, ADelegateDrawsInPlaceOfItsNodeAndIsNotReenteredByItsOwnRendering) {
    OffscreenGL gl{16, 16};
    ASSERT_TRUE(gl.ready()) << gl.failure();
    KsDictionary options{{"forceFixedPipeline", KsValue(true)}, {"defaultCamera", KsValue(false)}};
    Ref<TVXEngineContext> e = VXTVX_EngineContextCreateWithOptions(&options);
    VXTVX_EngineContextSetGLContext(e.get(), gl.context());
    TVXRendererContext* rc = e->rendererContext;
    TVXRendererContextSetRenderer(rc, kTVXRendererFixedFunction);
    const double viewport[4] = {0, 0, 16, 16};
    TVXRendererContextSetViewport(rc, viewport);
    TVXMatrix4x4 identity;
    TVXMatrix4x4MakeIdentity(&identity);
    // With all three matrices at identity, node coordinates are clip coordinates, which makes the
    // pixel positions below easy to work out.
    for (int32_t kind : {kTVXMatrixProjection, kTVXMatrixView, kTVXMatrixModel})
        TVXRendererContextSetMatrix4x4(rc, kind, &identity);

    // A red geometry over the whole drawable that the delegate replaces.
    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    // Moved by 0.5 the square spans x from -1.5 to 2.5 and still covers the drawable, so any
    // drawing of it would turn the blue test pixel red.
    VXTVX_MeshAddSource(mesh.get(),
                        floatSource(kTVXMeshSourceSemanticVertex, 3, {-2, -2, 0, 2, -2, 0, 2, 2, 0, -2, 2, 0}).get());
    TVXMeshAppendElement(mesh.get(), makeElement(kTVXMeshElementTypeTriangles, 2, {0, 1, 2, 0, 2, 3}, 2).get());
    Ref<TVXGeometry> g = VXTVX_GeometryCreate();
    VXTVX_GeometrySetMesh(g.get(), mesh.get());
    Ref<TVXMaterial> material = VXTVX_MaterialCreate();
    Ref<TVXEffect> effect = TVXEffectCreate();
    const TVXColor4 red{1, 0, 0, 1};
    TVXEffectCommonProfileSetColor(TVXEffectGetCommonProfile(effect.get()), 2, &red);
    TVXMaterialSetEffect(material.get(), effect.get());
    TVXGeometryAppendMaterial(g.get(), material.get());

    Ref<TVXScene> scene = TVXSceneCreate();
    Ref<TVXNode> root = TVXNodeCreate(), node = TVXNodeCreate();
    TVXSceneSetRootNode(scene.get(), root.get());
    TVXNodeAddChildNode(root.get(), node.get());
    TVXMatrix4x4 m;
    const TVXVector3 t{0.5, 0, 0};
    TVXMatrix4x4MakeTranslation(&m, &t);
    TVXTransformsSetMatrix(TVXNodeGetTransform(node.get()), &m);
    TVXNodeSetAttribute(node.get(), kTVXGeometryKey, g.get());
    Ref<TVXRendererDelegate> delegate =
        TVXRendererDelegateCreate(drawGreenAndRenderAgain, kTVXRendererDelegateOpaque, nullptr);
    TVXNodeSetAttribute(node.get(), kTVXRendererDelegateKey, delegate.get());
    TVXEngineContextSetScene(e.get(), scene.get());

    DelegateRun run;
    run.root = root.get();
    delegateRun = &run;
    Ref<TVXFXRenderPass> pass = TVXFXRenderPassCreate();
    // The second frame shows that the guard against re-entry is lifted again: if it stayed set,
    // the call count would remain at 1.
    for (int frame = 1; frame <= 2; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        gl.bindDrawable();
        gl.clear(0, 0, 1, 1);
        TVXOrvaneEngineRenderNodeTree(e.get(), pass.get(), root.get(), true);
        EXPECT_EQ(run.calls, frame);
        EXPECT_EQ(run.node, node.get());
        EXPECT_EQ(run.pass, pass.get());
        EXPECT_DOUBLE_EQ(run.modelViewX, 0.5);
        EXPECT_FALSE(e->delegateRendering);
        // The green square spans x from 0.25 to 0.75, which is pixels 10 to 14, so column 12 is
        // inside it. Column 4 lies outside and must keep the blue of the clear.
        EXPECT_TRUE(pixelsNear(gl.pixel(12, 8), rgba(0, 255, 0, 255))) << pixelText(gl.pixel(12, 8));
        EXPECT_TRUE(pixelsNear(gl.pixel(4, 8), rgba(0, 0, 255, 255))) << pixelText(gl.pixel(4, 8));
    }
    EXPECT_EQ(OffscreenGL::takeError(), GLenum(GL_NO_ERROR));
    delegateRun = nullptr;
}

TEST(RendererDelegate, ADelegateElementIsOpaqueOnlyWhenItsDelegateDrawsOpaque) {
    // Opacity follows from equality with the opaque mode, so the other values, including the
    // non-zero ones, give an element that is not opaque.
    for (uint32_t mode : {0u, 1u, kTVXRendererDelegateOpaque, 3u}) {
        Ref<TVXNode> node = TVXNodeCreate();
        TVXNodeSetAttribute(node.get(), kTVXRendererDelegateKey,
                            TVXRendererDelegateCreate(drawGreenAndRenderAgain, mode, nullptr).get());
        Ref<TVXRenderNode> render = TVXRenderNodeCreate(node.get());
        Ref<TVXRendererElement> element =
            TVXRendererElementCreateWithRenderNode(render.get(), kTVXRendererDelegateKey, 0);
        ASSERT_TRUE(element);
        EXPECT_EQ(TVXRendererElementIsOpaque(element.get()), mode == kTVXRendererDelegateOpaque) << mode;
        // Nothing of a material reaches a delegate, whatever the pass says.
        Ref<TVXFXRenderPass> pass = TVXFXRenderPassCreate();
        // The pass is given a real profile, so the null answer below comes from the element being
        // a delegate and not from an empty pass.
        TVXFXRenderPassSetInput(pass.get(), RfStringCreateWithText("profile").get(),
                                TVXEffectGetCommonProfile(TVXEffectCreate().get()));
        EXPECT_EQ(TVXRendererElementGetProfileForRenderPass(element.get(), pass.get()), nullptr);
    }
}
