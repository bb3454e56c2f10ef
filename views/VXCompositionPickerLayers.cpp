/*
 * Builds the picker's layer tree and keeps it in step with the settings. The picker layer paints
 * the background and creates a grid for the current page; the grid holds one cell per composition,
 * and a cell stacks a selection band, a preview and a name label. Clicks arrive as layer actions,
 * pass through a small forwarding object and end in the controller's selection setters. Setting
 * changes arrive as key-value notifications, which the layers receive between wakeup and sleep. A
 * cell finds its composition number from its place among the grid's sublayers, so that order must
 * match the order of the compositions.
 */
#include "views/VXCompositionPickerLayers.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include "graph/VXColor.h"
#include "platform/Dy/DyPath.h"
#include "platform/KsApp/KsScreen.h"
#include "platform/Ly/LyTransaction.h"
#include "platform/Tx/TxFont.h"
#include "platform/Tx/TxFrame.h"
#include "render/VXRootPorts.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXCompositionRepository.h"
#include "views/VXCompositionCellLayer.h"
#include "views/VXCompositionPickerController.h"
#include "views/VXCompositionPickerLayout.h"

KS_DEFINE_CLASS(VXPickerClickAction, KsObject, ksFactory<VXPickerClickAction>())
KS_DEFINE_CLASS(VXPickerSelectionLayer, LyLayer,
                [] { return Ref<KsObject>(Ref<VXPickerSelectionLayer>::adopt(new VXPickerSelectionLayer())); })
KS_DEFINE_CLASS(VXCompositionPickerGridCellLayer, LyLayer, [] {
    return Ref<KsObject>(Ref<VXCompositionPickerGridCellLayer>::adopt(new VXCompositionPickerGridCellLayer()));
})
KS_DEFINE_CLASS(VXCompositionPickerGridLayer, LyLayer, [] {
    return Ref<KsObject>(Ref<VXCompositionPickerGridLayer>::adopt(new VXCompositionPickerGridLayer()));
})
KS_DEFINE_CLASS(VXCompositionPickerLayer, LyLayer,
                [] { return Ref<KsObject>(Ref<VXCompositionPickerLayer>::adopt(new VXCompositionPickerLayer())); })

namespace {

const char* const kOnMouseDown = "onMouseDown";
const char* const kLabelFont = "DejaVuSans";
constexpr double kLabelFontSize = 12;
// The six settings a cell follows.
const char* const kCellKeys[] = {"animateCompositions",   "maxAnimationFrameRate", "compositionAspectRatio",
                                 "showsCompositionNames", "cellBackgroundColor",   "selectionMode"};
// Only the addresses matter. Each class registers with its own one and drops notifications that
// carry another context.
int kCellContext, kGridContext, kPickerContext;

// Label height shared by all cells; 0 means not measured yet. updateLayout fills it from the first
// label that has text.
std::atomic<double> gFontHeight{0};

// Falls back to 1, which leaves sizes unscaled, when there is no main screen.
double userSpaceScaleFactor() {
    KsScreen* screen = KsScreen::mainScreen();
    return screen ? screen->userSpaceScaleFactor() : 1.0;
}

Ref<DyColor> grey(double white, double alpha = 1) {
    return DyColor::make(VXGetIndexedColorSpace(2), {white, white, white, alpha});
}

// The action holds its target weakly. A layer's action table, or that of its sublayer, can
// therefore point back at the layer without forming a cycle that keeps both alive.
Ref<KsObject> clickActionFor(LyLayer* target) { return makeRef<VXPickerClickAction>(target); }

}  // namespace

// Rebuilds a colour in the same colour space that grey() uses. Null in gives null out, which
// applyBackground and the cells pass on to setBackgroundColor.
Ref<DyColor> VXPickerDrawingColor(const DyColor* color) {
    if (!color) return nullptr;
    double rgba[4] = {0, 0, 0, 1};
    color->getRGBA(rgba);
    return DyColor::make(VXGetIndexedColorSpace(2), {rgba[0], rgba[1], rgba[2], rgba[3]});
}

// --- click trampoline ---

void VXPickerClickAction::runActionForKey(const std::string& key, KsObject* object, const KsDictionary* arguments) {
    // The lock keeps the target alive for the length of the call. If the layer is already gone,
    // the click is dropped. The target must also derive from LyAction, or the cast fails and
    // nothing is called.
    Ref<LyLayer> target = target_.lock();
    if (auto* action = dynamic_cast<LyAction*>(target.get())) action->runActionForKey(key, object, arguments);
}

// --- selection band ---

void VXPickerSelectionLayer::initWithLayer(const LyLayer& other) {
    LyLayer::initWithLayer(other);
    // The base class does not know these two fields. Without them a copied layer would have no
    // ring colour, and drawInContext would return without drawing.
    if (auto* s = ksCast<VXPickerSelectionLayer>(&other)) {
        selectionFrame_ = s->selectionFrame_;
        focusRingColor_ = s->focusRingColor_;
    }
}

// The colour is used only while drawing, so a change is not visible until the layer is asked to
// redraw.
void VXPickerSelectionLayer::setFocusRingColor(Ref<DyColor> color) {
    focusRingColor_ = std::move(color);
    setNeedsDisplay();
}

// The frame is the hole left open in the band, in this layer's own coordinates.
void VXPickerSelectionLayer::updateSelectionFrame(DyRect frame) {
    selectionFrame_ = frame;
    setNeedsDisplay();
}

// Draws a rounded frame with a hole by an even-odd fill: a point inside one shape is painted, a
// point inside both is not. With bounds of 100 x 100 and a selection frame at (10, 10) sized 80 x
// 80, the point (5, 50) lies in the outer shape only and is filled, while (50, 50) lies in both
// and stays clear for the preview.
void VXPickerSelectionLayer::drawInContext(DyContext* context) {
    if (!focusRingColor_) return;
    DyContextSaveGState(context);
    Ref<DyPath> path = DyPathCreateMutable();
    DyPathAddRoundedRect(path.get(), nullptr, bounds(), 10, 10);
    DyPathAddRect(path.get(), nullptr, selectionFrame_);
    double rgba[4] = {0, 0, 0, 1};
    focusRingColor_->getRGBA(rgba);
    DyContextSetRGBFillColor(context, rgba[0], rgba[1], rgba[2], rgba[3]);
    DyContextBeginPath(context);
    DyContextAddPath(context, path.get());
    DyContextEOFillPath(context);
    DyContextRestoreGState(context);
}

// --- cell ---

double VXCompositionPickerGridCellLayer::fontHeight() { return gFontHeight.load(); }

// The controller is used at once and must not be null; the composition may be null, which leaves
// the label empty. The cell is not laid out here, because its place depends on the grid it is
// later added to.
Ref<VXCompositionPickerGridCellLayer> VXCompositionPickerGridCellLayer::make(
    VXComposition* composition, VXCompositionPickerController* controller) {
    Ref<VXCompositionPickerGridCellLayer> cell =
        Ref<VXCompositionPickerGridCellLayer>::adopt(new VXCompositionPickerGridCellLayer());
    cell->composition_ = Ref<VXComposition>(composition);
    cell->controller_ = Ref<VXCompositionPickerController>(controller);
    VXCompositionPickerInfos* infos = controller->pickerInfos();
    const bool dark = infos->useHUDStyle();
    Ref<DyColor> border = grey(dark ? 0.7 : 0.4);
    // The alternate selected-control colour of the normal style.
    cell->focusRingColor_ = dark ? grey(1) : DyColor::make(VXGetIndexedColorSpace(2), {0.22, 0.46, 0.84, 1});
    cell->textColor_ = grey(dark ? 0.9 : 0);
    cell->selectedTextColor_ = grey(dark ? 0 : 1);

    cell->selection_ = VXPickerSelectionLayer::make();
    // The band sits at depth 0 and the label at 1, so the name is drawn over the band when the
    // cell is selected.
    cell->selection_->setZPosition(0);
    cell->selection_->setHidden(true);
    cell->selection_->setContentsScale(controller->windowContentsScale());
    cell->addSublayer(cell->selection_.get());

    cell->preview_ = VXCompositionCellLayer::make(composition, controller);
    // The name below points into this local dictionary, so the dictionary has to live until the
    // label's text has been set.
    std::optional<KsDictionary> attributes = composition ? composition->attributes() : std::nullopt;
    const std::string* name = attributes ? attributes->findString(VXCompositionAttributeNameKey) : nullptr;
    std::vector<std::string> keys;
    if (cell->preview_) {
        // The preview mode input is set only when the patch has such a port; other compositions
        // run as they are.
        if (VXPort* port = VXRootPortForKey(cell->preview_->patch(), VXCompositionInputPreviewModeKey, true))
            port->setValue(KsValue(true));
        cell->preview_->setBorderColor(border);
        // The preview and the band both forward clicks to the cell, since either can be the layer
        // under the pointer. runActionForKey accepts exactly these two as senders.
        cell->preview_->setActions({{kOnMouseDown, clickActionFor(cell.get())}});
        if (name) cell->preview_->setValueForKey(KsValue(*name), "VXCompositionCellName");
        cell->addSublayer(cell->preview_.get());
        // The lock covers just the copying of the keys and ends with this block.
        // addKeysToBeUpdated then runs without it, so it cannot deadlock on this mutex, which is
        // not recursive.
        std::lock_guard<std::mutex> lock(VXCompositionPickerController::inputValuesMutex());
        keys = infos->defaultValues().keys();
    }
    if (cell->preview_ && !keys.empty()) cell->preview_->addKeysToBeUpdated(keys);
    cell->selection_->setActions({{kOnMouseDown, clickActionFor(cell.get())}});

    cell->label_ = LyTextLayer::layer();
    cell->label_->setForegroundColor(cell->textColor_);
    cell->label_->setZPosition(1);
    cell->label_->setTruncationMode("end");
    cell->label_->setAlignmentMode("center");
    cell->label_->setString(name ? *name : std::string());
    cell->label_->setFontName(kLabelFont);
    cell->label_->setFontSize(kLabelFontSize * userSpaceScaleFactor());
    cell->label_->setContentsScale(controller->windowContentsScale());
    cell->addSublayer(cell->label_.get());

    // These calls read the settings through controller_ and touch the band, the label and the
    // preview, so they must come after all of those are in place. They bring a new cell to the
    // state that later notifications only adjust.
    cell->selectionModeDidChange();
    cell->selectionDidChange();
    cell->cellBackgroundColorDidChange();
    cell->animateCompositionsIfNeeded();
    cell->selection_->setFocusRingColor(cell->focusRingColor_);
    return cell;
}

// sleep removes the observers while controller_ is still held, so no notification can reach a
// destroyed cell. The preview is put to sleep before its GL resources are released.
VXCompositionPickerGridCellLayer::~VXCompositionPickerGridCellLayer() {
    sleep();
    if (preview_) preview_->releaseGLResources();
}

// Counts all sublayers of the parent, not only cells. Another kind of layer placed ahead of the
// cells would shift both their layout and the composition that a click selects. A cell without a
// parent gives -1.
int64_t VXCompositionPickerGridCellLayer::indexInGrid() const {
    if (!superlayer()) return -1;
    const auto& siblings = superlayer()->sublayers();
    for (size_t i = 0; i < siblings.size(); ++i)
        if (siblings[i].get() == this) return static_cast<int64_t>(i);
    return -1;
}

// Needs the cell to be in its grid already: a detached cell has index -1, is treated as index 0
// and lands in the first place.
void VXCompositionPickerGridCellLayer::updateLayout() {
    VXCompositionPickerInfos* infos = controller_->pickerInfos();
    const double s = userSpaceScaleFactor();
    // Measured once, at the unscaled font size, since the scale is handed to the layout
    // separately. The height is rounded up: ascent 11.1, descent 2.8 and leading 0 sum to 13.9 and
    // give 14. If no font or line can be made the height stays 0, nothing is stored, and a later
    // layout tries again.
    if (gFontHeight.load() == 0 && !label_->string().empty()) {
        Ref<TxFont> font = TxFontCreateWithName(kLabelFont, kLabelFontSize);
        Ref<TxLine> line = font ? TxLineCreateWithString(label_->string(), font.get(), 0) : nullptr;
        double ascent = 0, descent = 0, leading = 0;
        if (line) TxLineGetTypographicBounds(line.get(), &ascent, &descent, &leading);
        const double height = std::ceil(ascent + descent + leading);
        if (height > 0) gFontHeight.store(height);
    }
    VXPickerCellLayoutInput in;
    in.gridSize = controller_->expandedGridFrame().size;
    in.columns = infos->numberOfColumns();
    in.rows = infos->numberOfRows();
    in.previewSize = controller_->cellSize();
    in.scale = s;
    in.fontHeight = gFontHeight.load();
    in.showsNames = infos->showsCompositionNames();
    const int64_t index = indexInGrid();
    // The clamp comes before the cast because -1 as an unsigned number would become a huge index.
    const VXPickerCellGeometry g = VXPickerCellLayout(in, static_cast<uint64_t>(std::max<int64_t>(index, 0)));
    if (in.showsNames) {
        label_->setOpacity(1);
        label_->setFrame(g.labelFrame);
    } else {
        // With names off, the label keeps its old x and size and only its y follows the layout
        // while its opacity goes to 0. Turning names on again gives it the full label frame.
        DyRect kept = label_->frame();
        kept.origin.y = g.labelFrame.origin.y;
        label_->setFrame(kept);
        label_->setOpacity(0);
    }
    if (preview_) {
        preview_->setFrame(g.previewFrame);
        preview_->setBorderWidth(1);
    }
    setFrame(g.cellFrame);
    // The band covers the whole cell from (0, 0), so its coordinates match the cell's and the
    // preview frame can serve as the hole unchanged.
    selection_->setFrame(DyRectMake(0, 0, g.cellFrame.size.width, g.cellFrame.size.height));
    selection_->updateSelectionFrame(g.previewFrame);
}

// Changes the mark on this cell only; the controller's selected index is not touched. In mode 1
// the cell also drops back to depth 0, undoing the raise that the collapsed and expanded layouts
// give a selected cell.
void VXCompositionPickerGridCellLayer::setSelected(bool selected) {
    selected_ = selected;
    if (controller_->pickerInfos()->selectionMode() == 1) setZPosition(0);
    selectionDidChange();
}

void VXCompositionPickerGridCellLayer::setCollapsedLayout() {
    // In the collapsed state all cells are given the same rectangle, so the selected one must be
    // raised or a later sibling would cover it.
    setZPosition(selected_ ? 1 : 0);
    const DyRect zoom = controller_->selectionZoomRect();
    setFrame(zoom);
    label_->setOpacity(0);
    if (preview_) {
        preview_->setBorderWidth(0);
        preview_->setFrame(DyRectMake(0, 0, zoom.size.width, zoom.size.height));
    }
}

// Undoes setCollapsedLayout. The border width comes back here, and updateLayout recomputes the
// frames and the label's opacity. Depth is set here because updateLayout does not handle it.
void VXCompositionPickerGridCellLayer::restoreExpandedLayout() {
    setZPosition(selected_ ? 1 : 0);
    if (preview_) preview_->setBorderWidth(1);
    updateLayout();
}

// The flag keeps a repeated call from registering the cell twice, which would deliver a change
// twice and leave a registration behind after sleep. The preview is woken on each call.
void VXCompositionPickerGridCellLayer::wakeup() {
    if (!observing_) {
        for (const char* key : kCellKeys)
            controller_->pickerInfos()->addObserver(this, key, KsKeyValueObservingOptionNew, &kCellContext);
        observing_ = true;
    }
    if (preview_) preview_->wakeup();
}

// Goes through the same key array as wakeup, so a key added there is also removed here. Calling it
// on a cell that is not observing skips the removal, which lets the destructor call it at any
// time.
void VXCompositionPickerGridCellLayer::sleep() {
    if (observing_) {
        for (const char* key : kCellKeys) controller_->pickerInfos()->removeObserver(this, key);
        observing_ = false;
    }
    if (preview_) preview_->sleep();
}

// Acts in mode 0 only. The text colour changes with the band so that the name stays readable: in
// the normal style it goes from black to white over the blue band, in the HUD style from light
// grey to black over the white band.
void VXCompositionPickerGridCellLayer::selectionDidChange() {
    if (controller_->pickerInfos()->selectionMode() != 0) return;
    selection_->setHidden(!selected_);
    label_->setForegroundColor(selected_ ? selectedTextColor_ : textColor_);
}

// Mode 1 hides the band but leaves selected_ alone, so a return to mode 0 can show the band again
// on the right cell.
void VXCompositionPickerGridCellLayer::selectionModeDidChange() {
    if (controller_->pickerInfos()->selectionMode() == 1)
        selection_->setHidden(true);
    else
        selectionDidChange();
}

void VXCompositionPickerGridCellLayer::cellBackgroundColorDidChange() {
    if (preview_) preview_->setBackgroundColor(VXPickerDrawingColor(controller_->pickerInfos()->cellBackgroundColor()));
}

// Does nothing during scrolling, so it has to be called again once scrolling has ended for a
// setting changed in the meantime to take effect. The frame rate is set before the animation
// resumes, so it does not start at an old rate.
void VXCompositionPickerGridCellLayer::animateCompositionsIfNeeded() {
    if (!preview_ || controller_->isScrolling()) return;
    VXCompositionPickerInfos* infos = controller_->pickerInfos();
    if (infos->animateCompositions()) {
        preview_->setMaximumFrameRate(infos->maxAnimationFrameRate());
        preview_->resumeAnimation();
    } else {
        preview_->pauseAnimation();
    }
}

// Reached through the click action with the clicked layer as the object. The cell's place is added
// to the first composition index of the page: if the page starts at composition 9, a click on the
// third cell, index 2, selects 9 + 2 = 11.
void VXCompositionPickerGridCellLayer::runActionForKey(const std::string& key, KsObject* object, const KsDictionary*) {
    if (key != kOnMouseDown || controller_->isScrolling()) return;
    if (object != preview_.get() && object != selection_.get()) return;
    const int64_t index = indexInGrid();
    // Without this check a detached cell's -1 would select the composition just before the page.
    if (index < 0) return;
    controller_->setSelectedCompositionIndexInsideGrid(
        controller_->compositionIndexForPage(controller_->currentPage()) + index);
}

void VXCompositionPickerGridCellLayer::observeValueForKeyPath(const std::string& keyPath, KsObject*,
                                                              const KsKeyValueChange&, void* context) {
    if (context != &kCellContext) return;
    VXCompositionPickerInfos* infos = controller_->pickerInfos();
    if (keyPath == "animateCompositions") {
        animateCompositionsIfNeeded();
    } else if (keyPath == "maxAnimationFrameRate") {
        if (preview_) preview_->setMaximumFrameRate(infos->maxAnimationFrameRate());
    } else if (keyPath == "compositionAspectRatio" || keyPath == "showsCompositionNames") {
        updateLayout();
    } else if (keyPath == "cellBackgroundColor") {
        cellBackgroundColorDidChange();
    } else if (keyPath == "selectionMode") {
        selectionModeDidChange();
    }
}

// --- grid ---

Ref<VXCompositionPickerGridLayer> VXCompositionPickerGridLayer::make(
    DyRect frame, const std::vector<Ref<VXComposition>>& compositions, VXCompositionPickerController* controller) {
    // A new page shows at once: its cells are placed without implicit animations.
    LyTransaction::begin();
    // Applies until the commit below, so an early return added between the two would leave the
    // transaction open.
    LyTransaction::setDisableActions(true);
    Ref<VXCompositionPickerGridLayer> grid =
        Ref<VXCompositionPickerGridLayer>::adopt(new VXCompositionPickerGridLayer());
    grid->controller_ = controller;
    grid->setFrame(frame);
    const int64_t start = controller->compositionIndexForPage(controller->currentPage());
    const int64_t selected = controller->pickerInfos()->selectedCompositionIndex();
    for (size_t i = 0; i < compositions.size(); ++i) {
        Ref<VXCompositionPickerGridCellLayer> cell =
            VXCompositionPickerGridCellLayer::make(compositions[i].get(), controller);
        // The cell must join the grid before it is laid out, because updateLayout asks for its
        // place among the siblings. In the reverse order each cell would land in the first place.
        grid->addSublayer(cell.get());
        cell->updateLayout();
        // The selected index counts over all compositions while i counts within the page. With a
        // page start of 9 and a selected index of 11, the cell at i = 2 is marked.
        if (start + static_cast<int64_t>(i) == selected) cell->setSelected(true);
    }
    grid->setActions({{kOnMouseDown, clickActionFor(grid.get())}});
    // Comes after the loop because it needs the finished list of cells to pick the first one.
    grid->selectCompositionIfNeeded();
    LyTransaction::commit();
    return grid;
}

// Stops the observation before the grid goes away, and puts its cells to sleep as well, even if
// something else still holds them.
VXCompositionPickerGridLayer::~VXCompositionPickerGridLayer() { sleep(); }

// Collected anew on each call, leaving out sublayers of other kinds. The pointers are borrowed and
// hold good only while the cells are kept alive, normally by the grid.
std::vector<VXCompositionPickerGridCellLayer*> VXCompositionPickerGridLayer::cells() const {
    std::vector<VXCompositionPickerGridCellLayer*> out;
    for (const Ref<LyLayer>& l : sublayers())
        if (auto* cell = ksCast<VXCompositionPickerGridCellLayer>(l.get())) out.push_back(cell);
    return out;
}

// Compares identifiers as well as pointers, so a different object with the same identifier is also
// found. The first match wins, and a null argument or no match gives -1.
int64_t VXCompositionPickerGridLayer::indexOfComposition(const VXComposition* composition) const {
    if (!composition) return -1;
    const std::vector<VXCompositionPickerGridCellLayer*> all = cells();
    for (size_t i = 0; i < all.size(); ++i) {
        const VXComposition* c = all[i]->composition();
        if (c == composition || (c && c->identifier() == composition->identifier())) return static_cast<int64_t>(i);
    }
    return -1;
}

VXCompositionPickerGridCellLayer* VXCompositionPickerGridLayer::cellForComposition(
    const VXComposition* composition) const {
    const int64_t i = indexOfComposition(composition);
    return i < 0 ? nullptr : cells()[static_cast<size_t>(i)];
}

// An index past the last cell gives null, and so does a cell that was made without a composition.
VXComposition* VXCompositionPickerGridLayer::compositionAtIndex(size_t index) const {
    const std::vector<VXCompositionPickerGridCellLayer*> all = cells();
    return index < all.size() ? all[index]->composition() : nullptr;
}

void VXCompositionPickerGridLayer::wakeup() {
    if (!observing_ && controller_) {
        // Old and new values are both requested because the handler compares them.
        controller_->pickerInfos()->addObserver(
            this, "allowsEmptySelection", KsKeyValueObservingOptionNew | KsKeyValueObservingOptionOld, &kGridContext);
        observing_ = true;
    }
    for (VXCompositionPickerGridCellLayer* cell : cells()) cell->wakeup();
}

void VXCompositionPickerGridLayer::sleep() {
    if (observing_) {
        controller_->pickerInfos()->removeObserver(this, "allowsEmptySelection");
        observing_ = false;
    }
    for (VXCompositionPickerGridCellLayer* cell : cells()) cell->sleep();
}

// When an empty selection is not allowed and the controller has no selected composition, the first
// cell is marked. An empty page has nothing to mark and is left alone.
void VXCompositionPickerGridLayer::selectCompositionIfNeeded() {
    if (controller_->pickerInfos()->allowsEmptySelection() || controller_->selectedComposition()) return;
    const std::vector<VXCompositionPickerGridCellLayer*> all = cells();
    if (!all.empty()) all.front()->setSelected(true);
}

// State 0 spreads the cells over the expanded grid, state 2 gathers them on the zoom rectangle,
// and state 1 only clears the selection marks without moving anything.
void VXCompositionPickerGridLayer::layoutStateDidChange() {
    const std::vector<VXCompositionPickerGridCellLayer*> all = cells();
    switch (controller_->pickerLayoutState()) {
        case 0:
            setFrame(controller_->expandedGridFrame());
            for (VXCompositionPickerGridCellLayer* cell : all) {
                // Brings back the cells that state 2 made transparent; restoreExpandedLayout does
                // not touch the cell's own opacity.
                cell->setOpacity(1);
                cell->restoreExpandedLayout();
            }
            break;
        case 2: {
            // The zoom rectangle is in the picker's space; the cells fill the grid's bounds.
            setFrame(controller_->selectionZoomRect());
            for (VXCompositionPickerGridCellLayer* cell : all) {
                // Only the selected cell stays visible, as the others would lie on the same
                // rectangle.
                if (!cell->selected()) cell->setOpacity(0);
                cell->setCollapsedLayout();
            }
            break;
        }
        case 1:
            for (VXCompositionPickerGridCellLayer* cell : all)
                if (cell->selected()) cell->setSelected(false);
            break;
        default: break;
    }
}

// Handles clicks on the grid itself, outside the previews and bands. Only mode 0 reacts, by asking
// the controller for no selection.
void VXCompositionPickerGridLayer::runActionForKey(const std::string& key, KsObject*, const KsDictionary*) {
    if (key != kOnMouseDown || controller_->pickerInfos()->selectionMode() != 0) return;
    controller_->setSelectedCompositionIndex(VXCompositionPickerController::kNoSelection);
}

void VXCompositionPickerGridLayer::observeValueForKeyPath(const std::string& keyPath, KsObject*,
                                                          const KsKeyValueChange& change, void* context) {
    if (context != &kGridContext || keyPath != "allowsEmptySelection") return;
    const bool before = change.oldValue && change.oldValue->boolValue();
    const bool after = change.newValue && change.newValue->boolValue();
    // An absent value was read as false above. Of the two possible changes only true to false can
    // select a cell, because selectCompositionIfNeeded returns at once while an empty selection is
    // allowed.
    if (before != after) selectCompositionIfNeeded();
}

// --- picker layer ---

Ref<VXCompositionPickerLayer> VXCompositionPickerLayer::make(DyRect frame, VXCompositionPickerController* controller) {
    Ref<VXCompositionPickerLayer> layer = Ref<VXCompositionPickerLayer>::adopt(new VXCompositionPickerLayer());
    // Held weakly, so the layer does not keep the controller alive. Methods that need it lock it
    // first and do nothing more once it is gone.
    layer->controller_ = WeakRef<VXCompositionPickerController>(controller);
    layer->setFrame(frame);
    controller->registerView(layer.get(), "pickerLayer");
    // The HUD style draws no background of its own. The normal style stores a light grey, which
    // replaces whatever background colour the settings held before the layer was made.
    if (controller->pickerInfos()->useHUDStyle()) {
        controller->setDrawsBackground(false);
    } else {
        Ref<DyColor> light = DyColor::makeRGB(0.9, 0.9, 0.9, 1);
        controller->setBackgroundColor(light.get());
    }
    return layer;
}

VXCompositionPickerLayer::~VXCompositionPickerLayer() { sleep(); }

// Uses the controller's current expanded frame, and gives null when the controller is gone, so
// callers must check the result.
Ref<VXCompositionPickerGridLayer> VXCompositionPickerLayer::gridWithCompositions(
    const std::vector<Ref<VXComposition>>& compositions) {
    Ref<VXCompositionPickerController> controller = controller_.lock();
    if (!controller) return nullptr;
    return VXCompositionPickerGridLayer::make(controller->expandedGridFrame(), compositions, controller.get());
}

// Derives the background from both settings each time, so it does not matter which of them changed
// or in what order.
void VXCompositionPickerLayer::applyBackground() {
    Ref<VXCompositionPickerController> controller = controller_.lock();
    if (!controller) return;
    VXCompositionPickerInfos* infos = controller->pickerInfos();
    setBackgroundColor(infos->drawsBackground() ? VXPickerDrawingColor(infos->backgroundColor()) : nullptr);
}

void VXCompositionPickerLayer::wakeup() {
    Ref<VXCompositionPickerController> controller = controller_.lock();
    // A second wakeup without a sleep in between returns here and so does not register the
    // observers twice.
    if (!controller || observing_) return;
    controller->pickerInfos()->addObserver(this, "backgroundColor", KsKeyValueObservingOptionNew, &kPickerContext);
    controller->pickerInfos()->addObserver(this, "drawsBackground", KsKeyValueObservingOptionNew, &kPickerContext);
    observing_ = true;
    // What the settings hold now, the background this layer chose at its creation included.
    applyBackground();
}

void VXCompositionPickerLayer::sleep() {
    if (!observing_) return;
    Ref<VXCompositionPickerController> controller = controller_.lock();
    if (controller) {
        controller->pickerInfos()->removeObserver(this, "backgroundColor");
        controller->pickerInfos()->removeObserver(this, "drawsBackground");
    }
    // Cleared even when the controller is gone, so that a later wakeup is not blocked by an old
    // flag.
    observing_ = false;
}

void VXCompositionPickerLayer::observeValueForKeyPath(const std::string& keyPath, KsObject*, const KsKeyValueChange&,
                                                      void* context) {
    if (context != &kPickerContext) return;
    Ref<VXCompositionPickerController> controller = controller_.lock();
    if (!controller) return;
    // While the background is off, a new colour would not show. It is picked up when
    // drawsBackground changes, as applyBackground reads the stored colour then.
    if (keyPath == "backgroundColor" && !controller->pickerInfos()->drawsBackground()) return;
    applyBackground();
}

// Gives a result only when the layer hit is a preview itself. A point on a label, a band or the
// bare grid gives null.
VXCompositionCellLayer* VXCompositionPickerLayer::accessibilityHitTest(DyPoint point) {
    LyLayer* hit = hitTest(point);
    return ksCast<VXCompositionCellLayer>(hit);
}
