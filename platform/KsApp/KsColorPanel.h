#pragma once
// Colour wells and the shared colour panel. A well that is activated becomes the panel's client:
// the panel shows the well's colour, and a colour chosen in the panel becomes the well's value,
// written through its "value" binding, with the well's action sent. Colours travel as values in
// the form colour ports use: a boxed 4-vector of red, green, blue and alpha.

#include <optional>

#include "platform/KsApp/KsControl.h"

KsValue KsColorValue(KsRGBA color);
// Null for a value that is not a colour.
std::optional<KsRGBA> KsColorFromValue(const KsValue& value);

class KsColorWell : public KsControl {
    KS_DECLARE_CLASS(KsColorWell)
public:
    explicit KsColorWell(DyRect frame = DyRect{});
    static Ref<KsColorWell> make(DyRect frame) { return makeRef<KsColorWell>(frame); }

    KsRGBA color() const;
    void setColor(KsRGBA color);
    // Values that are not colours are ignored.
    void setObjectValue(const KsValue& value) override;
    bool isActive() const { return active_; }
    // Makes this well the panel's client (the other wells let go when `exclusive`) and shows the
    // panel with the well's colour.
    void activate(bool exclusive);
    void deactivate();
    // The panel chose a colour for the active well.
    void takeColorFromPanel(KsRGBA color);

    void mouseDown(KsEvent* event) override;
    void drawRect(DyRect dirty) override;
    std::string accessibilityRole() const override { return "AXColorWell"; }

protected:
    ~KsColorWell() override;

private:
    bool active_ = false;
};

// The shared colour panel: a strip showing the colour, swatches, red, green and blue sliders, an
// alpha slider while it shows alpha, and a hex field ("#RRGGBB", "#RRGGBBAA" with alpha). A swatch
// clicked, a slider moved, a hex code entered (or setColorByUser) chooses the colour.
class KsColorPanel : public KsPanel {
    KS_DECLARE_CLASS(KsColorPanel)
public:
    // The panel of the shared application, made on first use (again for a new application).
    static KsColorPanel* sharedColorPanel();
    // Whether a panel was made (for any application).
    static bool sharedColorPanelExists();

    KsRGBA color() const { return color_; }
    // Shows `color` without telling anyone.
    void setColor(KsRGBA color);
    // A colour chosen by the user: shown, given to the active well, the action sent.
    void setColorByUser(KsRGBA color);
    bool showsAlpha() const { return showsAlpha_; }
    void setShowsAlpha(bool on);
    KsView* accessoryView() const { return accessory_.get(); }
    void setAccessoryView(KsView* view);
    KsButton* defaultButton() const { return defaultButton_.get(); }
    // Return presses the default button.
    void setDefaultButton(KsButton* button) { defaultButton_ = Ref<KsButton>(button); }
    // Sent when the user chooses a colour (not retained).
    void setTarget(KsObject* target) { target_ = target; }
    KsObject* target() const { return target_; }
    void setAction(std::string action) { action_ = std::move(action); }
    const std::string& action() const { return action_; }
    KsColorWell* activeWell() const { return well_; }

    void sendEvent(KsEvent* event) override;
    // The swatches of the panel, in order, and the centre of one in the window's coordinates.
    static const std::vector<KsRGBA>& swatches();
    DyPoint locationOfSwatch(size_t index) const;
    // The sliders of red, green, blue and alpha (0 to 3) and the hex field.
    KsSlider* componentSlider(size_t index) const { return index < 4 ? sliders_[index].get() : nullptr; }
    KsTextField* hexField() const { return hex_.get(); }
    // "#RRGGBB", or "#RRGGBBAA" when alpha is shown; the colour read back from such a code (the
    // "#" may be left out, alpha is 1 without its two digits), null for anything else.
    std::string hexStringForColor(KsRGBA color) const;
    static std::optional<KsRGBA> colorFromHexString(const std::string& text);

    bool performAction(const std::string& selector, KsObject* sender) override;

protected:
    KsColorPanel();
    ~KsColorPanel() override;

private:
    friend class KsColorWell;
    void layout();
    void showColorInControls();
    KsRGBA color_{1, 1, 1, 1};
    Ref<KsSlider> sliders_[4];
    Ref<KsTextField> labels_[5];
    Ref<KsTextField> hex_;
    bool showsAlpha_ = false;
    Ref<KsView> accessory_;
    Ref<KsButton> defaultButton_;
    KsObject* target_ = nullptr;
    std::string action_;
    KsColorWell* well_ = nullptr;
};
