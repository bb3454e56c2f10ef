#pragma once
// What the drawing patches share: reaching the platform OpenGL context of a rendering context,
// the render-state indexes, premultiplied colours and the matrix helpers.
#include <cstdint>

#include "graph/VXMath.h"
#include "platform/ZGL/ZGL.h"
#include "render/VXOpenGLContext.h"
#include "runtime/VXDod.h"

class VXPatch;

// Index 0 of every render-state port leaves that state as the context has it.
inline constexpr uint64_t kVXRenderStateUnchanged = 0;

// The platform context of `context` when it is an OpenGL context that has one, else null.
ZGLContextObj VXVisualPlatformContext(VXContext* context);

// Holds the platform context locked (and current) for the scope; a null context is left alone.
class VXVisualGLLock {
public:
    explicit VXVisualGLLock(ZGLContextObj context) : context_(context) {
        if (context_) ZGLLockContext(context_);
    }
    ~VXVisualGLLock() {
        if (context_) ZGLUnlockContext(context_);
    }
    VXVisualGLLock(const VXVisualGLLock&) = delete;
    VXVisualGLLock& operator=(const VXVisualGLLock&) = delete;

private:
    ZGLContextObj context_;
};

// Client arrays for one patch's draw: the host's arrays, pointers, array buffer and client texture
// unit are saved for the scope and restored after it. In between every array is off, no array
// buffer is bound and client unit 0 is selected, so that the patch enables only what it draws from
// and a host's stale pointer is never read. Made and ended with the context locked.
class VXVisualClientArrays {
public:
    VXVisualClientArrays();
    ~VXVisualClientArrays();
    VXVisualClientArrays(const VXVisualClientArrays&) = delete;
    VXVisualClientArrays& operator=(const VXVisualClientArrays&) = delete;
};

// Multiplies the current OpenGL matrix and the context's record of the model-view matrix by the
// patch transform (rotations in degrees about X, Y, Z, then the translation).
void VXVisualMultiplyModelView(VXOpenGLContext* context, double rx, double ry, double rz, double x, double y, double z);
// Pushes the model-view matrix (and the context's record of it); the pop restores both.
void VXVisualPushModelView(VXOpenGLContext* context, double saved[16]);
void VXVisualPopModelView(VXOpenGLContext* context, const double saved[16]);

// Projects the points (x, y, z) through `transform` and the context's current matrices into bounds
// coordinates and answers their convex hull as a domain; null without a platform context.
Ref<VXTypeInstance> VXVisualProjectedDod(VXContext* context, const VXMatrix& transform, const double* points,
                                         size_t count);
