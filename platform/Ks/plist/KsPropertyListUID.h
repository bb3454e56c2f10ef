#pragma once
// The object-reference kind of binary property lists. Keyed archives link their objects with
// these; a UID travels inside a KsValue as an object.

#include <cstdint>

#include "platform/Ks/core/KsObject.h"
#include "platform/Ks/core/KsValue.h"

class KsUID : public KsObject {
    KS_DECLARE_CLASS(KsUID)
public:
    explicit KsUID(uint64_t value) : value_(value) {}
    static KsValue value(uint64_t v) { return KsValue(makeRef<KsUID>(v)); }

    uint64_t value() const { return value_; }
    bool isEqual(const KsObject* other) const override;
    size_t hash() const override { return static_cast<size_t>(value_ * 0x9e3779b97f4a7c15ull); }
    // "{value = N}".
    std::string description() const override;

private:
    friend class KsArchiveWriter;  // patches conditional references once the graph is complete
    uint64_t value_;
};

// The UID a value holds, or null when it holds something else.
inline const KsUID* ksUIDOf(const KsValue& v) { return ksCast<KsUID>(v.getIfObject()); }
