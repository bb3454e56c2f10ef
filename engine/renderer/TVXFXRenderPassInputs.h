#pragma once
// The pass inputs the engine's drawing reads, and the pass used when a caller names none.

#include "engine/renderer/TVXFXRenderPass.h"

extern const char* const kTVXFXRenderPassRootNode;     // "rootNode": node drawn instead of the scene's root
extern const char* const kTVXFXRenderPassPointOfView;  // "pointOfView": camera or light node to draw from
extern const char* const kTVXFXRenderPassMirrorNode;   // "mirrorNode": floor node to mirror across
extern const char* const kTVXFXRenderPassNoJittering;  // "noJittering": boolean
// "programName": name of a built-in program the scene or copy pass draws with
extern const char* const kTVXFXRenderPassProgramNameKey;
// "pass-program": the program made from "programName"
extern const char* const kTVXFXRenderPassProgramKey;
// "profile": effect profile that replaces the material of opaque elements
extern const char* const kTVXFXRenderPassProfileKey;
extern const char* const kTVXFXRenderPassForceNonConstantAlpha;  // "forceNonConstantAlpha": boolean
// "factor": 32-bit float; the three names are one key
extern const char* const kTVXFXRenderPassCopySizeFactor;
extern const char* const kTVXFXRenderPassDownsamplingFactor;
extern const char* const kTVXFXRenderPassCombineFactor;
// "combineRGBParameter": kTVXAdd, kTVXMult or another string such as kTVXMultFloat
extern const char* const kTVXFXRenderPassCombineRGBParameter;
// Declared for the callers that set them; no pass reads them.
extern const char* const kTVXFXRenderPassDoClear;              // "doClear"
extern const char* const kTVXFXRenderPassRenderInColorBuffer;  // "renderInColorBuffer"
extern const char* const kTVXAdd;                              // "add"
extern const char* const kTVXMult;                             // "mult"
extern const char* const kTVXMultFloat;                        // "multfloat"

// The input under a C-string name; null without a pass.
RfTypeRef TVXFXRenderPassGetInputNamed(TVXFXRenderPass* pass, const char* name);
// Whether the input under the name is a true boolean (or a non-zero number).
bool TVXFXRenderPassGetBooleanInputNamed(TVXFXRenderPass* pass, const char* name);
// A null value removes the name.
void TVXFXRenderPassSetInputNamed(TVXFXRenderPass* pass, const char* name, RfTypeRef value);

// One pass with no inputs for the whole process, made on first use.
TVXFXRenderPass* TVXFXGetDefaultRenderPass();
