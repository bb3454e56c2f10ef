#include "image/VXConverter_Filtrum.h"

#include "image/VXImageConversionSequence.h"
#include "image/VXImageManager.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXImageTextureBuffer.h"
#include "image/VXPixelFormat.h"
#include "image/VXProvider_Drawry.h"
#include "image/VXProvider_Filtrum.h"
#include "platform/Fm/FmContext.h"
#include "render/VXZGLContext.h"

namespace {

Ref<VXImageBufferConverter> makeFiltrumConverter(VXImageManager* manager) {
    return Ref<VXImageBufferConverter>(VXConverter_Filtrum::make(manager));
}
const VXImageBufferConverterClassRecord kFiltrumConverterRecord{&makeFiltrumConverter};

// The source drawn at (0, 0) from `bounds` after the transformation; a bounded image clears first.
void drawSource(FmContext* fm, Ref<FmImage> image, const VXAffineTransform* transformation, const DyRect& bounds,
                VXImageBuffer* destination) {
    if (transformation) image = image->imageByApplyingTransform(VXFmTransform(*transformation));
    if (image->definition()->region()) destination->clearBuffer();
    fm->drawImageAtPoint(
        image.get(), DyPoint{0, 0},
        DyRectMake(bounds.origin.x, bounds.origin.y, std::trunc(bounds.size.width), std::trunc(bounds.size.height)));
}

double quality(const KsDictionary* options) {
    return double(options ? options->findInt(kVXImageManagerHintQuality).value_or(0) : 0);
}

}  // namespace

KsClass* VXConverter_Filtrum::staticClass() {
    static KsClass* record = [] {
        KsClass* cls = KsClass::define("VXConverter_Filtrum", VXImageBufferConverter::staticClass(), nullptr);
        cls->setExtension(&kFiltrumConverterRecord);
        return cls;
    }();
    return record;
}
KS_REGISTER_CLASS(VXConverter_Filtrum)

VXConverter_Filtrum::~VXConverter_Filtrum() = default;

Ref<VXConverter_Filtrum> VXConverter_Filtrum::make(VXImageManager* manager) {
    return Ref<VXConverter_Filtrum>::adopt(new VXConverter_Filtrum(manager));
}

std::vector<VXPixelFormat*> VXConverter_Filtrum::supportedPixelBufferFormatsForFormat(VXPixelFormat* format) const {
    if (!format || !format->hasCompatibility(kVXPixelFormatCompatibility_FmImage)) return {};
    return VXPixelFormat::pixelFormatsWithCompatibility(kVXPixelFormatCompatibility_FmBitmapContext);
}

Ref<VXImagePixelBuffer> VXConverter_Filtrum::createPixelBufferFromImageBuffer(
    VXImageBuffer* buffer, VXPixelFormat* format, const VXAffineTransform* transformation, const DyRect& bounds,
    DyColorSpace* colorSpace, const KsDictionary* options) {
    if (!buffer || !format) return nullptr;
    Ref<VXImagePixelBuffer> source(ksCast<VXImagePixelBuffer>(buffer));
    if (!source)
        source = imageManager()->_createPixelBufferFromImageBuffer(buffer, buffer->boundsRect(), true, 0, options);
    if (!source || !source->pixelFormat()->hasCompatibility(kVXPixelFormatCompatibility_FmImage)) return nullptr;
    // The source's memory, wrapped: rows top first unless the buffer is flipped.
    Ref<FmImage> image =
        FmImage::makeWithBitmapPointer(source->baseAddress(), size_t(source->bytesPerRow()),
                                       DySizeMake(double(source->pixelsWide()), double(source->pixelsHigh())),
                                       source->pixelFormat()->FmFormat(), source->colorSpace());
    if (!image) return nullptr;
    if (source->isFlipped()) image = image->imageByApplyingTransform({1, 0, 0, -1, 0, double(source->pixelsHigh())});
    uint64_t width = bounds.size.width >= 1 ? uint64_t(bounds.size.width) : 0;
    uint64_t height = bounds.size.height >= 1 ? uint64_t(bounds.size.height) : 0;
    Ref<VXImagePixelBuffer> result = imageManager()->createPixelBufferWithFormat(format, width, height, options);
    if (!result || !result->beginUpdatePixels(false, colorSpace)) return nullptr;
    auto* fm = ksCast<FmContext>(VXZGLContext::FmBitmapContext());
    if (!fm || !fm->setBitmap(result->baseAddress(), size_t(result->bytesPerRow()),
                              DyRectMake(0, 0, double(width), double(height)), format->FmFormat())) {
        result->endUpdatePixels();
        return nullptr;
    }
    fm->setOption(colorSpace ? KsValue(Ref<DyColorSpace>(colorSpace)) : KsValue(), kFmContextOutputColorSpace);
    fm->setOption(quality(options), kFmContextQuality);
    drawSource(fm, image, transformation, bounds, result.get());
    fm->setBitmap(nullptr, 0, DyRectMake(0, 0, 0, 0), kFmFormatNil);
    // The wrapped memory must outlive the drawing only: the source reference ends here.
    result->endUpdatePixels();
    return result;
}

std::vector<VXPixelFormat*> VXConverter_Filtrum::supportedTextureBufferFormatsForFormat(VXPixelFormat* format) const {
    if (!format || !imageManager()->openGLContext()) return {};
    VXZGLContext* context = imageManager()->openGLContextForCurrentThread();
    if (!context || !context->isFiltrumAccelerated() || !format->isSupportedOnContext(context)) return {};
    return VXImageTextureBuffer::supportedRenderFormatsForContext(context);
}

Ref<VXImageTextureBuffer> VXConverter_Filtrum::createTextureBufferFromImageBuffer(
    VXImageBuffer* buffer, VXPixelFormat* format, uint32_t target, const VXAffineTransform* transformation,
    const DyRect& bounds, DyColorSpace* colorSpace, const KsDictionary* options) {
    VXImageManager* m = imageManager();
    if (!buffer || !format || !m->openGLContext()) return nullptr;
    VXZGLContext* context = m->openGLContextForCurrentThread();
    Ref<VXImageTextureBuffer> source;
    auto* texture = ksCast<VXImageTextureBuffer>(buffer);
    if (texture && texture->isValidOnContext(context))
        source = Ref<VXImageTextureBuffer>(texture);
    else
        source = m->_createTextureBufferFromImageBuffer(buffer, GL_TEXTURE_RECTANGLE, buffer->boundsRect(), false, 0,
                                                        options);
    if (!source) return nullptr;
    Ref<FmImage> image = FmImage::makeWithTexture(
        source->name(), source->target(), DySizeMake(double(source->pixelsWide()), double(source->pixelsHigh())),
        source->isFlipped(), source->colorSpace());
    if (!image) return nullptr;
    uint64_t width = bounds.size.width >= 1 ? uint64_t(bounds.size.width) : 0;
    uint64_t height = bounds.size.height >= 1 ? uint64_t(bounds.size.height) : 0;
    Ref<VXImageTextureBuffer> result =
        m->createTextureBufferWithFormat(format, target ? target : GL_TEXTURE_RECTANGLE, width, height, options);
    if (!result) return nullptr;
    VXZGLContext* drawing = result->beginRenderTexture(true, colorSpace, context->virtualScreen());
    if (!drawing) return nullptr;
    auto* fm = drawing->ZGLContext() ? ksCast<FmContext>(drawing->FmContext()) : nullptr;
    if (!fm) {
        result->endRenderTexture();
        return nullptr;
    }
    ZGLContextObj d = drawing->ZGLContext();
    GLint mode = 0;
    ZGLLockContext(d);
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0, double(width), double(height), 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    ZGLUnlockContext(d);
    KsValue savedSpace = fm->optionForKey(kFmContextOutputColorSpace);
    KsValue savedQuality = fm->optionForKey(kFmContextQuality);
    fm->setOption(colorSpace ? KsValue(Ref<DyColorSpace>(colorSpace)) : KsValue(), kFmContextOutputColorSpace);
    fm->setOption(quality(options), kFmContextQuality);
    drawSource(fm, image, transformation, bounds, result.get());
    fm->setOption(savedQuality, kFmContextQuality);
    fm->setOption(savedSpace, kFmContextOutputColorSpace);
    ZGLLockContext(d);
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GLenum(mode));
    ZGLUnlockContext(d);
    result->endRenderTexture();
    return result;
}
