/*
 * Supplies the pixels behind images and turns requests for them into work for an image manager.
 * The base provider gives default answers and draws its identity from one shared atomic counter.
 * The cropped provider owns no pixels: it asks the manager to fetch the wrapped provider's pixels,
 * pads what lies outside its domain and, when a transformation is asked for, redraws the result
 * through it. The buffer provider has the manager cut the rectangle out of a buffer it already
 * holds. Both buffer kinds of the cropped provider run through one template, so a change there
 * affects pixel and texture buffers alike. Instances are filled by their make functions before
 * use, since the constructors set no source.
 */
#include "image/VXImageProvider.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <typeinfo>

#include "graph/GFException.h"
#include "graph/GFNodeManager.h"
#include "image/VXImage.h"
#include "image/VXImageBuffer.h"
#include "image/VXImageManager.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXImageTextureBuffer.h"
#include "image/VXPixelFormat.h"
#include "image/VXRegion.h"
#include "platform/Dy/DyColorSpace.h"
#include "platform/Ks/core/KsFormat.h"
#include "render/VXZGLContext.h"

KS_DEFINE_CLASS_FLAGS(VXImageProvider, KsObject, nullptr, KsClass::kAbstract)
KS_REGISTER_CLASS(VXImageProvider)
KS_DEFINE_CLASS(VXCroppedImageProvider, VXImageProvider, nullptr)
KS_REGISTER_CLASS(VXCroppedImageProvider)
KS_DEFINE_CLASS(VXImageBufferProvider, VXImageProvider, nullptr)
KS_REGISTER_CLASS(VXImageBufferProvider)
KS_DEFINE_CLASS_FLAGS(VXImageExporter, KsObject, nullptr, KsClass::kAbstract)
KS_REGISTER_CLASS(VXImageExporter)
KS_DEFINE_CLASS_EXTENSION(VXImageProviderClassRecord)
KS_DEFINE_CLASS_EXTENSION(VXImageExporterClassRecord)

namespace {

// Holds the last identifier handed out. The constructor adds one, so the first provider gets 1.
std::atomic<uint64_t> gProviderIdentifier{0};

constexpr uint32_t kTextureRectangle = 0x84F5, kTexture2D = 0x0DE1, kTexture1D = 0x0DE0;

// The digest of an 8-byte identifier: its bytes followed by zeros.
VXMD5 digestOfIdentifier(uint64_t identifier) { return VXMD5WithBytes(&identifier, sizeof identifier); }

}  // namespace

// The next provider gets value + 1: storing 4294967295 makes it 4294967296, the first identifier
// that needs more than 32 bits. Moving the counter back makes later providers repeat identifiers,
// and with them the default digests.
void detail::VXImageProviderSetIdentifierCounterForTesting(uint64_t value) { gProviderIdentifier.store(value); }

// fetch_add returns the old count, hence the + 1. Relaxed order is enough because only the
// uniqueness of the number matters; no other data is published through the counter.
VXImageProvider::VXImageProvider() : identifier_(gProviderIdentifier.fetch_add(1, std::memory_order_relaxed) + 1) {}
VXImageProvider::~VXImageProvider() = default;

void VXImageProvider::setClassRecord(KsClass* cls, const VXImageProviderClassRecord* record) {
    if (cls) cls->setExtension(record);
}

const VXImageProviderClassRecord* VXImageProvider::classRecord(const KsClass* cls) {
    return cls ? cls->extension<VXImageProviderClassRecord>() : nullptr;
}

// Both functions of the record must be set; a record with just one of them does not count.
// classRecord accepts a null class, so calling it before the null test is fine.
bool VXImageProvider::conformsToContract(const KsClass* cls) {
    const VXImageProviderClassRecord* record = classRecord(cls);
    return cls && cls->isSubclassOf(staticClass()) && record && record->isCompatibleWithSource &&
           record->createProviderWithSource;
}

Ref<VXImage> VXImageProvider::createImageWithOptions(const KsDictionary* options) {
    return VXImage::makeWithProvider(this, options);
}

// Hashes the identifier as it lies in memory, so the digest names this instance and not its
// pixels: two providers of the same source differ unless their class overrides this.
VXMD5 VXImageProvider::providerMD5() const { return digestOfIdentifier(identifier_); }

// This and the next two functions have no return statement because the call raises. A concrete
// provider has to override all three.
Ref<VXRegion> VXImageProvider::domainOfDefinition() const {
    GFThrowException(this, "domainOfDefinition", KsInternalInconsistencyException, "Function not implemented");
}
DyColorSpace* VXImageProvider::colorSpace() const {
    GFThrowException(this, "colorSpace", KsInternalInconsistencyException, "Function not implemented");
}
bool VXImageProvider::hasAlpha() const {
    GFThrowException(this, "hasAlpha", KsInternalInconsistencyException, "Function not implemented");
}

// An empty list here goes with the null from the matching create function below; a subclass that
// offers formats has to override both.
std::vector<VXPixelFormat*> VXImageProvider::supportedPixelBufferFormatsForManager(VXImageManager*) const { return {}; }
Ref<VXImagePixelBuffer> VXImageProvider::createPixelBufferForManager(VXImageManager*, VXPixelFormat*,
                                                                     const VXAffineTransform*, const DyRect&,
                                                                     DyColorSpace*, const KsDictionary*) {
    return nullptr;
}
std::vector<uint32_t> VXImageProvider::supportedTextureBufferTargetsForManager(VXImageManager*) const { return {}; }
std::vector<VXPixelFormat*> VXImageProvider::supportedTextureBufferFormatsForManager(VXImageManager*) const {
    return {};
}
Ref<VXImageTextureBuffer> VXImageProvider::createTextureBufferForManager(VXImageManager*, VXPixelFormat*, uint32_t,
                                                                         const VXAffineTransform*, const DyRect&,
                                                                         DyColorSpace*, const KsDictionary*) {
    return nullptr;
}
Ref<VXImageProvider> VXImageProvider::createOptimizedProviderWithTransformation(const VXAffineTransform*,
                                                                                const DyRect&) const {
    return nullptr;
}

std::string VXImageProvider::description() const {
    // A description never raises: what a provider cannot answer shows as null.
    Ref<VXRegion> domain;
    const KsObject* space = nullptr;
    int alpha = 0;
    // The first question that raises ends the block, and the later ones keep their initial values.
    // If colorSpace() raises, the domain is still shown, but alpha prints as 0 without hasAlpha()
    // being asked.
    try {
        domain = domainOfDefinition();
        space = colorSpace();
        alpha = hasAlpha() ? 1 : 0;
    } catch (const std::exception&) {
    }
    const char* target = StringFromTextureTarget(nativeTextureTarget());
    return KsFormat(
        "<%@ = %p | DOD = %@ | colorspace = %@ | alpha = %i | native pixel format = %@ | native target = "
        "%@ | capabilities = %i%i%i >",
        className(), static_cast<const void*>(this), static_cast<const KsObject*>(domain.get()), space, alpha,
        static_cast<const KsObject*>(nativePixelFormat()), target ? target : "(null)", supportsCropping() ? 1 : 0,
        supportsTransformation() ? 1 : 0, supportsColorMatching() ? 1 : 0);
}

// Cropped provider

VXCroppedImageProvider::VXCroppedImageProvider() = default;
// Defined here, where VXRegion is a complete type; the header only declares it, and destroying the
// domain reference needs the full class.
VXCroppedImageProvider::~VXCroppedImageProvider() = default;

// The null check comes before any field is set. A null transformation leaves transformation_
// empty, which transformation() reports as null. The rectangle is in the space after the
// transformation, not in the wrapped provider's own space.
void VXCroppedImageProvider::initWithProvider(VXImageProvider* provider, const VXAffineTransform* transformation,
                                              const DyRect& croppingRect) {
    if (!provider)
        GFThrowException(this, "initWithProvider:transformation:croppingRect:", KsGenericException,
                         "Argument \"%s\" cannot be null", "provider");
    original_ = provider;
    if (transformation) transformation_ = *transformation;
    cropping_ = croppingRect;
}

Ref<VXCroppedImageProvider> VXCroppedImageProvider::make(VXImageProvider* provider,
                                                         const VXAffineTransform* transformation,
                                                         const DyRect& croppingRect) {
    // Held by a reference before initialisation, so that the instance is released if
    // initWithProvider raises.
    Ref<VXCroppedImageProvider> made = Ref<VXCroppedImageProvider>::adopt(new VXCroppedImageProvider());
    made->initWithProvider(provider, transformation, croppingRect);
    return made;
}

// Compares the dynamic type, so it is false for a subclass. The overrides below use it as a
// switch: a subclass gets the base answers (no formats, no buffers) until it overrides them
// itself.
bool VXCroppedImageProvider::isExactClass() const { return typeid(*this) == typeid(VXCroppedImageProvider); }

Ref<VXRegion> VXCroppedImageProvider::domainOfDefinition() const {
    // The lock stays held while the wrapped provider computes its domain, and std::mutex is not
    // recursive, so that provider must not call back into this function on the same thread. The
    // result is kept for good: a later change in the wrapped domain is not seen here.
    std::lock_guard<std::mutex> hold(domainLock_);
    if (!domain_) {
        Ref<VXRegion> wrapped = original_->domainOfDefinition();
        // Transform first, then cut, because the rectangle is given in transformed space. A domain
        // of 100 x 50 at the origin, scaled by 2, becomes 200 x 100; a crop of (50, 0, 100, 100)
        // then leaves exactly that rectangle.
        if (wrapped) wrapped = wrapped->transformWith(transformation())->intersectWithRect(cropping_);
        // Raised when either the wrapped provider or the intersection gives no region. Nothing has
        // been stored by then, so the next call tries again.
        if (!wrapped)
            GFThrowException(this, "domainOfDefinition", KsGenericException,
                             "Provider must have a domain of definition");
        domain_ = wrapped;
    }
    return domain_;
}

DyColorSpace* VXCroppedImageProvider::colorSpace() const { return original_->colorSpace(); }
bool VXCroppedImageProvider::hasAlpha() const { return original_->hasAlpha(); }
// For a subclass the base version calls supportsTransformation() virtually, which leads on to
// supportsColorMatching(). Overriding just the last one to return true therefore turns on all
// three.
bool VXCroppedImageProvider::supportsCropping() const { return isExactClass() || VXImageProvider::supportsCropping(); }
bool VXCroppedImageProvider::supportsTransformation() const {
    return isExactClass() || VXImageProvider::supportsTransformation();
}
bool VXCroppedImageProvider::supportsColorMatching() const {
    return isExactClass() || VXImageProvider::supportsColorMatching();
}

std::vector<VXPixelFormat*> VXCroppedImageProvider::supportedPixelBufferFormatsForManager(
    VXImageManager* manager) const {
    if (!isExactClass()) return VXImageProvider::supportedPixelBufferFormatsForManager(manager);
    // Everything can be offered because renderCropped does not need the wrapped provider to serve
    // the format: it passes the request to the manager or, under a transformation, fetches in
    // another format and converts in its last step.
    return VXPixelFormat::allPixelFormats();
}

std::vector<uint32_t> VXCroppedImageProvider::supportedTextureBufferTargetsForManager(VXImageManager* manager) const {
    if (!isExactClass()) return VXImageProvider::supportedTextureBufferTargetsForManager(manager);
    return {kTextureRectangle, kTexture2D, kTexture1D};
}

std::vector<VXPixelFormat*> VXCroppedImageProvider::supportedTextureBufferFormatsForManager(
    VXImageManager* manager) const {
    if (!isExactClass()) return VXImageProvider::supportedTextureBufferFormatsForManager(manager);
    // Upload formats depend on the OpenGL context, so without a manager or a context there are
    // none to offer.
    if (!manager || !manager->openGLContext()) return {};
    return VXImageTextureBuffer::supportedUploadFormatsForContext(manager->openGLContextForCurrentThread());
}

Ref<VXImageProvider> VXCroppedImageProvider::createOptimizedProviderWithTransformation(
    const VXAffineTransform* transformation, const DyRect& cropping) const {
    // Only pure crops are merged; a further transformation is refused with null.
    if (transformation) return nullptr;
    // A provider of the receiver's own class: subclasses made by their factory, the base directly.
    Ref<VXCroppedImageProvider> merged;
    if (isExactClass()) {
        merged = Ref<VXCroppedImageProvider>::adopt(new VXCroppedImageProvider());
    } else if (Ref<KsObject> made = ksClass()->createInstance()) {
        // The cast gives null if the factory made something else, and the function then answers
        // null as well.
        merged = Ref<VXCroppedImageProvider>(ksCast<VXCroppedImageProvider>(made.get()));
    }
    if (!merged) return nullptr;
    // Wraps original_ and not this, so repeated crops do not build a chain of providers. Crops (0,
    // 0, 100, 100) and (50, 50, 100, 100) merge into (50, 50, 50, 50). The qualified call is
    // needed because the parameter hides the member function.
    merged->initWithProvider(original_.get(), this->transformation(), DyRectIntersection(cropping_, cropping));
    return merged;
}

namespace {

DyRect snapToPixels(const DyRect& r) {
    constexpr double tolerance = 1.0 / 256.0;
    const double x0 = std::floor(r.origin.x + tolerance), y0 = std::floor(r.origin.y + tolerance);
    const double x1 = std::ceil(r.origin.x + r.size.width - tolerance);
    const double y1 = std::ceil(r.origin.y + r.size.height - tolerance);
    return DyRectMake(x0, y0, x1 - x0, y1 - y0);
}

}  // namespace

// Works in the crop's own space, where r is the rectangle to fetch: bounds itself without x, else
// bounds taken back through the inverse of x. The pixels of r are then fetched, padded or cleared,
// and with x a last step draws them into bounds. A null result from the manager is passed on as
// null.
template <class Buffer>
Ref<Buffer> VXCroppedImageProvider::renderCropped(VXImageManager* manager, VXPixelFormat* format, uint32_t target,
                                                  const VXAffineTransform* x, const DyRect& bounds,
                                                  DyColorSpace* colorSpace, const KsDictionary* options) {
    constexpr bool texture = std::is_same_v<Buffer, VXImageTextureBuffer>;
    if (!manager) return nullptr;
    DyRect r = bounds;
    VXPixelFormat* sourceFormat = format;
    uint32_t sourceTarget = target;
    if (x) {
        // The limit is the machine epsilon of double, and it is absolute: a uniform scale of 1e-8
        // has a determinant of 1e-16 and is refused as not invertible.
        const double det = x->m11 * x->m22 - x->m12 * x->m21;
        if (std::fabs(det) <= 2.220446049250313e-16)
            GFThrowException(this, "createPixelBufferForManager:withFormat:transformation:bounds:colorSpace:options:",
                             KsGenericException, "KsAffineTransform: Transform has no inverse");
        // For a scale of 2 with tX = 10 the determinant is 4, which gives a scale of 0.5 and tX =
        // -5. The point 30 then goes back to 10, and 10 * 2 + 10 is 30 again.
        const VXAffineTransform inverse{x->m22 / det,
                                        -x->m12 / det,
                                        -x->m21 / det,
                                        x->m11 / det,
                                        (x->m21 * x->tY - x->m22 * x->tX) / det,
                                        (x->m12 * x->tX - x->m11 * x->tY) / det};
        // Whole source pixels are needed so that the final draw has its edge pixels complete.
        // Bounds of 101 x 50 under a scale of 2 map back to 50.5 x 25 and are fetched as 51 x 25.
        r = snapToPixels(inverse.applyToRect(bounds));
        if (DyRectIsEmpty(r))
            GFThrowException(this, "createPixelBufferForManager:withFormat:transformation:bounds:colorSpace:options:",
                             KsInternalInconsistencyException, "Inconsistent state");
        if constexpr (texture) {
            VXZGLContext* k = manager->openGLContextForCurrentThread();
            // A strong reduction can need a source far larger than the result: 4096 pixels at a
            // scale of 0.125 need 32768. Without a context the limit is 0, so the route through a
            // pixel buffer is taken as well.
            const uint64_t most = k ? k->maxTextureSizeForTarget(kTextureRectangle) : 0;
            if (uint64_t(r.size.width) > most || uint64_t(r.size.height) > most) {
                // This call applies x and bounds in full, so the upload after it does not
                // transform again.
                Ref<VXImagePixelBuffer> pixels =
                    renderCropped<VXImagePixelBuffer>(manager, format, 0, x, bounds, colorSpace, options);
                return pixels ? manager->createTextureBufferFromImageBuffer(pixels.get(), target,
                                                                            DyRectMake(0, 0, 0, 0), options)
                              : nullptr;
            }
            // The intermediate texture uses the target whose limit was tested above, so the two
            // have to change together. The caller's target comes back in the last step.
            sourceTarget = kTextureRectangle;
        }
        // Asks the wrapped provider, since the receiver's own list does not tell what can be
        // fetched directly. The format asked for is kept if it is offered, compared by pointer;
        // otherwise one of the offered formats is chosen for the fetch. This is done only under x,
        // where the last step converts to the format asked for.
        const std::vector<VXPixelFormat*> offered = texture
                                                        ? original_->supportedTextureBufferFormatsForManager(manager)
                                                        : original_->supportedPixelBufferFormatsForManager(manager);
        if (std::find(offered.begin(), offered.end(), format) == offered.end())
            sourceFormat = VXPixelFormat::findPixelFormat(&offered, colorSpace, {format});
    }
    // Passes the stored transformation along, so rect is in the crop's space. The cropping
    // rectangle is not passed; callers have to keep rect inside the domain, or pixels outside the
    // crop would show.
    auto fromOriginal = [&](const DyRect& rect) -> Ref<Buffer> {
        if constexpr (texture)
            return manager->createTextureBufferFromProvider(original_.get(), sourceFormat, sourceTarget,
                                                            transformation(), rect, colorSpace, options);
        else
            return manager->createPixelBufferFromProvider(original_.get(), sourceFormat, transformation(), rect,
                                                          colorSpace, options);
    };
    // With d = (0, 0, 100, 100), r = (10, 10, 20, 20) is fetched whole, (200, 0, 50, 50) gives a
    // clear buffer, and (80, 80, 40, 40) is fetched in part and padded. The test uses the bounding
    // rectangle of the domain, not its exact shape.
    const DyRect d = domainOfDefinition()->bounds();
    Ref<Buffer> buffer;
    if (DyRectContainsRect(d, r)) {
        buffer = fromOriginal(r);
    } else if (!DyRectIntersectsRect(d, r)) {
        // Nothing of the crop is inside: a clear buffer of the size asked for.
        const auto w = uint64_t(bounds.size.width), h = uint64_t(bounds.size.height);
        // Made directly in the final format, target and size, and returned from here, because
        // transforming an empty picture would change nothing. Clearing has to happen between the
        // begin and end calls; if begin fails, end is not called.
        if constexpr (texture) {
            Ref<VXImageTextureBuffer> empty = manager->createTextureBufferWithFormat(format, target, w, h, options);
            if (!empty ||
                !empty->beginRenderTexture(true, colorSpace, manager->openGLContextForCurrentThread()->virtualScreen()))
                return nullptr;
            empty->clearBuffer();
            empty->endRenderTexture();
            return empty;
        } else {
            Ref<VXImagePixelBuffer> empty = manager->createPixelBufferWithFormat(format, w, h, options);
            if (!empty || !empty->beginUpdatePixels(false, colorSpace)) return nullptr;
            empty->clearBuffer();
            empty->endUpdatePixels();
            return empty;
        }
    } else {
        // Only the part inside the domain is fetched, then copied into a buffer of the full size
        // of r.
        const DyRect i = DyRectIntersection(d, r);
        Ref<Buffer> part = fromOriginal(i);
        if (!part) return nullptr;
        // This is r seen from the origin of the fetched part. For r = (-10, 0, 40, 40) and d
        // starting at 0, the part starts at 0 and placed is (-10, 0, 40, 40): ten columns on the
        // left stay without pixels from the part.
        const DyRect placed = DyRectMake(r.origin.x - i.origin.x, r.origin.y - i.origin.y, r.size.width, r.size.height);
        if constexpr (texture)
            buffer = manager->createTextureBufferFromImageBuffer(part.get(), sourceTarget, placed, options);
        else
            buffer = manager->createPixelBufferFromImageBuffer(part.get(), placed, options);
    }
    // Without x, r was bounds and the source format and target were the ones asked for, so the
    // buffer is already the answer.
    if (!buffer || !x) return buffer;
    // The buffer's pixel (0, 0) stands for r.origin, so the move there has to act before x. With
    // r.origin.x = 5 and a scale of 2, column 0 lands at 10; the other order would put it at 5.
    const VXAffineTransform moved =
        VXAffineTransform::concat(VXAffineTransform::translation(r.origin.x, r.origin.y), *x);
    if constexpr (texture)
        return manager->createTextureBufferFromImageBuffer(buffer.get(), format, target, &moved, bounds, colorSpace,
                                                           options);
    else
        return manager->createPixelBufferFromImageBuffer(buffer.get(), format, &moved, bounds, colorSpace, options);
}

Ref<VXImagePixelBuffer> VXCroppedImageProvider::createPixelBufferForManager(
    VXImageManager* manager, VXPixelFormat* format, const VXAffineTransform* transformation, const DyRect& bounds,
    DyColorSpace* colorSpace, const KsDictionary* options) {
    if (!isExactClass())
        return VXImageProvider::createPixelBufferForManager(manager, format, transformation, bounds, colorSpace,
                                                            options);
    // The 0 fills the target parameter, which has no effect on pixel buffers.
    return renderCropped<VXImagePixelBuffer>(manager, format, 0, transformation, bounds, colorSpace, options);
}

Ref<VXImageTextureBuffer> VXCroppedImageProvider::createTextureBufferForManager(
    VXImageManager* manager, VXPixelFormat* format, uint32_t target, const VXAffineTransform* transformation,
    const DyRect& bounds, DyColorSpace* colorSpace, const KsDictionary* options) {
    if (!isExactClass())
        return VXImageProvider::createTextureBufferForManager(manager, format, target, transformation, bounds,
                                                              colorSpace, options);
    return renderCropped<VXImageTextureBuffer>(manager, format, target, transformation, bounds, colorSpace, options);
}

// Image-buffer provider

VXImageBufferProvider::VXImageBufferProvider() = default;
VXImageBufferProvider::~VXImageBufferProvider() = default;

Ref<VXImageBufferProvider> VXImageBufferProvider::make(VXImageBuffer* buffer, const KsDictionary* options) {
    // The class stands as the receiver of the exception because no instance exists yet.
    if (!buffer || !buffer->isInitialized())
        GFThrowException(staticClass(), "initWithVXImageBuffer:options:", KsGenericException,
                         "Argument \"%s\" does not verify \"%s\"", "buffer",
                         "[buffer status] >= kVXImageBufferStatus_Initialized");
    Ref<VXImageBufferProvider> made = Ref<VXImageBufferProvider>::adopt(new VXImageBufferProvider());
    made->buffer_ = buffer;
    DyRect bounds = buffer->boundsRect();
    // The offset is added to the buffer's own origin and does not replace it: (10, 20) moves
    // bounds that start at (0, 0) to (10, 20). A value that is not a boxed point is ignored
    // without an error.
    if (const KsValue* origin = options ? options->find("imageBuffer.origin") : nullptr) {
        if (const KsBoxed* box = origin->getIfBoxed(); box && box->type == KsBoxedType::Point) {
            bounds.origin.x += box->v[0];
            bounds.origin.y += box->v[1];
        }
    }
    made->domain_ = VXRegion::regionWithRect(bounds);
    return made;
}

// The digest is written only for an image buffer; for other sources sourceMD5 stays untouched. The
// buffer's state is not tested here, so an uninitialised buffer passes and then raises in make.
bool VXImageBufferProvider::isCompatibleWithSource(const KsValue& source, VXMD5* sourceMD5) {
    auto* buffer = ksCast<VXImageBuffer>(source.getIfObject());
    if (!buffer) return false;
    if (sourceMD5) *sourceMD5 = digestOfIdentifier(buffer->identifier());
    return true;
}

Ref<VXImageProvider> VXImageBufferProvider::createProviderWithSource(const KsValue& source,
                                                                     const KsDictionary* options) {
    // A source of another kind gives null, not an exception.
    auto* buffer = ksCast<VXImageBuffer>(source.getIfObject());
    return buffer ? Ref<VXImageProvider>(make(buffer, options)) : nullptr;
}

Ref<VXRegion> VXImageBufferProvider::domainOfDefinition() const { return domain_; }
KsValue VXImageBufferProvider::sourceRepresentation() const { return KsValue(Ref<KsObject>(buffer_.get())); }
DyColorSpace* VXImageBufferProvider::colorSpace() const { return buffer_->colorSpace(); }
// Only a pixelAlpha() of exactly 1 counts as having no alpha; other values report alpha.
bool VXImageBufferProvider::hasAlpha() const { return buffer_->pixelFormat()->pixelAlpha() != 1; }
VXPixelFormat* VXImageBufferProvider::nativePixelFormat() const { return buffer_->pixelFormat(); }
uint32_t VXImageBufferProvider::nativeTextureTarget() const {
    // A buffer that is not a texture answers 0, the same as the base default for no native target.
    auto* texture = ksCast<VXImageTextureBuffer>(buffer_.get());
    return texture ? texture->target() : 0;
}

// Only the buffer's own format is offered, which fits the create functions below: they ignore the
// format argument.
std::vector<VXPixelFormat*> VXImageBufferProvider::supportedPixelBufferFormatsForManager(VXImageManager*) const {
    return {buffer_->pixelFormat()};
}

// Unlike the formats below, the targets are listed without looking at the context, so a caller has
// to ask for both.
std::vector<uint32_t> VXImageBufferProvider::supportedTextureBufferTargetsForManager(VXImageManager*) const {
    return {kTextureRectangle, kTexture2D};
}

std::vector<VXPixelFormat*> VXImageBufferProvider::supportedTextureBufferFormatsForManager(
    VXImageManager* manager) const {
    if (!manager || !manager->openGLContext()) return {};
    // A format the current context cannot take is reported as none, even though the buffer itself
    // exists.
    if (!buffer_->pixelFormat()->isSupportedOnContext(manager->openGLContextForCurrentThread())) return {};
    return {buffer_->pixelFormat()};
}

Ref<VXImagePixelBuffer> VXImageBufferProvider::createPixelBufferForManager(VXImageManager* manager, VXPixelFormat*,
                                                                           const VXAffineTransform*,
                                                                           const DyRect& bounds, DyColorSpace*,
                                                                           const KsDictionary* options) {
    // The class reports support for cropping but not for transformation or colour matching, which
    // is why bounds is the only part of the geometry and colour request handed on.
    if (!manager) return nullptr;
    return manager->_createPixelBufferFromImageBuffer(buffer_.get(), bounds, true, 0, options);
}

Ref<VXImageTextureBuffer> VXImageBufferProvider::createTextureBufferForManager(VXImageManager* manager, VXPixelFormat*,
                                                                               uint32_t target,
                                                                               const VXAffineTransform*,
                                                                               const DyRect& bounds, DyColorSpace*,
                                                                               const KsDictionary* options) {
    if (!manager) return nullptr;
    // Unlike the format, the target is passed on, as the texture has to be made for it from the
    // start.
    return manager->_createTextureBufferFromImageBuffer(buffer_.get(), target, bounds, true, 0, options);
}

// Exporters

VXImageExporter::VXImageExporter() = default;
// Nothing is released here: the exporter keeps its manager as a plain pointer, because the manager
// owns the exporter and a counted reference back would form a cycle.
VXImageExporter::~VXImageExporter() = default;
