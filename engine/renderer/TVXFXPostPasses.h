#pragma once
// Post-processing passes that keep an image across frames in two framebuffers used in turn. The
// accumulation pass ("Accum") adds each jittered frame into a 32-bit float sum and shows the running
// average; the screen motion blur pass ("screenMotionBlur") blends each new frame into a history
// image (0.7 history + 0.3 new frame) and shows the blend. Both draw through internal copy passes
// made at setup.
#include "engine/renderer/TVXFXRenderPass.h"

// execute, setup, reshape, cleanup, copyRequiredOutputTargetSlots ("color-0").
extern const TVXFXRenderPassCallbacks kTVXFXRenderPassAccumCallbacks;
extern const TVXFXRenderPassCallbacks kTVXFXRenderPassScreenMotionBlurCallbacks;

extern const char* const kTVXFXRenderPassAccumName;             // "Accum"
extern const char* const kTVXFXRenderPassScreenMotionBlurName;  // "screenMotionBlur"

// A group "Glow" whose only sub-pass "Compose Glow" adds to the group's colour the near-white
// pixels of it ("FilterColor"), blurred across ("BlurHorizontal") and down ("BlurVertical"); the
// graph receives the connexions between the copy passes.
Ref<TVXFXRenderPass> TVXFXRenderPassCreateGlowPass(TVXFXRenderGraph* graph);

// The graph is not used.
Ref<TVXFXRenderPass> TVXFXRenderPassCreateAccumPass(TVXFXRenderGraph* graph);
Ref<TVXFXRenderPass> TVXFXRenderPassCreateScreenMotionBlurPass(TVXFXRenderGraph* graph);

// Redraws the average of the frames accumulated so far into the framebuffer bound. Nothing is drawn
// before the first frame was accumulated: the average of no frames has no value.
void TVXFXRenderAccumPassUpdateFramebuffer(TVXEngineContext* engineContext, TVXFXRenderPass* accumulationPass);
