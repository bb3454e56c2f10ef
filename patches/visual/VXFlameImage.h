#pragma once
// An image of rising fire: random hot segments are planted below the visible rows of a persistent
// intensity field, and every frame the heat rises one row and cools; the field is shown through a
// colour table running from the start over the middle to the end colour.
#include <vector>

#include "image/VXImagePort.h"
#include "patches/visual/VXGeneratorImage.h"
#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

class VXFlameImage : public VXPatch {
    VX_PATCH_CLASS(VXFlameImage, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeProvider);
        c.safe();
        c.stateKeys({"colorCorrection"});
        c.port("inputColorStart", &VXFlameImage::inputColorStart);
        c.port("inputColorMiddle", &VXFlameImage::inputColorMiddle);
        c.port("inputColorEnd", &VXFlameImage::inputColorEnd);
        c.port("outputImage", &VXFlameImage::outputImage);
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
    // The intensity field: height + 3 rows of width + 2 cells.
    const std::vector<uint8_t>& fieldForTesting() const { return field_; }

    std::optional<KsDictionary> state() const override;
    bool setState(const KsDictionary& state) override;
    std::optional<KsValue> serializedValueForStateKey(const std::string& key) const override;
    void setSerializedValueForStateKey(const std::optional<KsValue>& value, const std::string& key) override;

    VXColorPort* inputColorStart = nullptr;
    VXColorPort* inputColorMiddle = nullptr;
    VXColorPort* inputColorEnd = nullptr;
    VXImagePort* outputImage = nullptr;

private:
    void step();

    VXGeneratorImage image_;
    std::vector<uint8_t> field_;
};
