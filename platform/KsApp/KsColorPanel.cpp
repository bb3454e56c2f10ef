#include "platform/KsApp/KsColorPanel.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsControlDrawingPrivate.h"

KS_DEFINE_CLASS(KsColorWell, KsControl, ksFactory<KsColorWell>())
KS_DEFINE_CLASS(KsColorPanel, KsPanel, nullptr)

KsValue KsColorValue(KsRGBA c) {
    KsBoxed b;
    b.type = KsBoxedType::Vector4;
    b.v[0] = c.r;
    b.v[1] = c.g;
    b.v[2] = c.b;
    b.v[3] = c.a;
    return KsValue(b);
}

std::optional<KsRGBA> KsColorFromValue(const KsValue& value) {
    const KsBoxed* b = value.getIfBoxed();
    if (!b || b->type != KsBoxedType::Vector4) return std::nullopt;
    return KsRGBA{b->v[0], b->v[1], b->v[2], b->v[3]};
}

namespace {
// The panel belongs to the application it was made for (its window holds that application):
// a new shared application gets a new panel.
struct PanelSlot {
    Ref<KsColorPanel> panel;
    KsApplication* application = nullptr;
};
PanelSlot& panelSlot() {
    static auto* p = new PanelSlot();
    return *p;
}
constexpr double kSwatch = 24;
constexpr int kColumns = 6;
// The strip and the swatches take the top; the sliders' rows and the hex field's follow.
constexpr double kTop = 2 * kSwatch + 56;
constexpr double kRow = 22;
constexpr double kControlsHeight = 4 * kRow + 8 + 28;
constexpr double kPanelWidth = kColumns * kSwatch + 16;

// The strip showing the colour at the top, the swatches below it.
class ColorPanelContent : public KsView {
public:
    ColorPanelContent(DyRect frame, KsColorPanel* panel) : KsView(frame), panel_(panel) {}
    bool isOpaque() const override { return true; }
    void drawRect(DyRect) override {
        DyRect b = bounds();
        ksdraw::fillRect(b, {0.93, 0.93, 0.93, 1});
        DyRect strip{{8, b.size.height - 32}, {b.size.width - 16, 24}};
        ksdraw::fillRect(strip, panel_->color());
        ksdraw::strokeRect(strip, {0.3, 0.3, 0.3, 1});
        double top = b.size.height - 40;
        const auto& all = KsColorPanel::swatches();
        for (size_t i = 0; i < all.size(); ++i) {
            double x = 8 + static_cast<double>(i % kColumns) * kSwatch;
            double y = top - static_cast<double>(i / kColumns + 1) * kSwatch;
            DyRect r{{x + 2, y + 2}, {kSwatch - 4, kSwatch - 4}};
            ksdraw::fillRect(r, all[i]);
            ksdraw::strokeRect(r, {0.45, 0.45, 0.45, 1});
        }
    }

private:
    KsColorPanel* panel_;
};
}  // namespace

KsColorWell::KsColorWell(DyRect frame) : KsControl(frame) { value_ = KsColorValue({1, 1, 1, 1}); }

KsColorWell::~KsColorWell() {
    if (KsColorPanel* panel = panelSlot().panel.get(); panel && panel->well_ == this) panel->well_ = nullptr;
}

KsRGBA KsColorWell::color() const { return KsColorFromValue(value_).value_or(KsRGBA{1, 1, 1, 1}); }

void KsColorWell::setColor(KsRGBA color) { KsControl::setObjectValue(KsColorValue(color)); }

void KsColorWell::setObjectValue(const KsValue& value) {
    if (!KsColorFromValue(value)) return;
    KsControl::setObjectValue(value);
    if (active_) KsColorPanel::sharedColorPanel()->setColor(color());
}

void KsColorWell::activate(bool exclusive) {
    KsColorPanel* panel = KsColorPanel::sharedColorPanel();
    if (exclusive && panel->well_ && panel->well_ != this) panel->well_->deactivate();
    panel->well_ = this;
    active_ = true;
    panel->setColor(color());
    panel->orderFront();
    setNeedsDisplay(true);
}

void KsColorWell::deactivate() {
    if (!active_) return;
    active_ = false;
    if (KsColorPanel* panel = panelSlot().panel.get(); panel && panel->well_ == this) panel->well_ = nullptr;
    setNeedsDisplay(true);
}

void KsColorWell::takeColorFromPanel(KsRGBA c) { userChangedValue(KsColorValue(c)); }

void KsColorWell::mouseDown(KsEvent*) {
    if (!isEnabled()) return;
    if (active_)
        deactivate();
    else
        activate(true);
}

void KsColorWell::drawRect(DyRect) {
    DyRect b = bounds();
    ksdraw::fillRect(b, active_ ? KsRGBA{0.65, 0.78, 0.95, 1} : KsRGBA{0.93, 0.93, 0.93, 1});
    ksdraw::strokeRect(b, {0.45, 0.45, 0.45, 1});
    DyRect inner{{b.origin.x + 4, b.origin.y + 4}, {b.size.width - 8, b.size.height - 8}};
    KsRGBA c = color();
    ksdraw::fillRect(inner, KsRGBA{c.r, c.g, c.b, isEnabled() ? c.a : c.a * 0.5});
    ksdraw::strokeRect(inner, {0.3, 0.3, 0.3, 1});
}

KsColorPanel::KsColorPanel()
    : KsPanel(DyRect{{60, 60}, {kPanelWidth, kTop + kControlsHeight}},
              KsTitledWindowMask | KsClosableWindowMask | KsUtilityWindowMask) {
    setTitle("Colors");
    setReleasedWhenClosed(false);
    setHidesOnDeactivate(true);
    setContentView(makeRef<ColorPanelContent>(DyRect{{0, 0}, frame().size}, this).get());
    contentView()->setAutoresizingMask(KsViewWidthSizable | KsViewHeightSizable);
    static const char* const kNames[] = {"R", "G", "B", "A", "Hex"};
    for (size_t i = 0; i < 5; ++i) {
        labels_[i] = KsTextField::make(DyRect{{0, 0}, {i < 4 ? 14.0 : 30.0, 16}});
        labels_[i]->setStringValue(kNames[i]);
        labels_[i]->setEditable(false);
        labels_[i]->setSelectable(false);
        labels_[i]->setBezeled(false);
        labels_[i]->setDrawsBackground(false);
        labels_[i]->setFontSize(11);
        labels_[i]->setAutoresizingMask(KsViewMaxYMargin);
        contentView()->addSubview(labels_[i].get());
    }
    for (size_t i = 0; i < 4; ++i) {
        sliders_[i] = KsSlider::make(DyRect{{0, 0}, {kPanelWidth - 32, 18}});
        sliders_[i]->setMinValue(0);
        sliders_[i]->setMaxValue(1);
        sliders_[i]->setTarget(this);
        sliders_[i]->setAction("_componentSliderMoved:");
        sliders_[i]->setAutoresizingMask(KsViewWidthSizable | KsViewMaxYMargin);
        contentView()->addSubview(sliders_[i].get());
    }
    hex_ = KsTextField::make(DyRect{{0, 0}, {kPanelWidth - 48, 20}});
    hex_->setTarget(this);
    hex_->setAction("_hexEntered:");
    hex_->setFontSize(11);
    hex_->setAutoresizingMask(KsViewWidthSizable | KsViewMaxYMargin);
    contentView()->addSubview(hex_.get());
    layout();
    showColorInControls();
}

KsColorPanel::~KsColorPanel() = default;

KsColorPanel* KsColorPanel::sharedColorPanel() {
    PanelSlot& slot = panelSlot();
    KsApplication* app = KsApplication::shared();
    if (!slot.panel || slot.application != app) {
        if (slot.panel) {
            slot.panel->well_ = nullptr;
            slot.panel->close();
        }
        slot.application = app;
        slot.panel = Ref<KsColorPanel>::adopt(new KsColorPanel());
    }
    return slot.panel.get();
}

bool KsColorPanel::sharedColorPanelExists() { return static_cast<bool>(panelSlot().panel); }

const std::vector<KsRGBA>& KsColorPanel::swatches() {
    static const std::vector<KsRGBA> all{{1, 1, 1, 1},       {2.0 / 3, 2.0 / 3, 2.0 / 3, 1},
                                         {0.5, 0.5, 0.5, 1}, {1.0 / 3, 1.0 / 3, 1.0 / 3, 1},
                                         {0, 0, 0, 1},       {1, 0.5, 0, 1},
                                         {1, 0, 0, 1},       {0, 1, 0, 1},
                                         {0, 0, 1, 1},       {0, 1, 1, 1},
                                         {1, 0, 1, 1},       {1, 1, 0, 1}};
    return all;
}

void KsColorPanel::setColor(KsRGBA c) {
    auto unit = [](double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; };
    color_ = KsRGBA{unit(c.r), unit(c.g), unit(c.b), std::isfinite(c.a) ? std::clamp(c.a, 0.0, 1.0) : 1.0};
    showColorInControls();
    if (contentView()) contentView()->setNeedsDisplay(true);
}

void KsColorPanel::setShowsAlpha(bool on) {
    showsAlpha_ = on;
    showColorInControls();
}

void KsColorPanel::showColorInControls() {
    const double components[4] = {color_.r, color_.g, color_.b, color_.a};
    for (size_t i = 0; i < 4; ++i)
        if (sliders_[i]) sliders_[i]->setDoubleValue(components[i]);
    if (sliders_[3]) sliders_[3]->setHidden(!showsAlpha_);
    if (labels_[3]) labels_[3]->setHidden(!showsAlpha_);
    if (!hex_) return;
    hex_->setStringValue(hexStringForColor(color_));
    if (hex_->isEditing()) hex_->setEditedText(hexStringForColor(color_));
}

std::string KsColorPanel::hexStringForColor(KsRGBA c) const {
    auto byte = [](double v) { return unsigned(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    char text[16];
    if (showsAlpha_)
        std::snprintf(text, sizeof text, "#%02X%02X%02X%02X", byte(c.r), byte(c.g), byte(c.b), byte(c.a));
    else
        std::snprintf(text, sizeof text, "#%02X%02X%02X", byte(c.r), byte(c.g), byte(c.b));
    return text;
}

std::optional<KsRGBA> KsColorPanel::colorFromHexString(const std::string& text) {
    size_t start = text.find_first_not_of(" \t");
    size_t end = text.find_last_not_of(" \t");
    if (start == std::string::npos) return std::nullopt;
    std::string code = text.substr(start, end - start + 1);
    if (!code.empty() && code[0] == '#') code.erase(0, 1);
    if (code.size() != 6 && code.size() != 8) return std::nullopt;
    double parts[4] = {0, 0, 0, 1};
    for (size_t i = 0; i < code.size() / 2; ++i) {
        int value = 0;
        for (char ch : code.substr(2 * i, 2)) {
            int digit = std::isdigit(static_cast<unsigned char>(ch)) ? ch - '0'
                        : ch >= 'a' && ch <= 'f'                     ? ch - 'a' + 10
                        : ch >= 'A' && ch <= 'F'                     ? ch - 'A' + 10
                                                                     : -1;
            if (digit < 0) return std::nullopt;
            value = value * 16 + digit;
        }
        parts[i] = value / 255.0;
    }
    return KsRGBA{parts[0], parts[1], parts[2], parts[3]};
}

bool KsColorPanel::performAction(const std::string& selector, KsObject* sender) {
    if (selector == "_componentSliderMoved:") {
        KsRGBA c = color_;
        double* components[4] = {&c.r, &c.g, &c.b, &c.a};
        for (size_t i = 0; i < 4; ++i)
            if (sender == sliders_[i].get()) *components[i] = sliders_[i]->doubleValue();
        setColorByUser(c);
        return true;
    }
    if (selector == "_hexEntered:") {
        std::optional<KsRGBA> c = colorFromHexString(hex_->stringValue());
        if (!c) {
            // Not a colour: the field shows the panel's again.
            KsApplication::shared()->beep();
            hex_->setStringValue(hexStringForColor(color_));
            if (hex_->isEditing()) hex_->setEditedText(hexStringForColor(color_));
            return true;
        }
        if (!showsAlpha_) c->a = color_.a;
        setColorByUser(*c);
        return true;
    }
    return KsPanel::performAction(selector, sender);
}

void KsColorPanel::setColorByUser(KsRGBA c) {
    if (!showsAlpha_) c.a = 1;
    setColor(c);
    if (well_) well_->takeColorFromPanel(c);
    if (!action_.empty())
        if (auto* r = dynamic_cast<KsResponder*>(target_)) r->performAction(action_, this);
}

void KsColorPanel::setAccessoryView(KsView* view) {
    if (accessory_) accessory_->removeFromSuperview();
    accessory_ = Ref<KsView>(view);
    layout();
}

void KsColorPanel::layout() {
    double accessoryHeight = accessory_ ? accessory_->frame().size.height + 8 : 0;
    DyRect f = frame();
    double height = kTop + kControlsHeight + accessoryHeight;
    setFrame(DyRect{{f.origin.x, f.origin.y + f.size.height - height}, {f.size.width, height}});
    // Rows below the swatches, from the top.
    double width = contentView() ? contentView()->bounds().size.width : f.size.width;
    for (size_t i = 0; i < 4; ++i) {
        double y = height - kTop - static_cast<double>(i + 1) * kRow;
        if (labels_[i]) labels_[i]->setFrame(DyRect{{8, y + 1}, {14, 16}});
        if (sliders_[i]) sliders_[i]->setFrame(DyRect{{24, y}, {width - 32, 18}});
    }
    double hexY = height - kTop - 4 * kRow - 8 - 22;
    if (labels_[4]) labels_[4]->setFrame(DyRect{{8, hexY + 2}, {30, 16}});
    if (hex_) hex_->setFrame(DyRect{{40, hexY}, {width - 48, 20}});
    if (accessory_) {
        accessory_->setFrameOrigin(DyPoint{8, 4});
        if (contentView()) contentView()->addSubview(accessory_.get());
    }
}

DyPoint KsColorPanel::locationOfSwatch(size_t index) const {
    // The swatches sit in rows from the top, below the strip that shows the colour.
    double top = contentView() ? contentView()->bounds().size.height - 40 : 0;
    return DyPoint{8 + (static_cast<double>(index % kColumns) + 0.5) * kSwatch,
                   top - (static_cast<double>(index / kColumns) + 0.5) * kSwatch};
}

void KsColorPanel::sendEvent(KsEvent* event) {
    // Return in the hex field enters the code; elsewhere it presses the default button.
    const bool inHexField = hex_ && firstResponder() == hex_.get() && hex_->isEditing();
    if (event->type() == KsKeyDown && commandForKeyEvent(event) == "insertNewline:" && defaultButton_ &&
        defaultButton_->isEnabled() && !inHexField) {
        defaultButton_->performClick();
        return;
    }
    if (event->type() == KsLeftMouseDown && contentView()) {
        DyPoint p = event->locationInWindow();
        for (size_t i = 0; i < swatches().size(); ++i) {
            DyPoint c = locationOfSwatch(i);
            if (std::abs(p.x - c.x) < kSwatch / 2 && std::abs(p.y - c.y) < kSwatch / 2) {
                setColorByUser(swatches()[i]);
                return;
            }
        }
    }
    KsPanel::sendEvent(event);
}
