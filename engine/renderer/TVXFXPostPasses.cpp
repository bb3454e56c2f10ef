/*
 * Implements the post-processing passes (accumulation, motion blur, glow, depth of field, spot
 * shadows, ambient occlusion and edge smoothing) as callback tables, with creator functions that
 * wire them into a render graph. State lives in named inputs on the pass objects: setup callbacks
 * store programs and helper passes there, reshape callbacks store buffers, and execute callbacks
 * look them up again by name. Effects with several steps are groups, where the creator connects
 * inner passes, adds the final one as sub-pass and publishes the group's slots on the inner ones.
 * Accumulation and motion blur alternate between two targets, and accumulation picks its side from
 * the FX context's jittering iteration, which is read here but not advanced. Setup and reshape
 * have to come before execute, and the OpenGL context must be current throughout.
 */
#include "engine/renderer/TVXFXPostPasses.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <vector>

#include "engine/core/TVXCamera.h"
#include "engine/core/TVXEffect.h"
#include "engine/core/TVXLight.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/core/TVXTextureSampler.h"
#include "engine/foundation/TVXSerialization.h"
#include "engine/fx/TVXFXGLSLProgram.h"
#include "engine/math/TVXMatrix4x4.h"
#include "engine/renderer/TVXFXPassScheduler.h"
#include "engine/renderer/TVXFXProgramObjects.h"
#include "engine/renderer/TVXFXRenderPassInputs.h"
#include "engine/renderer/TVXFXScenePasses.h"
#include "engine/renderer/TVXRendererContextFixed.h"
#include "engine/renderer/TVXRendererContextFramebuffers.h"
#include "engine/renderer/TVXRendererContextTextureBinding.h"
#include "engine/renderer/TVXResourceManager.h"
#include "engine/utilities/TVXSceneUtilities.h"

const char* const kTVXFXRenderPassAccumName = "Accum";
const char* const kTVXFXRenderPassScreenMotionBlurName = "screenMotionBlur";
const char* const kTVXFXRenderPassGlowName = "Glow";
const char* const kTVXFXRenderPassDOFName = "DOF";

namespace {

Ref<RfString> text(const char* s) { return RfStringCreateWithText(s); }

// Slot list callback shared by the passes here that have their own table: one colour slot and no
// depth slot, whatever the arguments. The mutable array takes the standard type callbacks, so it
// keeps its own reference to the temporary string.
Ref<RfArray> colourSlot(TVXFXRenderPass*, RfArrayRef) {
    Ref<RfArray> slots = RfArrayCreateMutable(nullptr, 0, &kRfTypeArrayCallBacks);
    RfArrayAppendValue(slots.get(), text("color-0").get());
    return slots;
}

// The three typed lookups below return borrowed pointers, since the pass's input holds the object.
// Callers test for null, which is what a slot not yet filled by setup, reshape or the graph gives.
TVXFXRenderTarget* targetNamed(TVXFXRenderPass* pass, const char* name) {
    return TVXObjectCast<TVXFXRenderTarget>(TVXFXRenderPassGetInputNamed(pass, name));
}
TVXFramebuffer* framebufferNamed(TVXFXRenderPass* pass, const char* name) {
    return TVXObjectCast<TVXFramebuffer>(TVXFXRenderPassGetInputNamed(pass, name));
}
TVXFXRenderPass* passNamed(TVXFXRenderPass* pass, const char* name) {
    return TVXObjectCast<TVXFXRenderPass>(TVXFXRenderPassGetInputNamed(pass, name));
}

// Makes a helper pass that stays outside the graph: its owner stores it as an input and runs it by
// hand with TVXFXRenderPassExecute. The program name has to be set before the setup call, because
// setup is where a name is turned into a program. A null program leaves a plain copy.
Ref<TVXFXRenderPass> internalCopy(TVXEngineContext* e, const char* name, const char* program) {
    Ref<TVXFXRenderPass> copy = TVXFXRenderPassCreateWithName(text(name).get(), &kTVXFXRenderPassCopyCallbacks);
    if (program) TVXFXRenderPassSetInputNamed(copy.get(), kTVXFXRenderPassProgramNameKey, text(program).get());
    TVXFXRenderPassSetup(copy.get(), e);
    return copy;
}

// Frees the two framebuffers and their targets. The GPU objects are deleted while the inputs still
// hold them, and only then are the inputs cleared; clearing first could drop the last reference
// before the deletion. Without a renderer context the inputs are still cleared. Calling it on a
// pass that has no pair does nothing harmful, so reshape can use it the first time too.
void deletePair(TVXFXRenderPass* pass, TVXEngineContext* e) {
    TVXRendererContext* rc = e ? e->rendererContext : nullptr;
    for (const char* name : {"framebufferA", "framebufferB"}) {
        if (TVXFramebuffer* fbo = framebufferNamed(pass, name); fbo && rc) TVXRendererContextDeleteFramebuffer(rc, fbo);
        TVXFXRenderPassSetInputNamed(pass, name, nullptr);
    }
    for (const char* name : {"targetA", "targetB"}) {
        if (TVXFXRenderTarget* target = targetNamed(pass, name); target && rc)
            TVXRendererContextDeleteFXRenderTarget(rc, target);
        TVXFXRenderPassSetInputNamed(pass, name, nullptr);
    }
}

// Creates framebufferA with targetA and framebufferB with targetB, both of the given size and
// format. The matching letters matter: the execute callbacks draw into a framebuffer and then read
// the target of the same letter as the result. An existing pair is replaced without being deleted,
// so callers run deletePair first.
void makePair(TVXFXRenderPass* pass, TVXEngineContext* e, double w, double h, uint32_t type) {
    TVXRendererContext* rc = e ? e->rendererContext : nullptr;
    if (!rc) return;
    const char* fbos[2] = {"framebufferA", "framebufferB"};
    const char* targets[2] = {"targetA", "targetB"};
    for (int i = 0; i < 2; ++i) {
        Ref<TVXFramebuffer> fbo = TVXRendererContextCreateFramebuffer(rc);
        Ref<TVXFXRenderTarget> target = TVXFXRenderTargetCreate();
        // Size, type and the render-to-texture flag are settled before the setup call that creates
        // the storage, and the target is attached only after that. The texture is needed because
        // the next frame samples this target as its history or running sum.
        TVXFXRenderTargetSetRenderToTexture(target.get(), true);
        TVXFXRenderTargetSetBufferSize(target.get(), w, h);
        TVXFXRenderTargetSetType(target.get(), type);
        TVXRendererContextSetupFXRenderTarget(rc, target.get(), kTVXRenderBufferTypeColor);
        TVXRendererContextAttachFXRenderTargetToFramebuffer(rc, fbo.get(), target.get(),
                                                            TVXFrameBufferGetColorSlotKeyWithIndex(0));
        TVXFXRenderPassSetInputNamed(pass, fbos[i], fbo.get());
        TVXFXRenderPassSetInputNamed(pass, targets[i], target.get());
    }
}

// Runs the step into the framebuffer, over all of it, and gives the caller's viewport back.
void drawInto(TVXEngineContext* e, TVXFramebuffer* fbo, TVXFXRenderPass* step, double time) {
    TVXRendererContext* rc = e->rendererContext;
    double saved[4] = {0, 0, 0, 0};
    // Read before the framebuffer is bound and its own viewport set, so that it is the caller's
    // area that comes back at the end. The step may have to cover a buffer whose size differs from
    // that viewport.
    TVXRendererContextGetViewport(saved, rc);
    TVXRendererContextBindFramebuffer(rc, fbo);
    double w = 0, h = 0;
    TVXFramebufferGetSize(fbo, &w, &h);
    const double area[4] = {0, 0, w, h};
    TVXRendererContextSetViewport(rc, area);
    TVXFXRenderPassExecute(step, e, time);
    TVXRendererContextUnbindFramebuffer(rc);
    TVXRendererContextSetViewport(rc, saved);
}

// Draws the running sum divided by the number of frames into whatever framebuffer is bound,
// leaving the sum itself untouched so that more frames can be added. The frame count must be at
// least 1; accumExecute passes n + 1 and the redraw function returns early at 0. With 4 frames the
// factor is 0.25.
void showScaled(TVXEngineContext* e, TVXFXRenderPass* pass, TVXFXRenderTarget* sum, uint32_t frames, double time) {
    TVXFXRenderPass* multiply = passNamed(pass, "multiplyStep");
    if (!multiply) return;
    const float factor = 1.0f / float(frames);
    TVXFXRenderPassSetInputNamed(multiply, "color-0", sum);
    // The multiplier travels under the copy pass's size factor key, the input by which the
    // multiply program gets its number here. Renaming or reusing that key for this step would
    // change the brightness of the result.
    TVXFXRenderPassSetInputNamed(multiply, kTVXFXRenderPassCopySizeFactor,
                                 RfNumberCreate(nullptr, kRfNumberFloat32Type, &factor).get());
    TVXFXRenderPassExecute(multiply, e, time);
}

// --- accumulation ---

void accumSetup(TVXFXRenderPass* pass, TVXEngineContext* e) {
    // The three helpers divide the work of accumExecute: simpleCopy starts a sum with the first
    // frame, addStep adds a later frame to the previous sum, and multiplyStep shows the average.
    TVXFXRenderPassSetInputNamed(pass, "addStep", internalCopy(e, "addStep", kTVXFXAddProgramName).get());
    TVXFXRenderPassSetInputNamed(pass, "multiplyStep",
                                 internalCopy(e, "multiplyStep", kTVXFXMultFloatProgramName).get());
    TVXFXRenderPassSetInputNamed(pass, "simpleCopy", internalCopy(e, "simpleCopy", nullptr).get());
}

// The accumulation pass also carries framebuffers that the scheduler caches on it while jittering
// is off, so cleanup has to release those as well as its own pair.
void accumCleanup(TVXFXRenderPass* pass, TVXEngineContext* e) {
    deletePair(pass, e);
    TVXFXJitteringCleanupFBOCache(e, pass);
}

void accumReshape(TVXFXRenderPass* pass, TVXEngineContext* e, double w, double h) {
    accumCleanup(pass, e);
    // The sums are kept in 32-bit float because they grow past 1: 81 white frames add up to 81 in
    // each channel, which an 8-bit target would clamp to 1. The old sum is lost with the old
    // buffers.
    makePair(pass, e, w, h, kTVXFXRenderTargetFormatRGBA32F);
}

bool accumExecute(TVXFXRenderPass* pass, TVXEngineContext* e, double time) {
    TVXFXContext* fx = e ? TVXEngineContextGetFXContext(e) : nullptr;
    if (!fx || !e->rendererContext) return false;
    // n counts the frames already in the sum and k includes this one. An odd k writes to B and
    // reads A, an even k the reverse. So n = 0 copies the frame to B, n = 1 adds B and the new
    // frame into A, and n = 2 adds A and the new frame into B. The target being read is therefore
    // not the one being written. TVXFXRenderAccumPassUpdateFramebuffer relies on the same parity.
    const uint32_t n = fx->jitteringIteration, k = n + 1;
    // The first frame goes through the plain copy, which overwrites what an earlier accumulation
    // left in B. That is why starting again needs only the iteration at 0, with no clearing of the
    // targets.
    TVXFXRenderPass* step = passNamed(pass, n == 0 ? "simpleCopy" : "addStep");
    const bool odd = k % 2 == 1;
    TVXFramebuffer* destination = framebufferNamed(pass, odd ? "framebufferB" : "framebufferA");
    TVXFXRenderTarget* previous = targetNamed(pass, odd ? "targetA" : "targetB");
    TVXFXRenderTarget* result = targetNamed(pass, odd ? "targetB" : "targetA");
    TVXFXRenderTarget* frame = targetNamed(pass, "color-0");
    if (!frame) {
        TVX_LOG_ERROR("error in pass accum execute - no color input");
        return false;
    }
    if (!previous || !destination || !step) {
        TVX_LOG_ERROR("error in pass accum execute - no target input");
        return false;
    }
    TVXFXRenderPassSetInputNamed(step, "color-0", frame);
    TVXFXRenderPassSetInputNamed(step, "color-1", previous);
    drawInto(e, destination, step, time);
    // With this input set the frame has been added to the sum but nothing is drawn to the output.
    // The image can be shown later by TVXFXRenderAccumPassUpdateFramebuffer.
    if (TVXFXRenderPassGetBooleanInputNamed(pass, kTVXFXJitteringSkipUpdateOutput)) return true;
    showScaled(e, pass, result, k, time);
    return true;
}

// --- screen motion blur ---

void blurSetup(TVXFXRenderPass* pass, TVXEngineContext* e) {
    const int32_t zero = 0;
    // The switch selects the half of the pair that the next frame writes: 0 for B, 1 for A. It is
    // an input of the pass and not a global, so several passes do not disturb each other.
    TVXFXRenderPassSetInputNamed(pass, "switch", RfNumberCreate(nullptr, kRfNumberSInt32Type, &zero).get());
    TVXFXRenderPassSetInputNamed(pass, "copyStep1", internalCopy(e, "copyStep1", "screenMotionBlur").get());
    TVXFXRenderPassSetInputNamed(pass, "copyStep2", internalCopy(e, "copyStep2", nullptr).get());
}

void blurCleanup(TVXFXRenderPass* pass, TVXEngineContext* e) { deletePair(pass, e); }

void blurReshape(TVXFXRenderPass* pass, TVXEngineContext* e, double w, double h) {
    blurCleanup(pass, e);
    // Eight bits per channel are enough here, unlike for accumulation, because the target holds a
    // blended image and not a growing sum.
    makePair(pass, e, w, h, kTVXFXRenderTargetFormatRGBA8);
    // New buffers hold no history yet: the next frame starts it.
    TVXFXRenderPassSetInputNamed(pass, "historySeeded", nullptr);
}

bool blurExecute(TVXFXRenderPass* pass, TVXEngineContext* e, double time) {
    if (!e || !e->rendererContext) return false;
    int32_t s = 0;
    RfNumberGetValue(TVXFXRenderPassGetInputNamed(pass, "switch"), kRfNumberSInt32Type, &s);
    // Destination and result name the same half and history the other one. With the switch at 0
    // the blend reads A and writes B; the next frame reads B and writes A. Reading and writing one
    // texture in the same draw is undefined in OpenGL, hence the pair.
    TVXFramebuffer* destination = framebufferNamed(pass, s ? "framebufferA" : "framebufferB");
    TVXFXRenderTarget* result = targetNamed(pass, s ? "targetA" : "targetB");
    TVXFXRenderTarget* history = targetNamed(pass, s ? "targetB" : "targetA");
    TVXFXRenderTarget* frame = targetNamed(pass, "color-0");
    TVXFXRenderPass* blend = passNamed(pass, "copyStep1");
    TVXFXRenderPass* show = passNamed(pass, "copyStep2");
    if (!frame || !destination || !history || !blend || !show) {
        TVX_LOG_ERROR("screen motion blur: missing input or target");
        return false;
    }
    // The first frame after new buffers is its own history, so that the output starts as the
    // frame instead of fading in from black and transparent.
    if (!TVXFXRenderPassGetInputNamed(pass, "historySeeded")) {
        history = frame;
        const int32_t one = 1;
        TVXFXRenderPassSetInputNamed(pass, "historySeeded", RfNumberCreate(nullptr, kRfNumberSInt32Type, &one).get());
    }
    TVXFXRenderPassSetInputNamed(blend, "color-0", frame);
    TVXFXRenderPassSetInputNamed(blend, "color-1", history);
    drawInto(e, destination, blend, time);
    // The blend went to an offscreen target, since the next frame needs it as history. This second
    // step copies it to the framebuffer bound by the caller.
    TVXFXRenderPassSetInputNamed(show, "color-0", result);
    TVXFXRenderPassExecute(show, e, time);
    // Flipped only at the end of a complete frame. An early return leaves the switch as it was, so
    // the half holding the last good image is still taken as history. Reshape does not reset the
    // switch, which is fine because the seed frame works from either side.
    const int32_t next = 1 - (s ? 1 : 0);
    TVXFXRenderPassSetInputNamed(pass, "switch", RfNumberCreate(nullptr, kRfNumberSInt32Type, &next).get());
    return true;
}

// --- depth of field ---

// A Poisson disk of twelve directions.
constexpr float kDOFKernel[12][2] = {
    {-0.326212f, -0.40581f}, {-0.840144f, -0.07358f}, {-0.695914f, 0.457137f}, {-0.203345f, 0.620716f},
    {0.96234f, -0.194983f},  {0.473434f, -0.480026f}, {0.519456f, 0.767022f},  {0.185461f, -0.893124f},
    {0.507431f, 0.064425f},  {0.89642f, 0.412458f},   {-0.32194f, -0.932615f}, {-0.791559f, -0.59771f},
};

// Null when there is no context, no point of view, or a point of view without a camera, for
// example a node that carries only a light. Callers treat that as having no camera settings.
TVXCamera* pointOfViewCamera(TVXEngineContext* e) {
    TVXNode* pov = e ? TVXEngineContextGetPointOfView(e) : nullptr;
    return pov ? TVXObjectCast<TVXCamera>(TVXNodeGetAttribute(pov, kTVXCameraKey)) : nullptr;
}

// Returns the program object for the pass's program, or null when the pass has no program or there
// is no resource manager. The context is dereferenced, so callers make sure it is not null.
// Programs are requested through this at each use, which lets the passes keep only the program
// description.
TVXFXGLSLProgramObject* residentProgram(TVXFXRenderPass* pass, TVXEngineContext* e) {
    auto* program = TVXObjectCast<TVXFXProgram>(TVXFXRenderPassGetInputNamed(pass, kTVXFXRenderPassProgramKey));
    TVXResourceManager* manager = TVXEngineContextGetResourceManager(e);
    if (!program || !manager) return nullptr;
    return TVXObjectCast<TVXFXGLSLProgramObject>(
        TVXResourceManagerMakeProgramResident(manager, program, e->rendererContext));
}

// Looks a uniform up by name at each call. A name the shader does not have gives -1, and OpenGL
// silently ignores glUniform calls at location -1, so most callers pass the result straight on.
GLint uniformNamed(TVXFXGLSLProgramObject* program, const char* name) {
    return GLint(TVXFXGLSLProgramObjectGetUniformLocationOfSymbolNamed(program, text(name).get()));
}

void dofWeightSetup(TVXFXRenderPass* pass, TVXEngineContext*) {
    Ref<TVXFXGLSLProgram> program = TVXFXGLSLProgramCreateWithName(text("dof2").get());
    // If the program cannot be created the input stays empty. Execute then finds no program object
    // and draws the quad without one.
    if (program) TVXFXRenderPassSetInputNamed(pass, kTVXFXRenderPassProgramKey, program.get());
}

// Corners (−1, −1) … (1, 1) with the texture coordinates (0, 0) … (1, 1) on units 0, 1 and 2.
void drawImmediateQuad() {
    glBegin(GL_QUADS);
    // Corners go round the quad in order, and a corner c maps to position 2c - 1: (0, 1) becomes
    // (-1, 1). The texture coordinates are set before glVertex2f, because that call emits the
    // vertex with the coordinates current at that moment. All three units get the same values, so
    // a shader may sample with any of them.
    const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (const auto& c : corners) {
        for (GLenum unit : {GL_TEXTURE0, GL_TEXTURE1, GL_TEXTURE2}) glMultiTexCoord2f(unit, c[0], c[1]);
        glVertex2f(c[0] * 2 - 1, c[1] * 2 - 1);
    }
    glEnd();
}

// Saves the projection, model and view stacks before a pass loads its own screen-quad matrices.
// Each call needs one popStacks on every way out, or the transforms of later drawing are shifted
// by one level. The three stacks are independent, so popping in the same order is correct.
void pushStacks(TVXRendererContext* rc) {
    for (int32_t kind : {kTVXMatrixProjection, kTVXMatrixModel, kTVXMatrixView})
        TVXRendererContextPushTransforms(rc, kind);
}
void popStacks(TVXRendererContext* rc) {
    for (int32_t kind : {kTVXMatrixProjection, kTVXMatrixModel, kTVXMatrixView})
        TVXRendererContextPopTransforms(rc, kind);
}

bool dofWeightExecute(TVXFXRenderPass* pass, TVXEngineContext* e, double) {
    if (!e || !e->rendererContext) return false;
    TVXRendererContext* rc = e->rendererContext;
    TVXFXRenderTarget* colour = targetNamed(pass, "color-0");
    TVXFXRenderTarget* depth = targetNamed(pass, "depth-0");
    if (!colour) {
        TVX_LOG_ERROR("DOF pass: no input color target");
        return false;
    }
    TVXTexture* colourMap = TVXFXRenderTargetGetTexture(colour);
    TVXTexture* depthMap = depth ? TVXFXRenderTargetGetTexture(depth) : nullptr;
    if (!colourMap) {
        TVX_LOG_ERROR("DOF pass: no input color map");
        return false;
    }
    if (!depthMap) {
        TVX_LOG_ERROR("DOF pass: no input depth map");
        return false;
    }
    // The input checks come before this push and may return directly. From here on an early return
    // has to pop the stacks first, as the branch for a missing camera does.
    pushStacks(rc);
    TVXFXSetUnitProjection(rc);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_LIGHTING);

    TVXNode* pov = TVXEngineContextGetPointOfView(e);
    TVXCamera* camera = pointOfViewCamera(e);
    TVXProjectionInfos* infos = camera ? TVXCameraGetProjectionInfosPtr(camera) : nullptr;
    // The tests run in order of dependence: a camera comes from the point of view and the
    // projection from the camera. The message therefore names the first link that is absent.
    const char* missing = !pov      ? "DOF pass: no point of view"
                          : !camera ? "DOF pass: no camera"
                          : !infos  ? "DOF pass: no projectionInfo"
                                    : nullptr;
    if (missing) {
        TVX_LOG_ERROR("%s", missing);
        popStacks(rc);
        return false;
    }
    const float aperture = TVXCameraGetAperture(camera), f = TVXCameraGetFocalDepth(camera);
    const float n = float(TVXProjectionInfosGetZNear(infos)), far = float(TVXProjectionInfosGetZFar(infos));

    TVXFXGLSLProgramObject* program = residentProgram(pass, e);
    const GLuint programID = program ? TVXFXGLSLProgramObjectGetProgramID(program) : 0;
    if (program) TVXRendererContextBindProgramObject(rc, program);
    // A program object with ID 0 gets no uniforms and no depth map, and the quad is drawn with the
    // colour map only. The depth map is unbound at the end under this same condition, so the two
    // tests must stay alike.
    if (programID) {
        glActiveTexture(GL_TEXTURE1);
        glUniform1i(uniformNamed(program, "depthSampler"), 1);
        TVXFXBindInputTexture(rc, depthMap, 1);
        double dw = 0, dh = 0, cw = 0, ch = 0;
        TVXFXRenderTargetGetBufferSize(depth, &dw, &dh);
        TVXFXRenderTargetGetBufferSize(colour, &cw, &ch);
        // Ratio of the depth buffer's width to the colour buffer's, for targets of different
        // resolution: 2048 over 1024 gives 2. An empty colour target gives 1 and not a division by
        // zero.
        glUniform1f(uniformNamed(program, "zMapFactor"), cw == 0 ? 1.0f : float(dw / cw));
        glActiveTexture(GL_TEXTURE0);
        glUniform1i(uniformNamed(program, "colorSampler"), 0);
        // c0 and c1 always add up to 1 apart from rounding and depend only on the ratio of the far
        // to the near plane. With near 1 and far 100, r is 100, c0 is -49.5 and c1 is 50.5.
        const float r = far / n, c0 = (1 - r) * 0.5f, c1 = (1 + r) * 0.5f;
        glUniform1f(uniformNamed(program, "c0"), c0);
        glUniform1f(uniformNamed(program, "c1"), c1);
        glUniform1f(uniformNamed(program, "aperture"), aperture);
        // Perspective depth of the focal distance, running from 0 at the near plane to 1 at the
        // far plane, and far from linear. With near 1 and far 100, a focal distance of 1 gives 0,
        // 10 gives about 0.909 and 100 gives 1.
        const float windowDepth = ((n * far / (n - far)) / f + far / (far - n));
        glUniform1f(uniformNamed(program, "zFocus"), 1 / (windowDepth * c0 + c1));
    }
    TVXFXBindInputTexture(rc, colourMap, 0);
    glDisable(GL_DEPTH_TEST);
    drawImmediateQuad();
    glEnable(GL_DEPTH_TEST);
    if (program) TVXRendererContextUnbindProgramObject(rc);
    TVXRendererContextUnbindTexture(rc, colourMap, 0);
    if (programID) TVXRendererContextUnbindTexture(rc, depthMap, 1);
    popStacks(rc);
    return true;
}

// The blur kernel follows the camera's aperture and the viewport: its offsets are in texels.
bool dofBlurWillExecute(TVXFXRenderPass* pass, TVXEngineContext* e, double) {
    if (!e || !e->rendererContext) return false;
    TVXCamera* camera = pointOfViewCamera(e);
    // Without a camera, or with depth of field turned off on it, the strength is 0. All twelve
    // offsets then become zero, so the kernel no longer spreads and the pass can stay in the
    // graph.
    const float strength = camera && TVXCameraHasDepthOfField(camera) ? TVXCameraGetAperture(camera) : 0;
    double viewport[4] = {0, 0, 0, 0};
    TVXRendererContextGetViewport(viewport, e->rendererContext);
    TVXProjectionInfos* infos = camera ? TVXCameraGetProjectionInfosPtr(camera) : nullptr;
    // The blur scales with the viewport side that the field of view is tied to: the width when the
    // vertical field is 0, otherwise the height, which is also the choice without a projection.
    const double size = infos && TVXProjectionInfosGetYFov(infos) == 0 ? viewport[2] : viewport[3];
    float scale = strength;
    if (size != 0) {
        // Dividing by 1000 makes the aperture the kernel radius for a viewport side of 1000, so
        // the blur covers the same share of the image at any size. An aperture of 2 at height 720
        // gives a scale of 1.44, and the first kernel x of -0.326212 becomes about -0.47.
        scale = strength * float(size / 1000);
    } else {
        // This can happen on every frame while a view has no size, so the message is written once
        // per process. The atomic exchange lets just one caller see false. The unscaled strength
        // is used in the meantime.
        static std::atomic<bool> logged{false};
        if (!logged.exchange(true)) TVX_LOG_ERROR("DOF: TVXRendererContextGetViewport return null viewport");
    }
    TVXFXGLSLProgramObject* program = residentProgram(pass, e);
    // Without a program there is nothing to upload, and that is not treated as a failure: the
    // callback still returns true.
    if (!program) return true;
    TVXRendererContextBindProgramObject(e->rendererContext, program);
    // Arrays are listed by their first element.
    GLint kernel = uniformNamed(program, "kernel");
    if (kernel == -1) kernel = uniformNamed(program, "kernel[0]");
    if (kernel == -1) {
        TVX_LOG_ERROR("can't find kernel in dof");
    } else {
        float offsets[12][2];
        for (int i = 0; i < 12; ++i)
            for (int j = 0; j < 2; ++j) offsets[i][j] = kDOFKernel[i][j] * scale;
        // Uniform values belong to the program object, so they survive the unbinding below and are
        // in place when the copy callbacks bind the program to draw.
        glUniform2fv(kernel, 12, &offsets[0][0]);
    }
    TVXRendererContextUnbindProgramObject(e->rendererContext);
    return true;
}

// Pass tables are filled by position: execute, setup, reshape and cleanup come first and the slot
// list is seventh. Entries have to follow the member order of TVXFXRenderPassCallbacks, since a
// callback of the right type in the wrong place compiles without a warning.
const TVXFXRenderPassCallbacks kDOFWeightCallbacks = {dofWeightExecute, dofWeightSetup, nullptr,    nullptr,
                                                      nullptr,          nullptr,        colourSlot, nullptr,
                                                      nullptr,          nullptr,        nullptr};

// Takes the stock copy callbacks and replaces one entry. The table is built at the first call and
// not at program start, so it does not depend on whether the copy table in another source file has
// been initialised yet. As a static it outlives every pass that points to it.
const TVXFXRenderPassCallbacks* dofBlurCallbacks() {
    static const TVXFXRenderPassCallbacks callbacks = [] {
        TVXFXRenderPassCallbacks c = kTVXFXRenderPassCopyCallbacks;
        c.willExecute = dofBlurWillExecute;
        return c;
    }();
    return &callbacks;
}

// --- spot shadow ---

void setUniform1i(TVXFXGLSLProgramObject* program, int64_t index, int32_t value) {
    if (const int64_t at = TVXFXGLSLProgramObjectGetUniformLocation(program, index); at != -1)
        glUniform1i(GLint(at), value);
}
// These setters write to whichever program is current, so the program has to be bound first.
// Location -1 means the linked shader does not have the uniform, and the value is skipped.
void setUniform1f(TVXFXGLSLProgramObject* program, int64_t index, float value) {
    if (const int64_t at = TVXFXGLSLProgramObjectGetUniformLocation(program, index); at != -1)
        glUniform1f(GLint(at), value);
}
void setUniformMatrix(TVXFXGLSLProgramObject* program, int64_t index, const TVXMatrix4x4& m) {
    const int64_t at = TVXFXGLSLProgramObjectGetUniformLocation(program, index);
    if (at == -1) return;
    // Values are narrowed to float and passed in stored order without transposition, so the matrix
    // layout has to be the one the shaders expect.
    float values[16];
    for (int i = 0; i < 16; ++i) values[i] = float(m.m[i]);
    glUniformMatrix4fv(GLint(at), 1, GL_FALSE, values);
}
// A sampler uniform is written only when the program object's tracked value differs.
void setSampler(TVXFXGLSLProgramObject* program, int64_t index, uint64_t unit) {
    // The tracked value saves a GL call per sampler and frame. It stays right only if these
    // samplers are written through this function alone; writing one with setUniform1i would leave
    // the record stale and a later call could be skipped wrongly.
    const int64_t at = TVXFXGLSLProgramObjectGetUniformLocation(program, index);
    if (at == -1 || TVXFXGLSLProgramObjectGetUniformValueAtIndex(program, index) == unit) return;
    glUniform1i(GLint(at), GLint(unit));
    TVXFXGLSLProgramObjectSetUniformValueAtIndex(program, index, unit);
}

// Indices into kShadowUniforms and also the uniform indices registered with the program. A new
// uniform must be added at the same position in both lists, or values go to the wrong uniform.
enum : int64_t {
    kShadowMVP,
    kShadowKernel,
    kShadowLargeKernelSize,
    kShadowSmallKernelSize,
    kShadowColorSampler,
    kShadowDepthSampler,
    kShadowLightDepthSampler,
    kShadowZMapFactor,
    kShadowLightPosition,
    kShadowLightMVP,
    kShadowLightMVPInverse,
    kShadowViewport,
    kShadowCameraMVPInverse,
    kShadowSoftenFactor,
    kShadowColor,
};
constexpr const char* kShadowUniforms[] = {
    "u_mvpMatrix",       "kernel",       "largeKernelSize", "smallKernelSize", "colorSampler", "depthSampler",
    "lightDepthSampler", "zMapFactor",   "lightPosition",   "light_MVP",       "light_MVP_i",  "viewport",
    "camera_MVP_i",      "softenFactor", "shadowColor",
};

void spotShadowSetup(TVXFXRenderPass* pass, TVXEngineContext* e) {
    Ref<TVXFXGLSLProgram> program = TVXFXGLSLProgramCreateWithName(text("spotShadow").get());
    if (!program || !e || !e->rendererContext) return;
    TVXFXGLSLProgramSetAttributeIndex(program.get(), text("a_position").get(), 0);
    TVXFXGLSLProgramSetAttributeIndex(program.get(), text("a_texCoord0").get(), 1);
    // Registers each name under its position in the table. This precedes residentProgram because
    // the program object made there is then queried by these indices, in setup as well as in
    // execute.
    for (int64_t i = 0; i < int64_t(std::size(kShadowUniforms)); ++i)
        TVXFXGLSLProgramSetUniformIndex(program.get(), text(kShadowUniforms[i]).get(), i);
    TVXFXRenderPassSetInputNamed(pass, kTVXFXRenderPassProgramKey, program.get());
    TVXFXGLSLProgramObject* object = residentProgram(pass, e);
    if (!object) return;
    const uint32_t n = TVXFXSpotShadowKernelSize(TVXFXMaskedRendererID(e->rendererContext));
    // Two floats, x and y, for each kernel point. The kernel depends on the renderer only, so it
    // is uploaded once here and execute does not repeat it.
    std::vector<float> points(2 * size_t(n));
    TVXFXSpotShadowKernel(n, points.data());
    TVXRendererContextBindProgramObject(e->rendererContext, object);
    if (const int64_t at = TVXFXGLSLProgramObjectGetUniformLocation(object, kShadowKernel); at != -1)
        glUniform2fv(GLint(at), GLsizei(n), points.data());
    setUniform1i(object, kShadowLargeKernelSize, int32_t(n));
    // The small kernel size is a quarter of the large one, 8 of 32, which is the number of points
    // in one ring. The outermost ring stands first in the array.
    setUniform1i(object, kShadowSmallKernelSize, int32_t(n / 4));
    TVXRendererContextUnbindProgramObject(e->rendererContext);
}

// The shadow pass owns no buffers that depend on the size. Execute reads the viewport and the
// target sizes anew each time, so a reshape has nothing to rebuild.
void noReshape(TVXFXRenderPass*, TVXEngineContext*, double, double) {}

// World to clip space through the node's view and the projection for the viewport.
bool viewProjection(TVXNode* node, TVXProjectionInfos* infos, const double viewport[4], TVXMatrix4x4* out) {
    // The view matrix is the inverse of the node's world matrix, which works the same for cameras
    // and lights. Returns false when there is no projection or the world matrix cannot be
    // inverted, for example with a zero scale; the output is not written then and must not be
    // used.
    TVXMatrix4x4 world, view;
    TVXNodeComputeWorldMatrix(node, &world);
    const TVXVector4 area{viewport[0], viewport[1], viewport[2], viewport[3]};
    const TVXMatrix4x4* projection = TVXProjectionInfosGetMatrix(infos, &area);
    if (!projection || !TVXMatrix4x4Invert(&world, &view)) return false;
    TVXMatrix4x4Mult(&view, projection, out);
    return true;
}

bool spotShadowExecute(TVXFXRenderPass* pass, TVXEngineContext* e, double) {
    if (!e || !e->rendererContext) return false;
    TVXRendererContext* rc = e->rendererContext;
    TVXFXRenderTarget* colour = targetNamed(pass, "color-0");
    TVXFXRenderTarget* lightDepth = targetNamed(pass, "color-1");
    TVXFXRenderTarget* depth = targetNamed(pass, "depth-0");
    TVXNode* lightNode = TVXObjectCast<TVXNode>(TVXFXRenderPassGetInputNamed(pass, "light"));
    TVXLight* light = lightNode ? TVXObjectCast<TVXLight>(TVXNodeGetAttribute(lightNode, kTVXLightKey)) : nullptr;
    // Reports the first missing input. All of these tests come before pushStacks, so this return
    // has nothing to restore.
    const char* missing = !colour       ? "spotShadow pass: no input color target"
                          : !depth      ? "spotShadow pass: no input depth target"
                          : !lightDepth ? "spotShadow pass: no input light depth target"
                          : !lightNode  ? "spotShadow pass: no input light node"
                          : !light      ? "spotShadow pass: no input light"
                                        : nullptr;
    if (missing) {
        TVX_LOG_ERROR("%s", missing);
        return false;
    }
    pushStacks(rc);
    double viewport[4] = {0, 0, 0, 0};
    // The caller's viewport feeds the projection matrices of both the light and the point of view
    // further down.
    TVXRendererContextGetViewport(viewport, rc);
    TVXFXSetUnitProjection(rc);
    TVXMatrix4x4 scale;
    const TVXVector3 factors{2, 2, 1};
    TVXMatrix4x4MakeScale(&scale, &factors);
    // Set before the model-view-projection matrix is computed below, which has to include this
    // scale for the pass quad.
    TVXRendererContextSetMatrix4x4(rc, kTVXMatrixModel, &scale);

    TVXFXGLSLProgramObject* program = residentProgram(pass, e);
    TVXTexture* colourMap = TVXFXRenderTargetGetTexture(colour);
    TVXTexture* depthMap = TVXFXRenderTargetGetTexture(depth);
    TVXTexture* lightMap = TVXFXRenderTargetGetTexture(lightDepth);
    if (program) {
        TVXRendererContextBindProgramObject(rc, program);
        TVXMatrix4x4 mvp;
        TVXRendererContextComputeModelViewProjectionMatrix(&mvp, rc);
        setUniformMatrix(program, kShadowMVP, mvp);
        // The units are fixed for the whole function: 0 scene colour, 1 scene depth, 2 depth seen
        // from the light. The bind calls, the sampler values and the unbind calls at the end must
        // agree on them.
        setSampler(program, kShadowColorSampler, 0);
        setSampler(program, kShadowDepthSampler, 1);
        setSampler(program, kShadowLightDepthSampler, 2);
        if (depthMap) TVXFXBindInputTexture(rc, depthMap, 1);
        if (lightMap) TVXFXBindInputTexture(rc, lightMap, 2);
        double cw = 0, ch = 0, dw = 0, dh = 0;
        TVXFXRenderTargetGetBufferSize(colour, &cw, &ch);
        TVXFXRenderTargetGetBufferSize(depth, &dw, &dh);
        setUniform1f(program, kShadowZMapFactor, cw == 0 ? 1.0f : float(dw / cw));
        if (const int64_t at = TVXFXGLSLProgramObjectGetUniformLocation(program, kShadowViewport); at != -1)
            glUniform2f(GLint(at), float(cw), float(ch));
        TVXProjectionInfos lightInfos{};
        TVXMatrix4x4 lightMVP, inverse;
        // Both directions are uploaded: the matrix takes world positions into the light's clip
        // space, and its inverse leads back. An inverse is sent only when the matrix can be
        // inverted.
        if (TVXLightGetProjectionInfo(light, &lightInfos) &&
            viewProjection(lightNode, &lightInfos, viewport, &lightMVP)) {
            setUniformMatrix(program, kShadowLightMVP, lightMVP);
            if (TVXMatrix4x4Invert(&lightMVP, &inverse)) setUniformMatrix(program, kShadowLightMVPInverse, inverse);
        }
        TVXNode* pov = TVXEngineContextGetPointOfView(e);
        // The point of view may be a light instead of a camera. A camera takes precedence; for a
        // light the projection is copied into povInfos, which must stay alive as long as infos
        // points to it.
        TVXCamera* camera = pov ? TVXObjectCast<TVXCamera>(TVXNodeGetAttribute(pov, kTVXCameraKey)) : nullptr;
        TVXLight* povLight = pov && !camera ? TVXObjectCast<TVXLight>(TVXNodeGetAttribute(pov, kTVXLightKey)) : nullptr;
        TVXProjectionInfos povInfos{};
        TVXProjectionInfos* infos = camera ? TVXCameraGetProjectionInfosPtr(camera)
                                    : povLight && TVXLightGetProjectionInfo(povLight, &povInfos) ? &povInfos
                                                                                                 : nullptr;
        TVXMatrix4x4 cameraMVP;
        // The inverse lets the shader get from a screen position and its depth back to world
        // space. When no usable projection is found an error is logged, yet the quad is still
        // drawn and the clean-up below still runs.
        if (infos && viewProjection(pov, infos, viewport, &cameraMVP)) {
            if (TVXMatrix4x4Invert(&cameraMVP, &inverse)) setUniformMatrix(program, kShadowCameraMVPInverse, inverse);
            setUniform1f(program, kShadowSoftenFactor, TVXLightGetShadowSoftenFactor(light));
            if (const int64_t at = TVXFXGLSLProgramObjectGetUniformLocation(program, kShadowColor); at != -1) {
                const TVXColor4* c = TVXLightGetShadowColor(light);
                glUniform4f(GLint(at), c->r, c->g, c->b, c->a);
            }
        } else {
            TVX_LOG_ERROR("execute spot shadow: no camera");
        }
    }
    if (colourMap) TVXFXBindInputTexture(rc, colourMap, 0);
    // The three states are read before they are switched off and put back one by one after the
    // quad, so a caller that had culling or lighting off does not find it on.
    const bool culling = TVXRendererContextIsEnabled(rc, kTVXCapabilityCullFace);
    const bool depthTest = TVXRendererContextIsEnabled(rc, kTVXCapabilityDepthTest);
    const bool lighting = TVXRendererContextIsEnabled(rc, kTVXCapabilityLighting);
    for (uint32_t capability : {kTVXCapabilityLighting, kTVXCapabilityCullFace, kTVXCapabilityDepthTest})
        VXTVX_RendererContextSetEnable(rc, capability, false);
    TVXFXDrawPassQuad(pass, e, program);
    VXTVX_RendererContextSetEnable(rc, kTVXCapabilityCullFace, culling);
    VXTVX_RendererContextSetEnable(rc, kTVXCapabilityDepthTest, depthTest);
    VXTVX_RendererContextSetEnable(rc, kTVXCapabilityLighting, lighting);
    if (program) TVXRendererContextUnbindProgramObject(rc);
    if (colourMap) TVXRendererContextUnbindTexture(rc, colourMap, 0);
    // Units 1 and 2 are bound only inside the program block, so they are released only when there
    // was a program. Unit 0 is bound in either case.
    if (program && depthMap) TVXRendererContextUnbindTexture(rc, depthMap, 1);
    if (program && lightMap) TVXRendererContextUnbindTexture(rc, lightMap, 2);
    popStacks(rc);
    return true;
}

// --- ambient occlusion ---

// The normal-and-depth program writes the eye-space depth over the camera's depth range.
void ssaoSceneSetup(TVXFXRenderPass* pass, TVXEngineContext* e) {
    const std::string* name = RfStringGetText(TVXFXRenderPassGetInputNamed(pass, kTVXFXRenderPassProgramNameKey));
    if (!name || !e) return;
    Ref<TVXFXGLSLProgram> program = TVXFXGLSLProgramCreateWithName(text(name->c_str()).get());
    if (!program) return;
    // Index 0 is the number ssaoSceneWillExecute uses for this uniform, so the two have to change
    // together.
    TVXFXGLSLProgramSetUniformIndex(program.get(), text("u_invZRange").get(), 0);
    TVXFXRenderPassSetInputNamed(pass, kTVXFXRenderPassProgramKey, program.get());
    if (TVXFXGLSLProgramObject* object = residentProgram(pass, e))
        TVXFXRenderPassSetInputNamed(pass, "programObject", object);
}

bool ssaoSceneWillExecute(TVXFXRenderPass* pass, TVXEngineContext* e, double) {
    // A null context gives no camera, and without a camera the program is not asked for. That
    // ordering keeps residentProgram from being called with a null context.
    TVXCamera* camera = pointOfViewCamera(e);
    TVXFXGLSLProgramObject* program = camera ? residentProgram(pass, e) : nullptr;
    if (!program) return true;
    TVXProjectionInfos* infos = TVXCameraGetProjectionInfosPtr(camera);
    const double range = TVXProjectionInfosGetZFar(infos) - TVXProjectionInfosGetZNear(infos);
    TVXRendererContextBindProgramObject(e->rendererContext, program);
    // Near 1 and far 101 give 0.01, so a depth difference across the whole range becomes 1. An
    // empty or reversed range falls back to 1 in place of a division by zero or a negative factor.
    setUniform1f(program, 0, range > 0 ? float(1 / range) : 1.0f);
    TVXRendererContextUnbindProgramObject(e->rendererContext);
    return true;
}

uint32_t ssaoTargetType(TVXFXRenderPass*, RfStringRef slot) {
    // The first colour slot carries normals and depth, which need float precision: 8 bits would
    // leave 256 depth steps over the whole camera range. Other slots get the ordinary 8-bit
    // format.
    const std::string* name = RfStringGetText(slot);
    return name && *name == "color-0" ? kTVXFXRenderTargetFormatRGBA32F : kTVXFXRenderTargetFormatRGBA8;
}

const TVXFXRenderPassCallbacks* ssaoSceneCallbacks() {
    static const TVXFXRenderPassCallbacks callbacks = [] {
        TVXFXRenderPassCallbacks c = kTVXFXRenderPassNodeTreeCallbacks;
        c.setup = ssaoSceneSetup;
        c.willExecute = ssaoSceneWillExecute;
        c.targetTypeForSlot = ssaoTargetType;
        return c;
    }();
    return &callbacks;
}

// Indices for the occlusion uniforms, starting at 5 so that 0 to 4 stay untouched on a program
// that the copy setup has already prepared. computeAOSetup numbers its names by counting up from
// kAOSize, so its list must keep this order.
enum : int64_t {
    kAOSize = 5,
    kAOGlobalStrength,
    kAOIntensityPerSample,
    kAORadius,
    kAOSphereSamples,
    kAOSampleCount,
};

void computeAOSetup(TVXFXRenderPass* pass, TVXEngineContext* e) {
    // The stock copy setup has to run first, because the program is read back from the pass right
    // after it. If it stored none, no uniforms are registered and the pass goes on without these
    // values.
    kTVXFXRenderPassCopyCallbacks.setup(pass, e);
    auto* program = TVXObjectCast<TVXFXGLSLProgram>(TVXFXRenderPassGetInputNamed(pass, kTVXFXRenderPassProgramKey));
    if (!program) return;
    int64_t index = kAOSize;
    for (const char* name : {"u_textureSampler0Size", "u_globalStrength", "u_intensityPerSample", "u_radius",
                             "u_sphereSamples", "u_sampleCount"})
        TVXFXGLSLProgramSetUniformIndex(program, text(name).get(), index++);
}

bool computeAOWillExecute(TVXFXRenderPass* pass, TVXEngineContext* e, double) {
    TVXFXGLSLProgramObject* program = e ? residentProgram(pass, e) : nullptr;
    if (!program) return true;
    // The parameters are read each time this callback runs, so new values for radius, strength or
    // sample count take effect without building the graph again. A missing option, or one that is
    // not a dictionary, leaves the pointer null.
    const KsValue* option = TVXEngineContextGetRenderingOptionForKey(e, kTVXEngineRenderingOptionSSAOParameters);
    const KsDictionary* parameters = option ? option->getIfDictionary() : nullptr;
    const uint32_t count = TVXFXSSAOSampleCount(parameters);
    TVXRendererContextBindProgramObject(e->rendererContext, program);
    double w = 0, h = 0;
    if (TVXFXRenderTarget* source = targetNamed(pass, "color-0")) TVXFXRenderTargetGetBufferSize(source, &w, &h);
    if (const int64_t at = TVXFXGLSLProgramObjectGetUniformLocation(program, kAOSize); at != -1)
        glUniform2f(GLint(at), float(w), float(h));
    setUniform1f(program, kAORadius, TVXDictionaryFloatValueForKey(parameters, "radius", 0.02f));
    setUniform1f(program, kAOIntensityPerSample, TVXDictionaryFloatValueForKey(parameters, "intensityPerSample", 1));
    setUniform1f(program, kAOGlobalStrength, TVXDictionaryFloatValueForKey(parameters, "globalStrength", 0.24f));
    // Sized for the upper limit of 64 that TVXFXSSAOSampleCount enforces. Only the first count
    // vectors are filled, and only those are uploaded; the rest of the array is not initialised.
    float samples[64][3];
    TVXFXSSAOSphereSamples(count, &samples[0][0]);
    if (const int64_t at = TVXFXGLSLProgramObjectGetUniformLocation(program, kAOSphereSamples); at != -1)
        glUniform3fv(GLint(at), GLsizei(count), &samples[0][0]);
    setUniform1i(program, kAOSampleCount, int32_t(count));
    return true;
}

const TVXFXRenderPassCallbacks* computeAOCallbacks() {
    static const TVXFXRenderPassCallbacks callbacks = [] {
        TVXFXRenderPassCallbacks c = kTVXFXRenderPassCopyCallbacks;
        c.setup = computeAOSetup;
        c.willExecute = computeAOWillExecute;
        return c;
    }();
    return &callbacks;
}

// --- edge smoothing ---

// Draws the screen quad over the two textures (units 0 and 1) with lighting and depth testing off;
// `program` is current meanwhile when given.
void drawOverTwoTextures(TVXEngineContext* e, TVXTexture* unit0, TVXTexture* unit1, const std::function<void()>& bind,
                         const std::function<void()>& release) {
    TVXRendererContext* rc = e->rendererContext;
    // The projection and the modelview matrix are overwritten here and not restored, so callers
    // wrap this function in pushStacks and popStacks.
    TVXFXSetUnitProjection(rc);
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    TVXFXBindInputTexture(rc, unit0, 0);
    TVXFXBindInputTexture(rc, unit1, 1);
    // Called after both textures are bound and before the quad, which is when the caller makes its
    // program current and points its samplers at units 0 and 1. The release callback follows the
    // draw, and both run exactly once.
    bind();
    glColor4f(1, 1, 1, 1);
    drawImmediateQuad();
    glEnable(GL_LIGHTING);
    glEnable(GL_DEPTH_TEST);
    release();
    TVXRendererContextUnbindTexture(rc, unit0, 0);
    TVXRendererContextUnbindTexture(rc, unit1, 1);
    glActiveTexture(GL_TEXTURE0);
}

void edgeDetectionSetup(TVXFXRenderPass* pass, TVXEngineContext* e) {
    Ref<TVXFXGLSLProgram> program = TVXFXGLSLProgramCreateWithName(text("edgeDetection").get());
    if (!program) {
        TVX_LOG_ERROR("can't load shader named edgeDetection");
        return;
    }
    // The program description is kept next to the program object so that both live as long as the
    // pass. Execute uses only the object, which is made once here and not requested per frame.
    TVXFXRenderPassSetInputNamed(pass, "shader", program.get());
    TVXResourceManager* manager = e ? TVXEngineContextGetResourceManager(e) : nullptr;
    if (manager)
        TVXFXRenderPassSetInputNamed(pass, "programObject",
                                     TVXResourceManagerMakeProgramResident(
                                         manager, TVXObjectCast<TVXFXProgram>(program.get()), e->rendererContext));
}

bool edgeDetectionExecute(TVXFXRenderPass* pass, TVXEngineContext* e, double) {
    if (!e || !e->rendererContext) return false;
    TVXFXRenderTarget* depth = targetNamed(pass, "depth-0");
    TVXFXRenderTarget* normals = targetNamed(pass, "color-0");
    TVXTexture* depthMap = depth ? TVXFXRenderTargetGetTexture(depth) : nullptr;
    TVXTexture* normalMap = normals ? TVXFXRenderTargetGetTexture(normals) : nullptr;
    const char* missing = !depth                    ? "edge detection pass %@: missing depth input"
                          : !normals                ? "edge detection pass %@: missing normal input"
                          : !depthMap || !normalMap ? "edge detection pass %@: missing texture"
                                                    : nullptr;
    if (missing) {
        // The chosen message serves as the format string and the pass as its single argument, so
        // each of these messages has to contain exactly one %@.
        TVX_LOG_ERROR(missing, pass);
        return false;
    }
    auto* program = TVXObjectCast<TVXFXGLSLProgramObject>(TVXFXRenderPassGetInputNamed(pass, "programObject"));
    const GLuint id = program ? TVXFXGLSLProgramObjectGetProgramID(program) : 0;
    pushStacks(e->rendererContext);
    // Depth goes to unit 0 and normals to unit 1, matching the sampler values set in the bind
    // callback.
    drawOverTwoTextures(
        e, depthMap, normalMap,
        [&] {
            if (!program) return;
            glUseProgram(id);
            // With ID 0 no program is current, and setting a uniform then would be an OpenGL
            // error.
            if (id == 0) return;
            glUniform1i(uniformNamed(program, "depthTexture"), 0);
            glUniform1i(uniformNamed(program, "normalTexture"), 1);
        },
        [&] {
            if (program) glUseProgram(0);
        });
    popStacks(e->rendererContext);
    return true;
}

void weightedBlurSetup(TVXFXRenderPass* pass, TVXEngineContext*) {
    Ref<TVXFXGLSLProgram> program = TVXFXGLSLProgramCreateWithName(text("weightedBlur").get());
    if (!program) return;
    // Indices 0 and 1 happen to equal the texture units used in execute, where
    // setUniform1i(program, 0, 0) means uniform index 0, unit 0.
    TVXFXGLSLProgramSetUniformIndex(program.get(), text("colorMap").get(), 0);
    TVXFXGLSLProgramSetUniformIndex(program.get(), text("weightMap").get(), 1);
    TVXFXRenderPassSetInputNamed(pass, kTVXFXRenderPassProgramKey, program.get());
}

bool weightedBlurExecute(TVXFXRenderPass* pass, TVXEngineContext* e, double) {
    if (!e || !e->rendererContext) return false;
    TVXRendererContext* rc = e->rendererContext;
    // The input slots are the reverse of the texture units: the edge weights arrive in color-0 but
    // go to unit 1, and the scene arrives in color-1 but goes to unit 0. The order of arguments to
    // drawOverTwoTextures makes the swap.
    TVXFXRenderTarget* weights = targetNamed(pass, "color-0");
    TVXFXRenderTarget* scene = targetNamed(pass, "color-1");
    if (!weights || !scene) {
        TVX_LOG_ERROR("weighted blur pass %@: no input color target", pass);
        return false;
    }
    pushStacks(rc);
    TVXTexture* weightMap = TVXFXRenderTargetGetTexture(weights);
    TVXTexture* colourMap = TVXFXRenderTargetGetTexture(scene);
    if (!weightMap || !colourMap) {
        TVX_LOG_ERROR("weighted blur pass: no input color map");
        // The stacks are already pushed at this point, so this return has to pop them, unlike the
        // one for missing targets above.
        popStacks(rc);
        return false;
    }
    TVXFXGLSLProgramObject* program = residentProgram(pass, e);
    drawOverTwoTextures(
        e, colourMap, weightMap,
        [&] {
            if (!program) return;
            TVXRendererContextBindProgramObject(rc, program);
            setUniform1i(program, 0, 0);
            setUniform1i(program, 1, 1);
        },
        [&] {
            if (program) TVXRendererContextUnbindProgramObject(rc);
        });
    popStacks(rc);
    return true;
}
}  // namespace

const TVXFXRenderPassCallbacks kTVXFXRenderPassAccumCallbacks = {accumExecute, accumSetup, accumReshape, accumCleanup,
                                                                 nullptr,      nullptr,    colourSlot,   nullptr,
                                                                 nullptr,      nullptr,    nullptr};

const TVXFXRenderPassCallbacks kTVXFXRenderPassScreenMotionBlurCallbacks = {
    blurExecute, blurSetup, blurReshape, blurCleanup, nullptr, nullptr, colourSlot, nullptr, nullptr, nullptr, nullptr};

// The graph is not needed for a single pass. The parameter is there so that the function fits the
// creator table of the scheduler.
Ref<TVXFXRenderPass> TVXFXRenderPassCreateAccumPass(TVXFXRenderGraph*) {
    return TVXFXRenderPassCreateWithName(text(kTVXFXRenderPassAccumName).get(), &kTVXFXRenderPassAccumCallbacks);
}

Ref<TVXFXRenderPass> TVXFXRenderPassCreateScreenMotionBlurPass(TVXFXRenderGraph*) {
    return TVXFXRenderPassCreateWithName(text(kTVXFXRenderPassScreenMotionBlurName).get(),
                                         &kTVXFXRenderPassScreenMotionBlurCallbacks);
}

// Builds a chain that filters the bright parts, blurs them across and then down, and adds the
// result to the unfiltered image. Blurring in two passes costs far fewer samples than one square
// kernel: 9 + 9 instead of 81 for a width of 9.
Ref<TVXFXRenderPass> TVXFXRenderPassCreateGlowPass(TVXFXRenderGraph* graph) {
    auto copy = [](const char* name, const char* program) {
        Ref<TVXFXRenderPass> pass = TVXFXRenderPassCreateWithName(text(name).get(), &kTVXFXRenderPassCopyCallbacks);
        if (program) TVXFXRenderPassSetInputNamed(pass.get(), kTVXFXRenderPassProgramNameKey, text(program).get());
        return pass;
    };
    Ref<TVXFXRenderPass> group = TVXFXRenderPassCreateWithName(text(kTVXFXRenderPassGlowName).get(), nullptr);
    Ref<TVXFXRenderPass> filter = copy("FilterColor", "FilterColor");
    Ref<TVXFXRenderPass> across = copy("BlurHorizontal", "BlurHorz");
    Ref<TVXFXRenderPass> down = copy("BlurVertical", "BlurVert");
    Ref<TVXFXRenderPass> compose = copy("Compose Glow", nullptr);
    const float half = 0.5f;
    TVXFXRenderPassSetInputNamed(across.get(), kTVXFXRenderPassCopySizeFactor,
                                 RfNumberCreate(nullptr, kRfNumberFloat32Type, &half).get());
    // Compose has no program of its own. This parameter makes the copy add color-1, the blurred
    // glow, to color-0, the scene.
    TVXFXRenderPassSetInputNamed(compose.get(), kTVXFXRenderPassCombineRGBParameter, text(kTVXAdd).get());
    Ref<RfString> colour0 = text("color-0"), colour1 = text("color-1");
    // The receiver comes first and the producer second: this line feeds the output of the filter
    // into the horizontal blur. Swapping the pairs would turn the chain round.
    TVXFXRenderGraphAddConnexion(graph, across.get(), colour0.get(), filter.get(), colour0.get());
    TVXFXRenderGraphAddConnexion(graph, down.get(), colour0.get(), across.get(), colour0.get());
    TVXFXRenderGraphAddConnexion(graph, compose.get(), colour1.get(), down.get(), colour0.get());
    // Only the last pass is added to the group; the others are reached through its connexions. The
    // other groups below are built the same way.
    TVXFXRenderPassAddSubPass(group.get(), compose.get());
    TVXFXRenderPassPublishInput(compose.get(), colour0.get(), group.get(), colour0.get());
    // The group's one colour input is published to two receivers, so the filter and the final
    // composition work from the same image.
    TVXFXRenderPassPublishInput(filter.get(), colour0.get(), group.get(), colour0.get());
    TVXFXRenderPassPublishOutput(compose.get(), colour0.get(), group.get(), colour0.get());
    return group;
}

Ref<TVXFXRenderPass> TVXFXRenderPassCreateDOFPass(TVXFXRenderGraph* graph) {
    Ref<TVXFXRenderPass> group = TVXFXRenderPassCreateWithName(text(kTVXFXRenderPassDOFName).get(), nullptr);
    Ref<TVXFXRenderPass> weight =
        TVXFXRenderPassCreateWithName(text("DOF - compute weight").get(), &kDOFWeightCallbacks);
    Ref<TVXFXRenderPass> blur = TVXFXRenderPassCreateWithName(text("DOF - blur").get(), dofBlurCallbacks());
    TVXFXRenderPassSetInputNamed(blur.get(), kTVXFXRenderPassProgramNameKey, text("dofBlur").get());
    Ref<RfString> colour0 = text("color-0"), colour1 = text("color-1"), depth0 = text("depth-0");
    // The blur gets the computed weights in color-1 and the sharp image in color-0, which is
    // published from the group below. The depth goes to the weight pass alone.
    TVXFXRenderGraphAddConnexion(graph, blur.get(), colour1.get(), weight.get(), colour0.get());
    TVXFXRenderPassAddSubPass(group.get(), blur.get());
    TVXFXRenderPassPublishInput(weight.get(), colour0.get(), group.get(), colour0.get());
    TVXFXRenderPassPublishInput(blur.get(), colour0.get(), group.get(), colour0.get());
    TVXFXRenderPassPublishInput(weight.get(), depth0.get(), group.get(), depth0.get());
    TVXFXRenderPassPublishOutput(blur.get(), colour0.get(), group.get(), colour0.get());
    return group;
}

const TVXFXRenderPassCallbacks kTVXFXRenderPassSpotShadowCallbacks = {
    spotShadowExecute, spotShadowSetup, noReshape, nullptr, nullptr, nullptr,
    colourSlot,        nullptr,         nullptr,   nullptr, nullptr};

// Expects an identifier that is already masked, as TVXFXMaskedRendererID returns it; a raw one
// could miss both comparisons and get 32. All three sizes are multiples of 4, as the four rings of
// the kernel and the n / 4 in setup require.
uint32_t TVXFXSpotShadowKernelSize(int32_t maskedRendererID) {
    if (maskedRendererID == 0x24400) return 16;
    if (maskedRendererID == 0x24300) return 8;
    return 32;
}

// Fills four rings of count / 4 points each, with radii 1, 0.75, 0.5 and 0.25, outermost first.
// The buffer must hold 2 * count floats. Counts below 4 write nothing, and a remainder stays
// unwritten: count 10 gives 2 points per ring and fills 8.
void TVXFXSpotShadowKernel(uint32_t count, float* points) {
    if (!TVX_CHECK_ARGUMENT(points)) return;
    const uint32_t perRing = count / 4;
    if (perRing == 0) return;
    const float step = float(2 * M_PI) / float(perRing);
    for (uint32_t ring = 0; ring < 4; ++ring) {
        const float radius = 1.0f - 0.25f * float(ring);
        for (uint32_t j = 0; j < perRing; ++j) {
            // Each ring starts half a step further round than the one before, so the points do not
            // line up along spokes. For count 16 a step is 90 degrees: ring 2, j = 1 is point 9,
            // at 90 + 90 = 180 degrees with radius 0.5, so about (-0.5, 0).
            const float angle = float(ring) * step / 2 + float(j) * step;
            points[2 * (ring * perRing + j)] = radius * std::cos(angle);
            points[2 * (ring * perRing + j) + 1] = radius * std::sin(angle);
        }
    }
}

Ref<TVXFXRenderPass> TVXFXRenderPassCreateSpotShadowPass(TVXFXRenderGraph* graph, TVXNode* lightNode) {
    // Returns null without a light node, before anything is added to the graph.
    if (!TVX_CHECK_ARGUMENT(lightNode)) return nullptr;
    Ref<TVXFXRenderPass> group = TVXFXRenderPassCreateWithName(text("Spot shadow group").get(), nullptr);
    Ref<TVXFXRenderPass> fromLight =
        TVXFXRenderPassCreateWithName(text("Render mesh from light").get(), &kTVXFXRenderPassNodeTreeCallbacks);
    // Rendering the scene with the light as point of view gives the depth map that tells which
    // surfaces the light reaches.
    TVXFXRenderPassSetInputNamed(fromLight.get(), kTVXFXRenderPassPointOfView, lightNode);
    TVXFXRenderPassSetInputNamed(fromLight.get(), kTVXFXRenderPassNoJittering, kRfBooleanFalse);
    // Opaque elements draw unlit white: only their depth is read.
    Ref<TVXEffectCommonProfile> unlit = TVXEffectCommonProfileCreate();
    TVXEffectCommonProfileSetLightingModel(unlit.get(), kTVXLightingModelNone);
    const TVXColor4 white{1, 1, 1, 1};
    TVXEffectCommonProfileSetColor(unlit.get(), kTVXEffectPropertyDiffuse, &white);
    TVXFXRenderPassSetInputNamed(fromLight.get(), kTVXFXRenderPassProfileKey, unlit.get());
    Ref<TVXFXRenderPass> cast =
        TVXFXRenderPassCreateWithName(text("Cast spot shadow").get(), &kTVXFXRenderPassSpotShadowCallbacks);
    // spotShadowExecute reads this node each frame for the light's position, projection, colour
    // and softness, so moving the light does not need a new graph.
    TVXFXRenderPassSetInputNamed(cast.get(), "light", lightNode);
    Ref<RfString> colour0 = text("color-0"), colour1 = text("color-1"), depth0 = text("depth-0");
    // The depth output of the light's rendering arrives in a colour slot, because depth-0 of the
    // cast pass is taken by the scene's own depth.
    TVXFXRenderGraphAddConnexion(graph, cast.get(), colour1.get(), fromLight.get(), depth0.get());
    TVXFXRenderPassAddSubPass(group.get(), cast.get());
    TVXFXRenderPassPublishInput(cast.get(), colour0.get(), group.get(), colour0.get());
    TVXFXRenderPassPublishInput(cast.get(), depth0.get(), group.get(), depth0.get());
    TVXFXRenderPassPublishOutput(cast.get(), colour0.get(), group.get(), colour0.get());
    return group;
}

void TVXFXSSAOSphereSamples(uint32_t count, float* vectors) {
    if (!TVX_CHECK_ARGUMENT(vectors)) return;
    // The sequence of the C library's generator seeded with 0, from a generator of its own: the
    // same vectors every frame, and the process-wide generator's users are not disturbed.
    TVXRandomGenerator generator(0);
    // Three floats per vector, with the count limited to 64 to match the array of
    // computeAOWillExecute. The buffer must hold 3 * min(count, 64) floats.
    for (uint32_t i = 0; i < 3 * std::min(count, 64u); ++i) {
        const float r = float(double(generator.next()) / 2147483647.0);
        // Maps 0…1 to -1…1, so 0.25 becomes -0.5. Each component is drawn on its own and the
        // vectors are not normalised: they fill a cube, and their length can reach the square root
        // of 3.
        vectors[i] = 2 * r - 1;
    }
}

Ref<TVXFXRenderPass> TVXFXRenderPassCreateSSAOPass(TVXFXRenderGraph* graph) {
    Ref<TVXFXRenderPass> group = TVXFXRenderPassCreateWithName(text("SSAO").get(), nullptr);
    Ref<TVXFXRenderPass> scene = TVXFXRenderPassCreateWithName(text("Render SSAO").get(), ssaoSceneCallbacks());
    TVXFXRenderPassSetInputNamed(scene.get(), kTVXFXRenderPassProgramNameKey, text("renderSSAONormDepth").get());
    // Opaque elements draw their normal and linear depth instead of their material.
    Ref<TVXEffectCommonProfile> normals = TVXEffectCommonProfileCreate();
    TVXEffectCommonProfileSetEnableNormals(normals.get(), true);
    TVXEffectCommonProfileSetNormalizeNormals(normals.get(), true);
    TVXEffectCommonProfileSetLightingModel(normals.get(), kTVXLightingModelNone);
    TVXEffectCommonProfileSetWriteDepthInShader(normals.get(), true);
    TVXEffectCommonProfileSetLinearDepth(normals.get(), true);
    TVXFXRenderPassSetInputNamed(scene.get(), kTVXFXRenderPassProfileKey, normals.get());
    Ref<TVXFXRenderPass> compute = TVXFXRenderPassCreateWithName(text("computeAO").get(), computeAOCallbacks());
    TVXFXRenderPassSetInputNamed(compute.get(), kTVXFXRenderPassProgramNameKey, text("SSAO").get());
    // The random image is made once when the pass is created and stays the same from frame to
    // frame, so the noise in the occlusion does not flicker.
    TVXFXRenderPassSetInputNamed(compute.get(), "image1", TVXCreateRandomImageWithSize(256, 256).get());
    Ref<TVXFXRenderPass> blur = TVXFXRenderPassCreateWithName(text("Blur SSAO").get(), &kTVXFXRenderPassCopyCallbacks);
    TVXFXRenderPassSetInputNamed(blur.get(), kTVXFXRenderPassProgramNameKey, text("SSAOBlur").get());
    Ref<RfString> colour0 = text("color-0"), colour1 = text("color-1"), colour2 = text("color-2");
    TVXFXRenderGraphAddConnexion(graph, compute.get(), colour0.get(), scene.get(), colour0.get());
    // The final blur combines three images: the scene in color-0, the raw occlusion in color-1 and
    // the normals with depth in color-2.
    TVXFXRenderGraphAddConnexion(graph, blur.get(), colour1.get(), compute.get(), colour0.get());
    TVXFXRenderGraphAddConnexion(graph, blur.get(), colour2.get(), scene.get(), colour0.get());
    TVXFXRenderPassAddSubPass(group.get(), blur.get());
    for (TVXFXRenderPass* receiver : {blur.get(), compute.get(), scene.get()})
        TVXFXRenderPassPublishInput(receiver, colour0.get(), group.get(), colour0.get());
    TVXFXRenderPassPublishOutput(blur.get(), colour0.get(), group.get(), colour0.get());
    return group;
}

const TVXFXRenderPassCallbacks kTVXFXRenderPassEdgeDetectionCallbacks = {edgeDetectionExecute,
                                                                         edgeDetectionSetup,
                                                                         nullptr,
                                                                         nullptr,
                                                                         nullptr,
                                                                         nullptr,
                                                                         colourSlot,
                                                                         nullptr,
                                                                         nullptr,
                                                                         nullptr,
                                                                         nullptr};

const TVXFXRenderPassCallbacks kTVXFXRenderPassWeightedBlurCallbacks = {
    weightedBlurExecute, weightedBlurSetup, nullptr, nullptr, nullptr, nullptr,
    colourSlot,          nullptr,           nullptr, nullptr, nullptr};

// Smooths edges after rendering: normals are drawn first, edges are found from normals and depth,
// and the scene is then blurred with the edge image as weight.
Ref<TVXFXRenderPass> TVXFXRenderPassCreateSpotFSAAPass(TVXFXRenderGraph* graph) {
    Ref<TVXFXRenderPass> group = TVXFXRenderPassCreateWithName(text("FSAA").get(), nullptr);
    Ref<TVXFXRenderPass> normals =
        TVXFXRenderPassCreateWithName(text("Render normals").get(), &kTVXFXRenderPassNodeTreeCallbacks);
    TVXFXRenderPassSetInputNamed(normals.get(), kTVXFXRenderPassProgramNameKey, text("renderNormals").get());
    Ref<TVXFXRenderPass> edges =
        TVXFXRenderPassCreateWithName(text("edge detection").get(), &kTVXFXRenderPassEdgeDetectionCallbacks);
    TVXFXRenderPassSetInputNamed(edges.get(), kTVXFXRenderPassProgramNameKey, text("edgeDetection").get());
    Ref<TVXFXRenderPass> blur =
        TVXFXRenderPassCreateWithName(text("blur pass").get(), &kTVXFXRenderPassWeightedBlurCallbacks);
    Ref<RfString> colour0 = text("color-0"), colour1 = text("color-1"), depth0 = text("depth-0");
    TVXFXRenderGraphAddConnexion(graph, edges.get(), colour0.get(), normals.get(), colour0.get());
    TVXFXRenderGraphAddConnexion(graph, blur.get(), colour0.get(), edges.get(), colour0.get());
    TVXFXRenderPassAddSubPass(group.get(), blur.get());
    // The group's color-0 is published as color-1 of the blur, because color-0 there already
    // receives the edge weights. weightedBlurExecute reads the slots in that arrangement.
    TVXFXRenderPassPublishInput(blur.get(), colour1.get(), group.get(), colour0.get());
    TVXFXRenderPassPublishInput(edges.get(), depth0.get(), group.get(), depth0.get());
    TVXFXRenderPassPublishOutput(blur.get(), colour0.get(), group.get(), colour0.get());
    return group;
}

// Shows the average of the frames gathered so far without adding a frame, into the framebuffer
// that is bound. It needs the multiplyStep helper from accumSetup and does nothing without an FX
// context, a pass or a renderer context.
void TVXFXRenderAccumPassUpdateFramebuffer(TVXEngineContext* e, TVXFXRenderPass* pass) {
    TVXFXContext* fx = e ? TVXEngineContextGetFXContext(e) : nullptr;
    if (!fx || !pass || !e->rendererContext) return;
    const uint32_t n = fx->jitteringIteration;
    // Before the first frame there is no sum to show, and the factor 1 / n would divide by zero.
    if (n == 0) return;
    // n now counts finished frames, so it stands where k stood in accumExecute: an odd count left
    // its sum in B. After 3 frames targetB is shown with factor 1/3.
    TVXFXRenderTarget* sum = targetNamed(pass, n % 2 == 1 ? "targetB" : "targetA");
    if (!sum) {
        TVX_LOG_ERROR("error in pass accum execute - no target input");
        return;
    }
    showScaled(e, pass, sum, n, 0);
}
