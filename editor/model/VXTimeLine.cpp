/*
 * Gives each curve of a list a number output and runs the curves at the patch time. The list is
 * the patch's one saved state: an edit copies it, changes the copy and sets it under the
 * "timeLines" key, and the property setter leads to setTimeLines, which brings the output ports in
 * line with the new curves. Loading builds a fresh list from saved values and takes the same way
 * in. Selection works differently: it changes the curves in place and announces this with
 * stateUpdated.
 */
#include "editor/model/VXTimeLine.h"

#include <cmath>
#include <limits>
#include <set>

#include "editor/model/GFNames.h"
#include "editor/model/VXAlert.h"
#include "graph/GFException.h"
#include "platform/Ks/core/KsFormat.h"
#include "platform/Ks/core/KsScopeGuard.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXScalarPorts.h"

VX_REGISTER_PATCH_CLASS(VXTimeLine)

namespace {

constexpr const char* kTimeLinesKey = "timeLines";
// Curves are added with null keys, which these flags must allow; they are reached by index.
constexpr uint64_t kListFlags = GFList::kNullKeys | GFList::kKeyHashCache | GFList::kCopyKeys | GFList::kUniqueKeys;
const char* const kArgumentFormat = "Argument \"%s\" does not verify \"%s\"";

// Null stands for a missing list as well as for an entry that is not a curve.
VXKeyFrameList* curveOf(const GFList* list, size_t index) {
    return list ? ksCast<VXKeyFrameList>(list->objectPtrAtIndex(index)) : nullptr;
}

KsDictionary pointDictionary(const VXKeyFramePoint& p) {
    KsDictionary d;
    d.set("time", KsValue(p.t));
    d.set("value", KsValue(p.v));
    return d;
}

// A saved state is outside input: anything that is not what the patch writes is refused with the
// argument exception of the value, so that the loader reports it.
[[noreturn]] void refuse(const VXTimeLine* patch, const char* argument, const char* condition) {
    // The selector is fixed because the helpers that call this all serve the restoring of a state.
    GFThrowException(patch, "setSerializedValue:forStateKey:", KsGenericException, kArgumentFormat, argument,
                     condition);
}

double finiteNumber(const VXTimeLine* patch, const KsValue* v, double absent, const char* argument) {
    if (!v) return absent;
    if (!v->isNumeric()) refuse(patch, argument, "(value is a number)");
    const double d = v->doubleValue();
    // Infinity and NaN stop here, so the later range tests on times and handles work on ordinary
    // numbers.
    if (!std::isfinite(d)) refuse(patch, argument, "(value is finite)");
    return d;
}

VXKeyFramePoint pointFrom(const VXTimeLine* patch, const KsValue* v, const char* argument) {
    // An absent point reads as (0, 0). The writer counts on this when it leaves out handles that
    // are zero.
    if (!v) return {};
    const KsDictionary* d = v->getIfDictionary();
    if (!d) refuse(patch, argument, "(value is a point dictionary)");
    return {finiteNumber(patch, d->find("time"), 0, argument), finiteNumber(patch, d->find("value"), 0, argument)};
}

bool flagFrom(const VXTimeLine* patch, const KsValue* v, bool absent, const char* argument) {
    if (!v) return absent;
    if (!v->isNumeric()) refuse(patch, argument, "(value is a boolean)");
    return v->boolValue();
}

// The colour as four plain numbers in 0 to 1; anything else is no colour.
std::optional<VXKeyFrameColor> colorFrom(const KsValue* v) {
    const KsArray* a = v ? v->getIfArray() : nullptr;
    // Unlike the helpers above, this one does not throw: a malformed colour costs the curve its
    // colour, not the whole load.
    if (!a || a->size() != 4) return std::nullopt;
    VXKeyFrameColor color;
    for (size_t k = 0; k < 4; ++k) {
        if (!(*a)[k].isNumeric()) return std::nullopt;
        const double c = (*a)[k].doubleValue();
        // Written as a negated range test so that NaN, which fails every comparison, is turned
        // away too.
        if (!(c >= 0 && c <= 1)) return std::nullopt;
        color[k] = c;
    }
    return color;
}

}  // namespace

VXKeyFrameColor VXTimeLine::defaultCurveColor() { return {1.0 / 3, 1.0 / 3, 1.0 / 3, 1.0}; }

VXKeyFrameColor VXTimeLine::firstCurveColor() { return colorWithHue(0.65, 1.0, 0.5); }

// Converts hue, saturation and brightness to red, green, blue and an alpha of 1. The hue wraps, so
// 1.65 equals 0.65. For (0.65, 1, 0.5), h is 3.9, the sector 3 and f 0.9; p is 0 and q is 0.05,
// which gives the blue (0, 0.05, 0.5, 1).
VXKeyFrameColor VXTimeLine::colorWithHue(double hue, double saturation, double brightness) {
    const double h = (hue - std::floor(hue)) * 6, s = saturation, b = brightness;
    // A tiny negative hue can round to exactly 1 after the wrap, making h 6; the remainder brings
    // it back to sector 0.
    const int sector = int(std::floor(h)) % 6;
    const double f = h - std::floor(h), p = b * (1 - s), q = b * (1 - s * f), t = b * (1 - s * (1 - f));
    switch (sector) {
        case 0: return {b, t, p, 1};
        case 1: return {q, b, p, 1};
        case 2: return {p, b, t, 1};
        case 3: return {p, q, b, 1};
        case 4: return {t, p, b, 1};
        default: return {b, p, q, 1};
    }
}

void VXTimeLine::defineProperties() {
    // The static initialiser registers the property once, however many patches are made.
    static const bool defined = [] {
        KsProperties<VXTimeLine>(VXTimeLine::staticClass())
            .add(
                kTimeLinesKey,
                [](const VXTimeLine& p) {
                    // Hands out the list itself, not a copy. Changing it in place would bypass the
                    // port update, so edits start from _copyTimeLines.
                    return p.timeLines_ ? KsValue(Ref<KsObject>(p.timeLines_.get())) : KsValue();
                },
                [](VXTimeLine& p, const KsValue& v) { p.setTimeLines(Ref<GFList>(v.getIfObject<GFList>())); });
        return true;
    }();
    (void)defined;
}

bool VXTimeLine::initWithIdentifier(const GFIdentifier& identifier) {
    // Comes first because creating the first curve below already sets the state through this
    // property.
    defineProperties();
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    createTimeLineWithTime(0, 0);
    VXKeyFrameList* curve = timeLine(0);
    // Together with the keyframe at (0, 0), this makes a curve that rises from 0 to 1 in one
    // second of patch time. The right handle of keyframe 0 then moves 0.33 forward and the left
    // handle of keyframe 1 moves 0.33 back, neither changing in value.
    curve->addKeyFrameAtTime(1, 1, false);
    curve->setColor(firstCurveColor());
    curve->offsetControlType(kVXTimeLine_RightSplineControlType, 0.33, 0, 0);
    curve->offsetControlType(kVXTimeLine_LeftSplineControlType, -0.33, 0, 1);
    return true;
}

bool VXTimeLine::execute(VXContext*, double time, const KsDictionary&) {
    // The negated form refuses NaN as well as negative times.
    if (!(time >= 0.0))
        GFThrowException(this, "execute:time:arguments:", KsGenericException, kArgumentFormat, "time", "(time >= 0.0)");
    const size_t n = timeLines_ ? timeLines_->count() : 0;
    for (size_t i = 0; i < n; ++i)
        if (VXKeyFrameList* curve = curveOf(timeLines_.get(), i)) curve->executeAtTime(time);
    return true;
}

// The selector is that of the calling method, so the exception names the call that was given the
// bad index. With no curves, every index is refused.
void VXTimeLine::checkTimeLine(int64_t index, const char* selector) const {
    if (!(index >= 0 && uint64_t(index) < timeLinesCount()))
        GFThrowException(this, selector, KsGenericException, kArgumentFormat, "timeLineIndex",
                         "((timeLineIndex < [_timeLines count]) && (timeLineIndex >= 0))");
}

VXKeyFrameList* VXTimeLine::timeLine(int64_t index) const {
    checkTimeLine(index, "timeLine:");
    return curveOf(timeLines_.get(), size_t(index));
}

// ---- the curve list and its ports ----

Ref<GFList> VXTimeLine::_copyTimeLines() const {
    // Copies the curves along with the list, so that an edit can change its copy while the list in
    // use stays as it was. Null when there is no list yet, as during the first
    // createTimeLineWithTime.
    if (!timeLines_) return nullptr;
    auto copy = makeRef<GFList>(timeLines_->count(), timeLines_->optionFlags());
    for (size_t i = 0; i < timeLines_->count(); ++i)
        if (VXKeyFrameList* curve = curveOf(timeLines_.get(), i))
            copy->addObject(KsValue(Ref<KsObject>(curve->copy())), KsValue());
    return copy;
}

VXNumberPort* VXTimeLine::_createOutputPortForTimeLineIndex(int64_t index) {
    VXKeyFrameList* curve = timeLine(index);
    // The key follows the port number, not the index: a curve numbered 3 drives "output_3"
    // wherever it stands in the list.
    const std::string key = KsFormat("output_%lu", curve->portNumber());
    KsDictionary attributes;
    if (curve->identifier()) {
        attributes.set("name", *curve->identifier());
        attributes.set("description", *curve->identifier());
    }
    // setTimeLines is already paused when it calls this, so the two pauses nest, each with its own
    // resume.
    pauseNotifications();
    KsScopeExit resume([this] { resumeNotifications(); });
    auto* port = ksCast<VXNumberPort>(createOutputWithPortClass(VXNumberPort::staticClass(), key, attributes));
    // Key and port are recorded together, since setTimeLines compares both to tell whether an
    // output still belongs to a curve.
    curve->setPortKey(key);
    curve->setPort(port);
    return port;
}

void VXTimeLine::setTimeLines(const Ref<GFList>& given) {
    Ref<GFList> list = given ? given : makeRef<GFList>(0, kListFlags);
    // Setting the list already in use does nothing. An edit made in place and then set again would
    // therefore not reach the ports; only a different list object does.
    if (list == timeLines_) return;
    // Resumed on every way out, an exception of a port operation included.
    pauseNotifications();
    KsScopeExit resume([this] { resumeNotifications(); });
    // Keeps the former curves alive while their outputs are compared and removed.
    Ref<GFList> old = timeLines_;
    // The new list must be in place before any port is made, because
    // _createOutputPortForTimeLineIndex finds its curve through timeLines_.
    timeLines_ = list;
    const size_t n = list->count();
    if (old)
        for (size_t k = 0; k < old->count(); ++k) {
            VXKeyFrameList* former = curveOf(old.get(), k);
            if (!former || !former->portKey()) continue;
            GFPort* port = portForKey(*former->portKey());
            // If the key now leads to another port than the one this curve held, that port is not
            // this curve's to delete.
            if (!port || port != former->port()) continue;
            bool kept = false;
            for (size_t i = 0; i < n && !kept; ++i) {
                VXKeyFrameList* curve = curveOf(list.get(), i);
                // An output survives when a curve in the new list holds the same port under the
                // same key. Otherwise the former curve is gone and its output goes with it.
                kept = curve && curve->port() == former->port() && curve->portKey() == former->portKey();
            }
            if (!kept) deleteOutputForKey(*former->portKey());
        }
    for (size_t i = 0; i < n; ++i) {
        VXKeyFrameList* curve = curveOf(list.get(), i);
        if (!curve) continue;
        // A curve that has never had a port gets its key from its number; one that had a port
        // keeps the key it was given.
        const std::string key = curve->portKey().value_or(KsFormat("output_%lu", curve->portNumber()));
        KsObject* existing = _outputPorts() ? _outputPorts()->objectPtrForKey(key) : nullptr;
        // Reusing a port already under the key avoids making a new one. If there is none, or it is
        // not a number port, a new output is created.
        if (auto* port = ksCast<VXNumberPort>(existing)) {
            curve->setPortKey(key);
            curve->setPort(port);
            // The name is written only when it differs. A curve without an identifier leaves the
            // port's name alone.
            if (curve->identifier() && GFNameForPort(port) != *curve->identifier())
                port->userInfo().set("name", *curve->identifier());
        } else {
            _createOutputPortForTimeLineIndex(int64_t(i));
        }
    }
    // Outputs in curve order, also when undo brings a removed curve back.
    size_t place = 0;
    // Places before `place` are settled. With curves 1, 2, 3 and ports in the order output_1,
    // output_3, output_2, the first stays, output_2 moves from 2 to 1, and output_3 is then found
    // at 2, where it belongs.
    for (size_t i = 0; i < n; ++i) {
        VXKeyFrameList* curve = curveOf(list.get(), i);
        if (!curve || !curve->portKey() || !_outputPorts()) continue;
        const size_t at = _outputPorts()->indexOfKey(*curve->portKey());
        // A position below `place` means the port was already settled for an earlier curve, so it
        // is not moved a second time.
        if (at == GFList::kNotFound || at < place) continue;
        if (at != place) setOutputPortOrder(place, *curve->portKey());
        ++place;
    }
}

// ---- saved state ----

std::optional<KsValue> VXTimeLine::serializedValueForStateKey(const std::string& key) const {
    if (key != kTimeLinesKey)
        GFThrowException(this, "serializedValueForStateKey:", KsInternalInconsistencyException, "Inconsistent state");
    KsArray curves;
    const size_t n = timeLines_ ? timeLines_->count() : 0;
    for (size_t i = 0; i < n; ++i) {
        const VXKeyFrameList* curve = curveOf(timeLines_.get(), i);
        if (!curve) continue;
        KsDictionary d;
        // Written as an unsigned 32-bit number, which matches the upper limit the reader accepts.
        d.set("portNumber", KsValue(uint64_t(uint32_t(curve->portNumber())), KsNumberType::UInt32));
        KsArray keyFrames;
        for (const VXKeyFrame& k : curve->_keyFrames()) {
            KsDictionary kd;
            kd.set("kf", pointDictionary(k.kf));
            // A handle at (0, 0) is left out, and the reader restores an absent one as (0, 0), so
            // nothing is lost.
            if (k.lc != VXKeyFramePoint{}) kd.set("lc", pointDictionary(k.lc));
            if (k.rc != VXKeyFramePoint{}) kd.set("rc", pointDictionary(k.rc));
            kd.set("fixedControls", KsValue(k.fixedControls));
            keyFrames.push_back(kd);
        }
        d.set("keyFrames", keyFrames);
        if (curve->identifier()) d.set("identifier", *curve->identifier());
        if (const std::optional<VXKeyFrameColor>& c = curve->color())
            d.set("color", KsArray{KsValue((*c)[0]), KsValue((*c)[1]), KsValue((*c)[2]), KsValue((*c)[3])});
        // Visibility is saved, but the active state is not; the reader makes every curve inactive.
        d.set("visible", KsValue(curve->isVisible()));
        curves.push_back(d);
    }
    KsDictionary state;
    state.set(kTimeLinesKey, curves);
    return KsValue(state);
}

// Builds a complete list without changing the patch, so a refusal at any point leaves the present
// curves as they are. A null value or a missing "timeLines" entry gives an empty list.
Ref<GFList> VXTimeLine::timeLinesFromSerializedValue(const KsValue& value) const {
    const KsDictionary* outer = value.getIfDictionary();
    if (!value.isNull() && !outer) refuse(this, "value", "(value is a dictionary)");
    const KsValue* entry = outer ? outer->find(kTimeLinesKey) : nullptr;
    const KsArray* curves = entry ? entry->getIfArray() : nullptr;
    if (entry && !curves) refuse(this, "timeLines", "(timeLines is an array)");
    const size_t n = curves ? curves->size() : 0;
    auto list = makeRef<GFList>(n, kListFlags);

    // Port numbers as saved; a missing, zero, out-of-range or repeated one takes the next free
    // number, so that every curve has an output of its own.
    std::vector<uint64_t> numbers(n, 0);
    std::set<uint64_t> used;
    // The first pass claims the usable saved numbers. For 3, 3 and a missing one it yields 3, 0,
    // 0, where 0 means still to be assigned; the pass after it fills in 1 and 2.
    for (size_t i = 0; i < n; ++i) {
        const KsDictionary* d = (*curves)[i].getIfDictionary();
        if (!d) refuse(this, "timeLine", "(timeLine is a dictionary)");
        const KsValue* v = d->find("portNumber");
        if (v && !v->isNumeric()) refuse(this, "portNumber", "(portNumber is a number)");
        const double number = v ? v->doubleValue() : 0;
        // The insertion stands last, so only a number that passed the other tests is claimed. NaN
        // and fractions such as 2.5 fail and are replaced, not refused.
        if (number >= 1 && number <= double(std::numeric_limits<uint32_t>::max()) && number == std::floor(number) &&
            used.insert(uint64_t(number)).second)
            numbers[i] = uint64_t(number);
    }
    // Runs only after all saved numbers are claimed; otherwise a filled-in number could take one
    // that a later curve had saved.
    for (size_t i = 0; i < n; ++i) {
        if (numbers[i] != 0) continue;
        uint64_t candidate = 1;
        while (used.count(candidate)) ++candidate;
        used.insert(candidate);
        numbers[i] = candidate;
    }

    for (size_t i = 0; i < n; ++i) {
        // The first pass has refused any entry that is not a dictionary, so this pointer cannot be
        // null.
        const KsDictionary& d = *(*curves)[i].getIfDictionary();
        auto curve = makeRef<VXKeyFrameList>();
        curve->setPortNumber(numbers[i]);
        const KsValue* keyFramesValue = d.find("keyFrames");
        const KsArray* keyFrames = keyFramesValue ? keyFramesValue->getIfArray() : nullptr;
        if (keyFramesValue && !keyFrames) refuse(this, "keyFrames", "(keyFrames is an array)");
        // Without a "keyFrames" entry the curve is still added, just without keyframes.
        if (keyFrames)
            for (const KsValue& kv : *keyFrames) {
                const KsDictionary* kd = kv.getIfDictionary();
                if (!kd) refuse(this, "keyFrame", "(keyFrame is a dictionary)");
                VXKeyFrame record;
                record.kf = pointFrom(this, kd->find("kf"), "kf");
                record.lc = pointFrom(this, kd->find("lc"), "lc");
                record.rc = pointFrom(this, kd->find("rc"), "rc");
                record.fixedControls = flagFrom(this, kd->find("fixedControls"), false, "fixedControls");
                if (!(record.kf.t >= 0.0)) refuse(this, "time", "(time >= 0.0)");
                // Handles point away from their keyframe in time, or the segments could run back.
                if (record.lc.t > 0) refuse(this, "lc", "(lc.time <= 0.0)");
                if (record.rc.t < 0) refuse(this, "rc", "(rc.time >= 0.0)");
                curve->_appendKeyFrame(record);
            }
        const KsValue* identifier = d.find("identifier");
        if (identifier && !identifier->getIfString()) refuse(this, "identifier", "(identifier is a string)");
        curve->setIdentifier(identifier ? std::optional<std::string>(*identifier->getIfString()) : std::nullopt);
        // Safe mode reads no colours, also while a composition loads in safe mode on this thread
        // (its root only records the option once the load is done).
        if (!inSafeMode() && SafeModeLevel() == 0) curve->setColor(colorFrom(d.find("color")));
        curve->setVisible(flagFrom(this, d.find("visible"), true, "visible"));
        curve->setActive(false);
        list->addObject(KsValue(Ref<KsObject>(curve)), KsValue());
    }
    return list;
}

void VXTimeLine::setSerializedValueForStateKey(const std::optional<KsValue>& value, const std::string& key) {
    if (key != kTimeLinesKey)
        GFThrowException(this, "setSerializedValue:forStateKey:", KsInternalInconsistencyException,
                         "Inconsistent state");
    // The whole value is read before the state is set, so an exception here changes nothing.
    Ref<GFList> list = timeLinesFromSerializedValue(value ? *value : KsValue());
    setValueForStateKey(KsValue(Ref<KsObject>(list)), kTimeLinesKey);
}

// ---- queries ----

uint64_t VXTimeLine::keyFramesCountForTimeLine(int64_t t) const { return timeLine(t)->keyFramesCount(); }
// Like the other queries here, this goes through timeLine, which throws for a curve index out of
// range before the curve is asked.
int64_t VXTimeLine::baseKeyFrameIndexAtTime(double time, int64_t t) const {
    return timeLine(t)->baseKeyFrameIndexAtTime(time, false);
}
double VXTimeLine::timeForKeyFrame(int64_t k, int32_t type, int64_t t) const {
    return timeLine(t)->timeForKeyFrame(k, type);
}
double VXTimeLine::valueForKeyFrame(int64_t k, int32_t type, int64_t t) const {
    return timeLine(t)->valueForKeyFrame(k, type);
}
VXKeyFramePoint VXTimeLine::locationOfControlType(int32_t type, int64_t k, int64_t t) const {
    return timeLine(t)->locationOfControlType(type, k);
}
double VXTimeLine::minTimeForControlType(int32_t type, int64_t k, int64_t t) const {
    return timeLine(t)->minTimeForControlType(type, k);
}
double VXTimeLine::maxTimeForControlType(int32_t type, int64_t k, int64_t t) const {
    return timeLine(t)->maxTimeForControlType(type, k);
}
double VXTimeLine::minValueForControlType(int32_t type, int64_t k, int64_t t) const {
    return timeLine(t)->minValueForControlType(type, k);
}
double VXTimeLine::maxValueForControlType(int32_t type, int64_t k, int64_t t) const {
    return timeLine(t)->maxValueForControlType(type, k);
}
std::optional<std::string> VXTimeLine::identifierForTimeLine(int64_t t) const { return timeLine(t)->identifier(); }
std::optional<VXKeyFrameColor> VXTimeLine::colorForTimeLine(int64_t t) const { return timeLine(t)->color(); }
bool VXTimeLine::visibilityForTimeLine(int64_t t) const { return timeLine(t)->isVisible(); }
bool VXTimeLine::timeLineActive(int64_t t) const { return timeLine(t)->active(); }
bool VXTimeLine::keyFrameSelected(int64_t k, int64_t t) const { return timeLine(t)->keyFrameSelected(k); }
bool VXTimeLine::controlsFixedForKeyFrame(int64_t k, int64_t t) const {
    return timeLine(t)->controlsFixedForKeyFrame(k);
}

// ---- saved edits ----

template <class Edit>
auto VXTimeLine::editCopy(int64_t timeLine, const char* selector, Edit edit) {
    // Checked before copying, so a bad index is reported under the edit's own selector. If the
    // edit itself throws, the copy is dropped and the state stays unchanged. The return type is
    // deduced, so this definition must stand above the methods that use it.
    checkTimeLine(timeLine, selector);
    Ref<GFList> copy = _copyTimeLines();
    VXKeyFrameList* curve = curveOf(copy.get(), size_t(timeLine));
    if constexpr (std::is_void_v<decltype(edit(curve))>) {
        edit(curve);
        setValueForStateKey(KsValue(Ref<KsObject>(copy)), kTimeLinesKey);
    } else {
        // The answer is taken from the edited copy first and returned only after that copy has
        // become the state.
        auto answer = edit(curve);
        setValueForStateKey(KsValue(Ref<KsObject>(copy)), kTimeLinesKey);
        return answer;
    }
}

void VXTimeLine::removeKeyFrame(int64_t k, int64_t t) {
    editCopy(t, "removeKeyFrame:fromTimeLine:", [&](VXKeyFrameList* c) { c->removeKeyFrame(k); });
}
void VXTimeLine::setTimeForKeyFrame(double time, int64_t k, int32_t type, int64_t t) {
    editCopy(t, "setTime:forKeyFrame:controlType:inTimeLine:", [&](VXKeyFrameList* c) {
        c->setTimeForKeyFrame(time, k, type);
    });
}
void VXTimeLine::setValueForKeyFrame(double value, int64_t k, int32_t type, int64_t t) {
    editCopy(t, "setValue:forKeyFrame:controlType:inTimeLine:", [&](VXKeyFrameList* c) {
        c->setValueForKeyFrame(value, k, type);
    });
}
int64_t VXTimeLine::offsetControlType(int32_t type, double dt, double dv, int64_t k, int64_t t) {
    return editCopy(t, "offsetControlType:byTime:byValue:keyFrame:inTimeLine:", [&](VXKeyFrameList* c) {
        return c->offsetControlType(type, dt, dv, k);
    });
}
void VXTimeLine::setIdentifierForTimeLine(const std::optional<std::string>& identifier, int64_t t) {
    editCopy(t, "setIdentifier:forTimeLine:", [&](VXKeyFrameList* c) { c->setIdentifier(identifier); });
}
void VXTimeLine::setColorForTimeLine(const std::optional<VXKeyFrameColor>& color, int64_t t) {
    editCopy(t, "setColor:forTimeLine:", [&](VXKeyFrameList* c) { c->setColor(color); });
}
void VXTimeLine::setVisibilityForTimeLine(bool visible, int64_t t) {
    editCopy(t, "setVisibility:forTimeLine:", [&](VXKeyFrameList* c) { c->setVisible(visible); });
    // Announced in addition to the state change, as the selection methods do.
    stateUpdated();
}
void VXTimeLine::setControlsFixedForKeyFrame(bool fixed, int64_t k, int64_t t) {
    editCopy(t, "setControlsFixed:forKeyFrame:inTimeLine:", [&](VXKeyFrameList* c) {
        c->setControlsFixedForKeyFrame(fixed, k);
    });
}

int64_t VXTimeLine::addKeyFrameAtTime(double time, double value, int64_t t, bool preserveCurve) {
    // Does not use editCopy, which sets the state whatever the edit answers. Here a negative
    // answer means that no keyframe was added, so the copy is dropped, the alert sounds and the
    // state is left alone.
    checkTimeLine(t, "addKeyFrameAtTime:value:toTimeLine:preserveCurve:");
    Ref<GFList> copy = _copyTimeLines();
    const int64_t answer = curveOf(copy.get(), size_t(t))->addKeyFrameAtTime(time, value, preserveCurve);
    if (answer >= 0)
        setValueForStateKey(KsValue(Ref<KsObject>(copy)), kTimeLinesKey);
    else
        VXBeep();
    return answer;
}

void VXTimeLine::removeTimeLine(int64_t index) {
    // Has its own test instead of checkTimeLine because the exception names the argument "index".
    if (!(index >= 0 && uint64_t(index) < timeLinesCount()))
        GFThrowException(this, "removeTimeLine:", KsGenericException, kArgumentFormat, "index",
                         "((index < [_timeLines count]) && (index >= 0))");
    Ref<GFList> copy = _copyTimeLines();
    // Only the curve is removed here. setTimeLines deletes its output, since no curve in the new
    // list holds that port any more.
    copy->removeObjectAtIndex(size_t(index));
    setValueForStateKey(KsValue(Ref<KsObject>(copy)), kTimeLinesKey);
}

int64_t VXTimeLine::createTimeLineWithTime(double time, double value) {
    if (!(time >= 0.0))
        GFThrowException(this, "createTimeLineWithTime:value:", KsGenericException, kArgumentFormat, "time",
                         "(time >= 0.0)");
    Ref<GFList> copy = _copyTimeLines();
    // The first curve of a new patch arrives here with no list to copy.
    if (!copy) copy = makeRef<GFList>(0, kListFlags);
    const size_t count = copy->count();
    VXKeyFrame record;
    record.kf = {time, value};
    auto curve = makeRef<VXKeyFrameList>(record);
    const VXKeyFrameList* last = count ? curveOf(copy.get(), count - 1) : nullptr;
    // The number after the last curve's, passing any that another curve holds (curves read from a
    // file need not be in number order), so that the new curve drives an output of its own.
    auto held = [&](uint64_t number) {
        for (size_t i = 0; i < count; ++i)
            if (const VXKeyFrameList* other = curveOf(copy.get(), i); other && other->portNumber() == number)
                return true;
        return false;
    };
    // Curves numbered 1, 2 give 3. Curves read in the order 2, 1 give 2 at first, which is held,
    // and then 3. With no curves, numbering starts at 1.
    uint64_t number = last ? last->portNumber() + 1 : 1;
    while (held(number)) ++number;
    curve->setPortNumber(number);
    // Must follow setPortNumber, since the name is made from that number.
    curve->setIdentifier(KsFormat("Timeline %lu", curve->portNumber()));
    curve->setColor(defaultCurveColor());
    curve->setVisible(true);
    copy->addObject(KsValue(Ref<KsObject>(curve)), KsValue());
    setValueForStateKey(KsValue(Ref<KsObject>(copy)), kTimeLinesKey);
    // The count from before the addition is the index of the new curve.
    return int64_t(count);
}

// ---- selection ----

void VXTimeLine::setActiveForTimeLine(bool active, int64_t t, bool extendSelection) {
    VXKeyFrameList* target = timeLine(t);
    // Without extendSelection the other curves take the opposite state: activating curve 1 of
    // three deactivates 0 and 2.
    if (!extendSelection)
        for (size_t i = 0; i < timeLinesCount(); ++i)
            if (int64_t(i) != t) curveOf(timeLines_.get(), i)->setActive(!active);
    target->setActive(active);
    stateUpdated();
}

void VXTimeLine::setSelectedForKeyFrame(bool selected, int64_t k, int64_t t, bool extendSelection) {
    // Looked up before anything changes, so a bad index throws with the selection intact.
    VXKeyFrameList* target = timeLine(t);
    if (!extendSelection)
        for (size_t i = 0; i < timeLinesCount(); ++i)
            if (int64_t(i) != t) curveOf(timeLines_.get(), i)->setActive(false);
    target->setSelectedForKeyFrame(selected, k, extendSelection);
    stateUpdated();
}

void VXTimeLine::setSelectedIfInRect(bool selected, const DyRect& r) {
    bool changed = false;
    for (size_t i = 0; i < timeLinesCount(); ++i) {
        VXKeyFrameList* curve = curveOf(timeLines_.get(), i);
        for (uint64_t k = 0; k < curve->keyFramesCount(); ++k) {
            const VXKeyFramePoint p = curve->_keyFrames()[k].kf;
            // The rectangle includes its lower edges but not its upper ones: with origin 0 and
            // width 1, a keyframe at time 0 is inside and one at time 1 is not. Only the
            // keyframe's own point is tested, not its handles.
            const bool inside = p.t >= r.origin.x && p.t < r.origin.x + r.size.width && p.v >= r.origin.y &&
                                p.v < r.origin.y + r.size.height;
            if (curve->keyFrameSelected(int64_t(k)) || !inside) continue;
            // Extends the selection, so that earlier hits in the same sweep stay selected.
            curve->setSelectedForKeyFrame(selected, int64_t(k), true);
            curve->setActive(selected);
            changed = true;
        }
    }
    // One announcement covers the whole sweep, and none is made when nothing changed.
    if (changed) stateUpdated();
}

void VXTimeLine::deselectAll() {
    // Without curves, index 0 used below would be refused with an exception.
    if (timeLinesCount() == 0) return;
    setActiveForTimeLine(false, 0, false);
    if (keyFramesCountForTimeLine(0) > 0) setSelectedForKeyFrame(false, 0, 0, false);
}

std::optional<std::vector<uint32_t>> VXTimeLine::activeTimeLineIndices() const {
    std::vector<uint32_t> indices;
    for (size_t i = 0; i < timeLinesCount(); ++i) {
        const VXKeyFrameList* c = curveOf(timeLines_.get(), i);
        // A hidden curve is left out even when it is active. No match answers nullopt, not an
        // empty vector.
        if (c->active() && c->isVisible()) indices.push_back(uint32_t(i));
    }
    if (indices.empty()) return std::nullopt;
    return indices;
}

// Visibility plays no part here, so a curve that is active but hidden appears neither here nor
// among the active ones.
std::optional<std::vector<uint32_t>> VXTimeLine::inactiveTimeLineIndices() const {
    std::vector<uint32_t> indices;
    for (size_t i = 0; i < timeLinesCount(); ++i)
        if (!curveOf(timeLines_.get(), i)->active()) indices.push_back(uint32_t(i));
    if (indices.empty()) return std::nullopt;
    return indices;
}

bool VXTimeLine::performAction(const KeyFrameAction& action, bool onSelectedTimeLines, bool withSelectedKeyFrames,
                               void* context) {
    bool answer = true;
    // Curves and keyframes are visited from the last to the first, so an action that removes its
    // keyframe does not shift those still to come: after 3 is removed, 1 is still 1.
    for (size_t i = timeLinesCount(); i-- > 0;) {
        VXKeyFrameList* curve = curveOf(timeLines_.get(), i);
        if (!curve || (onSelectedTimeLines && !curve->active())) continue;
        for (uint64_t k = curve->keyFramesCount(); k-- > 0;) {
            // The action may have replaced the list or removed keyframes of this curve.
            curve = curveOf(timeLines_.get(), i);
            // The count is tested again because an earlier call of the action may have shortened
            // this curve.
            if (!curve || k >= curve->keyFramesCount()) continue;
            if (withSelectedKeyFrames && !curve->keyFrameSelected(int64_t(k))) continue;
            // The action stands before the && so that it still runs after an earlier one failed.
            // The result is true only if all succeeded, which includes the case where nothing
            // matched.
            answer = action(int64_t(k), int64_t(i), context) && answer;
        }
    }
    return answer;
}

void VXTimeLine::cacheKeyFrames() {
    // Reaches the curves in the list at this moment; a later saved edit puts copies in their
    // place.
    for (size_t i = 0; i < timeLinesCount(); ++i) curveOf(timeLines_.get(), i)->cacheKeyFrames();
}

void VXTimeLine::purgeKeyFrameCaches() {
    for (size_t i = 0; i < timeLinesCount(); ++i) curveOf(timeLines_.get(), i)->purgeKeyFrameCache();
}
