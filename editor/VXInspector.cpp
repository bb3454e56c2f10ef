#include "editor/VXInspector.h"

#include "platform/Ks/core/KsException.h"
#include "platform/KsApp/KsInterfaceRegistry.h"
#include "runtime/VXPatch.h"

KS_DEFINE_CLASS(VXInspector, KsObject, nullptr)

VXInspector::VXInspector(const std::string& nibName) {
    if (nibName.empty()) return;
    KsInterfaceRegistry::loadInterfaceOrRaise(nibName, this, nullptr, KsCannotLoadNibFileMessage);
    if (!view_) KsException::raise(KsGenericException, "\"view\" outlet is not connected");
}

VXInspector::~VXInspector() = default;

std::string VXInspector::viewNibName() const {
    KsException::raise(KsInternalInconsistencyException, "Function not implemented");
}

void VXInspector::setupViewForPatch(VXPatch* patch) { patch_ = Ref<VXPatch>(patch); }

void VXInspector::resetView() { patch_ = nullptr; }
