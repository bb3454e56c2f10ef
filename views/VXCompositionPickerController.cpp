/*
 * Runs a composition picker: it keeps the list and selection in infos_, divides the list into
 * pages and swaps grid layers in the picker layer, finding its views by name in a registry. A page
 * slide or zoom sets a state, makes its changes in a transaction and ends in finishChange, by way
 * of animationDidStop. While isScrolling_ is set, clicks, keys and page turns are held off, and a
 * selection on another page waits in pendingSelection_ until the slide ends. Default input values
 * have a lock of their own, since previews read them from other threads.
 */
#include "views/VXCompositionPickerController.h"

#include <algorithm>
#include <cmath>

#include "image/VXImage.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/core/KsWeakRef.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "platform/Ks/runloop/KsThread.h"
#include "platform/KsApp/KsEvent.h"
#include "platform/KsApp/KsScreen.h"
#include "platform/Ly/LyTransaction.h"
#include "runtime/VXCompositionRepository.h"
#include "views/VXCompositionCellLayer.h"
#include "views/VXCompositionPickerLayers.h"

KS_DEFINE_CLASS(VXCompositionPickerController, KsObject, ksFactory<VXCompositionPickerController>())

namespace {

// Passes animation callbacks on to the controller through a bare pointer. The controller owns the
// relay, so the relay is destroyed along with it.
class AnimationRelay : public LyAnimationDelegate {
public:
    explicit AnimationRelay(VXCompositionPickerController* controller) : controller_(controller) {}
    void animationDidStart(LyAnimation* animation) override { controller_->animationDidStart(animation); }
    void animationDidStop(LyAnimation* animation, bool finished) override {
        controller_->animationDidStop(animation, finished);
    }

private:
    VXCompositionPickerController* controller_;
};

const char* const kPickerLayerName = "pickerLayer";
const char* const kGridName = "pickerGridLayer";
const char* const kTransitionName = "pickerTransitionLayer";
const char* const kNavigationName = "navigationView";

// A transaction of the calling thread with implicit animations off.
struct StillTransaction {
    StillTransaction() {
        LyTransaction::begin();
        LyTransaction::setDisableActions(true);
    }
    // Committing in the destructor closes the transaction on early returns and exceptions too, so
    // begin and commit stay paired.
    ~StillTransaction() { LyTransaction::commit(); }
};

bool onMainThread() { return KsThread::isMainThread(); }

// Without a main screen the factor is 1, which leaves the points and margins multiplied by it
// unchanged.
double userSpaceScaleFactor() {
    KsScreen* screen = KsScreen::mainScreen();
    return screen ? screen->userSpaceScaleFactor() : 1.0;
}

}  // namespace

VXCompositionPickerDelegate::~VXCompositionPickerDelegate() = default;
VXCompositionPickerNavigation::~VXCompositionPickerNavigation() = default;

// One mutex serves all controllers. It is never deleted, so a thread that still renders while the
// process exits does not meet a destroyed mutex.
std::mutex& VXCompositionPickerController::inputValuesMutex() {
    // Previews read the default values while they render on their own threads.
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

// Held while relayoutPicker, resetGrid or finishChange replaces or removes the current grid; like
// the mutex above, it is shared by all controllers and never deleted.
std::mutex& VXCompositionPickerController::gridSetupMutex() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

VXCompositionPickerController::VXCompositionPickerController(VXCompositionPickerInfos* infos)
    : infos_(infos ? Ref(infos) : VXCompositionPickerInfos::make()),
      animationRelay_(std::make_unique<AnimationRelay>(this)) {}

VXCompositionPickerController::~VXCompositionPickerController() {
    KsNotificationCenter::defaultCenter().removeObserver(this);
}

// Serves the key that setLastUpdatedDefaultKey announces, so that an observer can read which input
// changed.
KsValue VXCompositionPickerController::valueForKey(const std::string& key) const {
    if (key == "lastUpdatedDefaultKey") return KsValue(lastUpdatedDefaultKey_);
    return KsKeyValueCoding::valueForKey(key);
}

void VXCompositionPickerController::registerView(KsObject* view, const std::string& name) {
    if (view)
        registry_[name] = view;
    else
        registry_.erase(name);
    // The count is taken at the moment of registration. The relaxed atomic store gives readers a
    // whole number but no ordering with other data.
    if (name == kGridName) {
        VXCompositionPickerGridLayer* grid = gridLayer();
        cellsCount_.store(grid ? grid->sublayers().size() : 0, std::memory_order_relaxed);
    }
}

KsObject* VXCompositionPickerController::viewForName(const std::string& name) const {
    auto it = registry_.find(name);
    return it == registry_.end() ? nullptr : it->second;
}

VXCompositionPickerLayer* VXCompositionPickerController::pickerLayer() const {
    return ksCast<VXCompositionPickerLayer>(viewForName(kPickerLayerName));
}

VXCompositionPickerGridLayer* VXCompositionPickerController::gridLayer() const {
    return ksCast<VXCompositionPickerGridLayer>(viewForName(kGridName));
}

VXCompositionPickerGridLayer* VXCompositionPickerController::transitionGridLayer() const {
    return ksCast<VXCompositionPickerGridLayer>(viewForName(kTransitionName));
}

VXCompositionPickerNavigation* VXCompositionPickerController::navigation() const {
    return dynamic_cast<VXCompositionPickerNavigation*>(viewForName(kNavigationName));
}

std::vector<VXCompositionPickerGridCellLayer*> VXCompositionPickerController::cells() const {
    VXCompositionPickerGridLayer* grid = gridLayer();
    return grid ? grid->cells() : std::vector<VXCompositionPickerGridCellLayer*>{};
}

VXCompositionPickerGridCellLayer* VXCompositionPickerController::cellAtIndex(size_t index) const {
    std::vector<VXCompositionPickerGridCellLayer*> all = cells();
    // A page may have fewer cells than the grid has places, so callers test for null instead of
    // checking the index first.
    return index < all.size() ? all[index] : nullptr;
}

void VXCompositionPickerController::updateNavigation() {
    if (VXCompositionPickerNavigation* bar = navigation()) {
        bar->update();
        bar->setNavigationHidden(pagesCount() < 2);
    }
}

void VXCompositionPickerController::tearDown(VXCompositionPickerGridLayer* grid, const char* name) {
    if (!grid) return;
    // Removing the layer may drop its last other reference, so this one keeps the grid alive to
    // the end of the function.
    Ref<VXCompositionPickerGridLayer> keep(grid);
    grid->sleep();
    // The name is cleared only while it still stands for this grid; another grid registered under
    // it stays.
    if (viewForName(name) == grid) registerView(nullptr, name);
    grid->removeFromSuperlayer();
}

// Pass false when the calling thread already holds gridSetupMutex, as relayoutPicker does:
// std::mutex is not recursive and must not be locked twice by one thread.
void VXCompositionPickerController::resetGrid(bool lock) {
    std::unique_lock<std::mutex> guard(gridSetupMutex(), std::defer_lock);
    if (lock) guard.lock();
    tearDown(gridLayer(), kGridName);
    tearDown(transitionGridLayer(), kTransitionName);
}

void VXCompositionPickerController::newCompositionsDidLoad(const Compositions& compositions) {
    if (!delegate_) return;
    for (const Ref<VXComposition>& c : compositions) delegate_->fireDidLoadComposition(c.get());
}

// relayoutPicker calls this with gridSetupMutex held, so nothing in here may lock it again.
void VXCompositionPickerController::setupGridWithCompositions(const Compositions& compositions) {
    VXCompositionPickerLayer* picker = pickerLayer();
    if (!picker) return;
    Ref<VXCompositionPickerGridLayer> grid = picker->gridWithCompositions(compositions);
    // The new grid is made before the old one is torn down, so when none can be made the old grid
    // stays in place.
    if (!grid) return;
    grid->wakeup();
    tearDown(gridLayer(), kGridName);
    registerView(grid.get(), kGridName);
    newCompositionsDidLoad(compositions);
    picker->addSublayer(grid.get());
}

void VXCompositionPickerController::relayoutPicker() {
    // Until the picker is ordered no grid is built; setOrderedState comes back here when that
    // changes.
    if (orderedState_ == kNotOrdered) return;
    {
        std::lock_guard<std::mutex> lock(gridSetupMutex());
        const Compositions* list = infos_->compositions();
        if (!list || list->empty())
            resetGrid(false);
        else
            setupGridWithCompositions(compositionsAtPage(currentPage_));
    }
    updateNavigation();
}

// Leaving kNotOrdered builds the grid and entering it drops the grid. Moves between the other
// states keep the grid and only resume or pause its previews.
void VXCompositionPickerController::setOrderedState(int64_t state) {
    if (state == orderedState_) return;
    StillTransaction still;
    const int64_t old = orderedState_;
    // The new state must be stored before the branches below, since relayoutPicker does nothing
    // while it still reads kNotOrdered.
    orderedState_ = state;
    if (old == kNotOrdered) {
        relayoutPicker();
        if (state == kOnScreen) resumeAnimation(false);
    } else if (state == kNotOrdered) {
        resetGrid(true);
    } else if (state == kOnScreen) {
        resumeAnimation(false);
    } else {
        pauseAnimation(false);
    }
}

void VXCompositionPickerController::wakeup() {
    if (VXCompositionPickerLayer* picker = pickerLayer()) picker->wakeup();
}

// Drops both the grid and the delegate. wakeup restores neither, so the delegate has to be set
// again before it hears of anything.
void VXCompositionPickerController::sleep() {
    if (VXCompositionPickerLayer* picker = pickerLayer()) picker->sleep();
    resetGrid(true);
    delegate_ = nullptr;
}

void VXCompositionPickerController::forEachPreview(bool exceptSelected, bool pause) {
    for (VXCompositionPickerGridCellLayer* cell : cells()) {
        if (exceptSelected && cell->selected()) continue;
        VXCompositionCellLayer* preview = cell->compositionLayer();
        if (!preview) continue;
        if (pause)
            preview->pauseAnimation();
        else
            preview->resumeAnimation();
    }
}

void VXCompositionPickerController::pauseAnimation(bool exceptSelected) {
    // When compositions are not being animated, the previews are left alone, so the callers need
    // not test for that.
    if (isAnimating()) forEachPreview(exceptSelected, true);
}

void VXCompositionPickerController::resumeAnimation(bool exceptSelected) {
    if (isAnimating()) forEachPreview(exceptSelected, false);
}

// Climbs from the hit layer to the nearest ancestor with an onMouseDown action, or gives null. The
// hit comes from a presentation tree, which is a copy, so the walk starts from its model layer,
// the one whose action is to run.
LyLayer* VXCompositionPickerController::actionLayerFrom(LyLayer* hit) const {
    for (LyLayer* l = hit ? hit->modelLayer() : nullptr; l; l = l->superlayer()) {
        Ref<KsObject> action = l->actionForKey("onMouseDown");
        if (action) return l;
    }
    return nullptr;
}

bool VXCompositionPickerController::mouseDown(DyPoint point) {
    // A click during a slide or a zoom change is swallowed: the answer is true, as for a handled
    // click, but no action runs.
    if (isScrolling_) return true;
    if (infos_->selectionMode() == 1 &&
        (pickerLayoutState_ == kLayoutExpanding || pickerLayoutState_ == kLayoutCollapsing))
        return true;
    VXCompositionPickerLayer* picker = pickerLayer();
    if (!picker) return false;
    const double s = userSpaceScaleFactor();
    Ref<LyLayer> presentation = picker->presentationLayer();
    // The presentation layer is tested so that the click meets what is on screen at that moment.
    // The point is first multiplied by the screen's scale factor; layerAtLocation takes its point
    // as given.
    LyLayer* found = actionLayerFrom(presentation->hitTest(DyPoint{point.x * s, point.y * s}));
    if (!found) return false;
    LyTransaction::flush();
    // The action may change the page or the grid and so remove this layer, hence the reference
    // held until the call is over.
    Ref<LyLayer> keep(found);
    found->runActionForKey("onMouseDown", found);
    return true;
}

LyLayer* VXCompositionPickerController::layerAtLocation(DyPoint point) {
    VXCompositionPickerLayer* picker = pickerLayer();
    if (!picker) return nullptr;
    Ref<LyLayer> presentation = picker->presentationLayer();
    return actionLayerFrom(presentation->hitTest(point));
}

int64_t VXCompositionPickerController::gotoNextPage() {
    if (isScrolling_) return currentPage_;
    const int64_t pages = pagesCount();
    if (pages < 1) return currentPage_;
    const int64_t old = currentPage_;
    // Wraps at the end: with 3 pages, page 2 is followed by page 0. With a single page the result
    // equals the old page, and pageChanged returns without doing anything.
    currentPage_ = old + 1 == pages ? 0 : old + 1;
    pageChanged(old, 1);
    return currentPage_;
}

int64_t VXCompositionPickerController::gotoPreviousPage() {
    if (isScrolling_) return currentPage_;
    const int64_t pages = pagesCount();
    if (pages < 1) return currentPage_;
    const int64_t old = currentPage_;
    // Wraps at the start: with 3 pages, page 0 goes back to page 2.
    currentPage_ = old < 1 ? pages - 1 : old - 1;
    pageChanged(old, -1);
    return currentPage_;
}

// Expects currentPage_ to hold the new page already. A direction above 0 brings the new page in
// from the side of larger x; otherwise it comes from the other side.
void VXCompositionPickerController::pageChanged(int64_t oldPage, int direction) {
    if (currentPage_ == oldPage) return;
    VXCompositionPickerLayer* picker = pickerLayer();
    VXCompositionPickerGridLayer* outgoing = gridLayer();
    if (orderedState_ == kNotOrdered || !picker || !outgoing) {
        // No grid on screen: the page changes without a slide.
        relayoutPicker();
        return;
    }
    isScrolling_ = true;
    if (VXCompositionPickerNavigation* bar = navigation()) bar->update();
    const Compositions page = compositionsAtPage(currentPage_);
    Ref<VXCompositionPickerGridLayer> incoming = picker->gridWithCompositions(page);
    if (!incoming) {
        isScrolling_ = false;
        return;
    }
    incoming->wakeup();
    // Both grids exist during the slide, so the incoming one goes by the transition name until
    // finishChange gives it the main one.
    registerView(incoming.get(), kTransitionName);
    const bool animated = infos_->allowsLayoutAnimations();
    const DyRect home = outgoing->frame();
    const auto width = static_cast<float>(home.size.width);
    {
        StillTransaction still;
        DyRect start = home;
        // With a home x of 0 and a width of 300, a forward slide starts the incoming grid at 300,
        // and the outgoing one later leaves for -300.
        start.origin.x += direction > 0 ? width : -width;
        incoming->setFrame(start);
        newCompositionsDidLoad(page);
        picker->addSublayer(incoming.get());
        if (animated) pauseAnimation(false);
    }
    // Sends out the start position by itself, so that the next transaction moves the grid from
    // there; in a single transaction the later frame would simply replace the earlier one.
    LyTransaction::flush();
    LyTransaction::begin();
    if (animated) {
        LyTransaction::setAnimationDuration(kPageSlideDuration);
        LyTransaction::setAnimationDelegate(animationRelay_.get());
    } else {
        LyTransaction::setDisableActions(true);
    }
    DyRect away = home;
    away.origin.x += direction > 0 ? -width : width;
    outgoing->setFrame(away);
    incoming->setFrame(home);
    LyTransaction::commit();
    // Without animation the relay is not set as delegate and no callback can come, so the change
    // is ended by hand. The null animation makes animationDidStop call finishChange directly.
    if (!animated) animationDidStop(nullptr, true);
}

void VXCompositionPickerController::handleSelectionInZoomMode(int64_t index) {
    // A zoom that is still under way must end first; a choice made in the meantime is ignored.
    if (pickerLayoutState_ != kLayoutGrid && pickerLayoutState_ != kLayoutZoomed) return;
    const int64_t old = infos_->selectedCompositionIndex();
    // Choosing the selected entry again means zooming back out: with 4 selected, index 4 gives
    // kNoSelection and the layout expands.
    const int64_t target = index == old ? kNoSelection : index;
    if (delegate_) delegate_->fireWillSelectComposition(compositionAt(target));
    // infos_ keeps the old selection until finishChange stores this one, so the delegate's "will"
    // call comes before the zoom and its "did" call after it.
    pendingSelection_ = target;
    const bool animated = infos_->allowsLayoutAnimations();
    if (target != kNoSelection && target != old) {
        pickerLayoutState_ = kLayoutCollapsing;
        {
            StillTransaction still;
            if (VXCompositionPickerNavigation* bar = navigation()) bar->setNavigationHidden(true);
            // Cells are counted within the page: index 14 on a page that starts at 12 is cell 2.
            const int64_t at = target - compositionIndexForPage(currentPage_);
            if (at >= 0)
                if (VXCompositionPickerGridCellLayer* cell = cellAtIndex(static_cast<size_t>(at)))
                    cell->setSelected(true);
            // Has to follow setSelected above, because the pause spares the cell that is marked as
            // selected.
            if (animated) pauseAnimation(true);
        }
        LyTransaction::flush();
    } else {
        pickerLayoutState_ = kLayoutExpanding;
    }
    LyTransaction::begin();
    if (animated) {
        LyTransaction::setAnimationDuration(kZoomDuration);
        LyTransaction::setAnimationDelegate(animationRelay_.get());
    } else {
        LyTransaction::setDisableActions(true);
    }
    // Called inside the transaction, so the layer changes the grid makes in answer to the new
    // state take the duration and delegate set above.
    if (VXCompositionPickerGridLayer* grid = gridLayer()) grid->layoutStateDidChange();
    LyTransaction::commit();
    if (!animated) animationDidStop(nullptr, true);
}

void VXCompositionPickerController::animationDidStart(LyAnimation*) {}

void VXCompositionPickerController::animationDidStop(LyAnimation* animation, bool finished) {
    if (!finished) return;
    if (!animation) {
        finishChange();
        return;
    }
    // Animations end while the tree is sampled: the change ends once that is over.
    if (finishScheduled_) return;
    // One transaction may animate several layers, and each can report its end. The flag folds
    // those reports into a single finishChange.
    finishScheduled_ = true;
    // The controller may be released before the main run loop gets to the block; the weak
    // reference then turns the block into nothing.
    WeakRef<VXCompositionPickerController> weak(this);
    KsRunLoop::main().perform([weak] {
        if (Ref<VXCompositionPickerController> self = weak.lock()) {
            self->finishScheduled_ = false;
            self->finishChange();
        }
    });
}

void VXCompositionPickerController::finishChange() {
    if (isScrolling_) {
        {
            StillTransaction still;
            {
                std::lock_guard<std::mutex> lock(gridSetupMutex());
                tearDown(gridLayer(), kGridName);
            }
            // The incoming grid is in the layer tree already, at its final frame, so only its name
            // in the registry has to change.
            if (VXCompositionPickerGridLayer* incoming = transitionGridLayer()) {
                registerView(incoming, kGridName);
                registerView(nullptr, kTransitionName);
            }
            isScrolling_ = false;
            if (infos_->allowsLayoutAnimations()) resumeAnimation(false);
        }
        if (pendingSelection_ != kNoSelection) {
            // Copied and cleared before the call, which may set a new pending selection. The page
            // is the right one by now, so the entry can be selected inside the grid.
            const int64_t pending = pendingSelection_;
            pendingSelection_ = kNoSelection;
            setSelectedCompositionIndex(pending);
        }
        return;
    }
    // A report that arrives with no slide or zoom under way has nothing to finish.
    if (pickerLayoutState_ != kLayoutExpanding && pickerLayoutState_ != kLayoutCollapsing) return;
    {
        StillTransaction still;
        // The state goes from its transitional value to the resting one before the grid is told,
        // so the grid lays itself out for the settled state.
        if (pickerLayoutState_ == kLayoutExpanding) {
            pickerLayoutState_ = kLayoutGrid;
            if (infos_->allowsLayoutAnimations()) resumeAnimation(false);
            if (VXCompositionPickerNavigation* bar = navigation()) bar->setNavigationHidden(pagesCount() < 2);
        } else {
            pickerLayoutState_ = kLayoutZoomed;
        }
        if (VXCompositionPickerGridLayer* grid = gridLayer()) grid->layoutStateDidChange();
    }
    // Cleared before the delegate is called, so a selection made from its callback does not find
    // the old pending value.
    const int64_t pending = pendingSelection_;
    pendingSelection_ = kNoSelection;
    infos_->setSelectedCompositionIndex(pending);
    if (delegate_) delegate_->fireDidSelectComposition();
}

void VXCompositionPickerController::setCompositionsFromRepositoryWithProtocol(
    const std::optional<std::string>& protocol, const std::optional<KsDictionary>& attributes,
    const std::vector<Ref<VXCompositionSortDescriptor>>* sortedBy) {
    if (!protocol) KsException::raise(KsGenericException, "Argument \"%s\" cannot be null", "protocol");
    isScrolling_ = false;
    // A repository set on this controller takes precedence over the shared one.
    VXCompositionRepository* repository =
        repository_ ? repository_.get() : VXCompositionRepository::sharedCompositionRepository();
    setCompositions(repository->compositionsWithProtocols(KsArray{*protocol}, attributes, sortedBy));
}

void VXCompositionPickerController::setCompositions(Compositions compositions) {
    isScrolling_ = false;
    repositoryList_ = std::move(compositions);
    currentPage_ = 0;
    forceUpdateCompositions();
    // When an empty selection is not allowed, index 0 is selected at once. An empty list has
    // nothing to select, so it ends with kNoSelection even then.
    if (!infos_->allowsEmptySelection() && !repositoryList_.empty()) {
        if (delegate_) delegate_->fireWillSelectComposition(repositoryList_.front().get());
        infos_->setSelectedCompositionIndex(0);
    } else {
        if (delegate_) delegate_->fireWillSelectComposition(nullptr);
        infos_->setSelectedCompositionIndex(kNoSelection);
    }
    if (delegate_) delegate_->fireDidSelectComposition();
    if (orderedState_ != kNotOrdered) relayoutPicker();
}

VXCompositionPickerController::Compositions VXCompositionPickerController::compositionsWithIdentity(
    const Compositions& list) const {
    Compositions out = list;
    const uint64_t capacity = gridCapacity();
    // An identity on each page needs at least one more place beside it; with a capacity of 1 the
    // division by capacity - 1 below would be by zero.
    if (capacity < 2 || list.empty()) return out;
    const uint64_t half = capacity / 2;
    // One place on each page goes to the identity, so a page holds capacity - 1 entries of the
    // list: 20 entries at a capacity of 9 need ceil(20 / 8) = 3 pages.
    const auto pages = static_cast<uint64_t>(std::ceil(static_cast<float>(list.size()) / (capacity - 1)));
    Ref<VXComposition> identity(VXComposition::identityComposition());
    for (uint64_t p = 0; p < pages; ++p) {
        // The list has grown by one entry for each page done. In the example the sizes are 20, 21
        // and 22, which leaves 20, 12 and 4 entries from the start of pages 0, 1 and 2.
        const uint64_t remaining = out.size() - p * capacity;
        // The identity goes to the middle of a full page, or to the middle of the entries on a
        // short one. With half = 4 it lands at 4, 13 and 22; a last page with 2 entries left would
        // get it between them.
        const uint64_t at = p * capacity + (remaining < half ? remaining / 2 : half);
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), identity);
        // Pads the last page with further identities. In the example it has 4 entries and one
        // identity, 5 of 9 places, so the list grows from 23 to 27.
        if (p + 1 == pages && infos_->fillsPicker() && remaining + 1 < capacity)
            out.resize((p + 1) * capacity, identity);
    }
    return out;
}

void VXCompositionPickerController::forceUpdateCompositions() {
    // Has to be read before the new list is stored, because the selected index refers to the old
    // list.
    VXComposition* selected = selectedComposition();
    Compositions shown =
        infos_->allowsIdentitySelection() ? compositionsWithIdentity(repositoryList_) : repositoryList_;
    int64_t index = kNoSelection;
    if (selected) {
        auto it =
            std::find_if(shown.begin(), shown.end(), [&](const Ref<VXComposition>& c) { return c.get() == selected; });
        if (it != shown.end()) index = it - shown.begin();
    }
    const bool hadSelection = selected != nullptr;
    infos_->setCompositions(std::move(shown));
    // The selection follows its composition to the new index and becomes kNoSelection when the
    // composition is no longer listed. If nothing was selected, the index is not touched.
    if (hadSelection) infos_->setSelectedCompositionIndex(index);
}

uint64_t VXCompositionPickerController::gridCapacity() const {
    return infos_->numberOfRows() * infos_->numberOfColumns();
}

DySize VXCompositionPickerController::gridSize() const {
    return DySize{static_cast<double>(infos_->numberOfColumns()), static_cast<double>(infos_->numberOfRows())};
}

int64_t VXCompositionPickerController::pagesCountForCompositionsCount(uint64_t count) const {
    // Rounds up: 10 entries at a capacity of 9 make 2 pages. An empty list has 0 pages, which the
    // page-turning methods take as nothing to do.
    return static_cast<int64_t>(std::ceil(static_cast<float>(count) / static_cast<float>(gridCapacity())));
}

int64_t VXCompositionPickerController::pagesCount() const {
    const Compositions* list = infos_->compositions();
    return pagesCountForCompositionsCount(list ? list->size() : 0);
}

VXCompositionPickerController::Compositions VXCompositionPickerController::compositionsAtPage(int64_t page) const {
    const Compositions* list = infos_->compositions();
    const int64_t start = compositionIndexForPage(page);
    if (!list || page < 0 || start >= static_cast<int64_t>(list->size())) return {};
    // The last page may be short: 20 entries at a capacity of 9 give pages of 9, 9 and 2. A page
    // outside the list has come back empty above.
    const int64_t length = std::min<int64_t>(static_cast<int64_t>(gridCapacity()), list->size() - start);
    return Compositions(list->begin() + start, list->begin() + start + length);
}

DyRect VXCompositionPickerController::expandedGridFrame() const {
    if (infos_->selectionMode() == 1) return expandedGridFrame_;
    // Outside zoom mode the grid is inset vertically: a frame at y 0 with height 100 becomes y 3
    // and height 96, which leaves 3 units free at one end and 1 at the other.
    DyRect frame = expandedGridFrame_;
    frame.origin.y += 3;
    frame.size.height -= 4;
    return frame;
}

DySize VXCompositionPickerController::cellSize() const {
    const DySize grid = expandedGridFrame().size;
    const double s = userSpaceScaleFactor();
    const double m = 8 * s;
    const DySize ratio = infos_->compositionAspectRatio();
    // A ratio of 0 by 0 means that none is set, and the shape of the whole grid is used instead.
    const float a = ratio.width == 0 && ratio.height == 0 ? static_cast<float>(grid.width / grid.height)
                                                          : static_cast<float>(ratio.width / ratio.height);
    const double cw = grid.width / infos_->numberOfColumns();
    const double ch = grid.height / infos_->numberOfRows();
    const float ca = static_cast<float>(cw / ch);
    const double f = fontHeight_ > 0 ? fontHeight_ : VXCompositionPickerGridCellLayer::fontHeight();
    // A line for the name is taken off the height only when names are shown.
    const double uh = infos_->showsCompositionNames() ? ch - f * s : ch;
    // The preview is wider in shape than the cell, so the width limits it. A cell of 100 by 100
    // with a margin of 8 and a ratio of 4:3 gives 92 by 75 - 6 = 69, which is 4:3 again.
    if (a > ca) return DySize{cw - m, cw / a - m / a};
    // Here the height is the limit. With 88 left above the name, a margin of 8 and a ratio of 0.5,
    // the preview is 44 - 4 = 40 wide and 80 high.
    return DySize{a * uh - a * m, uh - m};
}

VXComposition* VXCompositionPickerController::compositionAt(int64_t index) const {
    const Compositions* list = infos_->compositions();
    if (!list || index < 0 || index >= static_cast<int64_t>(list->size())) return nullptr;
    return (*list)[index].get();
}

VXComposition* VXCompositionPickerController::selectedComposition() const {
    return compositionAt(infos_->selectedCompositionIndex());
}

// Stores the index between the delegate's two calls and leaves the cells alone; marking them is up
// to the caller.
void VXCompositionPickerController::storeSelection(int64_t index) {
    if (delegate_) delegate_->fireWillSelectComposition(compositionAt(index));
    infos_->setSelectedCompositionIndex(index);
    if (delegate_) delegate_->fireDidSelectComposition();
}

void VXCompositionPickerController::setSelectedComposition(VXComposition* composition) {
    if (!composition && !infos_->allowsEmptySelection())
        KsException::raise(KsInvalidArgumentException,
                           "Empty selection should not be empty.Use "
                           "setAllowsEmptySelection: before setting empty selection.");
    if (isScrolling_) return;
    if (!composition) {
        setSelectedCompositionIndex(kNoSelection);
        return;
    }
    const Compositions* list = infos_->compositions();
    if (VXComposition::isCompositionIdentity(composition) && infos_->allowsIdentitySelection()) {
        int64_t found = kNoSelection;
        if (list) {
            // The identity can be listed once for each page, so the search begins at the current
            // page and prefers the one in view, which needs no slide.
            for (int64_t i = std::max<int64_t>(0, compositionIndexForPage(currentPage_));
                 i < static_cast<int64_t>(list->size()); ++i) {
                if ((*list)[i].get() == composition) {
                    found = i;
                    break;
                }
            }
        }
        setSelectedCompositionIndex(found);
        return;
    }
    if (list) {
        auto it = std::find_if(list->begin(), list->end(),
                               [&](const Ref<VXComposition>& c) { return c.get() == composition; });
        if (it != list->end()) {
            setSelectedCompositionIndex(it - list->begin());
            return;
        }
    }
    KsException::raise(KsInvalidArgumentException, "Composition unknown");
}

void VXCompositionPickerController::setSelectedCompositionIndex(int64_t index) {
    const int64_t current = infos_->selectedCompositionIndex();
    // The slide follows the order of the indices: from 3 to 12 it runs forward, from 12 to 3
    // backward, and forward when nothing was selected.
    const int direction = current == kNoSelection ? 1 : (current > index ? -1 : 1);
    setSelectedCompositionIndex(index, direction);
}

void VXCompositionPickerController::setSelectedCompositionIndex(int64_t index, int direction) {
    // Off screen the selection is stored at once, without a slide or zoom.
    if (orderedState_ != kOnScreen) {
        storeSelection(index);
        return;
    }
    const auto capacity = static_cast<int64_t>(gridCapacity());
    if (index != kNoSelection && index / capacity != currentPage_) {
        // Index 20 at a capacity of 9 lies on page 2, so from page 0 the picker slides there first
        // and finishChange selects the entry afterwards. This must be set before pageChanged,
        // because without animation finishChange runs inside that call.
        pendingSelection_ = index;
        const int64_t old = currentPage_;
        currentPage_ = index / capacity;
        pageChanged(old, direction);
        return;
    }
    setSelectedCompositionIndexInsideGrid(index);
}

void VXCompositionPickerController::setSelectedCompositionIndexInsideGrid(int64_t index) {
    if (infos_->selectionMode() == 1)
        handleSelectionInZoomMode(index);
    else
        handleSelectionInFocusRingMode(index);
}

void VXCompositionPickerController::handleSelectionInFocusRingMode(int64_t index) {
    const int64_t old = infos_->selectedCompositionIndex();
    if (index == old) return;
    if (index == kNoSelection && !infos_->allowsEmptySelection()) return;
    const int64_t start = compositionIndexForPage(currentPage_);
    const auto capacity = static_cast<int64_t>(gridCapacity());
    VXCompositionPickerGridCellLayer* oldCell = nullptr;
    // After a slide the old selection may lie on another page; it then has no cell in this grid,
    // and there is nothing to unmark.
    if (old != kNoSelection && old - start >= 0 && old - start < capacity)
        oldCell = cellAtIndex(static_cast<size_t>(old - start));
    storeSelection(index);
    // The marks change at once, with implicit animations off, and only after both delegate calls
    // have been made.
    StillTransaction still;
    if (oldCell) oldCell->setSelected(false);
    if (index != kNoSelection && index - start >= 0)
        if (VXCompositionPickerGridCellLayer* cell = cellAtIndex(static_cast<size_t>(index - start)))
            cell->setSelected(true);
}

bool VXCompositionPickerController::keyDown(KsEvent* event) {
    const int64_t sel = infos_->selectedCompositionIndex();
    const Compositions* list = infos_->compositions();
    // A false answer leaves the event to the caller. Without a selection there is no place to move
    // from, and in zoom mode the arrow keys do not move the selection.
    if (sel == kNoSelection || infos_->selectionMode() == 1 || !list || list->empty() || isScrolling_) return false;
    const std::u16string& characters = event ? event->characters() : std::u16string();
    const char16_t key = characters.empty() ? 0 : characters.front();
    const auto n = static_cast<int64_t>(list->size());
    const auto columns = static_cast<int64_t>(infos_->numberOfColumns());
    const auto rows = static_cast<int64_t>(infos_->numberOfRows());
    // The row is counted within the page: in a 3 by 3 grid, index 13 on a page that starts at 9 is
    // in row 1.
    const int64_t row = (sel - compositionIndexForPage(currentPage_)) / columns;
    int64_t next;
    int direction = -1;
    switch (key) {
        // Up in the top row and Down in the bottom row keep the selection where it is, so these
        // keys do not step to the neighbouring page.
        case KsUpArrowFunctionKey: next = row < 1 ? (sel >= n ? 0 : sel) : sel - columns; break;
        case KsDownArrowFunctionKey: next = row >= rows - 1 ? (sel >= n ? 0 : sel) : sel + columns; break;
        case KsLeftArrowFunctionKey: next = sel - 1; break;
        case KsRightArrowFunctionKey:
            next = sel + 1;
            direction = 1;
            break;
        // Other keys are offered to the delegate, whose answer becomes the result.
        default: return delegate_ && delegate_->fireKeyDown(event);
    }
    if (next < 0) next = n - 1;
    // Steps past the end go to the first entry: Right from the last one does, and so does Down
    // from 18 among 20 entries in 3 columns, which gives 21.
    if (next >= n) next = 0;
    // The direction comes from the key, not from the indices, so Right from the last entry to
    // index 0 still slides forward, and Left from 0 to the last slides back.
    setSelectedCompositionIndex(next, direction);
    return true;
}

void VXCompositionPickerController::setNumberOfRows(uint64_t rows) {
    // At least one row is kept, because the page count and the page of an index are found by
    // dividing by rows times columns.
    rows = std::max<uint64_t>(rows, 1);
    if (rows == infos_->numberOfRows()) return;
    infos_->setNumberOfRows(rows);
    // The row count changes the cell size, so the scaled images are redone before relayoutPicker
    // builds the previews that read them.
    updateOptimizedDefaultValues();
    // The places of the identities depend on the page capacity, so the shown list is built anew as
    // well.
    forceUpdateCompositions();
    currentPage_ = 0;
    relayoutPicker();
}

// Takes the same steps as setNumberOfRows, since cell size and page capacity depend on both
// numbers.
void VXCompositionPickerController::setNumberOfColumns(uint64_t columns) {
    columns = std::max<uint64_t>(columns, 1);
    if (columns == infos_->numberOfColumns()) return;
    infos_->setNumberOfColumns(columns);
    updateOptimizedDefaultValues();
    forceUpdateCompositions();
    currentPage_ = 0;
    relayoutPicker();
}

void VXCompositionPickerController::setFillsPicker(bool fills) {
    if (fills == infos_->fillsPicker()) return;
    infos_->setFillsPicker(fills);
    // The padding consists of identities, so filling turns them on. Turning filling off again
    // leaves them allowed.
    if (fills) infos_->setAllowsIdentitySelection(true);
    forceUpdateCompositions();
    relayoutPicker();
}

// Pass false for relayout to update only the list; the grid on screen then stays as it is until
// the next relayoutPicker.
void VXCompositionPickerController::setAllowsIdentitySelection(bool allows, bool relayout) {
    if (allows == infos_->allowsIdentitySelection()) return;
    infos_->setAllowsIdentitySelection(allows);
    forceUpdateCompositions();
    if (relayout) relayoutPicker();
}

void VXCompositionPickerController::setBackgroundColor(DyColor* color) {
    Ref<DyColor> calibrated = color ? VXPickerDrawingColor(color) : nullptr;
    infos_->setBackgroundColor(calibrated.get());
}

void VXCompositionPickerController::setDrawsBackground(bool draws) {
    if (draws != infos_->drawsBackground()) infos_->setDrawsBackground(draws);
}

void VXCompositionPickerController::setFlipCellsHorizontally(bool flip) {
    if (flip != infos_->flipCellsHorizontally()) infos_->setFlipCellsHorizontally(flip);
}

void VXCompositionPickerController::setZoomsOnSelection(bool zooms) {
    if (zooms) {
        // Zoom mode shows the plain grid when nothing is selected, so an empty selection must be
        // possible; setAllowsEmptySelection keeps it so while the mode lasts.
        infos_->setAllowsEmptySelection(true);
        infos_->setSelectionMode(1);
        infos_->setSelectedCompositionIndex(kNoSelection);
    } else {
        infos_->setSelectionMode(0);
    }
}

void VXCompositionPickerController::setAllowsEmptySelection(bool allows) {
    infos_->setAllowsEmptySelection(infos_->selectionMode() == 1 ? true : allows);
}

void VXCompositionPickerController::setCompositionAspectRatio(DySize ratio) {
    const bool zero = ratio.width == 0 && ratio.height == 0;
    // The comparison is negated so that a ratio that is not a number is refused as well. 0 by 0 is
    // let through as the sign for no ratio.
    if (!zero && !(ratio.width / ratio.height > 0.0))
        KsException::raise(KsGenericException, "Argument \"%s\" does not verify \"%s\"", "ratio",
                           "(ratio.width / ratio.height) > 0.0");
    infos_->setCompositionAspectRatio(ratio);
}

// A null result means that there is no special value for the key, and readers fall back on the
// original in infos_. Only the three image inputs are treated here.
KsValue VXCompositionPickerController::newOptimizedDefaultValue(const KsValue& value, const std::string& key,
                                                                DySize size) const {
    if (disableOptimizations_) return KsValue::null();
    if (key != VXCompositionInputImageKey && key != VXCompositionInputSourceImageKey &&
        key != VXCompositionInputDestinationImageKey)
        return KsValue::null();
    Ref<VXImage> image(value.getIfObject<VXImage>());
    if (!image) image = VXImage::createImageWithSource(value, nullptr);
    if (!image) return KsValue::null();
    // An infinite image has no finite bounds to scale from, so it is kept as it is.
    if (image->isInfinite()) return KsValue(image);
    const double cw = std::ceil(size.width), ch = std::ceil(size.height);
    const DySize bounds = image->bounds().size;
    // Up to a fifth larger than the cell is accepted without scaling: for a cell of 100 by 75, an
    // image of 120 by 90 is kept.
    if (bounds.width <= 1.2 * cw && bounds.height <= 1.2 * ch) return KsValue(image);
    // The smaller factor makes both sides fit: 400 by 200 into 100 by 75 gives min(0.25, 0.375) =
    // 0.25, so the image becomes 100 by 50.
    const double scale = std::min(cw / bounds.width, ch / bounds.height);
    Ref<VXImage> scaled = image->createScaledImage(scale, scale);
    return scaled ? KsValue(scaled) : KsValue::null();
}

void VXCompositionPickerController::updateOptimizedDefaultValues() {
    std::lock_guard<std::mutex> lock(inputValuesMutex());
    const DySize size = cellSize();
    // Only keys that have an optimized value are redone. Each starts from the original in infos_,
    // so repeated size changes do not scale an image that was scaled before.
    for (const std::string& key : optimizedValues_.keys()) {
        const KsValue* value = infos_->defaultValues().find(key);
        KsValue optimized = value ? newOptimizedDefaultValue(*value, key, size) : KsValue::null();
        if (optimized.isNull())
            optimizedValues_.remove(key);
        else
            optimizedValues_.set(key, std::move(optimized));
    }
}

// The will and did calls are made even when the key is the same as last time, so a second change
// to one input is announced too.
void VXCompositionPickerController::setLastUpdatedDefaultKey(const std::string& key) {
    willChangeValueForKey("lastUpdatedDefaultKey");
    lastUpdatedDefaultKey_ = key;
    didChangeValueForKey("lastUpdatedDefaultKey");
}

void VXCompositionPickerController::setDefaultValue(const KsValue& value, const std::string& key) {
    bool announce = false;
    {
        std::lock_guard<std::mutex> lock(inputValuesMutex());
        KsValue optimized = value.isNull() ? KsValue::null() : newOptimizedDefaultValue(value, key, cellSize());
        if (optimized.isNull())
            optimizedValues_.remove(key);
        else
            optimizedValues_.set(key, std::move(optimized));
        // The original is kept beside the optimized value, since a later change of cell size needs
        // it.
        infos_->mutableDefaultValues().set(key, value);
        announce = !isScrolling_;
    }
    // Previews take the input-values lock when they pick the key up.
    if (announce) setLastUpdatedDefaultKey(key);
    // A thread without a running run loop would not commit its implicit transaction by itself, so
    // the changes are flushed here.
    if (!onMainThread() && !isScrolling_) LyTransaction::flush();
}

KsValue VXCompositionPickerController::defaultValueForInputKey(const std::string& key) const {
    std::lock_guard<std::mutex> lock(inputValuesMutex());
    return defaultValueForInputKeyLocked(key);
}

bool VXCompositionPickerController::setValueForInputKey(const KsValue& value, const std::string& key,
                                                        VXComposition* composition) {
    // During a slide the value goes to the incoming grid, because the other one is torn down when
    // the slide ends.
    VXCompositionPickerGridLayer* grid = isScrolling_ ? transitionGridLayer() : gridLayer();
    VXCompositionPickerGridCellLayer* cell = grid ? grid->cellForComposition(composition) : nullptr;
    if (!cell || !cell->compositionLayer()) return false;
    cell->compositionLayer()->setUpdatedCompositionValue(value, key);
    if (!onMainThread()) LyTransaction::flush();
    return true;
}

// The caller must hold inputValuesMutex already; defaultValueForInputKey is the variant that takes
// it.
KsValue VXCompositionPickerController::defaultValueForInputKeyLocked(const std::string& key) const {
    if (const KsValue* optimized = optimizedValues_.find(key)) return *optimized;
    const KsValue* value = infos_->defaultValues().find(key);
    return value ? *value : KsValue::null();
}

bool VXCompositionPickerController::hasOptimizedDefaultValue(const std::string& key) const {
    std::lock_guard<std::mutex> lock(inputValuesMutex());
    return optimizedValues_.contains(key);
}

void VXCompositionPickerController::resetDefaultInputValues() {
    std::vector<std::string> keys;
    {
        std::lock_guard<std::mutex> lock(inputValuesMutex());
        optimizedValues_.clear();
        keys = infos_->defaultValues().keys();
        // The values become null but the keys stay, so a later reset still announces them.
        for (const std::string& key : keys) infos_->mutableDefaultValues().set(key, KsValue::null());
    }
    // Runs after the lock is released, because previews that pick up a key take the same lock.
    for (const std::string& key : keys) setLastUpdatedDefaultKey(key);
    LyTransaction::flush();
}

// Applies to values set or refreshed from now on; optimized values already stored stay until then.
void VXCompositionPickerController::setOptimizesParameters(bool optimizes) { disableOptimizations_ = !optimizes; }

void VXCompositionPickerController::startAnimation() {
    if (isAnimating()) return;
    infos_->setAnimateCompositions(true);
    if (delegate_) delegate_->fireDidStartAnimating();
}

void VXCompositionPickerController::stopAnimation() {
    if (!isAnimating()) return;
    // The delegate is told before the flag in infos_ changes, whereas startAnimation tells it
    // afterwards.
    if (delegate_) delegate_->fireWillStopAnimating();
    infos_->setAnimateCompositions(false);
}
