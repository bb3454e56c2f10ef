/*
 * Holds rendered pixels in memory between paints and hands them out as filter images. Both
 * setImage overloads end in paint, which renders into a temporary buffer without the lock and then
 * copies the rows in under it. image() passes the buffer on without copying, so code that writes
 * pixels checks the share count first and moves to another buffer when this one is held elsewhere.
 * The lock covers the buffer pointer and its bytes; extent, format and row length stay as the
 * constructor set them.
 */
#include "platform/Fm/FmImageAccumulator.h"

#include <cmath>
#include <cstring>

#include "platform/Fm/FmContext.h"
#include "platform/Fm/FmEnginePrivate.h"
#include "platform/Ks/core/KsFormat.h"

KS_DEFINE_CLASS(FmImageAccumulator, KsObject, nullptr)

namespace {

constexpr double kLargestSide = 16384;

// The renderer of accumulators painted without a context of their own: a bitmap context, which
// runs the passes on a software OpenGL context. Its own lock serialises the threads that use it.
// It lives as long as the process, so that no OpenGL object is released during the exit.
FmContext* sharedRenderer() {
    // A null result is kept too; paint without a context then answers false.
    static FmContext* renderer = FmContext::makeBitmapContext(nullptr).leak();
    return renderer;
}

const char* formatName(int32_t format) {
    switch (format) {
        case kFmFormatARGB8: return "ARGB8";
        case kFmFormatRGBA16: return "RGBA16";
        case kFmFormatRGBAf: return "RGBAf";
        case kFmFormatRGBA14: return "RGBA14";
        default: return "?";
    }
}

}  // namespace

bool FmImageAccumulator::isAccumulatorFormat(int32_t format) {
    return format == kFmFormatARGB8 || format == kFmFormatRGBA16 || format == kFmFormatRGBAf ||
           format == kFmFormatRGBA14;
}

Ref<FmImageAccumulator> FmImageAccumulator::make(const DyRect& extent, int32_t format) {
    if (!isAccumulatorFormat(format) || DyRectIsNull(extent) || DyRectIsInfinite(extent)) return nullptr;
    const DyRect r = DyRectStandardize(extent);
    if (!std::isfinite(r.origin.x) || !std::isfinite(r.origin.y) || !std::isfinite(r.size.width) ||
        !std::isfinite(r.size.height) || !(r.size.width <= kLargestSide) || !(r.size.height <= kLargestSide))
        return nullptr;
    // Rounding outward can add a pixel, so the limits are tested again: a width of 16384 starting
    // at x = 0.5 covers 0 to 16385 and is refused.
    const DyRect whole = FmIntegralRect(r);
    if (whole.size.width < 1 || whole.size.height < 1 || whole.size.width > kLargestSide ||
        whole.size.height > kLargestSide)
        return nullptr;
    return makeRef<FmImageAccumulator>(whole, format);
}

FmImageAccumulator::FmImageAccumulator(const DyRect& extent, int32_t format) : extent_(extent), format_(format) {
    // Rows are packed without padding. At 16 bytes a pixel, float RGBA over the largest extent
    // takes 16384 * 16384 * 16 bytes, 4 GiB, so the products need size_t.
    rowBytes_ = size_t(extent.size.width) * FmFormatBytesPerPixel(format);
    pixels_ = std::make_shared<KsBytes>(rowBytes_ * size_t(extent.size.height), uint8_t(0));
    if (format == kFmFormatARGB8) space_ = DyColorSpaceCreateWithName(kDyColorSpaceGenericRGB);
}

FmImageAccumulator::~FmImageAccumulator() = default;

// Call with lock_ held: image() adds holders under the same lock, so a count of 1 cannot grow
// before the write. A holder that lets go meanwhile costs a needless copy at worst.
KsBytes& FmImageAccumulator::writableBuffer() {
    // Answered images hold the buffer too: they keep the old one and the writer takes a copy.
    if (pixels_.use_count() > 1) pixels_ = std::make_shared<KsBytes>(*pixels_);
    return *pixels_;
}

Ref<FmImage> FmImageAccumulator::image() const {
    std::lock_guard<std::mutex> guard(lock_);
    Ref<FmImage> image =
        FmImage::makeWithBitmapData(std::shared_ptr<const KsBytes>(pixels_), rowBytes_,
                                    DySizeMake(extent_.size.width, extent_.size.height), format_, space_.get());
    if (!image || (extent_.origin.x == 0 && extent_.origin.y == 0)) return image;
    return image->imageByApplyingTransform(DyAffineTransform{1, 0, 0, 1, extent_.origin.x, extent_.origin.y});
}

void FmImageAccumulator::clear() {
    std::lock_guard<std::mutex> guard(lock_);
    // A shared buffer is replaced by a zeroed one; writableBuffer would copy pixels just to erase
    // them.
    if (pixels_.use_count() > 1)
        pixels_ = std::make_shared<KsBytes>(pixels_->size(), uint8_t(0));
    else
        std::memset(pixels_->data(), 0, pixels_->size());
}

bool FmImageAccumulator::setImage(const FmImage* image, FmContext* context) { return paint(image, extent_, context); }

bool FmImageAccumulator::setImage(const FmImage* image, const DyRect& dirtyRect, FmContext* context) {
    if (DyRectIsNull(dirtyRect) || DyRectIsInfinite(dirtyRect)) return true;
    const DyRect r = DyRectStandardize(dirtyRect);
    if (!std::isfinite(r.origin.x) || !std::isfinite(r.origin.y) || !std::isfinite(r.size.width) ||
        !std::isfinite(r.size.height))
        return true;
    // paint turns offsets from the extent into size_t, so a rectangle reaching outside the extent
    // must be cut first.
    const DyRect cut = DyRectIntersection(FmIntegralRect(r), extent_);
    if (DyRectIsNull(cut) || DyRectIsEmpty(cut)) return true;
    return paint(image, cut, context);
}

bool FmImageAccumulator::paint(const FmImage* image, const DyRect& rect, FmContext* context) {
    const size_t bpp = FmFormatBytesPerPixel(format_);
    const auto w = size_t(rect.size.width), h = size_t(rect.size.height);
    // With y upward, an extent of (10, 20, 100, 50) and a rect of (30, 25, 40, 10) give left = 20
    // and top = 70 - 35 = 35.
    const size_t left = size_t(rect.origin.x - extent_.origin.x);
    // Rows top first: the rectangle's top row is this many rows below the extent's top.
    const size_t top = size_t(extent_.origin.y + extent_.size.height - (rect.origin.y + rect.size.height));
    const bool nothing = !image || image->kind() == FmImage::Kind::Empty || DyRectIsNull(image->extent()) ||
                         DyRectIsEmpty(image->extent());
    std::vector<uint8_t> rendered;
    if (!nothing) {
        rendered.assign(w * h * bpp, 0);
        FmContext* renderer = context ? context : sharedRenderer();
        if (!renderer || !renderer->render(image, rendered.data(), w * bpp, rect, format_, space_.get())) return false;
    }
    std::lock_guard<std::mutex> guard(lock_);
    // The painted image may be built on an earlier image() of this accumulator; that snapshot then
    // keeps the old buffer while the rows go to a copy.
    KsBytes& pixels = writableBuffer();
    for (size_t j = 0; j < h; ++j) {
        uint8_t* row = pixels.data() + (top + j) * rowBytes_ + left * bpp;
        if (nothing)
            std::memset(row, 0, w * bpp);
        else
            std::memcpy(row, rendered.data() + j * w * bpp, w * bpp);
    }
    return true;
}

std::string FmImageAccumulator::description() const {
    return KsFormat("<FmImageAccumulator %p: %s extent %@>", static_cast<const void*>(this), formatName(format_),
                    KsStringFromRect(extent_));
}
