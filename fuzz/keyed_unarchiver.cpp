// Keyed archives: decoding never crashes or instantiates a class outside the allow-list.
#include <cstdint>
#include <cstdlib>
#include <unordered_set>

#include "platform/Ks/KsKeyedArchiver.h"
#include "platform/Ks/KsKeyedUnarchiver.h"

namespace {

class FuzzNode : public KsObject, public KsCoding {
    KS_DECLARE_CLASS(FuzzNode)
public:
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

// Decoded graphs may hold back links to themselves; clear them so nothing leaks.
void breakCycles(const KsValue& v, std::unordered_set<const void*>& seen) {
    if (auto* n = v.getIfObject<FuzzNode>()) {
        if (!seen.insert(n).second) return;
        KsValue c = n->children, l = n->label;
        n->children = KsValue();
        n->label = KsValue();
        breakCycles(c, seen);
        breakCycles(l, seen);
    } else if (const KsArray* a = v.getIfArray()) {
        if (!seen.insert(a).second) return;
        for (const KsValue& e : *a) breakCycles(e, seen);
    } else if (const KsDictionary* d = v.getIfDictionary()) {
        if (!seen.insert(d).second) return;
        for (const auto& kv : *d) breakCycles(kv.second, seen);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = [] {
        KsKeyedUnarchiver::setFailureLogger([](const std::string&) {});
        FuzzForbidden::staticClass();
        return true;
    }();
    (void)quiet;
    auto v = KsKeyedUnarchiver::unarchiveObjectWithData(std::span<const uint8_t>(data, size),
                                                        {FuzzNode::staticClass()});
    std::unordered_set<const void*> seen;
    if (v) breakCycles(*v, seen);
    return 0;
}
