#include "runtime/VXScalarPorts.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "platform/Ks/KsFormat.h"
#include "runtime/VXObjectPorts.h"

KS_DEFINE_CLASS(VXBooleanPort, VXPort, ksFactory<VXBooleanPort>())
KS_DEFINE_CLASS(VXIndexPort, VXPort, ksFactory<VXIndexPort>())
KS_DEFINE_CLASS(VXNumberPort, VXPort, ksFactory<VXNumberPort>())
KS_DEFINE_CLASS(VXColorPort, VXPort, ksFactory<VXColorPort>())
KS_DEFINE_CLASS(VXStringPort, VXPort, ksFactory<VXStringPort>())

namespace {

// The family a source port's value comes from, seen through its published ports.
enum class Family { Boolean, Index, Number, Color, String, Other };

Family familyOf(const VXPort* source, const VXPort** original) {
    const VXPort* o = FindOriginalPort(source);
    *original = o;
    KsClass* base = source->baseClass();
    if (base == VXBooleanPort::staticClass()) return Family::Boolean;
    if (base == VXIndexPort::staticClass()) return Family::Index;
    if (base == VXNumberPort::staticClass()) return Family::Number;
    if (base == VXColorPort::staticClass()) return Family::Color;
    if (base == VXStringPort::staticClass()) return Family::String;
    return Family::Other;
}

bool boolOf(const VXPort* o) { return static_cast<const VXBooleanPort*>(o)->booleanValue(); }
uint64_t indexOf(const VXPort* o) { return static_cast<const VXIndexPort*>(o)->indexValue(); }
double numberOf(const VXPort* o) { return static_cast<const VXNumberPort*>(o)->doubleValue(); }
const std::string& stringOf(const VXPort* o) { return static_cast<const VXStringPort*>(o)->stringValue(); }

// The unsigned value of a number object: integers as they are (negatives 0), reals truncated
// and saturated.
uint64_t indexFromNumber(const KsValue& number) {
    if (number.isRealNumber()) return VXIndexFromDouble(std::trunc(number.rawDouble()));
    if (number.isNumber() && KsNumberTypeIsUnsigned(number.numberType())) return number.rawUInt();
    int64_t i = number.integerValue();
    return i < 0 ? 0 : static_cast<uint64_t>(i);
}

double clampComponent(double c) {
    if (c < 0) return 0;
    if (c > 1) return 1;
    return c;  // NaN passes
}

bool sameComponent(double a, double b) { return a == b; }  // NaN always differs

bool skipped(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

// Reads up to `count` numbers from `text`, skipping the characters of `set` before each one; a
// number that is not found leaves its slot 0.
template <class T>
void scanNumbers(const std::string& text, std::string_view set, T* out, size_t count) {
    const char* p = text.data();
    const char* end = p + text.size();
    for (size_t i = 0; i < count; ++i) {
        while (p < end && skipped(*p, set)) ++p;
        if (p < end && *p == '+') ++p;
        T value{};
        auto [next, ec] = std::from_chars(p, end, value);
        if (ec != std::errc()) return;
        out[i] = value;
        p = next;
    }
}

}  // namespace

// ---- boolean ----

VXBooleanPort::VXBooleanPort() = default;

void VXBooleanPort::setBooleanValue(bool value) {
    if (value == value_) return;
    willChangeValue();
    value_ = value;
    didChangeValue();
}

bool VXBooleanPort::setValue(const KsValue& v) {
    bool b = true;
    if (v.isNull())
        b = false;
    else if (v.isNumeric())
        b = v.boolValue();
    else if (const std::string* s = v.getIfString())
        b = !s->empty();
    setBooleanValue(b);
    return true;
}

bool VXBooleanPort::setStateValue(const KsValue& v) {
    if (!v.isNumeric()) return false;
    setBooleanValue(v.boolValue());
    return true;
}

bool VXBooleanPort::takeValue(VXContext* context, VXPort* source) {
    if (!source) return false;
    const VXPort* o;
    switch (familyOf(source, &o)) {
        case Family::Boolean: setBooleanValue(boolOf(o)); return true;
        case Family::Index: setBooleanValue(indexOf(o) != 0); return true;
        case Family::Number: setBooleanValue(numberOf(o) != 0.0); return true;
        case Family::String: setBooleanValue(!stringOf(o).empty()); return true;
        default: return VXPort::takeValue(context, source);
    }
}

// ---- index ----

VXIndexPort::VXIndexPort() = default;

void VXIndexPort::setIndexValue(uint64_t v) {
    uint64_t stored = std::max(std::min(v, maxIndex_), minIndex_);
    if (stored == index_) return;
    willChangeValue();
    index_ = stored;
    didChangeValue();
}

void VXIndexPort::setMaxIndexValue(uint64_t m) {
    if (minIndex_ > m) {
        GFLog("Invalid attempt to set port maximum;  Ignored.");
        return;
    }
    maxIndex_ = m;
    setIndexValue(index_);
}

void VXIndexPort::setMinIndexValue(uint64_t m) {
    if (m == minIndex_) return;
    if (m > maxIndex_ || (_userInfo() && _userInfo()->contains("menu"))) {
        GFLog("Invalid attempt to set port minimum;  Ignored.");
        return;
    }
    minIndex_ = m;
    setIndexValue(index_);
}

bool VXIndexPort::setValue(const KsValue& v) {
    if (v.isNull()) {
        setIndexValue(0);
        return true;
    }
    if (v.isNumeric()) {
        setIndexValue(indexFromNumber(v));
        return true;
    }
    if (v.isString()) {
        int64_t i = v.integerValue();
        setIndexValue(i < 0 ? 0 : static_cast<uint64_t>(i));
        return true;
    }
    return false;
}

bool VXIndexPort::acceptValuesOfClass(const std::string& className) const {
    return className == "KsNumber" || className == "KsString";
}

bool VXIndexPort::setStateValue(const KsValue& v) {
    if (!v.isNumeric()) return false;
    // A negative saved number gives 0, as setValue does.
    setIndexValue(indexFromNumber(v));
    return true;
}

bool VXIndexPort::takeValue(VXContext* context, VXPort* source) {
    if (!source) return false;
    const VXPort* o;
    switch (familyOf(source, &o)) {
        case Family::Boolean: setIndexValue(boolOf(o) ? 1 : 0); return true;
        case Family::Index: setIndexValue(indexOf(o)); return true;
        case Family::Number: setIndexValue(VXIndexFromDouble(std::round(numberOf(o)))); return true;
        case Family::String: {
            int64_t i = KsValue(stringOf(o)).integerValue();
            setIndexValue(i < 0 ? 0 : static_cast<uint64_t>(i));
            return true;
        }
        default: return VXPort::takeValue(context, source);
    }
}

// ---- number ----

VXNumberPort::VXNumberPort() : min_(std::numeric_limits<double>::quiet_NaN()), max_(std::numeric_limits<double>::quiet_NaN()) {}

void VXNumberPort::setDoubleValue(double v) {
    double stored = v;
    if (min_ > v)
        stored = min_;
    else if (v > max_)
        stored = max_;
    // NaN never equals the stored value, so setting it always counts as a change.
    if (stored == value_) return;
    willChangeValue();
    value_ = stored;
    didChangeValue();
}

void VXNumberPort::setMinDoubleValue(double m) {
    if (m > max_) GFThrowException(this, "setMinDoubleValue:", KsGenericException, "Argument \"%s\" does not verify \"%s\"", "min",
                                   "!(min > _max)");
    min_ = m;
    setDoubleValue(value_);
}

void VXNumberPort::setMaxDoubleValue(double m) {
    if (min_ > m) GFThrowException(this, "setMaxDoubleValue:", KsGenericException, "Argument \"%s\" does not verify \"%s\"", "max",
                                   "!(max < _min)");
    max_ = m;
    setDoubleValue(value_);
}

bool VXNumberPort::setValue(const KsValue& v) {
    if (v.isNull()) {
        setDoubleValue(0.0);
        return true;
    }
    if (v.isNumeric() || v.isString()) {
        setDoubleValue(v.doubleValue());
        return true;
    }
    return false;
}

bool VXNumberPort::acceptValuesOfClass(const std::string& className) const {
    return className == "KsNumber" || className == "KsString";
}

bool VXNumberPort::setStateValue(const KsValue& v) {
    if (!v.isNumeric()) return false;
    setDoubleValue(v.doubleValue());
    return true;
}

bool VXNumberPort::takeValue(VXContext* context, VXPort* source) {
    if (!source) return false;
    const VXPort* o;
    switch (familyOf(source, &o)) {
        case Family::Boolean: setDoubleValue(boolOf(o) ? 1.0 : 0.0); return true;
        case Family::Index: setDoubleValue(static_cast<double>(indexOf(o))); return true;
        case Family::Number: setDoubleValue(numberOf(o)); return true;
        case Family::String: setDoubleValue(KsValue(stringOf(o)).doubleValue()); return true;
        default: return VXPort::takeValue(context, source);
    }
}

// ---- colour ----

VXColorPort::VXColorPort() = default;

void VXColorPort::getRGBA(double* red, double* green, double* blue, double* alpha) const {
    if (red) *red = c_[0];
    if (green) *green = c_[1];
    if (blue) *blue = c_[2];
    if (alpha) *alpha = c_[3];
}

void VXColorPort::setRGBA(double red, double green, double blue, double alpha) {
    std::array<double, 4> next{clampComponent(red), clampComponent(green), clampComponent(blue), clampComponent(alpha)};
    bool changed = false;
    for (size_t i = 0; i < 4; ++i)
        if (!sameComponent(next[i], c_[i])) changed = true;
    if (!changed) return;
    willChangeValue();
    c_ = next;
    didChangeValue();
}

KsValue VXColorPort::colorValue(double red, double green, double blue, double alpha) {
    KsBoxed b;
    b.type = KsBoxedType::Vector4;
    b.v[0] = red;
    b.v[1] = green;
    b.v[2] = blue;
    b.v[3] = alpha;
    return KsValue(b);
}

bool VXColorPort::setValue(const KsValue& v) {
    if (v.isNull()) {
        setRGBA(0, 0, 0, 0);
        return true;
    }
    if (v.isNumeric()) {
        double d = v.doubleValue();
        setRGBA(d, d, d, 1.0);
        return true;
    }
    if (const KsBoxed* b = v.getIfBoxed(); b && b->type == KsBoxedType::Vector4) {
        setRGBA(b->v[0], b->v[1], b->v[2], b->v[3]);
        return true;
    }
    return false;
}

bool VXColorPort::acceptValuesOfClass(const std::string& className) const {
    return className == "KsValue" || className == "KsNumber";
}

std::optional<KsValue> VXColorPort::stateValue() const {
    return KsValue(KsDictionary{{"red", c_[0]}, {"green", c_[1]}, {"blue", c_[2]}, {"alpha", c_[3]}});
}

bool VXColorPort::setStateValue(const KsValue& v) {
    const KsDictionary* d = v.getIfDictionary();
    if (!d) return false;
    setRGBA(d->findDouble("red").value_or(0.0), d->findDouble("green").value_or(0.0), d->findDouble("blue").value_or(0.0),
            d->findDouble("alpha").value_or(0.0));
    return true;
}

bool VXColorPort::canConnectToPort(const VXPort* source) const {
    if (!source) return false;
    KsClass* base = source->baseClass();
    if (base == VXNumberPort::staticClass() || base == VXIndexPort::staticClass() || base == VXBooleanPort::staticClass() ||
        base == VXStringPort::staticClass())
        return true;
    return VXPort::canConnectToPort(source);
}

bool VXColorPort::takeValue(VXContext* context, VXPort* source) {
    if (!source) return false;
    const VXPort* o;
    switch (familyOf(source, &o)) {
        case Family::Boolean: {
            double c = boolOf(o) ? 1.0 : 0.0;
            setRGBA(c, c, c, 1.0);
            return true;
        }
        case Family::Index: {
            double c = indexOf(o) ? 1.0 : 0.0;
            setRGBA(c, c, c, 1.0);
            return true;
        }
        case Family::Number: {
            double v = numberOf(o);
            setRGBA(v, v, v, 1.0);
            return true;
        }
        case Family::Color: {
            double r, g, b, a;
            static_cast<const VXColorPort*>(o)->getRGBA(&r, &g, &b, &a);
            setRGBA(r, g, b, a);
            return true;
        }
        case Family::String: {
            std::array<double, 4> c = ColorFromString(stringOf(o));
            setRGBA(c[0], c[1], c[2], c[3]);
            return true;
        }
        default: return VXPort::takeValue(context, source);
    }
}

// ---- string ----

VXStringPort::VXStringPort() = default;

void VXStringPort::setStringValue(const std::string& value) {
    if (value == string_) return;
    willChangeValue();
    string_ = value;
    didChangeValue();
}

void VXStringPort::setEditorType(int32_t type) {
    if (type >= kVXStringPortEditor_MaxTypes || type < 0)
        GFThrowException(this, "setEditorType:", KsGenericException, "Argument \"%s\" does not verify \"%s\"", "type",
                         "(type < kVXStringPortEditor_MaxTypes)");
    editorType_ = type;
}

bool VXStringPort::setValue(const KsValue& v) {
    if (v.isNull())
        setStringValue(std::string());
    else if (const std::string* s = v.getIfString())
        setStringValue(*s);
    else if (v.isNumeric())
        setStringValue(v.stringValue());
    else
        setStringValue(KsFormat("<%@>", v.className()));
    return true;
}

bool VXStringPort::setStateValue(const KsValue& v) {
    const std::string* s = v.getIfString();
    if (!s) return false;
    setStringValue(*s);
    return true;
}

bool VXStringPort::takeValue(VXContext* context, VXPort* source) {
    if (!source) return false;
    const VXPort* o;
    switch (familyOf(source, &o)) {
        case Family::Boolean: setStringValue(boolOf(o) ? "1" : "0"); return true;
        case Family::Index: setStringValue(KsFormat("%llu", static_cast<unsigned long long>(indexOf(o)))); return true;
        case Family::Number: setStringValue(KsFormat("%0.16g", numberOf(o))); return true;
        case Family::Color: {
            double r, g, b, a;
            static_cast<const VXColorPort*>(o)->getRGBA(&r, &g, &b, &a);
            setStringValue(StringFromColor(r, g, b, a));
            return true;
        }
        case Family::String: setStringValue(stringOf(o)); return true;
        default: return VXPort::takeValue(context, source);
    }
}

// ---- helpers ----

std::string StringFromColor(double red, double green, double blue, double alpha) {
    return KsFormat("R=%f G=%f B=%f A=%f", red, green, blue, alpha);
}

std::array<double, 4> ColorFromString(const std::string& string) {
    std::array<double, 4> c{0, 0, 0, 0};
    scanNumbers(string, "RGBA= ", c.data(), 4);
    return c;
}

std::string StringFromIPAddress(uint32_t address) {
    return KsFormat("%i.%i.%i.%i", static_cast<int>((address >> 24) & 0xFF), static_cast<int>((address >> 16) & 0xFF),
                    static_cast<int>((address >> 8) & 0xFF), static_cast<int>(address & 0xFF));
}

uint32_t IPAddressFromString(const std::string& string) {
    int64_t parts[4] = {0, 0, 0, 0};
    scanNumbers(string, ".", parts, 4);
    return (static_cast<uint32_t>(parts[0]) << 24) | ((static_cast<uint32_t>(parts[1]) & 0xFF) << 16) |
           ((static_cast<uint32_t>(parts[2]) & 0xFF) << 8) | (static_cast<uint32_t>(parts[3]) & 0xFF);
}

std::optional<std::string> StringFromMatrix(const double* m) {
    if (!m) return std::nullopt;
    return KsFormat("[[%f,%f,%f,%f][%f,%f,%f,%f][%f,%f,%f,%f][%f,%f,%f,%f]]", m[0], m[1], m[2], m[3], m[4], m[5], m[6],
                    m[7], m[8], m[9], m[10], m[11], m[12], m[13], m[14], m[15]);
}

DyRect VXComputeAspectRatioBounds(DyRect rect, double aspectRatio) {
    if (!(aspectRatio > 0)) return rect;
    DyRect r = rect;
    if (rect.size.width / rect.size.height >= aspectRatio) {
        r.size.width = rect.size.height * aspectRatio;
    } else {
        r.size.height = rect.size.width / aspectRatio;
    }
    r.origin.x += (rect.size.width - r.size.width) / 2;
    r.origin.y += (rect.size.height - r.size.height) / 2;
    return r;
}

DyRect VXComputeProportionalBounds(DySize size, DyRect bounds) {
    if (size == bounds.size || !(size.width / size.height > 0)) return bounds;
    return VXComputeAspectRatioBounds(bounds, size.width / size.height);
}
