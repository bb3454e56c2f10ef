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

// A group "DOF" whose only sub-pass "DOF - blur" gathers twelve samples of the group's colour
// around each pixel, weighted by the blur sizes "DOF - compute weight" packs from the group's depth
// and the point of view's camera (aperture, focal depth, near and far planes).
Ref<TVXFXRenderPass> TVXFXRenderPassCreateDOFPass(TVXFXRenderGraph* graph);

// The graph is not used.
Ref<TVXFXRenderPass> TVXFXRenderPassCreateAccumPass(TVXFXRenderGraph* graph);
Ref<TVXFXRenderPass> TVXFXRenderPassCreateScreenMotionBlurPass(TVXFXRenderGraph* graph);

// Redraws the average of the frames accumulated so far into the framebuffer bound. Nothing is drawn
// before the first frame was accumulated: the average of no frames has no value.
void TVXFXRenderAccumPassUpdateFramebuffer(TVXEngineContext* engineContext, TVXFXRenderPass* accumulationPass);

// A group "Spot shadow group" whose only sub-pass "Cast spot shadow" darkens the group's colour
// toward the light's shadow colour where the pixel, placed in the world by the group's depth and
// seen from the light, lies behind what "Render mesh from light" drew into the light's depth map.
// Comparisons run over a kernel of four rings; the outer ring alone decides fully lit or fully
// shadowed pixels.
Ref<TVXFXRenderPass> TVXFXRenderPassCreateSpotShadowPass(TVXFXRenderGraph* graph, TVXNode* lightNode);
// execute, setup, reshape, copyRequiredOutputTargetSlots ("color-0").
extern const TVXFXRenderPassCallbacks kTVXFXRenderPassSpotShadowCallbacks;
// The kernel's point count for a masked renderer identifier: 16 for 0x24400, 8 for 0x24300, else 32.
uint32_t TVXFXSpotShadowKernelSize(int32_t maskedRendererID);
// `count` points (x, y pairs) on four rings of count / 4 points, radii 1, 0.75, 0.5 and 0.25, each
// ring turned by half a step from the one outside it.
void TVXFXSpotShadowKernel(uint32_t count, float* points);

// A group "SSAO" whose only sub-pass "Blur SSAO" multiplies the group's colour by the ambient
// occlusion "computeAO" estimates from the view-space normals and linear depths "Render SSAO" draws
// (the rendering option "SSAOParameters": "radius", "intensityPerSample", "globalStrength",
// "sampleCount"), smoothed across pixels of like depth and normal.
Ref<TVXFXRenderPass> TVXFXRenderPassCreateSSAOPass(TVXFXRenderGraph* graph);
// `count` (at most 64) sample vectors (x, y, z) spread over the cube from −1 to 1, the same ones at
// every call: the sequence of the C library's generator seeded with 0.
void TVXFXSSAOSphereSamples(uint32_t count, float* vectors);

// A group "FSAA" whose only sub-pass "blur pass" mixes each pixel of the group's colour with its
// 3 × 3 average by the edge strength "edge detection" finds where the group's depth or the normals
// "Render normals" draws change abruptly.
Ref<TVXFXRenderPass> TVXFXRenderPassCreateSpotFSAAPass(TVXFXRenderGraph* graph);
// execute, setup, copyRequiredOutputTargetSlots ("color-0").
extern const TVXFXRenderPassCallbacks kTVXFXRenderPassEdgeDetectionCallbacks;
extern const TVXFXRenderPassCallbacks kTVXFXRenderPassWeightedBlurCallbacks;
