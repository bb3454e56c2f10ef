#pragma once
// A typed, read-only view over a list whose values are objects of one class and whose keys are
// strings (a graph's nodes, its connections, a node's ports). The view borrows the list, which may
// be null: a null list reads as an empty one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/GFList.h"

template <class T>
class GFListView {
public:
    explicit GFListView(const GFList* list) : list_(list) {}

    size_t count() const { return list_ ? list_->count() : 0; }
    bool empty() const { return count() == 0; }

    // Borrowed entry at an index, or null when the index is not below the count.
    T* at(size_t index) const { return list_ ? static_cast<T*>(list_->objectPtrAtIndex(index)) : nullptr; }
    // The key at an index (which must be below the count).
    const std::string& keyAt(size_t index) const { return *list_->_keys()[index].getIfString(); }

    T* forKey(std::string_view key) const { return list_ ? static_cast<T*>(list_->objectPtrForKey(key)) : nullptr; }
    bool containsKey(std::string_view key) const { return list_ && list_->indexOfKey(key) != GFList::kNotFound; }

    std::optional<std::string> keyOf(const T* entry) const {
        if (!list_ || !entry) return std::nullopt;
        size_t i = list_->indexOfObject(KsValue(Ref<KsObject>(const_cast<T*>(entry))));
        if (i == GFList::kNotFound) return std::nullopt;
        return keyAt(i);
    }

    // The entries in order, as a snapshot that later edits of the list do not change.
    std::vector<T*> entries() const {
        std::vector<T*> result;
        result.reserve(count());
        for (T* entry : *this) result.push_back(entry);
        return result;
    }

    // The list's enumeration (options as the list takes them) with typed entries.
    template <class Block>
    void enumerate(uint32_t options, const Block& block) const {
        if (!list_) return;
        list_->enumerateObjectsWithOptions(
            options, [&](const KsValue& v, size_t i, bool* stop) { block(static_cast<T*>(v.getIfObject()), i, stop); });
    }

    // Range-for over the entries of the list as it is; the list must not change meanwhile.
    class iterator {
    public:
        explicit iterator(const KsValue* p) : p_(p) {}
        T* operator*() const { return static_cast<T*>(p_->getIfObject()); }
        iterator& operator++() {
            ++p_;
            return *this;
        }
        bool operator==(const iterator& o) const { return p_ == o.p_; }

    private:
        const KsValue* p_;
    };
    iterator begin() const { return iterator(list_ ? list_->begin() : nullptr); }
    iterator end() const { return iterator(list_ ? list_->end() : nullptr); }

private:
    const GFList* list_;
};
