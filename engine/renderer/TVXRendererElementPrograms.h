#pragma once
// Which program a renderer element is drawn with in a render pass: the program attached to its
// common profile, else, on the programmable back end, the program generated for the element's
// program hash code (one record per pass, kept by the element).

#include "engine/renderer/TVXEngineContextPrograms.h"
#include "engine/renderer/TVXRenderTree.h"
#include "engine/renderer/TVXRendererElement.h"

struct TVXFXRenderPassBody;
using TVXFXRenderPass = RfInstanceOf<TVXFXRenderPassBody>;

// The program to bind, or none. The pass may be null (drawing without pass).
RfTypeRef TVXRendererElementGetProgramForRenderPass(TVXRendererElement* element, TVXEngineContext* engineContext,
                                                    TVXEngineIterationContext* context, TVXFXRenderPass* pass);
