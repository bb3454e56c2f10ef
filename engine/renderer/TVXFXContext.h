#pragma once
// The state of an engine context's post-processing graph (TVXFXContext) and the attachments of the
// framebuffers that passes render into (TVXFXRenderTarget). A target is a texture or a render
// buffer of a kind (depth, colour, stencil), a size, a sample count and a colour format code; the
// renderer context makes, attaches, resizes and deletes the GL objects behind it
// (TVXRendererContextFramebuffers.h). Both are used on the rendering thread only.

#include <cstdint>

#include "engine/core/TVXTextureSampler.h"
#include "engine/renderer/TVXGPUResources.h"

struct TVXFXRenderGraphBody;
using TVXFXRenderGraph = RfInstanceOf<TVXFXRenderGraphBody>;
struct TVXFXRenderPassBody;
using TVXFXRenderPass = RfInstanceOf<TVXFXRenderPassBody>;

// --- render targets -------------------------------------------------------------------------------

// Attachment kinds.
enum TVXRenderBufferType : uint32_t {
    kTVXRenderBufferTypeDepth = 0,
    kTVXRenderBufferTypeColor = 1,
    kTVXRenderBufferTypeStencilIndex = 2,
};

// Colour format codes with a format of their own; every other code is four 8-bit channels.
enum TVXFXRenderTargetFormat : uint32_t {
    kTVXFXRenderTargetFormatRGBA32F = 1,
    kTVXFXRenderTargetFormatRGBA8 = 4,
    kTVXFXRenderTargetFormatRGBA16 = 14,
    kTVXFXRenderTargetFormatRGBA16F = 15,
    kTVXFXRenderTargetFormatRGBA16Alt = 17,
};

struct TVXFXRenderTargetBody {
    TVXTexture* texture;  // retained
    uint32_t renderBuffer;
    uint32_t renderBufferType;
    double width, height;  // width 0: the renderer context's viewport at setup
    uint32_t samples;
    uint8_t renderToTexture;
    TVXTextureSampler* textureSampler;  // retained; none: the rectangle nearest sampler
    RfTypeRef identifier;               // retained; kept for the owner
    uint32_t type;                      // colour format code
};
using TVXFXRenderTarget = RfInstanceOf<TVXFXRenderTargetBody>;

RfTypeID TVXFXRenderTargetGetTypeID();
// Every field zero or none, type 4.
Ref<TVXFXRenderTarget> TVXFXRenderTargetCreate();
void TVXFXRenderTargetSetTexture(TVXFXRenderTarget* target, TVXTexture* texture);
TVXTexture* TVXFXRenderTargetGetTexture(TVXFXRenderTarget* target);
void TVXFXRenderTargetSetRenderBuffer(TVXFXRenderTarget* target, uint32_t renderBuffer);
uint32_t TVXFXRenderTargetGetRenderBuffer(TVXFXRenderTarget* target);
void TVXFXRenderTargetSetRenderBufferType(TVXFXRenderTarget* target, uint32_t type);
uint32_t TVXFXRenderTargetGetRenderBufferType(TVXFXRenderTarget* target);
void TVXFXRenderTargetSetBufferSize(TVXFXRenderTarget* target, double width, double height);
void TVXFXRenderTargetGetBufferSize(TVXFXRenderTarget* target, double* width, double* height);
void TVXFXRenderTargetSetSamples(TVXFXRenderTarget* target, uint32_t samples);
uint32_t TVXFXRenderTargetGetSamples(TVXFXRenderTarget* target);
void TVXFXRenderTargetSetRenderToTexture(TVXFXRenderTarget* target, bool renderToTexture);
bool TVXFXRenderTargetGetRenderToTexture(TVXFXRenderTarget* target);
void TVXFXRenderTargetSetTextureSampler(TVXFXRenderTarget* target, TVXTextureSampler* sampler);
TVXTextureSampler* TVXFXRenderTargetGetTextureSampler(TVXFXRenderTarget* target);
void TVXFXRenderTargetSetIdentifier(TVXFXRenderTarget* target, RfTypeRef identifier);
RfTypeRef TVXFXRenderTargetGetIdentifier(TVXFXRenderTarget* target);
void TVXFXRenderTargetSetType(TVXFXRenderTarget* target, uint32_t type);
uint32_t TVXFXRenderTargetGetType(TVXFXRenderTarget* target);

// --- FX context -----------------------------------------------------------------------------------

enum TVXFXContextFlags : uint8_t {
    kTVXFXContextGraphIsSetUp = 1,
    kTVXFXContextJitteringPresentation = 2,
    kTVXFXContextEvaluating = 4,
    kTVXFXContextRenderTreeSynchronized = 8,
};

struct TVXFXContextBody {
    TVXFXRenderGraph* renderGraph;      // retained
    RfArray* renderTargets;             // retained; made by the first append
    TVXFXRenderPass* scenePass;         // retained
    TVXFXRenderPass* currentExecuted;   // retained while its execute callback runs
    TVXFXRenderPass* mainPass;          // retained
    TVXFXRenderPass* accumulationPass;  // retained
    double viewportWidth, viewportHeight;
    float supersamplingFactor;
    uint8_t flags;  // TVXFXContextFlags
    uint32_t jitteringIteration;
    uint32_t timestamp;  // one more per evaluated frame
};
using TVXFXContext = RfInstanceOf<TVXFXContextBody>;

RfTypeID TVXFXContextGetTypeID();
Ref<TVXFXContext> TVXFXContextCreate();
TVXFXRenderGraph* TVXFXContextGetRenderGraph(TVXFXContext* context);
void TVXFXContextSetRenderGraph(TVXFXContext* context, TVXFXRenderGraph* graph);
TVXFXRenderPass* TVXFXContextGetCurrentExecutedPass(TVXFXContext* context);
void TVXFXContextSetCurrentExecutedPass(TVXFXContext* context, TVXFXRenderPass* pass);
TVXFXRenderPass* TVXFXContextGetMainPass(TVXFXContext* context);
void TVXFXContextBumpTimestamp(TVXFXContext* context);
uint32_t TVXFXContextGetTimestamp(TVXFXContext* context);
void TVXFXContextSetSupersamplingFactor(TVXFXContext* context, float factor);
float TVXFXContextGetSupersamplingFactor(TVXFXContext* context);
// Appends a target (required) to the targets array.
void TVXFXContextAddFXRenderTarget(TVXFXContext* context, TVXFXRenderTarget* target);
// None when no target was ever added; the caller keeps the index in range.
TVXFXRenderTarget* TVXFXContextGetFXRenderTargetAtIndex(TVXFXContext* context, RfIndex index);
// Always none: targets are not looked up by identifier.
TVXFXRenderTarget* TVXFXContextFindTargetWithIdentifier(TVXFXContext* context, RfTypeRef identifier);
// Before a graph rebuild and at engine-context cleanup: every pass of the graph is cleaned up and
// the graph's consumers are dropped (the graph object stays). Nothing without a graph.
void TVXFXContextCleanup(TVXFXContext* context, TVXEngineContext* engineContext);
