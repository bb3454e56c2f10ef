/*
 * Converts an image into pixels or an OpenGL texture when a plug-in locks it, and keeps the last
 * result of each kind for the next lock. An object is made from an image and a graphics context;
 * each lock then checks its arguments, tries its cached buffer and otherwise goes through convert,
 * which renders the provider's whole domain and passes it to the image manager. Both kinds of lock
 * hold one recursive mutex from a successful lock to the matching unlock, so a thread may hold
 * both at once, and the unlock must come from the thread that locked. The queries read the locked
 * buffer, and binding a texture belongs between its lock and unlock.
 */
#include "plugin/VXPlugInInputImage.h"

#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "image/VXImage.h"
#include "image/VXImageManager.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXPixelFormat.h"
#include "image/VXRegion.h"
#include "platform/Dy/DyColorSpace.h"
#include "plugin/VXPlugIn.h"
#include "render/VXGraphicsContext.h"
#include "render/VXOpenGLContext.h"
#include "render/VXZGLContext.h"

KS_DEFINE_CLASS(VXPlugInInputImage, KsObject, nullptr)
KS_REGISTER_CLASS(VXPlugInInputImage)

namespace {

// Exact comparison without tolerance: widths of 100 and 100.5 count as different, so a cached
// buffer is reused only for the very same rectangle.
bool equalRects(const DyRect& a, const DyRect& b) {
    return a.origin.x == b.origin.x && a.origin.y == b.origin.y && a.size.width == b.size.width &&
           a.size.height == b.size.height;
}

// glGetError also clears the flag it returns, and an error left unread by an earlier OpenGL call
// is reported under this function's name.
void logGLError(const char* function) {
    GLenum error = glGetError();
    if (error != GL_NO_ERROR)
        GFLog("OpenGL error 0x%04X (%s) in function \"%s\"", unsigned(error),
              reinterpret_cast<const char*>(gluErrorString(error)), function);
}

}  // namespace

VXPlugInInputImage::VXPlugInInputImage() = default;
VXPlugInInputImage::~VXPlugInInputImage() = default;

// Returns null unless there is an image and the context is a graphics context with an image
// manager, so convert can use both without checking them.
Ref<VXPlugInInputImage> VXPlugInInputImage::make(VXImage* image, VXContext* context) {
    auto* graphics = ksCast<VXGraphicsContext>(context);
    if (!image || !graphics || !graphics->imageManager()) return nullptr;
    auto input = Ref<VXPlugInInputImage>::adopt(new VXPlugInInputImage());
    input->image_ = Ref<VXImage>(image);
    input->imageManager_ = Ref<VXImageManager>(graphics->imageManager());
    if (graphics->imageManagerDefaultOptions()) input->defaultOptions_ = *graphics->imageManagerDefaultOptions();
    uint32_t target = 0;
    // The texture target is settled once, here: the image's own metadata wins, then the provider's
    // native target, then a rectangle texture. Metadata that is not an integer counts as 0 and
    // falls through to the next choice.
    if (std::optional<KsValue> t = image->metadataForKey("textureTarget")) target = uint32_t(t->getIfInt().value_or(0));
    if (!target && image->provider()) target = image->provider()->nativeTextureTarget();
    if (!target) target = GL_TEXTURE_RECTANGLE;
    input->target_ = target;
    // Only an OpenGL context supplies the size limit and the rendering format. Texture locks are
    // refused without that format, while host memory locks do not need it.
    if (auto* gl = ksCast<VXOpenGLContext>(context)) {
        if (VXZGLContext* zgl = gl->openGLContext()) {
            input->maxTextureSize_ = zgl->maxTextureSizeForTarget(target);
            input->renderingPixelFormat_ = zgl->renderingPixelFormat();
        }
    }
    // Data shorter than 128 bytes (16 doubles of 8 bytes) is ignored, and textureMatrix then
    // answers null.
    if (std::optional<KsValue> m = image->metadataForKey("textureMatrix"))
        if (const KsBytes* bytes = m->getIfData(); bytes && bytes->size() >= 16 * sizeof(double)) {
            // The metadata holds 16 doubles; plug-ins are handed single precision.
            double stored[16];
            // Copied rather than read in place because the bytes need not be aligned for doubles.
            std::memcpy(stored, bytes->data(), sizeof stored);
            input->textureMatrix_ = std::vector<float>(std::begin(stored), std::end(stored));
        }
    return input;
}

std::string VXPlugInInputImage::description() const {
    return KsFormat("<%s = %p | image = %@ | pixel buffer = %@ | texture buffer = %@>", className().c_str(), this,
                    image_.get(), pixelBuffer_.get(), textureBuffer_.get());
}

// An infinite image has no usable rectangle, so it answers the zero rectangle just as a missing
// image does.
DyRect VXPlugInInputImage::imageBounds() const {
    if (!image_ || image_->isInfinite()) return DyRect{};
    return image_->bounds();
}

DyColorSpace* VXPlugInInputImage::imageColorSpace() const {
    return image_ && image_->provider() ? image_->provider()->colorSpace() : nullptr;
}

// True unless the metadata holds a true boolean; a missing entry or a value of another type leaves
// matching on.
bool VXPlugInInputImage::shouldColorMatch() const {
    std::optional<KsValue> v = image_ ? image_->metadataForKey("disableColorMatching") : std::nullopt;
    return !(v && v->getIfBool().value_or(false));
}

// Shared by both locks: the host memory lock passes target 0, the texture lock its settled target.
// Null means there was nothing to convert or no buffer could be made; a KsException passes through
// to the lock, which logs it.
Ref<VXImageBuffer> VXPlugInInputImage::convert(VXPixelFormat* format, uint32_t target, const DyRect& bounds,
                                               DyColorSpace* colorSpace, const KsDictionary& options) {
    VXImageProvider* provider = image_->provider();
    if (!provider) return nullptr;
    Ref<VXRegion> domain = provider->domainOfDefinition();
    // The whole domain is rendered below, so it must be finite and not empty.
    if (!domain || domain->isEmpty() || domain->isInfinite()) return nullptr;
    DyRect whole = domain->bounds();
    // The provider's own buffer of its whole domain, converted with the image's transformation
    // into the rectangle, format and colour space asked for.
    Ref<VXImageBuffer> native;
    std::vector<VXPixelFormat*> formats = provider->supportedPixelBufferFormatsForManager(imageManager_.get());
    if (!formats.empty()) {
        // The requested format is preferred when the provider offers it, otherwise the provider's
        // first one is taken and the image manager converts from it.
        VXPixelFormat* first = std::find(formats.begin(), formats.end(), format) != formats.end() ? format : formats[0];
        native = provider->createPixelBufferForManager(imageManager_.get(), first, nullptr, whole, nullptr, &options);
    }
    // Reached when the provider lists no pixel buffer formats and also when making the pixel
    // buffer failed; its first texture format and target are used then.
    if (!native) {
        std::vector<uint32_t> targets = provider->supportedTextureBufferTargetsForManager(imageManager_.get());
        std::vector<VXPixelFormat*> textures = provider->supportedTextureBufferFormatsForManager(imageManager_.get());
        if (!targets.empty() && !textures.empty())
            native = provider->createTextureBufferForManager(imageManager_.get(), textures[0], targets[0], nullptr,
                                                             whole, nullptr, &options);
    }
    if (!native) return nullptr;
    // The buffer covers the domain from its origin, so it has to be moved back there: with a
    // domain at (10, 20), the buffer's corner lands on (10, 20). The image's transformation, if it
    // has one, is combined with that move.
    VXAffineTransform placement = VXAffineTransform::translation(whole.origin.x, whole.origin.y);
    if (const VXAffineTransform* t = image_->transformation()) placement = VXAffineTransform::concat(placement, *t);
    return imageManager_->_createImageBufferFromImageBuffer(native.get(), format, target, &placement, bounds,
                                                            colorSpace, &options);
}

// ---- host memory ----

bool VXPlugInInputImage::lockBufferRepresentationWithPixelFormat(const std::string& name, DyColorSpace* colorSpace,
                                                                 const DyRect& bounds) {
    // Tested separately because the mutex is recursive and would let the same thread in a second
    // time.
    if (pixelBuffer_) return false;
    VXPixelFormat* format = VXPlugInPixelFormatFromName(name);
    if (!format || !colorSpace || !format->isValidColorSpace(colorSpace)) return false;
    if (DyRectIsEmpty(bounds)) return false;
    std::unique_lock<std::recursive_mutex> hold(mutex_);
    // The cached buffer outlives an unlock, so locking again with the same format, an equal colour
    // space and the same bounds costs no conversion.
    if (pixelBufferCached_ && pixelBufferCached_->pixelFormat() == format &&
        DyColorSpaceEqualToColorSpace(pixelBufferCached_->colorSpace(), colorSpace) &&
        equalRects(pixelBufferBounds_, bounds)) {
        pixelBuffer_ = pixelBufferCached_;
        // Releasing the guard gives up its ownership without unlocking, so the mutex stays held
        // until unlockBufferRepresentation.
        hold.release();
        return true;
    }
    // Dropped before the conversion, so a failure leaves no older result behind to be taken for
    // the new request.
    pixelBufferCached_ = nullptr;
    KsDictionary options = defaultOptions_;
    options.set("imageManager.imageBuffer.flippedState", KsValue(int64_t(1)));
    Ref<VXImageBuffer> made;
    try {
        made = convert(format, 0, bounds, colorSpace, options);
    } catch (const KsException& e) {
        GFLog("%@: Failed converting %@ (%@)", this, image_.get(), std::string(e.reason()));
        made = nullptr;
    }
    // Counts attempts, failed ones included; locks served from the cache are not counted.
    ++bufferConversions_;
    pixelBufferCached_ = ksCast<VXImagePixelBuffer>(made);
    // A null result or a buffer of another class ends here, and the guard, still owning the mutex,
    // unlocks it on return.
    if (!pixelBufferCached_) return false;
    pixelBufferBounds_ = bounds;
    pixelBuffer_ = pixelBufferCached_;
    hold.release();  // held until unlockBufferRepresentation
    return true;
}

size_t VXPlugInInputImage::bufferPixelsWide() const { return pixelBuffer_ ? pixelBuffer_->pixelsWide() : 0; }
size_t VXPlugInInputImage::bufferPixelsHigh() const { return pixelBuffer_ ? pixelBuffer_->pixelsHigh() : 0; }
std::string VXPlugInInputImage::bufferPixelFormat() const {
    return pixelBuffer_ ? VXPlugInNameFromPixelFormat(pixelBuffer_->pixelFormat()) : std::string();
}
DyColorSpace* VXPlugInInputImage::bufferColorSpace() const {
    return pixelBuffer_ ? pixelBuffer_->colorSpace() : nullptr;
}
const void* VXPlugInInputImage::bufferBaseAddress() const {
    return pixelBuffer_ ? pixelBuffer_->baseAddress() : nullptr;
}
size_t VXPlugInInputImage::bufferBytesPerRow() const { return pixelBuffer_ ? pixelBuffer_->bytesPerRow() : 0; }

// Does nothing when no buffer is locked, which keeps the mutex from being unlocked without a
// matching lock. The pixels stay in the cache, but an address obtained earlier must not be used
// after this, since a later lock may replace them.
void VXPlugInInputImage::unlockBufferRepresentation() {
    if (!pixelBuffer_) return;
    pixelBuffer_ = nullptr;
    mutex_.unlock();
}

// ---- textures ----

uint64_t VXPlugInInputImage::mipmapLevelsForBounds(uint64_t textureLevels, const DyRect& adjusted) {
    if (!textureLevels) return 0;
    uint64_t highest =
        std::max(GetMaxMipmapLevel(uint64_t(adjusted.size.width)), GetMaxMipmapLevel(uint64_t(adjusted.size.height)));
    return std::min(textureLevels, highest);
}

// The origin stays and only the size is cut, without scaling: with a limit of 4096, a 5000 by 300
// rectangle becomes 4096 by 300. A limit of 0 means unknown and cuts nothing.
DyRect VXPlugInInputImage::adjustedTextureBounds(const DyRect& bounds) const {
    DyRect r = DyRectIntegral(bounds);
    if (maxTextureSize_) {
        // Larger rectangles are cut to the largest texture the context takes.
        r.size.width = std::min(r.size.width, double(maxTextureSize_));
        r.size.height = std::min(r.size.height, double(maxTextureSize_));
    }
    return r;
}

bool VXPlugInInputImage::lockTextureRepresentationWithColorSpace(DyColorSpace* colorSpace, const DyRect& bounds) {
    if (textureBuffer_ || !colorSpace) return false;
    if (DyRectIsEmpty(bounds)) return false;
    std::unique_lock<std::recursive_mutex> hold(mutex_);
    if (textureBufferCached_ && DyColorSpaceEqualToColorSpace(textureBufferCached_->colorSpace(), colorSpace) &&
        equalRects(textureBufferBounds_, bounds)) {
        textureBuffer_ = textureBufferCached_;
        hold.release();
        return true;
    }
    textureBufferCached_ = nullptr;
    if (!renderingPixelFormat_) return false;
    DyRect adjusted = adjustedTextureBounds(bounds);
    KsDictionary options = defaultOptions_;
    options.set("imageManager.imageBuffer.relaxedPixelFormat", KsValue(true));
    uint64_t levels = 0;
    // Negative level counts are raised to 0 before the cast, which would otherwise turn -1 into a
    // huge unsigned number.
    if (std::optional<KsValue> l = image_->metadataForKey("textureLevels"))
        levels = mipmapLevelsForBounds(uint64_t(std::max<int64_t>(0, l->getIfInt().value_or(0))), adjusted);
    if (levels) options.set("texture.mipmapping", KsValue(levels, KsNumberType::UInt64));
    Ref<VXImageBuffer> made;
    try {
        made = convert(renderingPixelFormat_, target_, adjusted, colorSpace, options);
    } catch (const KsException& e) {
        GFLog("%@: Failed converting %@ (%@)", this, image_.get(), std::string(e.reason()));
        made = nullptr;
    }
    ++textureConversions_;
    textureBufferCached_ = ksCast<VXImageTextureBuffer>(made);
    if (!textureBufferCached_) return false;
    textureBufferBounds_ = adjusted;
    textureBuffer_ = textureBufferCached_;
    // As with host memory, the mutex stays locked past the return, here until
    // unlockTextureRepresentation.
    hold.release();
    return true;
}

size_t VXPlugInInputImage::texturePixelsWide() const { return textureBuffer_ ? textureBuffer_->pixelsWide() : 0; }
size_t VXPlugInInputImage::texturePixelsHigh() const { return textureBuffer_ ? textureBuffer_->pixelsHigh() : 0; }
uint32_t VXPlugInInputImage::textureTarget() const { return textureBuffer_ ? textureBuffer_->target() : 0; }
uint32_t VXPlugInInputImage::textureName() const { return textureBuffer_ ? textureBuffer_->name() : 0; }
DyColorSpace* VXPlugInInputImage::textureColorSpace() const {
    return textureBuffer_ ? textureBuffer_->colorSpace() : nullptr;
}
bool VXPlugInInputImage::textureFlipped() const { return textureBuffer_ && textureBuffer_->isFlipped(); }
// Unlike the other texture queries this needs no lock, as the matrix was read when the object was
// made.
const float* VXPlugInInputImage::textureMatrix() const { return textureMatrix_ ? textureMatrix_->data() : nullptr; }

void VXPlugInInputImage::bindTextureRepresentationToZGLContext(ZGLContextObj cgl_ctx, uint32_t unit,
                                                               bool normalizeCoordinates) {
    // Checked before the buffer, so a null context raises even when no texture is locked.
    if (!cgl_ctx)
        GFThrowException(this,
                         "bindTextureRepresentationToZGLContext:textureUnit:normalizeCoordinates:", KsGenericException,
                         "Argument \"%s\" cannot be null", "zgl_ctx");
    if (!textureBuffer_) return;
    double external[16];
    // The binding call takes doubles, so the stored floats are widened again; without a matrix it
    // gets null.
    if (textureMatrix_)
        for (int i = 0; i < 16; ++i) external[i] = (*textureMatrix_)[size_t(i)];
    textureBuffer_->bindTextureToZGLContext(cgl_ctx, unit, normalizeCoordinates, textureMatrix_ ? external : nullptr,
                                            &savedState_);
    logGLError("-[VXPlugInInputImage bindTextureRepresentationToZGLContext:textureUnit:normalizeCoordinates:]");
}

// Must run before unlockTextureRepresentation: once the texture is unlocked this returns early,
// and what the binding changed is not undone. It hands over the same saved state that was passed
// when binding.
void VXPlugInInputImage::unbindTextureRepresentationFromZGLContext(ZGLContextObj cgl_ctx, uint32_t unit) {
    if (!cgl_ctx)
        GFThrowException(this, "unbindTextureRepresentationFromZGLContext:textureUnit:", KsGenericException,
                         "Argument \"%s\" cannot be null", "zgl_ctx");
    if (!textureBuffer_) return;
    textureBuffer_->unbindTextureFromZGLContext(cgl_ctx, unit, &savedState_);
    logGLError("-[VXPlugInInputImage unbindTextureRepresentationFromZGLContext:textureUnit:]");
}

void VXPlugInInputImage::unlockTextureRepresentation() {
    if (!textureBuffer_) return;
    textureBuffer_ = nullptr;
    mutex_.unlock();
}
