#pragma once
// The layer tree that draws the composition picker: the picker layer (the picker's background and
// the grid of the current page), one grid per page holding one cell per composition in page order,
// and in each cell a selection band, the live preview and a name label. The layers lay themselves
// out from the controller's settings, follow changes of the settings by key-value observation and
// answer clicks through their "onMouseDown" action.

#include <string>
#include <vector>

#include "platform/Ks/core/KsKeyValueObserving.h"
#include "platform/Ks/core/KsWeakRef.h"
#include "platform/Ly/LyLayer.h"
#include "platform/Ly/LyTextLayer.h"
#include "runtime/VXComposition.h"

class VXCompositionCellLayer;
class VXCompositionPickerController;

// Runs the "onMouseDown" action of the layer it names without keeping it, so that a layer's
// parts can hand their clicks to it without a retain cycle.
class VXPickerClickAction : public KsObject, public LyAction {
    KS_DECLARE_CLASS(VXPickerClickAction)
public:
    explicit VXPickerClickAction(LyLayer* target = nullptr) : target_(target) {}
    void runActionForKey(const std::string& key, KsObject* object, const KsDictionary* arguments) override;

private:
    WeakRef<LyLayer> target_;
};

// The band around the selected preview: the cell's bounds with rounded corners, minus the preview.
class VXPickerSelectionLayer : public LyLayer {
    KS_DECLARE_CLASS(VXPickerSelectionLayer)
public:
    static Ref<VXPickerSelectionLayer> make() {
        return Ref<VXPickerSelectionLayer>::adopt(new VXPickerSelectionLayer());
    }
    std::string className() const override { return "VXPickerSelectionLayer"; }
    Ref<LyLayer> makeLayerOfSameClass() const override { return make(); }
    void initWithLayer(const LyLayer& other) override;
    DyColor* focusRingColor() const { return focusRingColor_.get(); }
    void setFocusRingColor(Ref<DyColor> color);
    DyRect selectionFrame() const { return selectionFrame_; }
    void updateSelectionFrame(DyRect frame);
    void drawInContext(DyContext* context) override;

protected:
    VXPickerSelectionLayer() = default;

private:
    DyRect selectionFrame_{};
    Ref<DyColor> focusRingColor_;
};

class VXCompositionPickerGridCellLayer : public LyLayer, public LyAction, public KsKeyValueObserver {
    KS_DECLARE_CLASS(VXCompositionPickerGridCellLayer)
public:
    static Ref<VXCompositionPickerGridCellLayer> make(VXComposition* composition,
                                                      VXCompositionPickerController* controller);
    std::string className() const override { return "VXCompositionPickerGridCellLayer"; }

    VXComposition* composition() const { return composition_.get(); }
    // Null when the composition cannot be previewed (no root patch).
    VXCompositionCellLayer* compositionLayer() const { return preview_.get(); }
    VXPickerSelectionLayer* selectionLayer() const { return selection_.get(); }
    LyTextLayer* nameLayer() const { return label_.get(); }
    bool selected() const { return selected_; }
    void setSelected(bool selected);
    void updateLayout();
    void setCollapsedLayout();
    void restoreExpandedLayout();
    void wakeup();
    void sleep();
    void selectionDidChange();
    void selectionModeDidChange();
    void cellBackgroundColorDidChange();
    void animateCompositionsIfNeeded();
    // A click on the preview or the band selects the cell.
    void runActionForKey(const std::string& key, KsObject* object, const KsDictionary* arguments) override;
    void observeValueForKeyPath(const std::string& keyPath, KsObject* object, const KsKeyValueChange& change,
                                void* context) override;
    // The height of a name label, measured once per process (0 until a cell measured it).
    static double fontHeight();

protected:
    VXCompositionPickerGridCellLayer() = default;
    ~VXCompositionPickerGridCellLayer() override;

private:
    // Position among the grid's cells, or -1.
    int64_t indexInGrid() const;

    Ref<VXComposition> composition_;
    Ref<VXCompositionCellLayer> preview_;
    Ref<VXPickerSelectionLayer> selection_;
    Ref<LyTextLayer> label_;
    Ref<DyColor> focusRingColor_, selectedTextColor_, textColor_;
    Ref<VXCompositionPickerController> controller_;
    bool selected_ = false;
    bool observing_ = false;
};

class VXCompositionPickerGridLayer : public LyLayer, public LyAction, public KsKeyValueObserver {
    KS_DECLARE_CLASS(VXCompositionPickerGridLayer)
public:
    static Ref<VXCompositionPickerGridLayer> make(DyRect frame, const std::vector<Ref<VXComposition>>& compositions,
                                                  VXCompositionPickerController* controller);
    std::string className() const override { return "VXCompositionPickerGridLayer"; }

    std::vector<VXCompositionPickerGridCellLayer*> cells() const;
    VXCompositionPickerGridCellLayer* cellForComposition(const VXComposition* composition) const;
    int64_t indexOfComposition(const VXComposition* composition) const;
    VXComposition* compositionAtIndex(size_t index) const;
    size_t compositionCount() const { return sublayers().size(); }
    void wakeup();
    void sleep();
    void layoutStateDidChange();
    void selectCompositionIfNeeded();
    // A click between the cells clears the selection (where the empty selection is allowed).
    void runActionForKey(const std::string& key, KsObject* object, const KsDictionary* arguments) override;
    void observeValueForKeyPath(const std::string& keyPath, KsObject* object, const KsKeyValueChange& change,
                                void* context) override;

protected:
    VXCompositionPickerGridLayer() = default;
    ~VXCompositionPickerGridLayer() override;

private:
    VXCompositionPickerController* controller_ = nullptr;  // not retained
    bool observing_ = false;
};

class VXCompositionPickerLayer : public LyLayer, public KsKeyValueObserver {
    KS_DECLARE_CLASS(VXCompositionPickerLayer)
public:
    // Registers itself as the controller's "pickerLayer"; the normal style gets a light grey
    // background, the dark style none.
    static Ref<VXCompositionPickerLayer> make(DyRect frame, VXCompositionPickerController* controller);
    std::string className() const override { return "VXCompositionPickerLayer"; }

    Ref<VXCompositionPickerGridLayer> gridWithCompositions(const std::vector<Ref<VXComposition>>& compositions);
    // Shows the settings' background from now on and follows its changes.
    void wakeup();
    void sleep();
    // Accessibility: the picker layer is ignored; a hit answers the preview under the point.
    bool accessibilityIsIgnored() const { return true; }
    VXCompositionCellLayer* accessibilityHitTest(DyPoint point);
    void observeValueForKeyPath(const std::string& keyPath, KsObject* object, const KsKeyValueChange& change,
                                void* context) override;

protected:
    VXCompositionPickerLayer() = default;
    ~VXCompositionPickerLayer() override;

private:
    void applyBackground();

    WeakRef<VXCompositionPickerController> controller_;
    bool observing_ = false;
};

// Colours of the windowing framework as drawing colours: calibrated RGB components in the
// generic RGB space.
Ref<DyColor> VXPickerDrawingColor(const DyColor* color);
