#pragma once
// A scene of drawing patches rendered off screen on the software rasteriser, with pixel reads
// (R, G, B, A, counted from the top row), a pixel comparison with a tolerance, and a count of the
// primitives the scene sends to OpenGL.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>

#include "graph/GFNode.h"
#include "platform/Dy/DyImage.h"
#include "render/VXOpenGLContext.h"
#include "render/VXRenderer.h"
#include "render/VXZGLContext.h"
#include "runtime/VXPatch.h"
#include "tests/support/GLStateSnapshot.h"
#include "tests/support/GLTestSupport.h"

namespace vxtest {

using RGBA = std::array<int, 4>;

class VisualScene {
public:
    VisualScene(int width, int height) : width_(width), height_(height) { root = GFNode::make<VXPatch>(); }

    template <class T>
    T* add(VXPatch* parent = nullptr) {
        Ref<T> p = GFNode::make<T>();
        EXPECT_TRUE((parent ? parent : root.get())->addSubpatch(p.get()));
        return p.get();
    }
    VXRenderer* renderer() {
        if (!renderer_)
            renderer_ = VXRenderer::makeOffScreenWithPixelFormat(nullptr, width_, height_, colorSpace, root.get());
        return renderer_.get();
    }
    VXOpenGLContext* context() { return renderer()->renderingContext(); }
    ZGLContextObj platform() { return context()->openGLContext()->ZGLContext(); }
    bool render(double time = 0, const KsDictionary* arguments = nullptr) {
        if (!renderer()->renderAtTime(time, arguments)) return false;
        Ref<KsObject> o = renderer()->createSnapshotImageOfType("DyImage");
        image_ = ksCast<DyImage>(o);
        return image_ != nullptr;
    }
    // The primitives OpenGL saw while rendering one frame (whether or not they reached a pixel).
    int primitivesOfFrame(double time) {
        GLuint query = 0;
        ZGLLockContext(platform());
        glGenQueries(1, &query);
        glBeginQuery(GL_PRIMITIVES_GENERATED, query);
        ZGLUnlockContext(platform());
        EXPECT_TRUE(renderer()->renderAtTime(time, nullptr));
        ZGLLockContext(platform());
        glEndQuery(GL_PRIMITIVES_GENERATED);
        GLuint count = 0;
        glGetQueryObjectuiv(query, GL_QUERY_RESULT, &count);
        glDeleteQueries(1, &query);
        ZGLUnlockContext(platform());
        return int(count);
    }
    // Pixel (x, y) of the last frame, counted from the top row.
    RGBA pixel(int x, int y) const {
        const uint8_t* p = image_->pixels().data() + size_t(y) * image_->bytesPerRow() + size_t(x) * 4;
        return {p[2], p[1], p[0], p[3]};
    }
    const DyImage* image() const { return image_.get(); }

    Ref<VXPatch> root;
    DyColorSpace* colorSpace = nullptr;  // the renderer's, set before it is made; null: the default

private:
    int width_, height_;
    Ref<VXRenderer> renderer_;
    Ref<DyImage> image_;
};

// Whether each channel of `got` is within `tolerance` of `want`.
inline ::testing::AssertionResult near(const RGBA& got, const RGBA& want, int tolerance = 3) {
    for (size_t c = 0; c < 4; ++c)
        if (std::abs(got[c] - want[c]) > tolerance)
            return ::testing::AssertionFailure()
                   << "pixel (" << got[0] << ", " << got[1] << ", " << got[2] << ", " << got[3] << ") is not near ("
                   << want[0] << ", " << want[1] << ", " << want[2] << ", " << want[3] << ")";
    return ::testing::AssertionSuccess();
}

}  // namespace vxtest
