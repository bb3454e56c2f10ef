#include "views/VXCompositionPickerController.h"

#include <algorithm>
#include <cmath>

#include "image/VXImage.h"
#include "platform/Ks/core/KsException.h"
#include "platform/KsApp/KsEvent.h"
#include "platform/KsApp/KsScreen.h"
#include "runtime/VXCompositionRepository.h"

KS_DEFINE_CLASS(VXCompositionPickerController, KsObject, ksFactory<VXCompositionPickerController>())

namespace {

// Guards the default values and the optimised ones for every picker: previews read them while
// they render on their own threads.
std::mutex& inputValuesMutex() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

double userSpaceScaleFactor() {
    KsScreen* screen = KsScreen::mainScreen();
    return screen ? screen->userSpaceScaleFactor() : 1.0;
}

}  // namespace

VXCompositionPickerDelegate::~VXCompositionPickerDelegate() = default;

VXCompositionPickerController::VXCompositionPickerController(VXCompositionPickerInfos* infos)
    : infos_(infos ? Ref(infos) : VXCompositionPickerInfos::make()) {}

VXCompositionPickerController::~VXCompositionPickerController() = default;

void VXCompositionPickerController::setCompositionsFromRepositoryWithProtocol(
    const std::optional<std::string>& protocol, const std::optional<KsDictionary>& attributes,
    const std::vector<Ref<VXCompositionSortDescriptor>>* sortedBy) {
    if (!protocol) KsException::raise(KsGenericException, "Argument \"%s\" cannot be null", "protocol");
    isScrolling_ = false;
    VXCompositionRepository* repository =
        repository_ ? repository_.get() : VXCompositionRepository::sharedCompositionRepository();
    repositoryList_ = repository->compositionsWithProtocols(KsArray{*protocol}, attributes, sortedBy);
    currentPage_ = 0;
    forceUpdateCompositions();
    if (!infos_->allowsEmptySelection() && !repositoryList_.empty()) {
        if (delegate_) delegate_->fireWillSelectComposition(repositoryList_.front().get());
        infos_->setSelectedCompositionIndex(0);
    } else {
        if (delegate_) delegate_->fireWillSelectComposition(nullptr);
        infos_->setSelectedCompositionIndex(kNoSelection);
    }
    if (delegate_) delegate_->fireDidSelectComposition();
}

VXCompositionPickerController::Compositions VXCompositionPickerController::compositionsWithIdentity(
    const Compositions& list) const {
    Compositions out = list;
    const uint64_t capacity = gridCapacity();
    if (capacity < 2 || list.empty()) return out;
    const uint64_t half = capacity / 2;
    const auto pages = static_cast<uint64_t>(std::ceil(static_cast<float>(list.size()) / (capacity - 1)));
    Ref<VXComposition> identity(VXComposition::identityComposition());
    for (uint64_t p = 0; p < pages; ++p) {
        const uint64_t remaining = out.size() - p * capacity;
        const uint64_t at = p * capacity + (remaining < half ? remaining / 2 : half);
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), identity);
        if (p + 1 == pages && infos_->fillsPicker() && remaining + 1 < capacity)
            out.resize((p + 1) * capacity, identity);
    }
    return out;
}

void VXCompositionPickerController::forceUpdateCompositions() {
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
    if (hadSelection) infos_->setSelectedCompositionIndex(index);
}

uint64_t VXCompositionPickerController::gridCapacity() const {
    return infos_->numberOfRows() * infos_->numberOfColumns();
}

DySize VXCompositionPickerController::gridSize() const {
    return DySize{static_cast<double>(infos_->numberOfColumns()), static_cast<double>(infos_->numberOfRows())};
}

int64_t VXCompositionPickerController::pagesCountForCompositionsCount(uint64_t count) const {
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
    const int64_t length = std::min<int64_t>(static_cast<int64_t>(gridCapacity()), list->size() - start);
    return Compositions(list->begin() + start, list->begin() + start + length);
}

DyRect VXCompositionPickerController::expandedGridFrame() const {
    if (infos_->selectionMode() == 1) return expandedGridFrame_;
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
    const float a = ratio.width == 0 && ratio.height == 0 ? static_cast<float>(grid.width / grid.height)
                                                          : static_cast<float>(ratio.width / ratio.height);
    const double cw = grid.width / infos_->numberOfColumns();
    const double ch = grid.height / infos_->numberOfRows();
    const float ca = static_cast<float>(cw / ch);
    const double uh = infos_->showsCompositionNames() ? ch - fontHeight_ * s : ch;
    if (a > ca) return DySize{cw - m, cw / a - m / a};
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
    const int direction = current == kNoSelection ? 1 : (current > index ? -1 : 1);
    setSelectedCompositionIndex(index, direction);
}

void VXCompositionPickerController::setSelectedCompositionIndex(int64_t index, int direction) {
    (void)direction;
    if (orderedState_ != 1) {
        storeSelection(index);
        return;
    }
    setSelectedCompositionIndexInsideGrid(index);
}

void VXCompositionPickerController::setSelectedCompositionIndexInsideGrid(int64_t index) {
    handleSelectionInFocusRingMode(index);
}

void VXCompositionPickerController::handleSelectionInFocusRingMode(int64_t index) {
    if (index == infos_->selectedCompositionIndex()) return;
    if (index == kNoSelection && !infos_->allowsEmptySelection()) return;
    storeSelection(index);
}

bool VXCompositionPickerController::keyDown(KsEvent* event) {
    const int64_t sel = infos_->selectedCompositionIndex();
    const Compositions* list = infos_->compositions();
    if (sel == kNoSelection || infos_->selectionMode() == 1 || !list || list->empty() || isScrolling_) return false;
    const std::u16string& characters = event ? event->characters() : std::u16string();
    const char16_t key = characters.empty() ? 0 : characters.front();
    const auto n = static_cast<int64_t>(list->size());
    const auto columns = static_cast<int64_t>(infos_->numberOfColumns());
    const auto rows = static_cast<int64_t>(infos_->numberOfRows());
    const int64_t row = (sel - compositionIndexForPage(currentPage_)) / columns;
    int64_t next;
    int direction = -1;
    switch (key) {
        case KsUpArrowFunctionKey: next = row < 1 ? (sel >= n ? 0 : sel) : sel - columns; break;
        case KsDownArrowFunctionKey: next = row >= rows - 1 ? (sel >= n ? 0 : sel) : sel + columns; break;
        case KsLeftArrowFunctionKey: next = sel - 1; break;
        case KsRightArrowFunctionKey:
            next = sel + 1;
            direction = 1;
            break;
        default: return delegate_ && delegate_->fireKeyDown(event);
    }
    if (next < 0) next = n - 1;
    if (next >= n) next = 0;
    setSelectedCompositionIndex(next, direction);
    return true;
}

void VXCompositionPickerController::setNumberOfRows(uint64_t rows) {
    rows = std::max<uint64_t>(rows, 1);
    if (rows == infos_->numberOfRows()) return;
    infos_->setNumberOfRows(rows);
    updateOptimizedDefaultValues();
    forceUpdateCompositions();
    currentPage_ = 0;
}

void VXCompositionPickerController::setNumberOfColumns(uint64_t columns) {
    columns = std::max<uint64_t>(columns, 1);
    if (columns == infos_->numberOfColumns()) return;
    infos_->setNumberOfColumns(columns);
    updateOptimizedDefaultValues();
    forceUpdateCompositions();
    currentPage_ = 0;
}

void VXCompositionPickerController::setFillsPicker(bool fills) {
    if (fills == infos_->fillsPicker()) return;
    infos_->setFillsPicker(fills);
    if (fills) infos_->setAllowsIdentitySelection(true);
    forceUpdateCompositions();
}

void VXCompositionPickerController::setAllowsIdentitySelection(bool allows) {
    if (allows == infos_->allowsIdentitySelection()) return;
    infos_->setAllowsIdentitySelection(allows);
    forceUpdateCompositions();
}

void VXCompositionPickerController::setZoomsOnSelection(bool zooms) {
    if (zooms) {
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
    if (!zero && !(ratio.width / ratio.height > 0.0))
        KsException::raise(KsGenericException, "Argument \"%s\" does not verify \"%s\"", "ratio",
                           "(ratio.width / ratio.height) > 0.0");
    infos_->setCompositionAspectRatio(ratio);
}

KsValue VXCompositionPickerController::newOptimizedDefaultValue(const KsValue& value, const std::string& key,
                                                                DySize size) const {
    if (disableOptimizations_) return KsValue::null();
    if (key != VXCompositionInputImageKey && key != VXCompositionInputSourceImageKey &&
        key != VXCompositionInputDestinationImageKey)
        return KsValue::null();
    Ref<VXImage> image(value.getIfObject<VXImage>());
    if (!image) image = VXImage::createImageWithSource(value, nullptr);
    if (!image) return KsValue::null();
    if (image->isInfinite()) return KsValue(image);
    const double cw = std::ceil(size.width), ch = std::ceil(size.height);
    const DySize bounds = image->bounds().size;
    if (bounds.width <= 1.2 * cw && bounds.height <= 1.2 * ch) return KsValue(image);
    const double scale = std::min(cw / bounds.width, ch / bounds.height);
    Ref<VXImage> scaled = image->createScaledImage(scale, scale);
    return scaled ? KsValue(scaled) : KsValue::null();
}

void VXCompositionPickerController::updateOptimizedDefaultValues() {
    std::lock_guard<std::mutex> lock(inputValuesMutex());
    const DySize size = cellSize();
    for (const std::string& key : optimizedValues_.keys()) {
        const KsValue* value = infos_->defaultValues().find(key);
        KsValue optimized = value ? newOptimizedDefaultValue(*value, key, size) : KsValue::null();
        if (optimized.isNull())
            optimizedValues_.remove(key);
        else
            optimizedValues_.set(key, std::move(optimized));
    }
}

void VXCompositionPickerController::setLastUpdatedDefaultKey(const std::string& key) { lastUpdatedDefaultKey_ = key; }

void VXCompositionPickerController::setDefaultValue(const KsValue& value, const std::string& key) {
    std::lock_guard<std::mutex> lock(inputValuesMutex());
    KsValue optimized = value.isNull() ? KsValue::null() : newOptimizedDefaultValue(value, key, cellSize());
    if (optimized.isNull())
        optimizedValues_.remove(key);
    else
        optimizedValues_.set(key, std::move(optimized));
    infos_->mutableDefaultValues().set(key, value);
    if (!isScrolling_) setLastUpdatedDefaultKey(key);
}

KsValue VXCompositionPickerController::defaultValueForInputKey(const std::string& key) const {
    std::lock_guard<std::mutex> lock(inputValuesMutex());
    if (const KsValue* optimized = optimizedValues_.find(key)) return *optimized;
    const KsValue* value = infos_->defaultValues().find(key);
    return value ? *value : KsValue::null();
}

bool VXCompositionPickerController::hasOptimizedDefaultValue(const std::string& key) const {
    std::lock_guard<std::mutex> lock(inputValuesMutex());
    return optimizedValues_.contains(key);
}

void VXCompositionPickerController::resetDefaultInputValues() {
    std::lock_guard<std::mutex> lock(inputValuesMutex());
    optimizedValues_.clear();
    for (const std::string& key : infos_->defaultValues().keys()) {
        infos_->mutableDefaultValues().set(key, KsValue::null());
        setLastUpdatedDefaultKey(key);
    }
}

void VXCompositionPickerController::setOptimizesParameters(bool optimizes) { disableOptimizations_ = !optimizes; }

void VXCompositionPickerController::startAnimation() {
    if (isAnimating()) return;
    infos_->setAnimateCompositions(true);
    if (delegate_) delegate_->fireDidStartAnimating();
}

void VXCompositionPickerController::stopAnimation() {
    if (!isAnimating()) return;
    if (delegate_) delegate_->fireWillStopAnimating();
    infos_->setAnimateCompositions(false);
}
