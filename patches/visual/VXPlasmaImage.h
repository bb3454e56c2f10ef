#pragma once
// An image of moving plasma: every frame each cell's intensity is computed afresh from its
// coordinates, the offsets and the time with polynomial sine and cosine approximations, and the
// field is shown through a colour table running from the start over the middle to the end colour.
#include "image/VXImagePort.h"
#include "patches/visual/VXGeneratorImage.h"
#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

class VXPlasmaImage : public VXGeneratorImage {
    VX_PATCH_CLASS(VXPlasmaImage, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.inspectorClass("VXPlasmaImageUI");
        c.timeMode(kVXTimeModeTimebase);
        c.safe();
        c.stateVersion(1);
        c.stateKeys({"colorCorrection"});
        c.port("inputSaturate", &VXPlasmaImage::inputSaturate);
        c.port("inputScale", &VXPlasmaImage::inputScale);
        c.port("inputX", &VXPlasmaImage::inputX);
        c.port("inputY", &VXPlasmaImage::inputY);
        c.port("inputAmplitude", &VXPlasmaImage::inputAmplitude);
        c.port("inputColorStart", &VXPlasmaImage::inputColorStart);
        c.port("inputColorMiddle", &VXPlasmaImage::inputColorMiddle);
        c.port("inputColorEnd", &VXPlasmaImage::inputColorEnd);
        c.port("outputImage", &VXPlasmaImage::outputImage);
    }
    VXPlasmaImage() : VXGeneratorImage(SizelessState::KeepsTheSize) {}
    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    VXBooleanPort* inputSaturate = nullptr;
    VXNumberPort* inputScale = nullptr;
    VXNumberPort* inputX = nullptr;
    VXNumberPort* inputY = nullptr;
    VXNumberPort* inputAmplitude = nullptr;
    VXColorPort* inputColorStart = nullptr;
    VXColorPort* inputColorMiddle = nullptr;
    VXColorPort* inputColorEnd = nullptr;
    VXImagePort* outputImage = nullptr;

protected:
    size_t fieldSize() const override { return size_t(width()) * size_t(height()); }

private:
    void compute(double time);
};
