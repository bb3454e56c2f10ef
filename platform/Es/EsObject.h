#pragma once
// A reference to a script object of a context group: property access, native data of objects made
// from a script class, calls. Every operation runs protected: an exception the script raises is
// handed back through `exception` (when given) and never thrown into the caller.

#include <memory>
#include <string>
#include <vector>

#include "platform/Es/EsValue.h"

class EsClass;

// Attributes of a defined property.
enum EsPropertyAttributes : unsigned {
    kEsPropertyNone = 0,
    kEsPropertyReadOnly = 1,
    kEsPropertyDontEnum = 2,
    kEsPropertyDontDelete = 4,
};

class EsObject {
public:
    EsObject() = default;
    explicit operator bool() const { return ref_ != nullptr; }
    EsValue value() const;

    EsValue get(const std::string& name, EsValue* exception = nullptr) const;
    bool set(const std::string& name, const EsValue& value, EsValue* exception = nullptr) const;
    // Defines an own property with the attributes given (kEsProperty... bits).
    bool defineProperty(const std::string& name, const EsValue& value, unsigned attributes,
                        EsValue* exception = nullptr) const;
    bool hasProperty(const std::string& name) const;
    // A slot the script cannot reach (not even through a proxy's traps); the garbage collector
    // traces it, so objects kept here do not leak through cycles.
    void setHidden(const std::string& name, const EsValue& value) const;
    EsValue hidden(const std::string& name) const;

    bool isFunction() const;
    bool isArray() const;
    // Calls the object as a function with `thisValue`; undefined and the exception on failure.
    EsValue call(const EsValue& thisValue, const std::vector<EsValue>& arguments, EsValue* exception = nullptr) const;

    // Objects made from a script class: the class, and the native data (null without data).
    const EsClass* esClass() const;
    bool isOfClass(const EsClass& cls) const { return &cls == esClass(); }
    std::shared_ptr<void> nativeData() const;
    template <typename T>
    std::shared_ptr<T> native(const EsClass& cls) const {
        return isOfClass(cls) ? std::static_pointer_cast<T>(nativeData()) : nullptr;
    }

    bool operator==(const EsObject& other) const;

private:
    friend class EsValue;
    friend struct EsValueAccess;
    std::shared_ptr<detail::EsRef> ref_;
};
