/*
 * Keeps one depth-sorted entry list per contact index, with a parallel count. Methods that take an
 * index grow both vectors through extend() first, so a new index reads as empty instead of out of
 * range. Dead weak entries are erased during removal and lookup.
 */
#include "render/VXEventManager.h"

#include <algorithm>

#include "platform/Ks/core/KsFormat.h"

KS_DEFINE_CLASS(VXEventManager, KsObject, ksFactory<VXEventManager>())

VXEventManagerParent::~VXEventManagerParent() = default;

VXEventManager::VXEventManager() { extend(0); }
VXEventManager::~VXEventManager() = default;

// Grows both vectors in step; with one list present, extend(2) adds two more.
void VXEventManager::extend(uint64_t index) {
    while (selected_.size() <= index) {
        selected_.emplace_back();
        selectedCount_.push_back(0);
    }
}

void VXEventManager::addPatch(KsObject* object, double depth, uint64_t iteration, uint64_t index) {
    extend(index);
    // Taken after extend(), whose growth could move the lists and leave this reference dangling.
    std::vector<Entry>& list = selected_[index];
    size_t position = 0;
    // A depth of -1 skips the search and goes to the front. Otherwise the strict comparison puts a
    // newcomer before equals: adding 2 to depths 1, 2 inserts at position 1.
    if (depth != -1.0) {
        while (position < list.size() && list[position].depth < depth) ++position;
    }
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(position),
                Entry{WeakRef<KsObject>(object), depth, iteration});
}

void VXEventManager::removePatch(VXPatch* patch) {
    for (std::vector<Entry>& list : selected_) {
        // Walks backwards so that an erase shifts only entries already visited.
        for (size_t i = list.size(); i-- > 0;) {
            Ref<KsObject> object = list[i].object.lock();
            auto* child = dynamic_cast<VXEventManagerParent*>(object.get());
            if (!object || (child && child->eventManagerParentPatch() == patch))
                list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}

void VXEventManager::removeSelectionForIndex(uint64_t index) {
    extend(index);
    const uint64_t count = selectedCount_[index];
    // Zero is left alone because the unsigned count would wrap.
    if (count != 0) selectedCount_[index] = count - 1;
    if (count <= 1) selected_[index].clear();
}

Ref<KsObject> VXEventManager::selectedPatchForIndex(uint64_t index) {
    extend(index);
    std::vector<Entry>& list = selected_[index];
    while (!list.empty()) {
        if (Ref<KsObject> object = list.front().object.lock()) return object;
        // Only dead entries ahead of the first live one are dropped here.
        list.erase(list.begin());
    }
    return nullptr;
}

std::string VXEventManager::description() const {
    std::string text = KsFormat("<%@ = %p", className(), static_cast<const void*>(this));
    for (size_t i = 0; i < selected_.size(); ++i) {
        text += KsFormat(" | index %i = ", static_cast<int>(i));
        bool any = false;
        for (const Entry& e : selected_[i]) {
            Ref<KsObject> object = e.object.lock();
            if (!object) continue;
            if (any) text += ", ";
            text += KsFormat("(%@, %f, %i)", object->description(), e.depth, static_cast<int>(e.iteration));
            any = true;
        }
        if (!any) text += "empty";
    }
    return text + " >";
}
