#pragma once
// Running a node's OpenCL profile before its element is drawn: the kernel of the main technique's
// first pass over the element's mesh sources. Kernels come from documents and run as native code
// in the process on a CPU device, so they run only when the host asked for it with the rendering
// option "enableDocumentKernels" (a host leaves it off in safe mode), and never over more work
// items than the smallest buffer bound to them holds.

#include "engine/fx/TVXEffectProfiles.h"
#include "engine/renderer/TVXEngineContext.h"
#include "engine/renderer/TVXRendererElement.h"

extern const char* const kTVXEngineRenderingOptionEnableDocumentKernels;  // "enableDocumentKernels"

// Whether the kernel ran.
bool TVXFXCLProfileEvaluateRendererElement(TVXRendererElement* element, TVXEngineContext* engineContext,
                                           TVXFXCLProfile* profile);
