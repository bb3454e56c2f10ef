/*
 * Keeps array elements in an OpenGL buffer and moves them to host memory only when needed. The
 * buffer is either made here, with a release record that deletes it, or handed in with the
 * caller's own callback. Host access goes through the storage of the base class, which holds
 * nothing, a malloc copy of the contents, or the live mapping between beginRenderBuffer and
 * endRenderBuffer. The end of an update replaces or drops that storage, so that a stale copy is
 * not returned. OpenGL calls are made under the lock of a context.
 */
#include "streams/VXArrayBufferObject.h"

#include <cstdlib>
#include <cstring>

#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "platform/Ks/core/KsException.h"
#include "streams/VXArrayBindingPrivate.h"

// After epoxy, which the line above brings.
#include <GL/glu.h>

KS_DEFINE_CLASS(VXArrayBufferObject, VXArray, nullptr)

namespace {

// The release record of a buffer the array made itself.
struct BufferRecord {
    // The record has its own reference to the context, so the callback does not depend on the
    // array's context_ member still being alive.
    Ref<VXZGLContext> context;
    GLuint buffer = 0;
};

void ArrayBufferObjectBackingReleaseCallback(void*, void* info) {
    auto* record = static_cast<BufferRecord*>(info);
    // The calling thread's shared context is preferred, and the context of creation serves when
    // there is none. The inner scope releases the lock before the record, and with it the context
    // reference, goes away.
    VXZGLContext* current = record->context->minimalSharedContextForCurrentThread();
    {
        detail::GLContextLock lock(current ? current : record->context.get());
        glDeleteBuffers(1, &record->buffer);
    }
    delete record;
}

// Any target other than the element buffer is treated as the array buffer.
GLenum bindingOf(GLenum target) {
    return target == GL_ELEMENT_ARRAY_BUFFER ? GL_ELEMENT_ARRAY_BUFFER_BINDING : GL_ARRAY_BUFFER_BINDING;
}

// Binds the buffer to its target for a scope and puts the previous binding back.
class BufferBinding {
public:
    BufferBinding(GLenum target, GLuint buffer) : target_(target) {
        glGetIntegerv(bindingOf(target), &previous_);
        glBindBuffer(target, buffer);
    }
    ~BufferBinding() { glBindBuffer(target_, GLuint(previous_)); }
    BufferBinding(const BufferBinding&) = delete;
    BufferBinding& operator=(const BufferBinding&) = delete;

private:
    GLenum target_;
    GLint previous_ = 0;
};

}  // namespace

VXArrayBufferObject::VXArrayBufferObject() = default;
VXArrayBufferObject::~VXArrayBufferObject() {
    // A teardown between beginRenderBuffer and endRenderBuffer has to unmap here, while context_
    // still exists. The storage is then cleared because it pointed into the mapping.
    if (mapped_) {
        detail::GLContextLock lock(context_.get());
        BufferBinding binding(target_, buffer_);
        glUnmapBuffer(target_);
        _installArray(nullptr, true);
    }
}

Ref<VXArrayBufferObject> VXArrayBufferObject::makeWithContext(VXZGLContext* context, uint32_t target, size_t count,
                                                              uint32_t elementSize, int32_t type) {
    if (!context) return nullptr;
    Ref<VXArrayBufferObject> made = Ref<VXArrayBufferObject>::adopt(new VXArrayBufferObject());
    auto* record = new BufferRecord{Ref<VXZGLContext>(context), 0};
    // The shape is set first without a callback: byteSize is needed to allocate the buffer, and a
    // refused shape must not trigger a release of a buffer that does not exist yet. Until the
    // second initShape hands the record over, each failure path deletes it by hand.
    if (!made->initShape(count, elementSize, type, nullptr, nullptr)) {
        delete record;
        return nullptr;
    }
    GLenum error;
    {
        detail::GLContextLock lock(context);
        // Errors left by earlier calls are drained, or one of them would be taken for a failure of
        // this allocation.
        while (glGetError() != GL_NO_ERROR) {
        }
        glGenBuffers(1, &record->buffer);
        BufferBinding binding(target, record->buffer);
        glBufferData(target, GLsizeiptr(made->byteSize()), nullptr, GL_DYNAMIC_DRAW);
        error = glGetError();
        if (error != GL_NO_ERROR) glDeleteBuffers(1, &record->buffer);
    }
    if (error != GL_NO_ERROR) {
        GFLog("OpenGL error 0x%04X (%s)", unsigned(error), reinterpret_cast<const char*>(gluErrorString(error)));
        delete record;
        return nullptr;
    }
    made->initShape(count, elementSize, type, ArrayBufferObjectBackingReleaseCallback, record);
    made->context_ = context;
    made->buffer_ = record->buffer;
    made->target_ = target;
    return made;
}

Ref<VXArrayBufferObject> VXArrayBufferObject::makeWithVertexBufferObject(uint32_t buffer,
                                                                         VXArrayReleaseCallback callback, void* info,
                                                                         VXZGLContext* context, uint32_t target,
                                                                         size_t count, uint32_t elementSize,
                                                                         int32_t type) {
    // With a null context the callback is not called, so the buffer remains the caller's to
    // dispose of.
    if (!context) return nullptr;
    Ref<VXArrayBufferObject> made = Ref<VXArrayBufferObject>::adopt(new VXArrayBufferObject());
    if (!made->initShape(count, elementSize, type, callback, info)) return nullptr;
    made->context_ = context;
    made->buffer_ = buffer;
    made->target_ = target;
    made->_setStatus(kVXArrayUpdated);
    return made;
}

void* VXArrayBufferObject::array() const {
    // Installed storage is returned before the status is looked at, which is how the mapping can
    // be reached between beginRenderBuffer and endRenderBuffer although an update is then running.
    if (void* copy = _storage()) return copy;
    if (status() == kVXArrayUpdating)
        GFThrowException(this, "array", KsInternalInconsistencyException, "Inconsistent state");
    size_t bytes = byteSize();
    if (bytes == 0) return nullptr;
    void* copy = nullptr;
    {
        detail::GLContextLock lock(context_.get());
        BufferBinding binding(target_, buffer_);
        const void* mapped = glMapBuffer(target_, GL_READ_ONLY);
        if (!mapped) {
            // A buffer that cannot be mapped (mapped elsewhere already, say) has no host copy.
            while (glGetError() != GL_NO_ERROR) {
            }
            return nullptr;
        }
        copy = std::malloc(bytes);
        if (copy) std::memcpy(copy, mapped, bytes);
        glUnmapBuffer(target_);
    }
    // Caching the copy does not change the array's contents, hence the cast in a const method.
    // When malloc fails, null is installed and returned, and the next call tries again.
    const_cast<VXArrayBufferObject*>(this)->_installArray(copy, true);
    return copy;
}

std::optional<KsArray> VXArrayBufferObject::arrayRepresentation() const {
    if (status() == kVXArrayUpdating)
        GFThrowException(this, "KsArrayRepresentation", KsInternalInconsistencyException, "Inconsistent state");
    // Calling array() fills the storage that the base class then reads. A null pointer counts as
    // failure only when there are bytes to read; an empty array goes through.
    if (!array() && byteSize() > 0) return std::nullopt;
    return VXArray::arrayRepresentation();
}

void VXArrayBufferObject::endUpdateArray() {
    // endRenderBuffer finishes the update itself through the base class's endUpdateArray, so the
    // two methods do not call each other in a loop.
    if (mapped_) {
        endRenderBuffer();
        return;
    }
    _installArray(nullptr, true);
    VXArray::endUpdateArray();
}

bool VXArrayBufferObject::beginRenderBuffer() {
    // The status is taken before the update begins, so that a failed mapping can put it back. An
    // empty array also ends up there, as nothing is mapped for zero bytes.
    int32_t before = status();
    if (!beginUpdateArray()) return false;
    void* mapped = nullptr;
    if (byteSize() > 0) {
        detail::GLContextLock lock(context_.get());
        glBindBuffer(target_, buffer_);
        mapped = glMapBuffer(target_, GL_READ_WRITE);
        if (!mapped) {
            while (glGetError() != GL_NO_ERROR) {
            }
            glBindBuffer(target_, 0);
        }
    }
    if (!mapped) {
        _setStatus(before);
        return false;
    }
    // The mapping is installed with false, unlike the malloc copies: its memory belongs to OpenGL
    // and ends with glUnmapBuffer. On success the buffer also stays bound to its target until
    // endRenderBuffer.
    _installArray(mapped, false);
    mapped_ = true;
    return true;
}

void VXArrayBufferObject::endRenderBuffer() {
    if (!mapped_) GFThrowException(this, "endRenderBuffer", KsInternalInconsistencyException, "Inconsistent state");
    size_t bytes = byteSize();
    // The copy must be made before unmapping, which ends the life of the mapped pointer. Should
    // malloc fail, the storage becomes null and array() reads the buffer back when asked.
    void* copy = std::malloc(bytes);
    if (copy) std::memcpy(copy, _storage(), bytes);
    {
        detail::GLContextLock lock(context_.get());
        glBindBuffer(target_, buffer_);
        glUnmapBuffer(target_);
        glBindBuffer(target_, 0);
    }
    mapped_ = false;
    _installArray(copy, true);
    VXArray::endUpdateArray();
}

void VXArrayBufferObject::bind(uint32_t clientState, VXArraySavedState* savedState) {
    static const char* const kSel = "bindArrayToContext:clientState:savedState:";
    if (clientState != 0) detail::checkClientArray(this, clientState, kSel);
    detail::GLContextLock lock(context_.get());
    // Client state 0 binds the buffer to its own target and touches no client array. This is how
    // an index buffer is prepared for VXArrayDrawWithContext.
    if (clientState == 0) {
        GLint previous = 0;
        glGetIntegerv(bindingOf(target_), &previous);
        savedState->buffer = uint32_t(previous);
        savedState->changed = 1;
        glBindBuffer(target_, buffer_);
        return;
    }
    detail::saveClientArray(clientState, savedState);
    savedState->changed = 1;
    // The null pointer is offset 0, the start of this buffer, because setClientArray binds buffer_
    // while the pointer is set.
    detail::setClientArray(this, clientState, buffer_, nullptr);
}

void VXArrayBufferObject::unbind(uint32_t clientState, const VXArraySavedState* savedState) {
    detail::GLContextLock lock(context_.get());
    // The client state must be the one given to bind, since it decides whether the saved buffer is
    // a plain binding or part of a client array.
    if (clientState == 0) {
        glBindBuffer(target_, savedState->buffer);
        return;
    }
    detail::restoreClientArray(clientState, savedState);
}
