#pragma once
// The live thumbnail of one composition in a picker cell: a composition layer that can freeze at
// the local time it was paused at and resume from there, loops transitions forward and back,
// lowers its own frame rate when its frames overrun their budget, may draw mirrored left to right,
// and pulls the picker's default input values (and values meant for it alone) just before a frame.
// It answers assistive tools as a button.

#include <set>
#include <string>
#include <vector>

#include "platform/Ks/core/KsKeyValueObserving.h"
#include "views/VXCompositionLayer.h"
#include "views/VXCompositionPickerPreviewClock.h"

class VXCompositionPickerController;

class VXCompositionCellLayer : public VXCompositionLayer, public KsKeyValueObserver {
    KS_DECLARE_CLASS(VXCompositionCellLayer)
public:
    // Null when the composition has no root patch. The preview starts paused, aiming at the
    // settings' frame rate.
    static Ref<VXCompositionCellLayer> make(VXComposition* composition, VXCompositionPickerController* controller);

    std::string className() const override { return "VXCompositionCellLayer"; }
    Ref<LyLayer> makeLayerOfSameClass() const override;
    void initWithLayer(const LyLayer& other) override;
    bool automaticRedisplay() const override { return false; }
    bool implicitParameterAnimations() const override { return false; }
    bool drawsOnBackgroundThread() const override { return true; }
    std::optional<KsDictionary> defaultRenderingOptions() const override;

    VXCompositionPickerController* controller() const { return controller_.get(); }
    // 0 aims at 60 frames per second; the OpenGL layer's ceiling follows.
    void setMaximumFrameRate(double rate);
    double expectedFrameRate() const { return expectedFrameRate_; }
    bool isPaused() const;
    void pauseAnimation();
    void resumeAnimation();

    // Keys whose default value changed: pulled from the controller before the next frame.
    void addKeyToBeUpdated(const std::string& key);
    void addKeysToBeUpdated(const std::vector<std::string>& keys);
    // A value for this preview alone (null gives the composition its own value back).
    void setUpdatedCompositionValue(const KsValue& value, const std::string& key);
    // Follows the controller's announced default keys while awake.
    void wakeup();
    void sleep();
    // Gives the pending default and per-preview values to the root patch's inputs.
    void updatePatchWithDefaultValues();
    // False only for a preview hidden behind the zoomed selection.
    bool previewNeedsDisplay() const;
    // The composition time shown for a layer time (once per frame step).
    double timeForTime(double time);

    bool needsRender(double time, const KsDictionary& arguments) override;
    bool renderAtTime(double time, const KsDictionary& arguments) override;

    // Accessibility: a button titled with the composition's name whose press selects the cell.
    std::vector<std::string> accessibilityAttributeNames() const;
    KsValue accessibilityAttributeValue(const std::string& attribute) const;
    std::vector<std::string> accessibilityActionNames() const { return {"AXPress"}; }
    std::string accessibilityActionDescription(const std::string& action) const;
    bool accessibilityPerformAction(const std::string& action);
    bool accessibilityIsIgnored() const { return false; }

    void observeValueForKeyPath(const std::string& keyPath, KsObject* object, const KsKeyValueChange& change,
                                void* context) override;

protected:
    VXCompositionCellLayer();
    ~VXCompositionCellLayer() override;

private:
    // Under the controller's input-values lock.
    void applyValue(const KsValue& value, const std::string& key, VXPort* port);

    Ref<VXCompositionPickerController> controller_;
    VXPickerPreviewClock clock_{false};
    bool wasAsynchronous_ = false;
    bool observing_ = false;
    std::set<std::string> updatedKeys_;
    KsDictionary cachedDefaultInputParameters_;
    KsDictionary updatedCompositionValues_;
    double expectedFrameRate_ = 30;
};
