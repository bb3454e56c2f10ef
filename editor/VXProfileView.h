#pragma once
// A strip chart of performance counters: one channel per counter, one point per sample, newest
// on the right. The view keeps the last 1024 samples in one ring allocated with the channel count,
// with each channel's running minimum and maximum; channels without a colour are neither drawn nor
// counted in the vertical scale. Double-clicking clears the chart. Main thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/KsApp/KsView.h"
#include "platform/KsApp/KsWindow.h"

class VXProfileView : public KsView {
    KS_DECLARE_CLASS(VXProfileView)
public:
    static constexpr uint64_t kRingLength = 1024;

    explicit VXProfileView(DyRect frame = DyRect{});
    static Ref<VXProfileView> make(DyRect frame) { return makeRef<VXProfileView>(frame); }

    uint64_t sampleSize() const { return size_; }
    // Changes the channel count (new channels have no colour and no name) and clears the samples.
    virtual void setSampleSize(uint64_t size);
    // The step of the vertical scale; 0 chooses whole numbers. Negative or NaN raises.
    double units() const { return units_; }
    void setUnits(double units);
    const std::optional<std::string>& label() const { return label_; }
    void setLabel(std::optional<std::string> label);
    // Channel colours (null: inactive) and names; an index not below sampleSize() raises.
    std::optional<KsRGBA> colorForIndex(uint64_t index) const;
    void setColor(std::optional<KsRGBA> color, uint64_t index);
    std::optional<std::string> nameForIndex(uint64_t index) const;
    void setName(std::optional<std::string> name, uint64_t index);

    // Adds sampleSize() values (null raises).
    virtual void addSample(const double* values);
    virtual void clearAllSamples();

    // The ring: its start, the samples held, and sample k (0 the oldest held) of a channel.
    uint64_t bufferStart() const { return start_; }
    uint64_t bufferLength() const { return length_; }
    double sampleAt(uint64_t k, uint64_t channel) const;
    double minimumForIndex(uint64_t index) const { return buffer_[kRingLength * size_ + index]; }
    double maximumForIndex(uint64_t index) const { return buffer_[(kRingLength + 1) * size_ + index]; }
    // The vertical scale of the active channels: offset and span, or null with nothing to scale.
    struct Scale {
        double offset = 0, span = 0;
    };
    std::optional<Scale> verticalScale() const;

    // A property list of the library's resources ("<name>.plist"), or null.
    static std::optional<KsValue> propertyListResource(const std::string& name);
    // The strings of an array value (others as null).
    static std::vector<std::optional<std::string>> stringsOf(const KsValue* array);

    bool isOpaque() const override { return true; }
    void mouseDown(KsEvent* event) override;
    void drawRect(DyRect dirty) override;

protected:
    ~VXProfileView() override;
    // What the subclasses with fixed channels use in place of the public calls they refuse.
    void _setSampleSize(uint64_t size);
    void _addSample(const double* values);
    // Text in the chart's font, its box's bottom-left (right-aligned: bottom-right) at the point.
    static void drawText(DyContext* context, const std::string& text, DyPoint at, bool rightAligned, const double gray);

private:
    uint64_t size_ = 0;
    std::vector<std::optional<KsRGBA>> colors_;
    std::vector<std::optional<std::string>> names_;
    std::optional<std::string> label_;
    double units_ = 0;
    std::vector<double> buffer_;
    uint64_t start_ = 0;
    uint64_t length_ = 0;
};
