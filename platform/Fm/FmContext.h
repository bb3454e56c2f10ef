#pragma once
// Renderers of filter images. A context draws into a rectangle of an OpenGL context with that
// context's current matrices, or (the bitmap context) into host memory. Our filters run as GLSL
// passes into pooled half-float textures, premultiplied, in a linear working space; the result is
// converted to the output colour space at the end. The software path runs the same passes on a
// software OpenGL context and reads the result back.

#include <memory>
#include <mutex>

#include "platform/Fm/FmImage.h"
#include "platform/ZGL/ZGL.h"

namespace detail {
class FmEngine;
}

class FmContext : public KsObject {
    KS_DECLARE_CLASS(FmContext)
public:
    // Options: kFmContextOutputColorSpace, kFmContextWorkingFormat (the precision of intermediate
    // results: an 8-bit, 16-bit or float RGBA format; half floats otherwise), kFmContextQuality
    // (below -1, resampling takes the nearest pixel), kFmContextUseSoftwareRenderer. Null without a
    // context.
    static Ref<FmContext> makeWithZGLContext(ZGLContextObj context, ZGLPixelFormatObj pixelFormat,
                                             const KsDictionary* options);
    // A bitmap context: draws into the memory given by setBitmap, on a software OpenGL context.
    static Ref<FmContext> makeBitmapContext(const KsDictionary* options);

    // The option keys above; the output colour space is an object value (or null).
    KsValue optionForKey(const std::string& key) const;
    void setOption(const KsValue& value, const std::string& key);
    DyColorSpace* outputColorSpace() const;
    bool isSoftware() const { return software_; }
    ZGLContextObj ZGLContext() const { return context_.get(); }

    // Draws the `fromRect` part of the image into `inRect` of the current drawing surface, with
    // the OpenGL context's current matrices, composited over what is there (premultiplied).
    void drawImage(const FmImage* image, const DyRect& inRect, const DyRect& fromRect);
    // `inRect` of the size of `fromRect` at `point`.
    void drawImageAtPoint(const FmImage* image, DyPoint point, const DyRect& fromRect);
    // Plans and compiles what drawing would need, drawing nothing.
    void compileImage(const FmImage* image, const DyRect& inRect, const DyRect& fromRect);
    // Renders `rect` of the image into host memory in a format (rows top first); false when the
    // image cannot be rendered.
    bool render(const FmImage* image, void* data, size_t rowBytes, const DyRect& rect, int32_t format,
                DyColorSpace* colorSpace);
    // Gives back pooled textures and programs.
    void reclaimResources();
    // Drops every GL object (the OpenGL context is going away).
    void invalidate();

    // Bitmap contexts: attaches host memory (null detaches). False for a context on OpenGL or an
    // unusable format or size.
    bool setBitmap(void* data, size_t rowBytes, const DyRect& bounds, int32_t format);

    // Round trips of catalogue operations through host memory, for tests.
    static uint64_t catalogueRoundTrips();

    std::string description() const override;
    FmContext();

protected:
    ~FmContext() override;

private:
    bool draw(const FmImage* image, const DyRect& inRect, const DyRect& fromRect, bool compileOnly);

    mutable std::recursive_mutex lock_;
    Ref<::ZGLContext> context_;
    Ref<::ZGLContext> softwareContext_;  // where the passes run on the software path
    bool software_ = false;
    bool bitmap_ = false;
    KsDictionary options_;
    std::unique_ptr<detail::FmEngine> engine_;
    std::unique_ptr<detail::FmEngine> softwareEngine_;
    bool softwareEngineMade_ = false;
    void* bitmapData_ = nullptr;
    size_t bitmapRowBytes_ = 0;
    DyRect bitmapBounds_{};
    int32_t bitmapFormat_ = kFmFormatNil;
};
