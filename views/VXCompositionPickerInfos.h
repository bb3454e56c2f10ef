/*
 * Holds the state that the picker, its grid and its cells read when they lay out and draw
 * themselves. Reads go straight to the fields through inline getters, while writes pass through
 * setters so that observers hear of them. A flag beside the composition list separates "never
 * given" from "given but empty". The default values are the exception to the setter rule: they are
 * handed out by reference and edited in place.
 */
#pragma once
// The picker's settings: a plain record of observable properties. Setters store the value and
// announce the change to key-value observers; checks and side effects belong to the controller.

#include <cstdint>
#include <vector>

#include "platform/Dy/DyColor.h"
#include "platform/Ks/core/KsGeometry.h"
#include "platform/Ks/core/KsKeyValueCoding.h"
#include "runtime/VXComposition.h"

class VX_EXPORT VXCompositionPickerInfos : public KsObject, public KsKeyValueCoding {
    KS_DECLARE_CLASS(VXCompositionPickerInfos)
public:
    using Compositions = std::vector<Ref<VXComposition>>;
    // The selected index that stands for no selection.
    static constexpr int64_t kNoSelection = -1;

    explicit VXCompositionPickerInfos(KsDictionary options = {});
    static Ref<VXCompositionPickerInfos> make(KsDictionary options = {}) {
        return makeRef<VXCompositionPickerInfos>(std::move(options));
    }

    float maxAnimationFrameRate() const { return maxAnimationFrameRate_; }
    void setMaxAnimationFrameRate(float rate);
    bool showsCompositionNames() const { return showsCompositionNames_; }
    void setShowsCompositionNames(bool shows);
    bool animateCompositions() const { return animateCompositions_; }
    void setAnimateCompositions(bool animate);
    bool allowsEmptySelection() const { return allowsEmptySelection_; }
    void setAllowsEmptySelection(bool allows);
    bool allowsLayoutAnimations() const { return allowsLayoutAnimations_; }
    void setAllowsLayoutAnimations(bool allows);
    bool allowsIdentitySelection() const { return allowsIdentitySelection_; }
    void setAllowsIdentitySelection(bool allows);
    DySize compositionAspectRatio() const { return compositionAspectRatio_; }
    void setCompositionAspectRatio(DySize ratio);
    int64_t selectionMode() const { return selectionMode_; }
    void setSelectionMode(int64_t mode);
    int64_t selectedCompositionIndex() const { return selectedCompositionIndex_; }
    void setSelectedCompositionIndex(int64_t index);
    uint64_t borderType() const { return borderType_; }
    void setBorderType(uint64_t type);
    // The pointer is borrowed from the record's own reference. A later setBackgroundColor replaces
    // that reference, so a caller that needs the colour for longer must take its own Ref.
    DyColor* backgroundColor() const { return backgroundColor_.get(); }
    void setBackgroundColor(DyColor* color);
    DyColor* cellBackgroundColor() const { return cellBackgroundColor_.get(); }
    void setCellBackgroundColor(DyColor* color);
    bool drawsBackground() const { return drawsBackground_; }
    void setDrawsBackground(bool draws);
    bool showsAttributeFilter() const { return showsAttributeFilter_; }
    void setShowsAttributeFilter(bool shows);
    uint64_t numberOfColumns() const { return numberOfColumns_; }
    void setNumberOfColumns(uint64_t columns);
    uint64_t numberOfRows() const { return numberOfRows_; }
    void setNumberOfRows(uint64_t rows);
    bool fillsPicker() const { return fillsPicker_; }
    void setFillsPicker(bool fills);
    // Null until a list was shown.
    const Compositions* compositions() const { return hasCompositions_ ? &compositions_ : nullptr; }
    // Taken by value, so a caller that is done with its list can move it in without copying the
    // vector.
    void setCompositions(Compositions compositions);
    // Input key -> value given to every preview; a null value hands the composition its own back.
    const KsDictionary& defaultValues() const { return defaultValues_; }
    // Edits made through this reference send no change notification. The grid cell reads the keys
    // while holding the controller's inputValuesMutex, so a writer on another thread must hold
    // that mutex as well.
    KsDictionary& mutableDefaultValues() { return defaultValues_; }
    const KsDictionary& options() const { return options_; }
    bool flipCellsHorizontally() const { return flipCellsHorizontally_; }
    void setFlipCellsHorizontally(bool flip);
    // The "useHUDStyle" option: the dark panel style.
    bool useHUDStyle() const;

    KsValue valueForKey(const std::string& key) const override;

private:
    // The body is in the .cpp file, so the template can be instantiated only there; calling it
    // from an inline setter in this header would not link on its own.
    template <class T>
    void store(T& field, T value, const char* key);

    float maxAnimationFrameRate_ = 30.0f;
    bool showsCompositionNames_ = false;
    bool animateCompositions_ = false;
    bool allowsEmptySelection_ = false;
    bool allowsLayoutAnimations_ = true;
    bool allowsIdentitySelection_ = false;
    DySize compositionAspectRatio_{0, 0};
    // With 0 the selected cell shows its band and a click on the bare grid asks for no selection.
    // With 1 the band stays hidden.
    int64_t selectionMode_ = 0;
    // Starts at the first composition, not at kNoSelection, so a page that begins at composition 0
    // marks its first cell as selected when it is built.
    int64_t selectedCompositionIndex_ = 0;
    uint64_t borderType_ = 0;
    // Both colours get their defaults in the constructor: fully transparent black for the picker,
    // opaque black for the cells.
    Ref<DyColor> backgroundColor_;
    Ref<DyColor> cellBackgroundColor_;
    // When false, the picker layer's background is cleared but backgroundColor_ keeps its value,
    // so turning this on again brings the same colour back.
    bool drawsBackground_ = true;
    bool showsAttributeFilter_ = false;
    // The defaults describe a grid of 3 x 3 = 9 places.
    uint64_t numberOfColumns_ = 3;
    uint64_t numberOfRows_ = 3;
    bool fillsPicker_ = false;
    // Set by setCompositions and not cleared again, so compositions() does not go back to null.
    bool hasCompositions_ = false;
    Compositions compositions_;
    KsDictionary defaultValues_;
    KsDictionary options_;
    bool flipCellsHorizontally_ = false;
};
