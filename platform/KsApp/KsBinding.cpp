/*
 * Links a view property to a model key path through one observer object per bound name. A model
 * change reaches that observer, which reads the key path afresh and hands the transformed result
 * to the view. Edits go the other way through pushValueForBinding, which mutes the observer during
 * the write and then reads back. bind registers the observer and unbind withdraws it under the
 * same pointer and key path. A separate mutex-guarded table holds transformers by name.
 */
#include "platform/KsApp/KsBinding.h"

#include <algorithm>
#include <mutex>

#include "platform/Ks/core/KsException.h"

KS_DEFINE_CLASS(KsValueTransformer, KsObject, nullptr)

KsValueTransformer::~KsValueTransformer() = default;

namespace {
std::mutex gTransformersMutex;
// The map is allocated once and never deleted, so static destructors cannot find it gone at exit.
// Callers hold gTransformersMutex.
std::map<std::string, Ref<KsValueTransformer>>& transformers() {
    static auto* all = new std::map<std::string, Ref<KsValueTransformer>>();
    return *all;
}
}  // namespace

void KsValueTransformer::setValueTransformerForName(Ref<KsValueTransformer> transformer, const std::string& name) {
    std::lock_guard<std::mutex> lock(gTransformersMutex);
    if (transformer)
        transformers()[name] = std::move(transformer);
    else
        transformers().erase(name);
}

// The result is borrowed: the table's own Ref keeps it alive while it is registered. An unknown
// name gives null.
KsValueTransformer* KsValueTransformer::valueTransformerForName(const std::string& name) {
    std::lock_guard<std::mutex> lock(gTransformersMutex);
    auto it = transformers().find(name);
    return it == transformers().end() ? nullptr : it->second.get();
}

struct KsBindable::Binding final : KsKeyValueObserver {
    KsBindable* owner = nullptr;
    std::string name;
    KsKeyValueCoding* object = nullptr;
    Ref<KsObject> retained;
    std::string keyPath;
    KsBindingOptions options;
    bool pushing = false;

    // The model's value, transformed; null (and `applicable` false) for a key the model lacks
    // when the options allow it.
    KsValue read(bool* applicable) const {
        *applicable = true;
        KsValue value;
        try {
            value = object->valueForKeyPath(keyPath);
        } catch (const KsUndefinedKeyException&) {
            if (options.raisesForNotApplicableKeys) throw;
            *applicable = false;
            // This null skips the transformer, which sees only values the model really returned.
            return KsValue();
        }
        return options.valueTransformer ? options.valueTransformer->transformedValue(value) : value;
    }

    void show() {
        bool applicable = true;
        KsValue value = read(&applicable);
        // Runs with true as well as false, so a view disabled by a missing key is enabled again
        // once the key applies.
        if (options.conditionallySetsEnabled) owner->setEnabledByBinding(applicable);
        owner->setValueForBinding(value, name);
    }

    void observeValueForKeyPath(const std::string&, KsObject*, const KsKeyValueChange& change, void*) override {
        // A prior notice comes before the change, when a read would still give the old value.
        // While pushing, the push itself shows the result afterwards.
        if (pushing || change.isPrior) return;
        show();
    }
};

KsBindable::KsBindable() = default;
KsBindable::~KsBindable() { unbindAll(); }

void KsBindable::bind(const std::string& binding, KsKeyValueCoding* object, const std::string& keyPath,
                      KsBindingOptions options) {
    auto exposed = exposedBindings();
    if (std::find(exposed.begin(), exposed.end(), binding) == exposed.end())
        KsException::raise(KsInvalidArgumentException, "%s is not an exposed binding", binding.c_str());
    if (!object) KsException::raise(KsInvalidArgumentException, "cannot bind %s to a null object", binding.c_str());
    // Comes after both checks, so a rejected bind leaves the earlier binding of that name in
    // place.
    unbind(binding);
    auto b = std::make_unique<Binding>();
    b->owner = this;
    b->name = binding;
    b->object = object;
    b->retained = Ref<KsObject>(object->kvcObject());
    b->keyPath = keyPath;
    b->options = std::move(options);
    Binding* raw = b.get();
    object->addObserver(raw, keyPath, KsKeyValueObservingOptionNew, nullptr);
    // Stored before the first show, so a view that asks about its binding from setValueForBinding
    // finds it.
    bindings_[binding] = std::move(b);
    raw->show();
}

void KsBindable::unbind(const std::string& binding) {
    auto it = bindings_.find(binding);
    if (it == bindings_.end()) return;
    std::unique_ptr<Binding> b = std::move(it->second);
    // unbindAll passes the map's own key, which this erase destroys, so from here on only b is
    // used.
    bindings_.erase(it);
    b->object->removeObserver(b.get(), b->keyPath);
}

void KsBindable::unbindAll() {
    while (!bindings_.empty()) unbind(bindings_.begin()->first);
}

bool KsBindable::isBound(const std::string& binding) const { return bindings_.count(binding) > 0; }

KsKeyValueCoding* KsBindable::boundObject(const std::string& binding) const {
    auto it = bindings_.find(binding);
    return it == bindings_.end() ? nullptr : it->second->object;
}

std::string KsBindable::boundKeyPath(const std::string& binding) const {
    auto it = bindings_.find(binding);
    return it == bindings_.end() ? std::string() : it->second->keyPath;
}

// The pointer leads into the binding itself and is good only until that name is unbound or bound
// again.
const KsBindingOptions* KsBindable::optionsForBinding(const std::string& binding) const {
    auto it = bindings_.find(binding);
    return it == bindings_.end() ? nullptr : &it->second->options;
}

std::vector<std::string> KsBindable::boundBindings() const {
    std::vector<std::string> names;
    for (const auto& [name, b] : bindings_) names.push_back(name);
    return names;
}

// If the model clamps to 100, pushing 150 writes 150, ignores the notification, then reads 100
// back into the view. A transformer that cannot reverse is bypassed on the write but still applied
// on the read back.
bool KsBindable::pushValueForBinding(const KsValue& value, const std::string& binding) {
    auto it = bindings_.find(binding);
    if (it == bindings_.end()) return false;
    Binding* b = it->second.get();
    KsValue model = value;
    if (b->options.valueTransformer && b->options.valueTransformer->allowsReverseTransformation())
        model = b->options.valueTransformer->reverseTransformedValue(value);
    b->pushing = true;
    try {
        b->object->setValueForKeyPath(model, b->keyPath);
    } catch (const KsUndefinedKeyException&) {
        b->pushing = false;
        if (b->options.raisesForNotApplicableKeys) throw;
        return true;
    } catch (...) {
        b->pushing = false;
        throw;
    }
    b->pushing = false;
    // The model may have clamped or refused the value: show what it holds now.
    b->show();
    return true;
}

KsValue KsBindable::pullValueForBinding(const std::string& binding) const {
    auto it = bindings_.find(binding);
    if (it == bindings_.end()) return KsValue();
    bool applicable = true;
    return it->second->read(&applicable);
}
