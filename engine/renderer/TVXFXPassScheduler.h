#pragma once
// The pass scheduler: turns the engine context's scene and rendering options into a render-pass
// graph and evaluates it once per frame, and holds the progressive-jittering controls through which
// an owner accumulates up to 81 slightly shifted renderings of a still scene.
//
// The graph is built again only after TVXFXInvalidatePasses (a scene set up, or a change that
// concerns the passes); options are read at the build only. From the screen back to the scene the
// chain is Root ⊃ accumulation ← motion blur ← depth of field ← glow ← spot shadows ← ambient
// occlusion ← supersampling ← edge smoothing ← (renderFloorsAndScene ⊃ Render mesh, floors) or
// ← Render mesh ⊃ floors, absent passes skipped.
//
// The post-processing passes are made through a table of creators; an entry left empty leaves its
// pass out of every graph (without an accumulation creator the chain hangs straight under Root and
// jittering stays off). Used on the rendering thread with the OpenGL context current.
#include <cstdint>

#include "engine/renderer/TVXFXRenderPass.h"

struct TVXFXPostPassCreators {
    Ref<TVXFXRenderPass> (*accumulation)(TVXFXRenderGraph* graph);
    Ref<TVXFXRenderPass> (*screenMotionBlur)(TVXFXRenderGraph* graph);
    Ref<TVXFXRenderPass> (*depthOfField)(TVXFXRenderGraph* graph);
    Ref<TVXFXRenderPass> (*glow)(TVXFXRenderGraph* graph);
    Ref<TVXFXRenderPass> (*spotShadow)(TVXFXRenderGraph* graph, TVXNode* lightNode);
    Ref<TVXFXRenderPass> (*ambientOcclusion)(TVXFXRenderGraph* graph);
    Ref<TVXFXRenderPass> (*edgeSmoothing)(TVXFXRenderGraph* graph);
    Ref<TVXFXRenderPass> (*floor)(TVXFXRenderGraph* graph, TVXNode* floorNode, uint32_t sampleCount);
    // Redraws the accumulated image in presentation mode.
    void (*updateAccumulatedFramebuffer)(TVXEngineContext* engineContext, TVXFXRenderPass* accumulationPass);
};

// The entries are copied; null gives back the engine's own passes. Applies from the next graph
// build.
void TVXFXSetPostPassCreators(const TVXFXPostPassCreators* creators);
TVXFXPostPassCreators TVXFXGetPostPassCreators();

// Pass names the scheduler gives.
extern const char* const kTVXFXRenderPassRootName;            // "Root"
extern const char* const kTVXFXRenderPassSupersamplingName;   // "Supersampling"
extern const char* const kTVXFXRenderPassFloorsAndSceneName;  // "renderFloorsAndScene"
extern const char* const kTVXFXJitteringSkipUpdateOutput;     // "kTVXFXJitteringSkipUpdateOutput"
extern const char* const kTVXFXJitteringFramebufferCache;     // "fbo_cache"
extern const char* const kTVXFXJitteringMSFramebufferCache;   // "fbo_ms_cache"

// The renderer-ID matching mask and the masked identifier of the low-end renderer family, which
// gets no depth of field, glow, motion blur, shadows, ambient occlusion nor supersampling.
constexpr int32_t kTVXFXRendererIDMatchingMask = 0xFE7F00;
constexpr int32_t kTVXFXLowEndRendererID = 0x24000;

// The OpenGL context's renderer identifier under the matching mask; 0 without a context.
int32_t TVXFXMaskedRendererID(TVXRendererContext* rendererContext);

// One frame of the engine context (renderer context and FX context required).
void TVXFXProcessPasses(TVXEngineContext* engineContext, double time);
// The next frame builds the graph again; nothing without an FX context.
void TVXFXInvalidatePasses(TVXEngineContext* engineContext);

// Sets the accumulation pass's enable state and moves its producers' framebuffers: off, they are
// cached on the accumulation pass and the producers draw into the caller's framebuffer; on, the
// cached ones are given back when they still fit the viewport, else deleted.
void TVXFXSetEnableJittering(TVXEngineContext* engineContext, bool enable);
// While set, frames only redraw the accumulated image.
void TVXFXSetJitteringPresentationMode(TVXEngineContext* engineContext, bool flag);
bool TVXFXGetJitteringPresentationMode(TVXEngineContext* engineContext);
void TVXFXJitteringReset(TVXEngineContext* engineContext);
uint32_t TVXFXJitteringGetCurrentIteration(TVXEngineContext* engineContext);
uint32_t TVXFXJitteringGetTotalIterations();
void TVXFXJitteringSetUpdatesMainFrameBuffer(TVXEngineContext* engineContext, bool flag);
// Accumulation needs float targets.
bool TVXFXJitteringSupported(TVXEngineContext* engineContext);
// Deletes the framebuffers cached on the accumulation pass, with their attachments.
void TVXFXJitteringCleanupFBOCache(TVXEngineContext* engineContext, TVXFXRenderPass* accumulationPass);

// The ambient occlusion sample count of a parameters dictionary ("sampleCount", a number truncated
// to an integer, 16 when absent or not a number), kept within 1…64: the sample vectors have 64
// places and the shader divides by the count.
uint32_t TVXFXSSAOSampleCount(const KsDictionary* parameters);
