#pragma once
// An image drawn flat on the screen whatever 3-D transformations enclose it: centred on (X, Y) in
// bounds coordinates, turned in the screen plane, tinted by the colour, multiplied by an optional
// mask and blended. Its size follows the size mode: the image's own pixels (real), a custom width
// and height, or one of them with the other following the image's aspect ratio. It can snap to
// whole pixels and, with optimized cropping, asks only for the part of the image on screen and
// draws only that part of its rectangle. With direct rendering, an image of the filter layer is
// tinted, masked and drawn by that layer's renderer instead of becoming a texture first.
#include "patches/common/VXOpenGLPort_Image.h"
#include "platform/Fm/FmFilter.h"
#include "render/VXOpenGLPorts.h"
#include "render/VXRenderingPatch.h"
#include "runtime/VXScalarPorts.h"

class VXBillboard : public VXRenderingPatch {
    VX_PATCH_CLASS(VXBillboard, VXRenderingPatch)
public:
    enum SizeMode : int32_t { kReal = 0, kCustom = 1, kAutoWidth = 2, kAutoHeight = 3 };
    static void describeClass(VXPatchClassBuilder& c) {
        c.inspectorClass("VXBillboardUI");
        c.executionMode(kVXExecutionModeConsumer);
        c.safe();
        c.stateVersion(4);
        c.port("inputImage", &VXBillboard::inputImage);
        c.port("inputMask", &VXBillboard::inputMask);
        c.port("inputX", &VXBillboard::inputX);
        c.port("inputY", &VXBillboard::inputY);
        c.port("inputRotation", &VXBillboard::inputRotation);
        c.port("inputColor", &VXBillboard::inputColor);
        c.port("inputBlending", &VXBillboard::inputBlending);
        c.port("inputPixelAligned", &VXBillboard::inputPixelAligned);
    }
    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool setup(VXContext* context) override;
    bool allowsInteraction() const override { return true; }
    bool allowsScissors(VXContext*) override { return true; }
    bool automaticStateSet(VXContext* context) override;
    Ref<VXTypeInstance> createDodForContext(VXContext* context) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    void cleanup(VXContext* context) override;
    void receiveMessage(const KsValue& message, const std::string& name, const KsDictionary* attributes) override;
    std::optional<KsDictionary> state() const override;
    bool setState(const KsDictionary& state) override;

    int32_t sizeMode() const { return sizeMode_; }
    // Values outside 0 to 3 become custom; a change recreates the size inputs (value 1).
    void setSizeMode(int32_t mode);
    bool directFmRendering() const { return directFmRendering_; }
    void setDirectFmRendering(bool on);
    bool optimizedCropping() const { return optimizedCropping_; }
    void setOptimizedCropping(bool on);
    VXNumberPort* widthPort() const { return widthPort_; }
    VXNumberPort* heightPort() const { return heightPort_; }
    // The tinted and masked image of the filter path, kept while its inputs stay the same.
    FmImage* cachedFilterImage() const { return cachedImage_.get(); }
    // The size in bounds coordinates (width, height) for an image of `image` pixels in a frame of
    // `frame` pixels.
    DySize boundsSize(const DySize& image, const DySize& frame, const DySize& pixelAspect) const;

    DyPoint position() const override;
    void setPosition(const DyPoint& point) override;
    double rotation() const override;
    void setRotation(double degrees) override;
    double scaleX() const override;
    void setScaleX(double value) override;
    double scaleY() const override;
    void setScaleY(double value) override;

    VXOpenGLPort_Image* inputImage = nullptr;
    VXOpenGLPort_Image* inputMask = nullptr;
    VXNumberPort *inputX = nullptr, *inputY = nullptr, *inputRotation = nullptr;
    VXOpenGLPort_Color* inputColor = nullptr;
    VXOpenGLPort_Blending* inputBlending = nullptr;
    VXNumberPort* inputPixelAligned = nullptr;

private:
    std::vector<GFPort*> sizePorts() const;
    // Whether any of the image can show: an image and a frame with sizes, a finite image and mask,
    // sizes above 0 and, without scissors, a rectangle (turned) that meets the bounds. Past the
    // first checks, `imageSize` is the image's size in pixels.
    bool showsOnScreen(VXOpenGLContext* gl, VXImage* image, VXImage* mask, const DyRect& fr, const DyRect& bd,
                       DySize* imageSize) const;
    // The image's rectangle in frame pixels before its turn: centred on the position, sized by the
    // size mode and the pixel aspect ratio, aligned to whole pixels as asked.
    DyRect frameQuad(VXOpenGLContext* gl, const DySize& imageSize, const DyRect& fr, const DyRect& bd) const;
    // Whether the image goes to the filter layer's renderer instead of becoming a texture.
    bool takesFilterPath(VXOpenGLContext* gl, VXImage* image) const;
    bool drawWithFilterRenderer(VXOpenGLContext* gl, VXImage* image, VXImage* mask, const DyRect& fr, const DyRect& bd);
    VXNumberPort* makeSizePort(const char* key, const char* attributesKey, size_t order);

    int32_t sizeMode_ = -1;
    VXNumberPort* widthPort_ = nullptr;
    VXNumberPort* heightPort_ = nullptr;
    bool directFmRendering_ = false;
    bool optimizedCropping_ = false;
    Ref<FmImage> cachedImage_;
    Ref<FmFilter> colorFilter_;
    Ref<FmFilter> maskFilter_;
};
