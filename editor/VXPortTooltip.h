#pragma once
// Tooltips of the patch editor: the text describing a patch, the description of a port, each value
// port's value text, and the tooltip view of a port, which keeps the value text current ten times a
// second while the composition renders and can hold a preview under it. Extensive tooltips (the
// user default "VXShowExtensiveTooltips", read once per process) add debugging details, object
// addresses among them; those never go to the log.

#include <optional>
#include <string>

#include "editor/GFTooltipWindow.h"
#include "platform/Ks/runloop/KsTimer.h"

class VXPatch;
class VXPort;
class VXStructure;

// Whether tooltips show their debugging details; read on first use and kept.
bool VXDisplayExtensiveTooltips();
// For tests: sets the switch as if read from the defaults (nothing: read them again).
void VXSetDisplayExtensiveTooltipsForTesting(std::optional<bool> on);

// The patch tooltip: name, category and the description wrapped at 75 columns.
std::string VXPatchTooltipString(const VXPatch* patch);
// A description wrapped as the patch tooltip wraps it.
std::string VXWrapTooltipDescription(const std::string& description);
// The description part of a port's tooltip (name, description, type, publication).
std::string VXPortTooltipDescription(const VXPort* port);
// The port's value text, by its class; empty for ports that have none.
std::string VXPortTooltipString(const VXPort* port);
// The members of a structure, one per line under `prefix`, at most `maxLines` lines in all
// (nested structures share the budget); false when something was left out.
bool VXPrintStructure(const VXStructure* structure, std::string& out, const std::string& prefix, int64_t& maxLines);
// The size of a preview of a w × h picture: its own plus a border of 1 when it fits in 128, else
// scaled so that its longer side is 128.
DySize VXPreviewSize(double width, double height);

// The preview view a port's tooltip shows under its text (a colour swatch), or null.
Ref<KsView> VXPortTooltipExtensionView(VXPort* port);
// Its size for the port at this moment; a zero side hides it.
DySize VXPortTooltipExtensionViewSize(VXPort* port, KsView* extension);

class VXPortTooltipView : public GFTooltipView {
    KS_DECLARE_CLASS(VXPortTooltipView)
public:
    static constexpr double kRefreshInterval = 0.1;

    // Raises KsGenericException "Port is not valid" for a port without a node. Observes the start
    // and stop of rendering of the port's root patch (refreshing while it renders).
    explicit VXPortTooltipView(VXPort* port);
    // The port's tooltip view with its description (VXPortTooltipDescription), showing the port
    // that a published port finally stands for.
    static Ref<VXPortTooltipView> makeForPort(VXPort* port);

    // Sets the description, then refreshes.
    void setDescription(const std::string& text);
    // Re-reads the value text (only when the port's value changed, unless forced) and resizes the
    // view, or its window keeping the top edge when it is the window's content.
    void refresh(bool force);
    void drawRect(DyRect dirty) override;

    VXPort* port() const { return port_.get(); }
    const std::string& valueString() const { return valueString_; }
    KsView* extensionView() const { return extension_.get(); }
    bool isRefreshing() const { return static_cast<bool>(timer_); }
    static const TxTextAttributes& valueTextAttributes();

    void _startRendering();
    void _stopRendering();

protected:
    ~VXPortTooltipView() override;

private:
    Ref<VXPort> port_;
    uint64_t timestamp_ = 0;
    Ref<KsView> extension_;
    Ref<KsTimer> timer_;
    DySize baseSize_{};
    std::string valueString_;
    VXPatch* root_ = nullptr;
};
