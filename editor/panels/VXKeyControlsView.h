#pragma once
// The settings panels made from an interface only (a plain VXInspector): one labelled control per
// state key of the patch. The view reads the inspected patch's values when it is shown or refreshed
// and writes a control's value back through the patch's state setter when the user changes it,
// then shows what the patch kept.

#include <string>
#include <vector>

#include "editor/VXInspector.h"
#include "platform/Ks/core/KsWeakRef.h"
#include "platform/KsApp/KsControl.h"

enum class VXKeyControlKind { Check, Integer, Number, Text };

struct VXKeyControlRow {
    std::string key;
    std::string title;
    VXKeyControlKind kind;
};

class VXKeyControlsView : public KsView {
    KS_DECLARE_CLASS(VXKeyControlsView)
public:
    // The owner is held weakly: it owns this view, which a window may keep after the owner is gone.
    VXKeyControlsView(VXInspector* owner, std::vector<VXKeyControlRow> rows);

    // Shows the values of the owner's patch (nothing changes without one).
    void refresh();
    // The control that edits `key`, or null.
    KsControl* controlForKey(const std::string& key) const;
    bool performAction(const std::string& selector, KsObject* sender) override;
    void viewDidMoveToWindow() override { refresh(); }

protected:
    ~VXKeyControlsView() override;

private:
    // The owner's patch, or null once the owner is gone.
    VXPatch* ownerPatch() const;

    WeakRef<VXInspector> owner_;
    std::vector<VXKeyControlRow> rows_;
    std::vector<Ref<KsControl>> controls_;
};

// The builders of the interface-only panels, registered by interface name.
void VXRegisterKeyControlsInterfaces();
