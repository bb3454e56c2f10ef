/*
 * Holds one root patch and makes it observable and archivable. A patch or a composition set
 * through key-value coding ends up in setPatch, which announces the change, whereas decoding fills
 * the field directly.
 */
#include "views/VXPatchController.h"

#include "platform/Ks/core/KsException.h"
#include "runtime/VXComposition.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXPatch.h"

KS_DEFINE_CLASS(VXPatchController, KsObject, ksFactory<VXPatchController>())
KS_REGISTER_CLASS(VXPatchController)

VXPatchController::VXPatchController() = default;
VXPatchController::~VXPatchController() = default;

void VXPatchController::setPatch(VXPatch* patch) {
    // Compared before announcing, so setting the same patch notifies no observer.
    if (patch == patch_.get()) return;
    willChangeValueForKey("patch");
    patch_ = Ref<VXPatch>(patch);
    didChangeValueForKey("patch");
}

void VXPatchController::setComposition(VXComposition* composition) {
    // The local reference keeps the root patch alive until setPatch has taken its own.
    Ref<VXPatch> root = composition ? composition->patch() : nullptr;
    setPatch(root.get());
}

KsValue VXPatchController::valueForKey(const std::string& key) const {
    if (key == "patch") return patch_ ? KsValue(Ref<KsObject>(patch_.get())) : KsValue();
    return KsKeyValueCoding::valueForKey(key);
}

void VXPatchController::setValueForKey(const KsValue& value, const std::string& key) {
    if (key != "patch") return KsKeyValueCoding::setValueForKey(value, key);
    // Compositions are tried first; a value that is neither a composition nor a patch clears the
    // patch.
    if (auto* composition = value.getIfObject<VXComposition>()) return setComposition(composition);
    setPatch(value.getIfObject<VXPatch>());
}

void VXPatchController::encodeWithCoder(KsCoder& coder) const {
    if (!coder.allowsKeyedCoding())
        KsException::raise(KsInvalidArchiveOperationException, "Only supports KsKeyedArchiver coders");
    // No patch, or one that gives no composition, is archived as a null value.
    std::optional<KsDictionary> composition = patch_ ? VXPatchToComposition(patch_.get()) : std::nullopt;
    coder.encodeObject(composition ? KsValue(*composition) : KsValue(), "composition");
}

Ref<KsObject> VXPatchController::initWithCoder(KsCoder& coder) {
    if (!coder.allowsKeyedCoding())
        KsException::raise(KsInvalidArchiveOperationException, "Only supports KsKeyedUnarchiver decoders");
    KsValue composition = coder.decodeObjectForKey("composition");
    // Without a dictionary in the archive patch_ stays as it was; no change notification is sent.
    if (const KsDictionary* d = composition.getIfDictionary()) patch_ = VXPatchFromComposition(d);
    return Ref<KsObject>(this);
}
