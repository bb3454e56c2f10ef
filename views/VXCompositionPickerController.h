#pragma once
// The decisions of the composition picker: which compositions of the repository are listed, how
// they are paged, which one is selected, and which default input values the previews get. It
// owns the settings object the picker's layers read and observe, and tells its delegate (the
// picker view) about selections and playback.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Ks/core/KsGeometry.h"
#include "platform/Ks/core/KsKeyValueCoding.h"
#include "platform/Ks/core/KsValue.h"
#include "runtime/VXCompositionRepository.h"
#include "views/VXCompositionPickerInfos.h"

class KsEvent;
class LyAnimation;
class LyAnimationDelegate;
class LyLayer;
class VXCompositionPickerGridCellLayer;
class VXCompositionPickerGridLayer;
class VXCompositionPickerLayer;

class VX_EXPORT VXCompositionPickerDelegate {
public:
    virtual ~VXCompositionPickerDelegate();
    virtual void fireWillSelectComposition(VXComposition* composition) = 0;
    virtual void fireDidSelectComposition() = 0;
    virtual void fireDidLoadComposition(VXComposition* composition) = 0;
    virtual void fireDidStartAnimating() = 0;
    virtual void fireWillStopAnimating() = 0;
    // A key the picker does not handle; the answer is the picker's.
    virtual bool fireKeyDown(KsEvent* event) = 0;
};

// What the controller asks of the page navigation bar it finds under "navigationView".
class VX_EXPORT VXCompositionPickerNavigation {
public:
    virtual ~VXCompositionPickerNavigation();
    // The page labels follow the current page and the page count.
    virtual void update() = 0;
    virtual void setNavigationHidden(bool hidden) = 0;
};

class VX_EXPORT VXCompositionPickerController : public KsObject, public KsKeyValueCoding {
    KS_DECLARE_CLASS(VXCompositionPickerController)
public:
    // Layout states of zoom-on-selection.
    enum : int64_t { kLayoutExpanding = 0, kLayoutGrid = 1, kLayoutCollapsing = 2, kLayoutZoomed = 3 };
    // On-screen states.
    enum : int64_t { kNotOrdered = 0, kOnScreen = 1, kPaused = 2 };
    // Page slides and zoom steps, when layout animations are allowed.
    static constexpr double kPageSlideDuration = 0.5;
    static constexpr double kZoomDuration = 1.0;

    using Compositions = VXCompositionPickerInfos::Compositions;
    static constexpr int64_t kNoSelection = VXCompositionPickerInfos::kNoSelection;

    explicit VXCompositionPickerController(VXCompositionPickerInfos* infos = nullptr);
    static Ref<VXCompositionPickerController> make(VXCompositionPickerInfos* infos) {
        return makeRef<VXCompositionPickerController>(infos);
    }

    VXCompositionPickerInfos* pickerInfos() const { return infos_.get(); }

    // Process-wide locks of every picker: the default values, the optimised ones and every
    // preview's pending values; the building and tearing down of grids. Grids are built with the
    // second held and take the first inside it, never the other way round.
    static std::mutex& inputValuesMutex();
    static std::mutex& gridSetupMutex();

    // Objects by name, not retained: "pickerLayer", "pickerGridLayer", "pickerTransitionLayer",
    // "navigationView". Null removes the entry.
    void registerView(KsObject* view, const std::string& name);
    KsObject* viewForName(const std::string& name) const;
    VXCompositionPickerLayer* pickerLayer() const;
    VXCompositionPickerGridLayer* gridLayer() const;
    VXCompositionPickerGridLayer* transitionGridLayer() const;
    // The cells of the current page's grid; their count may be asked from any thread (previews
    // rendering on their own threads throttle by it).
    std::vector<VXCompositionPickerGridCellLayer*> cells() const;
    size_t cellsCount() const { return cellsCount_.load(std::memory_order_relaxed); }
    VXCompositionPickerGridCellLayer* cellAtIndex(size_t index) const;

    // Rebuilds the current page while the picker is on screen or paused.
    void relayoutPicker();
    // 0 not ordered (no grid), 1 on screen, 2 paused (off screen or inactive).
    void setOrderedState(int64_t state);
    // The layer picker starts observing its settings; `sleep` also tears the grid down and clears
    // the delegate.
    void wakeup();
    void sleep();

    // A click at a point of the view: whether it was consumed.
    bool mouseDown(DyPoint point);
    // The first layer up from the one under the point that answers clicks, or null.
    LyLayer* layerAtLocation(DyPoint point);

    // Pages: next and previous wrap at both ends; both answer the page now current.
    int64_t gotoNextPage();
    int64_t gotoPreviousPage();
    int64_t pickerLayoutState() const { return pickerLayoutState_; }
    void setPickerLayoutState(int64_t state) { pickerLayoutState_ = state; }
    DyRect selectionZoomRect() const { return selectionZoomRect_; }
    void setSelectionZoomRect(DyRect rect) { selectionZoomRect_ = rect; }
    double windowContentsScale() const { return windowContentsScale_; }
    void setWindowContentsScale(double scale) { windowContentsScale_ = scale; }
    // The end of the animations of a page change or a zoom step.
    void animationDidStart(LyAnimation* animation);
    void animationDidStop(LyAnimation* animation, bool finished);
    // Not retained.
    void setDelegate(VXCompositionPickerDelegate* delegate) { delegate_ = delegate; }
    VXCompositionPickerDelegate* delegate() const { return delegate_; }
    // The repository lists come from; the shared one unless set (null restores it).
    void setCompositionRepository(VXCompositionRepository* repository) { repository_ = Ref(repository); }

    // Raises "Argument "protocol" cannot be null" for a null protocol.
    void setCompositionsFromRepositoryWithProtocol(const std::optional<std::string>& protocol,
                                                   const std::optional<KsDictionary>& attributes,
                                                   const std::vector<Ref<VXCompositionSortDescriptor>>* sortedBy);
    // A list of the host's own (compositions of a folder, say) in place of the repository's, in
    // the order given; selection and pages start over as for a repository list.
    void setCompositions(Compositions compositions);
    // The list the repository answered, before identity entries are mixed in.
    const Compositions& repositoryCompositions() const { return repositoryList_; }
    // The repository list with one identity entry centred on each page (and, with fillsPicker,
    // the last page padded with them); unchanged for a grid of fewer than two cells.
    Compositions compositionsWithIdentity(const Compositions& list) const;
    void forceUpdateCompositions();

    // Paging.
    uint64_t gridCapacity() const;
    DySize gridSize() const;
    int64_t pagesCount() const;
    int64_t pagesCountForCompositionsCount(uint64_t count) const;
    int64_t compositionIndexForPage(int64_t page) const { return page * static_cast<int64_t>(gridCapacity()); }
    // Empty for a page outside the list.
    Compositions compositionsAtPage(int64_t page) const;
    int64_t currentPage() const { return currentPage_; }
    void setCurrentPage(int64_t page) { currentPage_ = page; }

    // Preview size inside a grid cell; `labelHeight` is the name labels' font height.
    DySize cellSize() const;
    void setLabelFontHeight(double height) { fontHeight_ = height; }
    void setExpandedGridFrame(DyRect frame) { expandedGridFrame_ = frame; }
    // 4 units lower and 3 units higher in focus-ring mode than the stored frame.
    DyRect expandedGridFrame() const;

    // Selection. Raises the invalid-argument exception for a null composition while the empty
    // selection is not allowed and for a composition that is not listed.
    VXComposition* selectedComposition() const;
    void setSelectedComposition(VXComposition* composition);
    void setSelectedCompositionIndex(int64_t index);
    // `direction` (+1 or -1): the way the page slides when the index lies on another page.
    void setSelectedCompositionIndex(int64_t index, int direction);
    void setSelectedCompositionIndexInsideGrid(int64_t index);
    bool isScrolling() const { return isScrolling_; }
    int64_t orderedState() const { return orderedState_; }
    int64_t pendingSelection() const { return pendingSelection_; }

    // Arrow keys move the selection (wrapping at both ends of the list); other keys go to the
    // delegate.
    bool keyDown(KsEvent* event);

    // Settings with checks or side effects. Rows and columns below 1 are stored as 1.
    void setNumberOfRows(uint64_t rows);
    void setNumberOfColumns(uint64_t columns);
    void setFillsPicker(bool fills);
    void setAllowsIdentitySelection(bool allows) { setAllowsIdentitySelection(allows, true); }
    void setAllowsIdentitySelection(bool allows, bool relayout);
    void setZoomsOnSelection(bool zooms);
    void setAllowsEmptySelection(bool allows);
    // Raises unless the size is zero or its width / height is above 0.
    void setCompositionAspectRatio(DySize ratio);
    void setBackgroundColor(DyColor* color);
    void setDrawsBackground(bool draws);
    bool flipCellsHorizontally() const { return infos_->flipCellsHorizontally(); }
    void setFlipCellsHorizontally(bool flip);
    void setShowsCompositionNames(bool shows) { infos_->setShowsCompositionNames(shows); }
    void setCellBackgroundColor(DyColor* color) { infos_->setCellBackgroundColor(color); }
    void setAllowsLayoutAnimations(bool allows) { infos_->setAllowsLayoutAnimations(allows); }
    void setSelectionMode(int64_t mode) { infos_->setSelectionMode(mode); }
    void setMaxAnimationFrameRate(float rate) { infos_->setMaxAnimationFrameRate(rate); }

    // Default input values: a null value is stored as the null marker, which gives each preview
    // its composition's own value back. Large images for the image inputs are scaled down once
    // to the preview size.
    void setDefaultValue(const KsValue& value, const std::string& key);
    KsValue defaultValueForInputKey(const std::string& key) const;
    // The same with the input-values lock held by the caller (previews, before a frame).
    KsValue defaultValueForInputKeyLocked(const std::string& key) const;
    // A value for the preview of one composition on the page shown (the incoming page during a
    // slide); false when no preview shows it.
    bool setValueForInputKey(const KsValue& value, const std::string& key, VXComposition* composition);
    void resetDefaultInputValues();
    bool optimizesParameters() const { return !disableOptimizations_; }
    void setOptimizesParameters(bool optimizes);
    const std::string& lastUpdatedDefaultKey() const { return lastUpdatedDefaultKey_; }
    // Whether a default value has an optimised stand-in (a scaled-down image).
    bool hasOptimizedDefaultValue(const std::string& key) const;

    // Preview playback.
    bool isAnimating() const { return infos_->animateCompositions(); }
    void startAnimation();
    void stopAnimation();
    // While playing: every preview pauses (resumes), the selected one's too unless excepted.
    void pauseAnimation(bool exceptSelected);
    void resumeAnimation(bool exceptSelected);

    // Observable: "lastUpdatedDefaultKey".
    KsValue valueForKey(const std::string& key) const override;

protected:
    ~VXCompositionPickerController() override;

private:
    void storeSelection(int64_t index);
    VXComposition* compositionAt(int64_t index) const;
    void handleSelectionInFocusRingMode(int64_t index);
    // Under the input-values lock.
    KsValue newOptimizedDefaultValue(const KsValue& value, const std::string& key, DySize cellSize) const;
    void updateOptimizedDefaultValues();
    void setLastUpdatedDefaultKey(const std::string& key);
    void setupGridWithCompositions(const Compositions& compositions);
    // Under the grid lock: puts the grid to sleep, unregisters and removes it.
    void resetGrid(bool lock);
    void tearDown(VXCompositionPickerGridLayer* grid, const char* name);
    void newCompositionsDidLoad(const Compositions& compositions);
    void updateNavigation();
    VXCompositionPickerNavigation* navigation() const;
    void pageChanged(int64_t oldPage, int direction);
    void handleSelectionInZoomMode(int64_t index);
    // The end of a page change or a zoom step, once the layer tree is no longer being sampled.
    void finishChange();
    void forEachPreview(bool exceptSelected, bool pause);
    LyLayer* actionLayerFrom(LyLayer* hit) const;

    Ref<VXCompositionPickerInfos> infos_;
    VXCompositionPickerDelegate* delegate_ = nullptr;
    Ref<VXCompositionRepository> repository_;
    Compositions repositoryList_;
    KsDictionary optimizedValues_;
    std::string lastUpdatedDefaultKey_;
    DyRect expandedGridFrame_{};
    double fontHeight_ = 0;
    int64_t currentPage_ = 0;
    int64_t orderedState_ = 0;
    int64_t pickerLayoutState_ = kLayoutGrid;
    int64_t pendingSelection_ = kNoSelection;
    DyRect selectionZoomRect_{};
    double windowContentsScale_ = 1;
    bool finishScheduled_ = false;
    std::map<std::string, KsObject*> registry_;
    std::atomic<size_t> cellsCount_{0};
    // Hears the animations of the controller's transactions.
    std::unique_ptr<LyAnimationDelegate> animationRelay_;
    bool isScrolling_ = false;
    bool disableOptimizations_ = false;
};
