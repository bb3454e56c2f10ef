#pragma once
// An array kept in an OpenGL 3-D texture of intensities or colours, for rendering patches to
// sample. It holds the context it was made on and deletes its texture at teardown on the calling
// thread's minimal context shared with it.

#include <cstdint>

#include "platform/Ks/core/KsValue.h"
#include "runtime/VXArray.h"

class VXZGLContext;

// What a 3-D texture saves on bind and restores on unbind; kept by the caller.
struct VXTexture3DSavedState {
    uint8_t enabled = 0;
    int32_t binding = 0;
};

class VXArrayTexture3D : public VXArray {
    KS_DECLARE_CLASS(VXArrayTexture3D)
public:
    // A texture of width × height × depth texels (each a power of two) of 1 (intensity) or 4
    // (RGBA) components of type 2 (unsigned char) or 10 (float), filled from `baseAddress` (which
    // must hold that many elements; undefined contents when null). Options: "texture3D.filtering"
    // (GL_NEAREST, else linear) and "texture3D.wrapping" (GL_REPEAT, else clamp to the border).
    // Shape errors raise before any OpenGL object is made. The 3-D texture bound before is bound
    // again.
    static Ref<VXArrayTexture3D> makeWithContext(VXZGLContext* context, const void* baseAddress,
                                                 VXArrayReleaseCallback callback, void* info, uint64_t width,
                                                 uint64_t height, uint64_t depth, uint32_t elementSize, int32_t type,
                                                 const KsDictionary* options);
    // Without data.
    static Ref<VXArrayTexture3D> makeWithContext(VXZGLContext* context, uint64_t width, uint64_t height, uint64_t depth,
                                                 uint32_t elementSize, int32_t type, const KsDictionary* options);
    // Filled from the array, which the texture holds until teardown; the array must have the
    // type and at least width × height × depth elements of the element size.
    static Ref<VXArrayTexture3D> makeWithArray(VXArray* array, VXZGLContext* context, uint64_t width, uint64_t height,
                                               uint64_t depth, uint32_t elementSize, int32_t type,
                                               const KsDictionary* options);

    uint32_t name() const { return name_; }
    VXZGLContext* context() const { return context_.get(); }
    uint64_t width() const { return width_; }
    uint64_t height() const { return height_; }
    uint64_t depth() const { return depth_; }

    // Binds the texture on `textureUnit` (a GL_TEXTUREi value), enabling 3-D texturing there when
    // `enableTexture`; the active unit is the same afterwards.
    void bindTexture3DToContext(VXZGLContext* context, uint32_t textureUnit, VXTexture3DSavedState* savedState,
                                bool enableTexture = true);
    void unbindTexture3DFromContext(VXZGLContext* context, uint32_t textureUnit,
                                    const VXTexture3DSavedState* savedState, bool enableTexture = true);

protected:
    VXArrayTexture3D();
    ~VXArrayTexture3D() override;

private:
    Ref<VXZGLContext> context_;
    uint32_t name_ = 0;
    uint64_t width_ = 0, height_ = 0, depth_ = 0;
};
