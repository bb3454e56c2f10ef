#pragma once
// Finding a patch's settings panel the way the editor does (the interface name first, then the
// panel class by name, made by its class factory), and driving controls as the user would.
#include <gtest/gtest.h>

#include <string>

#include "editor/VXInspector.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsControl.h"
#include "platform/KsApp/KsMatrix.h"
#include "runtime/VXPatch.h"
#include "runtime/VXPatchRegistry.h"

namespace vx_panel_test {

// The panel of `patch` as the editor finds it, not yet set up; null when its class names none.
inline Ref<VXInspector> panelFor(VXPatch* patch) { return VXInspector::inspectorForPatch(patch); }

// A patch of a registered class and its panel, set up.
template <class Panel, class Patch>
struct Inspected {
    explicit Inspected(const std::string& className) {
        Ref<VXPatch> made = VXPatchRegistry::createPatchWithName(className);
        patch = Ref<Patch>(dynamic_cast<Patch*>(made.get()));
        if (!patch) return;
        Ref<VXInspector> p = panelFor(patch.get());
        panel = Ref<Panel>(dynamic_cast<Panel*>(p.get()));
        if (panel) panel->setupViewForPatch(patch.get());
    }
    ~Inspected() {
        if (panel && panel->patch()) panel->resetView();
    }
    // Shown again: detached and set up anew.
    void again() {
        panel->resetView();
        panel->setupViewForPatch(patch.get());
    }
    Ref<Patch> patch;
    Ref<Panel> panel;
};

// The user types `text` in a field and presses Return.
inline void type(KsTextField* field, const std::string& text) {
    field->setStringValue(text);
    field->sendAction();
}
// The user clicks a check box or radio button to `state`.
inline void click(KsButton* button, int state) {
    button->setState(state);
    button->sendAction();
}
// The user clicks the matrix cell tagged `tag`.
inline void clickCell(KsMatrix* matrix, int64_t tag) {
    for (const Ref<KsButton>& cell : matrix->cells())
        if (cell->tag() == tag) return matrix->performClickOnCell(cell.get());
    ADD_FAILURE() << "no cell tagged " << tag;
}
// The user chooses item `index` of a pop-up.
inline void choose(KsPopUpButton* menu, int64_t index) {
    menu->selectItemAtIndex(index);
    menu->sendAction();
}

inline uint64_t beeps() {
    KsApplication* app = KsApplication::shared();
    return app ? app->beepCount() : 0;
}

}  // namespace vx_panel_test
