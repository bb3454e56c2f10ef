#pragma once
// The pass inputs the engine's drawing reads, and the pass used when a caller names none.

#include "engine/renderer/TVXFXRenderPass.h"

extern const char* const kTVXFXRenderPassRootNode;     // "rootNode": node drawn instead of the scene's root
extern const char* const kTVXFXRenderPassPointOfView;  // "pointOfView": camera or light node to draw from
extern const char* const kTVXFXRenderPassMirrorNode;   // "mirrorNode": floor node to mirror across
extern const char* const kTVXFXRenderPassNoJittering;  // "noJittering": boolean

// The input under a C-string name; null without a pass.
RfTypeRef TVXFXRenderPassGetInputNamed(TVXFXRenderPass* pass, const char* name);
// One pass with no inputs for the whole process, made on first use.
TVXFXRenderPass* TVXFXGetDefaultRenderPass();
