#pragma once
// Timing functions and animations of layers. An animation is a value object: a layer keeps its
// own copy of every animation added to it, so changing an animation after adding it changes
// nothing on the layer.

#include <string>
#include <vector>

#include "platform/Ks/core/KsKeyValueCoding.h"
#include "platform/Ks/core/KsObject.h"
#include "platform/Ks/core/KsValue.h"

class DyPath;

class LyLayer;
class LyAnimation;

// Timing function names.
extern const char* const kLyMediaTimingFunctionLinear;         // "linear"
extern const char* const kLyMediaTimingFunctionEaseIn;         // "easeIn"
extern const char* const kLyMediaTimingFunctionEaseOut;        // "easeOut"
extern const char* const kLyMediaTimingFunctionEaseInEaseOut;  // "easeInEaseOut"
extern const char* const kLyMediaTimingFunctionDefault;        // "default"

// A cubic Bézier from (0, 0) to (1, 1) through two control points, mapping the fraction of time
// elapsed to the fraction of the change made.
class LyMediaTimingFunction : public KsObject {
    KS_DECLARE_CLASS(LyMediaTimingFunction)
public:
    // Null for a name that is none of the above.
    static Ref<LyMediaTimingFunction> functionWithName(const std::string& name);
    // The x coordinates are clamped to [0, 1] so that the curve stays a function of time.
    static Ref<LyMediaTimingFunction> functionWithControlPoints(double x1, double y1, double x2, double y2);
    // Index 0 is (0, 0), 1 and 2 the control points, 3 is (1, 1); other indices answer (0, 0).
    void getControlPointAtIndex(size_t index, double point[2]) const;
    // The fraction of the change at `t` in [0, 1] (clamped).
    double evaluate(double t) const;

private:
    LyMediaTimingFunction(double x1, double y1, double x2, double y2) : x1_(x1), y1_(y1), x2_(x2), y2_(y2) {}
    double x1_, y1_, x2_, y2_;
};

extern const char* const kLyFillModeRemoved;    // "removed"
extern const char* const kLyFillModeForwards;   // "forwards"
extern const char* const kLyFillModeBackwards;  // "backwards"
extern const char* const kLyFillModeBoth;       // "both"

// Told on the thread that renders or samples the layer, with no lock of the layer held.
class LyAnimationDelegate {
public:
    virtual ~LyAnimationDelegate();
    virtual void animationDidStart(LyAnimation* animation);
    // `finished` is false for an animation removed before its end.
    virtual void animationDidStop(LyAnimation* animation, bool finished);
};

// Something a layer runs for a key: an animation, or the action of a host ("onMouseDown").
class LyAction {
public:
    virtual ~LyAction();
    virtual void runActionForKey(const std::string& key, KsObject* object, const KsDictionary* arguments) = 0;
};

class LyAnimation : public KsObject, public KsKeyValueCoding, public LyAction {
    KS_DECLARE_CLASS(LyAnimation)
public:
    static Ref<LyAnimation> animation();
    // A copy of every setting (the delegate is shared, not copied).
    virtual Ref<LyAnimation> copy() const;

    // 0 stands for the default of 0.25 s.
    double duration() const { return duration_; }
    void setDuration(double d) { duration_ = d; }
    double effectiveDuration() const { return duration_ > 0 ? duration_ : 0.25; }
    float repeatCount() const { return repeatCount_; }
    void setRepeatCount(float c) { repeatCount_ = c; }
    double repeatDuration() const { return repeatDuration_; }
    void setRepeatDuration(double d) { repeatDuration_ = d; }
    bool autoreverses() const { return autoreverses_; }
    void setAutoreverses(bool a) { autoreverses_ = a; }
    float speed() const { return speed_; }
    void setSpeed(float s) { speed_ = s; }
    // In the time of the layer the animation is added to; 0 means "when the transaction that adds
    // it commits".
    double beginTime() const { return beginTime_; }
    void setBeginTime(double t) { beginTime_ = t; }
    double timeOffset() const { return timeOffset_; }
    void setTimeOffset(double t) { timeOffset_ = t; }
    const std::string& fillMode() const { return fillMode_; }
    void setFillMode(std::string mode) { fillMode_ = std::move(mode); }
    bool isRemovedOnCompletion() const { return removedOnCompletion_; }
    void setRemovedOnCompletion(bool r) { removedOnCompletion_ = r; }
    // Null is linear.
    LyMediaTimingFunction* timingFunction() const { return timingFunction_.get(); }
    void setTimingFunction(Ref<LyMediaTimingFunction> f) { timingFunction_ = std::move(f); }
    // The additions of the 3-D object layer, kept as values of the animation under these keys so
    // that they travel with its copies; an animation that never had one set answers false or 0.
    static constexpr const char* kUsesSceneTimeBaseKey = "VXKMV_AnimationAnimatesUsingSceneTimeKey";
    static constexpr const char* kFadeInDurationKey = "VXKMV_AnimationFadeInDurationKey";
    static constexpr const char* kFadeOutDurationKey = "VXKMV_AnimationFadeOutDurationKey";
    static constexpr const char* kCommitOnCompletionKey = "VXKMV_AnimationCommitOnCompletion";
    // Seconds over which the animation's weight rises from 0 at its start and falls back to 0 at
    // its end; 0 for none. Kept in single precision.
    double fadeInDuration() const { return additionalNumber(kFadeInDurationKey); }
    void setFadeInDuration(double d) { additions_.set(kFadeInDurationKey, KsValue(double(float(d)))); }
    double fadeOutDuration() const { return additionalNumber(kFadeOutDurationKey); }
    void setFadeOutDuration(double d) { additions_.set(kFadeOutDurationKey, KsValue(double(float(d)))); }
    // Timed by the scene's own clock rather than the layer's.
    bool usesSceneTimeBase() const { return additionalNumber(kUsesSceneTimeBaseKey) != 0; }
    void setUsesSceneTimeBase(bool on) { additions_.set(kUsesSceneTimeBaseKey, KsValue(on)); }
    // The final value becomes the model value when the animation completes.
    bool commitOnCompletion() const { return additionalNumber(kCommitOnCompletionKey) != 0; }
    void setCommitOnCompletion(bool on) { additions_.set(kCommitOnCompletionKey, KsValue(on)); }
    // The four additions by their property names ("fadeInDuration", "usesSceneTimeBase", ...) and
    // by their storage keys; other keys go to the default behaviour.
    KsValue valueForKey(const std::string& key) const override;
    void setValueForKey(const KsValue& value, const std::string& key) override;
    // Not retained.
    LyAnimationDelegate* delegate() const { return delegate_; }
    void setDelegate(LyAnimationDelegate* d) { delegate_ = d; }

    // The whole active span: every repetition (and reversal) at the animation's own speed.
    double activeDuration() const;
    // Where the animation stands at `layerTime`: the eased fraction of its change, or nothing when
    // it does not apply (before its begin or after its end without the fill mode that holds it).
    // `ended` is set once the active span is over, `iteration` (when given) to the repetition.
    bool fractionAtTime(double layerTime, double* fraction, bool* ended, double* iteration = nullptr) const;

    // Adds a copy of the animation to the layer `object` under `key`.
    void runActionForKey(const std::string& key, KsObject* object, const KsDictionary* arguments) override;

protected:
    LyAnimation() = default;
    void copySettingsTo(LyAnimation& other) const;

private:
    double duration_ = 0;
    float repeatCount_ = 0;
    double repeatDuration_ = 0;
    bool autoreverses_ = false;
    float speed_ = 1;
    double beginTime_ = 0;
    double timeOffset_ = 0;
    std::string fillMode_ = "removed";
    bool removedOnCompletion_ = true;
    double additionalNumber(const char* key) const {
        const KsValue* v = additions_.find(key);
        return v && v->isNumeric() ? v->doubleValue() : 0;
    }
    KsDictionary additions_;
    Ref<LyMediaTimingFunction> timingFunction_;
    LyAnimationDelegate* delegate_ = nullptr;
};

class LyPropertyAnimation : public LyAnimation {
    KS_DECLARE_CLASS(LyPropertyAnimation)
public:
    const std::string& keyPath() const { return keyPath_; }
    void setKeyPath(std::string k) { keyPath_ = std::move(k); }
    // Additive: the animated value is added to the model value.
    bool isAdditive() const { return additive_; }
    void setAdditive(bool a) { additive_ = a; }
    // Cumulative: each repetition starts where the one before ended.
    bool isCumulative() const { return cumulative_; }
    void setCumulative(bool c) { cumulative_ = c; }
    Ref<LyAnimation> copy() const override;

    // The value at `fraction`, given the layer's model value of the key path.
    virtual KsValue valueAtFraction(double fraction, const KsValue& modelValue, double iteration) const = 0;

protected:
    LyPropertyAnimation() = default;
    void copySettingsTo(LyPropertyAnimation& other) const;

private:
    std::string keyPath_;
    bool additive_ = false;
    bool cumulative_ = false;
};

// From, to and by values; missing ones follow from the others and the model value: from alone
// runs to the model value, to alone runs from it, by alone adds to it.
class LyBasicAnimation : public LyPropertyAnimation {
    KS_DECLARE_CLASS(LyBasicAnimation)
public:
    static Ref<LyBasicAnimation> animationWithKeyPath(std::string keyPath);
    Ref<LyAnimation> copy() const override;
    const KsValue& fromValue() const { return from_; }
    void setFromValue(KsValue v) { from_ = std::move(v); }
    const KsValue& toValue() const { return to_; }
    void setToValue(KsValue v) { to_ = std::move(v); }
    const KsValue& byValue() const { return by_; }
    void setByValue(KsValue v) { by_ = std::move(v); }

    KsValue valueAtFraction(double fraction, const KsValue& modelValue, double iteration) const override;

protected:
    LyBasicAnimation() = default;

private:
    KsValue from_, to_, by_;
};

extern const char* const kLyAnimationLinear;      // "linear"
extern const char* const kLyAnimationDiscrete;    // "discrete"
extern const char* const kLyAnimationPaced;       // "paced"
extern const char* const kLyAnimationCubic;       // "cubic"
extern const char* const kLyAnimationCubicPaced;  // "cubicPaced"

// A run through a list of values. Key times (0 to 1, one per value, not decreasing, from 0 and to
// 1 for the continuous modes) place the values in the animation's span; without them (or with a
// list that breaks these rules) the values are evenly spaced. Discrete holds each value until the
// next key time; paced (and cubic paced) spaces the values by the distance between them and
// ignores key times and timing functions; cubic runs a Kochanek–Bartels spline through numbers and
// boxed values with per-value tension, continuity and bias (0 when missing), other values falling
// back to the linear mode. Each segment may have a timing function of its own.
class LyKeyframeAnimation : public LyPropertyAnimation {
    KS_DECLARE_CLASS(LyKeyframeAnimation)
public:
    static Ref<LyKeyframeAnimation> animationWithKeyPath(std::string keyPath);
    Ref<LyAnimation> copy() const override;
    const std::vector<KsValue>& values() const { return values_; }
    void setValues(std::vector<KsValue> v) { values_ = std::move(v); }
    const std::vector<double>& keyTimes() const { return keyTimes_; }
    void setKeyTimes(std::vector<double> t) { keyTimes_ = std::move(t); }
    const std::vector<Ref<LyMediaTimingFunction>>& timingFunctions() const { return timingFunctions_; }
    void setTimingFunctions(std::vector<Ref<LyMediaTimingFunction>> f) { timingFunctions_ = std::move(f); }
    // "linear" unless set; an unknown mode is linear.
    const std::string& calculationMode() const { return mode_; }
    void setCalculationMode(std::string mode) { mode_ = std::move(mode); }
    const std::vector<double>& tensionValues() const { return tension_; }
    void setTensionValues(std::vector<double> v) { tension_ = std::move(v); }
    const std::vector<double>& continuityValues() const { return continuity_; }
    void setContinuityValues(std::vector<double> v) { continuity_ = std::move(v); }
    const std::vector<double>& biasValues() const { return bias_; }
    void setBiasValues(std::vector<double> v) { bias_ = std::move(v); }

    // A path the value (a point) follows in place of the values: one key per end of the path's
    // elements, along its lines and curves; a move jumps. Null: the values.
    DyPath* path() const { return path_.get(); }
    void setPath(Ref<DyPath> path);

    // The model value without values.
    KsValue valueAtFraction(double fraction, const KsValue& modelValue, double iteration) const override;

    ~LyKeyframeAnimation() override;

private:
    LyKeyframeAnimation() = default;
    KsValue pointOnPathAtFraction(double fraction) const;
    Ref<DyPath> path_;
    // The key time of each value for the mode.
    std::vector<double> effectiveKeyTimes(bool discrete, bool paced) const;
    std::vector<KsValue> values_;
    std::vector<double> keyTimes_;
    std::vector<Ref<LyMediaTimingFunction>> timingFunctions_;
    std::string mode_ = "linear";
    std::vector<double> tension_, continuity_, bias_;
};

// Animations run together in the group's time: the group's timing (begin, speed, repetitions,
// timing function) maps the layer's time to the time its animations see, and they apply only
// within the group's span. Only property animations in it change values.
class LyAnimationGroup : public LyAnimation {
    KS_DECLARE_CLASS(LyAnimationGroup)
public:
    static Ref<LyAnimationGroup> animation();
    // The animations are copied with the group.
    Ref<LyAnimation> copy() const override;
    const std::vector<Ref<LyAnimation>>& animations() const { return animations_; }
    void setAnimations(std::vector<Ref<LyAnimation>> a) { animations_ = std::move(a); }
    // The time the group's animations see at `layerTime`, or nothing outside the group's span
    // (and the fill mode that holds it).
    bool childTimeAtTime(double layerTime, double* childTime, bool* ended) const;

private:
    LyAnimationGroup() = default;
    std::vector<Ref<LyAnimation>> animations_;
};

// A change of a layer's whole contents ("fade", "moveIn", "push", "reveal", with a side). It is
// neither a property animation nor a group: it changes no value, and bridges that take only those
// refuse it.
class LyTransition : public LyAnimation {
    KS_DECLARE_CLASS(LyTransition)
public:
    static Ref<LyTransition> animation();
    Ref<LyAnimation> copy() const override;
    // "fade" unless set.
    const std::string& type() const { return type_; }
    void setType(std::string t) { type_ = std::move(t); }
    // Empty unless set ("fromLeft", "fromRight", "fromTop", "fromBottom").
    const std::string& subtype() const { return subtype_; }
    void setSubtype(std::string s) { subtype_ = std::move(s); }

private:
    LyTransition() = default;
    std::string type_ = "fade";
    std::string subtype_;
};

// Interpolation of the values layers animate: numbers, boxed geometry and matrices component by
// component, colours in RGBA; any other pair switches from `a` to `b` at the end.
KsValue LyInterpolateValues(const KsValue& a, const KsValue& b, double fraction);
// a + b for the same kinds (the other kinds answer `b`).
KsValue LyAddValues(const KsValue& a, const KsValue& b);
