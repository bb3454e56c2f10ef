/*
 * Shows the settings panel a plug-in supplies for its host patch and, for processor plug-ins,
 * watches the plug-in's keys. Setup stores the controller that supplies the view and title; reset
 * drops it and ends the observations, and has to come before another setup. A key change travels
 * from the plug-in to its host patch, which is marked for execution while it renders.
 */
#include "editor/VXPlugInInspector.h"

#include "platform/Ks/core/KsException.h"
#include "plugin/VXPlugIn.h"
#include "plugin/VXPlugInPatch.h"

KS_DEFINE_CLASS(VXPlugInInspector, VXInspector, ksFactory<VXPlugInInspector>())

namespace {
// The context of the settings' observations.
int gSettingsContext;
}  // namespace

VXPlugInInspector::~VXPlugInInspector() {
    if (observed_) resetView();
}

void VXPlugInInspector::setupViewForPatch(VXPatch* patch) {
    if (controller_) KsException::raise(KsGenericException, "There is already an active plug-in view controller");
    VXInspector::setupViewForPatch(patch);
    auto* host = dynamic_cast<VXPlugInPatch*>(patch);
    VXPlugIn* plugIn = host ? host->plugIn() : nullptr;
    Ref<KsViewController> controller = plugIn ? plugIn->createViewController() : nullptr;
    // A plug-in that makes no controller is not observed either, since no panel can then change
    // its settings from here.
    if (controller && VXPlugIn::executionMode(plugIn->ksClass()) == kVXPlugInExecutionModeProcessor) {
        observed_ = Ref<KsObject>(plugIn);
        observedKeys_ = VXPlugIn::plugInKeys(plugIn->ksClass()).value_or(std::vector<std::string>());
        for (const std::string& key : observedKeys_)
            plugIn->addObserver(this, key, static_cast<KsKeyValueObservingOptions>(0), &gSettingsContext);
    }
    controller_ = std::move(controller);
}

void VXPlugInInspector::resetView() {
    // The observations are removed while the strong reference still holds the plug-in and the key
    // list is intact; clearing either one first would leave observers registered.
    if (auto* plugIn = dynamic_cast<VXPlugIn*>(observed_.get()))
        for (const std::string& key : observedKeys_) plugIn->removeObserver(this, key);
    observed_ = nullptr;
    observedKeys_.clear();
    controller_ = nullptr;
    VXInspector::resetView();
}

KsView* VXPlugInInspector::view() const { return controller_ ? controller_->view() : nullptr; }

std::string VXPlugInInspector::viewTitle() const { return controller_ ? controller_->title() : std::string(); }

void VXPlugInInspector::observeValueForKeyPath(const std::string& keyPath, KsObject* object,
                                               const KsKeyValueChange& change, void* context) {
    if (context != &gSettingsContext) return VXInspector::observeValueForKeyPath(keyPath, object, change, context);
    if (change.isPrior) return;
    auto* plugIn = dynamic_cast<VXPlugIn*>(object);
    VXPlugInPatch* host = plugIn ? plugIn->patch() : nullptr;
    if (host && host->isRendering()) host->setNeedsExecution();
}
