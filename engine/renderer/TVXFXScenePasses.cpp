/*
 * Draws node trees and viewport-filling quads as steps of a pass graph, reached through the
 * callback tables at the end. For both passes, setup turns a program name into a program kept
 * among the pass's inputs; execute later makes it resident, binds it and draws, and goes on
 * without one when none is stored. Execute borrows the shared renderer context: it tests its
 * inputs first, then pushes matrices and changes state, and puts these back before it returns
 * true. Target sizes come from the frame's viewport and the supersampling factor, and the copy
 * pass brings a larger image down to its viewport.
 */
#include "engine/renderer/TVXFXScenePasses.h"

#include <epoxy/gl.h>

#include <cmath>
#include <cstring>

#include "engine/core/TVXCamera.h"
#include "engine/core/TVXGeometry.h"
#include "engine/core/TVXScene.h"
#include "engine/fx/TVXFXGLSLProgram.h"
#include "engine/math/TVXMatrix4x4.h"
#include "engine/primitives/TVXBuiltInMeshes.h"
#include "engine/renderer/TVXEngineRendering.h"
#include "engine/renderer/TVXFXFloorPass.h"
#include "engine/renderer/TVXFXProgramObjects.h"
#include "engine/renderer/TVXFXRenderPassInputs.h"
#include "engine/renderer/TVXRendererContextBuffers.h"
#include "engine/renderer/TVXRendererContextFixed.h"
#include "engine/renderer/TVXRendererContextTextureBinding.h"
#include "engine/renderer/TVXResourceManager.h"

const char* const kTVXFXCopyProgramName = "CopyTexture2D";
const char* const kTVXFXAddProgramName = "Add2Texture2D";
const char* const kTVXFXMultProgramName = "Mult2Texture2D";
const char* const kTVXFXMultFloatProgramName = "MultTexture2DRect_float";

// Iteration 0 is the centre, so the first image of a series is drawn unshifted. The next ones go 1
// to (4, 3), 2 to (5, 4), 3 to (4, 5), 4 to (3, 4) and 5 to (3, 3). Nothing is written when either
// pointer is null.
void TVXFXJitteringCell(uint32_t n, int32_t* cx, int32_t* cy) {
    if (!TVX_CHECK_ARGUMENT(cx) || !TVX_CHECK_ARGUMENT(cy)) return;
    if (n == 0) {
        *cx = *cy = 4;
        return;
    }
    // Ring r holds the iterations from (2r − 1)² on; each side of the ring takes every fourth one.
    const int32_t i = int32_t(n);
    // The ring grows by one at each odd square: n = 8 gives (2.83 − 1) / 2 + 1 = 1.91, cut to 1,
    // and n = 9 gives exactly 2. The root of a perfect square is exact in a double, so a ring's
    // first iteration does not slip into the ring before.
    const int32_t r = int32_t((std::sqrt(double(n)) - 1) * 0.5 + 1);
    // m picks the side, s is the width of the square already filled, k the position within the
    // ring and q the step along the side. For n = 9 they are m = 1, s = 3, k = 0 and q = 0, with r
    // = 2.
    const int32_t m = i % 4, s = 2 * r - 1, k = i - s * s, q = k / 4;
    // Steps start near the middle of a side and alternate outward: with r = 2, q = 0, 1, 2, 3
    // gives t = 2, 1, 3, 0.
    const int32_t t = q % 2 ? r - (q + 1) / 2 : r + k / 8;
    // Sides 1 and 3 fix cy below and above the centre, sides 2 and 0 fix cx right and left of it.
    // For n = 9, side 1 with t = 2 gives (4 − 2 + 2, 4 − 2) = (4, 2).
    switch (m) {
        case 0: *cx = 4 - r, *cy = 4 - r / 2 + s - t; break;
        case 1: *cx = 4 - r + t, *cy = 4 - r; break;
        case 2: *cx = 4 + r, *cy = 4 - r + t; break;
        default: *cx = 4 - r / 2 + s - t, *cy = 4 + r; break;
    }
}

// The scene pass asks this at each draw, so enabling or disabling the accumulation pass takes
// effect at the next one.
bool TVXFXGetEnableJittering(TVXEngineContext* e) {
    TVXFXContext* fx = e ? TVXEngineContextGetFXContext(e) : nullptr;
    return fx && fx->accumulationPass && TVXFXRenderPassGetEnable(fx->accumulationPass);
}

namespace {

// The key strings are temporaries that go at the end of each append, so the array must hold
// references of its own; the type callbacks make it do so.
Ref<RfArray> slotsNamed(std::initializer_list<const char*> names) {
    Ref<RfArray> slots = RfArrayCreateMutable(kRfAllocatorDefault, 0, &kRfTypeArrayCallBacks);
    for (const char* name : names) RfArrayAppendValue(slots.get(), RfStringCreateWithText(name).get());
    return slots;
}

// Depends on setup having stored the program. Null means no program was stored, there is no
// resource manager, or the resident object is of another kind; both execute functions take null as
// drawing without a pass program.
TVXFXGLSLProgramObject* residentPassProgram(TVXFXRenderPass* pass, TVXEngineContext* e) {
    auto* program = TVXObjectCast<TVXFXProgram>(TVXFXRenderPassGetInputNamed(pass, kTVXFXRenderPassProgramKey));
    TVXResourceManager* manager = TVXEngineContextGetResourceManager(e);
    if (!program || !manager) return nullptr;
    return TVXObjectCast<TVXFXGLSLProgramObject>(
        TVXResourceManagerMakeProgramResident(manager, program, e->rendererContext));
}

// --- scene pass ---

void scenePassSetup(TVXFXRenderPass* pass, TVXEngineContext*) {
    RfTypeRef name = TVXFXRenderPassGetInputNamed(pass, kTVXFXRenderPassProgramNameKey);
    // A name input without text ends setup here, before the cast below treats it as a string.
    if (!name || !RfStringGetText(name)) return;
    Ref<TVXFXGLSLProgram> program = TVXFXGLSLProgramCreateWithName(static_cast<RfStringRef>(name));
    // When creation fails the program input is left as it was, so a pass that never had one draws
    // its elements without a forced program.
    if (!program) {
        TVX_LOG_ERROR("can't load shader named %@", name);
        return;
    }
    TVXFXRenderPassSetInputNamed(pass, kTVXFXRenderPassProgramKey, program.get());
}

Ref<RfArray> scenePassSlots(TVXFXRenderPass*, RfArrayRef) { return slotsNamed({"color-0", "depth-0"}); }

// The FX context's own scene pass may draw larger than the viewport; other passes using this
// callback get the current viewport unscaled. With an 800 × 600 viewport and a factor of 2, the
// first gets 1600 × 1200 and the others 800 × 600.
TVXFXSize scenePassSize(TVXFXRenderPass* pass, TVXEngineContext* e) {
    TVXFXContext* fx = e ? TVXEngineContextGetFXContext(e) : nullptr;
    if (fx && fx->scenePass == pass) return TVXFXSceneTargetSize(pass, e);
    double viewport[4] = {0, 0, 0, 0};
    if (e && e->rendererContext) TVXRendererContextGetViewport(viewport, e->rendererContext);
    return {viewport[2], viewport[3]};
}

// The reflection across the floor's plane: through the floor node's origin, facing away from the
// scene's up axis, both placed by the node's own transform.
void floorReflection(TVXScene* scene, TVXNode* floor, TVXMatrix4x4* out) {
    TVXVector3 up{0, 1, 0};
    if (scene) TVXSceneGetUpAxis(scene, &up);
    // Matrices are column-major: elements 12 to 14 hold the translation, which is the floor's
    // origin, and the loop below multiplies only the upper 3 × 3 part, since a direction is not
    // moved by the translation.
    const TVXFloat* f = TVXTransformsGetMatrix(TVXNodeGetTransform(floor))->m;
    const TVXFloat p[3] = {f[12], f[13], f[14]};
    TVXFloat n[3];
    for (int row = 0; row < 3; ++row) n[row] = -(f[row] * up.x + f[4 + row] * up.y + f[8 + row] * up.z);
    const TVXFloat length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // A transform that flattens the up axis to nothing leaves the normal at zero, and the result
    // is then the identity instead of a division by zero.
    if (length > 0)
        for (TVXFloat& c : n) c /= length;
    // The plane is n · x + d = 0. A floor at height 1 with up (0, 1, 0) has n = (0, −1, 0) and d =
    // 1.
    const TVXFloat d = -(n[0] * p[0] + n[1] * p[1] + n[2] * p[2]);
    TVXMatrix4x4MakeIdentity(out);
    for (int column = 0; column < 3; ++column) {
        // Builds I − 2nnᵀ with the translation −2dn. For the floor at height 1 that is m[5] = −1
        // and m[13] = 2, so a point at height 3 lands at −1. The sign of the normal cancels out in
        // both terms.
        for (int row = 0; row < 3; ++row) out->m[4 * column + row] -= 2 * n[row] * n[column];
        out->m[12 + column] = -2 * d * n[column];
    }
}

// The early returns all come before the first push, so a failed call leaves the matrix stacks as
// they were. From there on each push and state change has its undo at the end, in reverse where
// the order matters.
bool scenePassExecute(TVXFXRenderPass* pass, TVXEngineContext* e, double time) {
    if (!TVX_CHECK_ARGUMENT(pass) || !TVX_CHECK_ARGUMENT(e) || !e->rendererContext) return false;
    TVXRendererContext* rc = e->rendererContext;
    TVXFXContext* fx = TVXEngineContextGetFXContext(e);
    TVXNode* root = TVXObjectCast<TVXNode>(TVXFXRenderPassGetInputNamed(pass, kTVXFXRenderPassRootNode));
    if (!root) {
        if (!TVX_ASSERT_TEXT("scene", e->scene, "the scene pass draws the scene's root without a root node input"))
            return false;
        root = VXTVX_SceneGetRootNode(e->scene);
        if (!TVX_ASSERT_TEXT("root", root, "null argument")) return false;
    }
    // The willRender callback runs caller code that may change the scene or the inputs the root
    // came from, so a reference is held until the function returns.
    Ref<TVXNode> keep(root);
    // Only the FX context's main pass reports to the callbacks; other scene passes drawn in the
    // same frame would otherwise repeat them. Both calls sit outside the push and pop, so the
    // callbacks never see the pass's matrices.
    const bool main = fx && fx->mainPass == pass;
    if (main && e->callbacks.willRender) e->callbacks.willRender(e, time);

    for (int32_t kind : {kTVXMatrixProjection, kTVXMatrixView, kTVXMatrixModel})
        TVXRendererContextPushTransforms(rc, kind);
    TVXMatrix4x4 projection;
    TVXMatrix4x4MakeIdentity(&projection);
    TVXRendererContextSetMatrix4x4(rc, kTVXMatrixProjection, &projection);
    const KsValue* reset =
        TVXEngineContextGetRenderingOptionForKey(e, kTVXEngineRenderingOptionAlwaysResetModelViewMatrix);
    // An absent option counts as yes. A present one resets the matrices only when it holds a true
    // boolean; a value of another type counts as false.
    if (!reset || reset->getIfBool().value_or(false)) TVXRendererContextResetModelView(rc);

    if (fx && TVXFXGetEnableJittering(e) && !TVXFXRenderPassGetBooleanInputNamed(pass, kTVXFXRenderPassNoJittering)) {
        int32_t cx = 4, cy = 4;
        // Iteration 2 gives the cell (5, 4). In a viewport 800 wide the shift is −0.25 / 800 =
        // −0.0003125, while a pixel is 2 / 800 = 0.0025 of clip space: an eighth of a pixel to the
        // left. A viewport side of zero gives no shift along it.
        TVXFXJitteringCell(fx->jitteringIteration, &cx, &cy);
        double viewport[4] = {0, 0, 1, 1};
        TVXRendererContextGetViewport(viewport, rc);
        const float w = float(viewport[2]), h = float(viewport[3]);
        // Clip space spans two units per viewport: a quarter unit over the size is an eighth of a pixel.
        const TVXVector3 shift{w > 0 ? -(cx - 4) * 0.25f / w : 0, h > 0 ? -(cy - 4) * 0.25f / h : 0, 0};
        TVXMatrix4x4MakeTranslation(&projection, &shift);
        TVXRendererContextSetMatrix4x4(rc, kTVXMatrixProjection, &projection);
    }

    TVXNode* mirror = TVXObjectCast<TVXNode>(TVXFXRenderPassGetInputNamed(pass, kTVXFXRenderPassMirrorNode));
    bool flipped = false;
    if (mirror) {
        TVXMatrix4x4 reflection;
        floorReflection(e->scene, mirror, &reflection);
        // A second level on the model stack for the reflection alone, popped separately at the end
        // before the three stacks are restored.
        TVXRendererContextPushTransforms(rc, kTVXMatrixModel);
        if (TVXRendererContextGetRenderer(rc) == kTVXRendererProgrammable) {
            TVXRendererContextMultMatrix4x4(rc, kTVXMatrixModel, &reflection);
        } else {
            // OpenGL's model-view matrix takes the camera's view after this, on the right: the
            // reflection goes in as seen from the eye (view × reflection × the eye's placement), so
            // that the product reflects the world before the view, and the model stack the view
            // step multiplies in again is left alone.
            TVXNode* eye = TVXObjectCast<TVXNode>(TVXFXRenderPassGetInputNamed(pass, kTVXFXRenderPassPointOfView));
            if (!eye && e->scene) eye = TVXEngineContextGetPointOfView(e);
            TVXMatrix4x4 placement, view, placed, seen;
            TVXMatrix4x4MakeIdentity(&placement);
            if (eye) TVXNodeComputeWorldMatrix(eye, &placement);
            // A placement that cannot be inverted falls back to an identity view. With no eye at
            // all both matrices are the identity, and the product is the plain reflection.
            if (!TVXMatrix4x4Invert(&placement, &view)) TVXMatrix4x4MakeIdentity(&view);
            // The factors are given in the order they act on a point: out of eye space by the
            // placement, across the floor, then back into eye space by the view.
            TVXMatrix4x4Mult(&placement, &reflection, &placed);
            TVXMatrix4x4Mult(&placed, &view, &seen);
            TVXRendererContextMultMatrix4x4GL(rc, kTVXMatrixModel, &seen);
        }
        // A reflection turns every winding round: what faced the eye faces away unless the front
        // face turns too.
        if (TVXRendererContextGetFrontFace(rc)) {
            TVXRendererContextSetFrontFace(rc, false);
            flipped = true;
        }
    }

    TVXFXGLSLProgramObject* program = residentPassProgram(pass, e);
    if (program) TVXRendererContextBindProgramObject(rc, program);
    // Only a mirrored pass on a fixed-function renderer starts a fall-off. The end call after the
    // walk runs regardless and gets −1 when nothing was begun.
    const int32_t fallOffUnit = mirror && TVXRendererContextGetRenderer(rc) != kTVXRendererProgrammable
                                    ? TVXFXFloorBeginFixedFunctionFallOff(e, mirror)
                                    : -1;

    // The render tree is walked once per frame by the first plain scene pass, and by every mirrored
    // one: the reflection sees the tree from the other side of the floor.
    bool synchronize = true;
    if (fx) {
        const bool synchronized = fx->flags & kTVXFXContextRenderTreeSynchronized;
        // A mirrored pass synchronizes but does not set the flag, so a plain pass after it still
        // does its own walk. For plain, plain, mirrored the values are true, false, true. Without
        // an FX context there is no flag to consult and each call synchronizes.
        synchronize = mirror || !synchronized;
        if (!synchronized && !mirror) fx->flags |= kTVXFXContextRenderTreeSynchronized;
    }
    TVXOrvaneEngineRenderNodeTree(e, pass, root, synchronize);

    TVXFXFloorEndFixedFunctionFallOff(e, fallOffUnit);
    if (program) TVXRendererContextUnbindProgramObject(rc);
    if (flipped) TVXRendererContextSetFrontFace(rc, true);
    // The reflection's level has to go first: the loop below pops one level per stack, and would
    // otherwise leave the model stack one too deep.
    if (mirror) TVXRendererContextPopTransforms(rc, kTVXMatrixModel);
    for (int32_t kind : {kTVXMatrixProjection, kTVXMatrixView, kTVXMatrixModel})
        TVXRendererContextPopTransforms(rc, kind);
    if (main && e->callbacks.didRender) e->callbacks.didRender(e, time);
    return true;
}

// --- copy pass ---

void copyPassSetup(TVXFXRenderPass* pass, TVXEngineContext*) {
    const char* name = TVXFXCopyPassProgramName(pass);
    if (!name) return;
    Ref<TVXFXGLSLProgram> program = TVXFXGLSLProgramCreateWithName(RfStringCreateWithText(name).get());
    if (!program) {
        TVX_LOG_ERROR("can't load shader named %@", RfStringCreateWithText(name).get());
        return;
    }
    int64_t index = 0;
    // List order fixes the numbers the drawing code uses: TVXFXDrawMesh feeds positions to 0 and
    // texture coordinates to 1 and 2. Reordering this list means changing it there too.
    for (const char* attribute : {"a_position", "a_texCoord0", "a_texCoord1"})
        TVXFXGLSLProgramSetAttributeIndex(program.get(), RfStringCreateWithText(attribute).get(), index++);
    index = 0;
    // The same contract for uniforms: copyPassExecute writes the matrix at 0, the samplers at 1 to
    // 3 and the factor at 4.
    for (const char* uniform : {"u_mvpMatrix", "textureSampler0", "textureSampler1", "textureSampler2", "factor"})
        TVXFXGLSLProgramSetUniformIndex(program.get(), RfStringCreateWithText(uniform).get(), index++);
    TVXFXRenderPassSetInputNamed(pass, kTVXFXRenderPassProgramKey, program.get());
}

Ref<RfArray> copyPassSlots(TVXFXRenderPass*, RfArrayRef) { return slotsNamed({"color-0"}); }

// Follows the order in which execute picks its source, so a pass fed only by depth-0 gets a depth
// buffer; with both inputs, or neither, it is colour.
uint32_t copyPassBufferType(TVXFXRenderPass* pass, RfStringRef) {
    if (TVXFXRenderPassGetInputNamed(pass, "color-0")) return kTVXRenderBufferTypeColor;
    if (TVXFXRenderPassGetInputNamed(pass, "depth-0")) return kTVXRenderBufferTypeDepth;
    return kTVXRenderBufferTypeColor;
}

TVXTexture* targetTexture(TVXFXRenderPass* pass, const char* slot) {
    auto* target = TVXObjectCast<TVXFXRenderTarget>(TVXFXRenderPassGetInputNamed(pass, slot));
    return target ? TVXFXRenderTargetGetTexture(target) : nullptr;
}

// glUniform1i acts on the program in use, so the program must be bound first. The value last
// written is remembered in the program object and spares the GL call when it is unchanged; writing
// these samplers elsewhere without updating it would leave the two apart.
void setSamplerUnit(TVXFXGLSLProgramObject* program, int64_t index, uint64_t unit) {
    const int64_t location = TVXFXGLSLProgramObjectGetUniformLocation(program, index);
    if (location == -1 || TVXFXGLSLProgramObjectGetUniformValueAtIndex(program, index) == unit) return;
    glUniform1i(GLint(location), GLint(unit));
    TVXFXGLSLProgramObjectSetUniformValueAtIndex(program, index, unit);
}

// The quad is kept as an input of the pass and reused by later draws. The pointer returned is not
// owned by the caller: after the local reference goes, the input is what keeps the quad alive.
TVXGeometry* copyQuad(TVXFXRenderPass* pass) {
    if (auto* quad = TVXObjectCast<TVXGeometry>(TVXFXRenderPassGetInputNamed(pass, "plan"))) return quad;
    Ref<TVXMesh> mesh = VXTVX_MeshCreatePlane(kTVXMeshElementTypeTriangles, 1, -1, 1, 1);
    if (!mesh) return nullptr;
    Ref<TVXGeometry> quad = VXTVX_GeometryCreate();
    VXTVX_GeometrySetMesh(quad.get(), mesh.get());
    TVXFXRenderPassSetInputNamed(pass, "plan", quad.get());
    return quad.get();
}

// Wires the source to a program attribute (when the program has that index) or, without a program,
// to the fixed-function array of the set.
void installQuadSource(TVXRendererContext* rc, TVXResourceManager* manager, TVXMeshSource* source,
                       TVXFXGLSLProgramObject* program, int64_t attribute, uint32_t setIndex) {
    if (!source) return;
    // Without a program the location is a placeholder 0 that passes the next test and is not used.
    // With one, −1 means the program has no such attribute, and the source is skipped.
    const int64_t location = program ? TVXFXGLSLProgramObjectGetAttributeLocation(program, attribute) : 0;
    if (location == -1) return;
    TVXBufferObject* buffer = manager ? TVXResourceManagerMakeMeshSourceResident(manager, source, rc) : nullptr;
    if (buffer) TVXRendererContextBindBufferObject(rc, buffer);
    if (program) {
        // Lacking a buffer, for want of a manager or because none could be made, the source is set
        // up directly from the mesh source.
        if (buffer)
            TVXRendererContextSetupResidentMeshSourceAtLocation(rc, source, buffer, uint32_t(location));
        else
            TVXRendererContextSetupMeshSourceAtLocation(rc, source, uint32_t(location));
    } else if (buffer) {
        TVXRendererContextSetupResidentMeshSourceAtSetIndex(rc, source, buffer, setIndex);
    } else {
        TVXRendererContextSetupMeshSourceAtSetIndex(rc, source, setIndex);
    }
}

bool copyPassExecute(TVXFXRenderPass* pass, TVXEngineContext* e, double) {
    if (!TVX_CHECK_ARGUMENT(pass) || !TVX_CHECK_ARGUMENT(e) || !e->rendererContext) return false;
    TVXRendererContext* rc = e->rendererContext;
    RfTypeRef source = TVXFXRenderPassGetInputNamed(pass, "color-0");
    if (!source) source = TVXFXRenderPassGetInputNamed(pass, "depth-0");
    auto* target = TVXObjectCast<TVXFXRenderTarget>(source);
    if (!target) {
        TVX_LOG_ERROR("Copy pass %@: no input color target", pass);
        return false;
    }
    // Only the first texture is required. Entries 1 and 2 may be null, and binding and unbinding
    // skip them by the same test.
    TVXTexture* textures[3] = {TVXFXRenderTargetGetTexture(target), targetTexture(pass, "color-1"),
                               targetTexture(pass, "color-2")};
    if (!textures[0]) {
        TVX_LOG_ERROR("Copy pass: no input color map");
        return false;
    }
    TVXResourceManager* manager = TVXEngineContextGetResourceManager(e);
    TVXTextureSampler* nearest = TVXTextureSamplerRectNearest();
    // An image input takes unit 1 over from color-1, even when no texture results, which leaves
    // the unit unbound. The texture made is stored as texture1, so later draws reuse it; if none
    // could be made, the null removes the name and the next draw tries again.
    if (auto* image = TVXObjectCast<TVXImage>(TVXFXRenderPassGetInputNamed(pass, "image1"))) {
        auto* texture = TVXObjectCast<TVXTexture>(TVXFXRenderPassGetInputNamed(pass, "texture1"));
        if (!texture && manager) {
            texture = TVXResourceManagerMakeImageResident(manager, image, nearest, rc);
            TVXFXRenderPassSetInputNamed(pass, "texture1", texture);
        }
        textures[1] = texture;
    }

    for (int32_t kind : {kTVXMatrixProjection, kTVXMatrixModel, kTVXMatrixView})
        TVXRendererContextPushTransforms(rc, kind);
    TVXFXSetUnitProjection(rc);
    // The three states are read before they are switched off, so that the end can restore what the
    // caller had. The depth test in particular would let earlier depth values reject parts of the
    // quad.
    const bool lighting = TVXRendererContextIsEnabled(rc, kTVXCapabilityLighting);
    const bool culling = TVXRendererContextIsEnabled(rc, kTVXCapabilityCullFace);
    const bool depth = TVXRendererContextIsEnabled(rc, kTVXCapabilityDepthTest);
    for (uint32_t capability : {kTVXCapabilityLighting, kTVXCapabilityCullFace, kTVXCapabilityDepthTest})
        VXTVX_RendererContextSetEnable(rc, capability, false);
    TVXMatrix4x4 scale;
    // The unit plane reaches half a unit from the centre, and the unit projection shows −1 to 1,
    // so doubling x and y makes the quad meet the viewport's edges.
    const TVXVector3 factors{2, 2, 1};
    TVXMatrix4x4MakeScale(&scale, &factors);
    TVXRendererContextSetMatrix4x4(rc, kTVXMatrixModel, &scale);
    for (uint32_t unit = 0; unit < 3; ++unit)
        if (textures[unit]) TVXFXBindInputTexture(rc, textures[unit], unit);
    // A copy into a smaller target (the supersampled scene into the viewport) reads the source
    // between its texels, so that each pixel averages the block of texels it covers.
    double viewport[4] = {0, 0, 0, 0};
    TVXRendererContextGetViewport(viewport, rc);
    // From 1600 × 1200 into 800 × 600, each pixel's centre falls on the corner shared by four
    // texels, and linear filtering weighs them equally. This must follow the loop above, which has
    // just bound the same texture to unit 0 with nearest sampling. The sampler is made once and
    // kept for the process.
    if (viewport[2] > 0 && viewport[3] > 0 && (textures[0]->width > viewport[2] || textures[0]->height > viewport[3])) {
        static TVXTextureSampler* linear = TVXTextureSamplerCreateForTextureType(kTVXTextureRectangle, 2, 2).leak();
        TVXRendererContextBindTexture(rc, textures[0], linear, nullptr, 0);
    }

    TVXFXGLSLProgramObject* program = residentPassProgram(pass, e);
    if (program) {
        TVXRendererContextBindProgramObject(rc, program);
        // Sampler uniforms are numbered from 1, after the matrix, so uniform 1 reads unit 0 and
        // uniform 3 reads unit 2.
        for (uint64_t unit = 0; unit < 3; ++unit) setSamplerUnit(program, int64_t(unit + 1), unit);
        const int64_t factorLocation = TVXFXGLSLProgramObjectGetUniformLocation(program, 4);
        float factor = 0;
        // When no number can be read from the input, the uniform is not written and keeps the
        // value the program last had.
        if (factorLocation != -1 && RfNumberGetValue(TVXFXRenderPassGetInputNamed(pass, kTVXFXRenderPassCopySizeFactor),
                                                     kRfNumberFloat32Type, &factor))
            glUniform1f(GLint(factorLocation), factor);
        const int64_t mvpLocation = TVXFXGLSLProgramObjectGetUniformLocation(program, 0);
        if (mvpLocation != -1) {
            TVXMatrix4x4 mvp;
            // Computed here because it needs the projection and the scale set above.
            TVXRendererContextComputeModelViewProjectionMatrix(&mvp, rc);
            float values[16];
            // GL reads 32-bit floats, so each element is converted rather than the array passed as
            // it is. The layout is already column-major, hence no transposing.
            for (int i = 0; i < 16; ++i) values[i] = float(mvp.m[i]);
            glUniformMatrix4fv(GLint(mvpLocation), 1, GL_FALSE, values);
        }
    }

    TVXFXDrawPassQuad(pass, e, program);

    // Each capability gets back the value read earlier, not a plain enable, so a caller that had
    // it off keeps it off.
    VXTVX_RendererContextSetEnable(rc, kTVXCapabilityCullFace, culling);
    VXTVX_RendererContextSetEnable(rc, kTVXCapabilityDepthTest, depth);
    VXTVX_RendererContextSetEnable(rc, kTVXCapabilityLighting, lighting);
    if (program) TVXRendererContextUnbindProgramObject(rc);
    for (uint32_t unit = 0; unit < 3; ++unit)
        if (textures[unit]) TVXRendererContextUnbindTexture(rc, textures[unit], unit);
    for (int32_t kind : {kTVXMatrixProjection, kTVXMatrixModel, kTVXMatrixView})
        TVXRendererContextPopTransforms(rc, kind);
    return true;
}

}  // namespace

// With a frame viewport of 800 × 600 and a factor of 2 the result is 1600 × 1200. Had the finer
// viewport set during the scene been used instead, a nested pass would scale twice, to 3200 ×
// 2400. The renderer context's viewport serves only when the FX context has no positive width and
// height.
TVXFXSize TVXFXSceneTargetSize(TVXFXRenderPass*, TVXEngineContext* e) {
    double viewport[4] = {0, 0, 0, 0};
    if (e && e->rendererContext) TVXRendererContextGetViewport(viewport, e->rendererContext);
    TVXFXSize size{viewport[2], viewport[3]};
    TVXFXContext* fx = e ? TVXEngineContextGetFXContext(e) : nullptr;
    // A pass drawn inside the supersampled scene (a floor's mirrored scene) finds the finer
    // viewport set: the frame's own viewport is the one to scale.
    if (fx && fx->viewportWidth > 0 && fx->viewportHeight > 0) size = {fx->viewportWidth, fx->viewportHeight};
    if (fx && fx->supersamplingFactor > 1) {
        size.width *= fx->supersamplingFactor;
        size.height *= fx->supersamplingFactor;
    }
    return size;
}

// The near and far planes at −1 and 1 put the flat quad, at depth 0, in the middle of the range,
// so it is not clipped.
void TVXFXSetUnitProjection(TVXRendererContext* rc) {
    TVXProjectionInfos infos{};
    TVXProjectionInfosSetOrtho(&infos, true);
    TVXProjectionInfosSetZNear(&infos, -1);
    TVXProjectionInfosSetZFar(&infos, 1);
    TVXProjectionInfosSetXMag(&infos, 1);
    TVXProjectionInfosSetYMag(&infos, 1);
    TVXRendererContextSetMatrix4x4(rc, kTVXMatrixProjection, TVXProjectionInfosGetMatrix(&infos, nullptr));
}

void TVXFXBindInputTexture(TVXRendererContext* rc, TVXTexture* texture, uint32_t unit) {
    if (!TVX_CHECK_ARGUMENT(rc) || !TVX_CHECK_ARGUMENT(texture)) return;
    TVXRendererContextBindTexture(rc, texture, TVXTextureSamplerRectNearest(), nullptr, unit);
    // The sampler asks for the largest anisotropy, which some renderers apply to nearest sampling
    // too, blending texels that a pass reads one by one.
    GLint largest = 0;
    glGetIntegerv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &largest);
    // Acts on the texture bound to the active unit, so it has to come after the bind. The setting
    // belongs to the texture object and lasts beyond this draw.
    if (largest > 0) glTexParameteri(GLenum(VXTVX_TextureGetTargetMode(texture)), GL_TEXTURE_MAX_ANISOTROPY_EXT, 1);
}

// Draws nothing when the quad or its mesh could not be made.
void TVXFXDrawPassQuad(TVXFXRenderPass* pass, TVXEngineContext* e, TVXFXGLSLProgramObject* program) {
    if (!TVX_CHECK_ARGUMENT(pass) || !TVX_CHECK_ARGUMENT(e) || !e->rendererContext) return;
    TVXGeometry* quad = copyQuad(pass);
    if (TVXMesh* mesh = quad ? VXTVX_GeometryGetMesh(quad) : nullptr) TVXFXDrawMesh(e, mesh, program);
}

// The caller binds the program beforehand, and that program must number its attributes as
// copyPassSetup does. A mesh without elements draws nothing and changes no state.
void TVXFXDrawMesh(TVXEngineContext* e, TVXMesh* mesh, TVXFXGLSLProgramObject* program) {
    if (!TVX_CHECK_ARGUMENT(e) || !TVX_CHECK_ARGUMENT(mesh) || !e->rendererContext) return;
    TVXRendererContext* rc = e->rendererContext;
    TVXResourceManager* manager = TVXEngineContextGetResourceManager(e);
    TVXMeshElement* element = mesh ? VXTVX_MeshGetElementAtIndex(mesh, 0) : nullptr;
    const uint32_t clientState = kTVXClientStateVertexArray | kTVXClientStateTexCoordArrays;
    if (element) {
        TVXRendererContextSetupClientState(rc, clientState, 1);
        TVXMeshSource* texcoords = TVXMeshGetSourceWithSemanticAtIndex(mesh, kTVXMeshSourceSemanticTexcoord, 0);
        installQuadSource(rc, manager, TVXMeshGetSourceWithSemanticAtIndex(mesh, kTVXMeshSourceSemanticVertex, 0),
                          program, 0, 0);
        installQuadSource(rc, manager, texcoords, program, 1, 0);
        // The same coordinates feed both texture coordinate attributes, so a program that combines
        // two textures reads them at matching places. The fixed-function path sets up one set
        // only.
        if (program) installQuadSource(rc, manager, texcoords, program, 2, 0);
        TVXBufferObject* indexes = manager ? TVXResourceManagerMakeMeshElementResident(manager, element, rc) : nullptr;
        if (indexes) TVXRendererContextBindBufferObject(rc, indexes);
        TVXRendererContextRenderResidentMeshElement(rc, element, indexes);
        if (program)
            for (int64_t attribute = 0; attribute < 3; ++attribute) {
                // Arrays left enabled would be read by the next draw, which may use other
                // attributes; those the program lacks were never set up and are skipped.
                const int64_t location = TVXFXGLSLProgramObjectGetAttributeLocation(program, attribute);
                if (location != -1) TVXRendererContextDisableAttributeAtIndex(rc, uint32_t(location));
            }
        TVXRendererContextCleanupClientState(rc, clientState, 1);
        TVXRendererContextUninstallMeshSource(rc);
        TVXRendererContextUninstallMeshElement(rc);
    }
}

// A programName with text wins over the combine input, and the pointer returned then belongs to
// that input's string, valid only while the string lives. Otherwise "add" gives Add2Texture2D,
// "mult" gives Mult2Texture2D, and anything else, even a value that is no string, gives
// MultTexture2DRect_float.
const char* TVXFXCopyPassProgramName(TVXFXRenderPass* pass) {
    if (const std::string* text = RfStringGetText(TVXFXRenderPassGetInputNamed(pass, kTVXFXRenderPassProgramNameKey)))
        return text->c_str();
    RfTypeRef combine = TVXFXRenderPassGetInputNamed(pass, kTVXFXRenderPassCombineRGBParameter);
    if (!combine) return kTVXFXCopyProgramName;
    const std::string* text = RfStringGetText(combine);
    if (text && *text == kTVXAdd) return kTVXFXAddProgramName;
    if (text && *text == kTVXMult) return kTVXFXMultProgramName;
    return kTVXFXMultFloatProgramName;
}

// The entries are matched by position, so a callback moved by one place would be taken for
// another.
const TVXFXRenderPassCallbacks kTVXFXRenderPassNodeTreeCallbacks = {
    scenePassExecute, scenePassSetup, nullptr, nullptr, nullptr, nullptr,
    scenePassSlots,   scenePassSize,  nullptr, nullptr, nullptr};

// Uses TVXFXSceneTargetSize directly: scenePassSize would hand a pass other than the FX context's
// scene pass the unscaled viewport, and the image would no longer match the scene pixel for pixel.
const TVXFXRenderPassCallbacks kTVXFXRenderPassMirroredSceneCallbacks = {
    scenePassExecute, scenePassSetup,       nullptr, nullptr, nullptr, nullptr,
    scenePassSlots,   TVXFXSceneTargetSize, nullptr, nullptr, nullptr};

const TVXFXRenderPassCallbacks kTVXFXRenderPassSceneGroupCallbacks = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, TVXFXSceneTargetSize, nullptr, nullptr, nullptr};

const TVXFXRenderPassCallbacks kTVXFXRenderPassCopyCallbacks = {
    copyPassExecute, copyPassSetup,      nullptr, nullptr, nullptr, nullptr, copyPassSlots,
    nullptr,         copyPassBufferType, nullptr, nullptr};
