/*
 * Draws a frame by following a graph of render passes from consumers back to the producers they
 * read. Connexions and publications are kept in the passes as slots, pairs of a pass and a name.
 * TVXFXEvaluatePasses prepares a pass, runs producers not yet run this frame, copies their outputs
 * into its inputs, runs its sub-passes and then executes it. TVXFXRenderPassWillExecute builds
 * stale targets and binds the framebuffer; TVXFXRenderPassDidExecute resolves and unbinds it. The
 * timestamp of the shared TVXFXContext keeps a pass from running twice in a frame.
 */
#include "engine/renderer/TVXFXRenderPass.h"

#include <epoxy/gl.h>

#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/core/TVXNotificationCenter.h"
#include "engine/fx/TVXProgramTreeModifier.h"
#include "engine/renderer/TVXFXScenePasses.h"
#include "engine/renderer/TVXRendererContextFramebuffers.h"

namespace {

// The maps of a pass are made on first use, so a null map stands for an empty one. The reference
// given up by leak() belongs to the field, and passFinalize releases it.
RfDictionary* ensureMap(RfDictionary*& map) {
    if (!map)
        map = RfDictionaryCreateMutable(kRfAllocatorDefault, 0, &kRfTypeDictionaryKeyCallBacks,
                                        &kRfTypeDictionaryValueCallBacks)
                  .leak();
    return map;
}

RfTypeRef mapGet(const RfDictionary* map, RfTypeRef key) {
    return map && key ? static_cast<RfTypeRef>(RfDictionaryGetValue(map, key)) : nullptr;
}

// A null value removes the entry instead of storing null, so setting an input, output or target to
// null clears it. A null key is ignored.
void mapSet(RfDictionary*& map, RfTypeRef key, RfTypeRef value) {
    if (!key) return;
    if (!value) {
        if (map) RfDictionaryRemoveValue(map, key);
        return;
    }
    RfDictionarySetValue(ensureMap(map), key, value);
}

// The entries of a map, retained, so that callers may change maps while they walk them.
std::vector<std::pair<Ref<KsObject>, Ref<KsObject>>> entries(const RfDictionary* map) {
    // A null map gives an empty list, so maps that were not filled yet can be walked without a
    // test.
    std::vector<std::pair<Ref<KsObject>, Ref<KsObject>>> out;
    if (map)
        map->forEach([&](const void* key, const void* value) {
            out.emplace_back(const_cast<KsObject*>(static_cast<RfTypeRef>(key)),
                             const_cast<KsObject*>(static_cast<RfTypeRef>(value)));
        });
    return out;
}

// The slot retains the pass. Two connected passes therefore hold each other through their slots,
// as do a sub-pass and the parent it publishes an output to; TVXFXRenderPassCleanup clears the
// maps that close these rings.
Ref<TVXFXRenderPassSlot> makeSlot(TVXFXRenderPass* pass, RfStringRef name) {
    Ref<TVXFXRenderPassSlot> slot = TVXFXRenderPassSlotCreate();
    TVXFXRenderPassSlotSetPass(slot.get(), pass);
    TVXFXRenderPassSlotSetSlotName(slot.get(), name);
    return slot;
}

// The empty text is static so that the returned reference stays valid when there is no string.
// Otherwise the text belongs to the string and lasts no longer than it does.
const std::string& textOf(RfTypeRef string) {
    static const std::string empty;
    const std::string* text = RfStringGetText(string);
    return text ? *text : empty;
}

// The slot key constant spelt like the name, for attachment (which compares keys by identity);
// the name's own text when it is none of them.
const char* slotKeyForName(RfTypeRef name) {
    const std::string& text = textOf(name);
    // "color-3", for example, matches at i = 3 and gives the key constant for colour slot 3.
    for (int64_t i = 0; i < 8; ++i)
        if (text == "color-" + std::to_string(i)) return TVXFrameBufferGetColorSlotKeyWithIndex(i);
    if (text == kTVXFramebufferDepthSlot0Key) return kTVXFramebufferDepthSlot0Key;
    if (text == kTVXFramebufferStencilSlot0Key) return kTVXFramebufferStencilSlot0Key;
    // This pointer is into the name's own text, so the name must outlive its use as a key.
    return text.c_str();
}

// The default choice of buffer kind when a pass has no renderBufferTypeForSlot callback. Exactly
// "color-0" to "color-7" count as colour: "color-8" and "color-10" are logged as unknown and
// treated as depth.
uint32_t renderBufferTypeForName(RfTypeRef name) {
    const std::string& text = textOf(name);
    if (text.size() == 7 && text.compare(0, 6, "color-") == 0 && text[6] >= '0' && text[6] <= '7')
        return kTVXRenderBufferTypeColor;
    if (text == kTVXFramebufferDepthSlot0Key) return kTVXRenderBufferTypeDepth;
    if (text == kTVXFramebufferStencilSlot0Key) return kTVXRenderBufferTypeStencilIndex;
    TVX_LOG_ERROR("_convertSlotToAttachmentID : unknown slot");
    return kTVXRenderBufferTypeDepth;
}

// Tells whether an enabled pass reads this output, directly or through the parents it is published
// to. If a sub-pass publishes its output as "color-0" of a group, the first turn looks at the
// sub-pass's own consumers and the second at the consumers of the group's "color-0". A disabled
// consumer does not count.
bool slotIsConnected(TVXFXRenderPass* pass, RfTypeRef name) {
    // Publication chains are short; the bound only keeps a mistaken cycle from hanging a frame.
    for (int depth = 0; pass && depth < 1024; ++depth) {
        if (RfArrayRef consumers = RfArrayCast(mapGet(pass->outputConnexions, name)))
            for (RfIndex i = 0, n = RfArrayGetCount(consumers); i < n; ++i) {
                auto* slot = TVXObjectCast<TVXFXRenderPassSlot>(RfArrayGetObjectAtIndex(consumers, i));
                if (slot && slot->pass && TVXFXRenderPassGetEnable(slot->pass)) return true;
            }
        auto* parent = TVXObjectCast<TVXFXRenderPassSlot>(mapGet(pass->parentOutputs, name));
        if (!parent) return false;
        // The output may have another name in the parent, so the pass and the name move up
        // together.
        pass = parent->pass;
        name = parent->slotName;
    }
    return false;
}

void addUnique(RfArray* slots, RfTypeRef name) {
    if (name && !RfArrayContainsValue(slots, 0, RfArrayGetCount(slots), name)) RfArrayAppendValue(slots, name);
}

// Gathers the slots asked for by a pass and, below it, by its sub-passes, so a group gets targets
// for what its sub-passes need to draw into. The callback also receives the list gathered so far.
// The depth bound ends the walk if passes contain each other.
void collectCallbackSlots(TVXFXRenderPass* pass, RfArray* slots, int depth) {
    if (!pass || depth > 64) return;
    if (pass->callbacks.copyRequiredOutputTargetSlots)
        if (Ref<RfArray> own = pass->callbacks.copyRequiredOutputTargetSlots(pass, slots))
            for (RfIndex i = 0, n = RfArrayGetCount(own.get()); i < n; ++i)
                addUnique(slots, RfArrayGetObjectAtIndex(own.get(), i));
    if (pass->subPasses)
        for (RfIndex i = 0, n = RfArrayGetCount(pass->subPasses); i < n; ++i)
            collectCallbackSlots(TVXObjectCast<TVXFXRenderPass>(RfArrayGetObjectAtIndex(pass->subPasses, i)), slots,
                                 depth + 1);
}

// Callback slots come first, then the outputs that have connexions, without repeats. Connexions to
// disabled passes are included here; whether a slot is really read is decided later by
// slotIsConnected.
Ref<RfArray> requiredSlots(TVXFXRenderPass* pass) {
    Ref<RfArray> slots = RfArrayCreateMutable(kRfAllocatorDefault, 0, &kRfTypeArrayCallBacks);
    collectCallbackSlots(pass, slots.get(), 0);
    for (auto& [key, value] : entries(pass->outputConnexions)) addUnique(slots.get(), key.get());
    return slots;
}

// Without a framebuffer nothing is touched, so targets that were set by hand on a pass with no
// framebuffer stay in the map. The framebuffer goes first, then the targets that were attached to
// it.
void deleteTargets(TVXRendererContext* rc, TVXFramebuffer*& framebuffer, RfDictionary*& targets) {
    if (!framebuffer) return;
    TVXRendererContextDeleteFramebuffer(rc, framebuffer);
    TVXClearRetained(framebuffer);
    for (auto& [key, value] : entries(targets))
        if (auto* target = TVXObjectCast<TVXFXRenderTarget>(value.get()))
            TVXRendererContextDeleteFXRenderTarget(rc, target);
    TVXClearRetained(targets);
}

void deleteFramebuffers(TVXFXRenderPass* pass, TVXRendererContext* rc) {
    deleteTargets(rc, pass->framebuffer, pass->targets);
    deleteTargets(rc, pass->msFramebuffer, pass->msTargets);
}

// Replaces the framebuffers and targets of a pass with new ones for the current viewport,
// connexions and sample count. For each slot the target is described first (size, type, texture or
// not), then set up, then attached, because the setup call works from that description. A pass
// whose outputs nobody reads ends up with no framebuffer and draws into the one bound at the time.
void rebuildTargets(TVXFXRenderPass* pass, TVXEngineContext* ec, TVXRendererContext* rc, TVXFXSize viewport) {
    deleteFramebuffers(pass, rc);
    Ref<RfArray> slots = requiredSlots(pass);
    if (!TVXFXRenderPassGetNeedsFBO(pass)) return;
    pass->framebuffer = TVXRendererContextCreateFramebuffer(rc).leak();
    // Sample counts 0 and 1 both mean plain drawing, with no second framebuffer.
    bool multisampled = pass->sampleCount >= 2;
    if (multisampled) pass->msFramebuffer = TVXRendererContextCreateFramebuffer(rc).leak();
    const TVXFXRenderPassCallbacks& cb = pass->callbacks;
    for (RfIndex i = 0, n = RfArrayGetCount(slots.get()); i < n; ++i) {
        auto slot = static_cast<RfStringRef>(RfArrayGetObjectAtIndex(slots.get(), i));
        // deleteFramebuffers does not reach targets that were set while the pass had no
        // framebuffer. They are deleted here through the renderer context before the map entry is
        // replaced.
        if (auto* held = TVXObjectCast<TVXFXRenderTarget>(mapGet(pass->targets, slot))) {
            TVXRendererContextDeleteFXRenderTarget(rc, held);
            mapSet(pass->targets, slot, nullptr);
        }
        if (auto* held = TVXObjectCast<TVXFXRenderTarget>(mapGet(pass->msTargets, slot))) {
            TVXRendererContextDeleteFXRenderTarget(rc, held);
            mapSet(pass->msTargets, slot, nullptr);
        }
        Ref<TVXFXRenderTarget> target = TVXFXRenderTargetCreate();
        // A slot can be required without being read, such as a depth buffer needed just for
        // drawing; such a target is not marked as a texture.
        target->renderToTexture = slotIsConnected(pass, slot);
        TVXFXSize size = viewport;
        if (cb.frameBufferDesiredSize) {
            size = cb.frameBufferDesiredSize(pass, ec);
            // A target of its own size becomes a 2-D texture, except a supersampled scene's (the
            // scene's, its floors' group's, a floor's mirrored scene's): the programs that read it
            // (the supersampling copy, depth of field, edge smoothing, the floor's plane) all
            // address a rectangle texture in texels.
            TVXFXContext* fx = ec ? TVXEngineContextGetFXContext(ec) : nullptr;
            const bool supersampledScene =
                fx && (fx->scenePass == pass || cb.frameBufferDesiredSize == TVXFXSceneTargetSize);
            // With a 1280 × 720 viewport, a read target of 640 × 360 gets the default sampler,
            // while one whose desired size is also 1280 × 720 keeps the sampler it was created
            // with.
            if (target->renderToTexture && !supersampledScene &&
                (size.width != viewport.width || size.height != viewport.height))
                TVXFXRenderTargetSetTextureSampler(target.get(), TVXTextureSamplerDefault());
        }
        TVXFXRenderTargetSetBufferSize(target.get(), size.width, size.height);
        mapSet(pass->targets, slot, target.get());
        Ref<TVXFXRenderTarget> msTarget;
        // The multisampled twin has the same size but is not marked as a texture: consumers read
        // the plain target, into which the twin is resolved after drawing.
        if (multisampled) {
            msTarget = TVXFXRenderTargetCreate();
            TVXFXRenderTargetSetBufferSize(msTarget.get(), size.width, size.height);
            mapSet(pass->msTargets, slot, msTarget.get());
        }
        uint32_t kind =
            cb.renderBufferTypeForSlot ? cb.renderBufferTypeForSlot(pass, slot) : renderBufferTypeForName(slot);
        // Both targets get the same type, since the samples of one are resolved into the other.
        if (cb.targetTypeForSlot) {
            uint32_t type = cb.targetTypeForSlot(pass, slot);
            target->type = type;
            if (msTarget) msTarget->type = type;
        }
        // The target is already in the pass's map, so the callback can look it up and adjust it
        // before its storage is set up.
        if (cb.copyTargetExtraForSlot) cb.copyTargetExtraForSlot(pass, slot);
        const char* key = slotKeyForName(slot);
        TVXRendererContextSetupFXRenderTarget(rc, target.get(), kind);
        TVXRendererContextAttachFXRenderTargetToFramebuffer(rc, pass->framebuffer, target.get(), key);
        if (msTarget) {
            // The sample count has to be in place before the setup call below.
            msTarget->samples = pass->sampleCount;
            TVXRendererContextSetupFXRenderTarget(rc, msTarget.get(), kind);
            TVXRendererContextAttachFXRenderTargetToFramebuffer(rc, pass->msFramebuffer, msTarget.get(), key);
        }
        // The plain target becomes the output even when drawing is multisampled, so readers get
        // the resolved image.
        mapSet(pass->outputs, slot, target.get());
    }
}

// --- types ---

void passFinalize(RfTypeRef object) {
    // No renderer context is at hand here, so references are released and nothing is deleted
    // through a context. That is the work of TVXFXRenderPassCleanup, which should run before the
    // last reference goes.
    TVXFXRenderPass* p = TVXSelf<TVXFXRenderPass>(object);
    TVXClearRetained(p->outputs);
    TVXClearRetained(p->inputs);
    TVXClearRetained(p->name);
    TVXClearRetained(p->inputConnexions);
    TVXClearRetained(p->outputConnexions);
    TVXClearRetained(p->subPasses);
    TVXClearRetained(p->targets);
    TVXClearRetained(p->msTargets);
    TVXClearRetained(p->publishedOutputs);
    TVXClearRetained(p->publishedInputs);
    TVXClearRetained(p->parentOutputs);
    TVXClearRetained(p->programTreeModifier);
    TVXClearRetained(p->framebuffer);
    TVXClearRetained(p->msFramebuffer);
}

Ref<RfString> passDebugDescription(RfTypeRef object) {
    return RfStringCreateWithText("<TVXFXRenderPass> (" + textOf(TVXSelf<TVXFXRenderPass>(object)->name) + ")");
}
Ref<RfString> passDescription(RfTypeRef object, RfDictionaryRef) { return passDebugDescription(object); }

const TVXTypeRecord kPassClass = {
    0, "TVXFXRenderPass", nullptr, nullptr, passFinalize, nullptr, nullptr, passDescription, passDebugDescription};

void slotFinalize(RfTypeRef object) {
    TVXFXRenderPassSlot* s = TVXSelf<TVXFXRenderPassSlot>(object);
    TVXClearRetained(s->pass);
    TVXClearRetained(s->slotName);
}
Ref<RfString> slotDescription(RfTypeRef, RfDictionaryRef) { return RfStringCreateWithText("<TVXFXRenderPassSlot>"); }
Ref<RfString> slotDebugDescription(RfTypeRef) { return RfStringCreateWithText("<TVXFXRenderPassSlot>"); }
const TVXTypeRecord kSlotClass = {
    0, "TVXFXRenderPassSlot", nullptr, nullptr, slotFinalize, nullptr, nullptr, slotDescription, slotDebugDescription};

void graphFinalize(RfTypeRef object) { TVXClearRetained(TVXSelf<TVXFXRenderGraph>(object)->consumers); }
Ref<RfString> graphDescription(RfTypeRef, RfDictionaryRef) { return RfStringCreateWithText("<TVXFXRenderGraph>"); }
Ref<RfString> graphDebugDescription(RfTypeRef) { return RfStringCreateWithText("<TVXFXRenderGraph>"); }
const TVXTypeRecord kGraphClass = {
    0, "TVXFXRenderGraph", nullptr, nullptr, graphFinalize, nullptr, nullptr, graphDescription, graphDebugDescription};

}  // namespace

// --- passes -------------------------------------------------------------------------------------------

RfTypeID TVXFXRenderPassGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kPassClass);
}

Ref<TVXFXRenderPass> TVXFXRenderPassCreate() {
    return TVXTypeCreateInstance<TVXFXRenderPassBody>(TVXFXRenderPassGetTypeID());
}

// Null callbacks are allowed and give a pass that draws nothing itself, which suits a group that
// just holds sub-passes.
Ref<TVXFXRenderPass> TVXFXRenderPassCreateWithName(RfStringRef name, const TVXFXRenderPassCallbacks* callbacks) {
    Ref<TVXFXRenderPass> p = TVXFXRenderPassCreate();
    if (!p) return nullptr;
    TVXFXRenderPassSetName(p.get(), name);
    TVXFXRenderPassSetCallbacks(p.get(), callbacks);
    return p;
}

void TVXFXRenderPassSetCallbacks(TVXFXRenderPass* p, const TVXFXRenderPassCallbacks* callbacks) {
    if (!TVX_CHECK_ARGUMENT(p)) return;
    // The table is copied, so later changes to the caller's table do not reach this pass.
    p->callbacks = callbacks ? *callbacks : TVXFXRenderPassCallbacks{};
}

// Points into the pass, not to a copy: writing through it changes this pass alone, and it must not
// be kept longer than the pass.
TVXFXRenderPassCallbacks* TVXFXRenderPassGetCallbacks(TVXFXRenderPass* p) {
    return TVX_CHECK_ARGUMENT(p) ? &p->callbacks : nullptr;
}

void TVXFXRenderPassSetName(TVXFXRenderPass* p, RfStringRef name) {
    if (TVX_CHECK_ARGUMENT(p)) TVXAssignRetained(p->name, name);
}
RfStringRef TVXFXRenderPassGetName(TVXFXRenderPass* p) { return TVX_CHECK_ARGUMENT(p) ? p->name : nullptr; }

void TVXFXRenderPassSetInput(TVXFXRenderPass* p, RfStringRef name, RfTypeRef value) {
    if (TVX_CHECK_ARGUMENT(p)) mapSet(p->inputs, name, value);
}
RfTypeRef TVXFXRenderPassGetInput(TVXFXRenderPass* p, RfStringRef name) {
    return TVX_CHECK_ARGUMENT(p) ? mapGet(p->inputs, name) : nullptr;
}
void TVXFXRenderPassSetOutput(TVXFXRenderPass* p, RfStringRef name, RfTypeRef value) {
    if (TVX_CHECK_ARGUMENT(p)) mapSet(p->outputs, name, value);
}
RfTypeRef TVXFXRenderPassGetOutput(TVXFXRenderPass* p, RfStringRef name) {
    return TVX_CHECK_ARGUMENT(p) ? mapGet(p->outputs, name) : nullptr;
}

// An input has a single producer: connecting it again replaces the earlier slot. This records one
// side only; TVXFXRenderGraphAddConnexion records both.
void TVXFXRenderPassAddInputConnexion(TVXFXRenderPass* p, RfStringRef inputSlot, TVXFXRenderPassSlot* producer) {
    if (TVX_CHECK_ARGUMENT(p)) mapSet(p->inputConnexions, inputSlot, producer);
}
RfDictionaryRef TVXFXRenderPassGetInputConnexions(TVXFXRenderPass* p) {
    return TVX_CHECK_ARGUMENT(p) ? p->inputConnexions : nullptr;
}

// An output can have many consumers, so their slots are collected in an array per output name.
// Adding the same consumer twice stores it twice.
void TVXFXRenderPassAddOutputConnexion(TVXFXRenderPass* p, RfStringRef outputSlot, TVXFXRenderPassSlot* consumer) {
    if (!TVX_CHECK_ARGUMENT(p) || !outputSlot || !consumer) return;
    auto* list = const_cast<RfArray*>(RfArrayCast(mapGet(p->outputConnexions, outputSlot)));
    if (!list) {
        Ref<RfArray> made = RfArrayCreateMutable(kRfAllocatorDefault, 0, &kRfTypeArrayCallBacks);
        mapSet(p->outputConnexions, outputSlot, made.get());
        // The local reference ends with this block, but the map has retained the array, so the
        // pointer stays valid for the append below.
        list = made.get();
    }
    RfArrayAppendValue(list, consumer);
}
RfArrayRef TVXFXRenderPassGetOutputConnexionsForSlotNamed(TVXFXRenderPass* p, RfStringRef outputSlot) {
    return TVX_CHECK_ARGUMENT(p) ? RfArrayCast(mapGet(p->outputConnexions, outputSlot)) : nullptr;
}
RfDictionaryRef TVXFXRenderPassGetOutputConnexions(TVXFXRenderPass* p) {
    return TVX_CHECK_ARGUMENT(p) ? p->outputConnexions : nullptr;
}

// One input of the parent can feed several sub-pass inputs, hence an array per parent name. The
// values are handed down during evaluation, just before the sub-passes run.
void TVXFXRenderPassPublishInput(TVXFXRenderPass* p, RfStringRef input, TVXFXRenderPass* parent,
                                 RfStringRef parentInput) {
    if (!TVX_CHECK_ARGUMENT(p) || !TVX_CHECK_ARGUMENT(input) || !TVX_CHECK_ARGUMENT(parent) ||
        !TVX_CHECK_ARGUMENT(parentInput))
        return;
    auto* list = const_cast<RfArray*>(RfArrayCast(mapGet(parent->publishedInputs, parentInput)));
    if (!list) {
        Ref<RfArray> made = RfArrayCreateMutable(kRfAllocatorDefault, 0, &kRfTypeArrayCallBacks);
        mapSet(parent->publishedInputs, parentInput, made.get());
        list = made.get();
    }
    RfArrayAppendValue(list, makeSlot(p, input).get());
}

// Records the publication in both directions. The parent's entry lets evaluation fetch the
// sub-pass's output; the sub-pass's entry lets slotIsConnected climb to the parent's consumers.
// Either name has room for one partner, so publishing again replaces the earlier entry.
void TVXFXRenderPassPublishOutput(TVXFXRenderPass* p, RfStringRef output, TVXFXRenderPass* parent,
                                  RfStringRef parentOutput) {
    if (!TVX_CHECK_ARGUMENT(p) || !TVX_CHECK_ARGUMENT(output) || !TVX_CHECK_ARGUMENT(parent) ||
        !TVX_CHECK_ARGUMENT(parentOutput))
        return;
    mapSet(parent->publishedOutputs, parentOutput, makeSlot(p, output).get());
    mapSet(p->parentOutputs, output, makeSlot(parent, parentOutput).get());
}

// Sub-passes are evaluated in the order they were added, except where one is pulled forward
// because an earlier one reads it.
void TVXFXRenderPassAddSubPass(TVXFXRenderPass* p, TVXFXRenderPass* subPass) {
    if (!TVX_CHECK_ARGUMENT(p) || !TVX_CHECK_ARGUMENT(subPass)) return;
    if (!p->subPasses) p->subPasses = RfArrayCreateMutable(kRfAllocatorDefault, 0, &kRfTypeArrayCallBacks).leak();
    RfArrayAppendValue(p->subPasses, subPass);
}
RfArrayRef TVXFXRenderPassGetSubPasses(TVXFXRenderPass* p) { return TVX_CHECK_ARGUMENT(p) ? p->subPasses : nullptr; }

void TVXFXRenderPassSetEnable(TVXFXRenderPass* p, bool enable) {
    if (!TVX_CHECK_ARGUMENT(p)) return;
    // The flag records being disabled, so clear flags mean an enabled pass.
    if (enable)
        p->flags &= uint8_t(~kTVXFXRenderPassDisabled);
    else
        p->flags |= kTVXFXRenderPassDisabled;
}
bool TVXFXRenderPassGetEnable(TVXFXRenderPass* p) {
    return TVX_CHECK_ARGUMENT(p) && !(p->flags & kTVXFXRenderPassDisabled);
}

void TVXFXRenderPassSetTimestamp(TVXFXRenderPass* p, uint32_t timestamp) {
    if (TVX_CHECK_ARGUMENT(p)) p->timestamp = timestamp;
}
uint32_t TVXFXRenderPassGetTimestamp(TVXFXRenderPass* p) { return TVX_CHECK_ARGUMENT(p) ? p->timestamp : 0; }

bool TVXFXRenderPassIsInitialized(TVXFXRenderPass* p) {
    return TVX_CHECK_ARGUMENT(p) && (p->flags & kTVXFXRenderPassInitialized);
}

// Just raises a flag. The sizes passed in are not stored: TVXFXRenderPassWillExecute reads the
// viewport from the TVXFXContext when it rebuilds the targets.
void TVXFXRenderPassViewportDidChange(TVXFXRenderPass* p, TVXEngineContext*, double, double) {
    if (TVX_CHECK_ARGUMENT(p)) p->flags |= kTVXFXRenderPassViewportChanged;
}

void TVXFXRenderPassSetTarget(TVXFXRenderPass* p, RfStringRef slot, TVXFXRenderTarget* target) {
    if (TVX_CHECK_ARGUMENT(p)) mapSet(p->targets, slot, target);
}
TVXFXRenderTarget* TVXFXRenderPassGetTarget(TVXFXRenderPass* p, RfStringRef slot) {
    return TVX_CHECK_ARGUMENT(p) ? TVXObjectCast<TVXFXRenderTarget>(mapGet(p->targets, slot)) : nullptr;
}
RfDictionaryRef TVXFXRenderPassGetTargets(TVXFXRenderPass* p) { return TVX_CHECK_ARGUMENT(p) ? p->targets : nullptr; }
void TVXFXRenderPassSetMultisamplingTarget(TVXFXRenderPass* p, RfStringRef slot, TVXFXRenderTarget* target) {
    if (TVX_CHECK_ARGUMENT(p)) mapSet(p->msTargets, slot, target);
}
TVXFXRenderTarget* TVXFXRenderPassGetMultisamplingTarget(TVXFXRenderPass* p, RfStringRef slot) {
    return TVX_CHECK_ARGUMENT(p) ? TVXObjectCast<TVXFXRenderTarget>(mapGet(p->msTargets, slot)) : nullptr;
}

// Set this before the targets are built. The multisampled framebuffer is created in the rebuild,
// but the current count decides at execution which framebuffer is bound, so a later change has to
// be followed by a rebuild, such as a viewport change brings.
void TVXFXRenderPassSetSampleCount(TVXFXRenderPass* p, uint32_t sampleCount) {
    if (TVX_CHECK_ARGUMENT(p)) p->sampleCount = sampleCount;
}
uint32_t TVXFXRenderPassGetSampleCount(TVXFXRenderPass* p) { return TVX_CHECK_ARGUMENT(p) ? p->sampleCount : 0; }

void TVXFXRenderPassSetProgramTreeModifier(TVXFXRenderPass* p, TVXProgramTreeModifier* modifier) {
    // A null modifier is refused, so a modifier can be replaced through this call but not removed.
    if (TVX_CHECK_ARGUMENT(p) && TVX_CHECK_ARGUMENT(modifier)) TVXAssignRetained(p->programTreeModifier, modifier);
}
TVXProgramTreeModifier* TVXFXRenderPassGetProgramTreeModifier(TVXFXRenderPass* p) {
    return TVX_CHECK_ARGUMENT(p) ? p->programTreeModifier : nullptr;
}

// Null until the first rebuild, and also afterwards if no enabled pass reads an output.
TVXFramebuffer* TVXFXRenderPassGetFramebuffer(TVXFXRenderPass* p) {
    return TVX_CHECK_ARGUMENT(p) ? p->framebuffer : nullptr;
}
TVXFramebuffer* TVXFXRenderPassGetMultisamplingFramebuffer(TVXFXRenderPass* p) {
    return TVX_CHECK_ARGUMENT(p) ? p->msFramebuffer : nullptr;
}

// Tries the outputs that have connexions of their own. An output that is merely published does not
// ask for a framebuffer, so such a sub-pass draws into the one its group has bound. The answer can
// change from frame to frame as consumers are enabled or disabled.
bool TVXFXRenderPassGetNeedsFBO(TVXFXRenderPass* p) {
    if (!TVX_CHECK_ARGUMENT(p)) return false;
    for (auto& [key, value] : entries(p->outputConnexions))
        if (slotIsConnected(p, key.get())) return true;
    return false;
}

void TVXFXRenderPassSetup(TVXFXRenderPass* p, TVXEngineContext* ec) {
    if (!TVX_CHECK_ARGUMENT(p) || !TVX_CHECK_ARGUMENT(ec)) return;
    if (p->flags & kTVXFXRenderPassInitialized) TVX_LOG_ERROR("setup called 2 times on pass");
    // Set before the callbacks, so that they already see the pass as initialized. A second call is
    // logged but still runs them again.
    p->flags |= kTVXFXRenderPassInitialized;
    if (p->callbacks.setup) p->callbacks.setup(p, ec);
    if (p->callbacks.didSetup) p->callbacks.didSetup(p, ec);
}

// Makes the pass ready to draw: rebuilds stale targets, binds the framebuffer, sets the viewport
// to its size and clears it if it is dirty. The caller has to save the old viewport first, as
// TVXFXEvaluatePasses does.
bool TVXFXRenderPassWillExecute(TVXFXRenderPass* p, TVXEngineContext* ec) {
    if (!TVX_CHECK_ARGUMENT(p) || !TVX_CHECK_ARGUMENT(ec)) return false;
    TVXRendererContext* rc = VXTVX_EngineContextGetRendererContext(ec);
    TVXFXContext* fx = TVXEngineContextGetFXContext(ec);
    TVXFXSize viewport = fx ? TVXFXSize{fx->viewportWidth, fx->viewportHeight} : TVXFXSize{0, 0};
    // A changed viewport makes existing targets stale, even those of a fixed size, since the
    // rebuild works on the whole set.
    if (p->flags & kTVXFXRenderPassViewportChanged) p->flags &= uint8_t(~kTVXFXRenderPassTargetsValid);
    if (!(p->flags & kTVXFXRenderPassTargetsValid)) {
        rebuildTargets(p, ec, rc, viewport);
        p->flags &= uint8_t(~kTVXFXRenderPassViewportChanged);
        p->flags |= kTVXFXRenderPassTargetsValid;
        // Called after a rebuild, the first one included, when the new targets can already be
        // looked up.
        if (p->callbacks.reshape) p->callbacks.reshape(p, ec, viewport.width, viewport.height);
    }
    TVXFramebuffer* target = TVXFXRenderPassGetNeedsFBO(p) && p->sampleCount >= 2 ? p->msFramebuffer : p->framebuffer;
    // Without a framebuffer the current binding and viewport are left alone, and the pass draws
    // over what is already there.
    if (!target) return true;
    TVXRendererContextBindFramebuffer(rc, target);
    double width = 0, height = 0;
    // The size comes from the plain framebuffer even if the multisampled one is bound;
    // rebuildTargets gives their targets equal sizes.
    if (p->framebuffer) TVXFramebufferGetSize(p->framebuffer, &width, &height);
    if (width == 0 || height == 0) TVX_LOG_ERROR("TVXFXRenderPassExecute: invalid framebuffer");
    const double area[4] = {0, 0, width, height};
    TVXRendererContextSetViewport(rc, area);
    // Clearing depends on the dirty flag, so a framebuffer that was not marked again keeps its
    // contents.
    if (TVXFramebufferGetDirty(target)) {
        static const Ref<RfString> mirrorNode = RfStringCreateWithText("mirrorNode");
        // With a "mirrorNode" input the image starts fully transparent. Otherwise glClear uses the
        // clear colour current in GL, and the one set here also stays current afterwards.
        if (mapGet(p->inputs, mirrorNode.get())) glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        TVXFramebufferSetDirty(target, false);
    }
    return true;
}

bool TVXFXRenderPassExecute(TVXFXRenderPass* p, TVXEngineContext* ec, double time) {
    if (!TVX_CHECK_ARGUMENT(p)) return false;
    if (p->callbacks.willExecute) p->callbacks.willExecute(p, ec, time);
    if (p->callbacks.execute) p->callbacks.execute(p, ec, time);
    return true;
}

// Undoes the binding of TVXFXRenderPassWillExecute, and does nothing if that had no framebuffer to
// bind. The condition matches the choice made there, so samples are resolved just when the
// multisampled framebuffer was the one drawn into. Resolving comes before unbinding.
void TVXFXRenderPassDidExecute(TVXFXRenderPass* p, TVXEngineContext* ec) {
    if (!TVX_CHECK_ARGUMENT(p) || !TVX_CHECK_ARGUMENT(ec) || !p->framebuffer) return;
    TVXRendererContext* rc = VXTVX_EngineContextGetRendererContext(ec);
    if (TVXFXRenderPassGetNeedsFBO(p) && p->sampleCount >= 2 && p->msFramebuffer)
        TVXRendererContextResolveMultisamplingFramebuffer(rc, p->framebuffer, p->msFramebuffer);
    TVXRendererContextUnbindFramebuffer(rc);
}

void TVXFXRenderPassCleanup(TVXFXRenderPass* p, TVXEngineContext* ec) {
    if (!TVX_CHECK_ARGUMENT(p) || !TVX_CHECK_ARGUMENT(ec)) return;
    // Sub-passes and connected passes may hold the last references to this pass through their
    // slots, and clearing the maps below can drop them. The local reference keeps the pass alive
    // to the end.
    Ref<TVXFXRenderPass> keep(p);
    // Observers are told first, while the targets, connexions and sub-passes are still there to
    // look at.
    TVXNotificationCenterPostNotification(TVXNotificationCenterGetSharedInstance(), kTVXNotificationRenderPassWillDie,
                                          p, nullptr, true);
    deleteFramebuffers(p, VXTVX_EngineContextGetRendererContext(ec));
    TVXClearRetained(p->inputConnexions);
    TVXClearRetained(p->outputConnexions);
    // The sub-passes are let go, not cleaned up in turn. A caller that has to clean them up needs
    // a list taken beforehand, such as TVXFXRenderGraphCopyAllPasses gives.
    TVXClearRetained(p->subPasses);
    TVXClearRetained(p->publishedOutputs);
    TVXClearRetained(p->parentOutputs);
    // The callback runs after the targets and sub-passes are gone, so it cannot reach them through
    // the pass; it should free what the pass holds elsewhere.
    if (p->callbacks.cleanup) p->callbacks.cleanup(p, ec);
    // If the pass is executed again, it builds new targets first.
    p->flags &= uint8_t(~kTVXFXRenderPassTargetsValid);
}

// --- slots --------------------------------------------------------------------------------------------

RfTypeID TVXFXRenderPassSlotGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kSlotClass);
}

Ref<TVXFXRenderPassSlot> TVXFXRenderPassSlotCreate() {
    return TVXTypeCreateInstance<TVXFXRenderPassSlotBody>(TVXFXRenderPassSlotGetTypeID());
}

void TVXFXRenderPassSlotSetPass(TVXFXRenderPassSlot* s, TVXFXRenderPass* pass) {
    if (TVX_CHECK_ARGUMENT(s)) TVXAssignRetained(s->pass, pass);
}
TVXFXRenderPass* TVXFXRenderPassSlotGetPass(TVXFXRenderPassSlot* s) {
    return TVX_CHECK_ARGUMENT(s) ? s->pass : nullptr;
}
void TVXFXRenderPassSlotSetSlotName(TVXFXRenderPassSlot* s, RfStringRef name) {
    if (TVX_CHECK_ARGUMENT(s)) TVXAssignRetained(s->slotName, name);
}
RfStringRef TVXFXRenderPassSlotGetSlotName(TVXFXRenderPassSlot* s) {
    return TVX_CHECK_ARGUMENT(s) ? s->slotName : nullptr;
}

// --- graphs -------------------------------------------------------------------------------------------

RfTypeID TVXFXRenderGraphGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kGraphClass);
}

Ref<TVXFXRenderGraph> TVXFXRenderGraphCreate() {
    Ref<TVXFXRenderGraph> g = TVXTypeCreateInstance<TVXFXRenderGraphBody>(TVXFXRenderGraphGetTypeID());
    if (g) g->consumers = RfArrayCreateMutable(kRfAllocatorDefault, 0, &kRfTypeArrayCallBacks).leak();
    return g;
}

void TVXFXRenderGraphAddConsumer(TVXFXRenderGraph* g, TVXFXRenderPass* pass) {
    // The consumers are the roots from which the other passes are found. The same pass may be
    // added twice; the walk in TVXFXRenderGraphCopyAllPasses still lists it once.
    if (TVX_CHECK_ARGUMENT(g) && TVX_CHECK_ARGUMENT(pass)) RfArrayAppendValue(g->consumers, pass);
}

// Stores the connexion in the two passes, the producer's slot at the consumer's input and the
// consumer's slot at the producer's output. The graph itself records nothing, so
// TVXFXRenderGraphClear drops the consumers but leaves the connexions in place.
void TVXFXRenderGraphAddConnexion(TVXFXRenderGraph* g, TVXFXRenderPass* consumer, RfStringRef consumerInput,
                                  TVXFXRenderPass* producer, RfStringRef producerOutput) {
    if (!TVX_CHECK_ARGUMENT(g) || !TVX_CHECK_ARGUMENT(consumer) || !TVX_CHECK_ARGUMENT(consumerInput) ||
        !TVX_CHECK_ARGUMENT(producer) || !TVX_CHECK_ARGUMENT(producerOutput))
        return;
    TVXFXRenderPassAddInputConnexion(consumer, consumerInput, makeSlot(producer, producerOutput).get());
    TVXFXRenderPassAddOutputConnexion(producer, producerOutput, makeSlot(consumer, consumerInput).get());
}

void TVXFXRenderGraphClear(TVXFXRenderGraph* g) {
    if (TVX_CHECK_ARGUMENT(g)) RfArrayRemoveAllValues(g->consumers);
}

// Walks from the consumers through sub-passes and input producers and lists each pass once. For a
// consumer C with sub-pass S and an input from A, the result is C, S, A. This is the order of
// discovery, not of execution: A comes after the pass that reads it.
Ref<RfArray> TVXFXRenderGraphCopyAllPasses(TVXFXRenderGraph* g) {
    if (!TVX_CHECK_ARGUMENT(g)) return nullptr;
    std::vector<TVXFXRenderPass*> held;
    std::unordered_set<TVXFXRenderPass*> seen;
    auto hold = [&](RfTypeRef object) {
        // The set lets a pass in once, which also ends the walk when passes are connected in a
        // ring.
        if (auto* pass = TVXObjectCast<TVXFXRenderPass>(object))
            if (seen.insert(pass).second) held.push_back(pass);
    };
    for (RfIndex i = 0, n = RfArrayGetCount(g->consumers); i < n; ++i) hold(RfArrayGetObjectAtIndex(g->consumers, i));
    // The list grows while it is walked, so the loop uses an index and reads the size anew;
    // iterators would be invalidated by push_back.
    for (size_t k = 0; k < held.size(); ++k) {
        TVXFXRenderPass* pass = held[k];
        if (pass->subPasses)
            for (RfIndex i = 0, n = RfArrayGetCount(pass->subPasses); i < n; ++i)
                hold(RfArrayGetObjectAtIndex(pass->subPasses, i));
        for (auto& [key, value] : entries(pass->inputConnexions))
            if (auto* producer = TVXObjectCast<TVXFXRenderPassSlot>(value.get())) hold(producer->pass);
    }
    Ref<RfArray> out = RfArrayCreateMutable(kRfAllocatorDefault, RfIndex(held.size()), &kRfTypeArrayCallBacks);
    for (TVXFXRenderPass* pass : held) RfArrayAppendValue(out.get(), pass);
    return out;
}

RfArrayRef TVXFXRenderGraphGetConsumers(TVXFXRenderGraph* g) { return TVX_CHECK_ARGUMENT(g) ? g->consumers : nullptr; }

// --- evaluation -----------------------------------------------------------------------------------------

void TVXFXEvaluatePasses(RfArrayRef passes, TVXEngineContext* ec, double time) {
    // Evaluates the passes in order and may call itself for producers and sub-passes. A disabled
    // pass draws nothing, yet its inputs are still fetched, its sub-passes evaluated and their
    // outputs passed up.
    if (!TVX_CHECK_ARGUMENT(passes) || !TVX_CHECK_ARGUMENT(ec)) return;
    TVXFXContext* fx = TVXEngineContextGetFXContext(ec);
    TVXRendererContext* rc = VXTVX_EngineContextGetRendererContext(ec);
    if (!TVX_CHECK_ARGUMENT(fx) || !TVX_CHECK_ARGUMENT(rc)) return;
    // A pass whose stamp equals this one counts as done, so the caller has to change the context's
    // timestamp for each new frame.
    const uint32_t frame = fx->timestamp;
    // The references keep the passes alive if a callback changes the array or the graph during the
    // walk.
    std::vector<Ref<TVXFXRenderPass>> list;
    for (RfIndex i = 0, n = RfArrayGetCount(passes); i < n; ++i)
        if (auto* pass = TVXObjectCast<TVXFXRenderPass>(RfArrayGetObjectAtIndex(passes, i))) list.emplace_back(pass);
    for (const Ref<TVXFXRenderPass>& ref : list) {
        TVXFXRenderPass* p = ref.get();
        // A disabled pass is not set up until it is first evaluated while enabled. The viewport
        // flag raised after setup makes TVXFXRenderPassWillExecute build the targets.
        if (!TVXFXRenderPassIsInitialized(p) && TVXFXRenderPassGetEnable(p)) {
            TVXFXRenderPassSetup(p, ec);
            TVXFXRenderPassViewportDidChange(p, ec, fx->viewportWidth, fx->viewportHeight);
        }
        if (p->timestamp == frame) continue;
        // Stamped before the producers are visited, which ends a ring of connexions. If A reads B
        // and B reads A in frame 7, B finds A already stamped 7 and takes the outputs A has at
        // that moment instead of evaluating it again.
        p->timestamp = frame;
        // Read once, so that preparing and finishing the pass stay paired even if a callback
        // enables or disables it in between.
        const bool enabled = TVXFXRenderPassGetEnable(p);
        double saved[4] = {0, 0, 0, 0};
        if (enabled) {
            TVXRendererContextGetViewport(saved, rc);
            // Comes before the producers and sub-passes, so that sub-passes without a framebuffer
            // of their own draw into this one. Passes evaluated in between bind and unbind theirs,
            // so unbinding must bring this framebuffer back before the pass executes.
            TVXFXRenderPassWillExecute(p, ec);
        }
        for (auto& [key, value] : entries(p->inputConnexions)) {
            auto* producer = TVXObjectCast<TVXFXRenderPassSlot>(value.get());
            if (!producer || !producer->pass) continue;
            // A producer already run this frame, perhaps for another consumer, is not run again;
            // its outputs are just read.
            if (producer->pass->timestamp != fx->timestamp) {
                Ref<RfArray> one = RfArrayCreateMutable(kRfAllocatorDefault, 1, &kRfTypeArrayCallBacks);
                RfArrayAppendValue(one.get(), producer->pass);
                TVXFXEvaluatePasses(one.get(), ec, time);
            }
            // If the producer has no such output, the input keeps the value it had before.
            if (RfTypeRef output = mapGet(producer->pass->outputs, producer->slotName))
                mapSet(p->inputs, key.get(), output);
        }
        if (p->subPasses && RfArrayGetCount(p->subPasses)) {
            // Hands the group's inputs down before its sub-passes run. This has to follow the loop
            // above, which fills those inputs.
            for (auto& [name, receivers] : entries(p->publishedInputs)) {
                RfTypeRef value = mapGet(p->inputs, name.get());
                RfArrayRef slots = RfArrayCast(receivers.get());
                if (!value || !slots) continue;
                for (RfIndex i = 0, n = RfArrayGetCount(slots); i < n; ++i)
                    if (auto* slot = TVXObjectCast<TVXFXRenderPassSlot>(RfArrayGetObjectAtIndex(slots, i)))
                        if (slot->pass) mapSet(slot->pass->inputs, slot->slotName, value);
            }
            // A copy is evaluated, so a callback may add or remove sub-passes without disturbing
            // this frame.
            Ref<RfArray> subPasses = RfArrayCreateCopy(kRfAllocatorDefault, p->subPasses);
            TVXFXEvaluatePasses(subPasses.get(), ec, time);
            for (auto& [name, source] : entries(p->publishedOutputs)) {
                auto* slot = TVXObjectCast<TVXFXRenderPassSlot>(source.get());
                if (!slot || !slot->pass) continue;
                // A sub-pass output replaces the group's own output of the published name. If the
                // sub-pass has no output, as when it drew into the group's framebuffer, the
                // group's own target stays in place as the result.
                if (RfTypeRef value = mapGet(slot->pass->outputs, slot->slotName))
                    mapSet(p->outputs, name.get(), value);
            }
        }
        if (enabled) {
            // Visible to code called while the pass executes, and reset to null afterwards. The
            // evaluations of producers and sub-passes above have finished by now, so their resets
            // do not wipe this value.
            TVXFXContextSetCurrentExecutedPass(fx, p);
            TVXFXRenderPassExecute(p, ec, time);
            TVXFXContextSetCurrentExecutedPass(fx, nullptr);
            TVXFXRenderPassDidExecute(p, ec);
            double now[4] = {0, 0, 0, 0};
            TVXRendererContextGetViewport(now, rc);
            // Restores the viewport for the pass or caller that was drawing before, and skips the
            // call when nothing changed it.
            if (now[0] != saved[0] || now[1] != saved[1] || now[2] != saved[2] || now[3] != saved[3])
                TVXRendererContextSetViewport(rc, saved);
        }
    }
}
