#pragma once
// The one tooltip panel of the editor: borderless, floating above the editor's windows, never
// taking the keyboard and letting clicks through. It takes the size of the view it is given and is
// placed by its top-left corner. The shared text tooltip view draws one string on pale yellow in a
// dark grey frame.

#include <string>

#include "platform/KsApp/KsView.h"
#include "platform/KsApp/KsWindow.h"
#include "platform/Tx/TxTextMeasurer.h"

class GFTooltipWindow : public KsPanel {
    KS_DECLARE_CLASS(GFTooltipWindow)
public:
    GFTooltipWindow();
    static GFTooltipWindow* sharedWindow();
    // Closes and lets go of the shared window, which holds its application (and that application's
    // display connection) until then; the next sharedWindow() makes a new one.
    static void discardSharedWindow();
    // A view sizes the panel to its frame; null puts an empty placeholder in and keeps the size.
    void setTooltipContentView(KsView* view);
    // Moves the top-left corner to the screen point and shows the panel when it is hidden.
    void showAtPoint(DyPoint screenPoint);
    void hide();
    bool canBecomeKeyWindow() const override { return false; }

protected:
    ~GFTooltipWindow() override;
};

class GFTooltipView : public KsView {
    KS_DECLARE_CLASS(GFTooltipView)
public:
    explicit GFTooltipView(DyRect frame = DyRect{});
    static GFTooltipView* sharedView();
    // The shared view showing `string` (see setString).
    static GFTooltipView* sharedWithString(const std::string& string);

    static const TxTextAttributes& textAttributes();
    static KsRGBA backgroundColor() { return KsRGBA{1, 1, 0.5, 1}; }
    static KsRGBA frameColor() { return KsRGBA{1.0 / 3, 1.0 / 3, 1.0 / 3, 1}; }

    const std::string& string() const { return string_; }
    // Raises KsGenericException for an empty string. A new text sizes the view to the measured
    // lines plus 10 × 6, in whole units.
    void setString(const std::string& string);

    bool isOpaque() const override { return true; }
    bool isFlipped() const override { return true; }
    void drawRect(DyRect dirty) override;

protected:
    ~GFTooltipView() override;

private:
    std::string string_;
    bool hasString_ = false;
};
