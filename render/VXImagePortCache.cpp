/*
 * Turns an image port's current image into an OpenGL texture and binds it, making a new texture
 * when the kept one no longer fits. updateWithImage swaps the image and drops the texture if the
 * provider differs; setOnOpenGLContext then checks the request with reusable, has the image
 * manager make a texture where needed, and records what it was made from for the next check. A
 * successful set leaves bound_ true and the state to restore in savedState_, which
 * unsetOnOpenGLContext uses up, so the two calls are paired on the same context and unit.
 */
#include "render/VXImagePortCache.h"

#include <algorithm>

#include "graph/GFLog.h"
#include "image/VXImage.h"
#include "image/VXImageManager.h"
#include "platform/Ks/core/KsFormat.h"
#include "render/VXOpenGLContext.h"
#include "render/VXZGLContext.h"
#include "runtime/VXIteration.h"
#include "runtime/VXPatch.h"

KS_DEFINE_CLASS(VXImagePort_Cache, KsObject, nullptr)

namespace {
const VXAffineTransform kAny{};
constexpr uint32_t kTextureRectangle = 0x84F5;
constexpr uint32_t kPrecompilation = 2;
}  // namespace

// A marker recognised by its address, so a caller's transformation with equal contents still
// counts as a real one.
const VXAffineTransform* const VXImagePort_Cache::kAnyTransformation = &kAny;

VXImagePort_Cache::VXImagePort_Cache(VXPatch* patch) : slots_(1), patch_(patch) {}
VXImagePort_Cache::~VXImagePort_Cache() { _clearCachedTextures(); }

Ref<VXImagePort_Cache> VXImagePort_Cache::makeWithPatch(VXPatch* patch) {
    return Ref<VXImagePort_Cache>::adopt(new VXImagePort_Cache(patch));
}

void VXImagePort_Cache::updateWithImage(VXImage* image) {
    if (image != image_.get()) {
        image_ = Ref<VXImage>(image);
        // The provider's MD5 decides, not the image object: a new image with an equal MD5 keeps
        // the texture, and reusable later checks whether its geometry still matches.
        if (texture_ && (!image || !image->provider() || image->provider()->providerMD5() != textureProviderMD5_))
            clearTexture();
    }
    if (!image)
        for (Ref<VXImageTextureBuffer>& slot : slots_) slot = nullptr;
}

// The slot that also refers to this texture is left alone, so the texture can outlive this call
// until its iteration makes another.
void VXImagePort_Cache::clearTexture() {
    texture_ = nullptr;
    textureTransformation_.reset();
}

void VXImagePort_Cache::_clearCachedTextures() { slots_.clear(); }

bool VXImagePort_Cache::reusable(const DyRect& bounds, const VXAffineTransform* transformation, uint32_t target,
                                 uint64_t levels) const {
    if (!texture_ || texture_->target() != target || !(textureBounds_ == bounds)) return false;
    if (transformation != kAnyTransformation) {
        const VXAffineTransform* kept = textureTransformation_ ? &*textureTransformation_ : nullptr;
        if (transformation != kept && !VXEqualTransformations(transformation, kept)) return false;
    }
    // Just the presence of mipmaps is compared, because the number made may have been cut to what
    // the texture's size allows.
    if ((levels > 0) != (texture_->levels() > 0)) return false;
    // The image's own geometry is folded into the texture: a moved, turned or cropped image of the
    // same provider needs a new one.
    if (image_) {
        const VXAffineTransform* own = image_->transformation();
        const VXAffineTransform* made = textureImageTransformation_ ? &*textureImageTransformation_ : nullptr;
        if ((own == nullptr) != (made == nullptr) || (own && !VXEqualTransformations(own, made))) return false;
        if (!image_->isInfinite() && !(image_->bounds() == textureImageBounds_)) return false;
    }
    return true;
}

bool VXImagePort_Cache::setOnOpenGLContext(VXOpenGLContext* context, uint32_t unit, const DyRect& bounds,
                                           const VXAffineTransform* transformation, uint32_t target,
                                           uint64_t mipmappingLevels, const double* matrix, bool fixedFunction) {
    // Cleared before any early return, so that an unset after a failed set does nothing.
    bound_ = false;
    if (!context || !context->openGLContext()) return false;
    VXIterationManager* iterations = context->iterationManager();
    const bool nested = patch_ && patch_->parentPatch();
    // Outside a parent patch the iteration index is ignored and slot 0 is used.
    const uint64_t iteration = nested && iterations ? iterations->currentIndex : 0;
    if (!reusable(bounds, transformation, target, mipmappingLevels)) clearTexture();

    if (!texture_ && image_ && !image_->isInfinite()) {
        VXImageManager* manager = context->imageManager();
        // Geometry: an explicit transformation onto a rectangle texture is used as given; otherwise
        // the image is fitted into a texture the context can hold.
        std::optional<VXAffineTransform> used;
        DyRect textureBounds = bounds;
        const bool explicitTransformation = transformation && transformation != kAnyTransformation;
        if (explicitTransformation && target == kTextureRectangle) {
            used = *transformation;
        } else {
            const uint64_t most = context->openGLContext()->maxTextureSizeForTarget(target);
            used = VXOpenGLContext::_providerTransformationForImage(image_.get(), bounds, target, most, &textureBounds);
        }
        KsDictionary options =
            context->imageManagerDefaultOptions() ? *context->imageManagerDefaultOptions() : KsDictionary();
        options.set("imageManager.imageBuffer.relaxedPixelFormat", KsValue(true));
        if (mipmappingLevels > 0) {
            // The longer side sets the limit: if the sides allow 8 and 6 levels and 10 are asked
            // for, 8 are made.
            const uint64_t fit = std::max(GetMaxMipmapLevel(uint64_t(textureBounds.size.width)),
                                          GetMaxMipmapLevel(uint64_t(textureBounds.size.height)));
            options.set("texture.mipmapping", KsValue(int64_t(std::min(mipmappingLevels, fit))));
        }
        if (patch_ && patch_->_renderingInfo() && (patch_->_renderingInfo()->flags & kPrecompilation))
            options.set("imageManager.imageBuffer.precompilation", KsValue(true));
        uint64_t needed = 1;
        if (nested && iterations) needed = std::max<uint64_t>(iterations->totalCount, 1);
        // Growth at least doubles and never shrinks. One slot with needed 1 becomes 2; two slots
        // with needed 5 become max(4, 6) = 6; six with needed 6 become max(12, 7) = 12.
        if (slots_.size() < needed + 1)
            slots_.resize(std::max<size_t>(slots_.size() * 2, needed < 2 ? 2 : size_t(needed + 1)));
        // The iteration's old texture is let go before the new one is made, so this cache does not
        // hold both at once.
        if (iteration < slots_.size()) slots_[size_t(iteration)] = nullptr;
        VXImageProvider* provider = image_->provider();
        DyColorSpace* space = context->colorSpace();
        // With matching disabled the texture is requested in the provider's own colour space
        // instead of the context's.
        if (std::optional<KsValue> off = image_->metadataForKey("disableColorMatching"); off && off->boolValue())
            space = provider->colorSpace();
        if (manager && space) {
            texture_ = manager->createTextureBufferFromProvider(
                provider, context->openGLContext()->renderingPixelFormat(), target, used ? &*used : nullptr,
                textureBounds, space, &options);
        }
        if (texture_) {
            textureProviderMD5_ = provider->providerMD5();
            // The requested bounds are kept, not the fitted textureBounds, because reusable
            // compares them with the next request.
            textureBounds_ = bounds;
            textureTransformation_ = used;
            if (const VXAffineTransform* own = image_->transformation())
                textureImageTransformation_ = *own;
            else
                textureImageTransformation_.reset();
            textureImageBounds_ = image_->bounds();
            if (iteration < slots_.size()) slots_[size_t(iteration)] = texture_;
        } else {
            GFLog("Failed creating texture on %@ from image %@", static_cast<KsObject*>(context),
                  static_cast<KsObject*>(image_.get()));
        }
    }
    if (!texture_) return false;
    // Starts empty for each bind; the bind below receives it, and the matching unbind gets the
    // same object.
    savedState_ = {};
    texture_->bindTextureToZGLContext(context->openGLContext()->ZGLContext(), unit, fixedFunction,
                                      fixedFunction ? matrix : nullptr, &savedState_, false, fixedFunction);
    bound_ = true;
    return true;
}

void VXImagePort_Cache::unsetOnOpenGLContext(VXOpenGLContext* context, uint32_t unit, bool fixedFunction) {
    if (!bound_) return;
    bound_ = false;
    if (context && context->openGLContext() && texture_)
        texture_->unbindTextureFromZGLContext(context->openGLContext()->ZGLContext(), unit, &savedState_, false,
                                              fixedFunction);
}
