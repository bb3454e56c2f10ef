#pragma once
// The 3-D loader's panel: a live preview of the scene file the patch's path names, the file's
// path, and a busy indicator while the preview loads. The scene loads off the main thread; a
// path typed while one loads starts another, and only the newest result is shown. A file that
// does not load logs "Scene preview failed with error: ..." through the patch.

#include "editor/panels/VXSmallPanels.h"
#include "platform/KsApp/KsPathControl.h"

class VXKMV_View;
class VXPort;

// A bar that shows work under way: striped while animating, empty otherwise.
class VXPreviewProgressIndicator : public KsView {
    KS_DECLARE_CLASS(VXPreviewProgressIndicator)
public:
    explicit VXPreviewProgressIndicator(DyRect frame) : KsView(frame) {}
    void startAnimation();
    void stopAnimation();
    bool isAnimating() const { return animating_; }
    bool isOpaque() const override { return false; }
    void drawRect(DyRect dirty) override;

protected:
    ~VXPreviewProgressIndicator() override;

private:
    bool animating_ = false;
};

class VXTrivoxLoaderUI : public VXSettingsPanel {
    VX_SETTINGS_PANEL_CLASS(VXTrivoxLoaderUI)
    // The width the path control takes once a preview is shown.
    static constexpr double kPathWidth = 260;

    void setupViewForPatch(VXPatch* patch) override;
    void resetView() override;
    void observeValueForKeyPath(const std::string& keyPath, KsObject* object, const KsKeyValueChange& change,
                                void* context) override;
    // Loads the scene of the patch's path into the preview; nothing without a path.
    void _runPreview(VXPatch* patch);
    // Whether a preview is loading.
    bool isLoading() const { return pending_ != 0; }

    Ref<VXKMV_View> previewView;
    Ref<KsPathControl> pathControl;
    Ref<VXPreviewProgressIndicator> progressIndicator;

private:
    void finishPreview(uint64_t generation, VXPatch* patch, KsObject* scene, const std::string& error);

    WeakRef<VXPort> observedPort_;
    // Each preview's number: a result of an older one than the newest is dropped.
    uint64_t generation_ = 0;
    int pending_ = 0;
};
