/*
 * Builds the interpolation panel in code and registers it under the class's interface name, so the
 * constructor can load it by that name. The matrix's choice is written to the patch's state, and
 * the graph reads that state back to decide whether points can be edited. The text fields talk
 * straight to the graph, while the matrix reaches the inspector through a small responder.
 */
#include "editor/VXInterpolationUI.h"

#include "editor/VXInterpolationView.h"
#include "patches/values/time/VXInterpolation.h"
#include "platform/KsApp/KsInterfaceRegistry.h"
#include "platform/KsApp/KsMatrix.h"
#include "views/VXNumericalFormatter.h"

KS_DEFINE_CLASS(VXInterpolationUI, VXInspector, ksFactory<VXInterpolationUI>())
KS_REGISTER_CLASS(VXInterpolationUI)

namespace {

// The inspector holds this target strongly, so the pointer back is plain; a strong one would keep
// both alive for good.
class InterpolationActionTarget : public KsResponder {
public:
    explicit InterpolationActionTarget(VXInterpolationUI* owner) : owner_(owner) {}
    bool performAction(const std::string& selector, KsObject* sender) override {
        if (selector == "updateInterpolation:") return owner_->updateInterpolation(), true;
        return KsResponder::performAction(selector, sender);
    }

private:
    VXInterpolationUI* owner_;
};

// The panel: the two-way choice above the graph, the two fields below it.
void buildInterpolationUI(VXInterpolationUI& owner, KsInterfaceContents& contents) {
    Ref<KsView> panel = KsView::make(DyRectMake(0, 0, 240, 300));
    Ref<KsMatrix> matrix = KsMatrix::make(DyRectMake(10, 256, 220, 36));
    matrix->addCell("Standard curve", 0);
    matrix->addCell("Custom curve", 1);
    owner.actionTarget = makeRef<InterpolationActionTarget>(&owner);
    matrix->setTarget(owner.actionTarget.get());
    matrix->setAction("updateInterpolation:");
    panel->addSubview(matrix.get());
    Ref<VXInterpolationView> graph = makeRef<VXInterpolationView>(DyRectMake(20, 50, 200, 200));
    panel->addSubview(graph.get());
    // The fields start at x 20 and 125 and are 95 wide, so the pair ends at 220, flush with the
    // graph's right edge.
    for (int i = 0; i < 2; ++i) {
        Ref<KsTextField> field = KsTextField::make(DyRectMake(20 + 105 * i, 14, 95, 22));
        field->setFormatter(VXNumericalFormatter::make());
        field->setTarget(graph.get());
        field->setAction("updateControlPoint:");
        panel->addSubview(field.get());
        (i == 0 ? graph->timeField : graph->valueField) = field;
    }
    graph->setNextKeyView(graph->timeField.get());
    graph->timeField->setNextKeyView(graph->valueField.get());
    owner.interpolationMatrix = matrix;
    owner.splineView = graph;
    owner.setView(panel.get());
    contents.add(panel);
}

void registerInterpolationUI() {
    KsInterfaceRegistry::registerInterfaceFor<VXInterpolationUI>(VXInterpolationUI::viewNibNameForClass(),
                                                                 &buildInterpolationUI);
}

}  // namespace

KS_REGISTER_INTERFACES(registerInterpolationUI)

VXInterpolationUI::VXInterpolationUI() {
    KsInterfaceRegistry::loadInterfaceOrRaise(viewNibNameForClass(), this, nullptr, KsCannotLoadNibFileMessage);
}

// The graph may outlive the inspector, so it is made to drop its patch and its state observer
// here.
VXInterpolationUI::~VXInterpolationUI() {
    if (splineView) splineView->setPatch(nullptr);
}

void VXInterpolationUI::setupViewForPatch(VXPatch* patch) {
    // The base goes first because it raises for a null patch or a panel already attached, before
    // any outlet is touched. A patch of another type gives a null spline: the standard cell is
    // selected and the graph stays empty.
    VXInspector::setupViewForPatch(patch);
    auto* spline = dynamic_cast<VXInterpolation*>(patch);
    interpolationMatrix->selectCellWithTag(spline && spline->valueForStateKey("customInterpolation").boolValue() ? 1
                                                                                                                 : 0);
    splineView->setPatch(spline);
}

void VXInterpolationUI::resetView() {
    splineView->setPatch(nullptr);
    VXInspector::resetView();
}

void VXInterpolationUI::updateInterpolation() {
    // The state is written before updateControls, which reads it: choosing tag 0 clears the
    // selection and disables both fields.
    if (VXPatch* p = patch())
        p->setValueForStateKey(KsValue(interpolationMatrix->selectedTag()), "customInterpolation");
    splineView->updateControls();
    splineView->setNeedsDisplay(true);
}
