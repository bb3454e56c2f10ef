#pragma once
// An image of moving plasma: every frame each cell's intensity is computed afresh from its
// coordinates, the offsets and the time with polynomial sine and cosine approximations, and the
// field is shown through a colour table running from the start over the middle to the end colour.
#include <vector>

#include "image/VXImagePort.h"
#include "patches/visual/VXGeneratorImage.h"
#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

class VXPlasmaImage : public VXPatch {
    VX_PATCH_CLASS(VXPlasmaImage, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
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
    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool setup(VXContext* context) override;
    void cleanup(VXContext* context) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    uint64_t width() const { return image_.width; }
    uint64_t height() const { return image_.height; }
    // 0 becomes 1; a size above 16384 is refused with a log line. A change restarts the patch.
    void setWidthHeight(int64_t width, int64_t height);
    bool colorCorrection() const { return image_.colorCorrection; }
    void setColorCorrection(bool on);
    const std::vector<uint8_t>& fieldForTesting() const { return field_; }

    std::optional<KsDictionary> state() const override;
    bool setState(const KsDictionary& state) override;
    std::optional<KsValue> serializedValueForStateKey(const std::string& key) const override;
    void setSerializedValueForStateKey(const std::optional<KsValue>& value, const std::string& key) override;

    VXBooleanPort* inputSaturate = nullptr;
    VXNumberPort* inputScale = nullptr;
    VXNumberPort* inputX = nullptr;
    VXNumberPort* inputY = nullptr;
    VXNumberPort* inputAmplitude = nullptr;
    VXColorPort* inputColorStart = nullptr;
    VXColorPort* inputColorMiddle = nullptr;
    VXColorPort* inputColorEnd = nullptr;
    VXImagePort* outputImage = nullptr;

private:
    void compute(double time);

    VXGeneratorImage image_;
    std::vector<uint8_t> field_;
};
