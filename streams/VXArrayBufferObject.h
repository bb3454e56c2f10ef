#pragma once
// An array kept in an OpenGL buffer object (vertices or indices), with a host copy made only when
// someone asks for the host pointer. It holds the context it was made on and deletes its buffer at
// teardown on the calling thread's minimal context shared with it, so that any thread may release
// it.

#include <cstdint>

#include "platform/Ks/core/KsValue.h"
#include "runtime/VXArray.h"
#include "streams/VXArrayBinding.h"

class VXZGLContext;

class VXArrayBufferObject : public VXArray {
    KS_DECLARE_CLASS(VXArrayBufferObject)
public:
    // A new buffer of count × element size components, GL_DYNAMIC_DRAW, contents undefined; null
    // (with "OpenGL error 0x%04X (%s)" logged) when OpenGL refuses it.
    static Ref<VXArrayBufferObject> makeWithContext(VXZGLContext* context, uint32_t target, size_t count,
                                                    uint32_t elementSize, int32_t type);
    // Wraps an existing buffer; the callback disposes of it at teardown. Starts "updated".
    static Ref<VXArrayBufferObject> makeWithVertexBufferObject(uint32_t buffer, VXArrayReleaseCallback callback,
                                                               void* info, VXZGLContext* context, uint32_t target,
                                                               size_t count, uint32_t elementSize, int32_t type);

    uint32_t vertexBuffer() const { return buffer_; }
    uint32_t target() const { return target_; }
    VXZGLContext* context() const { return context_.get(); }

    // The host copy, read back on first request and kept until the buffer is written; null when
    // the buffer cannot be mapped. Raises "Inconsistent state" during an update.
    void* array() const override;
    // Raises "Inconsistent state" during an update.
    std::optional<KsArray> arrayRepresentation() const override;
    // Drops the host copy: the buffer may have been written.
    void endUpdateArray() override;
    // Maps the buffer for reading and writing inside the update bracket and makes the mapping the
    // element memory; false when the bracket cannot be entered or the buffer cannot be mapped (the
    // bracket is then left as it was).
    bool beginRenderBuffer();
    // Keeps a host copy of what was written and unmaps.
    void endRenderBuffer();

    void bind(uint32_t clientState, VXArraySavedState* savedState);
    void unbind(uint32_t clientState, const VXArraySavedState* savedState);

protected:
    VXArrayBufferObject();
    ~VXArrayBufferObject() override;

private:
    Ref<VXZGLContext> context_;
    uint32_t buffer_ = 0;
    uint32_t target_ = 0;
    bool mapped_ = false;
};
