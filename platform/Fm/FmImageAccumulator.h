#pragma once
// Image accumulators: a persistent buffer of pixels over a fixed extent that filter images are
// painted into, over the whole extent or inside a dirty rectangle, and whose current contents are
// answered as a filter image. The buffer holds premultiplied pixels in one of four formats (8-bit
// ARGB, 16-bit RGBA, float RGBA, and the 14-bit RGBA format, kept in 16 bits): 8-bit pixels on the
// sRGB curve, so that dark colours keep their steps, the others in the linear working space. A new
// accumulator is transparent black.
//
// The image answered is a snapshot: it shares the buffer until the next write, which copies the
// buffer first, so later writes never change an image answered before.

#include <memory>
#include <mutex>

#include "platform/Fm/FmImage.h"

class FmContext;

class FmImageAccumulator : public KsObject {
    KS_DECLARE_CLASS(FmImageAccumulator)
public:
    // The extent is made whole pixels (outward). Null for an empty, infinite or too large extent
    // (more than 16,384 pixels a side) and for a format other than kFmFormatARGB8,
    // kFmFormatRGBA16, kFmFormatRGBAf and kFmFormatRGBA14.
    static Ref<FmImageAccumulator> make(const DyRect& extent, int32_t format);
    static bool isAccumulatorFormat(int32_t format);

    DyRect extent() const { return extent_; }
    int32_t format() const { return format_; }

    // The contents become the image inside the extent (transparent black where the image has no
    // pixels; a null image clears). The image is rendered with `context` (whose OpenGL context
    // must see the image's textures) or, without one, with a shared software renderer. False,
    // with the contents unchanged, when the image cannot be rendered.
    bool setImage(const FmImage* image, FmContext* context = nullptr);
    // The same, inside `dirtyRect` only (made whole pixels outward and cut to the extent); the
    // rest keeps its contents. An empty or non-finite rectangle changes nothing and answers true.
    bool setImage(const FmImage* image, const DyRect& dirtyRect, FmContext* context = nullptr);
    // The current contents, placed over the extent.
    Ref<FmImage> image() const;
    // Every pixel transparent black.
    void clear();

    std::string description() const override;
    FmImageAccumulator(const DyRect& extent, int32_t format);

protected:
    ~FmImageAccumulator() override;

private:
    // The buffer, made private first when an image answered before still shares it.
    KsBytes& writableBuffer();
    bool paint(const FmImage* image, const DyRect& rect, FmContext* context);

    mutable std::mutex lock_;
    DyRect extent_;
    int32_t format_;
    size_t rowBytes_ = 0;
    Ref<DyColorSpace> space_;          // of the stored pixels: null for the working space
    std::shared_ptr<KsBytes> pixels_;  // rows top first
};
