/*
 * Builds script values from native ones, reads them back and compares them without conversion. A
 * value is a type tag with storage for each kind of content, and the tag decides which part
 * counts. Object values share their EsRef with the EsObject handles made from them, so copying
 * either adds an owner, not another registration in the engine.
 */
#include "platform/Es/EsValue.h"

#include <cmath>
#include <limits>

#include "platform/Es/EsEnginePrivate.h"
#include "platform/Es/EsObject.h"

// Friend of both classes, so that the detail helpers below can wrap and read the private
// reference.
struct EsValueAccess {
    static EsObject object(std::shared_ptr<detail::EsRef> ref) {
        EsObject o;
        o.ref_ = std::move(ref);
        return o;
    }
    static const std::shared_ptr<detail::EsRef>& ref(const EsObject& o) { return o.ref_; }
    static const std::shared_ptr<detail::EsRef>& ref(const EsValue& v) { return v.ref_; }
};

namespace detail {
EsObject esObjectFromRef(std::shared_ptr<EsRef> ref) { return EsValueAccess::object(std::move(ref)); }
std::shared_ptr<EsRef> esRefOf(const EsObject& object) { return EsValueAccess::ref(object); }
std::shared_ptr<EsRef> esRefOf(const EsValue& value) { return EsValueAccess::ref(value); }
}  // namespace detail

EsValue EsValue::null() {
    EsValue v;
    v.type_ = EsType::Null;
    return v;
}

EsValue EsValue::boolean(bool value) {
    EsValue v;
    v.type_ = EsType::Boolean;
    v.boolean_ = value;
    return v;
}

EsValue EsValue::number(double value) {
    EsValue v;
    v.type_ = EsType::Number;
    v.number_ = value;
    return v;
}

EsValue EsValue::string(std::string value) {
    EsValue v;
    v.type_ = EsType::String;
    v.string_ = std::move(value);
    return v;
}

double EsValue::numberValue() const {
    return type_ == EsType::Number ? number_ : std::numeric_limits<double>::quiet_NaN();
}

EsObject EsValue::objectValue() const { return type_ == EsType::Object ? EsValueAccess::object(ref_) : EsObject(); }

// Types must match first: the number 1 and the string "1" differ. Numbers compare as doubles, so
// NaN differs from itself and 0 equals -0, as in script.
bool EsValue::operator==(const EsValue& other) const {
    if (type_ != other.type_) {
        return false;
    }
    switch (type_) {
        case EsType::Undefined:
        case EsType::Null: return true;
        case EsType::Boolean: return boolean_ == other.boolean_;
        case EsType::Number: return number_ == other.number_;
        case EsType::String: return string_ == other.string_;
        case EsType::Object: return objectValue() == other.objectValue();
    }
    return false;
}
