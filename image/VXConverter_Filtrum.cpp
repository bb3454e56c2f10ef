/*
 * Converts buffers by wrapping the source as a filter image and drawing that image into a new
 * pixel buffer or texture. The convert method picks the path from the request's texture flag; both
 * paths find a usable source, create the result, open it, configure a filter context and share
 * drawSource for the actual drawing. The source reference has to stay alive until the drawing is
 * done, because the image is built on the source's own memory or texture name. Once a result has
 * been opened, later exits close it again.
 */
#include "image/VXConverter_Filtrum.h"

#include "image/VXFiltrumTextureDrawingPrivate.h"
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
    // Transforming before drawing means that the rectangle is measured in transformed coordinates:
    // with a scale of 2, a rectangle starting at x 10 begins at source column 5.
    if (transformation) image = image->imageByApplyingTransform(VXFmTransform(*transformation));
    if (image->definition()->region()) destination->clearBuffer();
    // The size is truncated just as the callers truncate the size of the destination, so a width
    // of 100.7 reads 100 units into 100 pixels and the drawing is not rescaled.
    fm->drawImageAtPoint(
        image.get(), DyPoint{0, 0},
        DyRectMake(bounds.origin.x, bounds.origin.y, std::trunc(bounds.size.width), std::trunc(bounds.size.height)));
}

// Missing options and a missing hint both give 0.
double quality(const KsDictionary* options) {
    return double(options ? options->findInt(kVXImageManagerHintQuality).value_or(0) : 0);
}

// The source drawn into a new pixel buffer by the bitmap filter context.
Ref<VXImagePixelBuffer> filtrumPixels(VXImageManager* manager, const VXImageBufferConversion& request) {
    if (!request.source || !request.format) return nullptr;
    Ref<VXImagePixelBuffer> source(ksCast<VXImagePixelBuffer>(request.source));
    if (!source)
        source = manager->_createPixelBufferFromImageBuffer(request.source, request.source->boundsRect(), true, 0,
                                                            request.options);
    // The format is checked on the pixel buffer actually in hand, since a source that had to be
    // converted above may not have the format of the buffer in the request.
    if (!source || !source->pixelFormat()->hasCompatibility(kVXPixelFormatCompatibility_FmImage)) return nullptr;
    // The source's memory, wrapped: rows top first unless the buffer is flipped.
    Ref<FmImage> image =
        FmImage::makeWithBitmapPointer(source->baseAddress(), size_t(source->bytesPerRow()),
                                       DySizeMake(double(source->pixelsWide()), double(source->pixelsHigh())),
                                       source->pixelFormat()->FmFormat(), source->colorSpace());
    if (!image) return nullptr;
    // This maps y to height minus y. For a height of 480, the edge at 0 moves to 480 and the edge
    // at 480 to 0, which puts a bottom-first buffer upright.
    if (source->isFlipped()) image = image->imageByApplyingTransform({1, 0, 0, -1, 0, double(source->pixelsHigh())});
    // Sizes below 1, negative ones included, become 0 before the conversion to an unsigned type,
    // which is undefined for negative values. Larger sizes lose their fraction.
    uint64_t width = request.bounds.size.width >= 1 ? uint64_t(request.bounds.size.width) : 0;
    uint64_t height = request.bounds.size.height >= 1 ? uint64_t(request.bounds.size.height) : 0;
    Ref<VXImagePixelBuffer> result =
        manager->createPixelBufferWithFormat(request.format, width, height, request.options);
    if (!result || !result->beginUpdatePixels(false, request.colorSpace)) return nullptr;
    auto* fm = ksCast<FmContext>(VXZGLContext::FmBitmapContext());
    // From here the filter context writes straight into the result's memory, so the result must
    // stay open for update until the bitmap is detached below.
    if (!fm || !fm->setBitmap(result->baseAddress(), size_t(result->bytesPerRow()),
                              DyRectMake(0, 0, double(width), double(height)), request.format->FmFormat())) {
        result->endUpdatePixels();
        return nullptr;
    }
    // Both options are set on each request, with an empty value when no colour space is asked for,
    // so that a setting left by an earlier drawing does not carry over.
    fm->setOption(request.colorSpace ? KsValue(Ref<DyColorSpace>(request.colorSpace)) : KsValue(),
                  kFmContextOutputColorSpace);
    fm->setOption(quality(request.options), kFmContextQuality);
    drawSource(fm, image, request.transformation, request.bounds, result.get());
    // Detaching the bitmap before the update ends leaves the context without a pointer into a
    // buffer that the caller may release at any time.
    fm->setBitmap(nullptr, 0, DyRectMake(0, 0, 0, 0), kFmFormatNil);
    // The wrapped memory must outlive the drawing only: the source reference ends here.
    result->endUpdatePixels();
    return result;
}

// The source drawn into a new texture by the filter context of the texture's drawing context.
Ref<VXImageTextureBuffer> filtrumTexture(VXImageManager* manager, const VXImageBufferConversion& request) {
    VXImageManager* m = manager;
    if (!request.source || !request.format || !m->openGLContext()) return nullptr;
    VXZGLContext* context = m->openGLContextForCurrentThread();
    Ref<VXImageTextureBuffer> source;
    auto* texture = ksCast<VXImageTextureBuffer>(request.source);
    // A texture that is valid on this thread's context is used as it is; otherwise a rectangle
    // texture is made from the full bounds of the source, and the crop is left to drawSource.
    if (texture && texture->isValidOnContext(context))
        source = Ref<VXImageTextureBuffer>(texture);
    else
        source = m->_createTextureBufferFromImageBuffer(request.source, GL_TEXTURE_RECTANGLE,
                                                        request.source->boundsRect(), false, 0, request.options);
    if (!source) return nullptr;
    Ref<FmImage> image = FmImage::makeWithTexture(
        source->name(), source->target(), DySizeMake(double(source->pixelsWide()), double(source->pixelsHigh())),
        source->isFlipped(), source->colorSpace());
    if (!image) return nullptr;
    uint64_t width = request.bounds.size.width >= 1 ? uint64_t(request.bounds.size.width) : 0;
    uint64_t height = request.bounds.size.height >= 1 ? uint64_t(request.bounds.size.height) : 0;
    // A request without a target gets a rectangle texture.
    Ref<VXImageTextureBuffer> result = m->createTextureBufferWithFormat(
        request.format, request.target ? request.target : GL_TEXTURE_RECTANGLE, width, height, request.options);
    if (!result) return nullptr;
    VXZGLContext* drawing = result->beginRenderTexture(true, request.colorSpace, context->virtualScreen());
    if (!drawing) return nullptr;
    // The filter context is asked for only once the drawing context is known to have a GL context
    // behind it.
    auto* fm = drawing->ZGLContext() ? ksCast<FmContext>(drawing->FmContext()) : nullptr;
    if (!fm) {
        result->endRenderTexture();
        return nullptr;
    }
    {
        // The inner block bounds the life of this object: its destructor runs after the drawing
        // and before endRenderTexture, while the texture is still the render target.
        detail::VXFiltrumTextureDrawing scope(drawing->ZGLContext(), fm, width, height, request.colorSpace,
                                              quality(request.options));
        drawSource(fm, image, request.transformation, request.bounds, result.get());
    }
    result->endRenderTexture();
    return result;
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

// The answer depends on the calling thread's context. The given format only decides whether there
// is an answer at all; the list itself is that of the context.
std::vector<VXPixelFormat*> VXConverter_Filtrum::supportedTextureBufferFormatsForFormat(VXPixelFormat* format) const {
    if (!format || !imageManager()->openGLContext()) return {};
    VXZGLContext* context = imageManager()->openGLContextForCurrentThread();
    if (!context || !context->isFiltrumAccelerated() || !format->isSupportedOnContext(context)) return {};
    return VXImageTextureBuffer::supportedRenderFormatsForContext(context);
}

Ref<VXImageBuffer> VXConverter_Filtrum::convert(const VXImageBufferConversion& request) {
    if (request.texture) return filtrumTexture(imageManager(), request);
    return filtrumPixels(imageManager(), request);
}
