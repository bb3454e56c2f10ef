/*
 * Converts an image buffer into a new pixel buffer by drawing it once through a bitmap context
 * laid over the result's memory. The convert method brings the source into pixel form, wraps it as
 * an image, opens the result for update, sets up the context's matrix and draws. Once the update
 * has begun, leaving the method has to end it, on failure as on success. Declined or failed
 * requests return null.
 */
#include "image/VXConverter_Drawry.h"

#include <cstring>

#include "image/VXImageConversionSequence.h"
#include "image/VXImageExporter.h"
#include "image/VXImageManager.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXPixelFormat.h"
#include "image/VXProvider_Drawry.h"
#include "platform/Dy/DyContext.h"
#include "platform/Dy/DyPath.h"

namespace {

Ref<VXImageBufferConverter> makeDrawryConverter(VXImageManager* manager) {
    return Ref<VXImageBufferConverter>(VXConverter_Drawry::make(manager));
}
const VXImageBufferConverterClassRecord kDrawryConverterRecord{&makeDrawryConverter};

}  // namespace

KsClass* VXConverter_Drawry::staticClass() {
    // The lambda runs once, on the first call, so the factory record is attached before a caller
    // can see the class.
    static KsClass* record = [] {
        KsClass* cls = KsClass::define("VXConverter_Drawry", VXImageBufferConverter::staticClass(), nullptr);
        cls->setExtension(&kDrawryConverterRecord);
        return cls;
    }();
    return record;
}
KS_REGISTER_CLASS(VXConverter_Drawry)

VXConverter_Drawry::~VXConverter_Drawry() = default;

Ref<VXConverter_Drawry> VXConverter_Drawry::make(VXImageManager* manager) {
    return Ref<VXConverter_Drawry>::adopt(new VXConverter_Drawry(manager));
}

std::vector<VXPixelFormat*> VXConverter_Drawry::supportedPixelBufferFormatsForFormat(VXPixelFormat* format) const {
    if (!format || !format->hasCompatibility(kVXPixelFormatCompatibility_DyImage)) return {};
    return VXPixelFormat::pixelFormatsWithCompatibility(kVXPixelFormatCompatibility_DyBitmapContext);
}

Ref<VXImageBuffer> VXConverter_Drawry::convert(const VXImageBufferConversion& request) {
    if (request.texture) return nullptr;
    if (!request.source || !request.format ||
        !request.format->hasCompatibility(kVXPixelFormatCompatibility_DyBitmapContext))
        return nullptr;
    Ref<VXImagePixelBuffer> source(ksCast<VXImagePixelBuffer>(request.source));
    // The whole source is fetched, not just the crop: the crop is applied later as a translation,
    // and a transformation can bring pixels from outside the rectangle into it.
    if (!source)
        source = imageManager()->_createPixelBufferFromImageBuffer(request.source, request.source->boundsRect(), true,
                                                                   0, request.options);
    if (!source) return nullptr;
    Ref<DyImage> image = VXImagePixelBufferCreateDyImage(source.get());
    if (!image) return nullptr;
    // Sizes are cut to whole pixels, so 100.7 gives 100 and 0.5 gives 0, which is refused below.
    // Testing the sign first matters because converting a negative double to an unsigned type is
    // undefined.
    uint64_t width = request.bounds.size.width > 0 ? uint64_t(request.bounds.size.width) : 0;
    uint64_t height = request.bounds.size.height > 0 ? uint64_t(request.bounds.size.height) : 0;
    if (width == 0 || height == 0) return nullptr;
    Ref<VXImagePixelBuffer> result =
        imageManager()->createPixelBufferWithFormat(request.format, width, height, request.options);
    if (!result || !result->beginUpdatePixels(false, request.colorSpace)) return nullptr;
    DyColorSpace* space = request.colorSpace ? request.colorSpace : request.format->defaultColorSpace();
    Ref<DyContext> context = DyBitmapContextCreate(
        result->baseAddress(), size_t(width), size_t(height), size_t(request.format->DyBitsPerComponent()),
        size_t(result->bytesPerRow()), space, request.format->DyBitmapInfo());
    if (!context) {
        result->endUpdatePixels();
        return nullptr;
    }
    detail::VXDyContextApplyQualityHint(
        context.get(), request.options ? request.options->findInt(kVXImageManagerHintQuality).value_or(0) : 0);
    double sw = double(source->pixelsWide()), sh = double(source->pixelsHigh());
    // With a 640 by 480 source, a 100 by 100 rectangle at x 600 ends at 700 and is not covered.
    // The clear can be skipped only when an opaque, untransformed drawing overwrites each pixel of
    // the result.
    bool covered = request.bounds.origin.x >= 0 && request.bounds.origin.y >= 0 &&
                   request.bounds.origin.x + double(width) <= sw && request.bounds.origin.y + double(height) <= sh;
    if (DyImageHasAlpha(image.get()) || request.transformation || !covered) {
        if (request.format->pixelColorModel() == 3)
            detail::VXPixelBufferFillBlackInk(result.get(), request.format);
        else
            result->clearBuffer();
    }
    // The matrix call made last acts on the drawing first: a point is unflipped, then transformed,
    // then moved by minus the origin. With an origin of (10, 20) and a scale of 2, source point
    // (5, 10) becomes (10, 20) and lands at (0, 0).
    if (request.bounds.origin.x != 0 || request.bounds.origin.y != 0)
        DyContextTranslateCTM(context.get(), -request.bounds.origin.x, -request.bounds.origin.y);
    if (request.transformation) {
        const VXAffineTransform& t = *request.transformation;
        DyContextConcatCTM(context.get(), DyAffineTransformMake(t.m11, t.m12, t.m21, t.m22, t.tX, t.tY));
    }
    if (source->isFlipped()) {
        DyContextTranslateCTM(context.get(), 0, sh);
        DyContextScaleCTM(context.get(), 1, -1);
    }
    DyContextDrawImage(context.get(), DyRectMake(0, 0, sw, sh), image.get());
    // The context points into the result's memory, so it is released before the update ends.
    context = nullptr;
    result->endUpdatePixels();
    return result;
}
