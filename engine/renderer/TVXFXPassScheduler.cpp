/*
 * Builds and runs the graph of render passes that turns a scene into a frame. TVXFXProcessPasses
 * is the entry: it rebuilds the graph when its set-up flag is clear, tells passes about viewport
 * changes, marks framebuffers for clearing and then evaluates from the consumers. The graph is a
 * chain from Root through the optional post passes down to the scene, each link consuming the
 * colour of the next. The jittering functions share the FX context's accumulation pass, its
 * iteration counter and the framebuffers parked among that pass's inputs. Everything but the table
 * of creators lives in the FX context, so a context must exist first.
 */
#include "engine/renderer/TVXFXPassScheduler.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "engine/core/TVXCamera.h"
#include "engine/core/TVXLight.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/core/TVXScene.h"
#include "engine/renderer/TVXEngineAdaptor.h"
#include "engine/renderer/TVXFXFloorPass.h"
#include "engine/renderer/TVXFXPostPasses.h"
#include "engine/renderer/TVXFXRenderPassInputs.h"
#include "engine/renderer/TVXFXScenePasses.h"
#include "engine/renderer/TVXRendererContextFixed.h"
#include "engine/renderer/TVXRendererContextFramebuffers.h"
#include "platform/ZGL/ZGL.h"

const char* const kTVXFXRenderPassRootName = "Root";
const char* const kTVXFXRenderPassSupersamplingName = "Supersampling";
const char* const kTVXFXRenderPassFloorsAndSceneName = "renderFloorsAndScene";
const char* const kTVXFXJitteringSkipUpdateOutput = "kTVXFXJitteringSkipUpdateOutput";
// Input names on the accumulation pass under which TVXFXSetEnableJittering parks its producer's
// framebuffers while jittering is off.
const char* const kTVXFXJitteringFramebufferCache = "fbo_cache";
const char* const kTVXFXJitteringMSFramebufferCache = "fbo_ms_cache";

namespace {

constexpr uint32_t kJitteringIterations = 81;
constexpr int32_t kLightTypeSpot = 3;

// The passes this engine has.
TVXFXPostPassCreators builtInCreators() {
    // Value-initialised, so a creator left unset is null; buildGraph tests each creator before
    // calling it and leaves that pass out.
    TVXFXPostPassCreators c{};
    c.accumulation = TVXFXRenderPassCreateAccumPass;
    c.screenMotionBlur = TVXFXRenderPassCreateScreenMotionBlurPass;
    c.depthOfField = TVXFXRenderPassCreateDOFPass;
    c.glow = TVXFXRenderPassCreateGlowPass;
    c.spotShadow = TVXFXRenderPassCreateSpotShadowPass;
    c.ambientOcclusion = TVXFXRenderPassCreateSSAOPass;
    c.edgeSmoothing = TVXFXRenderPassCreateSpotFSAAPass;
    c.floor = TVXFXRenderPassCreateFloorPass;
    c.updateAccumulatedFramebuffer = TVXFXRenderAccumPassUpdateFramebuffer;
    return c;
}

// Guards `creators`, which is only read or replaced as a whole.
std::mutex creatorsLock;
TVXFXPostPassCreators creators = builtInCreators();

Ref<RfString> text(const char* s) { return RfStringCreateWithText(s); }

Ref<TVXFXRenderPass> namedPass(const char* name, const TVXFXRenderPassCallbacks* callbacks) {
    return TVXFXRenderPassCreateWithName(text(name).get(), callbacks);
}

// One name serves both ends: "color-0" joins the producer's output "color-0" to the consumer's
// input "color-0".
void connect(TVXFXRenderGraph* graph, TVXFXRenderPass* consumer, TVXFXRenderPass* producer, const char* slot) {
    Ref<RfString> name = text(slot);
    TVXFXRenderGraphAddConnexion(graph, consumer, name.get(), producer, name.get());
}

struct RendererTraits {
    bool lowEnd = false;
    bool singleSampled = false;
};

// Without a GL context both traits stay false, which buildGraph treats as a capable, multisampled
// renderer.
RendererTraits rendererTraits(TVXRendererContext* rc) {
    RendererTraits traits;
    ZGLContextObj gl = rc ? rc->glContext : nullptr;
    if (!gl) return traits;
    traits.lowEnd = TVXFXMaskedRendererID(rc) == kTVXFXLowEndRendererID;
    // Single-sampled needs a successful query that answers 0; a missing pixel format or a failed
    // query leaves the trait false.
    GLint samples = -1;
    if (ZGLPixelFormatObj pix = ZGLGetPixelFormat(gl))
        traits.singleSampled = ZGLDescribePixelFormat(pix, 0, kZGLPFASamples, &samples) == kZGLNoError && samples == 0;
    return traits;
}

bool optionIsTrue(TVXEngineContext* e, const char* key) {
    return TVXEngineContextGetBooleanOptionForKey(e, key, false);
}

// Only a numeric option whose integer value is exactly 1 forces the single pass; a missing or
// non-numeric value, or 2, does not.
bool singlePassForced(TVXEngineContext* e) {
    const KsValue* v = TVXEngineContextGetRenderingOptionForKey(e, kTVXEngineRenderingOptionForceSinglePassRendering);
    if (!v || !v->isNumeric()) return false;
    std::optional<int64_t> n = v->getIfInt();
    return n && *n == 1;
}

// Looks at the current point of view when the graph is built, so a camera that gains or loses
// depth of field later changes the chain only at the next rebuild.
bool depthOfFieldWanted(TVXEngineContext* e) {
    TVXNode* pov = TVXEngineContextGetPointOfView(e);
    TVXCamera* camera = pov ? TVXObjectCast<TVXCamera>(TVXNodeGetAttribute(pov, kTVXCameraKey)) : nullptr;
    return camera && TVXCameraHasDepthOfField(camera);
}

// The main pass is made once per FX context and set up once; rebuilds reuse it.
TVXFXRenderPass* mainPassOf(TVXEngineContext* e, TVXFXContext* fx) {
    if (!fx->mainPass) {
        Ref<TVXFXRenderPass> pass = namedPass(kTVXFXRenderPassRenderMeshName, &kTVXFXRenderPassNodeTreeCallbacks);
        TVXAssignRetained(fx->mainPass, pass.get());
    }
    if (!TVXFXRenderPassIsInitialized(fx->mainPass)) TVXFXRenderPassSetup(fx->mainPass, e);
    return fx->mainPass;
}

// The chain's passes join it in one order; `previous` is the consumer of the next link's colour.
struct Chain {
    TVXFXRenderGraph* graph;
    TVXFXRenderPass* root;
    // Not owning: buildGraph keeps the passes alive in `made`, in its own references or in the FX
    // context while the chain is used.
    TVXFXRenderPass* previous;  // none: the next link hangs under Root
    // The first pass becomes a sub-pass of Root and later ones feed `previous`. With motion blur
    // and glow joined after the accumulation, glow feeds motion blur, which feeds the
    // accumulation, so the pass joined last is the earliest in the flow of the image.
    void join(TVXFXRenderPass* pass, bool becomesPrevious = true) {
        if (previous)
            connect(graph, previous, pass, "color-0");
        else
            TVXFXRenderPassAddSubPass(root, pass);
        if (becomesPrevious) previous = pass;
    }
};

void setUpPass(TVXFXRenderPass* pass, TVXEngineContext* e) {
    if (pass && !TVXFXRenderPassIsInitialized(pass)) TVXFXRenderPassSetup(pass, e);
}

// Replaces the whole graph. Renderer traits, options, camera, lights and floors are sampled here
// and not per frame, so a change to them shows once TVXFXInvalidatePasses has cleared the set-up
// flag. The order of the joins below is the reverse of the order in which effects are applied.
void buildGraph(TVXEngineContext* e, TVXFXContext* fx, TVXRendererContext* rc) {
    const RendererTraits traits = rendererTraits(rc);
    fx->jitteringIteration = 0;
    TVXFXContextCleanup(fx, e);
    TVXAssignRetained(fx->accumulationPass, static_cast<TVXFXRenderPass*>(nullptr));
    TVXAssignRetained(fx->scenePass, static_cast<TVXFXRenderPass*>(nullptr));
    TVXNode* sceneRoot = e->scene ? VXTVX_SceneGetRootNode(e->scene) : nullptr;
    // Leaves the context without accumulation and scene passes. The caller still marks the graph
    // as set up, so the build is not repeated until that flag is cleared.
    if (!e->scene) return;
    const TVXFXPostPassCreators make = TVXFXGetPostPassCreators();

    const bool dof = !traits.lowEnd && depthOfFieldWanted(e);
    const bool glow = !traits.lowEnd && optionIsTrue(e, kTVXEngineRenderingOptionPostProcessGlow);
    const bool motionBlur = !traits.lowEnd && optionIsTrue(e, kTVXEngineRenderingOptionPostProcessMotionBlur);

    Ref<TVXFXRenderPass> root = namedPass(kTVXFXRenderPassRootName, nullptr);
    Ref<TVXFXRenderGraph> graph = TVXFXRenderGraphCreate();
    TVXFXRenderGraphAddConsumer(graph.get(), root.get());
    TVXFXContextSetRenderGraph(fx, graph.get());
    Chain chain{graph.get(), root.get(), nullptr};
    // Depth readers are only collected here: the pass that produces the scene's depth is not known
    // until the floors have been looked at.
    std::vector<TVXFXRenderPass*> readsDepth;
    // Holds a reference to each pass until the build ends, because `chain` and `readsDepth` keep
    // bare pointers.
    std::vector<Ref<TVXFXRenderPass>> made;
    // A creator may return null; the chain then stays as it was and the next pass joins the same
    // consumer.
    auto add = [&](Ref<TVXFXRenderPass> pass, bool depth) {
        if (!pass) return;
        setUpPass(pass.get(), e);
        chain.join(pass.get());
        if (depth) readsDepth.push_back(pass.get());
        made.push_back(std::move(pass));
    };

    if (make.accumulation)
        if (Ref<TVXFXRenderPass> accumulation = make.accumulation(graph.get())) {
            // Starts disabled after every build, so jittering that was on before a rebuild must be
            // enabled again through TVXFXSetEnableJittering.
            TVXFXRenderPassSetEnable(accumulation.get(), false);
            TVXAssignRetained(fx->accumulationPass, accumulation.get());
            add(accumulation, false);
        }
    if (motionBlur && make.screenMotionBlur) add(make.screenMotionBlur(graph.get()), false);
    if (dof && make.depthOfField) add(make.depthOfField(graph.get()), true);
    if (glow && make.glow) add(make.glow(graph.get()), false);
    // Adds one pass per visible shadow-casting spot light, each a link of its own: two such lights
    // put two passes in the chain. Other shadow-casting lights are logged and skipped, once per
    // build.
    if (!traits.lowEnd && sceneRoot) {
        Ref<RfArray> lights = TVXNodeCopyNodesWithAttributeIgnoringHiddenNodes(sceneRoot, kTVXLightKey);
        for (RfIndex i = 0, n = lights ? RfArrayGetCount(lights.get()) : 0; i < n; ++i) {
            TVXNode* node = TVXObjectCast<TVXNode>(RfArrayGetObjectAtIndex(lights.get(), i));
            TVXLight* light = node ? TVXObjectCast<TVXLight>(TVXNodeGetAttribute(node, kTVXLightKey)) : nullptr;
            if (!light || !TVXLightGetCastShadow(light)) continue;
            if (TVXLightGetType(light) != kLightTypeSpot) {
                TVX_LOG_ERROR("shadows are not supported for non-spot light");
                continue;
            }
            if (make.spotShadow) add(make.spotShadow(graph.get(), node), true);
        }
    }
    if (!traits.lowEnd && optionIsTrue(e, kTVXEngineRenderingOptionEnableSSAO) && make.ambientOcclusion)
        add(make.ambientOcclusion(graph.get()), false);

    // Zero until the renderer context fills them in, so an unknown limit fails the 4096 test and
    // rules supersampling out.
    double maxWidth = 0, maxHeight = 0;
    TVXRendererContextGetMaxTextureSize(rc, &maxWidth, &maxHeight);
    float factor = 1.0f;
    if (!traits.lowEnd && !traits.singleSampled && optionIsTrue(e, kTVXEngineRenderingOptionSubsampling) &&
        maxWidth >= 4096) {
        factor = 2.0f;
        Ref<TVXFXRenderPass> copy = namedPass(kTVXFXRenderPassSupersamplingName, &kTVXFXRenderPassCopyCallbacks);
        // The reciprocal of `factor`: 2 × 0.5 = 1, so the copy brings the enlarged image back to
        // the original size. Change the two together.
        const float half = 0.5f;
        Ref<RfNumber> value = RfNumberCreate(nullptr, kRfNumberFloat32Type, &half);
        TVXFXRenderPassSetInput(copy.get(), text(kTVXFXRenderPassCopySizeFactor).get(), value.get());
        add(copy, false);
    }
    // Set on every build, also when it is 1, so a factor of 2 from an earlier graph does not
    // linger.
    TVXFXContextSetSupersamplingFactor(fx, factor);
    if (optionIsTrue(e, kTVXEngineRenderingOptionEnableEdgeSmoothing) && make.edgeSmoothing)
        add(make.edgeSmoothing(graph.get()), true);

    Ref<RfArray> floors =
        sceneRoot ? TVXNodeCopyNodesWithAttributeIgnoringHiddenNodes(sceneRoot, kTVXFloorKey) : Ref<RfArray>();
    const RfIndex floorCount = floors ? RfArrayGetCount(floors.get()) : 0;
    // A single floor with negative rendering priority decides for all of them: with priorities 0
    // and −1 no group is made and both floor passes go under the main pass.
    bool anyNegative = false;
    for (RfIndex i = 0; i < floorCount; ++i)
        if (TVXNodeGetRenderingPriority(TVXObjectCast<TVXNode>(RfArrayGetObjectAtIndex(floors.get(), i))) < 0)
            anyNegative = true;
    Ref<TVXFXRenderPass> floorsAndScene;
    if (floorCount > 0 && !anyNegative) {
        floorsAndScene = namedPass(kTVXFXRenderPassFloorsAndSceneName, &kTVXFXRenderPassSceneGroupCallbacks);
        setUpPass(floorsAndScene.get(), e);
        // Does not become `previous`, since nothing joins after it: the main pass goes inside the
        // group and not behind it.
        chain.join(floorsAndScene.get(), false);
    }

    TVXFXRenderPass* mainPass = mainPassOf(e, fx);
    TVXFXRenderPass* producer = floorsAndScene ? floorsAndScene.get() : mainPass;
    // Only the pass that outputs the scene is multisampled: the group if there is one, otherwise
    // the main pass.
    const uint32_t sampleCount = traits.singleSampled ? 0 : 4;
    TVXFXRenderPassSetSampleCount(producer, sampleCount);
    if (floorsAndScene) {
        // Reset explicitly because the main pass outlives rebuilds and may still carry 4 samples
        // from a graph without the group.
        TVXFXRenderPassSetSampleCount(mainPass, 0);
        TVXFXRenderPassAddSubPass(floorsAndScene.get(), mainPass);
    } else {
        chain.join(mainPass);
    }
    // Depth comes straight from the scene's producer, however many links lie between: a depth of
    // field pass consuming glow's colour still reads the scene's "depth-0".
    for (TVXFXRenderPass* pass : readsDepth) connect(graph.get(), pass, producer, "depth-0");
    if (make.floor)
        for (RfIndex i = 0; i < floorCount; ++i) {
            TVXNode* floorNode = TVXObjectCast<TVXNode>(RfArrayGetObjectAtIndex(floors.get(), i));
            Ref<TVXFXRenderPass> floorPass =
                make.floor(graph.get(), floorNode, TVXFXRenderPassGetSampleCount(producer));
            if (!floorPass) continue;
            setUpPass(floorPass.get(), e);
            TVXFXRenderPassAddSubPass(floorsAndScene ? floorsAndScene.get() : mainPass, floorPass.get());
        }
    TVXAssignRetained(fx->scenePass, mainPass);
}

// Each framebuffer is cleared on its first bind in the frame.
void markFramebuffersDirty(TVXFXRenderGraph* graph) {
    Ref<RfArray> passes = TVXFXRenderGraphCopyAllPasses(graph);
    for (RfIndex i = 0, n = passes ? RfArrayGetCount(passes.get()) : 0; i < n; ++i) {
        TVXFXRenderPass* pass = TVXObjectCast<TVXFXRenderPass>(RfArrayGetObjectAtIndex(passes.get(), i));
        // Only one of the pair is marked: the multisampling framebuffer if the pass has one, else
        // the plain one.
        TVXFramebuffer* fbo = pass->msFramebuffer ? pass->msFramebuffer : pass->framebuffer;
        if (fbo) fbo->dirty = 1;
    }
}

// False for null, for GL name 0 and for any difference in size: a framebuffer of 800 × 600 does
// not fit a viewport of 800 × 601.
bool framebufferFits(TVXFramebuffer* fbo, TVXFXContext* fx) {
    return fbo && fbo->fbo != 0 && fbo->width == fx->viewportWidth && fbo->height == fx->viewportHeight;
}

// A pass makes its multisampling framebuffer together with its resolve framebuffer, at the same
// size, and deletes them together. Its attachments are render buffers, which give a framebuffer
// record no size, so it fits whenever the resolve framebuffer it came with fits.
bool multisamplingFramebufferFits(TVXFramebuffer* fbo, TVXFramebuffer* resolve, TVXFXContext* fx) {
    // No multisampling framebuffer counts as fitting, so callers must test the resolve framebuffer
    // as well.
    return !fbo || (fbo->fbo != 0 && framebufferFits(resolve, fx));
}

}  // namespace

// Copies the table; null restores the built-in one. A graph already built keeps its passes, while
// updateAccumulatedFramebuffer is looked up afresh each time it is needed.
void TVXFXSetPostPassCreators(const TVXFXPostPassCreators* c) {
    std::lock_guard<std::mutex> hold(creatorsLock);
    creators = c ? *c : builtInCreators();
}

// Returns a copy so that the lock is released before any creator runs; a creator may then call
// these two functions without deadlocking on the non-recursive mutex.
TVXFXPostPassCreators TVXFXGetPostPassCreators() {
    std::lock_guard<std::mutex> hold(creatorsLock);
    return creators;
}

// 0 stands for no context as well as for a failed query.
int32_t TVXFXMaskedRendererID(TVXRendererContext* rc) {
    ZGLContextObj gl = rc ? rc->glContext : nullptr;
    GLint rendererID = 0;
    if (!gl || ZGLGetParameter(gl, kZGLCPCurrentRendererID, &rendererID) != kZGLNoError) return 0;
    return rendererID & kTVXFXRendererIDMatchingMask;
}

// Runs one frame in one of three ways: presentation mode only refreshes the accumulated
// framebuffer, a forced single pass executes the scene pass directly, and otherwise the graph is
// evaluated.
void TVXFXProcessPasses(TVXEngineContext* e, double time) {
    if (!TVX_CHECK_ARGUMENT(e)) return;
    TVXFXContext* fx = TVXEngineContextGetFXContext(e);
    TVXRendererContext* rc = e->rendererContext;
    if (!fx || !rc) {
        TVX_LOG_ERROR("_TVXFXSetupPasses : no context");
        return;
    }
    // Returns before any set-up: no rebuild, no viewport update and no step of the jittering
    // counter happen in this mode.
    if (fx->flags & kTVXFXContextJitteringPresentation) {
        const TVXFXPostPassCreators make = TVXFXGetPostPassCreators();
        if (make.updateAccumulatedFramebuffer && fx->accumulationPass)
            make.updateAccumulatedFramebuffer(e, fx->accumulationPass);
        return;
    }
    // True when a pass being evaluated calls back into this function. The graph must not be
    // rebuilt or its framebuffers marked for clearing under the outer call, so the preparation is
    // skipped.
    const bool nested = fx->flags & kTVXFXContextEvaluating;
    if (!nested) {
        double viewport[4] = {0, 0, 0, 0};
        TVXRendererContextGetViewport(viewport, rc);
        const bool viewportChanged = viewport[2] != fx->viewportWidth || viewport[3] != fx->viewportHeight;
        // Stored before the build, so passes set up by it find the current size in the context.
        fx->viewportWidth = viewport[2];
        fx->viewportHeight = viewport[3];
        if (!(fx->flags & kTVXFXContextGraphIsSetUp)) {
            buildGraph(e, fx, rc);
            fx->flags |= kTVXFXContextGraphIsSetUp;
        }
        TVXFXRenderGraph* graph = TVXFXContextGetRenderGraph(fx);
        if (graph && viewportChanged) {
            Ref<RfArray> passes = TVXFXRenderGraphCopyAllPasses(graph);
            for (RfIndex i = 0, n = passes ? RfArrayGetCount(passes.get()) : 0; i < n; ++i)
                TVXFXRenderPassViewportDidChange(
                    TVXObjectCast<TVXFXRenderPass>(RfArrayGetObjectAtIndex(passes.get(), i)), e, viewport[2],
                    viewport[3]);
        }
        if (graph) markFramebuffersDirty(graph);
        fx->flags &= uint8_t(~kTVXFXContextRenderTreeSynchronized);
    }
    // Bypasses the graph but comes after the preparation, because buildGraph is what sets
    // scenePass. The timestamp, the evaluating flag and the iteration counter are left alone.
    if (singlePassForced(e)) {
        TVXFXRenderPass* pass = fx->scenePass;
        if (pass && pass->callbacks.execute) pass->callbacks.execute(pass, e, time);
        return;
    }
    TVXFXRenderGraph* graph = TVXFXContextGetRenderGraph(fx);
    RfArrayRef consumers = graph ? TVXFXRenderGraphGetConsumers(graph) : nullptr;
    TVXFXContextBumpTimestamp(fx);
    fx->flags |= kTVXFXContextEvaluating;
    if (consumers) TVXFXEvaluatePasses(consumers, e, time);
    // Only the outermost call clears the flag and counts: an outer call with one nested inside it
    // adds 1 to the iteration, not 2, and the flag stays set when the nested call returns.
    if (!nested) {
        fx->flags &= uint8_t(~kTVXFXContextEvaluating);
        if (TVXFXGetEnableJittering(e)) ++fx->jitteringIteration;
    }
}

// Only clears a flag, so the current graph stays in place until the next outermost
// TVXFXProcessPasses outside presentation mode rebuilds it.
void TVXFXInvalidatePasses(TVXEngineContext* e) {
    TVXFXContext* fx = e ? TVXEngineContextGetFXContext(e) : nullptr;
    if (fx) fx->flags &= uint8_t(~kTVXFXContextGraphIsSetUp);
}

// Drops both parked framebuffers. GL objects are deleted only if there is a renderer context; the
// inputs are cleared either way, and last, since the pointer being used came from them.
void TVXFXJitteringCleanupFBOCache(TVXEngineContext* e, TVXFXRenderPass* accumulation) {
    if (!e || !accumulation) return;
    for (const char* key : {kTVXFXJitteringFramebufferCache, kTVXFXJitteringMSFramebufferCache}) {
        Ref<RfString> name = text(key);
        if (TVXFramebuffer* fbo = TVXObjectCast<TVXFramebuffer>(TVXFXRenderPassGetInput(accumulation, name.get()))) {
            if (e->rendererContext) {
                TVXRendererContextDeleteFramebufferAttachments(e->rendererContext, fbo);
                TVXRendererContextDeleteFramebuffer(e->rendererContext, fbo);
            }
        }
        TVXFXRenderPassSetInput(accumulation, name.get(), nullptr);
    }
}

// Switches the accumulation pass and moves its producer's framebuffers: disabling parks them among
// the accumulation's inputs, enabling gives them back if they still match the viewport. A call
// that changes nothing returns early, so what is parked is not overwritten.
void TVXFXSetEnableJittering(TVXEngineContext* e, bool enable) {
    TVXFXContext* fx = e ? TVXEngineContextGetFXContext(e) : nullptr;
    TVXFXRenderPass* accumulation = fx ? fx->accumulationPass : nullptr;
    if (!accumulation || TVXFXRenderPassGetEnable(accumulation) == enable) return;
    TVXFXRenderPassSetEnable(accumulation, enable);
    Ref<RfString> cacheKey = text(kTVXFXJitteringFramebufferCache),
                  msCacheKey = text(kTVXFXJitteringMSFramebufferCache);
    RfDictionaryRef inputs = TVXFXRenderPassGetInputConnexions(accumulation);
    if (!inputs) return;
    // The loop below sets inputs on the same pass, so it walks a copy of the values and not the
    // dictionary itself.
    Ref<RfArray> producers = RfArrayCreateMutable(nullptr, 0, &kRfTypeArrayCallBacks);
    RfDictionaryApplyFunction(
        inputs,
        [](const void*, const void* value, void* context) {
            RfArrayAppendValue(static_cast<RfArray*>(context), value);
        },
        producers.get());
    for (RfIndex i = 0, n = RfArrayGetCount(producers.get()); i < n; ++i) {
        // Values that are not slots of a pass yield null and are skipped.
        TVXFXRenderPassSlot* slot = TVXObjectCast<TVXFXRenderPassSlot>(RfArrayGetObjectAtIndex(producers.get(), i));
        TVXFXRenderPass* p = slot ? TVXFXRenderPassSlotGetPass(slot) : nullptr;
        if (!p) continue;
        if (!enable) {
            if (!p->framebuffer) continue;
            // Parking comes before the fields are cleared, as afterwards the pass no longer refers
            // to its framebuffers. A null msFramebuffer empties its cache entry.
            TVXFXRenderPassSetInput(accumulation, cacheKey.get(), p->framebuffer);
            TVXFXRenderPassSetInput(accumulation, msCacheKey.get(), p->msFramebuffer);
            TVXAssignRetained(p->framebuffer, static_cast<TVXFramebuffer*>(nullptr));
            TVXAssignRetained(p->msFramebuffer, static_cast<TVXFramebuffer*>(nullptr));
            continue;
        }
        TVXFramebuffer* cached = TVXObjectCast<TVXFramebuffer>(TVXFXRenderPassGetInput(accumulation, cacheKey.get()));
        TVXFramebuffer* msCached =
            TVXObjectCast<TVXFramebuffer>(TVXFXRenderPassGetInput(accumulation, msCacheKey.get()));
        if (framebufferFits(cached, fx) && multisamplingFramebufferFits(msCached, cached, fx)) {
            TVXAssignRetained(p->framebuffer, cached);
            TVXAssignRetained(p->msFramebuffer, msCached);
        } else {
            // Nothing parked, or parked at another size, as after a resize while jittering was
            // off: the cache is emptied and the producer's targets are marked invalid.
            TVXFXJitteringCleanupFBOCache(e, accumulation);
            p->flags &= uint8_t(~kTVXFXRenderPassTargetsValid);
        }
    }
}

void TVXFXSetJitteringPresentationMode(TVXEngineContext* e, bool flag) {
    TVXFXContext* fx = e ? TVXEngineContextGetFXContext(e) : nullptr;
    if (!fx) return;
    if (flag)
        fx->flags |= kTVXFXContextJitteringPresentation;
    else
        fx->flags &= uint8_t(~kTVXFXContextJitteringPresentation);
}

bool TVXFXGetJitteringPresentationMode(TVXEngineContext* e) {
    TVXFXContext* fx = e ? TVXEngineContextGetFXContext(e) : nullptr;
    return fx && (fx->flags & kTVXFXContextJitteringPresentation);
}

// Restarts the count only; the accumulation pass and its framebuffers are untouched.
void TVXFXJitteringReset(TVXEngineContext* e) {
    if (TVXFXContext* fx = e ? TVXEngineContextGetFXContext(e) : nullptr) fx->jitteringIteration = 0;
}

uint32_t TVXFXJitteringGetCurrentIteration(TVXEngineContext* e) {
    TVXFXContext* fx = e ? TVXEngineContextGetFXContext(e) : nullptr;
    return TVX_CHECK_ARGUMENT(fx) ? fx->jitteringIteration : 0;
}

// A constant; the scheduler does not compare its counter with it, so that is left to callers.
uint32_t TVXFXJitteringGetTotalIterations() { return kJitteringIterations; }

void TVXFXJitteringSetUpdatesMainFrameBuffer(TVXEngineContext* e, bool flag) {
    TVXFXContext* fx = e ? TVXEngineContextGetFXContext(e) : nullptr;
    if (!fx || !fx->accumulationPass) return;
    // Stored inverted, because the input means "skip": updating the main framebuffer (true) stores
    // false.
    TVXFXRenderPassSetInput(fx->accumulationPass, text(kTVXFXJitteringSkipUpdateOutput).get(),
                            RfBooleanGetShared(!flag));
}

bool TVXFXJitteringSupported(TVXEngineContext* e) {
    return e && e->rendererContext && TVXRendererContextExtensionSupported(e->rendererContext, "GL_ARB_texture_float");
}

uint32_t TVXFXSSAOSampleCount(const KsDictionary* parameters) {
    double count = 16;
    if (parameters)
        if (std::optional<double> v = parameters->findDouble("sampleCount"); v && std::isfinite(*v)) count = *v;
    return uint32_t(std::clamp(std::trunc(count), 1.0, 64.0));
}
