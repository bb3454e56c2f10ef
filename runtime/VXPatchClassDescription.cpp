/*
 * Answers state key queries for a patch class from a cache. A miss asks the record of nodeClass(),
 * and a class without a record gives none, which is stored too.
 */
#include "runtime/VXPatchClassDescription.h"

#include "runtime/VXPatch.h"

KS_DEFINE_CLASS(VXPatchClassDescription, GFNodeClassDescription, ksFactory<VXPatchClassDescription>())

VXPatchClassDescription::VXPatchClassDescription() = default;
VXPatchClassDescription::~VXPatchClassDescription() = default;

std::optional<std::vector<std::string>> VXPatchClassDescription::stateKeysForIdentifier(
    const GFIdentifier& identifier) const {
    auto ask = [&]() -> std::optional<std::vector<std::string>> {
        const VXPatchClassRecord* ops = VXPatchClassRecord::of(nodeClass());
        return ops ? ops->stateKeysWithIdentifier(identifier) : std::nullopt;
    };
    // ask() runs under this non-recursive mutex, so stateKeysWithIdentifier must not call back
    // into this method on the same description.
    std::lock_guard<std::mutex> guard(cacheLock_);
    if (!identifier) {
        if (!stateKeysCache_) stateKeysCache_ = ask();
        return *stateKeysCache_;
    }
    auto it = stateKeysCaches_.find(*identifier);
    if (it == stateKeysCaches_.end()) it = stateKeysCaches_.emplace(*identifier, ask()).first;
    return it->second;
}
