#pragma once
// Patches that change where an image lies or how it is textured, never its pixels: a crop, its
// dimensions, a resize with fitting modes and conditions, an affine transformation about an
// origin, and the texturing properties (target, mipmaps and a texture matrix) that drawing patches
// read from the image's forwarded metadata. Each output is a new image derived from the input, or
// the input itself where the operation changes nothing.
#include <optional>

#include "image/VXImagePort.h"
#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

class VXImageCrop : public VXPatch {
    VX_PATCH_CLASS(VXImageCrop, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeProcessor);
        c.safe();
        c.port("inputImage", &VXImageCrop::inputImage);
        c.port("inputRectangle_X", &VXImageCrop::inputRectangle_X);
        c.port("inputRectangle_Y", &VXImageCrop::inputRectangle_Y);
        c.port("inputRectangle_Z", &VXImageCrop::inputRectangle_Z);
        c.port("inputRectangle_W", &VXImageCrop::inputRectangle_W);
        c.port("outputImage", &VXImageCrop::outputImage);
    }
    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    // The input states are also kept under "customInputPortStates", which older files hold.
    std::optional<KsDictionary> state() const override;
    bool setState(const KsDictionary& state) override;

    VXImagePort* inputImage = nullptr;
    VXNumberPort *inputRectangle_X = nullptr, *inputRectangle_Y = nullptr;
    VXNumberPort *inputRectangle_Z = nullptr, *inputRectangle_W = nullptr;  // width, height
    VXImagePort* outputImage = nullptr;
};

class VXImageDimensions : public VXPatch {
    VX_PATCH_CLASS(VXImageDimensions, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeProcessor);
        c.safe();
        c.port("inputImage", &VXImageDimensions::inputImage);
        c.port("outputWidth", &VXImageDimensions::outputWidth);
        c.port("outputHeight", &VXImageDimensions::outputHeight);
        c.port("outputPixelsWide", &VXImageDimensions::outputPixelsWide);
        c.port("outputPixelsHigh", &VXImageDimensions::outputPixelsHigh);
        c.port("outputRatio", &VXImageDimensions::outputRatio);
    }
    // Only in a graphics context.
    bool setup(VXContext* context) override;
    void receiveMessage(const KsValue& message, const std::string& name, const KsDictionary* attributes) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    VXImagePort* inputImage = nullptr;
    VXNumberPort *outputWidth = nullptr, *outputHeight = nullptr;  // rendering units
    VXIndexPort *outputPixelsWide = nullptr, *outputPixelsHigh = nullptr;
    VXNumberPort* outputRatio = nullptr;
};

class VXImageResize : public VXPatch {
    VX_PATCH_CLASS(VXImageResize, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeProcessor);
        c.safe();
        c.port("inputImage", &VXImageResize::inputImage);
        c.port("inputMode", &VXImageResize::inputMode);
        c.port("inputCondition", &VXImageResize::inputCondition);
        c.port("inputWidth", &VXImageResize::inputWidth);
        c.port("inputHeight", &VXImageResize::inputHeight);
        c.port("outputImage", &VXImageResize::outputImage);
    }
    bool initWithIdentifier(const GFIdentifier& identifier) override;
    void _forwardRenderingFlag() override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    VXImagePort* inputImage = nullptr;
    VXIndexPort* inputMode = nullptr;       // 0 exact size, 1 fit inside, 2 fill
    VXIndexPort* inputCondition = nullptr;  // 0 always, 1 never shrink, 2 never enlarge
    VXIndexPort *inputWidth = nullptr, *inputHeight = nullptr;
    VXImagePort* outputImage = nullptr;
};

class VXImageTransform : public VXPatch {
    VX_PATCH_CLASS(VXImageTransform, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeProcessor);
        c.safe();
        c.port("inputImage", &VXImageTransform::inputImage);
        c.port("inputTransform_OriginX", &VXImageTransform::inputTransform_OriginX);
        c.port("inputTransform_OriginY", &VXImageTransform::inputTransform_OriginY);
        c.port("inputTransform_ScaleX", &VXImageTransform::inputTransform_ScaleX);
        c.port("inputTransform_ScaleY", &VXImageTransform::inputTransform_ScaleY);
        c.port("inputTransform_Rotate", &VXImageTransform::inputTransform_Rotate);
        c.port("inputTransform_TranslateX", &VXImageTransform::inputTransform_TranslateX);
        c.port("inputTransform_TranslateY", &VXImageTransform::inputTransform_TranslateY);
        c.port("outputImage", &VXImageTransform::outputImage);
    }
    bool initWithIdentifier(const GFIdentifier& identifier) override;
    void _forwardRenderingFlag() override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    std::optional<KsDictionary> state() const override;
    bool setState(const KsDictionary& state) override;

    VXImagePort* inputImage = nullptr;
    VXNumberPort *inputTransform_OriginX = nullptr, *inputTransform_OriginY = nullptr;
    VXNumberPort *inputTransform_ScaleX = nullptr, *inputTransform_ScaleY = nullptr;
    VXNumberPort* inputTransform_Rotate = nullptr;  // degrees
    VXNumberPort *inputTransform_TranslateX = nullptr, *inputTransform_TranslateY = nullptr;
    VXImagePort* outputImage = nullptr;
};

class VXImageTexturingProperties : public VXPatch {
    VX_PATCH_CLASS(VXImageTexturingProperties, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeProcessor);
        c.safe();
        c.port("inputImage", &VXImageTexturingProperties::inputImage);
        c.port("inputTarget", &VXImageTexturingProperties::inputTarget);
        c.port("inputMipmaps", &VXImageTexturingProperties::inputMipmaps);
        c.port("inputScaleX", &VXImageTexturingProperties::inputScaleX);
        c.port("inputScaleY", &VXImageTexturingProperties::inputScaleY);
        c.port("inputRotate", &VXImageTexturingProperties::inputRotate);
        c.port("inputTranslateX", &VXImageTexturingProperties::inputTranslateX);
        c.port("inputTranslateY", &VXImageTexturingProperties::inputTranslateY);
        c.port("outputImage", &VXImageTexturingProperties::outputImage);
    }
    bool initWithIdentifier(const GFIdentifier& identifier) override;
    // False (logged) when the new image or its texture matrix cannot be made.
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    // Makes the texture matrix data fail to be made, so that the failure path can be tested.
    static void setFailMatrixCreationForTesting(bool fail);

    VXImagePort* inputImage = nullptr;
    VXIndexPort* inputTarget = nullptr;   // 0 the image's own, 1 rectangle, 2 2-D
    VXIndexPort* inputMipmaps = nullptr;  // 0 the image's own, 1 none, 2 all levels
    VXNumberPort *inputScaleX = nullptr, *inputScaleY = nullptr;
    VXNumberPort* inputRotate = nullptr;  // degrees
    VXNumberPort *inputTranslateX = nullptr, *inputTranslateY = nullptr;
    VXImagePort* outputImage = nullptr;
};
