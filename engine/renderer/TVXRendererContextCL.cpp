/*
 * Creates an OpenCL context and queue on demand and runs kernels on the contents of OpenGL
 * buffers, with the bytes passing through client memory. A run goes in this order: create the
 * kernel object, set its arguments, copy the OpenGL buffers in with the acquire call, enqueue the
 * run, and copy them back with the release call. The context and queue are kept in the renderer
 * context as untyped pointers, while a resource carries its own OpenCL memory once that has been
 * made. The copies use OpenGL calls, so the OpenGL context that holds the buffers has to be
 * current.
 */
#include "engine/renderer/TVXRendererContextCL.h"

#include <epoxy/gl.h>

#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 120
#endif
#include <CL/cl.h>

#include <string>
#include <vector>

#include "engine/core/TVXValue.h"
#include "engine/renderer/TVXGPUResources.h"
#include "engine/renderer/TVXVRAMResource.h"

namespace {

// The first GPU device, else the first device of any kind (a CPU device, as PoCL's).
cl_device_id firstDevice() {
    // Only the first platform that OpenCL lists is asked, so a GPU on a second platform is not
    // found.
    cl_platform_id platform = nullptr;
    if (clGetPlatformIDs(1, &platform, nullptr) != CL_SUCCESS) return nullptr;
    cl_device_id device = nullptr;
    if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_GPU, 1, &device, nullptr) == CL_SUCCESS) return device;
    const cl_int error = clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device, nullptr);
    if (error != CL_SUCCESS) {
        TVX_LOG_WARNING("__RendererContextBuildCLContextIfNeeded cl_error:%d", int(error));
        return nullptr;
    }
    return device;
}

// Returns at once when either handle exists. After a failed device search or context creation
// nothing is stored, so the next request tries again; after a failed queue the context stays with
// a null queue and no second try is made.
void buildIfNeeded(TVXRendererContext* c) {
    if (c->clContext || c->clCommandQueue) return;
    cl_device_id device = firstDevice();
    if (!device) return;
    cl_int error = CL_SUCCESS;
    cl_context context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &error);
    if (!context) {
        TVX_LOG_WARNING("__RendererContextBuildCLContextIfNeeded cl_error:%d", int(error));
        return;
    }
    c->clContext = context;
    cl_command_queue queue = clCreateCommandQueue(context, device, 0, &error);
    if (!queue) TVX_LOG_WARNING("__RendererContextBuildCLContextIfNeeded cl_error:%d", int(error));
    c->clCommandQueue = queue;
}

cl_command_queue queueOf(TVXRendererContext* c) { return static_cast<cl_command_queue>(c->clCommandQueue); }

// The OpenGL buffer's size; the buffer is left bound to GL_ARRAY_BUFFER's previous binding.
GLint glBufferSize(GLuint name) {
    // size starts at 0, so a failed query reads as an empty buffer, which the callers turn away.
    GLint previous = 0, size = 0;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &previous);
    glBindBuffer(GL_ARRAY_BUFFER, name);
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    glBindBuffer(GL_ARRAY_BUFFER, GLuint(previous));
    return size;
}

// Copies between the OpenGL buffer and its OpenCL memory, one way or the other.
void copy(TVXRendererContext* c, RfTypeRef resource, bool toCL) {
    // The memory is made here if the resource has none yet. Without memory, an OpenGL name or a
    // queue, this resource is skipped and the rest of the array still goes on.
    auto* mem = static_cast<cl_mem>(TVXRendererContextGetCLMemForVRAMResource(c, resource));
    const GLuint name = GLuint(VXTVX_VRAMResourceGetID(resource));
    if (!mem || !name || !queueOf(c)) return;
    const GLint size = glBufferSize(name);
    if (size <= 0) return;
    // The bytes pass through this block because the OpenCL memory is a buffer of its own, not a
    // view of the OpenGL one.
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    GLint previous = 0;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &previous);
    glBindBuffer(GL_ARRAY_BUFFER, name);
    cl_int error;
    if (toCL) {
        glGetBufferSubData(GL_ARRAY_BUFFER, 0, size, bytes.data());
        // CL_TRUE makes the write finish before the call returns. bytes is freed at the end of
        // this function, so a non-blocking transfer could read freed memory.
        error = clEnqueueWriteBuffer(queueOf(c), mem, CL_TRUE, 0, bytes.size(), bytes.data(), 0, nullptr, nullptr);
        if (error != CL_SUCCESS) TVX_LOG_ERROR("TVXRendererContextCLAcquireGLObjects cl_error:%d", int(error));
    } else {
        error = clEnqueueReadBuffer(queueOf(c), mem, CL_TRUE, 0, bytes.size(), bytes.data(), 0, nullptr, nullptr);
        // After a failed read bytes does not hold the kernel's results, so the OpenGL buffer keeps
        // its old contents.
        if (error != CL_SUCCESS)
            TVX_LOG_ERROR("TVXRendererContextCLReleaseGLObjects cl_error:%d", int(error));
        else
            glBufferSubData(GL_ARRAY_BUFFER, 0, size, bytes.data());
    }
    glBindBuffer(GL_ARRAY_BUFFER, GLuint(previous));
}

void copyAll(TVXRendererContext* c, RfArrayRef resources, bool toCL) {
    const RfIndex n = RfArrayGetCount(resources);
    // Leaves before buildIfNeeded, so an empty list does not create an OpenCL context.
    if (n == 0) return;
    buildIfNeeded(c);
    for (RfIndex i = 0; i < n; ++i) copy(c, static_cast<RfTypeRef>(RfArrayGetValueAtIndex(resources, i)), toCL);
}

// The size and bytes of an argument value; false for a value that sets nothing.
bool argumentOf(TVXRendererContext* c, RfTypeRef value, size_t* size, const void** data, cl_mem* holder) {
    if (auto* typed = TVXObjectCast<TVXValue>(value)) {
        if (TVXValueGetType(typed) != kTVXBaseTypeFloat) return false;
        *size = TVXValueGetLength(typed);
        *data = TVXValueGetBytes(typed);
        return *data && *size;
    }
    // For a memory argument OpenCL wants the address and size of the cl_mem handle, not the
    // buffer's bytes. The handle therefore goes into holder, a variable of the caller, which is
    // still alive when clSetKernelArg reads through data.
    if (TVXObjectCast<TVXBufferObject>(value)) {
        *holder = static_cast<cl_mem>(TVXRendererContextGetCLMemForVRAMResource(c, value));
        if (!*holder) return false;
        *size = sizeof(cl_mem);
        *data = holder;
        return true;
    }
    return false;
}

// Reverses the cast in TVXRendererContextCreateCLKernelObject, which stores the kernel handle as a
// 64-bit integer.
cl_kernel kernelOf(TVXFXCLKernelObject* k) {
    return reinterpret_cast<cl_kernel>(uintptr_t(TVXFXCLKernelObjectGetKernelID(k)));
}

}  // namespace

void* TVXRendererContextGetCLContext(TVXRendererContext* c) {
    if (!TVX_CHECK_ARGUMENT(c)) return nullptr;
    buildIfNeeded(c);
    return c->clContext;
}

void* TVXRendererContextGetCLCommandQueue(TVXRendererContext* c) {
    if (!TVX_CHECK_ARGUMENT(c)) return nullptr;
    buildIfNeeded(c);
    return c->clCommandQueue;
}

// Both fields end up null, so a second call releases nothing and a later request builds a new pair
// through buildIfNeeded.
void TVXRendererContextReleaseCL(TVXRendererContext* c) {
    if (!c) return;
    if (c->clCommandQueue) clReleaseCommandQueue(static_cast<cl_command_queue>(c->clCommandQueue));
    if (c->clContext) clReleaseContext(static_cast<cl_context>(c->clContext));
    c->clCommandQueue = nullptr;
    c->clContext = nullptr;
}

void* TVXRendererContextGetCLMemForVRAMResource(TVXRendererContext* c, RfTypeRef resource) {
    if (!TVX_CHECK_ARGUMENT(c) || !TVX_CHECK_ARGUMENT(resource)) return nullptr;
    buildIfNeeded(c);
    // Memory made earlier is returned before the size is read, so it keeps the size the OpenGL
    // buffer had at the first request.
    if (void* existing = TVXVRAMResourceGetCLMem(resource)) return existing;
    const GLuint name = GLuint(VXTVX_VRAMResourceGetID(resource));
    if (!c->clContext || !name) return nullptr;
    const GLint size = glBufferSize(name);
    // Preset for an empty buffer, where clCreateBuffer is not called and would not write a code
    // for the log.
    cl_int error = CL_INVALID_BUFFER_SIZE;
    cl_mem mem = size > 0 ? clCreateBuffer(static_cast<cl_context>(c->clContext), CL_MEM_READ_WRITE, size_t(size),
                                           nullptr, &error)
                          : nullptr;
    if (!mem) {
        TVX_LOG_ERROR("TVXRendererContextGetCLMemForVRAMResource cl_error:%d", int(error));
        return nullptr;
    }
    TVXVRAMResourceSetCLMem(resource, mem);
    return mem;
}

// Belongs before the run: the kernel would otherwise work on whatever the OpenCL memory held until
// then.
void TVXRendererContextCLAcquireGLObjects(TVXRendererContext* c, RfArrayRef resources) {
    if (TVX_CHECK_ARGUMENT(c) && TVX_CHECK_ARGUMENT(resources)) copyAll(c, resources, true);
}

void TVXRendererContextCLReleaseGLObjects(TVXRendererContext* c, RfArrayRef resources) {
    if (!TVX_CHECK_ARGUMENT(c) || !TVX_CHECK_ARGUMENT(resources)) return;
    // The queue is in order; the blocking reads wait for the kernels enqueued before them.
    copyAll(c, resources, false);
}

void TVXRendererContextSetKernelObjectValueAtIndex(TVXRendererContext* c, TVXFXCLKernelObject* k, uint32_t index,
                                                   RfTypeRef value) {
    if (!TVX_CHECK_ARGUMENT(c) || !TVX_CHECK_ARGUMENT(k) || !TVX_CHECK_ARGUMENT(value)) return;
    size_t size = 0;
    const void* data = nullptr;
    cl_mem holder = nullptr;
    if (!argumentOf(c, value, &size, &data, &holder)) return;
    // clSetKernelArg copies the argument's bytes, so holder need not outlive this call.
    const cl_int error = clSetKernelArg(kernelOf(k), index, size, data);
    if (error != CL_SUCCESS)
        TVX_LOG_ERROR("TVXRendererContextSetKernelObjectValueAtIndex returned error:%d", int(error));
}

void TVXRendererContextSetKernelObjectValueByName(TVXRendererContext* c, TVXFXCLKernelObject* k, RfStringRef name,
                                                  RfTypeRef value) {
    if (!TVX_CHECK_ARGUMENT(c) || !TVX_CHECK_ARGUMENT(k) || !TVX_CHECK_ARGUMENT(name) || !TVX_CHECK_ARGUMENT(value))
        return;
    const std::string* wanted = RfStringGetText(name);
    if (!wanted) return;
    // By the kernel's argument information (the programs are built to keep it).
    cl_uint count = 0;
    // count stays 0 if the query fails; the loop is then skipped and the call ends in the logged
    // CL_INVALID_ARG_INDEX.
    clGetKernelInfo(kernelOf(k), CL_KERNEL_NUM_ARGS, sizeof count, &count, nullptr);
    for (cl_uint i = 0; i < count; ++i) {
        // One byte is held back from the query, so the text stays terminated. The size OpenCL
        // needs includes the terminator, so a name of up to 254 characters fits; a longer one
        // makes the query fail and that argument is passed over.
        char argument[256] = {};
        if (clGetKernelArgInfo(kernelOf(k), i, CL_KERNEL_ARG_NAME, sizeof argument - 1, argument, nullptr) !=
            CL_SUCCESS)
            continue;
        if (*wanted != argument) continue;
        size_t size = 0;
        const void* data = nullptr;
        cl_mem holder = nullptr;
        // A value that sets nothing ends the call without the error below, since the name itself
        // was found.
        if (!argumentOf(c, value, &size, &data, &holder)) return;
        const cl_int error = clSetKernelArg(kernelOf(k), i, size, data);
        if (error != CL_SUCCESS) TVX_LOG_ERROR("clSetKernelArgByNameORVANE returned error:%d", int(error));
        return;
    }
    TVX_LOG_ERROR("clSetKernelArgByNameORVANE returned error:%d", int(CL_INVALID_ARG_INDEX));
}

// Enqueues the run and returns without waiting for it. A workSize of 1000 gives work items with
// global ids 0 to 999, and the null local size leaves their grouping to OpenCL.
void TVXRendererContextExecuteCLKernel(TVXRendererContext* c, TVXFXCLKernelObject* k, size_t workSize) {
    if (!TVX_CHECK_ARGUMENT(c) || !TVX_CHECK_ARGUMENT(k)) return;
    buildIfNeeded(c);
    const cl_int error =
        clEnqueueNDRangeKernel(queueOf(c), kernelOf(k), 1, nullptr, &workSize, nullptr, 0, nullptr, nullptr);
    if (error != CL_SUCCESS) TVX_LOG_ERROR("TVXRendererContextExecuteCLKernel returned error:%d", int(error));
}

Ref<KsObject> TVXRendererContextCreateCLKernelObject(TVXRendererContext* c, TVXFXCLKernel* kernel) {
    if (!TVX_CHECK_ARGUMENT(c) || !TVX_CHECK_ARGUMENT(kernel)) return nullptr;
    const std::string* source = RfStringGetText(TVXFXCLKernelGetSource(kernel));
    const std::string* entry = RfStringGetText(TVXFXCLKernelGetEntryPointFunctionName(kernel));
    if (!source || !entry) return nullptr;
    buildIfNeeded(c);
    if (!c->clContext) return nullptr;
    const char* text = source->c_str();
    const size_t length = source->size();
    cl_int error = CL_SUCCESS;
    cl_program program = clCreateProgramWithSource(static_cast<cl_context>(c->clContext), 1, &text, &length, &error);
    if (!program) return nullptr;
    Ref<KsObject> answer;
    // The option keeps the argument names in the built program;
    // TVXRendererContextSetKernelObjectValueByName depends on them. The empty device list means
    // the devices of the context, here the single one it was made with.
    if (clBuildProgram(program, 0, nullptr, "-cl-kernel-arg-info", nullptr, nullptr) != CL_SUCCESS) {
        if (cl_device_id device = firstDevice()) {
            size_t size = 0;
            clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size);
            // One byte more than the log's size, so the text is terminated even when the size
            // query leaves 0.
            std::string log(size + 1, '\0');
            clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, size, log.data(), nullptr);
            TVX_LOG_ERROR("%s", log.c_str());
        }
    } else {
        // The new handle passes to the kernel object, and TVXRendererContextDeleteCLKernelObject
        // releases it.
        cl_kernel made = clCreateKernel(program, entry->c_str(), &error);
        if (!made)
            TVX_LOG_ERROR("failed to create cl program:%d", int(error));
        else
            answer = TVXFXCLKernelObjectCreateWithKernelID(uint64_t(reinterpret_cast<uintptr_t>(made)));
    }
    // A kernel holds its own reference to its program, so dropping this one leaves a created
    // kernel usable and frees a program that did not build.
    clReleaseProgram(program);
    return answer;
}

void TVXRendererContextDeleteCLKernelObject(TVXFXCLKernelObject* k) {
    if (!k || !TVXFXCLKernelObjectGetKernelID(k)) return;
    clReleaseKernel(kernelOf(k));
    k->vram.glName = 0;
}
