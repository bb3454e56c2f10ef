#pragma once
// Arrays as OpenGL client arrays: binding the elements to a vertex, normal, colour or texture
// coordinate array (saving what was bound, so that the unbind restores it) and drawing them. The
// array's element type is handed to OpenGL as it is (bytes, shorts, ints, floats or doubles,
// where the client array takes that type); arrays kept in buffer objects bind the buffer.
// Every operation locks the context for its whole duration.

#include <cstdint>

#include "runtime/VXArray.h"

class VXZGLContext;

// What a bind saves and the matching unbind restores; kept by the caller.
struct VXArraySavedState {
    int32_t size = 0;
    int32_t type = 0;
    int32_t stride = 0;
    uint8_t enabled = 0;
    uint8_t changed = 0;
    void* pointer = nullptr;
    // The buffer the saved client array read from (its pointer is then an offset into it), or,
    // for a buffer object bound with client state 0, the element buffer bound before.
    uint32_t buffer = 0;
};

// Binds the array to the client state (GL_VERTEX_ARRAY, GL_NORMAL_ARRAY, GL_COLOR_ARRAY,
// GL_TEXTURE_COORD_ARRAY; buffer objects also take 0, which binds the buffer only). Raises
// "Inconsistent state", before changing anything, for another client state, an element type the
// client array cannot take, or an element size it cannot take (normals: 3 or 4 components, the
// fourth skipped).
void VXArrayBindToContext(VXArray* array, VXZGLContext* context, uint32_t clientState, VXArraySavedState* savedState);
// Undoes a bind with the state it saved.
void VXArrayUnbindFromContext(VXArray* array, VXZGLContext* context, uint32_t clientState,
                              const VXArraySavedState* savedState);
// Draws the bound elements: `count` points as sprites for GL_POINT_SPRITE (the sprite switch and
// coordinate replacement as they were afterwards), the indexed elements when `indices` is given
// (one unsigned component of 1, 2 or 4 bytes per element; a buffer object is read from its bound
// element buffer), or all elements in order.
void VXArrayDrawWithContext(VXArray* array, VXZGLContext* context, uint32_t mode, VXArray* indices);
