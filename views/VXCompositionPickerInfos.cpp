/*
 * Implements the writes to the settings record, its one computed option and its lookup by key.
 * Apart from the one for the composition list, the setters go through a shared helper that puts
 * the assignment between a will-change and a did-change notification. The lookup answers to the
 * same key strings that the setters announce, so a renamed or added property needs both places
 * changed together. Old and new values are not compared, so storing an equal value still notifies
 * observers.
 */
#include "views/VXCompositionPickerInfos.h"

KS_DEFINE_CLASS(VXCompositionPickerInfos, KsObject, ksFactory<VXCompositionPickerInfos>())

VXCompositionPickerInfos::VXCompositionPickerInfos(KsDictionary options)
    : backgroundColor_(DyColor::makeRGB(0, 0, 0, 0)),
      cellBackgroundColor_(DyColor::makeRGB(0, 0, 0, 1)),
      options_(std::move(options)) {}

// T is deduced from both the field and the value, so the two must have exactly the same type. The
// key must be spelled as in valueForKey, since observers register under that string.
template <class T>
void VXCompositionPickerInfos::store(T& field, T value, const char* key) {
    // This call has to stay ahead of the assignment, while the field still holds the old value,
    // and it must be paired with the did-change call for the same key.
    willChangeValueForKey(key);
    field = std::move(value);
    didChangeValueForKey(key);
}

void VXCompositionPickerInfos::setMaxAnimationFrameRate(float rate) {
    store(maxAnimationFrameRate_, rate, "maxAnimationFrameRate");
}
void VXCompositionPickerInfos::setShowsCompositionNames(bool shows) {
    store(showsCompositionNames_, shows, "showsCompositionNames");
}
void VXCompositionPickerInfos::setAnimateCompositions(bool animate) {
    store(animateCompositions_, animate, "animateCompositions");
}
void VXCompositionPickerInfos::setAllowsEmptySelection(bool allows) {
    store(allowsEmptySelection_, allows, "allowsEmptySelection");
}
void VXCompositionPickerInfos::setAllowsLayoutAnimations(bool allows) {
    store(allowsLayoutAnimations_, allows, "allowsLayoutAnimations");
}
void VXCompositionPickerInfos::setAllowsIdentitySelection(bool allows) {
    store(allowsIdentitySelection_, allows, "allowsIdentitySelection");
}
void VXCompositionPickerInfos::setCompositionAspectRatio(DySize ratio) {
    store(compositionAspectRatio_, ratio, "compositionAspectRatio");
}
void VXCompositionPickerInfos::setSelectionMode(int64_t mode) { store(selectionMode_, mode, "selectionMode"); }
void VXCompositionPickerInfos::setSelectedCompositionIndex(int64_t index) {
    store(selectedCompositionIndex_, index, "selectedCompositionIndex");
}
void VXCompositionPickerInfos::setBorderType(uint64_t type) { store(borderType_, type, "borderType"); }
// The pointer is wrapped first because store needs one type for both arguments: a bare DyColor*
// would not match the Ref<DyColor> field and the call would not compile.
void VXCompositionPickerInfos::setBackgroundColor(DyColor* color) {
    store(backgroundColor_, Ref<DyColor>(color), "backgroundColor");
}
void VXCompositionPickerInfos::setCellBackgroundColor(DyColor* color) {
    store(cellBackgroundColor_, Ref<DyColor>(color), "cellBackgroundColor");
}
void VXCompositionPickerInfos::setDrawsBackground(bool draws) { store(drawsBackground_, draws, "drawsBackground"); }
void VXCompositionPickerInfos::setShowsAttributeFilter(bool shows) {
    store(showsAttributeFilter_, shows, "showsAttributeFilter");
}
void VXCompositionPickerInfos::setNumberOfColumns(uint64_t columns) {
    store(numberOfColumns_, columns, "numberOfColumns");
}
void VXCompositionPickerInfos::setNumberOfRows(uint64_t rows) { store(numberOfRows_, rows, "numberOfRows"); }
void VXCompositionPickerInfos::setFillsPicker(bool fills) { store(fillsPicker_, fills, "fillsPicker"); }
// Written out instead of using store because two fields change together. Both are set before the
// did-change call, so an observer that reads compositions() in its callback gets the new list, not
// null. An empty list sets the flag too: from then on compositions() points to an empty vector.
void VXCompositionPickerInfos::setCompositions(Compositions compositions) {
    willChangeValueForKey("compositions");
    compositions_ = std::move(compositions);
    hasCompositions_ = true;
    didChangeValueForKey("compositions");
}
void VXCompositionPickerInfos::setFlipCellsHorizontally(bool flip) {
    store(flipCellsHorizontally_, flip, "flipCellsHorizontally");
}

// Read from the options at each call. A missing key counts as false, and the options have no
// setter, so the answer stays as it was at construction.
bool VXCompositionPickerInfos::useHUDStyle() const {
    const KsValue* value = options_.find("useHUDStyle");
    return value && value->boolValue();
}

KsValue VXCompositionPickerInfos::valueForKey(const std::string& key) const {
    if (key == "maxAnimationFrameRate") return KsValue(maxAnimationFrameRate_);
    if (key == "showsCompositionNames") return KsValue(showsCompositionNames_);
    if (key == "animateCompositions") return KsValue(animateCompositions_);
    if (key == "allowsEmptySelection") return KsValue(allowsEmptySelection_);
    if (key == "allowsLayoutAnimations") return KsValue(allowsLayoutAnimations_);
    if (key == "allowsIdentitySelection") return KsValue(allowsIdentitySelection_);
    if (key == "compositionAspectRatio")
        return KsValue::size(compositionAspectRatio_.width, compositionAspectRatio_.height);
    // int64_t may be long or long long depending on the platform; the casts here and below fix the
    // type that KsValue is built from.
    if (key == "selectionMode") return KsValue(static_cast<long long>(selectionMode_));
    if (key == "selectedCompositionIndex") return KsValue(static_cast<long long>(selectedCompositionIndex_));
    if (key == "borderType") return KsValue(static_cast<unsigned long long>(borderType_));
    if (key == "backgroundColor") return KsValue(backgroundColor_);
    if (key == "cellBackgroundColor") return KsValue(cellBackgroundColor_);
    if (key == "drawsBackground") return KsValue(drawsBackground_);
    if (key == "showsAttributeFilter") return KsValue(showsAttributeFilter_);
    if (key == "numberOfColumns") return KsValue(static_cast<unsigned long long>(numberOfColumns_));
    if (key == "numberOfRows") return KsValue(static_cast<unsigned long long>(numberOfRows_));
    if (key == "fillsPicker") return KsValue(fillsPicker_);
    if (key == "compositions") {
        // Follows compositions(): a list that was never set gives a null value, while a list set
        // to empty gives an empty array. Callers can tell the two apart.
        if (!hasCompositions_) return KsValue::null();
        KsArray list;
        for (const Ref<VXComposition>& c : compositions_) list.push_back(KsValue(c));
        return KsValue(std::move(list));
    }
    if (key == "defaultValues") return KsValue(defaultValues_);
    if (key == "options") return KsValue(options_);
    if (key == "flipCellsHorizontally") return KsValue(flipCellsHorizontally_);
    // Keys that are not listed go to the base lookup. "useHUDStyle" is among them, as it is stored
    // inside the options and not as a property of its own.
    return KsKeyValueCoding::valueForKey(key);
}
