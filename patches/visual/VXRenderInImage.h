#pragma once
// A macro whose subpatches draw into a texture of their own instead of the host's view; the patch
// outputs that texture as an image. While its subpatches evaluate and replay, the rendering
// context points at the texture's framebuffer with a frame of the texture's pixel size and bounds
// two units wide (−1, −h/w, 2, 2h/w); everything is put back afterwards. Each frame may start from
// the previous frame's picture (feedback), with a depth buffer, mipmaps, and without colour
// matching in the linear colour space.
#include <optional>

#include "image/VXImagePort.h"
#include "image/VXImageTextureBuffer.h"
#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

class VXOpenGLContext;
class VXPixelFormat;
class VXZGLContext;

class VXRenderInImage : public VXPatch {
    VX_PATCH_CLASS(VXRenderInImage, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.inspectorClass("VXRenderInImageUI");
        c.executionMode(kVXExecutionModeDerivedNoConsumer);
        c.allowsSubpatches(true);
        c.localContext(true);
        c.optimizedExecution(true);
        c.safe();
        c.stateVersion(1);
        c.stateKeys({"colorCorrection"});
        c.port("inputRender", &VXRenderInImage::inputRender);
        c.port("inputTarget", &VXRenderInImage::inputTarget);
        c.port("inputMipmaps", &VXRenderInImage::inputMipmaps);
        c.port("inputWidth", &VXRenderInImage::inputWidth);
        c.port("inputHeight", &VXRenderInImage::inputHeight);
        c.port("outputImage", &VXRenderInImage::outputImage);
    }
    static void defineProperties();

    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool setup(VXContext* context) override;
    void cleanup(VXContext* context) override;
    bool _executeSubpatches(double time, const KsDictionary& arguments) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    bool executeSubpatches(double time, const KsDictionary& arguments) override;
    void receiveMessage(const KsValue& message, const std::string& name, const KsDictionary* attributes) override;
    std::optional<KsDictionary> state() const override;
    bool setState(const KsDictionary& state) override;

    // RGBA8, RGBA16 or RGBAf; anything else is automatic (null).
    VXPixelFormat* pixelFormat() const { return format_; }
    void setPixelFormat(VXPixelFormat* format);
    bool noDepthBuffer() const { return noDepthBuffer_; }
    void setNoDepthBuffer(bool on);
    bool noFeedback() const { return noFeedback_; }
    void setNoFeedback(bool on);
    bool colorCorrection() const { return colorCorrection_; }
    void setColorCorrection(bool on);
    // The format the texture is made in, once decided.
    VXPixelFormat* renderFormat() const { return renderFormat_; }

    VXBooleanPort* inputRender = nullptr;
    VXIndexPort* inputTarget = nullptr;
    VXBooleanPort* inputMipmaps = nullptr;
    VXIndexPort* inputWidth = nullptr;
    VXIndexPort* inputHeight = nullptr;
    VXImagePort* outputImage = nullptr;

private:
    struct Geometry;
    void updateRenderFormat(VXZGLContext* context);
    // Target and sizes; false for an empty frame.
    bool sizes(VXOpenGLContext* context, uint32_t* target, uint64_t* width, uint64_t* height) const;
    void dropCurrent();
    // Binds the open texture's framebuffer with a viewport over it and the scissor test off, in
    // its render context, and puts back what they replaced.
    void setRenderStates();
    void unsetRenderStates();

    VXPixelFormat* format_ = nullptr;
    bool noDepthBuffer_ = false;
    bool noFeedback_ = true;
    bool colorCorrection_ = true;
    VXPixelFormat* renderFormat_ = nullptr;
    Ref<VXImageTextureBuffer> current_;
    Ref<VXImageTextureBuffer> previous_;
    VXZGLContext* active_ = nullptr;
    // What the texture's render states replaced.
    int32_t savedFramebuffer_ = 0;
    int32_t savedViewport_[4] = {};
    bool savedScissor_ = false;
};
