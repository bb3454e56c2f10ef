#pragma once
// Exposes a root patch to bindings: "patch" and, through the patch's key-value access, key paths
// such as "patch.inputX.value". Given a composition it makes a new root patch from it. Archives
// (keyed only) hold the patch as its composition dictionary.

#include "platform/Ks/core/KsKeyValueCoding.h"
#include "platform/Ks/plist/KsCoding.h"

class VXComposition;
class VXPatch;

class VXPatchController : public KsObject, public KsKeyValueCoding, public KsCoding {
    KS_DECLARE_CLASS(VXPatchController)
public:
    VXPatchController();
    static Ref<VXPatchController> make() { return makeRef<VXPatchController>(); }

    VXPatch* patch() const { return patch_.get(); }
    // The same patch changes nothing; otherwise "patch" will change and did change around it.
    void setPatch(VXPatch* patch);
    // A new root patch made from the composition (null when it gives none).
    void setComposition(VXComposition* composition);

    KsValue valueForKey(const std::string& key) const override;
    void setValueForKey(const KsValue& value, const std::string& key) override;

    // Keyed coders only: KsInvalidArchiveOperationException otherwise.
    void encodeWithCoder(KsCoder& coder) const override;
    Ref<KsObject> initWithCoder(KsCoder& coder) override;

protected:
    ~VXPatchController() override;

private:
    Ref<VXPatch> patch_;
};
