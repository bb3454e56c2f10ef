#include "platform/Ly/LyAnimation.h"

#include <algorithm>
#include <cmath>

#include "platform/Dy/DyColor.h"
#include "platform/Dy/DyPath.h"
#include "platform/Ly/LyLayer.h"

const char* const kLyMediaTimingFunctionLinear = "linear";
const char* const kLyMediaTimingFunctionEaseIn = "easeIn";
const char* const kLyMediaTimingFunctionEaseOut = "easeOut";
const char* const kLyMediaTimingFunctionEaseInEaseOut = "easeInEaseOut";
const char* const kLyMediaTimingFunctionDefault = "default";
const char* const kLyFillModeRemoved = "removed";
const char* const kLyFillModeForwards = "forwards";
const char* const kLyFillModeBackwards = "backwards";
const char* const kLyFillModeBoth = "both";

KS_DEFINE_CLASS(LyMediaTimingFunction, KsObject, nullptr)
KS_DEFINE_CLASS(LyAnimation, KsObject, nullptr)
KS_DEFINE_CLASS(LyPropertyAnimation, LyAnimation, nullptr)
KS_DEFINE_CLASS(LyBasicAnimation, LyPropertyAnimation, nullptr)
KS_DEFINE_CLASS(LyKeyframeAnimation, LyPropertyAnimation, nullptr)
KS_DEFINE_CLASS(LyAnimationGroup, LyAnimation, nullptr)
KS_DEFINE_CLASS(LyTransition, LyAnimation, nullptr)

const char* const kLyAnimationLinear = "linear";
const char* const kLyAnimationDiscrete = "discrete";
const char* const kLyAnimationPaced = "paced";
const char* const kLyAnimationCubic = "cubic";
const char* const kLyAnimationCubicPaced = "cubicPaced";

Ref<LyMediaTimingFunction> LyMediaTimingFunction::functionWithName(const std::string& name) {
    struct Named {
        const char* name;
        double p[4];
    };
    static const Named kNamed[] = {
        {kLyMediaTimingFunctionLinear, {0, 0, 1, 1}},
        {kLyMediaTimingFunctionEaseIn, {0.42, 0, 1, 1}},
        {kLyMediaTimingFunctionEaseOut, {0, 0, 0.58, 1}},
        {kLyMediaTimingFunctionEaseInEaseOut, {0.42, 0, 0.58, 1}},
        {kLyMediaTimingFunctionDefault, {0.25, 0.1, 0.25, 1}},
    };
    for (const Named& n : kNamed)
        if (name == n.name) return functionWithControlPoints(n.p[0], n.p[1], n.p[2], n.p[3]);
    return nullptr;
}

Ref<LyMediaTimingFunction> LyMediaTimingFunction::functionWithControlPoints(double x1, double y1, double x2,
                                                                            double y2) {
    auto clampX = [](double x) { return std::isfinite(x) ? std::clamp(x, 0.0, 1.0) : 0.0; };
    auto finiteY = [](double y) { return std::isfinite(y) ? y : 0.0; };
    return Ref<LyMediaTimingFunction>::adopt(
        new LyMediaTimingFunction(clampX(x1), finiteY(y1), clampX(x2), finiteY(y2)));
}

void LyMediaTimingFunction::getControlPointAtIndex(size_t index, double point[2]) const {
    const double points[4][2] = {{0, 0}, {x1_, y1_}, {x2_, y2_}, {1, 1}};
    point[0] = index < 4 ? points[index][0] : 0;
    point[1] = index < 4 ? points[index][1] : 0;
}

namespace {
double bezier(double t, double p1, double p2) {
    double u = 1 - t;
    return 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t;
}
double bezierSlope(double t, double p1, double p2) {
    double u = 1 - t;
    return 3 * u * u * p1 + 6 * u * t * (p2 - p1) + 3 * t * t * (1 - p2);
}
}  // namespace

double LyMediaTimingFunction::evaluate(double x) const {
    if (!(x > 0)) return 0;
    if (x >= 1) return 1;
    // x(t) is monotonic for control points in [0, 1]: Newton steps, then bisection where the slope
    // is too flat for them.
    double t = x;
    for (int i = 0; i < 8; ++i) {
        double err = bezier(t, x1_, x2_) - x;
        if (std::fabs(err) < 1e-9) return bezier(t, y1_, y2_);
        double slope = bezierSlope(t, x1_, x2_);
        if (std::fabs(slope) < 1e-6) break;
        t -= err / slope;
    }
    double lo = 0, hi = 1;
    t = x;
    for (int i = 0; i < 60; ++i) {
        double v = bezier(t, x1_, x2_);
        if (std::fabs(v - x) < 1e-9) break;
        (v < x ? lo : hi) = t;
        t = (lo + hi) / 2;
    }
    return bezier(t, y1_, y2_);
}

LyAnimationDelegate::~LyAnimationDelegate() = default;
void LyAnimationDelegate::animationDidStart(LyAnimation*) {}
void LyAnimationDelegate::animationDidStop(LyAnimation*, bool) {}
LyAction::~LyAction() = default;

Ref<LyAnimation> LyAnimation::animation() { return Ref<LyAnimation>::adopt(new LyAnimation()); }

void LyAnimation::copySettingsTo(LyAnimation& o) const {
    o.duration_ = duration_;
    o.repeatCount_ = repeatCount_;
    o.repeatDuration_ = repeatDuration_;
    o.autoreverses_ = autoreverses_;
    o.speed_ = speed_;
    o.beginTime_ = beginTime_;
    o.timeOffset_ = timeOffset_;
    o.fillMode_ = fillMode_;
    o.removedOnCompletion_ = removedOnCompletion_;
    o.additions_ = additions_;
    o.timingFunction_ = timingFunction_;
    o.delegate_ = delegate_;
}

KsValue LyAnimation::valueForKey(const std::string& key) const {
    if (key == "fadeInDuration" || key == kFadeInDurationKey) return KsValue(fadeInDuration());
    if (key == "fadeOutDuration" || key == kFadeOutDurationKey) return KsValue(fadeOutDuration());
    if (key == "usesSceneTimeBase" || key == kUsesSceneTimeBaseKey) return KsValue(usesSceneTimeBase());
    if (key == "commitOnCompletion" || key == kCommitOnCompletionKey) return KsValue(commitOnCompletion());
    return KsKeyValueCoding::valueForKey(key);
}

void LyAnimation::setValueForKey(const KsValue& value, const std::string& key) {
    if (key == "fadeInDuration" || key == kFadeInDurationKey)
        setFadeInDuration(value.doubleValue());
    else if (key == "fadeOutDuration" || key == kFadeOutDurationKey)
        setFadeOutDuration(value.doubleValue());
    else if (key == "usesSceneTimeBase" || key == kUsesSceneTimeBaseKey)
        setUsesSceneTimeBase(value.boolValue());
    else if (key == "commitOnCompletion" || key == kCommitOnCompletionKey)
        setCommitOnCompletion(value.boolValue());
    else
        KsKeyValueCoding::setValueForKey(value, key);
}

Ref<LyAnimation> LyAnimation::copy() const {
    Ref<LyAnimation> a = animation();
    copySettingsTo(*a);
    return a;
}

double LyAnimation::activeDuration() const {
    double cycle = effectiveDuration() * (autoreverses_ ? 2 : 1);
    double count = 1;
    if (repeatCount_ > 0)
        count = repeatCount_;
    else if (repeatDuration_ > 0)
        count = repeatDuration_ / cycle;
    if (std::isinf(count)) return INFINITY;
    return cycle * count;
}

bool LyAnimation::fractionAtTime(double layerTime, double* fraction, bool* ended, double* iteration) const {
    *ended = false;
    double repetition = 0;
    double local = (layerTime - beginTime_) * speed_ + timeOffset_;
    double d = effectiveDuration();
    double active = activeDuration();
    bool holdsBefore = fillMode_ == kLyFillModeBackwards || fillMode_ == kLyFillModeBoth;
    bool holdsAfter = fillMode_ == kLyFillModeForwards || fillMode_ == kLyFillModeBoth;
    double t;
    if (speed_ == 0 && local < 0) local = 0;
    if (local < 0) {
        if (!holdsBefore) return false;
        t = 0;
    } else if (local >= active) {
        *ended = true;
        if (!holdsAfter) return false;
        // The state at the very end of the last repetition.
        double cycles = active / d;
        double whole = std::floor(cycles);
        double rest = cycles - whole;
        bool reversed = autoreverses_ && (static_cast<long long>(rest > 0 ? whole : whole - 1) % 2 == 1);
        t = rest > 0 ? rest : 1;
        if (reversed) t = 1 - t;
        repetition = (rest > 0 ? whole : whole - 1) / (autoreverses_ ? 2 : 1);
    } else {
        double cycles = local / d;
        double whole = std::floor(cycles);
        t = cycles - whole;
        if (autoreverses_ && static_cast<long long>(whole) % 2 == 1) t = 1 - t;
        repetition = std::floor(whole / (autoreverses_ ? 2 : 1));
    }
    if (iteration) *iteration = std::max(0.0, std::floor(repetition));
    *fraction = timingFunction_ ? timingFunction_->evaluate(t) : t;
    return true;
}

void LyAnimation::runActionForKey(const std::string& key, KsObject* object, const KsDictionary*) {
    if (LyLayer* layer = ksCast<LyLayer>(object)) layer->addAnimation(this, key);
}

void LyPropertyAnimation::copySettingsTo(LyPropertyAnimation& o) const {
    LyAnimation::copySettingsTo(o);
    o.keyPath_ = keyPath_;
    o.additive_ = additive_;
    o.cumulative_ = cumulative_;
}

Ref<LyAnimation> LyPropertyAnimation::copy() const { return LyAnimation::copy(); }

Ref<LyBasicAnimation> LyBasicAnimation::animationWithKeyPath(std::string keyPath) {
    Ref<LyBasicAnimation> a = Ref<LyBasicAnimation>::adopt(new LyBasicAnimation());
    a->setKeyPath(std::move(keyPath));
    return a;
}

Ref<LyAnimation> LyBasicAnimation::copy() const {
    Ref<LyBasicAnimation> a = Ref<LyBasicAnimation>::adopt(new LyBasicAnimation());
    copySettingsTo(*a);
    a->from_ = from_;
    a->to_ = to_;
    a->by_ = by_;
    return a;
}

namespace {

// The components of a value that interpolates, or false.
bool componentsOf(const KsValue& v, KsBoxed* out, int* count, bool* isColor) {
    *isColor = false;
    if (auto d = v.getIfDouble(); d && v.isNumber()) {
        out->type = KsBoxedType::Point;
        out->v[0] = *d;
        *count = 1;
        return true;
    }
    if (const KsBoxed* b = v.getIfBoxed()) {
        if (b->type == KsBoxedType::Pointer) return false;
        *out = *b;
        switch (b->type) {
            case KsBoxedType::Point:
            case KsBoxedType::Size:
            case KsBoxedType::Range:
            case KsBoxedType::Vector2: *count = 2; break;
            case KsBoxedType::Vector3: *count = 3; break;
            case KsBoxedType::Rect:
            case KsBoxedType::Vector4: *count = 4; break;
            case KsBoxedType::Matrix4: *count = 16; break;
            case KsBoxedType::Pointer: return false;
        }
        return true;
    }
    if (DyColor* c = v.getIfObject<DyColor>()) {
        c->getRGBA(out->v);
        *count = 4;
        *isColor = true;
        return true;
    }
    return false;
}

KsValue valueOf(const KsBoxed& b, int count, bool isColor, const KsValue& like) {
    if (isColor) return KsValue(DyColor::makeRGB(b.v[0], b.v[1], b.v[2], b.v[3]));
    if (like.isNumber() && count == 1) return KsValue(b.v[0]);
    return KsValue(b);
}

}  // namespace

KsValue LyInterpolateValues(const KsValue& a, const KsValue& b, double fraction) {
    KsBoxed ca, cb;
    int na = 0, nb = 0;
    bool colorA = false, colorB = false;
    if (!componentsOf(a, &ca, &na, &colorA) || !componentsOf(b, &cb, &nb, &colorB) || na != nb || colorA != colorB ||
        (!colorA && na > 1 && ca.type != cb.type))
        return fraction >= 1 ? b : a;
    KsBoxed r = ca;
    for (int i = 0; i < na; ++i) r.v[i] = ca.v[i] + (cb.v[i] - ca.v[i]) * fraction;
    return valueOf(r, na, colorA, a);
}

KsValue LyAddValues(const KsValue& a, const KsValue& b) {
    KsBoxed ca, cb;
    int na = 0, nb = 0;
    bool colorA = false, colorB = false;
    if (!componentsOf(a, &ca, &na, &colorA) || !componentsOf(b, &cb, &nb, &colorB) || na != nb || colorA != colorB ||
        (!colorA && na > 1 && ca.type != cb.type))
        return b;
    KsBoxed r = ca;
    for (int i = 0; i < na; ++i) r.v[i] = ca.v[i] + cb.v[i];
    return valueOf(r, na, colorA, a);
}

namespace {
// b − a, for the cumulative offset of repetitions.
KsValue difference(const KsValue& a, const KsValue& b, double times) {
    KsBoxed ca, cb;
    int na = 0, nb = 0;
    bool colorA = false, colorB = false;
    if (!componentsOf(a, &ca, &na, &colorA) || !componentsOf(b, &cb, &nb, &colorB) || na != nb) return KsValue();
    KsBoxed r = ca;
    for (int i = 0; i < na; ++i) r.v[i] = (cb.v[i] - ca.v[i]) * times;
    return valueOf(r, na, colorA, a);
}
}  // namespace

KsValue LyBasicAnimation::valueAtFraction(double fraction, const KsValue& model, double iteration) const {
    KsValue from, to;
    bool hasFrom = !from_.isNull(), hasTo = !to_.isNull(), hasBy = !by_.isNull();
    if (hasFrom && hasTo) {
        from = from_;
        to = to_;
    } else if (hasFrom && hasBy) {
        from = from_;
        to = LyAddValues(from_, by_);
    } else if (hasBy && hasTo) {
        to = to_;
        from = difference(by_, to_, 1);
    } else if (hasFrom) {
        from = from_;
        to = model;
    } else if (hasTo) {
        from = model;
        to = to_;
    } else if (hasBy) {
        from = model;
        to = LyAddValues(model, by_);
    } else {
        from = model;
        to = model;
    }
    KsValue v = LyInterpolateValues(from, to, fraction);
    if (isCumulative() && iteration >= 1) {
        KsValue step = difference(from, to, std::floor(iteration));
        if (!step.isNull()) v = LyAddValues(v, step);
    }
    if (isAdditive()) v = LyAddValues(model, v);
    return v;
}

// --- keyframes -----------------------------------------------------------------------------------

namespace {

double distanceBetween(const KsValue& a, const KsValue& b) {
    KsBoxed ca, cb;
    int na = 0, nb = 0;
    bool colorA = false, colorB = false;
    if (!componentsOf(a, &ca, &na, &colorA) || !componentsOf(b, &cb, &nb, &colorB) || na != nb) return 1;
    double sum = 0;
    for (int i = 0; i < na; ++i) sum += (cb.v[i] - ca.v[i]) * (cb.v[i] - ca.v[i]);
    return std::sqrt(sum);
}

}  // namespace

Ref<LyKeyframeAnimation> LyKeyframeAnimation::animationWithKeyPath(std::string keyPath) {
    Ref<LyKeyframeAnimation> a = Ref<LyKeyframeAnimation>::adopt(new LyKeyframeAnimation());
    a->setKeyPath(std::move(keyPath));
    return a;
}

Ref<LyAnimation> LyKeyframeAnimation::copy() const {
    Ref<LyKeyframeAnimation> a = Ref<LyKeyframeAnimation>::adopt(new LyKeyframeAnimation());
    copySettingsTo(*a);
    a->values_ = values_;
    a->keyTimes_ = keyTimes_;
    a->timingFunctions_ = timingFunctions_;
    a->mode_ = mode_;
    a->tension_ = tension_;
    a->continuity_ = continuity_;
    a->bias_ = bias_;
    a->path_ = path_;
    return a;
}

LyKeyframeAnimation::~LyKeyframeAnimation() = default;

void LyKeyframeAnimation::setPath(Ref<DyPath> path) { path_ = std::move(path); }

namespace {

// One piece of a path between two keys: a jump (a move), a line, or a quadratic or cubic curve.
struct PathPiece {
    DyPathElementType type;
    DyPoint from, c1, c2, to;
    DyPoint at(double s) const {
        const double r = 1 - s;
        switch (type) {
            case kDyPathElementMoveToPoint: return s < 1 ? from : to;
            case kDyPathElementAddQuadCurveToPoint:
                return {r * r * from.x + 2 * r * s * c1.x + s * s * to.x,
                        r * r * from.y + 2 * r * s * c1.y + s * s * to.y};
            case kDyPathElementAddCurveToPoint:
                return {r * r * r * from.x + 3 * r * r * s * c1.x + 3 * r * s * s * c2.x + s * s * s * to.x,
                        r * r * r * from.y + 3 * r * r * s * c1.y + 3 * r * s * s * c2.y + s * s * s * to.y};
            default: return {from.x + (to.x - from.x) * s, from.y + (to.y - from.y) * s};
        }
    }
    // Curves are measured along 16 chords; a jump has no length.
    double length() const {
        if (type == kDyPathElementMoveToPoint) return 0;
        const int steps = type == kDyPathElementAddLineToPoint || type == kDyPathElementCloseSubpath ? 1 : 16;
        double total = 0;
        DyPoint a = from;
        for (int i = 1; i <= steps; ++i) {
            DyPoint b = at(double(i) / steps);
            total += std::hypot(b.x - a.x, b.y - a.y);
            a = b;
        }
        return total;
    }
};

std::vector<PathPiece> piecesOf(const DyPath* path, DyPoint* first) {
    std::vector<PathPiece> pieces;
    bool started = false;
    DyPoint current{}, subpathStart{};
    for (const DyPathElement& e : path->elements) {
        DyPoint to = current;
        switch (e.type) {
            case kDyPathElementMoveToPoint: to = e.points[0]; break;
            case kDyPathElementAddLineToPoint: to = e.points[0]; break;
            case kDyPathElementAddQuadCurveToPoint: to = e.points[1]; break;
            case kDyPathElementAddCurveToPoint: to = e.points[2]; break;
            case kDyPathElementCloseSubpath: to = subpathStart; break;
        }
        if (!started) {
            // The path starts where it first is; an element before a move starts at the origin.
            *first = e.type == kDyPathElementMoveToPoint ? to : current;
            started = true;
            if (e.type == kDyPathElementMoveToPoint) {
                current = subpathStart = to;
                continue;
            }
        }
        PathPiece piece{e.type, current, e.points[0], e.points[1], to};
        pieces.push_back(piece);
        if (e.type == kDyPathElementMoveToPoint) subpathStart = to;
        current = to;
    }
    return pieces;
}

}  // namespace

KsValue LyKeyframeAnimation::pointOnPathAtFraction(double fraction) const {
    DyPoint first{};
    const std::vector<PathPiece> pieces = piecesOf(path_.get(), &first);
    if (pieces.empty()) return KsValue::point(first.x, first.y);
    const size_t n = pieces.size() + 1;  // keys
    const bool discrete = mode_ == kLyAnimationDiscrete;
    const bool paced = mode_ == kLyAnimationPaced || mode_ == kLyAnimationCubicPaced;
    std::vector<double> times(n, 0);
    double total = 0;
    if (paced)
        for (const PathPiece& p : pieces) total += p.length();
    bool usable = !paced && keyTimes_.size() == n;
    for (size_t i = 0; usable && i < n; ++i)
        usable = std::isfinite(keyTimes_[i]) && keyTimes_[i] >= 0 && keyTimes_[i] <= 1 &&
                 (i == 0 || keyTimes_[i] >= keyTimes_[i - 1]);
    if (usable && !discrete) usable = keyTimes_.front() == 0 && keyTimes_.back() == 1;
    if (usable) {
        times = keyTimes_;
    } else if (paced && total > 0 && std::isfinite(total)) {
        double run = 0;
        for (size_t i = 1; i < n; ++i) times[i] = (run += pieces[i - 1].length()) / total;
        times[n - 1] = 1;
    } else {
        for (size_t i = 0; i < n; ++i) times[i] = discrete ? double(i) / double(n) : double(i) / double(n - 1);
    }
    const double f = std::clamp(fraction, 0.0, 1.0);
    DyPoint p{};
    if (discrete) {
        size_t i = 0;
        while (i + 1 < n && f >= times[i + 1]) ++i;
        p = i == 0 ? first : pieces[i - 1].to;
    } else {
        size_t i = 0;
        while (i + 2 < n && f > times[i + 1]) ++i;
        const double span = times[i + 1] - times[i];
        double local = span > 0 ? (f - times[i]) / span : 1;
        if (!paced && i < timingFunctions_.size() && timingFunctions_[i]) local = timingFunctions_[i]->evaluate(local);
        p = pieces[i].at(std::clamp(local, 0.0, 1.0));
    }
    return KsValue::point(p.x, p.y);
}

std::vector<double> LyKeyframeAnimation::effectiveKeyTimes(bool discrete, bool paced) const {
    const size_t n = values_.size();
    std::vector<double> times(n, 0);
    if (paced && n > 1) {
        double total = 0;
        for (size_t i = 1; i < n; ++i) total += distanceBetween(values_[i - 1], values_[i]);
        if (total > 0 && std::isfinite(total)) {
            double run = 0;
            for (size_t i = 1; i < n; ++i) {
                run += distanceBetween(values_[i - 1], values_[i]);
                times[i] = run / total;
            }
            times[n - 1] = 1;
            return times;
        }
    }
    bool usable = !paced && keyTimes_.size() == n && n > 0;
    for (size_t i = 0; usable && i < n; ++i)
        usable = std::isfinite(keyTimes_[i]) && keyTimes_[i] >= 0 && keyTimes_[i] <= 1 &&
                 (i == 0 || keyTimes_[i] >= keyTimes_[i - 1]);
    if (usable && !discrete) usable = keyTimes_.front() == 0 && keyTimes_.back() == 1;
    if (usable) return keyTimes_;
    for (size_t i = 0; i < n; ++i)
        times[i] = discrete ? double(i) / double(n) : (n > 1 ? double(i) / double(n - 1) : 0);
    return times;
}

KsValue LyKeyframeAnimation::valueAtFraction(double fraction, const KsValue& model, double iteration) const {
    if (path_ && !path_->elements.empty()) return pointOnPathAtFraction(fraction);
    const size_t n = values_.size();
    if (n == 0) return model;
    const bool discrete = mode_ == kLyAnimationDiscrete;
    const bool paced = mode_ == kLyAnimationPaced || mode_ == kLyAnimationCubicPaced;
    const bool cubic = mode_ == kLyAnimationCubic || mode_ == kLyAnimationCubicPaced;
    const std::vector<double> times = effectiveKeyTimes(discrete, paced);
    const double f = std::clamp(fraction, 0.0, 1.0);
    KsValue v;
    if (n == 1) {
        v = values_[0];
    } else if (discrete) {
        size_t i = 0;
        while (i + 1 < n && f >= times[i + 1]) ++i;
        v = values_[i];
    } else {
        size_t i = 0;
        while (i + 2 < n && f > times[i + 1]) ++i;
        const double span = times[i + 1] - times[i];
        double local = span > 0 ? (f - times[i]) / span : 1;
        if (!paced && i < timingFunctions_.size() && timingFunctions_[i]) local = timingFunctions_[i]->evaluate(local);
        KsBoxed p0, p1, pm, pp;
        int c0 = 0, c1 = 0, cm = 0, cp = 0;
        bool k0 = false, k1 = false, km = false, kp = false;
        const KsValue& before = values_[i > 0 ? i - 1 : i];
        const KsValue& after = values_[i + 2 < n ? i + 2 : i + 1];
        if (cubic && componentsOf(values_[i], &p0, &c0, &k0) && componentsOf(values_[i + 1], &p1, &c1, &k1) &&
            componentsOf(before, &pm, &cm, &km) && componentsOf(after, &pp, &cp, &kp) && c0 == c1 && c0 == cm &&
            c0 == cp && !k0) {
            // Kochanek–Bartels tangents at both ends of the segment, then a cubic Hermite curve.
            auto param = [](const std::vector<double>& list, size_t index) {
                return index < list.size() && std::isfinite(list[index]) ? list[index] : 0.0;
            };
            const double t0 = param(tension_, i), co0 = param(continuity_, i), b0 = param(bias_, i);
            const double t1 = param(tension_, i + 1), co1 = param(continuity_, i + 1), b1 = param(bias_, i + 1);
            const double s = local, s2 = s * s, s3 = s2 * s;
            const double h00 = 2 * s3 - 3 * s2 + 1, h10 = s3 - 2 * s2 + s, h01 = -2 * s3 + 3 * s2, h11 = s3 - s2;
            KsBoxed r = p0;
            for (int k = 0; k < c0; ++k) {
                const double d0a = p0.v[k] - pm.v[k], d0b = p1.v[k] - p0.v[k], d1a = p1.v[k] - p0.v[k],
                             d1b = pp.v[k] - p1.v[k];
                const double out0 =
                    (1 - t0) * (1 + b0) * (1 + co0) / 2 * d0a + (1 - t0) * (1 - b0) * (1 - co0) / 2 * d0b;
                const double in1 =
                    (1 - t1) * (1 + b1) * (1 - co1) / 2 * d1a + (1 - t1) * (1 - b1) * (1 + co1) / 2 * d1b;
                r.v[k] = h00 * p0.v[k] + h10 * out0 + h01 * p1.v[k] + h11 * in1;
            }
            v = values_[i].isNumber() && c0 == 1 ? KsValue(r.v[0]) : KsValue(r);
        } else {
            v = LyInterpolateValues(values_[i], values_[i + 1], local);
        }
    }
    if (isCumulative() && iteration >= 1) {
        KsValue step = difference(values_.front(), values_.back(), std::floor(iteration));
        if (!step.isNull()) v = LyAddValues(v, step);
    }
    if (isAdditive()) v = LyAddValues(model, v);
    return v;
}

// --- groups --------------------------------------------------------------------------------------

Ref<LyAnimationGroup> LyAnimationGroup::animation() { return Ref<LyAnimationGroup>::adopt(new LyAnimationGroup()); }

Ref<LyAnimation> LyAnimationGroup::copy() const {
    Ref<LyAnimationGroup> g = Ref<LyAnimationGroup>::adopt(new LyAnimationGroup());
    copySettingsTo(*g);
    for (const Ref<LyAnimation>& a : animations_)
        if (a) g->animations_.push_back(a->copy());
    return g;
}

bool LyAnimationGroup::childTimeAtTime(double layerTime, double* childTime, bool* ended) const {
    double f = 0;
    if (!fractionAtTime(layerTime, &f, ended)) return false;
    *childTime = f * effectiveDuration();
    return true;
}

Ref<LyTransition> LyTransition::animation() { return Ref<LyTransition>::adopt(new LyTransition()); }

Ref<LyAnimation> LyTransition::copy() const {
    Ref<LyTransition> t = LyTransition::animation();
    copySettingsTo(*t);
    t->type_ = type_;
    t->subtype_ = subtype_;
    return t;
}
