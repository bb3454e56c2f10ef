#pragma once
// The composition picker as hosts embed it: a view showing the compositions of one protocol from
// the composition repository as a paged grid of live previews, and a shared floating panel in the
// dark style that holds one. The view owns the picker's settings and controller, forwards its
// operations to them, turns the controller's events into calls of the host's delegate and into
// notifications, starts the grid when its window comes on screen and pauses it off screen, and
// draws its border, its layer tree (through an off-screen OpenGL renderer into the window's
// backing store) and the page navigation bar below the grid.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Dy/DyImage.h"
#include "platform/Ks/core/KsValue.h"
#include "platform/Ks/plist/KsCoding.h"
#include "platform/KsApp/KsControl.h"
#include "platform/KsApp/KsView.h"
#include "platform/KsApp/KsWindow.h"
#include "runtime/VXComposition.h"
#include "views/VXCompositionPickerController.h"

class KsTimer;
class LyRenderer;
class VXCompositionCellLayer;
class VXCompositionPickerView;
class VXCompositionPickerLayer;
class VXCompositionSortDescriptor;
class ZGLContext;

// Posted with the view (the panel) as object; user info "VXComposition" holds the composition,
// none when it is null.
extern const char* const VXCompositionPickerViewWillSelectCompositionNotification;
extern const char* const VXCompositionPickerViewDidSelectCompositionNotification;
extern const char* const VXCompositionPickerPanelWillSelectCompositionNotification;
extern const char* const VXCompositionPickerPanelDidSelectCompositionNotification;

// What a host hears; every operation has a default.
class VXCompositionPickerViewDelegate {
public:
    virtual ~VXCompositionPickerViewDelegate();
    virtual void compositionPickerViewDidLoadComposition(VXCompositionPickerView* view, VXComposition* composition);
    virtual void compositionPickerViewWillSelectComposition(VXCompositionPickerView* view, VXComposition* composition);
    virtual void compositionPickerViewDidSelectComposition(VXCompositionPickerView* view, VXComposition* composition);
    virtual void compositionPickerViewDidStartAnimating(VXCompositionPickerView* view);
    virtual void compositionPickerViewWillStopAnimating(VXCompositionPickerView* view);
    // The drag operation offered for a drag entering a preview: none by default.
    virtual uint64_t compositionPickerViewDraggingEnteredComposition(VXCompositionPickerView* view,
                                                                     VXComposition* composition, KsObject* sender);
    virtual bool compositionPickerViewPerformDragOperationOnComposition(VXCompositionPickerView* view,
                                                                        VXComposition* composition, KsObject* sender);
    // Whether a key the picker does not handle counts as handled: true by default.
    virtual bool compositionPickerViewKeyDown(VXCompositionPickerView* view, KsEvent* event);
};

// A page button of the navigation bar: a round target with an arrow that grows into a capsule
// labelled "page of count" while the pointer is over it.
class VXGlanceryButton : public KsButton {
    KS_DECLARE_CLASS(VXGlanceryButton)
public:
    VXGlanceryButton(DyRect frame, VXCompositionPickerController* controller);
    int direction() const { return direction_; }
    void setDirection(int direction);
    void setIndex(int64_t index, int64_t count);
    const std::string& label() const { return string_; }
    bool showsCapsule() const { return displayCapsule_; }
    DyRect activeRect() const { return activeRect_; }
    DyRect hoverRectForDirection() const;
    DyRect capsuleRectForDirection() const;
    void mouseEntered(KsEvent* event) override;
    void mouseExited(KsEvent* event) override;
    void mouseDown(KsEvent* event) override;
    void mouseUp(KsEvent* event) override;
    void drawRect(DyRect dirty) override;
    bool isOpaque() const override { return false; }
    bool mouseDownCanMoveWindow() const override { return true; }

protected:
    ~VXGlanceryButton() override;

private:
    double labelWidth() const;

    int direction_ = -1;
    bool active_ = false;
    bool displayCapsule_ = false;
    DyRect activeRect_{};
    std::string string_;
    Ref<VXCompositionPickerController> controller_;
};

// The bar below the grid with the previous-page and next-page buttons.
class VXCompositionPickerNavigationView : public KsView, public VXCompositionPickerNavigation {
    KS_DECLARE_CLASS(VXCompositionPickerNavigationView)
public:
    VXCompositionPickerNavigationView(DyRect frame, VXCompositionPickerController* controller);
    VXGlanceryButton* leftButton() const { return left_.get(); }
    VXGlanceryButton* rightButton() const { return right_.get(); }
    void update() override;
    void setNavigationHidden(bool hidden) override;
    // Unregisters the bar from its controller.
    void detach();

protected:
    ~VXCompositionPickerNavigationView() override;

private:
    Ref<VXCompositionPickerController> controller_;
    Ref<VXGlanceryButton> left_, right_;
};

class VXCompositionPickerView : public KsView, public KsCoding, public VXCompositionPickerDelegate {
    KS_DECLARE_CLASS(VXCompositionPickerView)
public:
    // Options: "useHUDStyle" (a boolean number) selects the dark style.
    explicit VXCompositionPickerView(DyRect frame, const KsDictionary& options = {});
    static Ref<VXCompositionPickerView> make(DyRect frame, const KsDictionary& options = {}) {
        return makeRef<VXCompositionPickerView>(frame, options);
    }
    // Keyed archives only: the frame, then the aspect ratio, names, empty selection, frame-rate
    // ceiling ("maxRenderingFramerate"), attribute filter, background drawing, background colour
    // and border type. Out-of-range values decode as the defaults.
    void encodeWithCoder(KsCoder& coder) const override;
    Ref<KsObject> initWithCoder(KsCoder& coder) override;
    // What the class factory makes for decoding: nothing is set up until initWithCoder.
    struct DecodingTag {};
    explicit VXCompositionPickerView(DecodingTag);

    VXCompositionPickerController* controller() const { return controller_.get(); }
    VXCompositionPickerInfos* pickerInfos() const { return infos_.get(); }
    VXCompositionPickerNavigationView* navigationView() const { return navigation_.get(); }
    VXCompositionPickerLayer* pickerLayer() const;

    // Raises "Argument "protocol" cannot be null" for a null protocol.
    void setCompositionsFromRepositoryWithProtocol(const std::optional<std::string>& protocol,
                                                   const std::optional<KsDictionary>& attributes,
                                                   const std::vector<Ref<VXCompositionSortDescriptor>>* sortedBy);
    // Sorted by name.
    void setCompositionsFromRepositoryWithProtocol(const std::optional<std::string>& protocol,
                                                   const std::optional<KsDictionary>& attributes = std::nullopt);
    // The list as shown (identity entries included); empty before a protocol was applied.
    std::vector<Ref<VXComposition>> compositions() const;
    // The host's own list in place of the repository's (see the controller's setCompositions).
    void setCompositions(std::vector<Ref<VXComposition>> compositions);
    // Not retained.
    VXCompositionPickerViewDelegate* delegate() const { return delegate_; }
    void setDelegate(VXCompositionPickerViewDelegate* delegate) { delegate_ = delegate; }
    VXComposition* selectedComposition() const { return controller_->selectedComposition(); }
    void setSelectedComposition(VXComposition* composition) { controller_->setSelectedComposition(composition); }
    void setDefaultValue(const KsValue& value, const std::string& key) { controller_->setDefaultValue(value, key); }
    // Every default back to the compositions' own values; previews stay in preview mode.
    void resetDefaultInputValues();
    bool setValueForInputKey(const KsValue& value, const std::string& key, VXComposition* composition) {
        return controller_->setValueForInputKey(value, key, composition);
    }
    void startAnimation() { controller_->startAnimation(); }
    void stopAnimation() { controller_->stopAnimation(); }
    bool isAnimating() const { return controller_->isAnimating(); }
    // The controller's preview size rounded up.
    DySize cellSize() const;
    uint64_t borderType() const { return infos_->borderType(); }
    void setBorderType(uint64_t type);
    bool zoomsOnSelection() const { return infos_->selectionMode() == 1; }
    void setZoomsOnSelection(bool zooms) { controller_->setZoomsOnSelection(zooms); }
    void setShowsCompositionNames(bool shows) { controller_->setShowsCompositionNames(shows); }
    bool showsCompositionNames() const { return infos_->showsCompositionNames(); }
    void setCompositionAspectRatio(DySize ratio) { controller_->setCompositionAspectRatio(ratio); }
    DySize compositionAspectRatio() const { return infos_->compositionAspectRatio(); }
    void setAllowsEmptySelection(bool allows) { controller_->setAllowsEmptySelection(allows); }
    bool allowsEmptySelection() const { return infos_->allowsEmptySelection(); }
    void setMaxAnimationFrameRate(float rate) { controller_->setMaxAnimationFrameRate(rate); }
    float maxAnimationFrameRate() const { return infos_->maxAnimationFrameRate(); }
    void setBackgroundColor(DyColor* color) { controller_->setBackgroundColor(color); }
    DyColor* backgroundColor() const { return infos_->backgroundColor(); }
    void setDrawsBackground(bool draws) { controller_->setDrawsBackground(draws); }
    bool drawsBackground() const { return infos_->drawsBackground(); }
    void setAllowsIdentitySelection(bool allows) { controller_->setAllowsIdentitySelection(allows); }
    bool allowsIdentitySelection() const { return infos_->allowsIdentitySelection(); }
    void setNumberOfColumns(uint64_t columns) { controller_->setNumberOfColumns(columns); }
    uint64_t numberOfColumns() const { return infos_->numberOfColumns(); }
    void setNumberOfRows(uint64_t rows) { controller_->setNumberOfRows(rows); }
    uint64_t numberOfRows() const { return infos_->numberOfRows(); }
    void setFlipCellsHorizontally(bool flip) { controller_->setFlipCellsHorizontally(flip); }
    bool flipCellsHorizontally() const { return controller_->flipCellsHorizontally(); }
    void setOptimizesParameters(bool optimizes) { controller_->setOptimizesParameters(optimizes); }
    bool optimizesParameters() const { return controller_->optimizesParameters(); }
    void setFillsPicker(bool fills) { controller_->setFillsPicker(fills); }
    bool fillsPicker() const { return infos_->fillsPicker(); }
    void setAllowsLayoutAnimations(bool allows) { controller_->setAllowsLayoutAnimations(allows); }
    bool allowsLayoutAnimations() const { return infos_->allowsLayoutAnimations(); }
    void setSelectionZoomRect(DyRect rect) { controller_->setSelectionZoomRect(rect); }
    DyRect selectionZoomRect() const { return controller_->selectionZoomRect(); }
    void setCellBackgroundColor(DyColor* color) { controller_->setCellBackgroundColor(color); }
    DyColor* cellBackgroundColor() const { return infos_->cellBackgroundColor(); }

    bool acceptsFirstResponder() const override { return true; }
    bool becomeFirstResponder() override { return true; }
    bool resignFirstResponder() override { return true; }
    bool acceptsFirstMouse(KsEvent*) override { return true; }

    // Follows the window's ordering and closing, and the application's activation for windows
    // that hide when it is inactive.
    void viewDidMoveToWindow() override;
    void viewWillMoveToWindow(KsWindow* window) override;
    void updateState(int64_t state);

    void drawRect(DyRect dirty) override;
    // The layer tree at the current host time, as the view shows it (null when OpenGL cannot
    // come up); rows from the top.
    Ref<DyImage> renderLayerTree();

    void mouseDown(KsEvent* event) override;
    void keyDown(KsEvent* event) override;
    void swipeWithEvent(KsEvent* event) override;

    // File drags, with the location in the window's base coordinates; the answers are drag
    // operations (0: none).
    uint64_t draggingEntered(DyPoint windowLocation, KsObject* sender);
    uint64_t draggingUpdated(DyPoint windowLocation, KsObject* sender);
    bool prepareForDragOperation(KsObject*) { return true; }
    bool performDragOperation(DyPoint windowLocation, KsObject* sender);

    // Accessibility: the view is ignored; its children are its subviews' and the previews.
    bool accessibilityIsIgnored() const { return true; }
    std::vector<Ref<KsObject>> accessibilityChildren() const;
    // The preview under a point of the screen, or null.
    VXCompositionCellLayer* accessibilityHitTest(DyPoint screenPoint) const;

    // The controller's delegate.
    void fireWillSelectComposition(VXComposition* composition) override;
    void fireDidSelectComposition() override;
    void fireDidLoadComposition(VXComposition* composition) override;
    void fireDidStartAnimating() override;
    void fireWillStopAnimating() override;
    bool fireKeyDown(KsEvent* event) override;

protected:
    ~VXCompositionPickerView() override;

private:
    void finishInitialization();
    void stopObservingWindow();
    void postSelection(const char* name, VXComposition* composition);
    void scheduleRedisplay();
    VXCompositionCellLayer* previewAt(DyPoint windowLocation);

    Ref<VXCompositionPickerInfos> infos_;
    Ref<VXCompositionPickerController> controller_;
    Ref<VXCompositionPickerNavigationView> navigation_;
    Ref<VXCompositionPickerLayer> pickerLayer_;
    VXCompositionPickerViewDelegate* delegate_ = nullptr;
    bool inDesignTool_ = false;
    KsWindow* observedWindow_ = nullptr;
    Ref<VXCompositionCellLayer> dragLayer_;
    uint64_t dragOperation_ = 0;
    // The off-screen renderer of the layer tree.
    Ref<ZGLContext> renderContext_;
    Ref<LyRenderer> renderer_;
    int renderWidth_ = 0, renderHeight_ = 0;
    Ref<KsTimer> redisplayTimer_;
};

// The one floating picker panel of the process, in the dark style; it survives closing.
class VXCompositionPickerPanel final : public KsPanel {
    KS_DECLARE_CLASS(VXCompositionPickerPanel)
public:
    static VXCompositionPickerPanel* sharedCompositionPickerPanel();
    explicit VXCompositionPickerPanel(DyRect contentRect);
    VXCompositionPickerView* compositionPickerView() const { return view_.get(); }
    bool canBecomeKeyWindow() const override { return true; }
    // Frees the repository's composition resources, then closes.
    void close();

protected:
    ~VXCompositionPickerPanel() override;

private:
    Ref<VXCompositionPickerView> view_;
};
