// The inspector side of the patch actor: the input parameters, the settings panel and the
// published ports of one patch at a time.

#include "editor/GFGraphEditorInspector.h"
#include "editor/VXInspector.h"
#include "editor/VXPatchActor.h"
#include "editor/VXPublishedPorts.h"
#include "graph/GFException.h"
#include "graph/VXLocalization.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/KsApp/KsControl.h"
#include "platform/KsApp/KsInterfaceRegistry.h"
#include "platform/KsApp/KsScrollView.h"
#include "platform/KsApp/KsTableView.h"
#include "runtime/VXPatch.h"
#include "runtime/VXPort.h"
#include "views/VXPatchParametersView.h"

// Builds the three inspector panes of one patch (inputs, settings, published ports) and takes them
// down again. Setup records what it is showing in currentPatch_, currentInspector_ and
// currentParameters_; the reset reads these to undo observers and bindings, so it has to run
// before the next setup. The placeholder views and port tables are built from a registered
// interface on first use and then reused by the actor for later patches. While panes are shown,
// notifications refresh the tables and the empty-inputs placeholder. The shared actor changes only
// where the settings panel comes from.
KS_DEFINE_CLASS(VXSharedPatchActor, VXPatchActor, ksFactory<VXSharedPatchActor>())
KS_REGISTER_CLASS(VXSharedPatchActor)

namespace {
// The owner the interface connects: the actor's pane views.
class InspectorViewsOwner : public KsObject {
    KS_DECLARE_CLASS(InspectorViewsOwner)
public:
    // Filled by buildInspectorViews and then copied into the actor, so the owner is needed only
    // while the interface loads.
    VXPatchActor::InspectorViews views;
};
KS_DEFINE_CLASS(InspectorViewsOwner, KsObject, nullptr)

Ref<KsView> placeholder(const char* key) {
    // The text is inset by 20 on both sides (20 + 260 + 20 = 300) and widens with the pane.
    Ref<KsView> pane = KsView::make(DyRect{{0, 0}, {300, 60}});
    Ref<KsTextField> text = KsTextField::make(DyRect{{20, 20}, {260, 20}});
    text->setEditable(false);
    text->setBezeled(false);
    text->setDrawsBackground(false);
    text->setStringValue(VXLocalizedStringUI(key));
    text->setAutoresizingMask(KsViewWidthSizable);
    pane->addSubview(text.get());
    return pane;
}

Ref<KsTableView> portTable(DyRect frame) {
    Ref<KsTableView> table = KsTableView::make(frame);
    table->addTableColumn({"name", VXLocalizedStringUI("Inspector_PortName"), 140, true});
    table->addTableColumn({"key", VXLocalizedStringUI("Inspector_PortKey"), 140, true});
    table->setUsesAlternatingRowBackgroundColors(true);
    table->setAutoresizingMask(KsViewWidthSizable);
    return table;
}

// The publishing pane is 400 high: outputs span 10 to 190 and inputs 210 to 390, leaving 10 at the
// edges and 20 between. The inputs table replaces the mask set by portTable so that its lower
// margin stretches when the pane's height changes.
void buildInspectorViews(InspectorViewsOwner& owner, KsInterfaceContents& contents) {
    VXPatchActor::InspectorViews& v = owner.views;
    v.noSettingsView = placeholder("Inspector_NoSettings");
    v.noPublishingView = placeholder("Inspector_NoPublishing");
    v.notApplicableView = placeholder("Inspector_NotApplicable");
    v.noParametersView = placeholder("Inspector_NoParameters");
    v.publishingView = KsView::make(DyRect{{0, 0}, {300, 400}});
    v.inputsTableView = portTable(DyRect{{10, 210}, {280, 180}});
    v.outputsTableView = portTable(DyRect{{10, 10}, {280, 180}});
    v.inputsTableView->setAutoresizingMask(KsViewWidthSizable | KsViewMinYMargin);
    v.publishingView->addSubview(v.inputsTableView.get());
    v.publishingView->addSubview(v.outputsTableView.get());
    contents.add(v.publishingView);
}

void registerInterfaces() {
    // The name must match the one inspectorViews() loads, or that call raises.
    KsInterfaceRegistry::registerInterfaceFor<InspectorViewsOwner>("VXPatchActorInspectorViews", &buildInspectorViews);
}
KS_REGISTER_INTERFACES(registerInterfaces)

VXPatchParametersView* parametersViewIn(KsView* view) {
    auto* scroll = dynamic_cast<KsScrollView*>(view);
    return scroll ? dynamic_cast<VXPatchParametersView*>(scroll->documentView()) : nullptr;
}
}  // namespace

VXPatchActor::InspectorViews& VXPatchActor::inspectorViews() {
    if (views_) return *views_;
    auto owner = makeRef<InspectorViewsOwner>();
    // views_ is assigned only after this check, so a failed load leaves it empty and the next call
    // tries again.
    if (!KsInterfaceRegistry::loadInterface("VXPatchActorInspectorViews", owner.get()) ||
        !owner->views.publishingView || !owner->views.inputsTableView || !owner->views.outputsTableView)
        GFThrowException(this, "init", KsInternalInconsistencyException, "Inconsistent state");
    views_ = std::make_unique<InspectorViews>(owner->views);
    tables_ = makeRef<VXPublishedPortsTables>();
    tables_->setTables(views_->inputsTableView.get(), views_->outputsTableView.get());
    return *views_;
}

VXPublishedPortsTables* VXPatchActor::publishedPortsTables() {
    // Called for its side effect: tables_ is created together with views_.
    inspectorViews();
    return tables_.get();
}

KsView* VXPatchActor::parametersViewForPatch(VXPatch* patch) {
    if (!patch)
        GFThrowException(this, "parametersViewForPatch:", KsGenericException, "Argument \"%s\" cannot be null",
                         "patch");
    Ref<VXPatchParametersView> parameters = VXPatchParametersView::make(DyRect{{0, 0}, {288, 200}});
    parameters->setInputsVisibilityMask(kVXInputsShowAllButObjects);
    parameters->setAutoresize(true);
    parameters->setPatch(patch);
    Ref<KsScrollView> scroll = makeRef<KsScrollView>(DyRect{{0, 0}, {300, 400}});
    scroll->setAutoresizingMask(KsViewHeightSizable);
    scroll->setDrawsBackground(false);
    scroll->setHasVerticalScroller(true);
    scroll->setScrollerControlSize(KsSmallControlSize);
    scroll->setDocumentView(parameters.get());
    // The caller does not own it: the actor keeps the one it handed out last.
    currentParameters_ = scroll;
    return scroll.get();
}

Ref<VXInspector> VXPatchActor::inspectorForPatch(VXPatch* patch) { return VXInspector::inspectorForPatch(patch); }

void VXPatchActor::_updatedParameters(KsView* parametersView) {
    // The placeholder shows only at zero visible inputs: with 0 it is unhidden, with 3 it is
    // hidden.
    VXPatchParametersView* parameters = parametersViewIn(parametersView);
    if (parameters) inspectorViews().noParametersView->setHidden(parameters->visibleInputs() != 0);
}

// A node that is not a patch gives an empty list; a patch gives three panes in fixed order, with a
// placeholder standing in where there is nothing to show.
GFInspectorPanes VXPatchActor::setupInspectorViewsForNode(GFNode* node) {
    if (currentInspector_)
        GFThrowException(this, "setupInspectorViewsForNode:", KsGenericException,
                         "There is already an active inspector");
    auto* patch = ksCast<VXPatch>(node);
    GFInspectorPanes panes;
    if (!patch) return panes;
    InspectorViews& v = inspectorViews();

    KsView* inputs = parametersViewForPatch(patch);
    if (VXPatchParametersView* parameters = parametersViewIn(inputs)) {
        inputs->addSubview(v.noParametersView.get());
        v.noParametersView->setHidden(parameters->visibleInputs() != 0);
        // The observer captures a plain pointer, which relies on currentParameters_ holding the
        // view until the reset removes the observer.
        KsView* observed = inputs;
        KsNotificationCenter::defaultCenter().addObserver(
            this, VXPatchParametersViewDidUpdateNotification, parameters,
            [this, observed](const KsNotification&) { _updatedParameters(observed); });
    }
    panes.emplace_back(VXLocalizedStringUI("Inspector_InputsTitle"),
                       inputs ? Ref<KsView>(inputs) : v.notApplicableView);

    Ref<VXInspector> panel = inspectorForPatch(patch);
    // Stays false both without a panel and with a panel that has no view; in the second case the
    // panel is still recorded below and reset later.
    bool settingsAdded = false;
    if (panel) {
        panel->setupViewForPatch(patch);
        if (KsView* view = panel->view()) {
            panes.emplace_back(panel->viewTitle(), Ref<KsView>(view));
            settingsAdded = true;
        }
    }
    if (!settingsAdded) panes.emplace_back(VXLocalizedStringUI("Inspector_SettingsTitle"), v.noSettingsView);

    const KsDictionary* info = patch->_userInfo();
    // Publishing is offered only for patches that allow subpatches and carry no ".className"
    // entry; the user info itself may be null.
    if (patch->allowsSubpatches() && !(info && info->contains(".className"))) {
        currentPatch_ = Ref<VXPatch>(patch);
        // tables_ can be used directly because inspectorViews() ran above.
        tables_->setPatch(patch);
        KsNotificationCenter& center = KsNotificationCenter::defaultCenter();
        center.addObserver(this, GFPortsLayoutDidChangeNotification, patch,
                           [this](const KsNotification&) { tables_->reload(); });
        // Observed without an object because the senders of interest are the patch's ports, not
        // the patch. The handler therefore sees state changes from elsewhere too, and reloads only
        // for a port whose node is the current patch.
        center.addObserver(this, GFStateDidChangeNotification, nullptr, [this](const KsNotification& n) {
            auto* port = ksCast<VXPort>(n.object());
            if (port && currentPatch_ && port->node() == currentPatch_.get()) tables_->reload();
        });
        panes.emplace_back(VXLocalizedStringUI("Inspector_PublishingTitle"), v.publishingView);
    } else {
        panes.emplace_back(VXLocalizedStringUI("Inspector_PublishingTitle"), v.noPublishingView);
    }
    currentInspector_ = panel;
    return panes;
}

// Each part is undone only if it was set up, so calling this with no panes shown changes nothing.
void VXPatchActor::resetInspectorViews() {
    KsNotificationCenter& center = KsNotificationCenter::defaultCenter();
    center.removeObserver(this, std::string(VXPatchParametersViewDidUpdateNotification));
    if (currentPatch_) {
        center.removeObserver(this, std::string(GFStateDidChangeNotification));
        // Needs currentPatch_ as the observed object, so it must come before the reference is
        // cleared.
        center.removeObserver(this, std::string(GFPortsLayoutDidChangeNotification), currentPatch_.get());
        currentPatch_ = nullptr;
        tables_->setPatch(nullptr);
    }
    // The view is detached from its patch before the reference is dropped, since a pane list may
    // still hold the view.
    if (currentParameters_) {
        if (VXPatchParametersView* parameters = parametersViewIn(currentParameters_.get()))
            parameters->setPatch(nullptr);
        currentParameters_ = nullptr;
    }
    // The panel is moved out of the member before it is reset, and one that no longer has a patch
    // is left alone.
    if (Ref<VXInspector> panel = std::move(currentInspector_); panel && panel->patch()) panel->resetView();
}

VXSharedPatchActor::~VXSharedPatchActor() = default;

// The key is the class name plus the identifier if there is one: class "A" with identifier "b"
// gives "A:b", without one "A".
Ref<VXInspector> VXSharedPatchActor::inspectorForPatch(VXPatch* patch) {
    if (!patch) return nullptr;
    const GFIdentifier& identifier = patch->identifier();
    std::string key = patch->className();
    if (identifier) key += ":" + *identifier;
    auto it = inspectorCache_.find(key);
    if (it == inspectorCache_.end()) {
        Ref<VXInspector> made = VXPatchActor::inspectorForPatch(patch);
        // A null result is stored as well, so a class without a panel is not asked again.
        inspectorCache_.emplace(key, made);
        return made;
    }
    if (!it->second) return nullptr;
    // A cached panel with a patch is still in use, so the line below makes a separate one and
    // leaves the cache entry as it is.
    if (!it->second->patch()) return it->second;
    return VXPatchActor::inspectorForPatch(patch);
}
