/*
 * Serves FmImage recipes to the image pipeline and renders them only when a manager asks for a
 * buffer. make checks the recipe and stores its domain and candidate formats; the two buffer
 * methods then allocate from the manager, open the buffer, draw through a filter context and close
 * it again. Both draw through the same helpers, so transformation, size truncation and the compile
 * option behave alike. A transformed or cropped provider is a new provider over a new recipe, and
 * the free functions at the end convert between VXImage and FmImage.
 */
#include "image/VXProvider_Filtrum.h"

#include <cmath>

#include "graph/GFException.h"
#include "graph/GFNodeManager.h"
#include "graph/VXColor.h"
#include "image/VXFiltrumTextureDrawingPrivate.h"
#include "image/VXImage.h"
#include "image/VXImageManager.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXImageTextureBuffer.h"
#include "image/VXPixelFormat.h"
#include "image/VXProvider_Drawry.h"
#include "image/VXRegion.h"
#include "platform/Fm/FmContext.h"
#include "render/VXZGLContext.h"

const char* const kVXImageManagerImageBufferPrecompilation = "imageManager.imageBuffer.precompilation";

namespace {

// Passed by address to setClassRecord, so it needs static storage.
const VXImageProviderClassRecord kFiltrumRecord{&VXProvider_Filtrum::isCompatibleWithSource,
                                                &VXProvider_Filtrum::createProviderWithSource};

// Absent options and an absent hint both give quality 0.
float qualityHint(const KsDictionary* options) {
    return float(options ? options->findInt(kVXImageManagerHintQuality).value_or(0) : 0);
}

bool precompile(const KsDictionary* options) {
    return options && options->findBool(kVXImageManagerImageBufferPrecompilation).value_or(false);
}

// The image to draw: the recipe under the request's transformation.
Ref<FmImage> transformed(FmImage* image, const VXAffineTransform* transformation) {
    // Without a transformation the stored recipe itself is returned, so callers must not treat the
    // result as a private copy.
    if (!transformation) return Ref<FmImage>(image);
    return image->imageByApplyingTransform(VXFmTransform(*transformation));
}

// Draws (or compiles) the image at the origin of the context's surface from `bounds`.
void drawInto(FmContext* context, FmImage* image, const DyRect& bounds, bool compile) {
    // The size is cut to whole pixels exactly as the buffer methods cut theirs: bounds 639.8 wide
    // draw 639 columns into a buffer 639 wide. The origin keeps its fraction.
    DyRect from =
        DyRectMake(bounds.origin.x, bounds.origin.y, std::trunc(bounds.size.width), std::trunc(bounds.size.height));
    if (compile)
        context->compileImage(image, DyRectMake(0, 0, from.size.width, from.size.height), from);
    else
        context->drawImageAtPoint(image, DyPoint{0, 0}, from);
}

// Lets OpenGL context wrappers create and manage filter contexts while seeing them only as
// KsObject. The hooks cast back to FmContext and ignore an object of another class.
class FiltrumContexts final : public VXZGLFilterContextProvider {
public:
    std::string softwareRendererKey() const override { return kFmContextUseSoftwareRenderer; }
    Ref<KsObject> createContext(ZGLContextObj context, ZGLPixelFormatObj pixelFormat, const KsDictionary& options,
                                ZGLContextObj) override {
        return Ref<KsObject>(FmContext::makeWithZGLContext(context, pixelFormat, &options));
    }
    Ref<KsObject> createBitmapContext() override { return Ref<KsObject>(FmContext::makeBitmapContext(nullptr)); }
    void reclaimResources(KsObject* filterContext) override {
        if (auto* fm = ksCast<FmContext>(filterContext)) fm->reclaimResources();
    }
    void invalidate(KsObject* filterContext) override {
        if (auto* fm = ksCast<FmContext>(filterContext)) fm->invalidate();
    }
};

}  // namespace

void VXProviderFiltrumInstallContextProvider() {
    // Built on the first call and never deleted, so the registered pointer stays valid until the
    // process ends. A repeated call registers the same object again.
    static FiltrumContexts* contexts = new FiltrumContexts;
    VXZGLContextSetFilterContextProvider(contexts);
}
KS_REGISTER_INSTALLER(VXProviderFiltrumInstallContextProvider)

KsClass* VXProvider_Filtrum::staticClass() {
    // The static initializer runs once, even with concurrent first callers, and attaches the class
    // record before anyone receives the class.
    static KsClass* record = [] {
        KsClass* cls = KsClass::define("VXProvider_Filtrum", VXImageProvider::staticClass(), nullptr);
        VXImageProvider::setClassRecord(cls, &kFiltrumRecord);
        return cls;
    }();
    return record;
}
KS_REGISTER_CLASS(VXProvider_Filtrum)

VXProvider_Filtrum::VXProvider_Filtrum() = default;
VXProvider_Filtrum::~VXProvider_Filtrum() = default;

Ref<VXProvider_Filtrum> VXProvider_Filtrum::make(FmImage* image, const KsDictionary*) {
    if (!image)
        GFThrowException(staticClass(), "initWithFmImage:options:", KsGenericException,
                         "Argument \"%s\" cannot be null", "image");
    DyRect extent = image->extent();
    // A null or empty extent leaves nothing to draw, so the result is null rather than an
    // exception.
    if (DyRectIsNull(extent) || DyRectIsEmpty(extent)) return nullptr;
    Ref<VXProvider_Filtrum> p = Ref<VXProvider_Filtrum>::adopt(new VXProvider_Filtrum);
    p->image_ = image;
    p->domain_ = VXRegion::regionWithFmFilterShape(image->definition().get());
    p->pixelFormats_ = VXPixelFormat::pixelFormatsWithCompatibility(kVXPixelFormatCompatibility_FmBitmapContext);
    // This list is not tied to a context yet; supportedTextureBufferFormatsForManager narrows it
    // to the current one on each call.
    p->textureFormats_ = VXPixelFormat::pixelFormatsWithCompatibility(kVXPixelFormatCompatibility_GLContext);
    return p;
}

// sourceMD5 is optional and is written only when the source holds an FmImage.
bool VXProvider_Filtrum::isCompatibleWithSource(const KsValue& source, VXMD5* sourceMD5) {
    FmImage* image = source.getIfObject<FmImage>();
    if (!image) return false;
    if (sourceMD5) *sourceMD5 = VXMD5WithPointer(image);
    return true;
}

// A source without an FmImage reaches make as null and raises, so test it with
// isCompatibleWithSource first.
Ref<VXImageProvider> VXProvider_Filtrum::createProviderWithSource(const KsValue& source, const KsDictionary* options) {
    return Ref<VXImageProvider>(make(source.getIfObject<FmImage>(), options));
}

Ref<VXRegion> VXProvider_Filtrum::domainOfDefinition() const { return domain_; }

DyColorSpace* VXProvider_Filtrum::colorSpace() const { return VXGetIndexedColorSpace(8); }

std::vector<VXPixelFormat*> VXProvider_Filtrum::supportedPixelBufferFormatsForManager(VXImageManager*) const {
    return pixelFormats_;
}

std::vector<uint32_t> VXProvider_Filtrum::supportedTextureBufferTargetsForManager(VXImageManager*) const {
    return {0x84F5, 0x0DE1};
}

std::vector<VXPixelFormat*> VXProvider_Filtrum::supportedTextureBufferFormatsForManager(VXImageManager* manager) const {
    // Support depends on the calling thread's context, so the answer is worked out per call and
    // can differ between threads.
    VXZGLContext* context = manager && manager->openGLContext() ? manager->openGLContextForCurrentThread() : nullptr;
    if (!context || !context->isFiltrumAccelerated()) return {};
    std::vector<VXPixelFormat*> out;
    for (VXPixelFormat* f : textureFormats_)
        if (f->isSupportedOnContext(context)) out.push_back(f);
    return out;
}

Ref<VXImagePixelBuffer> VXProvider_Filtrum::createPixelBufferForManager(VXImageManager* manager, VXPixelFormat* format,
                                                                        const VXAffineTransform* transformation,
                                                                        const DyRect& bounds, DyColorSpace* colorSpace,
                                                                        const KsDictionary* options) {
    if (!manager || !format) return nullptr;
    // Sizes below 1, negative or NaN become 0 before the conversion, because converting a negative
    // double to an unsigned integer is undefined.
    uint64_t width = bounds.size.width >= 1 ? uint64_t(bounds.size.width) : 0;
    uint64_t height = bounds.size.height >= 1 ? uint64_t(bounds.size.height) : 0;
    Ref<VXImagePixelBuffer> buffer = manager->createPixelBufferWithFormat(format, width, height, options);
    if (!buffer) return nullptr;
    if (!buffer->beginUpdatePixels(false, colorSpace)) return nullptr;
    {
        // Held from attaching the bitmap to detaching it, so two requests to this provider cannot
        // interleave their drawing.
        std::lock_guard<std::mutex> hold(mutex_);
        auto* fm = ksCast<FmContext>(VXZGLContext::FmBitmapContext());
        // The buffer is already open here, so a failure to get or attach the bitmap context must
        // close it before returning.
        if (!fm || !fm->setBitmap(buffer->baseAddress(), size_t(buffer->bytesPerRow()),
                                  DyRectMake(0, 0, double(width), double(height)), format->FmFormat())) {
            buffer->endUpdatePixels();
            return nullptr;
        }
        // Both options are set on every request because the context is reused. With no colour
        // space an empty value overwrites the one left by an earlier request.
        fm->setOption(colorSpace ? KsValue(Ref<DyColorSpace>(colorSpace)) : KsValue(), kFmContextOutputColorSpace);
        fm->setOption(double(qualityHint(options)), kFmContextQuality);
        Ref<FmImage> image = transformed(image_.get(), transformation);
        // A bounded image leaves pixels it does not cover: they start cleared.
        if (image->definition()->region()) buffer->clearBuffer();
        drawInto(fm, image.get(), bounds, precompile(options));
        // Detaches the pixels before the buffer is closed and handed out; otherwise the reused
        // context would keep pointing at memory it does not own.
        fm->setBitmap(nullptr, 0, DyRectMake(0, 0, 0, 0), kFmFormatNil);
    }
    buffer->endUpdatePixels();
    return buffer;
}

Ref<VXImageTextureBuffer> VXProvider_Filtrum::createTextureBufferForManager(
    VXImageManager* manager, VXPixelFormat* format, uint32_t target, const VXAffineTransform* transformation,
    const DyRect& bounds, DyColorSpace* colorSpace, const KsDictionary* options) {
    if (!manager || !format) return nullptr;
    uint64_t width = bounds.size.width >= 1 ? uint64_t(bounds.size.width) : 0;
    uint64_t height = bounds.size.height >= 1 ? uint64_t(bounds.size.height) : 0;
    Ref<VXImageTextureBuffer> buffer = manager->createTextureBufferWithFormat(format, target, width, height, options);
    if (!buffer) return nullptr;
    VXZGLContext* current = manager->openGLContext() ? manager->openGLContextForCurrentThread() : nullptr;
    // Rendering starts on the virtual screen of the thread's current context, or on screen 0 when
    // the manager has no context.
    VXZGLContext* wrapper = buffer->beginRenderTexture(true, colorSpace, current ? current->virtualScreen() : 0);
    if (!wrapper) return nullptr;
    ZGLContextObj gl = wrapper->ZGLContext();
    auto* fm = gl ? ksCast<FmContext>(wrapper->FmContext()) : nullptr;
    // From here on the texture is open for rendering, so this exit has to end it.
    if (!fm) {
        buffer->endRenderTexture();
        return nullptr;
    }
    {
        // Sets up the context for the texture for as long as the block lasts. The block closes
        // before endRenderTexture, so the scope is destroyed while the texture is still open for
        // rendering.
        detail::VXFiltrumTextureDrawing scope(gl, fm, width, height, colorSpace, double(qualityHint(options)));
        Ref<FmImage> image = transformed(image_.get(), transformation);
        // As with pixel buffers, a bounded recipe may not cover the whole texture, so the rest is
        // cleared first.
        if (image->definition()->region()) buffer->clearBuffer();
        drawInto(fm, image.get(), bounds, precompile(options));
    }
    buffer->endRenderTexture();
    return buffer;
}

Ref<VXImageProvider> VXProvider_Filtrum::createOptimizedProviderWithTransformation(
    const VXAffineTransform* transformation, const DyRect& cropping) const {
    // The crop comes after the transformation, so cropping is in transformed coordinates. If
    // nothing remains inside it, make returns null.
    Ref<FmImage> image = transformed(image_.get(), transformation)->imageByCroppingToRect(cropping);
    return Ref<VXImageProvider>(make(image.get(), nullptr));
}

Ref<VXImage> VXImageCreateWithFmImage(FmImage* image, const KsDictionary* options) {
    // Checked here because make would raise on a null image, while this function promises null.
    if (!image) return nullptr;
    Ref<VXImageProvider> provider = VXProvider_Filtrum::createProviderWithSource(KsValue(Ref<FmImage>(image)), options);
    if (!provider) return nullptr;
    return VXImage::makeWithProvider(provider.get(), options);
}

Ref<FmImage> VXImageFmImageRepresentation(const VXImage* image) {
    if (!image || !image->provider() || image->provider()->sourceRepresentationType() != "FmImage") return nullptr;
    Ref<FmImage> fm(image->provider()->sourceRepresentation().getIfObject<FmImage>());
    // The provider's recipe does not include the transformation held by the VXImage, so it is
    // applied to the returned recipe.
    if (fm && image->transformation()) fm = fm->imageByApplyingTransform(VXFmTransform(*image->transformation()));
    return fm;
}
