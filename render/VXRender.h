#pragma once
// The rendering layer: the graphics and OpenGL contexts with their render states, the renderer,
// the render-state ports, the event manager, the OpenGL context wrapper, rendering patches, the
// rendering manager, resources and shared timers.
// What hosts and plug-ins may use; the headers it does not reach are internal.
//
// The context base (runtime/VXContext.h) and the render state base (runtime/VXRenderState.h) sit
// in the runtime, which drives them; the rendering manager reaches the runtime through
// runtime/VXPatchScheduler.h. The drawing contexts and render states derive from those bases here.

#include "render/VXEventManager.h"
#include "render/VXGraphicsContext.h"
#include "render/VXImagePortCache.h"
#include "render/VXInteractionLink.h"
#include "render/VXInteractionManager.h"
#include "render/VXInteractionPort.h"
#include "render/VXOpenGLContext.h"
#include "render/VXOpenGLPorts.h"
#include "render/VXProcessor.h"
#include "render/VXRenderer.h"
#include "render/VXRenderingManager.h"
#include "render/VXRenderingPatch.h"
#include "render/VXResource.h"
#include "render/VXResourcePool.h"
#include "render/VXSharedTimers.h"
#include "render/VXZGLContext.h"
#include "runtime/VXRuntime.h"
