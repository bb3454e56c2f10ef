#pragma once
// One animation curve of the timeline patch: keyframes (time, value) with an incoming and an
// outgoing Bezier handle each, stored as fixed-size records in one contiguous buffer so that a copy
// of the list (made before every saved edit of the patch) is one buffer copy. Between two
// keyframes the curve is a cubic Bezier segment in the (time, value) plane, solved for the time by
// bisection; before the first keyframe it holds the first value, from the last one on the last.
//
// Handles are stored as offsets from their keyframe; every operation that takes or answers a time
// or value of a control works in absolute positions.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Ks/core/KsObject.h"

class VXNumberPort;

enum VXTimeLineControlType : int32_t {
    kVXTimeLine_PrimaryControlType = 0,
    kVXTimeLine_LeftSplineControlType = 1,
    kVXTimeLine_RightSplineControlType = 2,
};

struct VXKeyFramePoint {
    double t = 0;
    double v = 0;
    bool operator==(const VXKeyFramePoint&) const = default;
};

struct VXKeyFrame {
    VXKeyFramePoint kf;
    VXKeyFramePoint lc;
    VXKeyFramePoint rc;
    // The segment that starts at this keyframe: control points (all (-1, -1) after the last
    // keyframe) and, once valid, the power-form coefficients value a, b, c, time a, b, c.
    bool cacheValid = false;
    VXKeyFramePoint controlPoints[4];
    double coefficients[6] = {0, 0, 0, 0, 0, 0};
    bool selected = false;
    bool fixedControls = false;
};

// Red, green, blue and alpha, each 0 to 1.
using VXKeyFrameColor = std::array<double, 4>;

class VXKeyFrameList : public KsObject {
    KS_DECLARE_CLASS(VXKeyFrameList)
public:
    VXKeyFrameList() = default;
    explicit VXKeyFrameList(const VXKeyFrame& keyFrame);
    // Name, colour, flags, records, port number and key; the drag reference copy and the port are
    // shared with `other`.
    VXKeyFrameList(const VXKeyFrameList& other);
    Ref<VXKeyFrameList> copy() const;

    // ---- evaluation and lookup ----
    // Writes the value at `time` to the port; a list without keyframes writes nothing.
    bool executeAtTime(double time);
    // The curve's value at `time` (0 for a list without keyframes).
    double valueAtTime(double time);
    uint64_t keyFramesCount() const { return keyFrames_.size(); }
    int64_t baseKeyFrameIndexAtTime(double time, bool searchBackward) const;
    double timeForKeyFrame(int64_t index, int32_t type) const;
    double valueForKeyFrame(int64_t index, int32_t type) const;
    VXKeyFramePoint locationOfControlType(int32_t type, int64_t index) const;
    double minTimeForControlType(int32_t type, int64_t index) const;
    double maxTimeForControlType(int32_t type, int64_t index) const;
    double minValueForControlType(int32_t type, int64_t index) const;
    double maxValueForControlType(int32_t type, int64_t index) const;

    // ---- editing ----
    // The new keyframe's index, or -1 when nothing was added.
    int64_t addKeyFrameAtTime(double time, double value, bool preserveCurve);
    void removeKeyFrame(int64_t index);
    void setTimeForKeyFrame(double time, int64_t index, int32_t type);
    void setValueForKeyFrame(double value, int64_t index, int32_t type);
    // The keyframe's index after the move.
    int64_t offsetControlType(int32_t type, double byTime, double byValue, int64_t index);
    void cacheKeyFrames();
    void purgeKeyFrameCache();

    // ---- selection and flags ----
    bool keyFrameSelected(int64_t index) const;
    void setSelectedForKeyFrame(bool selected, int64_t index, bool extendSelection);
    bool controlsFixedForKeyFrame(int64_t index) const;
    void setControlsFixedForKeyFrame(bool fixed, int64_t index);
    bool active() const { return active_; }
    void setActive(bool active);
    bool isVisible() const { return visible_; }
    void setVisible(bool visible);
    const std::optional<std::string>& identifier() const { return identifier_; }
    void setIdentifier(const std::optional<std::string>& identifier);
    const std::optional<VXKeyFrameColor>& color() const { return color_; }
    void setColor(const std::optional<VXKeyFrameColor>& color) { color_ = color; }
    uint64_t portNumber() const { return portNumber_; }
    void setPortNumber(uint64_t number) { portNumber_ = number; }
    const std::optional<std::string>& portKey() const { return portKey_; }
    void setPortKey(const std::optional<std::string>& key) { portKey_ = key; }
    VXNumberPort* port() const { return port_; }
    void setPort(VXNumberPort* port) { port_ = port; }

    // ---- used by the timeline patch's state code ----
    void _appendKeyFrame(const VXKeyFrame& keyFrame);
    int64_t _insertKeyFrame(const VXKeyFrame& keyFrame);
    void _invalidateBezierPathsForKeyFrame(int64_t index);
    // Valid until the next edit.
    const VXKeyFrame* _keyFrameAtIndex(int64_t index) const;
    const std::vector<VXKeyFrame>& _keyFrames() const { return keyFrames_; }
    const std::vector<VXKeyFrame>* _keyFramesCache() const { return reference_.get(); }

private:
    void checkIndex(int64_t index, const char* selector) const;
    void checkType(int32_t type, const char* selector) const;
    void checkTime(double time, const char* selector) const;
    // Completes the coefficients of segment i (control points already current).
    void completeSegment(VXKeyFrame& k);
    // The parameter u of segment k's time curve at `time`.
    static double solveParameter(const VXKeyFrame& k, double time);
    // Segment i's value at `time`, as evaluation computes it.
    double segmentValue(int64_t i, double time);
    void eraseRecord(int64_t index);

    std::optional<std::string> identifier_;
    std::optional<VXKeyFrameColor> color_;
    bool visible_ = false;
    std::vector<VXKeyFrame> keyFrames_;
    // The drag reference copy, shared by the copies of a list so that a drag whose every step
    // replaces the patch's curve list keeps one reference.
    std::shared_ptr<std::vector<VXKeyFrame>> reference_;
    bool active_ = false;
    uint64_t portNumber_ = 0;
    std::optional<std::string> portKey_;
    VXNumberPort* port_ = nullptr;
};
