#include "platform/KsApp/KsColorPanel.h"

#include <algorithm>
#include <cmath>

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
    : KsPanel(DyRect{{60, 60}, {kColumns * kSwatch + 16, 2 * kSwatch + 56}},
              KsTitledWindowMask | KsClosableWindowMask | KsUtilityWindowMask) {
    setTitle("Colors");
    setReleasedWhenClosed(false);
    setHidesOnDeactivate(true);
    setContentView(makeRef<ColorPanelContent>(DyRect{{0, 0}, frame().size}, this).get());
    contentView()->setAutoresizingMask(KsViewWidthSizable | KsViewHeightSizable);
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
    color_ = c;
    if (contentView()) contentView()->setNeedsDisplay(true);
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
    double height = 2 * kSwatch + 56 + accessoryHeight;
    setFrame(DyRect{{f.origin.x, f.origin.y + f.size.height - height}, {f.size.width, height}});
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
    if (event->type() == KsKeyDown && commandForKeyEvent(event) == "insertNewline:" && defaultButton_ &&
        defaultButton_->isEnabled()) {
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
