#pragma once
// A script value: undefined, null, a Boolean, a number, a string or a reference to an object of a
// context group. Values are plain data and may be copied freely; an object reference keeps its
// object alive until the last copy goes, and answers nothing once its group is gone.

#include <memory>
#include <string>

class EsObject;
namespace detail {
struct EsRef;
}

enum class EsType { Undefined, Null, Boolean, Number, String, Object };

class EsValue {
public:
    EsValue() = default;
    static EsValue undefined() { return EsValue(); }
    static EsValue null();
    static EsValue boolean(bool value);
    static EsValue number(double value);
    static EsValue string(std::string value);

    EsType type() const { return type_; }
    bool isUndefined() const { return type_ == EsType::Undefined; }
    bool isNull() const { return type_ == EsType::Null; }
    bool isBoolean() const { return type_ == EsType::Boolean; }
    bool isNumber() const { return type_ == EsType::Number; }
    bool isString() const { return type_ == EsType::String; }
    bool isObject() const { return type_ == EsType::Object; }

    // The primitive parts as stored; a value of another type answers false, NaN or "".
    bool booleanValue() const { return type_ == EsType::Boolean && boolean_; }
    double numberValue() const;
    const std::string& stringValue() const { return string_; }
    // The object, or a null object for any other type.
    EsObject objectValue() const;

    // Strict equality of the script (objects by identity).
    bool operator==(const EsValue& other) const;

private:
    friend class EsObject;
    friend struct EsValueAccess;
    EsType type_ = EsType::Undefined;
    bool boolean_ = false;
    double number_ = 0;
    std::string string_;
    std::shared_ptr<detail::EsRef> ref_;
};
