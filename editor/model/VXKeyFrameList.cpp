/*
 * Evaluates and edits one curve held as records sorted by time. Evaluation finds the record that
 * starts the segment around a time, completes that segment's coefficients if they are stale,
 * solves the time cubic for the parameter and puts that into the value cubic. Each record caches
 * the segment up to its successor, so a change to a keyframe's position also affects the record
 * before it. Evaluation fills these caches and is therefore not a read-only operation. Dragging a
 * keyframe starts each step from a reference copy, so that handles shortened on the way can regain
 * their length.
 */
#include "editor/model/VXKeyFrameList.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "graph/GFException.h"
#include "graph/GFPort.h"
#include "runtime/VXScalarPorts.h"

KS_DEFINE_CLASS(VXKeyFrameList, KsObject, ksFactory<VXKeyFrameList>())
KS_REGISTER_CLASS(VXKeyFrameList)

namespace {

// Stands for "no limit" while keeping clamped times and values finite.
constexpr double kMax = std::numeric_limits<double>::max();
// Serves both as the accepted time error of the curve solver and as the smallest time offset that
// can reorder keyframes in a drag.
constexpr double kTolerance = 0.000001;
const char* const kArgumentFormat = "Argument \"%s\" does not verify \"%s\"";

double cubic(double a, double b, double c, double p0, double u) { return c * u + b * u * u + a * u * u * u + p0; }

// The value offset of a handle squeezed to time offset `newTime`, keeping the direction of the
// reference handle `reference`; `current` when the reference has no time extent.
double squeezedValue(const VXKeyFramePoint& reference, double newTime, double current) {
    if (reference.t == 0) return current;
    // This is |reference.v| / |reference.t| * |newTime|, with the sign of reference.v put back
    // below: a reference of (-4, -2) squeezed to a time offset of -1 gives -0.5.
    const double v = std::tan(std::atan2(std::fabs(reference.v), std::fabs(reference.t))) * std::fabs(newTime);
    return reference.v > 0 ? v : -v;
}

}  // namespace

VXKeyFrameList::VXKeyFrameList(const VXKeyFrame& keyFrame) { _appendKeyFrame(keyFrame); }

// A hand-written copy constructor copies only what it lists, so a new field has to be added here
// too. The base is default-built and takes nothing from `other`.
VXKeyFrameList::VXKeyFrameList(const VXKeyFrameList& other)
    : KsObject(),
      identifier_(other.identifier_),
      color_(other.color_),
      visible_(other.visible_),
      keyFrames_(other.keyFrames_),
      reference_(other.reference_),
      active_(other.active_),
      portNumber_(other.portNumber_),
      portKey_(other.portKey_),
      port_(other.port_) {}

Ref<VXKeyFrameList> VXKeyFrameList::copy() const { return makeRef<VXKeyFrameList>(*this); }

// Callers index the records right after this check, so it has to leave by exception on a bad
// index. The sign is tested before the cast, which would turn a negative index into a huge one.
void VXKeyFrameList::checkIndex(int64_t index, const char* selector) const {
    if (!(index >= 0 && uint64_t(index) < keyFrames_.size()))
        GFThrowException(this, selector, KsGenericException, kArgumentFormat, "keyFrameIndex",
                         "((keyFrameIndex < _numKeyFrames) && (keyFrameIndex >= 0))");
}

void VXKeyFrameList::checkType(int32_t type, const char* selector) const {
    // The unsigned comparison covers both ends of the range: -1 becomes 4294967295 and fails like
    // 3 does.
    if (uint32_t(type) > uint32_t(kVXTimeLine_RightSplineControlType))
        GFThrowException(this, selector, KsGenericException, kArgumentFormat, "type",
                         "((type >= kVXTimeLine_PrimaryControlType) && (type <= kVXTimeLine_RightSplineControlType))");
}

void VXKeyFrameList::checkTime(double time, const char* selector) const {
    // Written as a negated comparison so that a time that is not a number is refused as well.
    if (!(time >= 0.0)) GFThrowException(this, selector, KsGenericException, kArgumentFormat, "time", "(time >= 0.0)");
}

// ---- records ----

void VXKeyFrameList::_invalidateBezierPathsForKeyFrame(int64_t index) {
    // Out-of-range indexes are ignored, so callers can pass index - 1 or n - 2 without testing for
    // the first keyframe.
    if (index < 0 || uint64_t(index) >= keyFrames_.size()) return;
    VXKeyFrame& k = keyFrames_[size_t(index)];
    k.controlPoints[0] = k.kf;
    if (uint64_t(index) + 1 < keyFrames_.size()) {
        // The segment depends on this keyframe, its outgoing handle, and the next keyframe with
        // its incoming handle. The stored offsets become absolute positions here: a keyframe at 2
        // with rc.t = 3 puts control point 1 at time 5.
        const VXKeyFrame& next = keyFrames_[size_t(index) + 1];
        k.controlPoints[1] = {k.kf.t + k.rc.t, k.kf.v + k.rc.v};
        k.controlPoints[2] = {next.kf.t + next.lc.t, next.kf.v + next.lc.v};
        k.controlPoints[3] = next.kf;
    } else {
        // Keyframe times are not negative, so a negative time marks "no segment" for segmentValue.
        // Control point 0 still holds the keyframe, whose value is the answer in that case.
        k.controlPoints[1] = k.controlPoints[2] = k.controlPoints[3] = {-1, -1};
    }
    // Control points are rebuilt at once, but the coefficients wait until an evaluation or a curve
    // split needs them.
    k.cacheValid = false;
}

void VXKeyFrameList::_appendKeyFrame(const VXKeyFrame& keyFrame) {
    // Appending does not sort, so a record earlier than the last one is refused; equal times are
    // allowed.
    if (!keyFrames_.empty() && !(keyFrame.kf.t >= keyFrames_.back().kf.t))
        GFThrowException(this, "_appendKeyFrame:", KsGenericException, kArgumentFormat, "keyFrame",
                         "((_numKeyFrames == 0) || (keyFrame.kf.t >= ((VXKeyFrame*)[_keyFrames "
                         "mutableBytes])[_numKeyFrames - 1].kf.t))");
    keyFrames_.push_back(keyFrame);
    const int64_t n = int64_t(keyFrames_.size());
    // The former last record had no segment and now gains one that ends at the new record.
    _invalidateBezierPathsForKeyFrame(n - 2);
    _invalidateBezierPathsForKeyFrame(n - 1);
}

int64_t VXKeyFrameList::_insertKeyFrame(const VXKeyFrame& keyFrame) {
    // A time before the first keyframe gives base -1 and so position 0; a time past the last gives
    // the end. With keyframes at 0, 10 and 20, a new one at 10 has base 0 and goes to position 1,
    // ahead of the existing one at 10.
    const int64_t j = 1 + baseKeyFrameIndexAtTime(keyFrame.kf.t, false);
    keyFrames_.insert(keyFrames_.begin() + j, keyFrame);
    _invalidateBezierPathsForKeyFrame(j - 1);
    _invalidateBezierPathsForKeyFrame(j);
    return j;
}

const VXKeyFrame* VXKeyFrameList::_keyFrameAtIndex(int64_t index) const {
    checkIndex(index, "_keyFrameAtIndex:");
    return &keyFrames_[size_t(index)];
}

// Leaves the segment of the preceding record untouched; the callers rebuild it, since its end
// point has changed.
void VXKeyFrameList::eraseRecord(int64_t index) { keyFrames_.erase(keyFrames_.begin() + index); }

// ---- evaluation ----

int64_t VXKeyFrameList::baseKeyFrameIndexAtTime(double time, bool searchBackward) const {
    checkTime(time, "baseKeyFrameIndexAtTime:searchBackward:");
    const int64_t n = int64_t(keyFrames_.size());
    // -1 means that no keyframe is at or before the time; an empty list answers the same.
    if (n == 0 || time < keyFrames_[0].kf.t) return -1;
    if (n == 1) return 0;
    // The records are sorted by time, so both searches are binary and still answer the first
    // match of a scan: forward, the first i with time(i) <= t <= time(i + 1); backward, the first
    // i from the end with time(i - 1) <= t <= time(i). Equal times keep those answers.
    const auto begin = keyFrames_.begin(), end = keyFrames_.end();
    if (!searchBackward) {
        // The first keyframe after the first one that is not earlier than t ends the segment.
        const auto k = std::partition_point(begin + 1, end, [time](const VXKeyFrame& r) { return r.kf.t < time; });
        // With keyframes at 0, 10 and 20, time 10 answers 0, the segment that ends there, and time
        // 25 answers 2, the last keyframe.
        return k == end ? n - 1 : int64_t(k - begin) - 1;
    }
    // The first keyframe later than t ends the segment; with none, only a last keyframe at t does.
    const auto m = std::partition_point(begin, end, [time](const VXKeyFrame& r) { return r.kf.t <= time; });
    // This is the index of the segment's end, not its start: with keyframes at 0, 10 and 20, time
    // 5 answers 1, and time 10 answers 2.
    if (m != end) return int64_t(m - begin);
    return keyFrames_.back().kf.t == time ? n - 1 : 0;
}

void VXKeyFrameList::completeSegment(VXKeyFrame& k) {
    const VXKeyFramePoint* p = k.controlPoints;
    // Turns the Bezier control points into power form, so that u = 0 gives point 0 and u = 1 gives
    // point 3. For times 0, 4, 6, 10: ct = 12, bt = 3 * 2 - 12 = -6, at = 10 - 12 + 6 = 4, and the
    // three add up to 10.
    const double ct = 3 * (p[1].t - p[0].t), bt = 3 * (p[2].t - p[1].t) - ct, at = p[3].t - p[0].t - ct - bt;
    const double cv = 3 * (p[1].v - p[0].v), bv = 3 * (p[2].v - p[1].v) - cv, av = p[3].v - p[0].v - cv - bv;
    k.coefficients[0] = av, k.coefficients[1] = bv, k.coefficients[2] = cv;
    k.coefficients[3] = at, k.coefficients[4] = bt, k.coefficients[5] = ct;
    k.cacheValid = true;
}

// Bisection needs a time that does not fall as u grows. That holds while the control point times
// are in order, which is what the limits on the handles are for. The coefficients must be complete
// before the call.
double VXKeyFrameList::solveParameter(const VXKeyFrame& k, double time) {
    const double* c = k.coefficients;
    const double p0 = k.controlPoints[0].t;
    double u = 0.5;
    double x = cubic(c[3], c[4], c[5], p0, u);
    if (std::fabs(time - x) <= kTolerance) return u;
    double lo = 0, hi = 1;
    for (;;) {
        if (x < time)
            lo = u;
        else
            hi = u;
        const double mid = lo + (hi - lo) * 0.5;
        // Once no double lies between the bounds the search cannot get closer, so it ends even if
        // the tolerance is out of reach, as it can be for large times.
        if (lo == hi || mid == lo || mid == hi) return mid;
        u = mid;
        x = cubic(c[3], c[4], c[5], p0, u);
        if (!(std::fabs(time - x) > kTolerance)) return u;
    }
}

double VXKeyFrameList::segmentValue(int64_t i, double time) {
    VXKeyFrame& k = keyFrames_[size_t(i)];
    if (!k.cacheValid) {
        // The last keyframe has no segment to complete, so its own value is the answer.
        if (k.controlPoints[1].t < 0) return k.controlPoints[0].v;
        completeSegment(k);
    }
    // The solver is only accurate to its tolerance, so both ends are answered directly to give the
    // exact keyframe values. When two keyframes share a time, the earlier record's value wins
    // here.
    if (time == k.controlPoints[0].t) return k.controlPoints[0].v;
    if (time == k.controlPoints[3].t) return k.controlPoints[3].v;
    const double u = solveParameter(k, time);
    return cubic(k.coefficients[0], k.coefficients[1], k.coefficients[2], k.controlPoints[0].v, u);
}

double VXKeyFrameList::valueAtTime(double time) {
    checkTime(time, "executeAtTime:");
    const int64_t n = int64_t(keyFrames_.size());
    if (n == 0) return 0;
    const int64_t i = baseKeyFrameIndexAtTime(time, false);
    // The curve is held flat outside its keyframes. The last index is taken out before
    // segmentValue because no segment starts there.
    if (i < 0) return keyFrames_.front().kf.v;
    if (i == n - 1) return keyFrames_.back().kf.v;
    return segmentValue(i, time);
}

bool VXKeyFrameList::executeAtTime(double time) {
    // A curve loaded without keyframes has nothing to give: its port keeps what it holds.
    if (keyFrames_.empty()) return true;
    const double value = valueAtTime(time);
    // Without a port the value is worked out and dropped, and the call still succeeds.
    if (port_) port_->setDoubleValue(value);
    return true;
}

// ---- controls ----

double VXKeyFrameList::timeForKeyFrame(int64_t index, int32_t type) const {
    return locationOfControlType(type, index).t;
}

double VXKeyFrameList::valueForKeyFrame(int64_t index, int32_t type) const {
    return locationOfControlType(type, index).v;
}

VXKeyFramePoint VXKeyFrameList::locationOfControlType(int32_t type, int64_t index) const {
    checkIndex(index, "locationOfControlType:keyFrame:");
    checkType(type, "locationOfControlType:keyFrame:");
    const VXKeyFrame& k = keyFrames_[size_t(index)];
    if (type == kVXTimeLine_LeftSplineControlType) return {k.kf.t + k.lc.t, k.kf.v + k.lc.v};
    if (type == kVXTimeLine_RightSplineControlType) return {k.kf.t + k.rc.t, k.kf.v + k.rc.v};
    return k.kf;
}

double VXKeyFrameList::minTimeForControlType(int32_t type, int64_t index) const {
    checkIndex(index, "minTimeForControlType:keyFrame:");
    checkType(type, "minTimeForControlType:keyFrame:");
    const VXKeyFrame& k = keyFrames_[size_t(index)];
    // An incoming handle may not reach back past the previous keyframe's outgoing handle: with
    // that keyframe at 2 and rc.t = 3, the limit is 5. This keeps the time curve of the segment
    // from turning back.
    if (type == kVXTimeLine_LeftSplineControlType) {
        if (index == 0) return 0;
        const VXKeyFrame& previous = keyFrames_[size_t(index) - 1];
        return previous.kf.t + previous.rc.t;
    }
    if (type == kVXTimeLine_RightSplineControlType) return k.kf.t;
    // A keyframe itself is not limited by its neighbours, since moving it past them reorders the
    // records.
    return 0;
}

double VXKeyFrameList::maxTimeForControlType(int32_t type, int64_t index) const {
    checkIndex(index, "maxTimeForControlType:keyFrame:");
    checkType(type, "maxTimeForControlType:keyFrame:");
    const VXKeyFrame& k = keyFrames_[size_t(index)];
    if (type == kVXTimeLine_LeftSplineControlType) return k.kf.t;
    if (type == kVXTimeLine_RightSplineControlType) {
        // No segment follows the last keyframe, so its outgoing handle can extend freely.
        if (uint64_t(index) + 1 == keyFrames_.size()) return kMax;
        const VXKeyFrame& next = keyFrames_[size_t(index) + 1];
        return next.kf.t + next.lc.t;
    }
    return kMax;
}

double VXKeyFrameList::minValueForControlType(int32_t type, int64_t index) const {
    checkIndex(index, "minValueForControlType:keyFrame:");
    checkType(type, "minValueForControlType:keyFrame:");
    return -kMax;
}

double VXKeyFrameList::maxValueForControlType(int32_t type, int64_t index) const {
    checkIndex(index, "maxValueForControlType:keyFrame:");
    checkType(type, "maxValueForControlType:keyFrame:");
    return kMax;
}

// ---- editing ----

int64_t VXKeyFrameList::addKeyFrameAtTime(double time, double value, bool preserveCurve) {
    checkTime(time, "addKeyFrameAtTime:value:preserveCurve:");
    const int64_t n = int64_t(keyFrames_.size());
    const int64_t i = baseKeyFrameIndexAtTime(time, false);
    VXKeyFrame record;
    if (!preserveCurve) {
        record.kf = {time, value};
        const int64_t j = _insertKeyFrame(record);
        // The new record has zero handles, so this tests the keyframe's own time against the
        // neighbours' facing handles. With keyframes at 0 and 10, rc.t = 4 and lc.t = -3, only
        // times from 4 to 7 are accepted.
        if (time < minTimeForControlType(kVXTimeLine_LeftSplineControlType, j) ||
            time > maxTimeForControlType(kVXTimeLine_RightSplineControlType, j)) {
            // Taken out as it went in: the neighbours' handles stay as they were.
            eraseRecord(j);
            // The insertion had pointed the preceding segment at the new record, so it is aimed at
            // its old successor again.
            _invalidateBezierPathsForKeyFrame(j - 1);
            return -1;
        }
        _invalidateBezierPathsForKeyFrame(j);
        _invalidateBezierPathsForKeyFrame(j - 1);
        return j;
    }
    // Keeping the curve means splitting a segment, and there is none before the first keyframe or
    // from the last one on. `value` is not used on this path.
    if (i < 0 || i >= n - 1) return -1;
    VXKeyFrame& base = keyFrames_[size_t(i)];
    const VXKeyFrame& next = keyFrames_[size_t(i) + 1];
    // With both facing handles at zero the segment is a straight line, so a point on it with zero
    // handles leaves the shape as it was.
    if (base.rc == VXKeyFramePoint{} && next.lc == VXKeyFramePoint{}) {
        record.kf = {time, segmentValue(i, time)};
        const int64_t j = _insertKeyFrame(record);
        _invalidateBezierPathsForKeyFrame(j);
        _invalidateBezierPathsForKeyFrame(j - 1);
        return j;
    }
    if (!base.cacheValid) completeSegment(base);
    const double u = solveParameter(base, time);
    const double w = segmentValue(i, time);
    VXKeyFramePoint p[4];
    // The points are copied out because the insertion below can reallocate the records and leave
    // `base` and `next` dangling.
    std::copy(base.controlPoints, base.controlPoints + 4, p);
    auto lerp = [u](const VXKeyFramePoint& a, const VXKeyFramePoint& b) {
        return VXKeyFramePoint{(1 - u) * a.t + u * b.t, (1 - u) * a.v + u * b.v};
    };
    // De Casteljau's split at u yields the handles of both halves. For times 0, 4, 6, 10 at time
    // 5, u is 0.5: p01, p12, p23 are 2, 5, 8 and p012, p123 are 3.5, 6.5. The new keyframe gets
    // handle times -1.5 and 1.5, and its neighbours' facing handles become 2 and -2.
    const VXKeyFramePoint p01 = lerp(p[0], p[1]), p12 = lerp(p[1], p[2]), p23 = lerp(p[2], p[3]);
    const VXKeyFramePoint p012 = lerp(p01, p12), p123 = lerp(p12, p23);
    const int64_t j = i + 1;
    record.kf = {time, w};
    record.lc = {p012.t - time, p012.v - w};
    record.rc = {p123.t - time, p123.v - w};
    keyFrames_.insert(keyFrames_.begin() + j, record);
    keyFrames_[size_t(j) - 1].rc = {p01.t - p[0].t, p01.v - p[0].v};
    keyFrames_[size_t(j) + 1].lc = {p23.t - p[3].t, p23.v - p[3].v};
    _invalidateBezierPathsForKeyFrame(j);
    _invalidateBezierPathsForKeyFrame(j - 1);
    return j;
}

void VXKeyFrameList::removeKeyFrame(int64_t index) {
    checkIndex(index, "removeKeyFrame:");
    // The last remaining keyframe is kept, silently, so removal cannot empty a list.
    if (keyFrames_.size() == 1) return;
    const bool wasLast = uint64_t(index) + 1 == keyFrames_.size();
    eraseRecord(index);
    // The new first keyframe has nothing before it, so its incoming handle's time offset becomes
    // 0. The new last keyframe gets the same for its outgoing handle, and that call also clears
    // its segment.
    if (index == 0) setTimeForKeyFrame(keyFrames_[0].kf.t, 0, kVXTimeLine_LeftSplineControlType);
    if (wasLast) {
        const int64_t last = int64_t(keyFrames_.size()) - 1;
        setTimeForKeyFrame(keyFrames_[size_t(last)].kf.t, last, kVXTimeLine_RightSplineControlType);
    }
    if (index > 0) _invalidateBezierPathsForKeyFrame(index - 1);
}

void VXKeyFrameList::setTimeForKeyFrame(double time, int64_t index, int32_t type) {
    const char* selector = "setTime:forKeyFrame:controlType:";
    checkIndex(index, selector);
    checkType(type, selector);
    checkTime(time, selector);
    // A time outside the limits raises here, whereas offsetControlType clamps it.
    if (time < minTimeForControlType(type, index) || time > maxTimeForControlType(type, index))
        GFThrowException(this, selector, KsInternalInconsistencyException, "Inconsistent state");
    VXKeyFrame& k = keyFrames_[size_t(index)];
    if (type == kVXTimeLine_LeftSplineControlType) {
        k.lc.t = time - k.kf.t;
    } else if (type == kVXTimeLine_RightSplineControlType) {
        k.rc.t = time - k.kf.t;
    } else {
        // Changing the time can change the keyframe's place in the order, so a copy is removed and
        // reinserted. `k` must not be used after the removal, because the records have shifted
        // under it.
        VXKeyFrame moved = k;
        moved.kf.t = time;
        // removeKeyFrame keeps a sole keyframe, so going through it here would leave two records.
        if (keyFrames_.size() == 1) {
            k = moved;
        } else {
            removeKeyFrame(index);
            const int64_t j = _insertKeyFrame(moved);
            if (j != index) _invalidateBezierPathsForKeyFrame(j);
        }
    }
    _invalidateBezierPathsForKeyFrame(index);
}

void VXKeyFrameList::setValueForKeyFrame(double value, int64_t index, int32_t type) {
    const char* selector = "setValue:forKeyFrame:controlType:";
    checkIndex(index, selector);
    checkType(type, selector);
    VXKeyFrame& k = keyFrames_[size_t(index)];
    // Handles are stored as offsets, so moving the keyframe's own value carries both handles
    // along.
    if (type == kVXTimeLine_LeftSplineControlType)
        k.lc.v = value - k.kf.v;
    else if (type == kVXTimeLine_RightSplineControlType)
        k.rc.v = value - k.kf.v;
    else
        k.kf.v = value;
    _invalidateBezierPathsForKeyFrame(index);
    // The previous segment ends at this keyframe and through its incoming handle.
    if (type != kVXTimeLine_RightSplineControlType) _invalidateBezierPathsForKeyFrame(index - 1);
}

int64_t VXKeyFrameList::offsetControlType(int32_t type, double byTime, double byValue, int64_t index) {
    const char* selector = "offsetControlType:byTime:byValue:keyFrame:";
    checkIndex(index, selector);
    checkType(type, selector);
    if (byTime == 0 && byValue == 0) return index;
    const int64_t n = int64_t(keyFrames_.size());
    if (type != kVXTimeLine_PrimaryControlType) {
        // With the previous outgoing handle ending at 6 and this keyframe at 10, an incoming
        // handle at 8 moved by -5 would land on 3; it stops at 6 and is stored as -4.
        const double t = std::clamp(timeForKeyFrame(index, type) + byTime, minTimeForControlType(type, index),
                                    maxTimeForControlType(type, index));
        const double v = std::clamp(valueForKeyFrame(index, type) + byValue, -kMax, kMax);
        VXKeyFrame& k = keyFrames_[size_t(index)];
        VXKeyFramePoint& handle = type == kVXTimeLine_LeftSplineControlType ? k.lc : k.rc;
        handle = {t - k.kf.t, v - k.kf.v};
        // An outgoing handle shapes the segment that starts here, an incoming one the segment
        // before it.
        if (type == kVXTimeLine_RightSplineControlType)
            _invalidateBezierPathsForKeyFrame(index);
        else if (index > 0)
            _invalidateBezierPathsForKeyFrame(index - 1);
        return index;
    }

    // The reference keeps the handles at the length they had when it was made, while its keyframe
    // positions follow each step. It stays after this call, until it is purged or replaced.
    if (!reference_) reference_ = std::make_shared<std::vector<VXKeyFrame>>(keyFrames_);
    std::vector<VXKeyFrame>& R = *reference_;
    // A reference copy made before keyframes were added or removed no longer matches the records.
    if (R.size() != keyFrames_.size()) R = keyFrames_;
    const int64_t i = index;
    const double newValue = std::clamp(keyFrames_[size_t(i)].kf.v + byValue, -kMax, kMax);
    const double newTime = std::clamp(keyFrames_[size_t(i)].kf.t + byTime, 0.0, kMax);
    int64_t j = i;
    bool moved = false;
    if (std::fabs(byTime) >= kTolerance) {
        // Searching in the direction of the move gives the final position directly. With keyframes
        // at 0, 10 and 20, moving the first by 15 answers 1, and moving the last by -15 also
        // answers 1. Landing exactly on a neighbour's time does not pass it.
        const int64_t b = baseKeyFrameIndexAtTime(newTime, byTime < 0);
        j = b < 0 ? 0 : b;
        if (j != i) {
            std::vector<VXKeyFrame> D(R);
            // The records passed over shift one place towards the gap at i. They are taken from
            // the reference, so they come with their unshortened handles.
            if (j > i)
                for (int64_t k = i; k < j; ++k) D[size_t(k)] = R[size_t(k) + 1];
            else
                for (int64_t k = i; k > j; --k) D[size_t(k)] = R[size_t(k) - 1];
            D[size_t(j)] = R[size_t(i)];
            D[size_t(j)].kf = {newTime, newValue};
            R = D;
            keyFrames_ = std::move(D);
            moved = true;
        }
    }
    if (!moved) {
        j = i;
        R[size_t(i)].kf = {newTime, newValue};
        // Restoring all records undoes the handle shortening of earlier steps; the code below
        // shortens again only what this position requires.
        keyFrames_ = R;
    }

    std::vector<VXKeyFrame>& K = keyFrames_;
    const auto L = kVXTimeLine_LeftSplineControlType;
    const auto Rt = kVXTimeLine_RightSplineControlType;
    {
        VXKeyFrame& kj = K[size_t(j)];
        const double maxOut = maxTimeForControlType(Rt, j);
        // The moved keyframe's own handle gives way first. If the next keyframe is at 10 with lc.t
        // = -4, the limit is 6: at time 5, an rc.t of 3 is cut to 1.
        if (kj.kf.t + kj.rc.t >= maxOut) {
            kj.rc.t = std::clamp(maxOut - kj.kf.t, 0.0, kMax);
            kj.rc.v = squeezedValue(R[size_t(j)].rc, kj.rc.t, kj.rc.v);
            // With no room left, the neighbour's handle gives way too: at time 7 rc.t is 0, and
            // the next keyframe's lc.t goes from -4 to -3. The index test keeps the last keyframe
            // from reaching past the end.
            if (kj.rc.t == 0 && j != n - 1) {
                VXKeyFrame& next = K[size_t(j) + 1];
                next.lc.t = std::clamp(minTimeForControlType(L, j + 1) - next.kf.t, -kMax, 0.0);
                next.lc.v = squeezedValue(R[size_t(j) + 1].lc, next.lc.t, next.lc.v);
            }
        }
        const double minIn = minTimeForControlType(L, j);
        // The same on the incoming side, against the previous keyframe's outgoing handle.
        if (kj.kf.t + kj.lc.t < minIn) {
            kj.lc.t = std::clamp(minIn - kj.kf.t, -kMax, 0.0);
            kj.lc.v = squeezedValue(R[size_t(j)].lc, kj.lc.t, kj.lc.v);
            if (kj.lc.t == 0 && j > 0) {
                VXKeyFrame& previous = K[size_t(j) - 1];
                previous.rc.t = std::clamp(maxTimeForControlType(Rt, j - 1) - previous.kf.t, 0.0, kMax);
                previous.rc.v = squeezedValue(R[size_t(j) - 1].rc, previous.rc.t, previous.rc.v);
            }
        }
    }
    auto repair = [&](int64_t k) {
        VXKeyFrame& r = K[size_t(k)];
        // Offsets within their limits are left as they are, so that they come back exactly.
        if (k != j + 1) {
            const double t = r.kf.t + r.lc.t, lo = minTimeForControlType(L, k), hi = maxTimeForControlType(L, k);
            // After a reorder the lower limit can exceed the upper one, where std::clamp is
            // undefined; min over max then yields the upper limit. Only the time offset changes,
            // the value offset stays.
            if (t < lo || t > hi) r.lc.t = std::clamp(std::min(std::max(t, lo), hi) - r.kf.t, -kMax, 0.0);
        }
        if (k != j - 1) {
            const double t = r.kf.t + r.rc.t, lo = minTimeForControlType(Rt, k), hi = maxTimeForControlType(Rt, k);
            if (t < lo || t > hi) r.rc.t = std::clamp(std::min(std::max(t, lo), hi) - r.kf.t, 0.0, kMax);
        }
    };
    for (int64_t k = 0; k < j; ++k) repair(k);
    for (int64_t k = j + 1; k < n; ++k) repair(k);

    // The records came back from the reference copy, whose segment caches may predate this
    // order: every segment is rebuilt.
    for (int64_t k = 0; k < n; ++k) _invalidateBezierPathsForKeyFrame(k);
    return j;
}

// Makes a new buffer instead of refilling the old one, so copies that share the earlier reference
// keep it.
void VXKeyFrameList::cacheKeyFrames() { reference_ = std::make_shared<std::vector<VXKeyFrame>>(keyFrames_); }

void VXKeyFrameList::purgeKeyFrameCache() { reference_.reset(); }

// ---- selection and flags ----

bool VXKeyFrameList::keyFrameSelected(int64_t index) const {
    checkIndex(index, "keyFrameSelected:");
    return keyFrames_[size_t(index)].selected;
}

void VXKeyFrameList::setSelectedForKeyFrame(bool selected, int64_t index, bool extendSelection) {
    checkIndex(index, "setSelected:forKeyFrame:extendSelection:");
    if (!extendSelection)
        for (VXKeyFrame& k : keyFrames_) k.selected = false;
    keyFrames_[size_t(index)].selected = selected;
    bool shouldBeActive = selected;
    // Selecting a keyframe activates the list. Deselecting one leaves an active list active only
    // while another keyframe is still selected, and does not activate an inactive list.
    if (!selected)
        shouldBeActive = active_ && std::any_of(keyFrames_.begin(), keyFrames_.end(),
                                                [](const VXKeyFrame& k) { return k.selected; });
    if (shouldBeActive != active_) setActive(shouldBeActive);
}

bool VXKeyFrameList::controlsFixedForKeyFrame(int64_t index) const {
    checkIndex(index, "controlsFixedForKeyFrame:");
    return keyFrames_[size_t(index)].fixedControls;
}

void VXKeyFrameList::setControlsFixedForKeyFrame(bool fixed, int64_t index) {
    checkIndex(index, "setControlsFixed:forKeyFrame:");
    keyFrames_[size_t(index)].fixedControls = fixed;
}

void VXKeyFrameList::setActive(bool active) {
    active_ = active;
    // An inactive list has no selected keyframes; activating one selects nothing by itself.
    if (!active)
        for (VXKeyFrame& k : keyFrames_) k.selected = false;
}

void VXKeyFrameList::setVisible(bool visible) {
    visible_ = visible;
    // Hiding a curve also drops its selection, and showing it again does not bring that back.
    if (!visible) setActive(false);
}

void VXKeyFrameList::setIdentifier(const std::optional<std::string>& identifier) {
    std::optional<std::string> name = identifier;
    // A missing or empty name falls back to the port's "name" attribute as it is at this moment,
    // so the port has to be set first and later renames are not followed. Without a port or
    // attribute the identifier becomes empty.
    if (!name || name->empty()) {
        std::optional<KsDictionary> attributes = port_ ? port_->attributes() : std::nullopt;
        const std::string* portName = attributes ? attributes->findString("name") : nullptr;
        name = portName ? std::optional<std::string>(*portName) : std::nullopt;
    }
    if (name != identifier_) identifier_ = std::move(name);
}
