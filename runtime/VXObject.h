#pragma once
// The abstract base of values that carry metadata: static entries that belong to the value only,
// and forwarded entries that travel on to the values derived from it.

#include <optional>
#include <string>

#include "platform/Ks/core/KsObject.h"
#include "platform/Ks/core/KsValue.h"

// Objects stored as forwarded metadata may settle a conflict with the entry already present on
// the target (`resolveForwardingConflictWithPreviousMetadata:forKey:`): the answer is stored, a
// null answer removes the entry. Values that do not implement it win over the previous entry.
class VX_EXPORT VXMetadataConflictResolver {
public:
    virtual ~VXMetadataConflictResolver() = default;
    virtual KsValue resolveForwardingConflictWithPreviousMetadata(const KsValue& previous,
                                                                  const std::string& key) const = 0;
};

// The answer of the conflict rule for a forwarded value.
VX_EXPORT KsValue VXResolveForwardingConflict(const KsValue& forwarded, const KsValue& previous,
                                              const std::string& key);

class VX_EXPORT VXObject : public KsObject {
    KS_DECLARE_CLASS(VXObject)
public:
    // A null value removes the entry; a null key raises.
    void setMetadata(const KsValue& value, const char* key, bool shouldForward);
    void setMetadata(const KsValue& value, const std::string& key, bool shouldForward) {
        setMetadata(value, key.c_str(), shouldForward);
    }
    // The static entry, else the forwarded one; nothing for a null key or a missing entry.
    std::optional<KsValue> metadataForKey(const char* key) const;
    std::optional<KsValue> metadataForKey(const std::string& key) const { return metadataForKey(key.c_str()); }
    void removeMetadataForKey(const char* key);
    void removeAllMetadata();
    // The static entries with the forwarded ones added over them.
    KsDictionary allMetadata() const;
    KsDictionary allStaticMetadata() const { return static_ ? *static_ : KsDictionary(); }
    KsDictionary allForwardedMetadata() const { return forward_ ? *forward_ : KsDictionary(); }
    // Applies the forwarded entries to the target's forwarded entries under the conflict rule.
    void forwardMetadataToObject(VXObject* object) const;
    // The forwarded dictionary, made empty on first request.
    KsDictionary& _forwardMetadata();

protected:
    ~VXObject() override;
    VXObject();

private:
    std::optional<KsDictionary> static_;
    std::optional<KsDictionary> forward_;
};
