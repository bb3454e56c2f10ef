#pragma once
// A patch of one to eight keyframe curves, each driving one number output "output_<n>" with the
// curve's value at the patch time. Its whole configuration is the curve list, saved under the
// state key "timeLines". Saved edits are made on a copy of the list that then replaces the current
// one through the state-key setter (which records the former list for undo), so that execution
// only ever reads a list that no edit changes; selection changes, which are not saved, are made in
// place.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "editor/model/VXKeyFrameList.h"
#include "graph/GFList.h"
#include "platform/Ks/core/KsGeometry.h"
#include "runtime/VXPatch.h"

class VXTimeLine : public VXPatch {
    VX_PATCH_CLASS(VXTimeLine, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.safe();
        c.timeMode(kVXTimeModeTimebase);
        c.stateVersion(1);
        c.stateKeys({"timeLines"});
        c.inspectorClass("VXTimeLineUI");
    }
    // The default colour of a new curve (dark grey) and of the first curve of a new patch.
    static VXKeyFrameColor defaultCurveColor();
    static VXKeyFrameColor firstCurveColor();
    // Hue (any number: its fraction counts), saturation and brightness (0 to 1) as an opaque colour.
    static VXKeyFrameColor colorWithHue(double hue, double saturation, double brightness);

    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    std::optional<KsValue> serializedValueForStateKey(const std::string& key) const override;
    void setSerializedValueForStateKey(const std::optional<KsValue>& value, const std::string& key) override;

    GFList* timeLines() const { return timeLines_.get(); }
    // Replaces the curve list and brings the output ports in line with it.
    void setTimeLines(const Ref<GFList>& list);
    uint64_t timeLinesCount() const { return timeLines_ ? timeLines_->count() : 0; }
    static uint64_t minTimeLinesCount() { return 1; }
    static uint64_t maxTimeLinesCount() { return 8; }
    VXKeyFrameList* timeLine(int64_t index) const;

    // ---- queries, forwarded to the curve at the timeline index ----
    uint64_t keyFramesCountForTimeLine(int64_t timeLine) const;
    int64_t baseKeyFrameIndexAtTime(double time, int64_t timeLine) const;
    double timeForKeyFrame(int64_t keyFrame, int32_t type, int64_t timeLine) const;
    double valueForKeyFrame(int64_t keyFrame, int32_t type, int64_t timeLine) const;
    VXKeyFramePoint locationOfControlType(int32_t type, int64_t keyFrame, int64_t timeLine) const;
    double minTimeForControlType(int32_t type, int64_t keyFrame, int64_t timeLine) const;
    double maxTimeForControlType(int32_t type, int64_t keyFrame, int64_t timeLine) const;
    double minValueForControlType(int32_t type, int64_t keyFrame, int64_t timeLine) const;
    double maxValueForControlType(int32_t type, int64_t keyFrame, int64_t timeLine) const;
    std::optional<std::string> identifierForTimeLine(int64_t timeLine) const;
    std::optional<VXKeyFrameColor> colorForTimeLine(int64_t timeLine) const;
    bool visibilityForTimeLine(int64_t timeLine) const;
    bool timeLineActive(int64_t timeLine) const;
    bool keyFrameSelected(int64_t keyFrame, int64_t timeLine) const;
    bool controlsFixedForKeyFrame(int64_t keyFrame, int64_t timeLine) const;

    // ---- saved edits (undoable) ----
    void removeKeyFrame(int64_t keyFrame, int64_t timeLine);
    void setTimeForKeyFrame(double time, int64_t keyFrame, int32_t type, int64_t timeLine);
    void setValueForKeyFrame(double value, int64_t keyFrame, int32_t type, int64_t timeLine);
    int64_t offsetControlType(int32_t type, double byTime, double byValue, int64_t keyFrame, int64_t timeLine);
    void setIdentifierForTimeLine(const std::optional<std::string>& identifier, int64_t timeLine);
    void setColorForTimeLine(const std::optional<VXKeyFrameColor>& color, int64_t timeLine);
    void setVisibilityForTimeLine(bool visible, int64_t timeLine);
    void setControlsFixedForKeyFrame(bool fixed, int64_t keyFrame, int64_t timeLine);
    // The curve's answer; a refused keyframe beeps and leaves the state as it was.
    int64_t addKeyFrameAtTime(double time, double value, int64_t timeLine, bool preserveCurve);
    void removeTimeLine(int64_t index);
    // The new curve's index.
    int64_t createTimeLineWithTime(double time, double value);

    // ---- selection (in place, not saved) ----
    void setActiveForTimeLine(bool active, int64_t timeLine, bool extendSelection);
    void setSelectedForKeyFrame(bool selected, int64_t keyFrame, int64_t timeLine, bool extendSelection);
    // `rect` in time horizontally and value vertically.
    void setSelectedIfInRect(bool selected, const DyRect& rect);
    void deselectAll();
    std::optional<std::vector<uint32_t>> activeTimeLineIndices() const;
    std::optional<std::vector<uint32_t>> inactiveTimeLineIndices() const;
    // Calls `action` with (keyframe index, timeline index, context) from the last curve and keyframe
    // to the first, so that it may remove the keyframe it is given; the answers and-ed.
    using KeyFrameAction = std::function<bool(int64_t keyFrame, int64_t timeLine, void* context)>;
    bool performAction(const KeyFrameAction& action, bool onSelectedTimeLines, bool withSelectedKeyFrames,
                       void* context);
    void cacheKeyFrames();
    void purgeKeyFrameCaches();
    bool legendHidden() const { return legendHidden_; }
    void setLegendHidden(bool hidden) { legendHidden_ = hidden; }
    bool curveHullsEnabled() const { return curveHullsEnabled_; }
    void setCurveHullsEnabled(bool enabled) { curveHullsEnabled_ = enabled; }

    VXNumberPort* _createOutputPortForTimeLineIndex(int64_t index);
    Ref<GFList> _copyTimeLines() const;

    // The curve list that a saved "timeLines" value describes; raises the argument exceptions for
    // keyframes out of order or at negative times, and for values of the wrong kind.
    Ref<GFList> timeLinesFromSerializedValue(const KsValue& value) const;

private:
    static void defineProperties();
    void checkTimeLine(int64_t index, const char* selector) const;
    // Copies the list, applies `edit` to the copy's curve at the index and sets the copy.
    template <class Edit>
    auto editCopy(int64_t timeLine, const char* selector, Edit edit);

    Ref<GFList> timeLines_;
    bool curveHullsEnabled_ = false;
    bool legendHidden_ = false;
};
