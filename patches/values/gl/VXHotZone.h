#pragma once
// Tests a point given in composition coordinates against a rectangle placed in space (position,
// rotation, size, as the drawing patches place a sprite) under the OpenGL transformation current in
// the context, optionally through an image mask laid over the rectangle. It reports whether the
// point hits, where its line of sight meets the rectangle's plane (in the rectangle's own
// coordinates and in the mask's pixels) and where the rectangle's corners appear.
#include "image/VXImagePixelBuffer.h"
#include "image/VXImagePort.h"
#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

class VXHotZone : public VXPatch {
    VX_PATCH_CLASS(VXHotZone, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.port("inputHitX", &VXHotZone::inputHitX);
        c.port("inputHitY", &VXHotZone::inputHitY);
        c.port("inputX", &VXHotZone::inputX);
        c.port("inputY", &VXHotZone::inputY);
        c.port("inputZ", &VXHotZone::inputZ);
        c.port("inputRX", &VXHotZone::inputRX);
        c.port("inputRY", &VXHotZone::inputRY);
        c.port("inputRZ", &VXHotZone::inputRZ);
        c.port("inputWidth", &VXHotZone::inputWidth);
        c.port("inputHeight", &VXHotZone::inputHeight);
        c.port("inputMask", &VXHotZone::inputMask);
        c.port("outputHit", &VXHotZone::outputHit);
        c.port("outputZoneX", &VXHotZone::outputZoneX);
        c.port("outputZoneY", &VXHotZone::outputZoneY);
        c.port("outputMaskX", &VXHotZone::outputMaskX);
        c.port("outputMaskY", &VXHotZone::outputMaskY);
        c.port("outputTopLeftX", &VXHotZone::outputTopLeftX);
        c.port("outputTopLeftY", &VXHotZone::outputTopLeftY);
        c.port("outputTopRightX", &VXHotZone::outputTopRightX);
        c.port("outputTopRightY", &VXHotZone::outputTopRightY);
        c.port("outputBottomLeftX", &VXHotZone::outputBottomLeftX);
        c.port("outputBottomLeftY", &VXHotZone::outputBottomLeftY);
        c.port("outputBottomRightX", &VXHotZone::outputBottomRightX);
        c.port("outputBottomRightY", &VXHotZone::outputBottomRightY);
    }
    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool setup(VXContext* context) override;
    void cleanup(VXContext* context) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    // c := a·b for column-major 4×4 matrices, each element rounded to single precision; c may be b.
    static void _MultiplyMatrices(const double a[16], const double b[16], double c[16]);
    // The inverse of `a` computed in single precision; all NaN when `a` is singular.
    static void invertInSinglePrecision(const double a[16], double out[16]);
    // The mask's pixels as read by the last hit, or null.
    const VXImagePixelBuffer* maskPixels() const { return _pixelBuffer.get(); }

    VXNumberPort *inputHitX = nullptr, *inputHitY = nullptr;
    VXNumberPort *inputX = nullptr, *inputY = nullptr, *inputZ = nullptr;
    VXNumberPort *inputRX = nullptr, *inputRY = nullptr, *inputRZ = nullptr;
    VXNumberPort *inputWidth = nullptr, *inputHeight = nullptr;
    VXImagePort* inputMask = nullptr;
    VXNumberPort* outputHit = nullptr;
    VXNumberPort *outputZoneX = nullptr, *outputZoneY = nullptr;
    VXNumberPort *outputMaskX = nullptr, *outputMaskY = nullptr;
    VXNumberPort *outputTopLeftX = nullptr, *outputTopLeftY = nullptr;
    VXNumberPort *outputTopRightX = nullptr, *outputTopRightY = nullptr;
    VXNumberPort *outputBottomLeftX = nullptr, *outputBottomLeftY = nullptr;
    VXNumberPort *outputBottomRightX = nullptr, *outputBottomRightY = nullptr;

private:
    Ref<VXImagePixelBuffer> _pixelBuffer;
    Ref<VXImage> maskImage_;  // the mask the pixel buffer shows
};
