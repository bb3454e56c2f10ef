/*
 * Binds arrays to OpenGL's fixed-function client arrays, draws them and puts the earlier state
 * back. A bind checks the array, locks the context, saves the client array into the caller's
 * VXArraySavedState and then points OpenGL at the elements; the unbind needs that same record to
 * undo it. Host arrays are handled here, while a VXArrayBufferObject is passed on to its own bind
 * and unbind, which reuse the helpers in detail. Drawing relies on the arrays having been bound
 * first and only sets up sprite state or picks the index source.
 */
#include "streams/VXArrayBinding.h"

#include "graph/GFException.h"
#include "platform/Ks/core/KsException.h"
#include "streams/VXArrayBindingPrivate.h"
#include "streams/VXArrayBufferObject.h"

namespace {

// One row per supported client array: the names OpenGL is queried with, and the range of
// components per element that a bind accepts. A size name of 0 means OpenGL has no such query, as
// with normals, so the size is then neither saved nor compared.
struct ClientArrayNames {
    uint32_t state;
    GLenum pointer, size, type, stride, buffer;
    int minSize, maxSize;
};

// Normals always have three components: a fourth one is skipped through the stride.
constexpr ClientArrayNames kClientArrays[] = {
    {GL_VERTEX_ARRAY, GL_VERTEX_ARRAY_POINTER, GL_VERTEX_ARRAY_SIZE, GL_VERTEX_ARRAY_TYPE, GL_VERTEX_ARRAY_STRIDE,
     GL_VERTEX_ARRAY_BUFFER_BINDING, 2, 4},
    {GL_NORMAL_ARRAY, GL_NORMAL_ARRAY_POINTER, 0, GL_NORMAL_ARRAY_TYPE, GL_NORMAL_ARRAY_STRIDE,
     GL_NORMAL_ARRAY_BUFFER_BINDING, 3, 4},
    {GL_COLOR_ARRAY, GL_COLOR_ARRAY_POINTER, GL_COLOR_ARRAY_SIZE, GL_COLOR_ARRAY_TYPE, GL_COLOR_ARRAY_STRIDE,
     GL_COLOR_ARRAY_BUFFER_BINDING, 3, 4},
    {GL_TEXTURE_COORD_ARRAY, GL_TEXTURE_COORD_ARRAY_POINTER, GL_TEXTURE_COORD_ARRAY_SIZE, GL_TEXTURE_COORD_ARRAY_TYPE,
     GL_TEXTURE_COORD_ARRAY_STRIDE, GL_TEXTURE_COORD_ARRAY_BUFFER_BINDING, 1, 4},
};

// Null for a state outside the table, including 0, which checkClientArray turns into an exception.
const ClientArrayNames* namesOf(uint32_t clientState) {
    for (const ClientArrayNames& n : kClientArrays)
        if (n.state == clientState) return &n;
    return nullptr;
}

// The component types each client array takes.
bool takesType(uint32_t clientState, GLenum type) {
    // A type without an OpenGL counterpart arrives here as 0 and falls to the default, so it is
    // refused for every client array.
    switch (type) {
        case GL_SHORT:
        case GL_INT:
        case GL_FLOAT:
        case GL_DOUBLE: return true;
        case GL_BYTE: return clientState == GL_NORMAL_ARRAY || clientState == GL_COLOR_ARRAY;
        case GL_UNSIGNED_BYTE:
        case GL_UNSIGNED_SHORT:
        case GL_UNSIGNED_INT: return clientState == GL_COLOR_ARRAY;
        default: return false;
    }
}

void setPointer(uint32_t clientState, GLint size, GLenum type, GLsizei stride, const void* pointer) {
    switch (clientState) {
        case GL_VERTEX_ARRAY: glVertexPointer(size, type, stride, pointer); break;
        case GL_NORMAL_ARRAY: glNormalPointer(type, stride, pointer); break;
        case GL_COLOR_ARRAY: glColorPointer(size, type, stride, pointer); break;
        case GL_TEXTURE_COORD_ARRAY: glTexCoordPointer(size, type, stride, pointer); break;
        default: break;
    }
}

// Runs `set` with `buffer` bound to GL_ARRAY_BUFFER (client arrays read from the buffer bound
// when their pointer is set), and puts the binding back.
template <class F>
void withArrayBuffer(GLuint buffer, F set) {
    // The two bind calls are skipped when the wanted buffer is already bound, so the usual host
    // case with 0 bound costs one query.
    GLint current = 0;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &current);
    if (GLuint(current) != buffer) glBindBuffer(GL_ARRAY_BUFFER, buffer);
    set();
    if (GLuint(current) != buffer) glBindBuffer(GL_ARRAY_BUFFER, GLuint(current));
}

// Signed 32-bit indices are drawn as unsigned with the same bits, so an element of -1 would
// address vertex 4294967295. The result 0 marks a type that cannot index.
GLenum indexType(const VXArray* indices) {
    switch (indices->type()) {
        case kVXArrayTypeUInt8: return GL_UNSIGNED_BYTE;
        case kVXArrayTypeUInt16: return GL_UNSIGNED_SHORT;
        case kVXArrayTypeUInt32:
        case kVXArrayTypeSInt32: return GL_UNSIGNED_INT;
        default: return 0;
    }
}

}  // namespace

namespace detail {

// Booleans and 64-bit integers have no entry and give 0.
GLenum glTypeOfArrayType(int32_t type) {
    switch (type) {
        case kVXArrayTypeUInt8: return GL_UNSIGNED_BYTE;
        case kVXArrayTypeSInt8: return GL_BYTE;
        case kVXArrayTypeUInt16: return GL_UNSIGNED_SHORT;
        case kVXArrayTypeSInt16: return GL_SHORT;
        case kVXArrayTypeUInt32: return GL_UNSIGNED_INT;
        case kVXArrayTypeSInt32: return GL_INT;
        case kVXArrayTypeFloat: return GL_FLOAT;
        case kVXArrayTypeDouble: return GL_DOUBLE;
        default: return 0;
    }
}

// Callers run this before they save or change any OpenGL state, so a raised exception leaves
// nothing to undo. The null test on the row has to come first, because the size limits are read
// from it.
void checkClientArray(const VXArray* array, uint32_t clientState, const char* selector) {
    const ClientArrayNames* names = namesOf(clientState);
    GLenum type = glTypeOfArrayType(array->type());
    int size = int(array->elementSize());
    if (!names || !takesType(clientState, type) || size < names->minSize || size > names->maxSize)
        GFThrowException(array, selector, KsInternalInconsistencyException, "Inconsistent state");
}

// Only normals need a stride, since glNormalPointer takes no size and reads three components. Four
// floats per normal give 4 × 4 = 16 bytes, which steps over the fourth; three give 0, meaning
// packed.
GLsizei clientArrayStride(const VXArray* array, uint32_t clientState) {
    if (clientState == GL_NORMAL_ARRAY && array->elementSize() != 3)
        return GLsizei(array->elementSize() * array->bytesPerValue());
    return 0;
}

void saveClientArray(uint32_t clientState, VXArraySavedState* saved) {
    const ClientArrayNames* names = namesOf(clientState);
    // The flag is read before the array is enabled; the other way round, the restore would never
    // disable it again.
    saved->enabled = glIsEnabled(clientState) ? 1 : 0;
    if (!saved->enabled) glEnableClientState(clientState);
    glGetPointerv(names->pointer, &saved->pointer);
    GLint value = 0;
    if (names->size) {
        glGetIntegerv(names->size, &value);
        saved->size = value;
    }
    glGetIntegerv(names->type, &value);
    saved->type = value;
    glGetIntegerv(names->stride, &value);
    saved->stride = value;
    // The buffer belongs with the pointer: when it is not 0, the saved pointer is an offset and
    // means nothing without that buffer bound.
    glGetIntegerv(names->buffer, &value);
    saved->buffer = uint32_t(value);
}

void setClientArray(const VXArray* array, uint32_t clientState, GLuint buffer, const void* pointer) {
    withArrayBuffer(buffer, [&] {
        setPointer(clientState, GLint(array->elementSize()), glTypeOfArrayType(array->type()),
                   clientArrayStride(array, clientState), pointer);
    });
}

void restoreClientArray(uint32_t clientState, const VXArraySavedState* saved) {
    // An unchanged array keeps its pointer, but the enabled flag is put back either way, because
    // the save always enables the array.
    if (saved->changed)
        withArrayBuffer(saved->buffer, [&] {
            setPointer(clientState, saved->size, GLenum(saved->type), saved->stride, saved->pointer);
        });
    if (!saved->enabled) glDisableClientState(clientState);
}

}  // namespace detail

void VXArrayBindToContext(VXArray* array, VXZGLContext* context, uint32_t clientState, VXArraySavedState* savedState) {
    // Buffer objects lock the context they were made on; the context argument plays no part on
    // this path.
    if (auto* buffer = dynamic_cast<VXArrayBufferObject*>(array)) {
        buffer->bind(clientState, savedState);
        return;
    }
    detail::checkClientArray(array, clientState, "bindArrayToContext:clientState:savedState:");
    detail::GLContextLock lock(context);
    detail::saveClientArray(clientState, savedState);
    void* elements = array->array();
    // Normals have no size to compare.
    bool sameSize = clientState == GL_NORMAL_ARRAY || savedState->size == int32_t(array->elementSize());
    // Setting the pointer is skipped when the client array already reads exactly these elements.
    // Strides are compared as given: packed float triples want 0, so an existing stride of 12
    // counts as different although it addresses the same memory, and the pointer is set and later
    // restored.
    if (savedState->pointer == elements && savedState->buffer == 0 && sameSize &&
        GLenum(savedState->type) == detail::glTypeOfArrayType(array->type()) &&
        savedState->stride == detail::clientArrayStride(array, clientState)) {
        savedState->changed = 0;
        return;
    }
    savedState->changed = 1;
    detail::setClientArray(array, clientState, 0, elements);
}

void VXArrayUnbindFromContext(VXArray* array, VXZGLContext* context, uint32_t clientState,
                              const VXArraySavedState* savedState) {
    if (auto* buffer = dynamic_cast<VXArrayBufferObject*>(array)) {
        buffer->unbind(clientState, savedState);
        return;
    }
    // The check runs only when there is a pointer to restore, and before the lock is taken.
    if (savedState->changed)
        detail::checkClientArray(array, clientState, "unbindArrayFromContext:clientState:savedState:");
    detail::GLContextLock lock(context);
    detail::restoreClientArray(clientState, savedState);
}

void VXArrayDrawWithContext(VXArray* array, VXZGLContext* context, uint32_t mode, VXArray* indices) {
    // An unusable index type raises before the lock and before any state changes. Point sprites
    // ignore the indices, so their type is not checked in that mode.
    GLenum type = indices ? indexType(indices) : 0;
    if (indices && mode != GL_POINT_SPRITE && !type)
        GFThrowException(array, "drawArrayWithContext:glMode:indices:", KsInternalInconsistencyException,
                         "Inconsistent state");
    detail::GLContextLock lock(context);
    if (mode == GL_POINT_SPRITE) {
        GLboolean enabled = glIsEnabled(GL_POINT_SPRITE);
        if (!enabled) glEnable(GL_POINT_SPRITE);
        GLfloat attenuation[3] = {1, 0, 0};
        glGetFloatv(GL_POINT_DISTANCE_ATTENUATION, attenuation);
        // OpenGL scales the point size by 1 / sqrt(a + b·d + c·d²) at eye distance d. With 1, 1, 0
        // a point of size 10 at distance 3 is drawn at 10 / sqrt(4) = 5.
        const GLfloat coefficients[3] = {1, 1, 0};
        glPointParameterfv(GL_POINT_DISTANCE_ATTENUATION, coefficients);
        GLint replace = 0;
        glGetTexEnviv(GL_POINT_SPRITE, GL_COORD_REPLACE, &replace);
        glTexEnvf(GL_POINT_SPRITE, GL_COORD_REPLACE, 1.0f);
        glDrawArrays(GL_POINTS, 0, GLsizei(array->count()));
        glTexEnvi(GL_POINT_SPRITE, GL_COORD_REPLACE, replace);
        glPointParameterfv(GL_POINT_DISTANCE_ATTENUATION, attenuation);
        if (!enabled) glDisable(GL_POINT_SPRITE);
    } else if (indices) {
        // A buffer object's indices come from the element buffer its bind (client state 0) bound.
        const void* pointer = dynamic_cast<VXArrayBufferObject*>(indices) ? nullptr : indices->array();
        // The count is in components, which equals the number of indices for one component per
        // element. A null pointer is offset 0 into the bound element buffer, so a buffer object
        // must be bound with client state 0 before this call.
        glDrawElements(mode, GLsizei(indices->count() * indices->elementSize()), type, pointer);
    } else {
        glDrawArrays(mode, 0, GLsizei(array->count()));
    }
}
