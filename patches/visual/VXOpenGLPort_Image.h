#pragma once
// The image input of drawing patches: an image port that, around its patch's run, turns its image
// into a texture through the image's provider and binds it on a texture unit (with the texture's
// own matrix, so that coordinates 0 to 1 cover the image whatever its target and orientation), and
// unbinds it afterwards. The texture of the last image is kept until the image changes.
#include "image/VXImagePort.h"
#include "image/VXImageTextureBuffer.h"
#include "render/VXExecutionPrivate.h"

class VXOpenGLPort_Image : public VXImagePort, public VXOpenGLImagePort {
    KS_DECLARE_CLASS(VXOpenGLPort_Image)
public:
    VXOpenGLPort_Image();
    void setOnOpenGLContext(VXContext* context) override;
    void unsetOnOpenGLContext(VXContext* context) override;
    void setOnOpenGLContextUnit(VXContext* context, uint32_t unit, const DyRect& bounds, uint32_t target,
                                uint64_t levels, const KsValue& matrix) override;
    void unsetOnOpenGLContextUnit(VXContext* context, uint32_t unit) override;
    // The texture bound by the last set, or null.
    VXImageTextureBuffer* boundTexture() const { return bound_ ? texture_.get() : nullptr; }
    // The texture for the current image in `context`, made when the image changed.
    VXImageTextureBuffer* textureForContext(VXContext* context, uint32_t target);

protected:
    ~VXOpenGLPort_Image() override;

private:
    Ref<KsObject> textureImage_;
    Ref<VXImageTextureBuffer> texture_;
    VXImageTextureBuffer::SavedState saved_;
    bool bound_ = false;
    bool fixedFunction_ = true;
};
