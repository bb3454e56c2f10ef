/*
 * Keeps one settings panel tied to at most one patch at a time. The panel's view is loaded once by
 * name, either from the constructor or from the static factory after it has created a subclass.
 * Attaching restores the size saved for that patch, and detaching saves the current one. Both go
 * through setPatch, so observers are told of either change, and misuse raises an exception instead
 * of returning an error.
 */
#include "editor/VXInspector.h"

#include "graph/GFException.h"
#include "graph/VXLocalization.h"
#include "platform/Ks/core/KsGeometry.h"
#include "platform/KsApp/KsInterfaceRegistry.h"
#include "runtime/VXPatch.h"

namespace {
// The user-info key of the panel size a patch was last inspected at ("{w, h}").
constexpr const char* kInspectorSizeKey = ".inspectorSize";

KsClass* defineInspectorClass() {
    KsClass* cls = KsClass::define("VXInspector", KsObject::staticClass(), ksFactory<VXInspector>());
    KsProperties<VXInspector>(cls).add(
        "patch", [](const VXInspector& i) { return i.patch() ? KsValue(Ref<KsObject>(i.patch())) : KsValue(); });
    return cls;
}
}  // namespace

KsClass* VXInspector::staticClass() {
    static KsClass* record = defineInspectorClass();
    return record;
}
KS_REGISTER_CLASS(VXInspector)

VXInspector::VXInspector(const std::string& nibName) { initWithNibName(nibName); }

VXInspector::~VXInspector() = default;

// loaded_ is set only after the outlet check, so a load that raised can be tried again. The size
// is recorded before didLoadNib runs, so a subclass that resizes the view there does not alter the
// minimum.
void VXInspector::initWithNibName(const std::string& nibName) {
    if (loaded_ || nibName.empty()) return;
    KsInterfaceRegistry::loadInterfaceOrRaise(nibName, this, nullptr, KsCannotLoadNibFileMessage);
    if (!view_)
        GFThrowException(this, "initWithBundle:nibName:", KsGenericException, "\"view\" outlet is not connected");
    loaded_ = true;
    minSize_ = view_->frame().size;
    didLoadNib();
}

std::string VXInspector::viewNibName() const {
    GFThrowException(this, "viewNibName", KsInternalInconsistencyException, "Function not implemented");
}

std::string VXInspector::viewTitle() const { return VXLocalizedStringUI("Inspector_SettingsTitle"); }

// The plain pointer does not keep the patch alive: resetView writes through it, so the patch must
// exist until the panel is detached.
void VXInspector::setPatch(VXPatch* patch) {
    willChangeValueForKey("patch");
    patch_ = patch;
    didChangeValueForKey("patch");
}

void VXInspector::setupViewForPatch(VXPatch* patch) {
    if (!patch)
        GFThrowException(this, "setupViewForPatch:", KsGenericException, "Argument \"%s\" cannot be null", "patch");
    if (patch_)
        GFThrowException(this, "setupViewForPatch:", KsGenericException, "The inspector already has a target patch");
    setPatch(patch);
    const KsDictionary* info = patch->_userInfo();
    const std::string* saved = info ? info->findString(kInspectorSizeKey) : nullptr;
    // A patch without a saved size, or with one that does not parse, leaves the view at its
    // present size.
    if (saved && view())
        if (std::optional<DySize> size = KsSizeFromString(*saved)) view()->setFrameSize(*size);
}

void VXInspector::resetView() {
    if (!patch_) GFThrowException(this, "resetView", KsGenericException, "The inspector does not have a target patch");
    if (KsView* v = view()) {
        // The size is saved before the view shrinks back: a panel loaded at 240 by 300 and
        // enlarged to 300 by 400 stores 300 by 400. A view that came through setView alone has a
        // zero minSize_, so the loaded_ test keeps it from collapsing.
        patch_->userInfo().set(kInspectorSizeKey, KsValue(KsStringFromSize(v->frame().size)));
        if (loaded_) v->setFrameSize(minSize_);
    }
    setPatch(nullptr);
}

Ref<VXInspector> VXInspector::inspectorForPatch(const VXPatch* patch) {
    if (!patch) return nullptr;
    const VXPatchClassRecord* record = VXPatchClassRecord::of(patch->ksClass());
    if (!record) return nullptr;
    const GFIdentifier& identifier = patch->identifier();
    // An interface name wins over a class name and gives a plain VXInspector.
    if (std::string nib = record->inspectorNibNameWithIdentifier(identifier); !nib.empty())
        return makeRef<VXInspector>(nib);
    const std::string className = record->inspectorClassWithIdentifier(identifier);
    if (className.empty()) return nullptr;
    KsClass* cls = KsClass::named(className);
    if (!cls || !cls->isSubclassOf(VXInspector::staticClass()))
        GFThrowException(VXInspector::staticClass(), "inspectorForPatch:", KsGenericException,
                         "%@ is not a subclass of VXInspector", KsValue(className));
    Ref<VXInspector> inspector = ksCast<VXInspector>(cls->createInstance());
    if (!inspector)
        GFThrowException(VXInspector::staticClass(), "inspectorForPatch:", KsGenericException,
                         "%@ is not a subclass of VXInspector", KsValue(className));
    inspector->initWithNibName(inspector->viewNibName());
    return inspector;
}
