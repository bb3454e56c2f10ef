#pragma once
// The settings panel of plug-in host patches: the view of the controller the plug-in makes. While
// a processor plug-in is inspected, a change of one of its settings makes its patch execute at the
// next frame, as processors otherwise run only when an input changes.

#include "editor/VXInspector.h"
#include "platform/KsApp/KsViewController.h"

class VXPlugInPatch;

class VXPlugInInspector : public VXInspector {
    KS_DECLARE_CLASS(VXPlugInInspector)
public:
    VXPlugInInspector() = default;
    // No interface of its own.
    std::string viewNibName() const override { return {}; }
    // Raises KsGenericException "There is already an active plug-in view controller" when set up
    // twice without a reset.
    void setupViewForPatch(VXPatch* patch) override;
    void resetView() override;
    KsView* view() const override;
    std::string viewTitle() const override;
    KsViewController* viewController() const { return controller_.get(); }

    void observeValueForKeyPath(const std::string& keyPath, KsObject* object, const KsKeyValueChange& change,
                                void* context) override;

protected:
    ~VXPlugInInspector() override;

private:
    Ref<KsViewController> controller_;
    // The plug-in observed, with its keys (only for processors).
    Ref<KsObject> observed_;
    std::vector<std::string> observedKeys_;
};
