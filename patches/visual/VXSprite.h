#pragma once
// A rectangle in 3-D space: width by height, centred on (X, Y, Z), rotated about the three axes,
// filled with the colour and optionally an image and a mask, with the standard blending, depth and
// culling inputs, which the rendering manager applies around the drawing. With antialiasing on
// (and blending not left unchanged) the quad is drawn as a 3 × 3 grid whose outer band, about six
// pixels wide whatever the size, distance or tilt, fades through a small shared mask texture.
#include "patches/common/VXOpenGLPort_Image.h"
#include "render/VXOpenGLPorts.h"
#include "render/VXRenderingPatch.h"
#include "runtime/VXScalarPorts.h"

class VXImageManager;
class VXImageTextureBuffer;
class VXZGLContext;

class VXSprite : public VXRenderingPatch {
    VX_PATCH_CLASS(VXSprite, VXRenderingPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.inspectorNibName("VXSpriteUI");
        c.executionMode(kVXExecutionModeConsumer);
        c.safe();
        c.stateKeys({"antialiasing"});
        c.port("inputX", &VXSprite::inputX);
        c.port("inputY", &VXSprite::inputY);
        c.port("inputZ", &VXSprite::inputZ);
        c.port("inputRX", &VXSprite::inputRX);
        c.port("inputRY", &VXSprite::inputRY);
        c.port("inputRZ", &VXSprite::inputRZ);
        c.port("inputWidth", &VXSprite::inputWidth);
        c.port("inputHeight", &VXSprite::inputHeight);
        c.port("inputColor", &VXSprite::inputColor);
        c.port("inputImage", &VXSprite::inputImage);
        c.port("inputMask", &VXSprite::inputMask);
        c.port("inputBlending", &VXSprite::inputBlending);
        c.port("inputZBuffer", &VXSprite::inputZBuffer);
        c.port("inputCulling", &VXSprite::inputCulling);
    }
    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool setup(VXContext* context) override;
    void cleanup(VXContext* context) override;
    bool allowsInteraction() const override { return true; }
    bool allowsScissors(VXContext*) override { return true; }
    bool automaticStateSet(VXContext*) override { return true; }
    Ref<VXTypeInstance> createDodForContext(VXContext* context) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    DyPoint position() const override;
    void setPosition(const DyPoint& point) override;
    double rotation() const override;
    void setRotation(double degrees) override;
    double scaleX() const override;
    void setScaleX(double value) override;
    double scaleY() const override;
    void setScaleY(double value) override;
    double depth() const override;

    bool antialiasing() const { return antialiasing_; }
    void setAntialiasing(bool on);
    std::optional<KsValue> serializedValueForStateKey(const std::string& key) const override;
    void setSerializedValueForStateKey(const std::optional<KsValue>& value, const std::string& key) override;
    // The border mask held while antialiasing is in effect, or null.
    VXImageTextureBuffer* borderMask() const { return borderMask_.get(); }

    // The mask texture shared by the sprites of one image manager, made at the first request; null
    // (logged) when it cannot be made.
    static Ref<VXImageTextureBuffer> borderMaskForManager(VXImageManager* manager, const VXPatch* logger);
    // Deletes the texture names whose deletion had to wait for a context of `context`'s share
    // group; the context must be current. Answers how many were deleted.
    static size_t deletePendingTextures(VXZGLContext* context);
    // Deletes a texture name of `context`'s share group in a new minimal context, or, when
    // `minimal` (made with that context) answers none, queues it for the next
    // deletePendingTextures of the group.
    static void releaseTextureName(uint32_t name, VXZGLContext* context, Ref<VXZGLContext> (*minimal)(VXZGLContext*));

    VXNumberPort* inputX = nullptr;
    VXNumberPort* inputY = nullptr;
    VXNumberPort* inputZ = nullptr;
    VXNumberPort* inputRX = nullptr;
    VXNumberPort* inputRY = nullptr;
    VXNumberPort* inputRZ = nullptr;
    VXNumberPort* inputWidth = nullptr;
    VXNumberPort* inputHeight = nullptr;
    VXOpenGLPort_Color* inputColor = nullptr;
    VXOpenGLPort_Image* inputImage = nullptr;
    VXOpenGLPort_Image* inputMask = nullptr;
    VXOpenGLPort_Blending* inputBlending = nullptr;
    VXOpenGLPort_ZBuffer* inputZBuffer = nullptr;
    VXOpenGLPort_Culling* inputCulling = nullptr;

protected:
    ~VXSprite() override;

private:
    void drawAntialiased(float hw, float hh, bool mask);

    bool antialiasing_ = false;
    Ref<VXImageTextureBuffer> borderMask_;
    // The context of the last setup and the same as an OpenGL context, saving the cast per run.
    VXContext* setupContext_ = nullptr;
    VXOpenGLContext* setupGL_ = nullptr;
};
