/*
 * Ties a settings view to its plug-in by keeping the plug-in as the controller's represented
 * object, from which the accessor and the interface lookup read it back.
 */
#include "views/VXPlugInViewController.h"

#include "graph/VXLocalization.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/core/KsFormat.h"
#include "plugin/VXPlugIn.h"

KS_DEFINE_CLASS(VXPlugInViewController, KsViewController, nullptr)

namespace {
VXPlugIn* checked(VXPlugIn* plugIn) {
    if (!plugIn) KsException::raise(KsGenericException, "Argument \"%s\" cannot be null", "plugIn");
    return plugIn;
}
}  // namespace

VXPlugInViewController::VXPlugInViewController(VXPlugIn* plugIn, std::string nibName)
    : KsViewController(std::move(nibName)) {
    // The null check runs in the constructor's body, so an exception leaves after the base class
    // has been built.
    setRepresentedObject(KsValue(Ref<KsObject>(checked(plugIn))));
    // Without a translation the key itself becomes the title.
    std::string title = VXLocalizedStringUI("Inspector_PlugInViewTitle");
    setTitle(title.empty() ? "Inspector_PlugInViewTitle" : title);
}

VXPlugInViewController::~VXPlugInViewController() = default;

VXPlugIn* VXPlugInViewController::plugIn() const { return representedObject().getIfObject<VXPlugIn>(); }

const KsClass* VXPlugInViewController::interfaceOwnerClass() const {
    // The test is for the exact class, so a derived controller falls through to its own. Without a
    // plug-in the result is null.
    if (ksClass() == staticClass()) return plugIn() ? plugIn()->ksClass() : nullptr;
    return ksClass();
}

std::string VXPlugInViewController::description() const {
    return KsFormat("<%s = %p>", className().c_str(), static_cast<const void*>(this));
}
