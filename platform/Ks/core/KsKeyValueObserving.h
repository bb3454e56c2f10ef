#pragma once
// Observation of properties by key path. Observers are told synchronously, on the thread that
// changes the property, between willChangeValueForKey and didChangeValueForKey (which setters call
// themselves, or the key-value setter calls for properties whose table entry asks for it).
// Observers are not retained: remove them before they go away.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Ks/core/KsValue.h"

enum KsKeyValueObservingOptions : uint32_t {
    KsKeyValueObservingOptionNew = 1u << 0,
    KsKeyValueObservingOptionOld = 1u << 1,
    // Notify once at registration, with the current value when "new" is asked too.
    KsKeyValueObservingOptionInitial = 1u << 2,
    // Notify before the change as well (the change record says it is the prior one).
    KsKeyValueObservingOptionPrior = 1u << 3,
};

inline KsKeyValueObservingOptions operator|(KsKeyValueObservingOptions a, KsKeyValueObservingOptions b) {
    return static_cast<KsKeyValueObservingOptions>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}

enum class KsKeyValueChangeKind : uint8_t { Setting = 1 };

struct KsKeyValueChange {
    KsKeyValueChangeKind kind = KsKeyValueChangeKind::Setting;
    // Present only when the registration asked for them; a null property is a present null.
    std::optional<KsValue> oldValue;
    std::optional<KsValue> newValue;
    bool isPrior = false;
};

class VX_EXPORT KsKeyValueObserver {
public:
    virtual ~KsKeyValueObserver();
    // `keyPath` is the path as registered; `object` the object it was registered on.
    virtual void observeValueForKeyPath(const std::string& keyPath, KsObject* object, const KsKeyValueChange& change,
                                        void* context) = 0;
};

namespace detail {
struct KsObservationInfo;
}
