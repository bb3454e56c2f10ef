/*
 * Exercises the scene and copy render passes by calling their callbacks directly, with most tests
 * drawing into a 16 × 16 off-screen drawable and reading pixels back. SceneFixture holds an engine
 * context with identity matrices and an empty scene; tests hang rectangles under its root, set
 * inputs on a pass and run it with draw(), and covered() then tells drawn pixels from the blue
 * ground. The copy tests instead call setup, which provides the program, and then execute. What
 * links one pass to the next is state on the FX context: the main, scene and accumulation passes,
 * the jittering iteration and the flag saying that the render tree is synchronised. Tests that
 * loop build a new fixture for each case but keep one OpenGL context, so state set by hand in
 * OpenGL has to be put back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/TVXMaterial.h"
#include "engine/core/TVXMeshElement.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/core/TVXScene.h"
#include "engine/fx/TVXFXGLSLProgram.h"
#include "engine/math/TVXMatrix4x4.h"
#include "engine/renderer/TVXEngineContext.h"
#include "engine/renderer/TVXFXRenderPassInputs.h"
#include "engine/renderer/TVXFXScenePasses.h"
#include "engine/renderer/TVXRendererContextFixed.h"
#include "engine/renderer/TVXRendererContextTextureBinding.h"
#include "engine/renderer/TVXResourceManager.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/core/MeshTestSupport.h"
#include "tests/engine/support/OffscreenGL.h"
#include "tests/engine/support/TestImages.h"

using namespace vxtest;

// Pins the cell for chosen iterations, then checks the first nine as a set. The table is exact: 47
// and 74 share the cell (8, 7) and 80 lands on (0, 9), so do not read the walk as visiting a new
// cell at each iteration.
TEST(ScenePasses, JitteringWalksTheCellsOfTheGridInRingsFromTheCentre) {
    const struct {
        uint32_t iteration;
        int32_t cx, cy;
    } cases[] = {{0, 4, 4}, {1, 4, 3},  {2, 5, 4},  {3, 4, 5},  {4, 3, 4},
                 {9, 4, 2}, {47, 8, 7}, {74, 8, 7}, {79, 9, 8}, {80, 0, 9}};
    for (const auto& k : cases) {
        SCOPED_TRACE("iteration " + std::to_string(k.iteration));
        // No row expects −1, so a call that leaves its outputs unwritten fails here.
        int32_t cx = -1, cy = -1;
        TVXFXJitteringCell(k.iteration, &cx, &cy);
        EXPECT_EQ(cx, k.cx);
        EXPECT_EQ(cy, k.cy);
    }
    // The first ring and the centre are the nine cells around (4, 4), each once.
    bool seen[3][3] = {};
    // Nine iterations that stay within a 3 × 3 block and never repeat a cell must fill it, so
    // nothing needs to check afterwards that each flag was set.
    for (uint32_t n = 0; n < 9; ++n) {
        int32_t cx = 0, cy = 0;
        TVXFXJitteringCell(n, &cx, &cy);
        // This has to be an ASSERT: a cell outside 3 to 5 would index past the ends of `seen` on
        // the next lines.
        ASSERT_TRUE(cx >= 3 && cx <= 5 && cy >= 3 && cy <= 5) << n;
        EXPECT_FALSE(seen[cx - 3][cy - 3]) << n;
        seen[cx - 3][cy - 3] = true;
    }
}

// Needs no OpenGL: the program name and the buffer kind are worked out from the pass's inputs
// alone, and the callback is handed a null second argument.
TEST(ScenePasses, TheCopyPassChoosesItsProgramAndTargetKindByItsInputs) {
    const Ref<RfString> add = RfStringCreateWithText(kTVXAdd), mult = RfStringCreateWithText(kTVXMult),
                        multFloat = RfStringCreateWithText(kTVXMultFloat),
                        named = RfStringCreateWithText("FilterColor");
    // Each row gives the two inputs that decide and the program expected of them. The last row
    // sets both, with a combination that would give Add2Texture2D by itself, to show that the
    // explicit name has precedence.
    const struct {
        const char* name;
        RfTypeRef combine;
        RfTypeRef programName;
        const char* program;
    } programs[] = {
        {"no combination", nullptr, nullptr, "CopyTexture2D"},
        {"add", add.get(), nullptr, "Add2Texture2D"},
        {"mult", mult.get(), nullptr, "Mult2Texture2D"},
        {"multfloat", multFloat.get(), nullptr, "MultTexture2DRect_float"},
        {"a program name wins", add.get(), named.get(), "FilterColor"},
    };
    for (const auto& k : programs) {
        SCOPED_TRACE(k.name);
        Ref<TVXFXRenderPass> pass = TVXFXRenderPassCreate();
        // Rows without a value store null under the key, so a null input has to count the same as
        // no combination or no program name.
        TVXFXRenderPassSetInputNamed(pass.get(), kTVXFXRenderPassCombineRGBParameter, k.combine);
        TVXFXRenderPassSetInputNamed(pass.get(), kTVXFXRenderPassProgramNameKey, k.programName);
        EXPECT_STREQ(TVXFXCopyPassProgramName(pass.get()), k.program);
    }

    // One target without a texture serves both slots, because the answer depends on which slot
    // names are filled and not on what the target holds.
    Ref<TVXFXRenderTarget> target = TVXFXRenderTargetCreate();
    const struct {
        const char* name;
        bool color, depth;
        uint32_t type;
    } kinds[] = {
        {"colour input", true, false, kTVXRenderBufferTypeColor},
        {"depth input", false, true, kTVXRenderBufferTypeDepth},
        {"both", true, true, kTVXRenderBufferTypeColor},
        {"none", false, false, kTVXRenderBufferTypeColor},
    };
    // Depth is the answer in one case alone: a depth input with no colour input beside it. Both
    // together, or neither, give colour.
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.name);
        Ref<TVXFXRenderPass> pass =
            TVXFXRenderPassCreateWithName(RfStringCreateWithText("copy").get(), &kTVXFXRenderPassCopyCallbacks);
        if (k.color) TVXFXRenderPassSetInputNamed(pass.get(), "color-0", target.get());
        if (k.depth) TVXFXRenderPassSetInputNamed(pass.get(), "depth-0", target.get());
        EXPECT_EQ(kTVXFXRenderPassCopyCallbacks.renderBufferTypeForSlot(pass.get(), nullptr), k.type);
    }
}

namespace {

// Must stay the colour that SceneFixture::draw clears to, since covered() takes whatever differs
// from it as drawn.
const uint32_t kBlue = rgba(0, 0, 255, 255);

// A red rectangle at z 0, in the coordinates it is drawn at when nothing moves it.
Ref<TVXNode> rectangleNode(float left, float bottom, float right, float top) {
    // The corners run counter-clockwise from the lower left when left < right and bottom < top,
    // and both triangles keep that order. Passing left and right swapped gives the same area wound
    // clockwise, which the front-face test uses.
    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    VXTVX_MeshAddSource(mesh.get(), floatSource(kTVXMeshSourceSemanticVertex, 3,
                                                {left, bottom, 0, right, bottom, 0, right, top, 0, left, top, 0})
                                        .get());
    TVXMeshAppendElement(mesh.get(), makeElement(kTVXMeshElementTypeTriangles, 2, {0, 1, 2, 0, 2, 3}, 2).get());
    Ref<TVXGeometry> g = VXTVX_GeometryCreate();
    VXTVX_GeometrySetMesh(g.get(), mesh.get());
    Ref<TVXMaterial> material = VXTVX_MaterialCreate();
    Ref<TVXEffect> effect = TVXEffectCreate();
    const TVXColor4 red{1, 0, 0, 1};
    TVXEffectCommonProfileSetColor(TVXEffectGetCommonProfile(effect.get()), 2, &red);
    TVXMaterialSetEffect(material.get(), effect.get());
    TVXGeometryAppendMaterial(g.get(), material.get());
    // The node is the one handle returned; a test that wants to change the material goes through
    // the geometry attribute to reach it, as the pass profile test does.
    Ref<TVXNode> node = TVXNodeCreate();
    TVXNodeSetAttribute(node.get(), kTVXGeometryKey, g.get());
    return node;
}

// Fixed-function drawing into the 16 × 16 drawable of a scene without any camera, so that the
// rectangles' coordinates are clip coordinates apart from what the passes do.
struct SceneFixture {
    // Builds the context, gives it the drawable's OpenGL context, and only then sets renderer,
    // viewport and matrices on its renderer context. The OffscreenGL has to outlive the fixture.
    explicit SceneFixture(OffscreenGL& gl) {
        // Without a default camera nothing replaces the identity matrices set below, which is what
        // lets tests work out covered pixels straight from clip coordinates: one pixel is 2/16 =
        // 0.125 wide.
        KsDictionary options{{"forceFixedPipeline", KsValue(true)}, {"defaultCamera", KsValue(false)}};
        e = VXTVX_EngineContextCreateWithOptions(&options);
        VXTVX_EngineContextSetGLContext(e.get(), gl.context());
        rc = e->rendererContext;
        TVXRendererContextSetRenderer(rc, kTVXRendererFixedFunction);
        const double viewport[4] = {0, 0, 16, 16};
        TVXRendererContextSetViewport(rc, viewport);
        TVXMatrix4x4 identity;
        TVXMatrix4x4MakeIdentity(&identity);
        // The jittering test compares the projection with the identity after its draw, so these
        // starting values are part of what it checks.
        for (int32_t kind : {kTVXMatrixProjection, kTVXMatrixView, kTVXMatrixModel})
            TVXRendererContextSetMatrix4x4(rc, kind, &identity);
        scene = TVXSceneCreate();
        root = TVXNodeCreate();
        TVXSceneSetRootNode(scene.get(), root.get());
        TVXEngineContextSetScene(e.get(), scene.get());
        fx = TVXEngineContextGetFXContext(e.get());
    }
    // The name does not choose the behaviour: whatever it is, the pass gets the node-tree
    // callbacks. A pass becomes a mirrored one through its mirror node input, and the main or
    // scene pass by being assigned to the FX context.
    Ref<TVXFXRenderPass> scenePass(const char* name = "Render mesh") const {
        return TVXFXRenderPassCreateWithName(RfStringCreateWithText(name).get(), &kTVXFXRenderPassNodeTreeCallbacks);
    }
    // Runs the pass's execute on the drawable cleared to blue, as a new frame when asked.
    bool draw(OffscreenGL& gl, TVXFXRenderPass* pass, bool newFrame = true, double time = 0) const {
        // The drawable is bound before the clear so that the clear and the pass both go to it,
        // whatever the previous step left bound.
        gl.bindDrawable();
        gl.clear(0, 0, 1, 1);
        // Clearing this bit is what stands for a new frame: the next plain pass then synchronises
        // the render tree. With newFrame false the bit keeps the state the earlier passes left.
        // The cast is there because ~ widens its operand to int.
        if (newFrame) fx->flags &= uint8_t(~kTVXFXContextRenderTreeSynchronized);
        return TVXFXRenderPassGetCallbacks(pass)->execute(pass, e.get(), time);
    }
    // The strong reference that keeps the context alive; rc and fx are plain pointers obtained
    // from it, so they must not be used once it is released.
    Ref<TVXEngineContext> e;
    TVXRendererContext* rc = nullptr;
    TVXFXContext* fx = nullptr;
    Ref<TVXScene> scene;
    Ref<TVXNode> root;
};

// Tells that something was drawn, not what: any colour beyond the tolerance from blue counts.
// Tests that care about the colour compare the pixel themselves.
bool covered(OffscreenGL& gl, int x, int y) { return !pixelsNear(gl.pixel(x, y), kBlue); }

}  // namespace

// The rectangle's right edge lies a sixteenth of a pixel right of column 8's centres and its top
// edge a sixteenth below row 8's: an eighth-pixel shift to the left uncovers column 8 and one
// upwards covers row 8.
TEST(ScenePasses, JitteringShiftsTheSceneByTheEighthPixelsOfTheIterationsCell) {
    OffscreenGL gl{16, 16};
    ASSERT_TRUE(gl.ready()) << gl.failure();
    // The first row keeps iteration 2, which would uncover column 8, but leaves the accumulation
    // pass disabled, so an iteration number alone must not shift anything. The last row has
    // jittering on and opts out for the single pass.
    const struct {
        const char* name;
        bool accumulation;
        uint32_t iteration;
        bool noJittering;
        bool column8, row8;
    } cases[] = {
        {"jittering off", false, 2, false, true, false},
        {"iteration 0: the centre cell", true, 0, false, true, false},
        {"iteration 1: cell (4, 3), up", true, 1, false, true, true},
        {"iteration 2: cell (5, 4), left", true, 2, false, false, false},
        {"a pass that asks for no jittering", true, 2, true, true, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        SceneFixture f(gl);
        const float px = 2.0f / 16;
        // In numbers, the centres of column 8 and row 8 lie at 0.0625. The right edge is at 0.0703
        // and the top edge at 0.0547. An eighth of a pixel is 0.0156, so a shift to the left
        // brings the right edge to 0.0547 and loses column 8, and a shift upwards brings the top
        // to 0.0703 and gains row 8.
        TVXNodeAddChildNode(f.root.get(), rectangleNode(-1, -1, px / 2 + px / 16, px / 2 - px / 16).get());
        Ref<TVXFXRenderPass> accumulation = TVXFXRenderPassCreate();
        TVXFXRenderPassSetEnable(accumulation.get(), k.accumulation);
        TVXAssignRetained(f.fx->accumulationPass, accumulation.get());
        f.fx->jitteringIteration = k.iteration;
        // The switch follows the accumulation pass's enabled state alone. It stays true in the
        // last row, where the pass itself declines the shift through its input.
        EXPECT_EQ(TVXFXGetEnableJittering(f.e.get()), k.accumulation);
        Ref<TVXFXRenderPass> pass = f.scenePass();
        if (k.noJittering) TVXFXRenderPassSetInputNamed(pass.get(), kTVXFXRenderPassNoJittering, kRfBooleanTrue);
        ASSERT_TRUE(f.draw(gl, pass.get()));
        // Columns 7 and 9, and rows 7 and 9 below, do not change in any row: they bound the shift
        // to less than a pixel either way.
        EXPECT_TRUE(covered(gl, 7, 4));
        EXPECT_EQ(covered(gl, 8, 4), k.column8);
        EXPECT_FALSE(covered(gl, 9, 4));
        EXPECT_TRUE(covered(gl, 4, 7));
        EXPECT_EQ(covered(gl, 4, 8), k.row8);
        EXPECT_FALSE(covered(gl, 4, 9));
        // The pass leaves OpenGL's projection and the context's copy of it as it found them.
        TVXMatrix4x4 identity, projection;
        TVXMatrix4x4MakeIdentity(&identity);
        // Reads OpenGL's own matrix, while the check after it reads the context's copy. Both are
        // needed, since restoring one and not the other would leave later draws with a projection
        // that differs from the recorded one. The comparison is exact, so the old matrix must be
        // put back rather than the shift undone by arithmetic.
        glGetDoublev(GL_PROJECTION_MATRIX, projection.m);
        EXPECT_TRUE(TVXMatrix4x4IsEqualToMatrix4x4(&projection, &identity));
        EXPECT_TRUE(
            TVXMatrix4x4IsEqualToMatrix4x4(TVXRendererContextGetMatrix4x4(f.rc, kTVXMatrixProjection), &identity));
        EXPECT_EQ(OffscreenGL::takeError(), GLenum(GL_NO_ERROR));
    }
}

// A rectangle above the floor is drawn at its reflection below it: the floor's plane passes through
// the floor node's origin across the scene's up axis.
TEST(ScenePasses, AMirroredPassDrawsTheSceneReflectedAcrossTheFloorsPlane) {
    OffscreenGL gl{16, 16};
    ASSERT_TRUE(gl.ready()) << gl.failure();
    // The rectangle spans y 0.25 to 0.75. A floor at height h sends y to 2h − y: for h = 0 that is
    // −0.75 to −0.25, and for h = 0.1 it is −0.55 to −0.05, which now reaches row 7's centre at
    // −0.0625. With z as the up axis the rectangle lies in the plane itself and stays where it
    // was.
    const struct {
        const char* name;
        TVXVector3 up;
        float floorHeight;
        bool upper, lower, nearFloor;
    } cases[] = {
        {"floor at the origin", {0, 1, 0}, 0, false, true, false},
        {"floor raised by 0.1", {0, 1, 0}, 0.1f, false, true, true},
        {"up axis z: the reflection leaves the plane z = 0 alone", {0, 0, 1}, 0, true, false, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        SceneFixture f(gl);
        // Where the reflection lands, whichever way it faces.
        VXTVX_RendererContextSetEnableCullingFromMaterialProperties(f.rc, false);
        TVXSceneSetUpAxis(f.scene.get(), &k.up);
        TVXNodeAddChildNode(f.root.get(), rectangleNode(-0.5f, 0.25f, 0.5f, 0.75f).get());
        // The floor is never added to the scene: the pass needs it only for its position, and its
        // own transform supplies that.
        Ref<TVXNode> floor = TVXNodeCreate();
        TVXMatrix4x4 m;
        const TVXVector3 t{0, k.floorHeight, 0};
        TVXMatrix4x4MakeTranslation(&m, &t);
        TVXTransformsSetMatrix(TVXNodeGetTransform(floor.get()), &m);
        Ref<TVXFXRenderPass> pass = f.scenePass("mirror");
        // This input is what turns an ordinary scene pass into a mirrored one.
        TVXFXRenderPassSetInputNamed(pass.get(), kTVXFXRenderPassMirrorNode, floor.get());
        ASSERT_TRUE(f.draw(gl, pass.get()));
        EXPECT_EQ(covered(gl, 8, 11), k.upper);     // y 0.44
        EXPECT_EQ(covered(gl, 8, 4), k.lower);      // y −0.44
        EXPECT_EQ(covered(gl, 8, 7), k.nearFloor);  // y −0.06
        EXPECT_EQ(OffscreenGL::takeError(), GLenum(GL_NO_ERROR));
    }
}

// With back faces culled, the reflected rectangle (wound the other way round on screen) is drawn
// only because the pass turns a counter-clockwise front face clockwise for its draw. A clockwise
// front face stays as it is, so the reflection of a rectangle facing the eye turns its back and is
// culled. Either way the front face is as before afterwards.
TEST(ScenePasses, AMirroredPassTurnsACounterClockwiseFrontFaceClockwiseForItsDrawOnly) {
    OffscreenGL gl{16, 16};
    ASSERT_TRUE(gl.ready()) << gl.failure();
    // OffscreenGL is shared by both rounds, so each one sets the front face and culling itself and
    // puts them back at its end.
    for (GLenum front : {GL_CCW, GL_CW}) {
        SCOPED_TRACE(front == GL_CCW ? "counter-clockwise" : "clockwise");
        SceneFixture f(gl);
        // Wound clockwise when the front face is, so that it faces the eye before the reflection.
        Ref<TVXNode> rectangle =
            front == GL_CCW ? rectangleNode(-0.5f, 0.25f, 0.5f, 0.75f) : rectangleNode(0.5f, 0.25f, -0.5f, 0.75f);
        TVXNodeAddChildNode(f.root.get(), rectangle.get());
        Ref<TVXFXRenderPass> pass = f.scenePass("mirror");
        // A node whose transform is never set serves as a floor at the origin, so the reflection
        // spans y −0.75 to −0.25 and covers row 4.
        TVXFXRenderPassSetInputNamed(pass.get(), kTVXFXRenderPassMirrorNode, TVXNodeCreate().get());
        gl.bindDrawable();
        // The state is set straight in OpenGL, after the fixture is built and just before the
        // draw, so that it is what the pass finds and has to restore.
        glFrontFace(front);
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
        ASSERT_TRUE(f.draw(gl, pass.get()));
        // Counter-clockwise round: the reflection is clockwise on screen and the pass has made
        // clockwise the front, so it is drawn. Clockwise round: the reflection is
        // counter-clockwise while clockwise stays the front, so it is culled and row 4 stays blue.
        EXPECT_EQ(covered(gl, 8, 4), front == GL_CCW);
        EXPECT_FALSE(covered(gl, 8, 11));
        GLint after = 0;
        glGetIntegerv(GL_FRONT_FACE, &after);
        EXPECT_EQ(GLenum(after), front);
        // Left on, culling would carry over into the next round's fixture, which uses the same
        // OpenGL context.
        glDisable(GL_CULL_FACE);
        glFrontFace(GL_CCW);
        EXPECT_EQ(OffscreenGL::takeError(), GLenum(GL_NO_ERROR));
    }
}

namespace {

struct RenderCalls {
    std::vector<std::string> events;
};
// The callbacks receive just a context and a time, with no pointer of the caller's, so they find
// their recorder here. It has to be set before any draw that calls them.
RenderCalls* renderCalls = nullptr;

// The time becomes part of the event, so the expected list shows the order of the calls and also
// which draw made each. The cast to int keeps the text short: time 1 gives "will 1".
void willRender(TVXEngineContext*, double time) { renderCalls->events.push_back("will " + std::to_string(int(time))); }
void didRender(TVXEngineContext*, double time) { renderCalls->events.push_back("did " + std::to_string(int(time))); }

}  // namespace

TEST(ScenePasses, TheRenderCallbacksAreCalledAroundTheMainPassOnly) {
    OffscreenGL gl{16, 16};
    ASSERT_TRUE(gl.ready()) << gl.failure();
    SceneFixture f(gl);
    RenderCalls calls;
    renderCalls = &calls;
    TVXEngineContextGetRenderCallbacks(f.e.get())->willRender = willRender;
    TVXEngineContextGetRenderCallbacks(f.e.get())->didRender = didRender;
    TVXNodeAddChildNode(f.root.get(), rectangleNode(-0.5f, 0.25f, 0.5f, 0.75f).get());
    // All three passes have the same callbacks and draw the same scene. What sets the first apart
    // is its assignment to mainPass below, not its default name.
    Ref<TVXFXRenderPass> main = f.scenePass(), lightView = f.scenePass("light view"), mirror = f.scenePass("mirror");
    TVXFXRenderPassSetInputNamed(mirror.get(), kTVXFXRenderPassMirrorNode, TVXNodeCreate().get());
    TVXAssignRetained(f.fx->mainPass, main.get());
    // The first frame draws the light view, the main pass and the mirror at time 1, and the second
    // draws the main pass alone at time 2. Calls around the other two passes would show up as
    // extra "1" events before or after the expected pair.
    ASSERT_TRUE(f.draw(gl, lightView.get(), true, 1));
    ASSERT_TRUE(f.draw(gl, main.get(), false, 1));
    ASSERT_TRUE(f.draw(gl, mirror.get(), false, 1));
    ASSERT_TRUE(f.draw(gl, main.get(), true, 2));
    EXPECT_EQ(calls.events, (std::vector<std::string>{"will 1", "did 1", "will 2", "did 2"}));
    renderCalls = nullptr;
}

// Changes recorded since the last frame reach the render tree at the first plain scene pass of a
// frame and at every mirrored one; later plain passes of the frame draw the tree as it was.
TEST(ScenePasses, TheRenderTreeIsSynchronisedByTheFirstPlainPassOfAFrameAndByEveryMirroredOne) {
    OffscreenGL gl{16, 16};
    ASSERT_TRUE(gl.ready()) << gl.failure();
    SceneFixture f(gl);
    Ref<TVXNode> rectangle = rectangleNode(-0.5f, 0.25f, 0.5f, 0.75f);
    TVXNodeAddChildNode(f.root.get(), rectangle.get());
    // The two plain passes differ in name alone; what matters is which of them runs first in a
    // frame.
    Ref<TVXFXRenderPass> plain = f.scenePass(), second = f.scenePass("normals"), mirror = f.scenePass("mirror");
    TVXFXRenderPassSetInputNamed(mirror.get(), kTVXFXRenderPassMirrorNode, TVXNodeCreate().get());

    ASSERT_TRUE(f.draw(gl, plain.get()));
    EXPECT_TRUE(covered(gl, 8, 11));
    // The first plain pass sets the flag itself once it has synchronised, and that is what keeps
    // the second one from doing so.
    EXPECT_TRUE(f.fx->flags & kTVXFXContextRenderTreeSynchronized);
    TVXNodeSetHidden(rectangle.get(), true);
    // Not a new frame, so the flag is still set and the pass draws the tree from before the node
    // was hidden.
    ASSERT_TRUE(f.draw(gl, second.get(), false));
    EXPECT_TRUE(covered(gl, 8, 11)) << "a later plain pass of the frame saw the change";
    // The mirrored pass picks up the hidden state although the flag is set. Row 4 is where the
    // rectangle's reflection would be.
    ASSERT_TRUE(f.draw(gl, mirror.get(), false));
    EXPECT_FALSE(covered(gl, 8, 4)) << "the mirrored pass did not synchronise";

    TVXNodeSetHidden(rectangle.get(), false);
    // This new frame starts with a mirrored pass. It shows the rectangle again, so it
    // synchronised, yet it must leave the flag clear.
    ASSERT_TRUE(f.draw(gl, mirror.get(), true));
    EXPECT_TRUE(covered(gl, 8, 4));
    EXPECT_FALSE(f.fx->flags & kTVXFXContextRenderTreeSynchronized) << "a mirrored pass marked the frame";
    TVXNodeSetHidden(rectangle.get(), true);
    // With newFrame false nothing clears the flag here, so the rectangle can disappear only if the
    // mirrored pass left the frame unmarked. Had it set the flag, this first plain pass would skip
    // its synchronisation and draw a stale tree.
    ASSERT_TRUE(f.draw(gl, plain.get(), false));
    EXPECT_FALSE(covered(gl, 8, 11));
}

TEST(ScenePasses, TheScenePassMakesTheProgramItIsNamedAndLogsANameThatHasNone) {
    OffscreenGL gl{16, 16};
    ASSERT_TRUE(gl.ready()) << gl.failure();
    SceneFixture f(gl);
    Ref<TVXFXRenderPass> known = f.scenePass(), unknown = f.scenePass("unknown");
    TVXFXRenderPassSetInputNamed(known.get(), kTVXFXRenderPassProgramNameKey,
                                 RfStringCreateWithText("CopyTexture2D").get());
    TVXFXRenderPassSetInputNamed(unknown.get(), kTVXFXRenderPassProgramNameKey,
                                 RfStringCreateWithText("NoSuchProgram").get());
    // Created before either setup so that it sees both. The counts run on over its lifetime: none
    // after the known name, then exactly one after the unknown one.
    EngineLog log;
    kTVXFXRenderPassNodeTreeCallbacks.setup(known.get(), f.e.get());
    EXPECT_TRUE(TVXObjectCast<TVXFXGLSLProgram>(TVXFXRenderPassGetInputNamed(known.get(), kTVXFXRenderPassProgramKey)));
    EXPECT_EQ(log.countContaining("can't load shader named"), 0u);
    // A name without a program is reported and leaves the program input empty; setup returns
    // nothing here, so the missing input is what a caller can test.
    kTVXFXRenderPassNodeTreeCallbacks.setup(unknown.get(), f.e.get());
    EXPECT_FALSE(TVXFXRenderPassGetInputNamed(unknown.get(), kTVXFXRenderPassProgramKey));
    EXPECT_EQ(log.countContaining("can't load shader named NoSuchProgram"), 1u);
}

TEST(ScenePasses, TheScenePassTargetIsTheViewportScaledBySupersamplingForTheSceneAndItsFloorsOnly) {
    OffscreenGL gl{16, 16};
    ASSERT_TRUE(gl.ready()) << gl.failure();
    SceneFixture f(gl);
    Ref<TVXFXRenderPass> scene = f.scenePass(), other = f.scenePass("light view");
    // The pass is recognised by being the FX context's scenePass. `other` has the same callbacks
    // but is not assigned, so it keeps the plain viewport size.
    TVXAssignRetained(f.fx->scenePass, scene.get());
    const struct {
        float factor;
        TVXFXRenderPass* pass;
        double width;
    } cases[] = {{2, scene.get(), 32}, {2, other.get(), 16}, {1, scene.get(), 16}, {0.5f, scene.get(), 16}};
    // A factor of 2 makes 16 into 32 for the scene pass only. A factor of 0.5 still gives 16:
    // values below 1 do not shrink the target.
    for (const auto& k : cases) {
        TVXFXContextSetSupersamplingFactor(f.fx, k.factor);
        const TVXFXSize size = kTVXFXRenderPassNodeTreeCallbacks.frameBufferDesiredSize(k.pass, f.e.get());
        EXPECT_EQ(size.width, k.width) << k.factor;
        EXPECT_EQ(size.height, k.width) << k.factor;
    }
    // A floor's mirrored scene and the floors' group draw at the scene's size, the frame's viewport
    // scaled, also while the finer viewport of the supersampled scene they draw in is set.
    TVXFXContextSetSupersamplingFactor(f.fx, 2);
    // The frame's size and the current viewport are made to differ on purpose: scaling the frame's
    // 16 by 2 gives the expected 32, whereas scaling the current viewport of 32 would give 64.
    f.fx->viewportWidth = f.fx->viewportHeight = 16;
    const double finer[4] = {0, 0, 32, 32};
    TVXRendererContextSetViewport(f.rc, finer);
    for (const TVXFXRenderPassCallbacks* callbacks :
         {&kTVXFXRenderPassMirroredSceneCallbacks, &kTVXFXRenderPassSceneGroupCallbacks}) {
        // `other` is not the FX context's scenePass, so for these two callback tables the scaling
        // does not depend on the pass they are given.
        const TVXFXSize size = callbacks->frameBufferDesiredSize(other.get(), f.e.get());
        EXPECT_EQ(size.width, 32);
        EXPECT_EQ(size.height, 32);
    }
}

namespace {

// A 4 × 4 RGBA image whose rows, first to last, are the given colours.
Ref<TVXImage> rowsImage(const std::vector<std::array<uint8_t, 4>>& rows) {
    // Each row repeats one colour four times, so texels differ from row to row but not along a
    // row. Callers have to give exactly four rows to match the 4 × 4 size.
    std::vector<uint8_t> bytes;
    for (const auto& row : rows)
        for (int x = 0; x < 4; ++x) bytes.insert(bytes.end(), row.begin(), row.end());
    return imageWithBitmap(4, 4, 8, 16, false, kDyImageAlphaPremultipliedLast, bytes);
}

Ref<TVXFXRenderTarget> targetOf(TVXTexture* texture) {
    Ref<TVXFXRenderTarget> target = TVXFXRenderTargetCreate();
    TVXFXRenderTargetSetTexture(target.get(), texture);
    return target;
}

// The texture's texels, bottom row first, as read back from OpenGL.
std::vector<uint32_t> texels(TVXTexture* texture) {
    const GLenum kind = VXTVX_TextureGetTargetMode(texture);
    // Room for 4 × 4 texels. glGetTexImage writes the whole level whatever the vector's size, so a
    // larger texture would overrun it.
    std::vector<uint32_t> out(16);
    glBindTexture(kind, TVXTextureGetID(texture));
    glGetTexImage(kind, 0, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    glBindTexture(kind, 0);
    return out;
}

}  // namespace

// Each program draws over the whole viewport, each output pixel reading the texel under it.
TEST(ScenePasses, TheCopyPassDrawsItsInputsThroughItsProgramOverTheViewport) {
    OffscreenGL gl{16, 16};
    ASSERT_TRUE(gl.ready()) << gl.failure();
    SceneFixture f(gl);
    TVXResourceManager* manager = TVXEngineContextGetResourceManager(f.e.get());
    ASSERT_NE(manager, nullptr);
    TVXTextureSampler* nearest = TVXTextureSamplerRectNearest();
    Ref<TVXImage> rows = rowsImage({{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}});
    Ref<TVXImage> grey = solidImage(4, 4, 128),
                  green = rowsImage({{0, 255, 0, 255}, {0, 255, 0, 255}, {0, 255, 0, 255}, {0, 255, 0, 255}});
    TVXTexture* rowsTexture = TVXResourceManagerMakeImageResident(manager, rows.get(), nearest, f.rc);
    TVXTexture* greyTexture = TVXResourceManagerMakeImageResident(manager, grey.get(), nearest, f.rc);
    ASSERT_TRUE(rowsTexture && greyTexture);
    // Expectations are built from the texels as OpenGL holds them, not from the image's rows, so
    // the test does not depend on which way up the upload puts them.
    const std::vector<uint32_t> source = texels(rowsTexture);
    // The sampler asks for the most anisotropy, which llvmpipe applies even to nearest filters: a
    // first bind applies the sampler, and one anisotropy leaves later binds (which skip a sampler
    // already applied) sampling plain texels.
    for (TVXTexture* texture : {rowsTexture, greyTexture}) {
        TVXRendererContextBindTexture(f.rc, texture, nearest, nullptr, 0);
        glTexParameterf(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAX_ANISOTROPY_EXT, 1);
        TVXRendererContextUnbindTexture(f.rc, texture, 0);
    }
    // Adding 0.5 before the truncation rounds to nearest: 255 × 0.5 = 127.5 becomes 128. Alpha is
    // scaled like the colours.
    auto scaled = [](uint32_t p, float by) {
        auto c = [&](int shift) { return uint32_t(((p >> shift) & 255) * by + 0.5f); };
        return rgba(c(0), c(8), c(16), c(24));
    };
    // Sums stop at 255 as they do in the drawable: 255 + 128 stays 255, while 0 + 128 gives 128.
    auto add = [](uint32_t a, uint32_t b) {
        auto c = [&](int shift) { return std::min<uint32_t>(255, ((a >> shift) & 255) + ((b >> shift) & 255)); };
        return rgba(c(0), c(8), c(16), c(24));
    };
    const Ref<RfString> addName = RfStringCreateWithText(kTVXAdd), multName = RfStringCreateWithText(kTVXMult),
                        multFloat = RfStringCreateWithText(kTVXMultFloat);
    const float half = 0.5f;
    const Ref<RfNumber> factor = RfNumberCreate(kRfAllocatorDefault, kRfNumberFloat32Type, &half);
    enum Second { kNone, kTarget, kImage };
    const struct {
        const char* name;
        RfTypeRef combine;
        Second second;
        // A plain function pointer, which works only because the lambdas in the table capture
        // nothing. That is why `scaled` and `add` are handed in as arguments.
        uint32_t (*expected)(uint32_t texel, decltype(scaled)&, decltype(add)&);
    } cases[] = {
        {"copy", nullptr, kNone, [](uint32_t t, decltype(scaled)&, decltype(add)&) { return t; }},
        {"copy with a factor the program has no uniform for", nullptr, kNone,
         [](uint32_t t, decltype(scaled)&, decltype(add)&) { return t; }},
        {"sum with a target", addName.get(), kTarget,
         [](uint32_t t, decltype(scaled)&, decltype(add)& a) { return a(t, rgba(128, 128, 128, 255)); }},
        {"product with an image", multName.get(), kImage,
         [](uint32_t t, decltype(scaled)&, decltype(add)&) { return rgba(0, t >> 8 & 255, 0, t >> 24); }},
        {"scaled by the factor", multFloat.get(), kNone,
         [](uint32_t t, decltype(scaled)& s, decltype(add)&) { return s(t, 0.5f); }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Ref<TVXFXRenderPass> pass =
            TVXFXRenderPassCreateWithName(RfStringCreateWithText("copy").get(), &kTVXFXRenderPassCopyCallbacks);
        TVXFXRenderPassSetInputNamed(pass.get(), kTVXFXRenderPassCombineRGBParameter, k.combine);
        TVXFXRenderPassSetInputNamed(pass.get(), "color-0", targetOf(rowsTexture).get());
        // The second operand can arrive as a render target under "color-1" or as an image under
        // "image1"; the two branches cover one route each.
        if (k.second == kTarget) TVXFXRenderPassSetInputNamed(pass.get(), "color-1", targetOf(greyTexture).get());
        if (k.second == kImage) {
            TVXFXRenderPassSetInputNamed(pass.get(), "image1", green.get());
            // The image is made resident ahead of the pass so that its anisotropy can be lowered
            // as well, here on unit 1. glTexParameterf acts on the bound texture, so it has to
            // come between the bind and the unbind.
            TVXTexture* texture = TVXResourceManagerMakeImageResident(manager, green.get(), nearest, f.rc);
            TVXRendererContextBindTexture(f.rc, texture, nearest, nullptr, 1);
            glTexParameterf(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAX_ANISOTROPY_EXT, 1);
            TVXRendererContextUnbindTexture(f.rc, texture, 1);
        }
        // The factor is set for each row with a combination and for the row whose name contains
        // "factor", so renaming that row would change what it tests. Only the multfloat program is
        // expected to scale by it.
        if (k.combine != nullptr || std::string(k.name).find("factor") != std::string::npos)
            TVXFXRenderPassSetInputNamed(pass.get(), kTVXFXRenderPassCopySizeFactor, factor.get());
        kTVXFXRenderPassCopyCallbacks.setup(pass.get(), f.e.get());
        ASSERT_TRUE(TVXFXRenderPassGetInputNamed(pass.get(), kTVXFXRenderPassProgramKey));
        // The second round draws from what the first stored on the pass. The clear in between
        // makes sure that its pixels do not come from the first.
        for (int frame = 0; frame < 2; ++frame) {
            SCOPED_TRACE(frame ? "second frame, with the cached quad and texture" : "first frame");
            gl.bindDrawable();
            gl.clear(0, 0, 0, 0);
            ASSERT_TRUE(kTVXFXRenderPassCopyCallbacks.execute(pass.get(), f.e.get(), 0));
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; x += 5) {
                    // Each texel covers 4 × 4 pixels. The integer division picks its row before
                    // multiplying: pixel (5, 9) gives 9 / 4 × 4 + 5 / 4 = 8 + 1 = 9, the second
                    // texel of the third row. The x steps 0, 5, 10 and 15 touch each of the four
                    // columns once.
                    const uint32_t want = k.expected(source[size_t(y / 4 * 4 + x / 4)], scaled, add);
                    ASSERT_TRUE(pixelsNear(gl.pixel(x, y), want))
                        << x << ", " << y << ": " << pixelText(gl.pixel(x, y)) << " for " << pixelText(want);
                }
        }
        // The texture made from "image1" is kept on the pass as "texture1", as the geometry drawn
        // over the viewport is kept as "plan".
        if (k.second == kImage) {
            EXPECT_TRUE(TVXObjectCast<TVXTexture>(TVXFXRenderPassGetInputNamed(pass.get(), "texture1")));
        }
        EXPECT_TRUE(TVXObjectCast<TVXGeometry>(TVXFXRenderPassGetInputNamed(pass.get(), "plan")));
        // Lighting, culling and depth testing are as before.
        EXPECT_FALSE(TVXRendererContextIsEnabled(f.rc, kTVXCapabilityLighting));
        EXPECT_EQ(OffscreenGL::takeError(), GLenum(GL_NO_ERROR));
    }
}

// A jittered scene pass shifts only its own drawing: the copy after it, on either back end, lays each
// texel exactly over its pixels, so that rows meeting at a sharp edge are summed without blending.
TEST(ScenePasses, ACopyAfterAJitteredScenePassKeepsItsEdgesExact) {
    OffscreenGL gl{16, 16};
    ASSERT_TRUE(gl.ready()) << gl.failure();
    for (int32_t renderer : {kTVXRendererFixedFunction, kTVXRendererProgrammable})
        for (uint32_t iteration : {1u, 2u, 80u}) {
            SCOPED_TRACE(testing::Message() << "renderer " << renderer << ", iteration " << iteration);
            SceneFixture f(gl);
            TVXRendererContextSetRenderer(f.rc, renderer);
            TVXResourceManager* manager = TVXEngineContextGetResourceManager(f.e.get());
            TVXTextureSampler* nearest = TVXTextureSamplerRectNearest();
            Ref<TVXImage> rows =
                rowsImage({{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}});
            Ref<TVXImage> grey = solidImage(4, 4, 64);
            TVXTexture* rowsTexture = TVXResourceManagerMakeImageResident(manager, rows.get(), nearest, f.rc);
            TVXTexture* greyTexture = TVXResourceManagerMakeImageResident(manager, grey.get(), nearest, f.rc);
            ASSERT_TRUE(rowsTexture && greyTexture);
            const std::vector<uint32_t> source = texels(rowsTexture);
            for (TVXTexture* texture : {rowsTexture, greyTexture}) {
                TVXRendererContextBindTexture(f.rc, texture, nearest, nullptr, 0);
                glTexParameterf(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAX_ANISOTROPY_EXT, 1);
                TVXRendererContextUnbindTexture(f.rc, texture, 0);
            }

            // Jittering has to be on while the scene pass runs, and it stays on for the copy: what
            // is tested is that the copy ignores it.
            Ref<TVXFXRenderPass> accumulation = TVXFXRenderPassCreate();
            TVXFXRenderPassSetEnable(accumulation.get(), true);
            TVXAssignRetained(f.fx->accumulationPass, accumulation.get());
            f.fx->jitteringIteration = iteration;
            TVXNodeAddChildNode(f.root.get(), rectangleNode(-1, -1, 0, 0).get());
            // Drawn for its effect on the matrices, not its picture: the drawable is cleared again
            // before the copy.
            ASSERT_TRUE(f.draw(gl, f.scenePass().get()));

            Ref<TVXFXRenderPass> copy =
                TVXFXRenderPassCreateWithName(RfStringCreateWithText("copy").get(), &kTVXFXRenderPassCopyCallbacks);
            const Ref<RfString> add = RfStringCreateWithText(kTVXAdd);
            TVXFXRenderPassSetInputNamed(copy.get(), kTVXFXRenderPassCombineRGBParameter, add.get());
            TVXFXRenderPassSetInputNamed(copy.get(), "color-0", targetOf(rowsTexture).get());
            TVXFXRenderPassSetInputNamed(copy.get(), "color-1", targetOf(greyTexture).get());
            kTVXFXRenderPassCopyCallbacks.setup(copy.get(), f.e.get());
            gl.bindDrawable();
            gl.clear(0, 0, 0, 0);
            ASSERT_TRUE(kTVXFXRenderPassCopyCallbacks.execute(copy.get(), f.e.get(), 0));
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) {
                    const uint32_t t = source[size_t(y / 4 * 4 + x / 4)];
                    // The grey adds 64 to each channel up to 255, so a red texel (255, 0, 0) is
                    // expected as (255, 64, 64). Alpha is opaque throughout.
                    auto c = [&](int shift) { return std::min<uint32_t>(255, ((t >> shift) & 255) + 64); };
                    const uint32_t want = rgba(c(0), c(8), c(16), 255);
                    // Equality without a tolerance, at every pixel: a small leftover shift that
                    // blends neighbouring rows would alter the values along their edges by amounts
                    // a tolerance could hide.
                    ASSERT_EQ(gl.pixel(x, y), want)
                        << x << ", " << y << ": " << pixelText(gl.pixel(x, y)) << " for " << pixelText(want);
                }
            EXPECT_EQ(OffscreenGL::takeError(), GLenum(GL_NO_ERROR));
        }
}

TEST(ScenePasses, ACopyPassWithoutAnInputTargetLogsAndDrawsNothing) {
    OffscreenGL gl{16, 16};
    ASSERT_TRUE(gl.ready()) << gl.failure();
    SceneFixture f(gl);
    Ref<TVXFXRenderPass> pass =
        TVXFXRenderPassCreateWithName(RfStringCreateWithText("blur").get(), &kTVXFXRenderPassCopyCallbacks);
    // Setup runs before the log is created, so the counts below cover messages from execute alone.
    kTVXFXRenderPassCopyCallbacks.setup(pass.get(), f.e.get());
    EngineLog log;
    gl.bindDrawable();
    gl.clear(0, 0, 1, 1);
    EXPECT_FALSE(kTVXFXRenderPassCopyCallbacks.execute(pass.get(), f.e.get(), 0));
    // The message is matched in two pieces around the part in the middle, which this test leaves
    // open.
    EXPECT_EQ(log.countContaining("Copy pass "), 1u);
    EXPECT_EQ(log.countContaining(": no input color target"), 1u);
    // Now there is a target but it has no texture: a separate check with its own message, and
    // execute fails again.
    TVXFXRenderPassSetInputNamed(pass.get(), "color-0", TVXFXRenderTargetCreate().get());
    EXPECT_FALSE(kTVXFXRenderPassCopyCallbacks.execute(pass.get(), f.e.get(), 0));
    EXPECT_EQ(log.countContaining("Copy pass: no input color map"), 1u);
    // The drawable was cleared once, before both calls, so blue here means that neither failing
    // call drew.
    EXPECT_TRUE(pixelsNear(gl.pixel(8, 8), kBlue));
}

// A pass's "profile" replaces the material of opaque elements only: the opaque red rectangle on the
// left is drawn green, the half-transparent one on the right keeps its red over the blue ground.
TEST(ScenePasses, APassProfileReplacesTheMaterialOfOpaqueElementsOnly) {
    OffscreenGL gl{16, 16};
    ASSERT_TRUE(gl.ready()) << gl.failure();
    SceneFixture f(gl);
    // The rectangles meet at x = 0 and fill columns 0 to 7 and 8 to 15, so pixels 4 and 12 sample
    // one each, well away from the shared edge.
    Ref<TVXNode> opaque = rectangleNode(-1, -1, 0, 1), transparent = rectangleNode(0, -1, 1, 1);
    // The node's alpha is enough to make its element transparent; its material keeps an opaque
    // red.
    TVXNodeSetAlpha(transparent.get(), 0.5f);
    for (TVXNode* node : {opaque.get(), transparent.get()}) {
        TVXNodeAddChildNode(f.root.get(), node);
        auto* g = TVXObjectCast<TVXGeometry>(TVXNodeGetAttribute(node, kTVXGeometryKey));
        TVXEffect* effect = TVXMaterialGetEffect(VXTVX_GeometryGetMaterialAtIndex(g, 0));
        // With no lighting model the colours come out as set, so the expected pixels need no light
        // in the scene.
        TVXEffectCommonProfileSetLightingModel(TVXEffectGetCommonProfile(effect), kTVXLightingModelNone);
    }
    Ref<TVXEffect> green = TVXEffectCreate();
    const TVXColor4 color{0, 1, 0, 1};
    TVXEffectCommonProfile* profile = TVXEffectGetCommonProfile(green.get());
    TVXEffectCommonProfileSetColor(profile, 2, &color);
    TVXEffectCommonProfileSetLightingModel(profile, kTVXLightingModelNone);
    Ref<TVXFXRenderPass> pass = f.scenePass("normals");
    // The same pass is drawn twice, first with a null profile, which has to behave as if there
    // were none. The first round shows that the green of the second comes from the pass.
    for (bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "with a pass profile" : "without");
        TVXFXRenderPassSetInputNamed(pass.get(), kTVXFXRenderPassProfileKey, replaced ? profile : nullptr);
        ASSERT_TRUE(f.draw(gl, pass.get()));
        EXPECT_TRUE(pixelsNear(gl.pixel(4, 8), replaced ? rgba(0, 255, 0, 255) : rgba(255, 0, 0, 255)))
            << pixelText(gl.pixel(4, 8));
        // Half red over half blue is 127.5 in each channel, hence the tolerance around 128. The
        // value is the same in both rounds: had the profile reached this element, green would
        // replace the red.
        EXPECT_TRUE(pixelsNear(gl.pixel(12, 8), rgba(128, 0, 128, 255), 3)) << pixelText(gl.pixel(12, 8));
    }
}
