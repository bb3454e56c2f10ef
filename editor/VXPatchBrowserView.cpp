/*
 * Registers the class under GFGraphBrowserView and defines its constructor and destructor.
 */
#include "editor/VXPatchBrowserView.h"

KS_DEFINE_CLASS(VXPatchBrowserView, GFGraphBrowserView, nullptr)

VXPatchBrowserView::VXPatchBrowserView(DyRect frame) : GFGraphBrowserView(frame) {}

VXPatchBrowserView::~VXPatchBrowserView() = default;
