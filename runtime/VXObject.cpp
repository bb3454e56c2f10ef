/*
 * Keeps metadata in two optional dictionaries, one static and one forwarded, each created when
 * first needed. The same key may stand in both, since setting it in one leaves the other alone.
 * Forwarding merges only the forwarded entries into the target's own forwarded dictionary, asking
 * VXResolveForwardingConflict where the key is already there.
 */
#include "runtime/VXObject.h"

#include "graph/GFException.h"

KS_DEFINE_CLASS_FLAGS(VXObject, KsObject, nullptr, KsClass::kAbstract)

KsValue VXResolveForwardingConflict(const KsValue& forwarded, const KsValue& previous, const std::string& key) {
    if (KsObject* object = forwarded.getIfObject())
        if (auto* resolver = dynamic_cast<const VXMetadataConflictResolver*>(object))
            return resolver->resolveForwardingConflictWithPreviousMetadata(previous, key);
    return forwarded;
}

VXObject::VXObject() = default;
VXObject::~VXObject() = default;

void VXObject::setMetadata(const KsValue& value, const char* key, bool shouldForward) {
    if (!key)
        GFThrowException(this, "setMetadata:forKey:shouldForward:", KsGenericException,
                         "Argument \"%s\" cannot be null", "key");
    std::optional<KsDictionary>& dictionary = shouldForward ? forward_ : static_;
    // Removing from a dictionary that was never made does not create it.
    if (value.isNull()) {
        if (dictionary) dictionary->remove(key);
        return;
    }
    if (!dictionary) dictionary.emplace();
    dictionary->set(key, value);
}

std::optional<KsValue> VXObject::metadataForKey(const char* key) const {
    if (!key) return std::nullopt;
    if (static_)
        if (const KsValue* v = static_->find(key)) return *v;
    if (forward_)
        if (const KsValue* v = forward_->find(key)) return *v;
    return std::nullopt;
}

void VXObject::removeMetadataForKey(const char* key) {
    if (!key)
        GFThrowException(this, "removeMetadataForKey:", KsGenericException, "Argument \"%s\" cannot be null", "key");
    if (static_) static_->remove(key);
    if (forward_) forward_->remove(key);
}

void VXObject::removeAllMetadata() {
    // Clearing keeps the dictionary itself, so a reference obtained from _forwardMetadata stays
    // valid.
    if (static_) static_->clear();
    if (forward_) forward_->clear();
}

KsDictionary VXObject::allMetadata() const {
    KsDictionary all = allStaticMetadata();
    // Forwarded entries win here, while metadataForKey prefers static ones: with static 1 and
    // forwarded 2 under one key, this holds 2 and metadataForKey answers 1.
    if (forward_)
        for (const auto& [key, value] : *forward_) all.set(key, value);
    return all;
}

void VXObject::forwardMetadataToObject(VXObject* object) const {
    if (!object)
        GFThrowException(this, "forwardMetadataToObject:", KsGenericException, "Argument \"%s\" cannot be null",
                         "object");
    // Returning early also avoids making an empty forwarded dictionary on the target.
    if (!forward_ || forward_->empty()) return;
    KsDictionary entries = *forward_;  // the target may be the receiver
    KsDictionary& target = object->_forwardMetadata();
    for (const auto& [key, value] : entries) {
        const KsValue* previous = target.find(key);
        // A resolver is consulted only when the target already has the key; otherwise the value is
        // taken as it is.
        KsValue result = previous ? VXResolveForwardingConflict(value, *previous, key) : value;
        if (result.isNull())
            target.remove(key);
        else
            target.set(key, result);
    }
}

KsDictionary& VXObject::_forwardMetadata() {
    if (!forward_) forward_.emplace();
    return *forward_;
}
