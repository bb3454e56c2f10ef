#pragma once
// OpenCL memory objects over OpenGL buffers. A device that offers cl_khr_gl_sharing shares the
// buffer itself; on others (PoCL's CPU device among them) the environment switch
// VEXILO_EMULATE_CL_GL_SHARING=1 gives a stand-in that copies: acquiring uploads the buffer's
// contents into an OpenCL buffer of its size, releasing writes them back. Without either, callers
// take their unshared paths.

#include <cstdint>

#include "platform/Ks/core/KsBase.h"
#include "streams/VXOpenCL.h"

class VXZGLContext;

enum class VXCLGLSharing { None = 0, Native = 1, Emulated = 2 };

// How memory objects of the device can share OpenGL buffers.
VXCLGLSharing VXCLGLSharingForDevice(cl_device_id device);

// A memory object standing for the OpenGL buffer `buffer` of `context` (the buffer is looked at on
// the calling thread's minimal context shared with it); null with `error` set when it cannot be
// made or sharing is off. Native sharing needs an OpenCL context made for the OpenGL context.
cl_mem zglclCreateFromGLBuffer(cl_context clContext, cl_device_id device, cl_mem_flags flags, VXZGLContext* context,
                               uint32_t buffer, cl_int* error);
// Makes the buffers' current contents visible to OpenCL work queued after this call.
cl_int zglclEnqueueAcquireGLObjects(cl_command_queue queue, cl_uint count, const cl_mem* objects);
// Makes what OpenCL wrote visible to OpenGL; finishes the queue's work on them first.
cl_int zglclEnqueueReleaseGLObjects(cl_command_queue queue, cl_uint count, const cl_mem* objects);
