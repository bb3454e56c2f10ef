#pragma once
// Filter images of video frames: the frame's pixels as a bitmap source, top row first.

#include "platform/Fm/FmImage.h"

class FyImageBuffer;

// A filter image holding a copy of the frame's pixels (32-bit ARGB and BGRA pixel buffers; OpenGL
// frames are read back first), in `colorSpace` or, when null, the frame's own. Null for frames of
// other formats or that cannot be read.
Ref<FmImage> FmImageCreateWithFyImageBuffer(FyImageBuffer* frame, DyColorSpace* colorSpace);
