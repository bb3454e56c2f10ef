#pragma once
// The ordered keyed list of patches (their subpatches, links and ports). It is a GFList that
// takes part in key-value coding: every change of an entry is announced to key-value observers
// under the entry's key, and the entries are read by key. A key beginning with "@" reads a
// property of the list itself instead ("@count").

#include <string>
#include <vector>

#include "graph/GFList.h"
#include "platform/Ks/core/KsKeyValueCoding.h"

class VXList : public GFList, public KsKeyValueCoding {
    KS_DECLARE_CLASS(VXList)
public:
    VXList();
    explicit VXList(size_t capacity, uint64_t flags = kDefaultFlags);

    // "@name" answers the list's own property `name` ("count", "flags", "optionFlags"); any other
    // key answers the entry stored under it, or null.
    KsValue valueForKey(const std::string& key) const override;

    // A graph makes its lists and lets them go many at a time (a load, a teardown), more than the
    // general heap keeps at hand for one size: each thread keeps up to a few thousand blocks of
    // lists it let go for the next lists it makes.
    static void* operator new(size_t size);
    static void operator delete(void* block, size_t size) noexcept;

protected:
    ~VXList() override;
    void willChangeEntry(const KsValue& key) override;
    void didChangeEntry(const KsValue& key) override;

private:
    // Keys of the changes announced to observers and not yet finished. While nobody observes
    // the list, changes are not announced at all; an end is announced only for an announced start.
    std::vector<std::string> openKeys_;
};
