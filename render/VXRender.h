#pragma once
// The rendering layer as hosts use it: the caller-driven renderer, the graphics and OpenGL
// contexts a host starts a root patch on, and the wrapper of a platform OpenGL context with the
// extension test.
// What hosts and plug-ins may use; the headers it does not reach are internal.
//
// The context base (runtime/VXContext.h) sits in the runtime, which drives it; the drawing
// contexts derive from it here.

#include "render/VXGraphicsContext.h"
#include "render/VXOpenGLContext.h"
#include "render/VXRenderer.h"
#include "render/VXZGLContext.h"
#include "runtime/VXRuntime.h"
