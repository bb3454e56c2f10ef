#pragma once
// The per-OpenGL-context state of the engine's renderer that every rendering call receives: the
// renderer context that talks to OpenGL and the FX context of the post-processing graph. Used on
// the thread that owns the OpenGL context.

#include "engine/renderer/TVXFXContext.h"
#include "engine/renderer/TVXRendererContext.h"

struct TVXEngineContextBody {
    TVXRendererContext* rendererContext;  // retained
    TVXFXContext* fxContext;              // retained
};

RfTypeID TVXEngineContextGetTypeID();
// A renderer context made from the options (TVXRendererContextCreateWithOptions) and a new FX
// context.
Ref<TVXEngineContext> VXTVX_EngineContextCreateWithOptions(const KsDictionary* options);
Ref<TVXEngineContext> VXTVX_EngineContextCreate();
// The same without options, its renderer context given the OpenGL context.
Ref<TVXEngineContext> VXTVX_EngineContextCreateWithGLContext(ZGLContextObj glContext);
TVXRendererContext* VXTVX_EngineContextGetRendererContext(TVXEngineContext* context);
void TVXEngineContextSetRendererContext(TVXEngineContext* context, TVXRendererContext* rendererContext);
TVXFXContext* TVXEngineContextGetFXContext(TVXEngineContext* context);
void TVXEngineContextSetFXContext(TVXEngineContext* context, TVXFXContext* fxContext);
