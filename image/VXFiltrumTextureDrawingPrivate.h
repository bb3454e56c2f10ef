#pragma once
// While it lives, the filter context of a texture being rendered draws in the texture's pixels:
// a y-down projection over `width` × `height` with an identity model-view, and the output colour
// space (null: none) and quality set on the context. All of it is put back when it goes.
#include <cstdint>

#include "platform/Ks/core/KsValue.h"
#include "platform/ZGL/ZGL.h"

class DyColorSpace;
class FmContext;

namespace detail {
class VXFiltrumTextureDrawing {
public:
    VXFiltrumTextureDrawing(ZGLContextObj gl, FmContext* fm, uint64_t width, uint64_t height, DyColorSpace* colorSpace,
                            double quality);
    ~VXFiltrumTextureDrawing();
    VXFiltrumTextureDrawing(const VXFiltrumTextureDrawing&) = delete;
    VXFiltrumTextureDrawing& operator=(const VXFiltrumTextureDrawing&) = delete;

private:
    ZGLContextObj gl_;
    FmContext* fm_;
    int32_t matrixMode_ = 0;
    KsValue savedSpace_, savedQuality_;
};
}  // namespace detail
