/*
 * Turns the port's image into a texture and binds it for the duration of a drawing call. Setting
 * obtains the texture from textureForContext, binds it and records the previous state in saved_;
 * unsetting uses that record to undo the binding. The calls must come in pairs on the same unit,
 * because there is one saved state and one bound_ flag for the port.
 */
#include "patches/visual/VXOpenGLPort_Image.h"

#include <algorithm>

#include "image/VXImage.h"
#include "image/VXImageManager.h"
#include "image/VXImageProvider.h"
#include "patches/visual/VXVisualSupport.h"
#include "render/VXZGLContext.h"

KS_DEFINE_CLASS(VXOpenGLPort_Image, VXImagePort, ksFactory<VXOpenGLPort_Image>())

VXOpenGLPort_Image::VXOpenGLPort_Image() { _setFlags(kVXPortFlagRenderState | kVXPortFlagRenderingUse); }
VXOpenGLPort_Image::~VXOpenGLPort_Image() = default;

void VXOpenGLPort_Image::setOnOpenGLContext(VXContext* context) {
    setOnOpenGLContextUnit(context, GL_TEXTURE0, DyRect{}, GL_TEXTURE_RECTANGLE, 0, KsValue());
}

void VXOpenGLPort_Image::unsetOnOpenGLContext(VXContext* context) { unsetOnOpenGLContextUnit(context, GL_TEXTURE0); }

VXImageTextureBuffer* VXOpenGLPort_Image::textureForContext(VXContext* context, uint32_t target) {
    VXImage* image = imageValue();
    auto* gl = ksCast<VXOpenGLContext>(context);
    // An infinite image has no finite area to make a texture from, so it is treated like a missing
    // image and the cached texture is dropped.
    if (!image || !gl || !gl->imageManager() || image->isInfinite()) {
        textureImage_ = nullptr;
        texture_ = nullptr;
        return nullptr;
    }
    if (textureImage_.get() == image && texture_ && texture_->target() == target) return texture_.get();
    VXImageManager* manager = gl->imageManager();
    VXImageProvider* provider = image->provider();
    std::vector<uint32_t> targets = provider->supportedTextureBufferTargetsForManager(manager);
    if (targets.empty()) return nullptr;
    // The requested target is a preference: if the provider does not support it, its first
    // supported target is used.
    if (std::find(targets.begin(), targets.end(), target) == targets.end()) target = targets.front();
    std::vector<VXPixelFormat*> formats = provider->supportedTextureBufferFormatsForManager(manager);
    texture_ = provider->createTextureBufferForManager(manager, formats.empty() ? nullptr : formats.front(), target,
                                                       image->transformation(), image->bounds(), nullptr, nullptr);
    // The image is remembered only along with a texture, so a failed creation is tried again on
    // the next call.
    textureImage_ = texture_ ? Ref<KsObject>(image) : nullptr;
    return texture_.get();
}

void VXOpenGLPort_Image::setOnOpenGLContextUnit(VXContext* context, uint32_t unit, const DyRect&, uint32_t target,
                                                uint64_t, const KsValue&) {
    // Cleared first, so that after any early return the matching unset does nothing.
    bound_ = false;
    ZGLContextObj platform = VXVisualPlatformContext(context);
    if (!platform) return;
    VXImageTextureBuffer* texture = textureForContext(context, target);
    if (!texture) return;
    saved_ = {};
    // The fixed pipeline has fewer texture units than shaders have image units: beyond its units
    // there is no texture enable or texture matrix to set, only the binding.
    GLint fixedUnits = 0;
    {
        VXVisualGLLock lock(platform);
        glGetIntegerv(GL_MAX_TEXTURE_COORDS, &fixedUnits);
    }
    // With 8 fixed units, GL_TEXTURE7 gets the fixed-pipeline state and GL_TEXTURE8 only the
    // binding. The minimum of 1 keeps unit 0 fixed even if the query gives 0. The choice is stored
    // because unbinding must use the same one.
    fixedFunction_ = unit < GL_TEXTURE0 + uint32_t(std::max(fixedUnits, 1));
    texture->bindTextureToZGLContext(platform, unit, fixedFunction_, nullptr, &saved_, false, fixedFunction_);
    bound_ = true;
}

void VXOpenGLPort_Image::unsetOnOpenGLContextUnit(VXContext* context, uint32_t unit) {
    if (!bound_) return;
    bound_ = false;
    ZGLContextObj platform = VXVisualPlatformContext(context);
    if (platform && texture_) texture_->unbindTextureFromZGLContext(platform, unit, &saved_, false, fixedFunction_);
}
