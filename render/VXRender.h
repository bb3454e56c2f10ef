#pragma once
// The rendering layer: the OpenGL context, rendering patches, the rendering manager, resources and
// shared timers.
// What hosts and plug-ins may use; the headers it does not reach are internal.

#include "runtime/VXRuntime.h"
#include "render/VXRenderingManager.h"
#include "render/VXRenderingPatch.h"
#include "render/VXResource.h"
#include "render/VXResourcePool.h"
#include "render/VXSharedTimers.h"
#include "render/VXZGLContext.h"
