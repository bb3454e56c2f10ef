// Keyed archives: decoding never crashes or instantiates a class outside the allow-list, whether
// the archive holds the fuzz target's own nodes or the library's structures and patches; what
// decodes reads back and archives again.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <unordered_set>
#include <vector>

#include "platform/Ks/plist/KsKeyedArchiver.h"
#include "platform/Ks/plist/KsKeyedUnarchiver.h"
#include "runtime/VXPatch.h"
#include "runtime/VXStructure.h"

namespace {

// Holds what it decodes strongly, back links included, so every live node is tracked and its
// links are cleared after each input (the archive's own back references would form cycles).
class FuzzNode : public KsObject, public KsCoding {
    KS_DECLARE_CLASS(FuzzNode)
public:
    static std::unordered_set<FuzzNode*>& live() {
        static auto* s = new std::unordered_set<FuzzNode*>;
        return *s;
    }
    FuzzNode() { live().insert(this); }
    ~FuzzNode() override { live().erase(this); }
    KsValue children, label;
    double weight = 0;
    void encodeWithCoder(KsCoder& coder) const override {
        coder.encodeObject(children, "children");
        coder.encodeObject(label, "label");
        coder.encodeDouble(weight, "weight");
        coder.encodeObject(label);
    }
    Ref<KsObject> initWithCoder(KsCoder& coder) override {
        children = coder.decodeObjectForKey("children");
        label = coder.decodeObjectForKey("label");
        weight = coder.decodeDoubleForKey("weight");
        coder.decodeObject();
        coder.decodePointForKey("label");
        coder.decodeBytesForKey("label");
        return Ref<KsObject>(this);
    }
};
KS_DEFINE_CLASS(FuzzNode, KsObject, ksFactory<FuzzNode>())

// Registered but never allowed: decoding must not make one.
class FuzzForbidden : public KsObject, public KsCoding {
    KS_DECLARE_CLASS(FuzzForbidden)
public:
    FuzzForbidden() { std::abort(); }
    void encodeWithCoder(KsCoder&) const override {}
    Ref<KsObject> initWithCoder(KsCoder&) override { return Ref<KsObject>(this); }
};
KS_DEFINE_CLASS(FuzzForbidden, KsObject, ksFactory<FuzzForbidden>())

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = [] {
        KsKeyedUnarchiver::setFailureLogger([](const std::string&) {});
        FuzzForbidden::staticClass();
        return true;
    }();
    (void)quiet;
    auto v = KsKeyedUnarchiver::unarchiveObjectWithData(
        std::span<const uint8_t>(data, size),
        {FuzzNode::staticClass(), VXStructure::staticClass(), VXPatch::staticClass()});
    if (v) {
        // Read back what decoded: members of structures, the state of patches, and the whole
        // value archived once more.
        if (VXStructure* s = v->getIfObject<VXStructure>())
            for (size_t i = 0, n = std::min<size_t>(s->count(), 64); i < n; ++i) {
                (void)s->keyAtIndex(i);
                (void)s->memberAtIndex(i).description();
            }
        if (VXPatch* p = v->getIfObject<VXPatch>()) (void)p->state();
        (void)KsKeyedArchiver::archivedDataWithRootObject(*v);
    }
    v.reset();
    // Clearing links can destroy nodes, which leave the set; take them one at a time.
    std::vector<Ref<FuzzNode>> nodes(FuzzNode::live().begin(), FuzzNode::live().end());
    for (auto& n : nodes) {
        n->children = KsValue();
        n->label = KsValue();
    }
    return 0;
}
