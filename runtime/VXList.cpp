#include "runtime/VXList.h"

KS_DEFINE_CLASS(VXList, GFList, ksFactory<VXList>())
KS_REGISTER_CLASS(VXList)

namespace {

void defineListProperties() {
    static const bool defined = [] {
        KsProperties<VXList>(VXList::staticClass())
            .add("count", [](const VXList& l) { return KsValue(static_cast<uint64_t>(l.count())); })
            .add("flags", [](const VXList& l) { return KsValue(l.flags()); })
            .add("optionFlags", [](const VXList& l) { return KsValue(l.optionFlags()); });
        return true;
    }();
    (void)defined;
}

}  // namespace

VXList::VXList() : VXList(0, kDefaultFlags) {}

VXList::VXList(size_t capacity, uint64_t flags) : GFList(capacity, flags) {
    defineListProperties();
    setAnnouncesChanges(true);
}

VXList::~VXList() = default;

KsValue VXList::valueForKey(const std::string& key) const {
    if (!key.empty() && key[0] == '@') return KsKeyValueCoding::valueForKey(key.substr(1));
    size_t index = indexOfKey(std::string_view(key));
    return index == kNotFound ? KsValue() : objectAtIndex(index);
}

// Observers know entries by string keys only; entries under other keys are not announced.
void VXList::willChangeEntry(const KsValue& key) {
    const std::string* name = key.getIfString();
    if (!name || observationCount() == 0) return;
    openKeys_.push_back(*name);
    willChangeValueForKey(*name);
}

void VXList::didChangeEntry(const KsValue& key) {
    const std::string* name = key.getIfString();
    if (!name || openKeys_.empty()) return;
    for (size_t i = openKeys_.size(); i-- > 0;)
        if (openKeys_[i] == *name) {
            openKeys_.erase(openKeys_.begin() + static_cast<std::ptrdiff_t>(i));
            didChangeValueForKey(*name);
            return;
        }
}
