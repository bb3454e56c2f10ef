#pragma once
// Bindings: a named property of a view (a control's "value", a pop-up's "selectedIndex") kept in
// step with a key path of a model object. The model's changes reach the view through key-value
// observation; the view's edits go back through setValueForKeyPath. A value transformer may stand
// between the two. Bindings do not retain the view they belong to; they retain the model object.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Ks/core/KsKeyValueCoding.h"
#include "platform/Ks/core/KsKeyValueObserving.h"
#include "platform/Ks/core/KsObject.h"

// Converts model values into view values and back; registered by name for interface builders.
class KsValueTransformer : public KsObject {
    KS_DECLARE_CLASS(KsValueTransformer)
public:
    virtual KsValue transformedValue(const KsValue& value) const { return value; }
    virtual KsValue reverseTransformedValue(const KsValue& value) const { return value; }
    virtual bool allowsReverseTransformation() const { return true; }

    static void setValueTransformerForName(Ref<KsValueTransformer> transformer, const std::string& name);
    static KsValueTransformer* valueTransformerForName(const std::string& name);

protected:
    ~KsValueTransformer() override;
};

struct KsBindingOptions {
    Ref<KsValueTransformer> valueTransformer;
    // A key the model does not have raises when on; when off it reads as null and writes nothing.
    bool raisesForNotApplicableKeys = true;
    // When on, a binding whose key does not apply disables the view it belongs to.
    bool conditionallySetsEnabled = true;
};

// Something bindings can be made on: controls and views that expose bindings.
class KsBindable {
public:
    KsBindable();
    KsBindable(const KsBindable&) = delete;
    KsBindable& operator=(const KsBindable&) = delete;
    virtual ~KsBindable();
    // The names this class can bind.
    virtual std::vector<std::string> exposedBindings() const { return {}; }
    // The class of the values the binding carries (a class name), or empty when not known.
    virtual std::string valueClassForBinding(const std::string&) const { return {}; }
    // Model to view: the value the binding's key path now has (already transformed).
    virtual void setValueForBinding(const KsValue& value, const std::string& binding) = 0;
    // Called when a binding's key does not apply and its options ask for enabling.
    virtual void setEnabledByBinding(bool) {}

    // Binds `binding` to `keyPath` of `object` and shows the current value at once; a binding of
    // that name made before is removed first. Raises KsInvalidArgumentException for a name not in
    // exposedBindings or a null object.
    void bind(const std::string& binding, KsKeyValueCoding* object, const std::string& keyPath,
              KsBindingOptions options = {});
    void unbind(const std::string& binding);
    void unbindAll();
    bool isBound(const std::string& binding) const;
    KsKeyValueCoding* boundObject(const std::string& binding) const;
    std::string boundKeyPath(const std::string& binding) const;
    const KsBindingOptions* optionsForBinding(const std::string& binding) const;
    std::vector<std::string> boundBindings() const;

    // View to model: writes `value` (reverse-transformed) through the binding; false when the
    // binding is not bound. The write's own change notification does not come back to the view.
    bool pushValueForBinding(const KsValue& value, const std::string& binding);
    // Reads the binding's value now (transformed), or null when not bound.
    KsValue pullValueForBinding(const std::string& binding) const;

private:
    struct Binding;
    std::map<std::string, std::unique_ptr<Binding>> bindings_;
};
