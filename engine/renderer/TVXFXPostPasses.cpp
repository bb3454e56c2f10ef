#include "engine/renderer/TVXFXPostPasses.h"

#include "engine/renderer/TVXFXPassScheduler.h"
#include "engine/renderer/TVXFXRenderPassInputs.h"
#include "engine/renderer/TVXFXScenePasses.h"
#include "engine/renderer/TVXRendererContextFramebuffers.h"

const char* const kTVXFXRenderPassAccumName = "Accum";
const char* const kTVXFXRenderPassScreenMotionBlurName = "screenMotionBlur";
const char* const kTVXFXRenderPassGlowName = "Glow";

namespace {

Ref<RfString> text(const char* s) { return RfStringCreateWithText(s); }

Ref<RfArray> colourSlot(TVXFXRenderPass*, RfArrayRef) {
    Ref<RfArray> slots = RfArrayCreateMutable(nullptr, 0, &kRfTypeArrayCallBacks);
    RfArrayAppendValue(slots.get(), text("color-0").get());
    return slots;
}

TVXFXRenderTarget* targetNamed(TVXFXRenderPass* pass, const char* name) {
    return TVXObjectCast<TVXFXRenderTarget>(TVXFXRenderPassGetInputNamed(pass, name));
}
TVXFramebuffer* framebufferNamed(TVXFXRenderPass* pass, const char* name) {
    return TVXObjectCast<TVXFramebuffer>(TVXFXRenderPassGetInputNamed(pass, name));
}
TVXFXRenderPass* passNamed(TVXFXRenderPass* pass, const char* name) {
    return TVXObjectCast<TVXFXRenderPass>(TVXFXRenderPassGetInputNamed(pass, name));
}

Ref<TVXFXRenderPass> internalCopy(TVXEngineContext* e, const char* name, const char* program) {
    Ref<TVXFXRenderPass> copy = TVXFXRenderPassCreateWithName(text(name).get(), &kTVXFXRenderPassCopyCallbacks);
    if (program) TVXFXRenderPassSetInputNamed(copy.get(), kTVXFXRenderPassProgramNameKey, text(program).get());
    TVXFXRenderPassSetup(copy.get(), e);
    return copy;
}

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

void makePair(TVXFXRenderPass* pass, TVXEngineContext* e, double w, double h, uint32_t type) {
    TVXRendererContext* rc = e ? e->rendererContext : nullptr;
    if (!rc) return;
    const char* fbos[2] = {"framebufferA", "framebufferB"};
    const char* targets[2] = {"targetA", "targetB"};
    for (int i = 0; i < 2; ++i) {
        Ref<TVXFramebuffer> fbo = TVXRendererContextCreateFramebuffer(rc);
        Ref<TVXFXRenderTarget> target = TVXFXRenderTargetCreate();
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

void showScaled(TVXEngineContext* e, TVXFXRenderPass* pass, TVXFXRenderTarget* sum, uint32_t frames, double time) {
    TVXFXRenderPass* multiply = passNamed(pass, "multiplyStep");
    if (!multiply) return;
    const float factor = 1.0f / float(frames);
    TVXFXRenderPassSetInputNamed(multiply, "color-0", sum);
    TVXFXRenderPassSetInputNamed(multiply, kTVXFXRenderPassCopySizeFactor,
                                 RfNumberCreate(nullptr, kRfNumberFloat32Type, &factor).get());
    TVXFXRenderPassExecute(multiply, e, time);
}

// --- accumulation ---

void accumSetup(TVXFXRenderPass* pass, TVXEngineContext* e) {
    TVXFXRenderPassSetInputNamed(pass, "addStep", internalCopy(e, "addStep", kTVXFXAddProgramName).get());
    TVXFXRenderPassSetInputNamed(pass, "multiplyStep",
                                 internalCopy(e, "multiplyStep", kTVXFXMultFloatProgramName).get());
    TVXFXRenderPassSetInputNamed(pass, "simpleCopy", internalCopy(e, "simpleCopy", nullptr).get());
}

void accumCleanup(TVXFXRenderPass* pass, TVXEngineContext* e) {
    deletePair(pass, e);
    TVXFXJitteringCleanupFBOCache(e, pass);
}

void accumReshape(TVXFXRenderPass* pass, TVXEngineContext* e, double w, double h) {
    accumCleanup(pass, e);
    makePair(pass, e, w, h, kTVXFXRenderTargetFormatRGBA32F);
}

bool accumExecute(TVXFXRenderPass* pass, TVXEngineContext* e, double time) {
    TVXFXContext* fx = e ? TVXEngineContextGetFXContext(e) : nullptr;
    if (!fx || !e->rendererContext) return false;
    const uint32_t n = fx->jitteringIteration, k = n + 1;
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
    if (TVXFXRenderPassGetBooleanInputNamed(pass, kTVXFXJitteringSkipUpdateOutput)) return true;
    showScaled(e, pass, result, k, time);
    return true;
}

// --- screen motion blur ---

void blurSetup(TVXFXRenderPass* pass, TVXEngineContext* e) {
    const int32_t zero = 0;
    TVXFXRenderPassSetInputNamed(pass, "switch", RfNumberCreate(nullptr, kRfNumberSInt32Type, &zero).get());
    TVXFXRenderPassSetInputNamed(pass, "copyStep1", internalCopy(e, "copyStep1", "screenMotionBlur").get());
    TVXFXRenderPassSetInputNamed(pass, "copyStep2", internalCopy(e, "copyStep2", nullptr).get());
}

void blurCleanup(TVXFXRenderPass* pass, TVXEngineContext* e) { deletePair(pass, e); }

void blurReshape(TVXFXRenderPass* pass, TVXEngineContext* e, double w, double h) {
    blurCleanup(pass, e);
    makePair(pass, e, w, h, kTVXFXRenderTargetFormatRGBA8);
}

bool blurExecute(TVXFXRenderPass* pass, TVXEngineContext* e, double time) {
    if (!e || !e->rendererContext) return false;
    int32_t s = 0;
    RfNumberGetValue(TVXFXRenderPassGetInputNamed(pass, "switch"), kRfNumberSInt32Type, &s);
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
    TVXFXRenderPassSetInputNamed(blend, "color-0", frame);
    TVXFXRenderPassSetInputNamed(blend, "color-1", history);
    drawInto(e, destination, blend, time);
    TVXFXRenderPassSetInputNamed(show, "color-0", result);
    TVXFXRenderPassExecute(show, e, time);
    const int32_t next = 1 - (s ? 1 : 0);
    TVXFXRenderPassSetInputNamed(pass, "switch", RfNumberCreate(nullptr, kRfNumberSInt32Type, &next).get());
    return true;
}

}  // namespace

const TVXFXRenderPassCallbacks kTVXFXRenderPassAccumCallbacks = {accumExecute, accumSetup, accumReshape, accumCleanup,
                                                                 nullptr,      nullptr,    colourSlot,   nullptr,
                                                                 nullptr,      nullptr,    nullptr};

const TVXFXRenderPassCallbacks kTVXFXRenderPassScreenMotionBlurCallbacks = {
    blurExecute, blurSetup, blurReshape, blurCleanup, nullptr, nullptr, colourSlot, nullptr, nullptr, nullptr, nullptr};

Ref<TVXFXRenderPass> TVXFXRenderPassCreateAccumPass(TVXFXRenderGraph*) {
    return TVXFXRenderPassCreateWithName(text(kTVXFXRenderPassAccumName).get(), &kTVXFXRenderPassAccumCallbacks);
}

Ref<TVXFXRenderPass> TVXFXRenderPassCreateScreenMotionBlurPass(TVXFXRenderGraph*) {
    return TVXFXRenderPassCreateWithName(text(kTVXFXRenderPassScreenMotionBlurName).get(),
                                         &kTVXFXRenderPassScreenMotionBlurCallbacks);
}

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
    TVXFXRenderPassSetInputNamed(compose.get(), kTVXFXRenderPassCombineRGBParameter, text(kTVXAdd).get());
    Ref<RfString> colour0 = text("color-0"), colour1 = text("color-1");
    TVXFXRenderGraphAddConnexion(graph, across.get(), colour0.get(), filter.get(), colour0.get());
    TVXFXRenderGraphAddConnexion(graph, down.get(), colour0.get(), across.get(), colour0.get());
    TVXFXRenderGraphAddConnexion(graph, compose.get(), colour1.get(), down.get(), colour0.get());
    TVXFXRenderPassAddSubPass(group.get(), compose.get());
    TVXFXRenderPassPublishInput(compose.get(), colour0.get(), group.get(), colour0.get());
    TVXFXRenderPassPublishInput(filter.get(), colour0.get(), group.get(), colour0.get());
    TVXFXRenderPassPublishOutput(compose.get(), colour0.get(), group.get(), colour0.get());
    return group;
}

void TVXFXRenderAccumPassUpdateFramebuffer(TVXEngineContext* e, TVXFXRenderPass* pass) {
    TVXFXContext* fx = e ? TVXEngineContextGetFXContext(e) : nullptr;
    if (!fx || !pass || !e->rendererContext) return;
    const uint32_t n = fx->jitteringIteration;
    if (n == 0) return;
    TVXFXRenderTarget* sum = targetNamed(pass, n % 2 == 1 ? "targetB" : "targetA");
    if (!sum) {
        TVX_LOG_ERROR("error in pass accum execute - no target input");
        return;
    }
    showScaled(e, pass, sum, n, 0);
}
