#pragma once
// An image of rising fire: random hot segments are planted below the visible rows of a persistent
// intensity field, and every frame the heat rises one row and cools; the field is shown through a
// colour table running from the start over the middle to the end colour.
#include "image/VXImagePort.h"
#include "patches/visual/VXGeneratorImage.h"
#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

class VXFlameImage : public VXGeneratorImage {
    VX_PATCH_CLASS(VXFlameImage, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.inspectorClass("VXFlameImageUI");
        c.executionMode(kVXExecutionModeProvider);
        c.safe();
        c.stateKeys({"colorCorrection"});
        c.port("inputColorStart", &VXFlameImage::inputColorStart);
        c.port("inputColorMiddle", &VXFlameImage::inputColorMiddle);
        c.port("inputColorEnd", &VXFlameImage::inputColorEnd);
        c.port("outputImage", &VXFlameImage::outputImage);
    }
    VXFlameImage() : VXGeneratorImage(SizelessState::MakesOneByOne) {}
    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    VXColorPort* inputColorStart = nullptr;
    VXColorPort* inputColorMiddle = nullptr;
    VXColorPort* inputColorEnd = nullptr;
    VXImagePort* outputImage = nullptr;

protected:
    // height + 3 rows of width + 2 cells.
    size_t fieldSize() const override { return size_t(height() + 3) * size_t(width() + 2); }

private:
    void step();
};
