/*
 * Holds the state behind post-processing: render targets that describe one framebuffer attachment
 * each, and the context that keeps the render graph, the pass being executed, the target list and
 * a frame counter. Both are runtime types, registered on first use and finalized through their
 * type records. The functions store and return values and do no GL work. Objects are held by
 * retained raw pointers, which the setters swap and the finalizers release, while getters return
 * them without handing over ownership. Cleanup runs over the passes of the graph before it empties
 * the graph.
 */
#include "engine/renderer/TVXFXContext.h"

#include "engine/renderer/TVXEngineContext.h"
#include "engine/renderer/TVXFXRenderPass.h"

namespace {

// --- render targets ---

void targetFinalize(RfTypeRef object) {
    // Gives up the three objects the target retains. The render buffer is a bare number and is
    // left alone here, so whoever made the GL object has to delete it separately.
    TVXFXRenderTarget* t = TVXSelf<TVXFXRenderTarget>(object);
    TVXRelease(t->texture);
    TVXRelease(t->identifier);
    TVXRelease(t->textureSampler);
    t->texture = nullptr;
    t->identifier = nullptr;
    t->textureSampler = nullptr;
}

Ref<RfString> targetDescription(RfTypeRef, RfDictionaryRef) { return RfStringCreateWithText("<TVXFXRenderTarget>"); }
Ref<RfString> targetDebugDescription(RfTypeRef) { return RfStringCreateWithText("<TVXFXRenderTarget>"); }

// The record ties the type's name to its finalizer and its two description functions; the other
// slots stay empty because the type needs no further behaviour.
const TVXTypeRecord kTargetClass = {0,       "TVXFXRenderTarget", nullptr,
                                    nullptr, targetFinalize,      nullptr,
                                    nullptr, targetDescription,   targetDebugDescription};

// --- FX context ---

void contextFinalize(RfTypeRef object) {
    // Releases what the context retains. The graph is dropped without cleaning up its passes,
    // since that takes an engine context which a finalizer does not have; TVXFXContextCleanup has
    // to run earlier for that.
    TVXFXContext* c = TVXSelf<TVXFXContext>(object);
    TVXRelease(c->renderTargets);
    TVXRelease(c->renderGraph);
    TVXRelease(c->scenePass);
    TVXRelease(c->currentExecuted);
    TVXRelease(c->accumulationPass);
    TVXRelease(c->mainPass);
    c->renderTargets = nullptr;
    c->renderGraph = nullptr;
    c->scenePass = c->currentExecuted = c->accumulationPass = c->mainPass = nullptr;
}

Ref<RfString> contextDescription(RfTypeRef, RfDictionaryRef) { return RfStringCreateWithText("<TVXFXContext>"); }
Ref<RfString> contextDebugDescription(RfTypeRef) { return RfStringCreateWithText("<TVXFXContext>"); }

const TVXTypeRecord kContextClass = {0,       "TVXFXContext",     nullptr,
                                     nullptr, contextFinalize,    nullptr,
                                     nullptr, contextDescription, contextDebugDescription};

}  // namespace

// --- render targets -------------------------------------------------------------------------------

RfTypeID TVXFXRenderTargetGetTypeID() {
    // The atomic slot starts as "not a type" and is shared by all callers, so the type keeps one
    // identifier however often this is asked. The context's type below works the same way.
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kTargetClass);
}

Ref<TVXFXRenderTarget> TVXFXRenderTargetCreate() {
    Ref<TVXFXRenderTarget> t = TVXTypeCreateInstance<TVXFXRenderTargetBody>(TVXFXRenderTargetGetTypeID());
    // The one field whose default is not zero: a new target is an ordinary four-channel, 8-bit
    // colour target until told otherwise.
    if (t) t->type = kTVXFXRenderTargetFormatRGBA8;
    return t;
}

void TVXFXRenderTargetSetTexture(TVXFXRenderTarget* t, TVXTexture* texture) {
    // The target keeps its own reference to the texture and gives up the one it held before, so
    // the caller may release its own afterwards. The sampler, graph and current-pass setters
    // follow the same rule.
    if (TVX_CHECK_ARGUMENT(t)) TVXAssignRetained(t->texture, texture);
}
TVXTexture* TVXFXRenderTargetGetTexture(TVXFXRenderTarget* t) { return TVX_CHECK_ARGUMENT(t) ? t->texture : nullptr; }

void TVXFXRenderTargetSetRenderBuffer(TVXFXRenderTarget* t, uint32_t renderBuffer) {
    if (TVX_CHECK_ARGUMENT(t)) t->renderBuffer = renderBuffer;
}
uint32_t TVXFXRenderTargetGetRenderBuffer(TVXFXRenderTarget* t) { return TVX_CHECK_ARGUMENT(t) ? t->renderBuffer : 0; }

void TVXFXRenderTargetSetRenderBufferType(TVXFXRenderTarget* t, uint32_t type) {
    if (TVX_CHECK_ARGUMENT(t)) t->renderBufferType = type;
}
uint32_t TVXFXRenderTargetGetRenderBufferType(TVXFXRenderTarget* t) {
    return TVX_CHECK_ARGUMENT(t) ? t->renderBufferType : 0;
}

void TVXFXRenderTargetSetBufferSize(TVXFXRenderTarget* t, double width, double height) {
    if (!TVX_CHECK_ARGUMENT(t)) return;
    t->width = width;
    t->height = height;
}
void TVXFXRenderTargetGetBufferSize(TVXFXRenderTarget* t, double* width, double* height) {
    // Both outputs are optional, and a null target still writes 0 to those given, so a caller
    // never reads an unset size.
    bool ok = TVX_CHECK_ARGUMENT(t);
    if (width) *width = ok ? t->width : 0;
    if (height) *height = ok ? t->height : 0;
}

void TVXFXRenderTargetSetSamples(TVXFXRenderTarget* t, uint32_t samples) {
    if (TVX_CHECK_ARGUMENT(t)) t->samples = samples;
}
uint32_t TVXFXRenderTargetGetSamples(TVXFXRenderTarget* t) { return TVX_CHECK_ARGUMENT(t) ? t->samples : 0; }

void TVXFXRenderTargetSetRenderToTexture(TVXFXRenderTarget* t, bool renderToTexture) {
    if (TVX_CHECK_ARGUMENT(t)) t->renderToTexture = renderToTexture;
}
bool TVXFXRenderTargetGetRenderToTexture(TVXFXRenderTarget* t) { return TVX_CHECK_ARGUMENT(t) && t->renderToTexture; }

void TVXFXRenderTargetSetTextureSampler(TVXFXRenderTarget* t, TVXTextureSampler* sampler) {
    if (TVX_CHECK_ARGUMENT(t)) TVXAssignRetained(t->textureSampler, sampler);
}
TVXTextureSampler* TVXFXRenderTargetGetTextureSampler(TVXFXRenderTarget* t) {
    return TVX_CHECK_ARGUMENT(t) ? t->textureSampler : nullptr;
}

void TVXFXRenderTargetSetIdentifier(TVXFXRenderTarget* t, RfTypeRef identifier) {
    // Setting the same object again changes nothing. Otherwise the new identifier is retained
    // before the old one is released, so an object that only the old one kept alive is not lost in
    // between.
    if (!TVX_CHECK_ARGUMENT(t) || t->identifier == identifier) return;
    TVXRetain(identifier);
    TVXRelease(t->identifier);
    t->identifier = identifier;
}
RfTypeRef TVXFXRenderTargetGetIdentifier(TVXFXRenderTarget* t) {
    return TVX_CHECK_ARGUMENT(t) ? t->identifier : nullptr;
}

void TVXFXRenderTargetSetType(TVXFXRenderTarget* t, uint32_t type) { t->type = type; }
uint32_t TVXFXRenderTargetGetType(TVXFXRenderTarget* t) { return t->type; }

// --- FX context -----------------------------------------------------------------------------------

RfTypeID TVXFXContextGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kContextClass);
}

Ref<TVXFXContext> TVXFXContextCreate() { return TVXTypeCreateInstance<TVXFXContextBody>(TVXFXContextGetTypeID()); }

TVXFXRenderGraph* TVXFXContextGetRenderGraph(TVXFXContext* c) {
    return TVX_CHECK_ARGUMENT(c) ? c->renderGraph : nullptr;
}
void TVXFXContextSetRenderGraph(TVXFXContext* c, TVXFXRenderGraph* graph) {
    if (TVX_CHECK_ARGUMENT(c)) TVXAssignRetained(c->renderGraph, graph);
}

TVXFXRenderPass* TVXFXContextGetCurrentExecutedPass(TVXFXContext* c) {
    return TVX_CHECK_ARGUMENT(c) ? c->currentExecuted : nullptr;
}
void TVXFXContextSetCurrentExecutedPass(TVXFXContext* c, TVXFXRenderPass* pass) {
    // Passing null ends the hold on the pass. The floor pass reads this value while its program is
    // being unbound, so it has to stay set until the pass has finished drawing.
    if (TVX_CHECK_ARGUMENT(c)) TVXAssignRetained(c->currentExecuted, pass);
}

TVXFXRenderPass* TVXFXContextGetMainPass(TVXFXContext* c) { return TVX_CHECK_ARGUMENT(c) ? c->mainPass : nullptr; }

void TVXFXContextBumpTimestamp(TVXFXContext* c) {
    // Unsigned, so after the largest 32-bit value it goes on from 0; compare stamps for equality
    // rather than for order.
    if (TVX_CHECK_ARGUMENT(c)) ++c->timestamp;
}
uint32_t TVXFXContextGetTimestamp(TVXFXContext* c) { return TVX_CHECK_ARGUMENT(c) ? c->timestamp : 0; }

void TVXFXContextSetSupersamplingFactor(TVXFXContext* c, float factor) {
    if (TVX_CHECK_ARGUMENT(c)) c->supersamplingFactor = factor;
}
float TVXFXContextGetSupersamplingFactor(TVXFXContext* c) {
    return TVX_CHECK_ARGUMENT(c) ? c->supersamplingFactor : 0.0f;
}

void TVXFXContextAddFXRenderTarget(TVXFXContext* c, TVXFXRenderTarget* target) {
    if (!TVX_CHECK_ARGUMENT(c) || !TVX_CHECK_ARGUMENT(target)) return;
    // The array is made when the first target arrives, and leak() passes its ownership to the raw
    // field, from which contextFinalize releases it. The array's callbacks make it retain the
    // targets it holds.
    if (!c->renderTargets)
        c->renderTargets = RfArrayCreateMutable(kRfAllocatorDefault, 0, &kRfTypeArrayCallBacks).leak();
    RfArrayAppendValue(c->renderTargets, target);
}

TVXFXRenderTarget* TVXFXContextGetFXRenderTargetAtIndex(TVXFXContext* c, RfIndex index) {
    if (!TVX_CHECK_ARGUMENT(c) || !c->renderTargets) return nullptr;
    return TVXObjectCast<TVXFXRenderTarget>(RfArrayGetObjectAtIndex(c->renderTargets, index));
}

TVXFXRenderTarget* TVXFXContextFindTargetWithIdentifier(TVXFXContext* c, RfTypeRef) {
    TVX_CHECK_ARGUMENT(c);
    return nullptr;
}

void TVXFXContextCleanup(TVXFXContext* c, TVXEngineContext* engineContext) {
    if (!TVX_CHECK_ARGUMENT(c) || !c->renderGraph) return;
    // Works on a copy of the pass list, so a pass may change the graph during its own cleanup
    // without upsetting the loop. The graph is emptied last, because the passes are reached
    // through it. A null list counts as zero passes.
    Ref<RfArray> passes = TVXFXRenderGraphCopyAllPasses(c->renderGraph);
    for (RfIndex i = 0, n = passes ? RfArrayGetCount(passes.get()) : 0; i < n; ++i)
        TVXFXRenderPassCleanup(TVXObjectCast<TVXFXRenderPass>(RfArrayGetObjectAtIndex(passes.get(), i)), engineContext);
    TVXFXRenderGraphClear(c->renderGraph);
}
