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

Ref<VXImagePixelBuffer> VXConverter_Drawry::createPixelBufferFromImageBuffer(
    VXImageBuffer* buffer, VXPixelFormat* format, const VXAffineTransform* transformation, const DyRect& bounds,
    DyColorSpace* colorSpace, const KsDictionary* options) {
    if (!buffer || !format || !format->hasCompatibility(kVXPixelFormatCompatibility_DyBitmapContext)) return nullptr;
    Ref<VXImagePixelBuffer> source(ksCast<VXImagePixelBuffer>(buffer));
    if (!source)
        source = imageManager()->_createPixelBufferFromImageBuffer(buffer, buffer->boundsRect(), true, 0, options);
    if (!source) return nullptr;
    Ref<DyImage> image = VXImagePixelBufferCreateDyImage(source.get());
    if (!image) return nullptr;
    uint64_t width = bounds.size.width > 0 ? uint64_t(bounds.size.width) : 0;
    uint64_t height = bounds.size.height > 0 ? uint64_t(bounds.size.height) : 0;
    if (width == 0 || height == 0) return nullptr;
    Ref<VXImagePixelBuffer> result = imageManager()->createPixelBufferWithFormat(format, width, height, options);
    if (!result || !result->beginUpdatePixels(false, colorSpace)) return nullptr;
    DyColorSpace* space = colorSpace ? colorSpace : format->defaultColorSpace();
    Ref<DyContext> context = DyBitmapContextCreate(result->baseAddress(), size_t(width), size_t(height),
                                                   size_t(format->DyBitsPerComponent()), size_t(result->bytesPerRow()),
                                                   space, format->DyBitmapInfo());
    if (!context) {
        result->endUpdatePixels();
        return nullptr;
    }
    int64_t quality = options ? options->findInt(kVXImageManagerHintQuality).value_or(0) : 0;
    if (quality == 0 || quality == 1) {
        DyContextSetShouldAntialias(context.get(), true);
        DyContextSetInterpolationQuality(context.get(), DyInterpolationQuality::High);
    } else if (quality == -1) {
        DyContextSetShouldAntialias(context.get(), false);
        DyContextSetInterpolationQuality(context.get(), DyInterpolationQuality::Low);
    }
    double sw = double(source->pixelsWide()), sh = double(source->pixelsHigh());
    bool covered = bounds.origin.x >= 0 && bounds.origin.y >= 0 && bounds.origin.x + double(width) <= sw &&
                   bounds.origin.y + double(height) <= sh;
    if (DyImageHasAlpha(image.get()) || transformation || !covered) {
        if (format->pixelColorModel() == 3)
            detail::VXPixelBufferFillBlackInk(result.get(), format);
        else
            result->clearBuffer();
    }
    if (bounds.origin.x != 0 || bounds.origin.y != 0)
        DyContextTranslateCTM(context.get(), -bounds.origin.x, -bounds.origin.y);
    if (transformation) {
        const VXAffineTransform& t = *transformation;
        DyContextConcatCTM(context.get(), DyAffineTransformMake(t.m11, t.m12, t.m21, t.m22, t.tX, t.tY));
    }
    if (source->isFlipped()) {
        DyContextTranslateCTM(context.get(), 0, sh);
        DyContextScaleCTM(context.get(), 1, -1);
    }
    DyContextDrawImage(context.get(), DyRectMake(0, 0, sw, sh), image.get());
    context = nullptr;
    result->endUpdatePixels();
    return result;
}
