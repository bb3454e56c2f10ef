#pragma once
// Classes as values. Each class record has one object that stands for it wherever a value is
// expected: the member port lists of node classes, the "class" argument of port creation,
// properties such as a splitter's port class. Reading the class back is one type test; any other
// value, a raw pointer included, holds no class.

#include <string>

#include "platform/Ks/core/KsObject.h"
#include "platform/Ks/core/KsValue.h"

class VX_EXPORT KsClassObject final : public KsObject {
    KS_DECLARE_CLASS(KsClassObject)
public:
    // The value holding `cls`, the same object each time; a null value for a null class.
    static KsValue valueOf(const KsClass* cls);
    // The class `value` holds, or null.
    static KsClass* classOf(const KsValue& value) {
        const KsObject* o = value.getIfObject();
        return o && o->ksClass() == staticClass() ? static_cast<const KsClassObject*>(o)->class_ : nullptr;
    }

    KsClass* representedClass() const { return class_; }
    // The class's name.
    std::string description() const override;

protected:
    ~KsClassObject() override;

private:
    explicit KsClassObject(KsClass* cls) : class_(cls) {}
    KsClass* const class_;
};
