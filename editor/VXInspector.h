#pragma once
// The base of a patch's settings panel: a view made from an interface of the registry with the
// inspector as owner, set up for one patch and reset afterwards.

#include <string>

#include "platform/Ks/core/KsKeyValueObserving.h"
#include "platform/KsApp/KsView.h"

class VXPatch;

class VXInspector : public KsObject, public KsKeyValueObserver {
    KS_DECLARE_CLASS(VXInspector)
public:
    // Loads `nibName` from the registry with the inspector as owner; an empty name loads nothing.
    // A name the registry lacks raises KsGenericException "Cannot load nib file", a load that
    // connected no view "\"view\" outlet is not connected".
    explicit VXInspector(const std::string& nibName = {});

    // The panel's interface name; the base raises "Function not implemented".
    virtual std::string viewNibName() const;
    virtual void didLoadNib() {}
    virtual void setupViewForPatch(VXPatch* patch);
    virtual void resetView();
    virtual KsView* view() const { return view_.get(); }
    virtual std::string viewTitle() const { return {}; }
    VXPatch* patch() const { return patch_.get(); }
    void setView(KsView* view) { view_ = Ref<KsView>(view); }

    void observeValueForKeyPath(const std::string&, KsObject*, const KsKeyValueChange&, void*) override {}

protected:
    ~VXInspector() override;

private:
    Ref<KsView> view_;
    Ref<VXPatch> patch_;
};
