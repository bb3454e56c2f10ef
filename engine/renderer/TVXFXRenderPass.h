#pragma once
// Post-processing as a graph of render passes. A pass is a named node with a table of eleven
// optional callbacks, named inputs and outputs, connexions from its input slots to other passes'
// output slots, optional sub-passes with inputs and outputs published between parent and child,
// and its own framebuffers, whose attachments (FX render targets) it builds from the slots its
// consumers read. A render graph is the list of consumer (root) passes evaluation starts from.
// Evaluating a graph for a frame runs every reachable pass at most once (by the FX context's
// timestamp), producers before their consumer's execute and sub-passes before their parent.
//
// Slot names are the framebuffer slot keys ("color-0" … "color-7", "depth-0", "stencil-0"), which
// name pass inputs, outputs and attachments alike. All maps are keyed by strings and retain keys
// and values; each is made by its first insertion. Passes are used on the rendering thread.

#include <cstdint>

#include "engine/renderer/TVXEngineContext.h"
#include "engine/renderer/TVXFXContext.h"
#include "engine/renderer/TVXGPUResources.h"

struct TVXProgramTreeModifierBody;
using TVXProgramTreeModifier = RfInstanceOf<TVXProgramTreeModifierBody>;

struct TVXFXSize {
    double width, height;
};

// Every entry optional.
struct TVXFXRenderPassCallbacks {
    // After willExecute; the answer is ignored.
    bool (*execute)(TVXFXRenderPass* pass, TVXEngineContext* engineContext, double time);
    void (*setup)(TVXFXRenderPass* pass, TVXEngineContext* engineContext);
    // After every target rebuild, with the FX context's viewport size.
    void (*reshape)(TVXFXRenderPass* pass, TVXEngineContext* engineContext, double width, double height);
    void (*cleanup)(TVXFXRenderPass* pass, TVXEngineContext* engineContext);
    bool (*willExecute)(TVXFXRenderPass* pass, TVXEngineContext* engineContext, double time);
    void (*didSetup)(TVXFXRenderPass* pass, TVXEngineContext* engineContext);
    // The slot names (strings) the pass renders into beyond those its consumers read; the
    // collection is the one being filled.
    Ref<RfArray> (*copyRequiredOutputTargetSlots)(TVXFXRenderPass* pass, RfArrayRef collection);
    TVXFXSize (*frameBufferDesiredSize)(TVXFXRenderPass* pass, TVXEngineContext* engineContext);
    // TVXRenderBufferType of the slot's attachment.
    uint32_t (*renderBufferTypeForSlot)(TVXFXRenderPass* pass, RfStringRef slot);
    // The colour format code of the slot's target.
    uint32_t (*targetTypeForSlot)(TVXFXRenderPass* pass, RfStringRef slot);
    // Released at once.
    Ref<KsObject> (*copyTargetExtraForSlot)(TVXFXRenderPass* pass, RfStringRef slot);
};

enum TVXFXRenderPassFlags : uint8_t {
    kTVXFXRenderPassInitialized = 1,
    kTVXFXRenderPassDisabled = 2,
    kTVXFXRenderPassTargetsValid = 4,
    kTVXFXRenderPassViewportChanged = 8,
};

struct TVXFXRenderPassBody {
    RfStringRef name;  // retained
    TVXFXRenderPassCallbacks callbacks;
    TVXProgramTreeModifier* programTreeModifier;  // retained
    RfDictionary* inputs;                         // name → object
    RfDictionary* outputs;                        // slot → object
    RfDictionary* inputConnexions;                // input slot → TVXFXRenderPassSlot (producer)
    RfDictionary* outputConnexions;               // output slot → array of TVXFXRenderPassSlot (consumers)
    RfDictionary* publishedInputs;                // own input → array of TVXFXRenderPassSlot
    RfDictionary* publishedOutputs;               // own output → TVXFXRenderPassSlot (sub-pass)
    RfDictionary* parentOutputs;                  // own output → TVXFXRenderPassSlot (parent)
    RfArray* subPasses;
    uint32_t timestamp;
    uint8_t flags;                  // TVXFXRenderPassFlags
    TVXFramebuffer* framebuffer;    // retained
    RfDictionary* targets;          // slot → TVXFXRenderTarget
    uint32_t sampleCount;           // 2 or more: a multisampled framebuffer too
    TVXFramebuffer* msFramebuffer;  // retained
    RfDictionary* msTargets;        // slot → TVXFXRenderTarget
};

// A pass and one of its slot names.
struct TVXFXRenderPassSlotBody {
    TVXFXRenderPass* pass;  // retained
    RfStringRef slotName;   // retained
};
using TVXFXRenderPassSlot = RfInstanceOf<TVXFXRenderPassSlotBody>;

struct TVXFXRenderGraphBody {
    RfArray* consumers;  // retained passes
};

// --- passes -----------------------------------------------------------------------------------------

RfTypeID TVXFXRenderPassGetTypeID();
// An empty, enabled pass.
Ref<TVXFXRenderPass> TVXFXRenderPassCreate();
Ref<TVXFXRenderPass> TVXFXRenderPassCreateWithName(RfStringRef name, const TVXFXRenderPassCallbacks* callbacks);
// Copies the entries; null clears them all.
void TVXFXRenderPassSetCallbacks(TVXFXRenderPass* pass, const TVXFXRenderPassCallbacks* callbacks);
TVXFXRenderPassCallbacks* TVXFXRenderPassGetCallbacks(TVXFXRenderPass* pass);
void TVXFXRenderPassSetName(TVXFXRenderPass* pass, RfStringRef name);
RfStringRef TVXFXRenderPassGetName(TVXFXRenderPass* pass);
// A null value removes the name.
void TVXFXRenderPassSetInput(TVXFXRenderPass* pass, RfStringRef name, RfTypeRef value);
RfTypeRef TVXFXRenderPassGetInput(TVXFXRenderPass* pass, RfStringRef name);
void TVXFXRenderPassSetOutput(TVXFXRenderPass* pass, RfStringRef name, RfTypeRef value);
RfTypeRef TVXFXRenderPassGetOutput(TVXFXRenderPass* pass, RfStringRef name);
// Sets (replaces) the producer of the input slot.
void TVXFXRenderPassAddInputConnexion(TVXFXRenderPass* pass, RfStringRef inputSlot, TVXFXRenderPassSlot* producer);
RfDictionaryRef TVXFXRenderPassGetInputConnexions(TVXFXRenderPass* pass);
// Appends a consumer of the output slot.
void TVXFXRenderPassAddOutputConnexion(TVXFXRenderPass* pass, RfStringRef outputSlot, TVXFXRenderPassSlot* consumer);
RfArrayRef TVXFXRenderPassGetOutputConnexionsForSlotNamed(TVXFXRenderPass* pass, RfStringRef outputSlot);
RfDictionaryRef TVXFXRenderPassGetOutputConnexions(TVXFXRenderPass* pass);
// The parent's input `parentInput` is handed to the pass's `input` before sub-passes run.
void TVXFXRenderPassPublishInput(TVXFXRenderPass* pass, RfStringRef input, TVXFXRenderPass* parent,
                                 RfStringRef parentInput);
// The pass's `output` becomes the parent's `parentOutput` after sub-passes ran (replacing an
// earlier publication of that parent output).
void TVXFXRenderPassPublishOutput(TVXFXRenderPass* pass, RfStringRef output, TVXFXRenderPass* parent,
                                  RfStringRef parentOutput);
void TVXFXRenderPassAddSubPass(TVXFXRenderPass* pass, TVXFXRenderPass* subPass);
RfArrayRef TVXFXRenderPassGetSubPasses(TVXFXRenderPass* pass);
void TVXFXRenderPassSetEnable(TVXFXRenderPass* pass, bool enable);
bool TVXFXRenderPassGetEnable(TVXFXRenderPass* pass);
void TVXFXRenderPassSetTimestamp(TVXFXRenderPass* pass, uint32_t timestamp);
uint32_t TVXFXRenderPassGetTimestamp(TVXFXRenderPass* pass);
bool TVXFXRenderPassIsInitialized(TVXFXRenderPass* pass);
// Asks for a target rebuild before the next execution; the size is not kept.
void TVXFXRenderPassViewportDidChange(TVXFXRenderPass* pass, TVXEngineContext* engineContext, double width,
                                      double height);
// A null target removes the slot.
void TVXFXRenderPassSetTarget(TVXFXRenderPass* pass, RfStringRef slot, TVXFXRenderTarget* target);
TVXFXRenderTarget* TVXFXRenderPassGetTarget(TVXFXRenderPass* pass, RfStringRef slot);
RfDictionaryRef TVXFXRenderPassGetTargets(TVXFXRenderPass* pass);
void TVXFXRenderPassSetMultisamplingTarget(TVXFXRenderPass* pass, RfStringRef slot, TVXFXRenderTarget* target);
TVXFXRenderTarget* TVXFXRenderPassGetMultisamplingTarget(TVXFXRenderPass* pass, RfStringRef slot);
void TVXFXRenderPassSetSampleCount(TVXFXRenderPass* pass, uint32_t sampleCount);
uint32_t TVXFXRenderPassGetSampleCount(TVXFXRenderPass* pass);
// The modifier is required.
void TVXFXRenderPassSetProgramTreeModifier(TVXFXRenderPass* pass, TVXProgramTreeModifier* modifier);
TVXProgramTreeModifier* TVXFXRenderPassGetProgramTreeModifier(TVXFXRenderPass* pass);
TVXFramebuffer* TVXFXRenderPassGetFramebuffer(TVXFXRenderPass* pass);
TVXFramebuffer* TVXFXRenderPassGetMultisamplingFramebuffer(TVXFXRenderPass* pass);

// Whether some output slot is read by an enabled consumer (directly, or through the parent it is
// published to). A pass that needs none draws into whatever framebuffer is bound.
bool TVXFXRenderPassGetNeedsFBO(TVXFXRenderPass* pass);
// Marks the pass set up and calls setup, then didSetup (a second call is logged and runs again).
void TVXFXRenderPassSetup(TVXFXRenderPass* pass, TVXEngineContext* engineContext);
// Rebuilds the targets when asked to, then binds the pass's framebuffer (the multisampled one when
// it has one), sets the viewport to it and clears it once per frame. True.
bool TVXFXRenderPassWillExecute(TVXFXRenderPass* pass, TVXEngineContext* engineContext);
// willExecute then execute. True.
bool TVXFXRenderPassExecute(TVXFXRenderPass* pass, TVXEngineContext* engineContext, double time);
// Resolves a multisampled framebuffer and gives the framebuffer bound before back.
void TVXFXRenderPassDidExecute(TVXFXRenderPass* pass, TVXEngineContext* engineContext);
// Posts the pass's will-die notice, deletes its framebuffers and targets, drops its connexions and
// sub-passes and calls cleanup. The name, callbacks, inputs, outputs, published inputs, enable
// flag, sample count and set-up mark stay, so the pass can join a new graph without a new setup.
void TVXFXRenderPassCleanup(TVXFXRenderPass* pass, TVXEngineContext* engineContext);

// --- slots --------------------------------------------------------------------------------------------

RfTypeID TVXFXRenderPassSlotGetTypeID();
Ref<TVXFXRenderPassSlot> TVXFXRenderPassSlotCreate();
void TVXFXRenderPassSlotSetPass(TVXFXRenderPassSlot* slot, TVXFXRenderPass* pass);
TVXFXRenderPass* TVXFXRenderPassSlotGetPass(TVXFXRenderPassSlot* slot);
void TVXFXRenderPassSlotSetSlotName(TVXFXRenderPassSlot* slot, RfStringRef name);
RfStringRef TVXFXRenderPassSlotGetSlotName(TVXFXRenderPassSlot* slot);

// --- graphs -------------------------------------------------------------------------------------------

RfTypeID TVXFXRenderGraphGetTypeID();
Ref<TVXFXRenderGraph> TVXFXRenderGraphCreate();
void TVXFXRenderGraphAddConsumer(TVXFXRenderGraph* graph, TVXFXRenderPass* pass);
// Data flows from the producer's output slot to the consumer's input slot; both passes record it.
void TVXFXRenderGraphAddConnexion(TVXFXRenderGraph* graph, TVXFXRenderPass* consumer, RfStringRef consumerInput,
                                  TVXFXRenderPass* producer, RfStringRef producerOutput);
void TVXFXRenderGraphClear(TVXFXRenderGraph* graph);
// Every consumer, every sub-pass of a held pass and every producer reached through a held pass's
// input connexions, each once.
Ref<RfArray> TVXFXRenderGraphCopyAllPasses(TVXFXRenderGraph* graph);
RfArrayRef TVXFXRenderGraphGetConsumers(TVXFXRenderGraph* graph);

// Evaluates the passes (an array of TVXFXRenderPass) for a frame.
void TVXFXEvaluatePasses(RfArrayRef passes, TVXEngineContext* engineContext, double time);
