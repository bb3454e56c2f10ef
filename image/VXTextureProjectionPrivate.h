#pragma once
// Drawing into a texture in its own pixels, on the current context (locked by the caller).
#include <cstdint>

namespace detail {
// Pushes a projection over `width` × `height` pixels, y running downwards unless `yUp`, and an
// identity model-view; answers the matrix mode it found, for VXPopTextureProjection.
int32_t VXPushTextureProjection(double width, double height, bool yUp = false);
// Pops both matrices and puts the matrix mode back.
void VXPopTextureProjection(int32_t matrixMode);
}  // namespace detail
