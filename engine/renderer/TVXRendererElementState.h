#pragma once
// Drawing renderer elements one after the other, in the pipeline's draw order, through the
// fixed-function back end. The state remembers what the previous element left bound (profile,
// bind info, index buffer, client arrays, blend, depth write, lighting, double-sided and cull
// settings) so that consecutive elements with the same material skip the rebinding: for those
// only the model matrix, the sources, the index buffer and the draw reach OpenGL.

#include "engine/renderer/TVXRenderTree.h"
#include "engine/renderer/TVXRendererContextFixed.h"

struct TVXRendererElementStateBody {
    TVXRendererElement* lastElement;               // not retained
    TVXEffectCommonProfile* lastCommonProfile;     // not retained; the element holds it
    TVXEffectCommonProfileBindInfo* lastBindInfo;  // not retained
    TVXBufferObject* lastIndexBuffer;              // not retained; the resource manager holds it
    uint32_t clientState;
    TVXTextureUnitRecords records;
    uint32_t depthWrite, blend, doubleSided, cullMode, forcedCullMode, lighting;  // 0xFFFFFFFF: unset
    // The programmable back end: the program bound last (retained), and the eye-space matrices of
    // the first eight lights of the frame.
    Ref<RfInstance> lastProgram;
    TVXMatrix4x4 lightMatrices[8];
};
using TVXRendererElementState = RfInstanceOf<TVXRendererElementStateBody>;

inline constexpr uint32_t kTVXRendererElementStateUnset = 0xFFFFFFFF;

RfTypeID TVXRendererElementStateGetTypeID();
Ref<TVXRendererElementState> TVXRendererElementStateCreate();
// Unbinds what the state remembers and forgets the cached settings.
void TVXRendererElementStateReset(TVXRendererElementState* state, TVXEngineContext* engineContext);
void TVXRendererElementStateBeginProcessing(TVXRendererElementState* state, TVXEngineContext* engineContext);
// Resets and switches blending off.
void TVXRendererElementStateEndProcessing(TVXRendererElementState* state, TVXEngineContext* engineContext);
// Draws the element unless it is outside the frustum, hidden or on a node of opacity 0.
void TVXRendererElementStateProcessRendererElement(TVXRendererElementState* state, TVXRendererElement* element,
                                                   TVXEngineIterationContext* context);
void TVXRendererElementStateSetupClientState(TVXRendererElementState* state, TVXRendererContext* context,
                                             uint32_t clientState);
void TVXRendererElementStateResetClientState(TVXRendererElementState* state, TVXRendererContext* context);
void TVXRendererElementStateSetForcedCullMode(TVXRendererElementState* state, uint32_t mode);
uint32_t TVXRendererElementStateGetForcedCullMode(TVXRendererElementState* state);

// One pass over the pipeline: the deferred GPU deletions, then every element in draw order.
void TVXEnginePipelineProcess(TVXEngineIterationContext* context, TVXRendererElementState* state);
