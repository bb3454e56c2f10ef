#pragma once
// One patch class for every filter of the image-filter layer: the patch registry registers it
// once per filter name, with the name as the identifier. An instance makes its filter, builds
// its inputs from the filter's attribute dictionary (numbers, vector components, colours,
// images, the seven parts of a transform, structures), hands the values that changed to the
// filter at each run and publishes the filter's output as a lazy image. Positions and distances
// may be given relative to the input image (normalized coordinates), and an optional bypass
// input passes the input image through.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "image/VXImagePort.h"
#include "platform/Fm/FmFilter.h"
#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

class GFNodeManager;

// The number input of filter values: how the port value becomes the filter value, and the
// filter's own range (filter units, NaN when none). Its slider range may be shown differently
// from the filter's (normalized coordinates show fractions of half the image diagonal).
class VXScaledNumberPort : public VXNumberPort {
    KS_DECLARE_CLASS(VXScaledNumberPort)
public:
    enum ScalingMode : int32_t { kNone = 0, kAngle = 1, kHorizontal = 2, kVertical = 3, kDistance = 4 };
    static constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();

    int32_t scalingMode = kNone;
    double minimum = kNoValue, maximum = kNoValue, sliderMinimum = kNoValue, sliderMaximum = kNoValue;

    // The slider range the port's attributes show; NaN removes that attribute.
    void showSliderRange(double low, double high);
    std::optional<KsDictionary> attributes() const override;

private:
    bool sliderShown_ = false;
    double shownLow_ = kNoValue, shownHigh_ = kNoValue;
};

class VXImageFilter : public VXPatch {
    VX_PATCH_CLASS(VXImageFilter, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c);
    // The registry's registrations: every filter but the crop and the affine transform, public
    // when all its inputs have supported classes; then every filter of the private category.
    static void registerNodesWithManager(GFNodeManager* manager);
    // Whether every input of the named filter has a class the patch makes ports for (logs the
    // first that has not when warnings are on).
    static bool isFmFilterCompatible(const std::string& filterName);
    // The node attributes of a filter's patch, computed once per filter name.
    static std::optional<KsDictionary> attributesWithIdentifier(KsClass* cls, const GFIdentifier& identifier);

    bool initWithIdentifier(const GFIdentifier& identifier) override;
    std::string _baseKey() const override;
    bool setup(VXContext* context) override;
    void cleanup(VXContext* context) override;
    void receiveMessage(const KsValue& message, const std::string& name, const KsDictionary* attributes) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    std::optional<KsDictionary> state() const override;
    bool setState(const KsDictionary& state) override;
    std::optional<KsValue> serializedValueForStateKey(const std::string& key) const override;
    void setSerializedValueForStateKey(const std::optional<KsValue>& value, const std::string& key) override;

    bool hasBypass() const { return bypass_ != nullptr; }
    void setHasBypass(bool on);
    bool normalizeCoordinates() const { return normalize_; }
    void setNormalizeCoordinates(bool on);

    FmFilter* filter() const { return filter_.get(); }
    uint64_t filterVersion() const { return filterVersion_; }
    uint32_t textureTarget() const { return textureTarget_; }
    uint64_t mipmapLevels() const { return mipmapLevels_; }
    // The ports made for a filter input key (one, or the components in order); empty for none.
    std::vector<VXPort*> portsForInputKey(const std::string& key) const;

    VXImagePort* outputImage = nullptr;

private:
    struct Parameter {
        std::string key;
        std::vector<VXPort*> ports;
        bool isArray = false;
    };
    void buildPorts();
    bool sendParameter(VXContext* context, const Parameter& p, bool forced, bool sendAll, double W, double H, double D);

    Ref<FmFilter> filter_;
    uint64_t filterVersion_ = 1;
    std::vector<Parameter> parameters_;
    VXBooleanPort* bypass_ = nullptr;
    VXImagePort* imagePort_ = nullptr;
    bool normalize_ = false;
    bool rerun_ = false;
    // The filter's inputs were cleared (or never set): the next run sends every value.
    bool sendAll_ = true;
    bool missingImage_ = false;
    uint32_t textureTarget_ = 0;
    uint64_t mipmapLevels_ = 0;
};
