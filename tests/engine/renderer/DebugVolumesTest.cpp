#include <gtest/gtest.h>

#include "engine/core/TVXMaterial.h"
#include "engine/core/TVXMeshElement.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/core/TVXScene.h"
#include "engine/math/TVXMatrix4x4.h"
#include "engine/renderer/TVXEngineContext.h"
#include "engine/renderer/TVXEngineRendering.h"
#include "engine/utilities/TVXMeshHelpers.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/core/MeshTestSupport.h"
#include "tests/engine/support/OffscreenGL.h"

using namespace vxtest;

namespace {

const uint32_t kBlue = rgba(0, 0, 255, 255);

// Four points at (±h, ±h, 0) around (x, 0): they give the node its box without covering the
// middles of the box's edges.
Ref<TVXNode> cornersNode(float h, float x) {
    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    VXTVX_MeshAddSource(mesh.get(),
                        floatSource(kTVXMeshSourceSemanticVertex, 3, {-h, -h, 0, h, -h, 0, h, h, 0, -h, h, 0}).get());
    TVXMeshAppendElement(mesh.get(), makeElement(kTVXMeshElementTypePoints, 4, {0, 1, 2, 3}, 2).get());
    Ref<TVXGeometry> g = VXTVX_GeometryCreate();
    VXTVX_GeometrySetMesh(g.get(), mesh.get());
    Ref<TVXNode> node = TVXNodeCreate();
    TVXNodeSetAttribute(node.get(), kTVXGeometryKey, g.get());
    TVXMatrix4x4 m;
    const TVXVector3 t{x, 0, 0};
    TVXMatrix4x4MakeTranslation(&m, &t);
    TVXTransformsSetMatrix(TVXNodeGetTransform(node.get()), &m);
    return node;
}

int coveredInRow(OffscreenGL& gl, int y) {
    int n = 0;
    for (int x = 0; x < 32; ++x) n += !pixelsNear(gl.pixel(x, y), kBlue);
    return n;
}

}  // namespace

// The box of points at ±0.5625 (4.5 pixels from the middle of a 16-pixel half) lies on pixel
// centres: its wire frame crosses the middle of its top and right edges, never the centre.
TEST(DebugVolumes, TheShownBoxesAndSpheresAreDrawnAroundTheirNodesAndGoWhenHidden) {
    OffscreenGL gl{32, 16};
    ASSERT_TRUE(gl.ready()) << gl.failure();
    KsDictionary options{{"forceFixedPipeline", KsValue(true)}, {"defaultCamera", KsValue(false)}};
    Ref<TVXEngineContext> e = VXTVX_EngineContextCreateWithOptions(&options);
    VXTVX_EngineContextSetGLContext(e.get(), gl.context());
    TVXRendererContext* rc = e->rendererContext;
    TVXRendererContextSetRenderer(rc, kTVXRendererFixedFunction);
    const double viewport[4] = {0, 0, 32, 16};
    TVXRendererContextSetViewport(rc, viewport);
    // x from −2 to 2 over the 32 pixels, y from −1 to 1 over the 16: both 8 pixels a unit.
    TVXMatrix4x4 identity, squeeze;
    TVXMatrix4x4MakeIdentity(&identity);
    const TVXVector3 half{0.5, 1, 1};
    TVXMatrix4x4MakeScale(&squeeze, &half);
    TVXRendererContextSetMatrix4x4(rc, kTVXMatrixProjection, &squeeze);
    TVXRendererContextSetMatrix4x4(rc, kTVXMatrixView, &identity);
    TVXRendererContextSetMatrix4x4(rc, kTVXMatrixModel, &identity);

    Ref<TVXScene> scene = TVXSceneCreate();
    Ref<TVXNode> root = TVXNodeCreate(), node = cornersNode(0.5625f, 1);
    TVXSceneSetRootNode(scene.get(), root.get());
    TVXNodeAddChildNode(root.get(), node.get());
    TVXEngineContextSetScene(e.get(), scene.get());

    const struct {
        const char* name;
        bool boxes, spheres;
        bool topEdge, rightEdge, aboveBox;
    } cases[] = {
        {"nothing shown", false, false, false, false, false}, {"boxes", true, false, true, true, false},
        {"spheres", false, true, false, false, true},         {"both", true, true, true, true, true},
        {"nothing again", false, false, false, false, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const KsValue boxes(k.boxes), spheres(k.spheres);
        TVXEngineContextSetRenderingOptionForKey(e.get(), kTVXEngineRenderingOptionShowBoundingBoxes, &boxes);
        TVXEngineContextSetRenderingOptionForKey(e.get(), kTVXEngineRenderingOptionShowBoundingSpheres, &spheres);
        gl.bindDrawable();
        gl.clear(0, 0, 1, 1);
        TVXOrvaneEngineRenderNodeTree(e.get(), nullptr, root.get(), true);
        // The node sits one unit right of the middle: its box spans columns 19.5 to 28.5. (The
        // sphere's meridians cross those edge middles too: only the box is looked for there.)
        if (!k.spheres) {
            EXPECT_EQ(!pixelsNear(gl.pixel(24, 12), kBlue), k.topEdge) << pixelText(gl.pixel(24, 12));
            EXPECT_EQ(!pixelsNear(gl.pixel(28, 8), kBlue), k.rightEdge) << pixelText(gl.pixel(28, 8));
            EXPECT_TRUE(pixelsNear(gl.pixel(24, 8), kBlue)) << pixelText(gl.pixel(24, 8));
        }
        // The sphere round the box reaches 0.8 units above its middle, past the box's top row.
        EXPECT_EQ(coveredInRow(gl, 14) > 0, k.aboveBox) << coveredInRow(gl, 14);
        // Nothing appears at the other side of the drawable.
        for (int x = 0; x < 12; ++x) EXPECT_TRUE(pixelsNear(gl.pixel(x, 8), kBlue)) << x;
        EXPECT_EQ(OffscreenGL::takeError(), GLenum(GL_NO_ERROR));
    }
    // The node was lent the shared shapes, which it keeps.
    EXPECT_EQ(TVXNodeGetAttribute(node.get(), kTVXBoundingBoxGeometryKey), TVXSharedUnitWireframeCube());
    EXPECT_EQ(TVXNodeGetAttribute(node.get(), kTVXBoundingSphereGeometryKey), TVXSharedUnitWireframeSphere());
}
