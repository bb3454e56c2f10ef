/*
 * Shows the settings of the one selected node, or of the graph when nothing is selected, in a
 * single shared panel. A change in the linked editor leads to _reloadInspector, which finds the
 * target, gets its panes from the node's actor or from the generic controller, and hands them to
 * _loadViews. That fills the pop-up, and _menuSelect fits pane and window to each other. The old
 * target must be reset before new panes are set up, because the generic controller has one pane
 * and one target for the whole process. Edits go to the node as undoable values, and the panel
 * borrows the node's undo manager meanwhile.
 */
#include "editor/GFGraphEditorInspector.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "editor/GFGraphEditorView.h"
#include "editor/model/GFNames.h"
#include "graph/GFException.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsInterfaceRegistry.h"
#include "platform/KsApp/KsScreen.h"

KS_DEFINE_CLASS(GFNodeInspectorViewsController, KsResponder, nullptr)
KS_DEFINE_CLASS(GFInspectorWindow, KsPanel, nullptr)
KS_DEFINE_CLASS(GFGraphEditorInspector, KsResponder, nullptr)

GFInspectorPaneProvider::~GFInspectorPaneProvider() = default;

namespace {
// Stands for "no limit" in the maximum size of the window.
constexpr double kLargest = std::numeric_limits<float>::max();
// The width is that of the description field, so the text is measured as it will be wrapped.
constexpr double kDescriptionWidth = 260, kDescriptionHeight = 1000;
constexpr double kMiniFontThreshold = 424, kDescriptionSlack = 212;

// A key without a translation is shown as it is.
std::string uiText(const char* key) { return GFLocalizedStringUI(key).value_or(key); }

void beep() {
    if (KsApplication* app = KsApplication::shared()) app->beep();
}

// Fields for input get a bezel and a background; the others look like plain labels.
Ref<KsTextField> makeField(DyRect frame, bool editable) {
    Ref<KsTextField> field = KsTextField::make(frame);
    field->setEditable(editable);
    field->setBezeled(editable);
    field->setDrawsBackground(editable);
    return field;
}

// The generic pane: class name at the top, then the title and note fields, then the description.
void buildNodePane(GFNodeInspectorViewsController& owner, KsInterfaceContents& contents) {
    Ref<KsView> pane = KsView::make(DyRect{{0, 0}, {300, 400}});
    owner.nameField_ = makeField(DyRect{{20, 366}, {260, 20}}, false);
    owner.titleField_ = makeField(DyRect{{20, 330}, {260, 22}}, true);
    owner.noteField_ = makeField(DyRect{{20, 294}, {260, 22}}, true);
    owner.descriptionField_ = makeField(DyRect{{20, 20}, {260, 260}}, false);
    owner.descriptionField_->setWraps(true);
    owner.descriptionField_->setAutoresizingMask(KsViewHeightSizable);
    // The pane's height changes with the description. The upper three fields have a flexible lower
    // margin and so keep their distance from the top, while the description takes up the change:
    // in a pane of 488 it is 260 + 88 = 348 high.
    for (KsView* v :
         {static_cast<KsView*>(owner.nameField_.get()), static_cast<KsView*>(owner.titleField_.get()),
          static_cast<KsView*>(owner.noteField_.get()), static_cast<KsView*>(owner.descriptionField_.get())}) {
        if (v != owner.descriptionField_.get()) v->setAutoresizingMask(KsViewMinYMargin);
        pane->addSubview(v);
    }
    owner.titleField_->setTarget(&owner);
    owner.titleField_->setAction("titleEdited:");
    owner.noteField_->setTarget(&owner);
    owner.noteField_->setAction("noteEdited:");
    owner.informationView_ = pane;
    contents.add(pane);
}

// The panel: the band with the pop-up and the empty-inspector text along the top.
void buildInspector(GFGraphEditorInspector& owner, KsInterfaceContents& contents) {
    using I = GFGraphEditorInspector;
    auto panel = makeRef<GFInspectorWindow>(DyRect{{0, 0}, {I::kMinimumWidth, I::kMinimumHeight}},
                                            KsTitledWindowMask | KsClosableWindowMask | KsUtilityWindowMask);
    // The band starts where the smallest pane ends, and its flexible lower margin keeps it at the
    // top as the window grows. _menuSelect counts on this when it adds kBandHeight to a pane's
    // height.
    Ref<KsView> band = KsView::make(DyRect{{0, I::kMinimumPaneHeight}, {I::kMinimumWidth, I::kBandHeight}});
    band->setAutoresizingMask(KsViewWidthSizable | KsViewMinYMargin);
    owner.menu_ = KsPopUpButton::make(DyRect{{10, 12}, {280, 22}});
    owner.menu_->setAutoresizingMask(KsViewWidthSizable);
    owner.menu_->setTarget(&owner);
    owner.menu_->setAction("_menuSelect:");
    band->addSubview(owner.menu_.get());
    owner.text_ = makeField(DyRect{{10, -200}, {280, 20}}, false);
    owner.text_->setStringValue("No Inspector");
    owner.text_->setAutoresizingMask(KsViewWidthSizable | KsViewMinYMargin | KsViewMaxYMargin);
    panel->contentView()->addSubview(band.get());
    panel->contentView()->addSubview(owner.text_.get());
    owner.window_ = panel;
    contents.add(panel);
}

// Despite the class it is called on, the function registers the builders of both the generic pane
// and the panel.
void registerInterfaces() { GFNodeInspectorViewsController::registerInterfaces(); }
}  // namespace
KS_REGISTER_INTERFACES(registerInterfaces)

void GFNodeInspectorViewsController::registerInterfaces() {
    KsInterfaceRegistry::registerInterfaceFor<GFNodeInspectorViewsController>("GFNodeActorInspectorViews",
                                                                              &buildNodePane);
    KsInterfaceRegistry::registerInterfaceFor<GFGraphEditorInspector>("GFGraphEditorInspector", &buildInspector);
}

// An actor that provides panes takes precedence over the generic controller.
// GFResetInspectorViewsForNode makes the same choice, so that whoever set up the panes is the one
// told to let go of them.
GFInspectorPanes GFSetupInspectorViewsForNode(GFGraphView* view, GFNode* node) {
    if (!view || !node) return {};
    if (auto* provider = dynamic_cast<GFInspectorPaneProvider*>(view->nodeActorForNode(node)))
        return provider->setupInspectorViewsForNode(node);
    return GFNodeInspectorViewsController::sharedController()->setupViewsForNode(node);
}

void GFResetInspectorViewsForNode(GFGraphView* view, GFNode* node) {
    if (!view || !node) return;
    if (auto* provider = dynamic_cast<GFInspectorPaneProvider*>(view->nodeActorForNode(node)))
        return provider->resetInspectorViews();
    GFNodeInspectorViewsController::sharedController()->resetInspectorViews();
}

// ---- generic node pane ----

GFNodeInspectorViewsController::GFNodeInspectorViewsController() {
    // Every outlet is checked here once, which lets the other methods use the fields without
    // testing them.
    if (!KsInterfaceRegistry::loadInterface("GFNodeActorInspectorViews", this) || !informationView_ || !titleField_ ||
        !noteField_ || !nameField_ || !descriptionField_)
        GFThrowException(this, "init", KsGenericException, "Cannot find nib file");
}

GFNodeInspectorViewsController::~GFNodeInspectorViewsController() {
    KsNotificationCenter::defaultCenter().removeObserver(this);
}

// Made on first use, which has to come after the interfaces are registered. As there is one
// controller, setting it up for a node ends its work for the node before.
GFNodeInspectorViewsController* GFNodeInspectorViewsController::sharedController() {
    static Ref<GFNodeInspectorViewsController> shared = makeRef<GFNodeInspectorViewsController>();
    return shared.get();
}

GFInspectorPanes GFNodeInspectorViewsController::setupViewsForNode(GFNode* node) {
    if (!node) return {};
    // Drops the previous node and its observer; otherwise changes of that node would go on
    // refilling the shared fields.
    resetInspectorViews();
    std::optional<KsDictionary> attributes = node->attributes();
    const std::string* d = attributes ? attributes->findString("description") : nullptr;
    // A description in the attributes takes precedence over the node's own.
    std::string description = d ? *d : node->description();
    descriptionField_->setStringValue(description);
    TxTextAttributes font{kTxSystemFontName, KsSystemFontSizeForControlSize(KsSmallControlSize), {0, 0, 0, 1}};
    const TxTextMeasurer& measurer = TxCurrentTextMeasurer();
    double height = measurer.sizeOfLines(description, font, {kDescriptionWidth, kDescriptionHeight}).height;
    KsControlSize size = KsSmallControlSize;
    // Long text falls back to the mini font and is measured again, because the pane's height below
    // must fit the font finally used.
    if (height > kMiniFontThreshold) {
        size = KsMiniControlSize;
        font.fontSize = KsSystemFontSizeForControlSize(size);
        height = measurer.sizeOfLines(description, font, {kDescriptionWidth, kDescriptionHeight}).height;
    }
    descriptionField_->setFontSize(KsSystemFontSizeForControlSize(size));
    // Up to a height of 212 the text fits the standard pane of 400. Beyond that the pane grows by
    // the excess: a height of 300 gives 400 + 88 = 488.
    double paneHeight = height <= kDescriptionSlack ? 400 : 400 + (height - kDescriptionSlack);
    informationView_->setFrameSize(DySize{300, std::ceil(paneHeight)});
    target_ = Ref<GFNode>(node);
    // Bound to this node alone, so changes of other nodes do not reach the pane. Undo or edits
    // made elsewhere show up through stateUpdated as well.
    KsNotificationCenter::defaultCenter().addObserver(this, std::string(GFStateDidChangeNotification), node,
                                                      [this](const KsNotification&) { stateUpdated(); });
    stateUpdated();
    return GFInspectorPanes{{uiText("Inspector_Title"), informationView_}};
}

void GFNodeInspectorViewsController::resetInspectorViews() {
    KsNotificationCenter::defaultCenter().removeObserver(this);
    target_ = nullptr;
}

// Fills the fields from the node each time. Missing values are written as empty strings, so
// nothing of a node shown earlier stays behind.
void GFNodeInspectorViewsController::stateUpdated() {
    if (!target_) return;
    std::optional<KsDictionary> attributes = target_->attributes();
    const std::string* name = attributes ? attributes->findString("name") : nullptr;
    nameField_->setStringValue(name ? *name : ClassNameForNode(target_.get()));
    const KsDictionary* info = target_->_userInfo();
    const std::string* title = info ? info->findString("name") : nullptr;
    const std::string* note = info ? info->findString("note") : nullptr;
    titleField_->setStringValue(title ? *title : std::string());
    noteField_->setStringValue(note ? *note : std::string());
}

// The presence of the key decides; its value is not read, so even a false value protects the
// title.
bool GFNodeInspectorViewsController::isProtected() const {
    const KsDictionary* info = target_ ? target_->_userInfo() : nullptr;
    return info && info->contains(".protectedFromPatchRename");
}

void GFNodeInspectorViewsController::titleEdited() {
    if (!target_) return;
    if (isProtected()) return beep();
    std::string t = titleField_->stringValue();
    std::optional<KsDictionary> attributes = target_->attributes();
    const std::string* name = attributes ? attributes->findString("name") : nullptr;
    // A title equal to the name in the attributes is not stored as a copy: if that name is "Blur",
    // typing "Blur" or clearing the field both set null.
    bool remove = t.empty() || (name && t == *name);
    target_->setUndoableValue(remove ? KsValue::null() : KsValue(t), "userInfo.name", true);
}

// Goes by the text in the field: if it is empty there is nothing to reset, and no undoable change
// is made.
void GFNodeInspectorViewsController::resetTitle() {
    if (!target_ || titleField_->stringValue().empty() || isProtected()) return;
    target_->setUndoableValue(KsValue::null(), "userInfo.name", true);
    titleField_->setStringValue({});
}

// Protection covers the title only, so a note can be edited on a protected node too.
void GFNodeInspectorViewsController::noteEdited() {
    if (!target_) return;
    std::string t = noteField_->stringValue();
    target_->setUndoableValue(t.empty() ? KsValue::null() : KsValue(t), "userInfo.note", true);
}

bool GFNodeInspectorViewsController::performAction(const std::string& selector, KsObject* sender) {
    if (selector == "titleEdited:") return titleEdited(), true;
    if (selector == "noteEdited:") return noteEdited(), true;
    if (selector == "resetTitle:") return resetTitle(), true;
    return KsResponder::performAction(selector, sender);
}

// ---- panel ----

GFInspectorWindow::GFInspectorWindow(DyRect contentRect, uint64_t styleMask)
    : KsPanel(contentRect, styleMask), default_(makeRef<KsUndoManager>()) {}
GFInspectorWindow::~GFInspectorWindow() = default;

// The window's own manager steps in while no node has lent one. It is made in the constructor, so
// callers can use the result without a null test.
KsUndoManager* GFInspectorWindow::undoManager() const { return undo_ ? undo_.get() : default_.get(); }

// The notification follows the undo, so that those listening to the view's selection read the
// restored state. Without an editor or a view there is nobody to tell, and the undo stands alone.
void GFInspectorWindow::undo() {
    undoManager()->undo();
    GFGraphEditorView* editor = GFGraphEditorInspector::sharedInspector()->graphEditor();
    if (GFGraphView* view = editor ? editor->graphView() : nullptr)
        KsNotificationCenter::defaultCenter().post(GFGraphViewSelectionDidChangeNotification, view);
}

void GFInspectorWindow::redo() {
    undoManager()->redo();
    GFGraphEditorView* editor = GFGraphEditorInspector::sharedInspector()->graphEditor();
    if (GFGraphView* view = editor ? editor->graphView() : nullptr)
        KsNotificationCenter::defaultCenter().post(GFGraphViewSelectionDidChangeNotification, view);
}

bool GFInspectorWindow::validateMenuItem(const KsMenuItem* item) const {
    if (item->action() == "undo:") return undoManager()->canUndo();
    if (item->action() == "redo:") return undoManager()->canRedo();
    return true;
}

bool GFInspectorWindow::performAction(const std::string& selector, KsObject* sender) {
    if (selector == "undo:") return undo(), true;
    if (selector == "redo:") return redo(), true;
    return KsPanel::performAction(selector, sender);
}

// ---- inspector ----

GFGraphEditorInspector::GFGraphEditorInspector() {
    if (!KsInterfaceRegistry::loadInterface("GFGraphEditorInspector", this) || !window_ || !menu_ || !text_)
        GFThrowException(this, "init", KsGenericException, "Cannot find nib file");
    menu_->removeAllItems();
    // A close by the user unloads the panes just as hide() does, releasing the target and the
    // borrowed undo manager.
    KsNotificationCenter::defaultCenter().addObserver(this, std::string(KsWindowWillCloseNotification), window_.get(),
                                                      [this](const KsNotification&) { windowWillClose(); });
    // Starts in the empty state, with fixed size and the "No Inspector" text.
    _loadViews({}, true);
}

GFGraphEditorInspector::~GFGraphEditorInspector() { KsNotificationCenter::defaultCenter().removeObserver(this); }

GFGraphEditorInspector* GFGraphEditorInspector::sharedInspector() {
    static Ref<GFGraphEditorInspector> shared = makeRef<GFGraphEditorInspector>();
    return shared.get();
}

void GFGraphEditorInspector::setGraphEditor(GFGraphEditorView* editor) {
    if (editor == editor_.get()) return;
    KsNotificationCenter& center = KsNotificationCenter::defaultCenter();
    // Removed by name, since removing this observer altogether would also drop the one for the
    // closing window, which must last as long as the inspector.
    center.removeObserver(this, std::string(GFGraphEditorViewSelectionDidChangeNotification));
    center.removeObserver(this, std::string(GFGraphEditorViewGraphDidChangeNotification));
    if (editor) {
        center.addObserver(this, std::string(GFGraphEditorViewSelectionDidChangeNotification), editor,
                           [this](const KsNotification&) { invalidate(); });
        center.addObserver(this, std::string(GFGraphEditorViewGraphDidChangeNotification), editor,
                           [this](const KsNotification&) { invalidate(); });
    }
    editor_ = Ref<GFGraphEditorView>(editor);
    _reloadInspector();
}

// A hidden panel ignores changes and does no work for them; show() reloads before the window
// appears to make up for it.
void GFGraphEditorInspector::invalidate() {
    if (isVisible()) _reloadInspector();
}

void GFGraphEditorInspector::show() {
    if (!isVisible()) _reloadInspector();
    window_->makeKeyAndOrderFront();
}

void GFGraphEditorInspector::hide() {
    // Ordered out rather than closed, so that the one panel of the process can come back.
    if (!isVisible()) return;
    windowWillClose();
    window_->orderOut();
}

bool GFGraphEditorInspector::isVisible() const { return window_->isVisible(); }

void GFGraphEditorInspector::windowWillClose() { _loadViews({}, true); }

// A view without a node means that the graph itself was the target. Both references are cleared at
// the end, so a second call finds nothing to reset; _reloadInspector depends on that.
void GFGraphEditorInspector::resetTarget() {
    if (targetNode_)
        GFResetInspectorViewsForNode(targetGraphView_.get(), targetNode_.get());
    else if (targetGraphView_ && targetGraphView_->graph())
        GFResetInspectorViewsForNode(targetGraphView_.get(), targetGraphView_->graph());
    targetNode_ = nullptr;
    targetGraphView_ = nullptr;
}

void GFGraphEditorInspector::_reloadInspector() {
    GFGraphView* view = editor_ ? editor_->graphView() : nullptr;
    GFGraph* graph = view ? view->graph() : nullptr;
    if (!graph) return _loadViews({}, true);
    GFNode* selected = nullptr;
    // Selection is marked by a key in the user info, whatever its value. No marked node means the
    // graph is inspected, one means that node, and a second one ends the search with the empty
    // inspector.
    for (GFNode* node : graph->nodes()) {
        const KsDictionary* info = node->_userInfo();
        if (!info || !info->contains(".selected")) continue;
        if (selected) return _loadViews({}, true);
        selected = node;
    }
    if (!views_.empty()) {
        // Sizes are remembered per pane view, so a pane that comes back, such as the shared
        // generic one, keeps the size the user gave it while moving from node to node.
        for (const auto& [title, pane] : views_) savedDimensions_[pane.get()] = pane->frame().size;
        // Must come before the new panes are set up. Were it left to _loadViews, which runs
        // afterwards, its reset would clear the node the shared controller has just been given.
        // Now that call finds no target and does nothing.
        resetTarget();
        window_->setUndoManager(nullptr);
    }
    // Holds the view while _loadViews clears targetGraphView_. For the same reason the new targets
    // are stored only after that call.
    Ref<GFGraphView> keep(view);
    if (!selected) {
        // Set before loading, and false is passed to _loadViews so that it does not take the new
        // manager away while clearing the old panes.
        window_->setUndoManager(graph->undoManager());
        window_->setTitle("Inspector");
        _loadViews(GFSetupInspectorViewsForNode(view, graph), false);
    } else {
        window_->setUndoManager(selected->undoManager());
        _loadViews(GFSetupInspectorViewsForNode(view, selected), false);
        targetNode_ = Ref<GFNode>(selected);
        window_->setTitle(GFNameForNode(selected));
    }
    targetGraphView_ = keep;
    // The keys are bare addresses, so they are not kept beyond the reload in which the panes are
    // known.
    savedDimensions_.clear();
}

void GFGraphEditorInspector::setPanelFrame(DySize size, bool animate) {
    DyRect f = window_->frame();
    // The origin is the lower left corner, so y moves by the difference in height to hold the top
    // edge. From y 300 and height 400 to height 500, y becomes 200 and the top stays at 700.
    DyRect target{{f.origin.x, f.origin.y + f.size.height - size.height}, size};
    // Kept on the screen: a panel that would reach below or beside it moves up or over.
    if (KsScreen* screen = KsScreen::mainScreen()) {
        const DyRect area = screen->visibleFrame();
        // The left edge is applied last and wins: a panel wider than the screen starts at the left
        // and runs over on the right.
        target.origin.x = std::max(area.origin.x, std::min(target.origin.x, DyRectGetMaxX(area) - size.width));
        target.origin.y = std::min(std::max(target.origin.y, area.origin.y), DyRectGetMaxY(area) - size.height);
        // Repeated because the line before can push a panel taller than the area below its lower
        // edge; the lower edge wins.
        target.origin.y = std::max(target.origin.y, area.origin.y);
    }
    if (target.origin.x != f.origin.x || target.origin.y != f.origin.y || target.size.width != f.size.width ||
        target.size.height != f.size.height)
        window_->setFrame(target, animate);
}

// Replaces the panes, or shows the empty state for an empty set. The undo manager is dropped only
// if panes were loaded before and the caller asks for it.
void GFGraphEditorInspector::_loadViews(GFInspectorPanes panes, bool clearUndoManager) {
    if (!views_.empty()) {
        if (current_) current_->removeFromSuperview();
        views_.clear();
        viewSizes_.clear();
        current_ = nullptr;
        resetTarget();
        if (clearUndoManager) window_->setUndoManager(nullptr);
    }
    targetGraphView_ = nullptr;
    menu_->removeAllItems();
    if (!panes.empty()) {
        text_->setHidden(true);
        views_ = std::move(panes);
        for (size_t i = 0; i < views_.size(); ++i) {
            const auto& [title, pane] = views_[i];
            menu_->menu()->addItemWithTitle(title, {}, std::to_string(i + 1));
            // The pane's own size is noted before a remembered one is applied, because _menuSelect
            // derives the smallest window from it. Sizes and panes are looked up by title, so the
            // titles within a set must differ.
            viewSizes_[title] = pane->frame().size;
            if (auto it = savedDimensions_.find(pane.get()); it != savedDimensions_.end())
                pane->setFrameSize(it->second);
        }
        menu_->selectItemAtIndex(0);
        // Called directly to put the first pane into the window; current_ is null by now, so the
        // test for a pane already shown does not stop it.
        _menuSelect();
    } else {
        text_->setHidden(false);
        menu_->addItemWithTitle(text_->stringValue());
        menu_->selectItemAtIndex(0);
        // Equal limits fix the window at its smallest size while there is nothing to show.
        window_->setMinSize(DySize{kMinimumWidth, kMinimumHeight});
        window_->setMaxSize(DySize{kMinimumWidth, kMinimumHeight});
        setPanelFrame(DySize{kMinimumWidth, kMinimumHeight}, false);
    }
}

// Swaps in the pane whose title is selected, in a strict order: size the pane, open the window's
// limits, resize the window, place the pane, then set the final limits. An unknown title or the
// pane already shown changes nothing.
void GFGraphEditorInspector::_menuSelect() {
    std::string title = menu_->titleOfSelectedItem();
    auto it = std::find_if(views_.begin(), views_.end(), [&](const auto& p) { return p.first == title; });
    if (it == views_.end() || it->second == current_) return;
    KsView* pane = it->second.get();
    if (current_) current_->removeFromSuperview();
    DySize size = pane->frame().size;
    // Only the two size bits are kept, as the pane's position is worked out here. They also decide
    // in which directions the window may be resized.
    uint32_t m = pane->autoresizingMask() & (KsViewWidthSizable | KsViewHeightSizable);
    pane->setAutoresizingMask(m);
    // A pane is enlarged to the minimum only in a direction it can stretch; a fixed one keeps its
    // size and leaves the rest of the window empty.
    if (m & KsViewWidthSizable) size.width = std::max(size.width, kMinimumWidth);
    if (m & KsViewHeightSizable) size.height = std::max(size.height, kMinimumPaneHeight);
    if (m) pane->setFrameSize(size);
    DySize s = viewSizes_[title];
    // Based on the pane's own size, not the one it has now, so a pane the user enlarged can be
    // made smaller again.
    DySize minimum{std::max(s.width, kMinimumWidth), std::max(s.height + kBandHeight, kMinimumHeight)};
    DySize maximum{kLargest, kLargest};
    // The previous pane may have left tight limits, such as a fixed size. They are widened first
    // so that they cannot hold back the new frame.
    window_->setMinSize(minimum);
    window_->setMaxSize(maximum);
    double W = std::max(size.width, kMinimumWidth), H = std::max(size.height + kBandHeight, kMinimumHeight);
    // Done while no pane is in the window. A pane already added would be stretched by its resizing
    // mask, although it has its final size.
    setPanelFrame(DySize{W, H}, true);
    // A pane of a fixed size sits at the top, under the band, and stays there.
    DyPoint origin = m ? DyPoint{std::floor((W - size.width) / 2), std::floor((H - kBandHeight - size.height) / 2)}
                       : DyPoint{0, std::floor(H - kBandHeight - size.height)};
    // The flexible lower margin holds a fixed pane to the band, even if the window's height
    // changes later.
    if (!m) pane->setAutoresizingMask(KsViewMinYMargin);
    pane->setFrameOrigin(origin);
    window_->contentView()->addSubview(pane);
    current_ = Ref<KsView>(pane);
    // A direction the pane cannot stretch in is locked at the window's present size, W or H. A
    // pane that stretches both ways keeps the limits set above.
    if (!m) {
        minimum = maximum = DySize{W, H};
    } else if (m == KsViewWidthSizable) {
        minimum = DySize{minimum.width, H};
        maximum = DySize{kLargest, H};
    } else if (m == KsViewHeightSizable) {
        minimum = DySize{W, minimum.height};
        maximum = DySize{W, kLargest};
    }
    window_->setMinSize(minimum);
    window_->setMaxSize(maximum);
    uint64_t style = window_->styleMask();
    // The resize bit follows the pane, and the other style bits are left as they are.
    window_->setStyleMask(m ? style | KsResizableWindowMask : style & ~uint64_t(KsResizableWindowMask));
}

void GFGraphEditorInspector::_previousPanel() {
    if (views_.size() < 2) return;
    int64_t i = menu_->indexOfSelectedItem();
    // The count is added before the remainder so that the index never turns negative: with three
    // panes, index 0 gives (0 + 3 - 1) % 3 = 2, the last one.
    menu_->selectItemAtIndex((i + static_cast<int64_t>(views_.size()) - 1) % static_cast<int64_t>(views_.size()));
    _menuSelect();
}

void GFGraphEditorInspector::_nextPanel() {
    if (views_.size() < 2) return;
    int64_t i = menu_->indexOfSelectedItem();
    // Wraps at the end: with three panes, index 2 gives 3 % 3 = 0.
    menu_->selectItemAtIndex((i + 1) % static_cast<int64_t>(views_.size()));
    _menuSelect();
}

bool GFGraphEditorInspector::performAction(const std::string& selector, KsObject* sender) {
    if (selector == "_menuSelect:") return _menuSelect(), true;
    if (selector == "_previousPanel:") return _previousPanel(), true;
    if (selector == "_nextPanel:") return _nextPanel(), true;
    // Reported as handled without doing anything, so the cancel command stops here and leaves the
    // panel open.
    if (selector == "cancelOperation:") return true;
    return KsResponder::performAction(selector, sender);
}
