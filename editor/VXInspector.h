#pragma once
// The base of a patch's settings panel: a view made from an interface of the registry with the
// inspector as owner, attached to one patch at a time. The panel remembers the size it had for a
// patch in that patch's user info (".inspectorSize") and returns to the size it was loaded at
// when detached. Observers of the key "patch" hear before and after every attach and detach.

#include <string>

#include "platform/Ks/core/KsKeyValueCoding.h"
#include "platform/Ks/core/KsKeyValueObserving.h"
#include "platform/KsApp/KsView.h"

class VXPatch;

class VXInspector : public KsObject, public KsKeyValueCoding, public KsKeyValueObserver {
    KS_DECLARE_CLASS(VXInspector)
public:
    VXInspector() = default;
    // A plain panel on the interface `nibName` (initWithNibName).
    explicit VXInspector(const std::string& nibName);

    // Loads `nibName` from the registry with the inspector as owner (once: a panel already loaded
    // keeps its view), records the view's size as the minimum and runs didLoadNib. An empty name
    // loads nothing. A name the registry lacks raises KsGenericException "Cannot load nib file", a
    // load that connected no view "\"view\" outlet is not connected".
    void initWithNibName(const std::string& nibName);

    // The panel's interface name; the base raises "Function not implemented".
    virtual std::string viewNibName() const;
    // Subclasses finish their set-up here, once the view is loaded.
    virtual void didLoadNib() {}
    // Attaches the panel. A null patch raises "Argument \"patch\" cannot be null", an attached
    // panel "The inspector already has a target patch".
    virtual void setupViewForPatch(VXPatch* patch);
    // Detaches the panel; without a patch it raises "The inspector does not have a target patch".
    virtual void resetView();
    virtual KsView* view() const { return view_.get(); }
    // "Inspector_SettingsTitle" of the patch editor's strings.
    virtual std::string viewTitle() const;
    VXPatch* patch() const { return patch_; }
    DySize minSize() const { return minSize_; }
    // The outlet the interface connects.
    void setView(KsView* view) { view_ = Ref<KsView>(view); }

    void observeValueForKeyPath(const std::string&, KsObject*, const KsKeyValueChange&, void*) override {}

    // The panel class or interface the patch's class names for its identifier, made and loaded; null
    // when the class names neither. A class name that is not a registered VXInspector (or subclass)
    // raises KsGenericException "%@ is not a subclass of VXInspector".
    static Ref<VXInspector> inspectorForPatch(const VXPatch* patch);

protected:
    ~VXInspector() override;

private:
    void setPatch(VXPatch* patch);
    Ref<KsView> view_;
    VXPatch* patch_ = nullptr;  // not retained
    DySize minSize_{};
    bool loaded_ = false;
};
