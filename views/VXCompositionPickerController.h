#pragma once
// The decisions of the composition picker: which compositions of the repository are listed, how
// they are paged, which one is selected, and which default input values the previews get. It
// owns the settings object the picker's layers read and observe, and tells its delegate (the
// picker view) about selections and playback.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Ks/core/KsGeometry.h"
#include "platform/Ks/core/KsValue.h"
#include "views/VXCompositionPickerInfos.h"

class KsEvent;
class VXCompositionRepository;
class VXCompositionSortDescriptor;

class VXCompositionPickerDelegate {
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

class VXCompositionPickerController : public KsObject {
    KS_DECLARE_CLASS(VXCompositionPickerController)
public:
    using Compositions = VXCompositionPickerInfos::Compositions;
    static constexpr int64_t kNoSelection = VXCompositionPickerInfos::kNoSelection;

    explicit VXCompositionPickerController(VXCompositionPickerInfos* infos = nullptr);
    static Ref<VXCompositionPickerController> make(VXCompositionPickerInfos* infos) {
        return makeRef<VXCompositionPickerController>(infos);
    }

    VXCompositionPickerInfos* pickerInfos() const { return infos_.get(); }
    // Not retained.
    void setDelegate(VXCompositionPickerDelegate* delegate) { delegate_ = delegate; }
    VXCompositionPickerDelegate* delegate() const { return delegate_; }
    // The repository lists come from; the shared one unless set (null restores it).
    void setCompositionRepository(VXCompositionRepository* repository) { repository_ = Ref(repository); }

    // Raises "Argument "protocol" cannot be null" for a null protocol.
    void setCompositionsFromRepositoryWithProtocol(const std::optional<std::string>& protocol,
                                                   const std::optional<KsDictionary>& attributes,
                                                   const std::vector<Ref<VXCompositionSortDescriptor>>* sortedBy);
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

    // Arrow keys move the selection (wrapping at both ends of the list); other keys go to the
    // delegate.
    bool keyDown(KsEvent* event);

    // Settings with checks or side effects. Rows and columns below 1 are stored as 1.
    void setNumberOfRows(uint64_t rows);
    void setNumberOfColumns(uint64_t columns);
    void setFillsPicker(bool fills);
    void setAllowsIdentitySelection(bool allows);
    void setZoomsOnSelection(bool zooms);
    void setAllowsEmptySelection(bool allows);
    // Raises unless the size is zero or its width / height is above 0.
    void setCompositionAspectRatio(DySize ratio);

    // Default input values: a null value is stored as the null marker, which gives each preview
    // its composition's own value back. Large images for the image inputs are scaled down once
    // to the preview size.
    void setDefaultValue(const KsValue& value, const std::string& key);
    KsValue defaultValueForInputKey(const std::string& key) const;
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
    bool isScrolling_ = false;
    bool disableOptimizations_ = false;
};
