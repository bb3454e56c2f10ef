/*
 * Decides which patches open as macros and prepares a thread for showing their names.
 */
#include "editor/VXPatchPathView.h"

#include "runtime/VXPatch.h"

KS_DEFINE_CLASS(VXPatchPathView, GFGraphPathView, nullptr)

bool VXPatchIsEnterableMacro(const GFNode* node) {
    // Null for a null node or one that is no patch, so both are refused.
    const VXPatch* patch = dynamic_cast<const VXPatch*>(node);
    return patch && patch->allowsSubpatches() && GFIsBrowsableGraph(node);
}

void VXPatchPathView::initializeForThread() {
    thread_local bool attributesOn = false;
    if (!attributesOn) {
        VXPatch::setShouldLoadAttributes(true);
        attributesOn = true;
    }
}

VXPatchPathView::VXPatchPathView(DyRect frame) : GFGraphPathView(frame) { initializeForThread(); }

VXPatchPathView::~VXPatchPathView() = default;
