#pragma once
// The class description of patch classes: the node class description with a cache of the state
// keys the described class declares, one list for no identifier and one per identifier, each
// asked of the class once (a class that answers none is not asked again either).

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "graph/GFNodeClassDescription.h"

class VXPatchClassDescription : public GFNodeClassDescription {
    KS_DECLARE_CLASS(VXPatchClassDescription)
public:
    VXPatchClassDescription();

    // The state keys of the described patch class for the identifier, or none.
    std::optional<std::vector<std::string>> stateKeysForIdentifier(const GFIdentifier& identifier) const;

protected:
    ~VXPatchClassDescription() override;

private:
    mutable std::mutex cacheLock_;
    // Empty optional inside: the class answered none.
    mutable std::optional<std::optional<std::vector<std::string>>> stateKeysCache_;
    mutable std::map<std::string, std::optional<std::vector<std::string>>> stateKeysCaches_;
};
