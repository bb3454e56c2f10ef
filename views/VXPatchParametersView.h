#pragma once
// A view of one row per visible input port of a patch: a right-aligned label with the port's name
// and the editor the port builds, bound to the port's value. The rows follow the patch: rebuilt
// when its state changes, relabelled when a port's name changes, disabled while an input is
// connected or published further up, unbound when a port goes away. Rows run top-down (flipped).

#include <string>
#include <vector>

#include "platform/Ks/core/KsKeyValueObserving.h"
#include "platform/Ks/plist/KsCoding.h"
#include "platform/KsApp/KsBinding.h"
#include "platform/KsApp/KsControl.h"

class VXPatch;
class VXPort;
class VXCompositionParameterView;

extern const char* const VXPatchParametersViewDidUpdateNotification;

enum : uint64_t {
    kVXInputsShowOrdinary = 0x1,
    kVXInputsShowSystem = 0x2,
    kVXInputsShowPublished = 0x4,
    kVXInputsShowValues = 0x10000,
    kVXInputsShowObjects = 0x20000,
    kVXInputsShowAll = 0x30007,
    kVXInputsShowAllButSystem = 0x30005,
    kVXInputsShowAllButObjects = 0x10007,
};

class VXPatchParametersView : public KsView, public KsBindable, public KsKeyValueObserver, public KsCoding {
    KS_DECLARE_CLASS(VXPatchParametersView)
public:
    explicit VXPatchParametersView(DyRect frame = DyRect{});
    static Ref<VXPatchParametersView> make(DyRect frame) { return makeRef<VXPatchParametersView>(frame); }

    VXPatch* patch() const { return patch_.get(); }
    void setPatch(VXPatch* patch);
    uint64_t inputsVisibilityMask() const { return mask_; }
    void setInputsVisibilityMask(uint64_t mask);
    bool autoresize() const { return autosize_; }
    void setAutoresize(bool on);
    size_t visibleInputs() const { return rows_.size(); }
    DySize bestSize() const { return size_; }
    // Whether a row shows the input of that key.
    bool hasRowForKey(const std::string& key) const;
    // The row's label and editor (null once the row's port has gone), or null past the rows.
    KsTextField* labelAtRow(size_t row) const;
    KsView* editorAtRow(size_t row) const;
    VXPort* portAtRow(size_t row) const;

    // The mask test; raises KsGenericException for a port that is not an input of the patch.
    virtual bool isInputPortVisible(VXPort* port);
    virtual void localizePortInfo(VXPort*) {}

    bool isFlipped() const override { return true; }
    void resizeSubviewsWithOldSize(DySize oldSize) override;
    void viewDidMoveToWindow() override;
    void drawRect(DyRect dirty) override;

    std::vector<std::string> exposedBindings() const override { return {"patch"}; }
    std::string valueClassForBinding(const std::string& binding) const override;
    void setValueForBinding(const KsValue& value, const std::string& binding) override;
    void observeValueForKeyPath(const std::string& keyPath, KsObject* object, const KsKeyValueChange& change,
                                void* context) override;

    // Keyed coders only (KsInvalidArchiveOperationException otherwise): the frame, the mask and
    // the autoresize flag; the rows and the patch are never archived.
    void encodeWithCoder(KsCoder& coder) const override;
    Ref<KsObject> initWithCoder(KsCoder& coder) override;

    // The label column's width for a bounds width: min(150, round(0.4 W)).
    static double labelWidthForWidth(double width);

protected:
    ~VXPatchParametersView() override;
    void rebuild();

private:
    struct Row {
        Ref<KsObject> observed;  // the patch, or the node of the port a published port publishes
        std::string observedKey;
        Ref<VXPort> port;
        Ref<KsView> editor;
        Ref<KsTextField> label;
        std::string key;  // the key of the input in the shown patch
    };
    void setup();
    void cleanup();
    void updateEnabling();
    void stateUpdated(KsObject* sender);
    void firstResponderChanged(KsObject* responder);
    void startObservingPatch();
    void stopObservingPatch();

    Ref<VXPatch> patch_;
    uint64_t mask_ = kVXInputsShowAll;
    bool autosize_ = false;
    std::vector<Row> rows_;
    DySize size_;
    KsWindow* observedWindow_ = nullptr;
    bool building_ = false;
};

// The rows of a composition parameter view: the owner's delegate decides which inputs show, and the
// renderer's attributes give names and menus.
class VXPatchParameterView : public VXPatchParametersView {
    KS_DECLARE_CLASS(VXPatchParameterView)
public:
    using VXPatchParametersView::VXPatchParametersView;
    void setCompositionParameterView(VXCompositionParameterView* owner) { owner_ = owner; }
    VXCompositionParameterView* compositionParameterView() const { return owner_; }
    bool isInputPortVisible(VXPort* port) override;
    void localizePortInfo(VXPort* port) override;

protected:
    ~VXPatchParameterView() override;

private:
    VXCompositionParameterView* owner_ = nullptr;
};
