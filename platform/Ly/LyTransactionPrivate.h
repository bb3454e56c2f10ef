#pragma once
// What layers and transactions share: the layers whose animations begin at the next commit, and
// the value an implicit animation starts from while a change runs its action.

#include <string>

#include "platform/Ks/core/KsValue.h"

class LyLayer;

namespace detail {

// Opens the implicit transaction when none is open and keeps `layer` until the outermost commit.
void lyTransactionAddPendingLayer(LyLayer* layer);

// For the length of a property change: the shown value before it.
class LyImplicitFrom {
public:
    explicit LyImplicitFrom(const KsValue& from);
    ~LyImplicitFrom();
    LyImplicitFrom(const LyImplicitFrom&) = delete;
    LyImplicitFrom& operator=(const LyImplicitFrom&) = delete;

private:
    const KsValue* saved_;
};
// The value of the change under way, or the layer's current value of `key` outside one.
KsValue lyImplicitFromValue(const std::string& key, const LyLayer* layer);

}  // namespace detail
