#pragma once
// Copies of a frame's pixels into caller memory, in the frame's own pixel format: the memory of a
// pixel buffer, or the texture of an OpenGL buffer or texture (from the pixel buffer it was made
// from when it has one, so that no read-back is needed).

#include <cstdint>

#include "platform/Fy/FyImageBuffer.h"

// The rectangle (x, y, width, height) of the frame, rows counted in the frame's own order (memory
// rows of a pixel buffer, texture rows of an OpenGL frame) from row y, written `rowBytes` apart.
// False, with nothing written, for a null address, an empty rectangle or one outside the frame,
// rows shorter than the rectangle's, a 4:2:2 rectangle that splits a pixel pair, or a frame whose
// pixels cannot be read.
bool FyImageBufferProvideImageData(FyImageBuffer* buffer, void* address, uint64_t rowBytes, uint32_t x, uint32_t y,
                                   uint32_t width, uint32_t height);
