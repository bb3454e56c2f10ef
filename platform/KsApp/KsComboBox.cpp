#include "platform/KsApp/KsComboBox.h"

#include "platform/KsApp/KsControlDrawingPrivate.h"
#include "platform/KsApp/KsEvent.h"
#include "platform/KsApp/KsMenu.h"

KS_DEFINE_CLASS(KsComboBox, KsTextField, ksFactory<KsComboBox>())

KsComboBoxDataSource::~KsComboBoxDataSource() = default;

namespace {
constexpr KsRGBA kButtonFace{0.88, 0.88, 0.88, 1};
constexpr KsRGBA kButtonFrame{0.45, 0.45, 0.45, 1};

std::string textOf(const KsValue& value) {
    if (const std::string* s = value.getIfString()) return *s;
    return value.description();
}
}  // namespace

KsComboBox::KsComboBox(DyRect frame) : KsTextField(frame) {
    setEditable(true);
    setBezeled(true);
}
KsComboBox::~KsComboBox() = default;

void KsComboBox::setUsesDataSource(bool on) {
    usesDataSource_ = on;
    reloadData();
}

void KsComboBox::addItemWithObjectValue(const KsValue& value) { items_.push_back(value); }

void KsComboBox::removeAllItems() {
    items_.clear();
    if (!usesDataSource_) selected_ = -1;
}

int64_t KsComboBox::numberOfItems() const {
    if (!usesDataSource_) return static_cast<int64_t>(items_.size());
    return source_ ? std::max<int64_t>(0, source_->numberOfItemsInComboBox(const_cast<KsComboBox*>(this))) : 0;
}

KsValue KsComboBox::itemObjectValueAtIndex(int64_t index) const {
    if (index < 0 || index >= numberOfItems()) return KsValue();
    if (!usesDataSource_) return items_[static_cast<size_t>(index)];
    return source_->objectValueForItemAtIndex(const_cast<KsComboBox*>(this), index);
}

void KsComboBox::reloadData() {
    if (selected_ >= numberOfItems()) selected_ = -1;
    setNeedsDisplay(true);
}

void KsComboBox::selectItemAtIndex(int64_t index) {
    if (index < 0 || index >= numberOfItems()) {
        selected_ = -1;
        return;
    }
    selected_ = index;
    const std::string text = textOf(itemObjectValueAtIndex(index));
    if (isEditing()) setEditedText(text);
    setStringValue(text);
}

int64_t KsComboBox::indexOfItemWithStringValue(const std::string& text) const {
    for (int64_t i = 0; i < numberOfItems(); ++i)
        if (textOf(itemObjectValueAtIndex(i)) == text) return i;
    return -1;
}

DyRect KsComboBox::buttonRect() const {
    const DyRect b = bounds();
    return DyRect{{DyRectGetMaxX(b) - kButtonWidth, b.origin.y}, {kButtonWidth, b.size.height}};
}

void KsComboBox::mouseDown(KsEvent* event) {
    if (!isEnabled()) return;
    if (!DyRectContainsPoint(buttonRect(), convertPointFromView(event->locationInWindow(), nullptr)))
        return KsTextField::mouseDown(event);
    Ref<KsMenu> list = makeRef<KsMenu>();
    for (int64_t i = 0; i < numberOfItems(); ++i) {
        KsMenuItem* item = list->addItemWithTitle(textOf(itemObjectValueAtIndex(i)));
        item->setState(i == selected_ ? KsOnState : KsOffState);
    }
    if (list->numberOfItems() == 0) return;
    KsMenuItem* chosen = KsMenu::popUpContextMenu(list.get(), event, this);
    const int64_t index = chosen ? list->indexOfItem(chosen) : -1;
    if (index < 0) return;
    selectItemAtIndex(index);
    sendAction();
}

void KsComboBox::insertText(const std::u16string& text) {
    selected_ = -1;
    KsTextField::insertText(text);
}

void KsComboBox::doCommandBySelector(const std::string& selector) {
    // Deleting is typing too.
    if (selector.starts_with("delete")) selected_ = -1;
    KsTextField::doCommandBySelector(selector);
}

void KsComboBox::drawRect(DyRect dirty) {
    KsTextField::drawRect(dirty);
    const DyRect r = DyRectInset(buttonRect(), 0.5, 0.5);
    ksdraw::fillRect(r, kButtonFace);
    ksdraw::strokeRect(r, kButtonFrame);
    const double cx = r.origin.x + r.size.width / 2, cy = r.origin.y + r.size.height / 2;
    ksdraw::line({cx - 4, cy - 2}, {cx, cy + 2}, kButtonFrame);
    ksdraw::line({cx, cy + 2}, {cx + 4, cy - 2}, kButtonFrame);
}
