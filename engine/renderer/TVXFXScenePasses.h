#pragma once
// The two passes that do most of the pass graph's drawing. The scene pass draws a node tree through
// the engine's node-tree entry for one pass: from the engine context's point of view or the pass's
// own, optionally mirrored across a floor, shifted by a fraction of a pixel while jittering, and
// optionally with one program forced on every element. The copy pass draws a viewport-filling quad
// that reads up to three input textures through one of the built-in screen programs (a copy, the
// sum or product of two textures, one texture scaled by a factor).

#include <cstdint>

#include "engine/renderer/TVXFXProgramObjects.h"
#include "engine/renderer/TVXFXRenderPass.h"

// Scene pass: execute, setup, copyRequiredOutputTargetSlots ("color-0", "depth-0"),
// frameBufferDesiredSize (the scene's target size for the FX context's scene pass, the viewport
// for the others).
extern const TVXFXRenderPassCallbacks kTVXFXRenderPassNodeTreeCallbacks;
// A floor's mirrored scene: the scene pass at the scene's target size, whose image the floor's
// plane, drawn with the scene, reads at the pixel it draws.
extern const TVXFXRenderPassCallbacks kTVXFXRenderPassMirroredSceneCallbacks;
// A group the scene draws in with its floors: no drawing of its own, the scene's target size.
extern const TVXFXRenderPassCallbacks kTVXFXRenderPassSceneGroupCallbacks;
// Copy pass: execute, setup, copyRequiredOutputTargetSlots ("color-0"), renderBufferTypeForSlot.
extern const TVXFXRenderPassCallbacks kTVXFXRenderPassCopyCallbacks;

// The built-in programs the copy pass chooses from.
extern const char* const kTVXFXCopyProgramName;       // "CopyTexture2D"
extern const char* const kTVXFXAddProgramName;        // "Add2Texture2D"
extern const char* const kTVXFXMultProgramName;       // "Mult2Texture2D"
extern const char* const kTVXFXMultFloatProgramName;  // "MultTexture2DRect_float"

// The cell (cx, cy) of a 9 × 9 grid of eighth-pixel offsets that jittering iteration n draws at,
// walking outward in rings from the centre (4, 4); from iteration 79 on the cells leave the grid.
void TVXFXJitteringCell(uint32_t iteration, int32_t* cx, int32_t* cy);

// Whether the accumulation pass of the engine context's FX context is enabled; false without one.
bool TVXFXGetEnableJittering(TVXEngineContext* engineContext);

// The size of the scene's target: the frame's viewport (the FX context's, else the renderer
// context's), scaled by the FX context's supersampling factor when above 1. Targets of passes sized by it are rectangle
// textures, whatever their size, read in texels by the passes after them.
TVXFXSize TVXFXSceneTargetSize(TVXFXRenderPass* pass, TVXEngineContext* engineContext);

// The orthographic projection of the unit square, through which the screen passes' quads fill the
// viewport.
void TVXFXSetUnitProjection(TVXRendererContext* rendererContext);

// Binds an input texture to the unit for reads texel by texel: the clamped nearest sampler without
// anisotropic filtering.
void TVXFXBindInputTexture(TVXRendererContext* rendererContext, TVXTexture* texture, uint32_t unit);

// Draws the pass's viewport quad (its input "plan", made at the first call: a unit plane), its
// positions at the program's attribute 0 and its texture coordinates at 1 and 2, or through the
// fixed-function arrays without a program.
void TVXFXDrawPassQuad(TVXFXRenderPass* pass, TVXEngineContext* engineContext, TVXFXGLSLProgramObject* program);
// Draws the first element of the mesh the same way: positions and first texture coordinates.
void TVXFXDrawMesh(TVXEngineContext* engineContext, TVXMesh* mesh, TVXFXGLSLProgramObject* program);

// The copy pass's program name for its inputs: "programName" when present, else the one of the
// "combineRGBParameter" input (none: a copy).
const char* TVXFXCopyPassProgramName(TVXFXRenderPass* pass);
