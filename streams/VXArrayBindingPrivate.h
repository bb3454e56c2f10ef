#pragma once
// The client-array steps that host arrays and buffer objects share.
#include <cstdint>

#include "platform/ZGL/ZGL.h"
#include "render/VXZGLContext.h"
#include "streams/VXArrayBinding.h"

namespace detail {

// Holds a context's lock (and so makes it current) for a scope.
class GLContextLock {
public:
    explicit GLContextLock(VXZGLContext* context) : context_(context->ZGLContext()) { ZGLLockContext(context_); }
    ~GLContextLock() { ZGLUnlockContext(context_); }
    GLContextLock(const GLContextLock&) = delete;
    GLContextLock& operator=(const GLContextLock&) = delete;

private:
    ZGLContextObj context_;
};

// The OpenGL component type of an array type; 0 for the types OpenGL has none for.
GLenum glTypeOfArrayType(int32_t type);
// Raises "Inconsistent state" unless the array can be bound to the client state as it is.
void checkClientArray(const VXArray* array, uint32_t clientState, const char* selector);
// Saves the enabled flag and the client array of the state, then enables it.
void saveClientArray(uint32_t clientState, VXArraySavedState* saved);
// Points the client array at `pointer` (an offset when `buffer` is not 0) with the array's
// element size, type and stride; the array-buffer binding is the same afterwards.
void setClientArray(const VXArray* array, uint32_t clientState, GLuint buffer, const void* pointer);
// The stride the client array is given for the array (0 for packed elements).
GLsizei clientArrayStride(const VXArray* array, uint32_t clientState);
// Restores the saved client array when the bind changed it, and the enabled flag.
void restoreClientArray(uint32_t clientState, const VXArraySavedState* saved);

}  // namespace detail
