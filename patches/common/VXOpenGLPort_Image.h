#pragma once
// The image input of drawing patches: an image port that, around its patch's run, turns its image
// into a texture through its texture cache and binds it on a texture unit (with the texture's own
// matrix, so that coordinates 0 to 1 cover the image whatever its target and orientation), and
// unbinds it afterwards. The cache keeps the texture while the image's pixels stay the same.
#include "image/VXImagePort.h"
#include "image/VXImageTextureBuffer.h"
#include "render/VXExecutionPrivate.h"
#include "render/VXImagePortCache.h"

class VXOpenGLPort_Image : public VXImagePort, public VXOpenGLImagePort {
    KS_DECLARE_CLASS(VXOpenGLPort_Image)
public:
    VXOpenGLPort_Image();
    void setOnOpenGLContext(VXContext* context) override;
    void unsetOnOpenGLContext(VXContext* context) override;
    void setOnOpenGLContextUnit(VXContext* context, uint32_t unit, const DyRect& bounds, uint32_t target,
                                uint64_t levels, const KsValue& matrix) override;
    void unsetOnOpenGLContextUnit(VXContext* context, uint32_t unit) override;
    void _clearTexture() override;
    // The texture bound by the last set, or null.
    VXImageTextureBuffer* boundTexture() const { return bound_ ? cache_->_texture() : nullptr; }
    VXImagePort_Cache* textureCache() const { return cache_.get(); }

protected:
    ~VXOpenGLPort_Image() override;

private:
    Ref<VXImagePort_Cache> cache_;
    bool bound_ = false;
    bool fixedFunction_ = true;
};
