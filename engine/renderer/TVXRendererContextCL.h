#pragma once
// OpenCL beside a renderer context: a context and an in-order command queue made at the first
// request, OpenCL memory for the OpenGL buffers of buffer objects, acquiring and releasing them
// around kernel runs, kernel arguments and one-dimensional runs, and kernel objects built from
// kernel descriptions. Where the platform cannot share OpenGL buffers with OpenCL (PoCL's CPU
// device), the memory is an OpenCL buffer of the same size: acquiring copies the OpenGL buffer
// into it and releasing copies it back.

#include "engine/fx/TVXFXDescriptions.h"
#include "engine/renderer/TVXFXProgramObjects.h"
#include "engine/renderer/TVXRendererContext.h"

void* TVXRendererContextGetCLContext(TVXRendererContext* context);
void* TVXRendererContextGetCLCommandQueue(TVXRendererContext* context);
// Releases the queue, then the context (the renderer context's finalisation).
void TVXRendererContextReleaseCL(TVXRendererContext* context);

// The resource's OpenCL memory, made once; none without an OpenGL name or OpenCL context.
void* TVXRendererContextGetCLMemForVRAMResource(TVXRendererContext* context, RfTypeRef resource);
// Each takes an array of VRAM resources (nothing happens for an empty one).
void TVXRendererContextCLAcquireGLObjects(TVXRendererContext* context, RfArrayRef resources);
void TVXRendererContextCLReleaseGLObjects(TVXRendererContext* context, RfArrayRef resources);

// A float typed value goes by its bytes, a buffer object by its OpenCL memory; anything else sets
// nothing.
void TVXRendererContextSetKernelObjectValueAtIndex(TVXRendererContext* context, TVXFXCLKernelObject* kernel,
                                                   uint32_t index, RfTypeRef value);
void TVXRendererContextSetKernelObjectValueByName(TVXRendererContext* context, TVXFXCLKernelObject* kernel,
                                                  RfStringRef name, RfTypeRef value);
void TVXRendererContextExecuteCLKernel(TVXRendererContext* context, TVXFXCLKernelObject* kernel, size_t workSize);

// The kernel of the description's entry point; none (with the build log) when it does not build.
Ref<KsObject> TVXRendererContextCreateCLKernelObject(TVXRendererContext* context, TVXFXCLKernel* kernel);
void TVXRendererContextDeleteCLKernelObject(TVXFXCLKernelObject* kernel);
