#include "patches/common/VXOpenGLPort_Image.h"

#include <algorithm>
#include <cstring>

#include "image/VXImage.h"
#include "image/VXImageManager.h"
#include "image/VXImageProvider.h"
#include "patches/common/VXVisualSupport.h"
#include "render/VXZGLContext.h"

KS_DEFINE_CLASS(VXOpenGLPort_Image, VXImagePort, ksFactory<VXOpenGLPort_Image>())

VXOpenGLPort_Image::VXOpenGLPort_Image() { _setFlags(kVXPortFlagRenderState | kVXPortFlagRenderingUse); }
VXOpenGLPort_Image::~VXOpenGLPort_Image() = default;

void VXOpenGLPort_Image::setOnOpenGLContext(VXContext* context) {
    // The image says how it wants to be textured: its target (else its provider's native one, else
    // a rectangle), its mipmap levels and an extra texture matrix.
    VXImage* image = imageValue();
    uint32_t target = 0;
    uint64_t levels = 0;
    KsValue matrix;
    if (image) {
        if (std::optional<KsValue> t = image->metadataForKey("textureTarget"); t && t->isNumeric())
            target = uint32_t(std::max<int64_t>(0, t->integerValue()));
        if (!target && image->provider()) target = image->provider()->nativeTextureTarget();
        if (std::optional<KsValue> l = image->metadataForKey("textureLevels"); l && l->isNumeric())
            levels = uint64_t(std::max<int64_t>(0, l->integerValue()));
        if (std::optional<KsValue> m = image->metadataForKey("textureMatrix")) matrix = *m;
    }
    setOnOpenGLContextUnit(context, GL_TEXTURE0, DyRect{}, target ? target : uint32_t(GL_TEXTURE_RECTANGLE), levels,
                           matrix);
}

void VXOpenGLPort_Image::unsetOnOpenGLContext(VXContext* context) { unsetOnOpenGLContextUnit(context, GL_TEXTURE0); }

void VXOpenGLPort_Image::setOnOpenGLContextUnit(VXContext* context, uint32_t unit, const DyRect& bounds,
                                                uint32_t target, uint64_t levels, const KsValue& matrix) {
    bound_ = false;
    auto* gl = ksCast<VXOpenGLContext>(context);
    ZGLContextObj platform = VXVisualPlatformContext(context);
    if (!gl || !platform) return;
    if (!cache_) cache_ = VXImagePort_Cache::makeWithPatch(parentPatch());
    cache_->updateWithImage(imageValue());
    double external[16];
    const double* m = nullptr;
    if (const KsBoxed* box = matrix.getIfBoxed(); box && box->type == KsBoxedType::Matrix4) {
        std::copy(box->v, box->v + 16, external);
        m = external;
    } else if (const KsBytes* bytes = matrix.getIfData(); bytes && bytes->size() == sizeof external) {
        // The metadata form: data of 16 doubles, column-major.
        std::memcpy(external, bytes->data(), sizeof external);
        m = external;
    }
    // The fixed pipeline has fewer texture units than shaders have image units: beyond its units
    // there is no texture enable or texture matrix to set, only the binding.
    GLint fixedUnits = 0;
    {
        VXVisualGLLock lock(platform);
        glGetIntegerv(GL_MAX_TEXTURE_COORDS, &fixedUnits);
    }
    fixedFunction_ = unit < GL_TEXTURE0 + uint32_t(std::max(fixedUnits, 1));
    bound_ = cache_->setOnOpenGLContext(gl, unit, bounds, VXImagePort_Cache::kAnyTransformation, target, levels,
                                        fixedFunction_ ? m : nullptr, fixedFunction_);
}

void VXOpenGLPort_Image::unsetOnOpenGLContextUnit(VXContext* context, uint32_t unit) {
    if (!bound_) return;
    bound_ = false;
    if (auto* gl = ksCast<VXOpenGLContext>(context)) cache_->unsetOnOpenGLContext(gl, unit, fixedFunction_);
}

void VXOpenGLPort_Image::_clearTexture() {
    if (cache_) cache_->clearTexture();
}
