/*
 * Gives OpenCL access to OpenGL buffers, either through the driver's own sharing or through a
 * plain OpenCL buffer that is copied to and from. Creation picks the way for the device and, when
 * copying, records the OpenGL buffer in a locked table keyed by memory object. Acquire and release
 * look each object up there: one with an entry is copied, one without goes to the driver's calls.
 * The entry disappears in a destructor callback when OpenCL destroys the memory object.
 */
#include "streams/VXCLGLSharing.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <CL/cl_gl.h>

#include "render/VXZGLContext.h"
#include "streams/VXArrayBindingPrivate.h"
#include "streams/VXOpenCLPrivate.h"

namespace {

// The OpenGL buffer behind each emulated memory object; an entry goes with its memory object.
struct Attachment {
    // A strong reference, so the OpenGL context outlives every copy still to be made for the
    // memory object.
    Ref<VXZGLContext> context;
    GLuint buffer = 0;
    // Bytes, as OpenGL reported them at creation; both copy directions use this length.
    size_t size = 0;
};

// The table and its lock are never destroyed: the OpenCL runtime may run a memory object's
// destructor callback on one of its own threads, even while the process exits, and an entry
// released during static destruction would destroy an OpenGL context after the GL library's own
// teardown.
std::mutex& attachmentsLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}

std::map<cl_mem, Attachment>& attachments() {
    static auto* table = new std::map<cl_mem, Attachment>;
    return *table;
}

// Moves the entry into a local declared outside the locked block, so that its context reference is
// dropped only after the guard has gone.
void CL_CALLBACK forgetAttachment(cl_mem memory, void*) {
    std::optional<Attachment> gone;
    {
        std::lock_guard<std::mutex> guard(attachmentsLock());
        auto found = attachments().find(memory);
        if (found == attachments().end()) return;
        gone = std::move(found->second);
        attachments().erase(found);
    }
    // The context may go with the entry: released outside the lock.
}

// Exactly "1" switches the copying on; an unset variable, "true" or "01" leaves it off.
bool emulationRequested() {
    const char* value = getenv("VEXILO_EMULATE_CL_GL_SHARING");
    return value && std::strcmp(value, "1") == 0;
}

// Hands out a copy, so the caller holds its own context reference and can do slow OpenGL and
// OpenCL work without the table lock. An empty answer means the object is not emulated.
std::optional<Attachment> attachmentOf(cl_mem memory) {
    std::lock_guard<std::mutex> guard(attachmentsLock());
    auto found = attachments().find(memory);
    if (found == attachments().end()) return std::nullopt;
    return found->second;
}

VXZGLContext* threadContext(const Attachment& a) {
    VXZGLContext* minimal = a.context->minimalSharedContextForCurrentThread();
    return minimal ? minimal : a.context.get();
}

// Runs `f` on the buffer bound to GL_COPY_READ_BUFFER, under the lock of the thread's context.
template <class F>
void withBuffer(const Attachment& a, F f) {
    detail::GLContextLock lock(threadContext(a));
    GLint previous = 0;
    // The earlier binding is put back afterwards, so callers see no change in the OpenGL state.
    glGetIntegerv(GL_COPY_READ_BUFFER_BINDING, &previous);
    glBindBuffer(GL_COPY_READ_BUFFER, a.buffer);
    f();
    glBindBuffer(GL_COPY_READ_BUFFER, GLuint(previous));
}

}  // namespace

VXCLGLSharing VXCLGLSharingForDevice(cl_device_id device) {
    if (!device) return VXCLGLSharing::None;
    std::string extensions = VXCLDeviceString(device, CL_DEVICE_EXTENSIONS, "VXCLGLSharingForDevice");
    // The added blanks make this a whole-word search: a name at either end of the list is found,
    // while a longer name that merely begins with cl_khr_gl_sharing is not.
    if ((" " + extensions + " ").find(" cl_khr_gl_sharing ") != std::string::npos) return VXCLGLSharing::Native;
    return emulationRequested() ? VXCLGLSharing::Emulated : VXCLGLSharing::None;
}

cl_mem zglclCreateFromGLBuffer(cl_context clContext, cl_device_id device, cl_mem_flags flags, VXZGLContext* context,
                               uint32_t buffer, cl_int* error) {
    // This value is what the caller gets when the emulated path is given a null context or buffer
    // name 0.
    cl_int status = CL_INVALID_VALUE;
    cl_mem memory = nullptr;
    switch (VXCLGLSharingForDevice(device)) {
        case VXCLGLSharing::Native: memory = clCreateFromGLBuffer(clContext, flags, buffer, &status); break;
        case VXCLGLSharing::Emulated: {
            if (!context || !buffer) break;
            Attachment a{Ref<VXZGLContext>(context), buffer, 0};
            GLint size = 0;
            // If the query fails, size stays 0 and is refused below, as is an empty buffer, which
            // OpenCL could not create anyway.
            withBuffer(a, [&] { glGetBufferParameteriv(GL_COPY_READ_BUFFER, GL_BUFFER_SIZE, &size); });
            if (size <= 0) {
                status = CL_INVALID_GL_OBJECT;
                break;
            }
            a.size = size_t(size);
            memory = clCreateBuffer(clContext, flags, a.size, nullptr, &status);
            if (!memory) break;
            {
                // The entry goes in before the callback is registered, so the callback finds it.
                std::lock_guard<std::mutex> guard(attachmentsLock());
                attachments()[memory] = a;
            }
            clSetMemObjectDestructorCallback(memory, &forgetAttachment, nullptr);
            break;
        }
        case VXCLGLSharing::None: status = CL_INVALID_OPERATION; break;
    }
    if (error) *error = memory ? CL_SUCCESS : status;
    return memory;
}

cl_int zglclEnqueueAcquireGLObjects(cl_command_queue queue, cl_uint count, const cl_mem* objects) {
    for (cl_uint i = 0; i < count; ++i) {
        std::optional<Attachment> a = attachmentOf(objects[i]);
        if (!a) {
            cl_int status = clEnqueueAcquireGLObjects(queue, 1, &objects[i], 0, nullptr, nullptr);
            if (status != CL_SUCCESS) return status;
            continue;
        }
        cl_int status = CL_SUCCESS;
        withBuffer(*a, [&] {
            const void* contents = glMapBuffer(GL_COPY_READ_BUFFER, GL_READ_ONLY);
            if (!contents) {
                // Empties the OpenGL error queue, so the failed mapping does not show up in
                // someone else's later glGetError.
                while (glGetError() != GL_NO_ERROR) {
                }
                status = CL_INVALID_GL_OBJECT;
                return;
            }
            // The write blocks because the mapped pointer is valid only until the unmap that
            // follows.
            status = clEnqueueWriteBuffer(queue, objects[i], CL_TRUE, 0, a->size, contents, 0, nullptr, nullptr);
            glUnmapBuffer(GL_COPY_READ_BUFFER);
        });
        if (status != CL_SUCCESS) return status;
    }
    return CL_SUCCESS;
}

// Handles the objects in order and stops at the first failure; those before it are already
// released. The blocking read fills the host memory completely before OpenGL gets it.
cl_int zglclEnqueueReleaseGLObjects(cl_command_queue queue, cl_uint count, const cl_mem* objects) {
    for (cl_uint i = 0; i < count; ++i) {
        std::optional<Attachment> a = attachmentOf(objects[i]);
        if (!a) {
            cl_int status = clEnqueueReleaseGLObjects(queue, 1, &objects[i], 0, nullptr, nullptr);
            if (status != CL_SUCCESS) return status;
            continue;
        }
        void* contents = std::malloc(a->size);
        if (!contents) return CL_OUT_OF_HOST_MEMORY;
        cl_int status = clEnqueueReadBuffer(queue, objects[i], CL_TRUE, 0, a->size, contents, 0, nullptr, nullptr);
        // glBufferSubData has taken the bytes by the time it returns, so the host memory can be
        // freed right after.
        if (status == CL_SUCCESS)
            withBuffer(*a, [&] { glBufferSubData(GL_COPY_READ_BUFFER, 0, GLsizeiptr(a->size), contents); });
        std::free(contents);
        if (status != CL_SUCCESS) return status;
    }
    return CL_SUCCESS;
}
