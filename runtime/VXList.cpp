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

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VX_LIST_BLOCKS_GENERAL 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VX_LIST_BLOCKS_GENERAL 1
#endif
#endif

#ifndef VX_LIST_BLOCKS_GENERAL
constexpr size_t kKeptBlocks = 4096;
struct KeptBlock {
    KeptBlock* next;
};
// Set as the thread's kept blocks go: lists let go after that go back to the general heap. A
// plain value, which outlives the blocks' owner below.
thread_local bool tKeptClosed = false;

// The blocks of lists this thread let go, linked through their first bytes; given back to the
// general heap as the thread ends.
struct KeptBlocks {
    KeptBlock* head = nullptr;
    size_t count = 0;
    ~KeptBlocks() {
        tKeptClosed = true;
        while (KeptBlock* block = head) {
            head = block->next;
            ::operator delete(block);
        }
    }
};
thread_local KeptBlocks tKept;
#endif

}  // namespace

void* VXList::operator new(size_t size) {
#ifndef VX_LIST_BLOCKS_GENERAL
    if (size == sizeof(VXList) && !tKeptClosed)
        if (KeptBlock* block = tKept.head) {
            tKept.head = block->next;
            --tKept.count;
            return block;
        }
#endif
    return ::operator new(size);
}

void VXList::operator delete(void* block, size_t size) noexcept {
#ifndef VX_LIST_BLOCKS_GENERAL
    if (block && size == sizeof(VXList) && !tKeptClosed && tKept.count < kKeptBlocks) {
        auto* kept = static_cast<KeptBlock*>(block);
        kept->next = tKept.head;
        tKept.head = kept;
        ++tKept.count;
        return;
    }
#else
    (void)size;
#endif
    ::operator delete(block);
}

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
    if (observationCount() == 0) return;
    const std::string* name = key.getIfString();
    if (!name) return;
    openKeys_.push_back(*name);
    willChangeValueForKey(*name);
}

void VXList::didChangeEntry(const KsValue& key) {
    if (openKeys_.empty()) return;
    const std::string* name = key.getIfString();
    if (!name) return;
    for (size_t i = openKeys_.size(); i-- > 0;)
        if (openKeys_[i] == *name) {
            openKeys_.erase(openKeys_.begin() + static_cast<std::ptrdiff_t>(i));
            didChangeValueForKey(*name);
            return;
        }
}
