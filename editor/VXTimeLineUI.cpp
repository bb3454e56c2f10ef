/*
 * Builds the timeline panel in code and connects it to the inspector. The builder is registered
 * under the class's interface name, and the constructor loads the interface by that same name,
 * raising if it cannot. The builder fills in the owner's editorView and view, which the other
 * methods then rely on. A patch passes from the inspector through the editor to the canvas, and is
 * detached again on reset and on destruction.
 */
#include "editor/VXTimeLineUI.h"

#include "editor/VXKeyFrameEditor.h"
#include "editor/VXTimeLineEditorView.h"
#include "editor/model/VXTimeLine.h"
#include "platform/KsApp/KsInterfaceRegistry.h"

KS_DEFINE_CLASS(VXTimeLineUI, VXInspector, ksFactory<VXTimeLineUI>())
KS_REGISTER_CLASS(VXTimeLineUI)

namespace {

Ref<KsButton> button(KsView* parent, DyRect frame, const char* title, const char* action, KsObject* target,
                     KsButtonType type = KsButtonType::MomentaryPushIn, int64_t tag = 0) {
    Ref<KsButton> b = KsButton::make(frame);
    b->setButtonType(type);
    b->setTitle(title);
    b->setControlSize(KsSmallControlSize);
    b->setTarget(target);
    b->setAction(action);
    b->setTag(tag);
    parent->addSubview(b.get());
    return b;
}

// The panel: the curve editor above a row of buttons.
void buildTimeLineUI(VXTimeLineUI& owner, KsInterfaceContents& contents) {
    Ref<KsView> panel = KsView::make(DyRectMake(0, 0, 520, 320));
    // The editor starts 28 units up and is 292 high, filling the 320-high panel above a strip for
    // the 20-high buttons.
    Ref<VXTimeLineEditorView> editor = makeRef<VXTimeLineEditorView>(DyRectMake(0, 28, 520, 292));
    editor->setAutoresizingMask(KsViewWidthSizable | KsViewHeightSizable);
    panel->addSubview(editor.get());
    KsView* row = panel.get();
    KsObject* e = editor.get();
    // Buttons whose state updateUI changes are kept as outlets of the editor; the zoom buttons
    // further down need none, so their results are dropped.
    editor->createNewTimeLine = button(row, DyRectMake(4, 4, 40, 20), "+", "createNewTimeLine:", e);
    editor->removeSelectedTimeLine = button(row, DyRectMake(46, 4, 40, 20), "-", "removeSelectedTimeLine:", e);
    editor->curveHullsButton =
        button(row, DyRectMake(92, 4, 70, 20), "Hulls", "toggleCurveHulls:", e, KsButtonType::Switch);
    editor->legendVisibleButton =
        button(row, DyRectMake(164, 4, 70, 20), "Legend", "toggleLegendVisible:", e, KsButtonType::Switch);
    editor->fitAllButton = button(row, DyRectMake(240, 4, 50, 20), "All", "tlZoomToFitAll:", e);
    editor->fitSelectedButton = button(row, DyRectMake(292, 4, 60, 20), "Selected", "tlZoomToFitSelection:", e);
    // The last argument is the tag that performAction reads to choose the axis: 0 for the T
    // buttons, 1 for the V buttons.
    button(row, DyRectMake(358, 4, 38, 20), "T+", "tlZoomIn:", e, KsButtonType::MomentaryPushIn, 0);
    button(row, DyRectMake(398, 4, 38, 20), "T-", "tlZoomOut:", e, KsButtonType::MomentaryPushIn, 0);
    button(row, DyRectMake(438, 4, 38, 20), "V+", "tlZoomIn:", e, KsButtonType::MomentaryPushIn, 1);
    button(row, DyRectMake(478, 4, 38, 20), "V-", "tlZoomOut:", e, KsButtonType::MomentaryPushIn, 1);
    editor->keyFrameEditor = VXKeyFrameEditor::makeWithDefaultPanel();
    // Must follow the assignment above, because awakeFromNib passes the keyframe editor on to the
    // canvas at that moment.
    editor->awakeFromNib();
    owner.editorView = editor;
    owner.setView(panel.get());
    contents.add(panel);
}

void registerTimeLineUI() {
    KsInterfaceRegistry::registerInterfaceFor<VXTimeLineUI>(VXTimeLineUI::viewNibNameForClass(), &buildTimeLineUI);
}

}  // namespace

KS_REGISTER_INTERFACES(registerTimeLineUI)

VXTimeLineUI::VXTimeLineUI() {
    KsInterfaceRegistry::loadInterfaceOrRaise(viewNibNameForClass(), this, nullptr, KsCannotLoadNibFileMessage);
}

VXTimeLineUI::~VXTimeLineUI() {
    // The editor is reference counted and can outlive this panel, so it is made to let go of the
    // patch here.
    if (editorView) editorView->setPatch(nullptr);
}

void VXTimeLineUI::setupViewForPatch(VXPatch* patch) {
    VXInspector::setupViewForPatch(patch);
    // A patch of another class, or null, casts to null and leaves the canvas without a patch.
    editorView->setPatch(dynamic_cast<VXTimeLine*>(patch));
}

void VXTimeLineUI::resetView() {
    // Undoes setupViewForPatch in reverse order: the canvas first, then the base class.
    editorView->setPatch(nullptr);
    VXInspector::resetView();
}
